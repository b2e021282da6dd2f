#pragma once
// The background tasks' world: a fresh data folder with one profile aimed at Poland, a fake of
// the map services (Places, Overpass, Nominatim, Wikidata) and the scripted fake backend for the
// register, the test clock, and the ids the tasks hand to the analysis recorded.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "pelta/baza.hpp"
#include "pelta/i18n.hpp"
#include "pelta/profile.hpp"
#include "pelta/serwer/zadania.hpp"
#include "pelta/ustawienia.hpp"
#include "pelta/zaplecze.hpp"
#include "pelta/zrodla.hpp"
#include "tests/atrapa_http.hpp"
#include "tests/fake_http.hpp"
#include "tests/test_profile_srodowisko.hpp"
#include "tests/zegar_testowy.hpp"

namespace zadania_test {

using pelta::json;
using pelta::testy::OdpowiedzHttp;
using pelta::testy::ZadanieHttp;
namespace serwer = pelta::serwer;

inline constexpr const char* ZMIENNE[] = {"VALMO_PLACES_URL", "VALMO_OVERPASS_URL",
                                          "VALMO_NOMINATIM_URL", "VALMO_WIKIDATA_URL"};

// Answers of the map services, one per service, changed by the tests while the fake runs.
class Mapy {
  public:
    Mapy() : http_([this](const ZadanieHttp& z) { return odpowiedz(z); }) {}
    std::string adres() const { return http_.adres(); }
    void places(OdpowiedzHttp o) { ustaw(places_, std::move(o)); }
    void overpass(OdpowiedzHttp o) { ustaw(overpass_, std::move(o)); }
    void nominatim(OdpowiedzHttp o) { ustaw(nominatim_, std::move(o)); }
    void wikidata(OdpowiedzHttp o) { ustaw(wikidata_, std::move(o)); }
    // Holds every Places answer until pusc() is called.
    void wstrzymaj_places() {
        std::lock_guard l(m_);
        wstrzymane_ = true;
    }
    void pusc() {
        {
            std::lock_guard l(m_);
            wstrzymane_ = false;
        }
        cv_.notify_all();
    }
    // Requests that reached a service ("places", "overpass", "nominatim", "wikidata").
    std::size_t ile(const std::string& usluga) const {
        std::size_t n = 0;
        for (const auto& z : http_.zadania()) n += usluga_zadania(z) == usluga;
        return n;
    }
    std::vector<ZadanieHttp> zadania() const { return http_.zadania(); }

  private:
    static std::string usluga_zadania(const ZadanieHttp& z) {
        if (z.sciezka.find("places") != std::string::npos) return "places";
        if (z.sciezka == "/api/interpreter") return "overpass";
        if (z.sciezka == "/sparql") return "wikidata";
        return "nominatim";
    }
    void ustaw(OdpowiedzHttp& cel, OdpowiedzHttp o) {
        std::lock_guard l(m_);
        cel = std::move(o);
    }
    OdpowiedzHttp odpowiedz(const ZadanieHttp& z) {
        std::unique_lock l(m_);
        std::string u = usluga_zadania(z);
        if (u == "places") {
            cv_.wait(l, [this] { return !wstrzymane_; });
            return places_;
        }
        if (u == "overpass") return overpass_;
        if (u == "wikidata") return wikidata_;
        return nominatim_;
    }

    std::mutex m_;
    std::condition_variable cv_;
    bool wstrzymane_ = false;
    OdpowiedzHttp places_ = OdpowiedzHttp::json_(json{{"places", json::array()}});
    OdpowiedzHttp overpass_ = OdpowiedzHttp::json_(json{{"elements", json::array()}});
    OdpowiedzHttp nominatim_ = OdpowiedzHttp::json_(json::array());
    OdpowiedzHttp wikidata_ =
        OdpowiedzHttp::json_(json{{"results", {{"bindings", json::array()}}}});
    // Last, so its threads stop before the answers they read go away.
    pelta::testy::FakeHttp http_;
};

class Srodowisko : public pelta::testy::SrodowiskoProfili {
  protected:
    pelta::testy::ZegarTestowy zegar;
    Mapy mapy;
    atrapa::Serwer zaplecze;
    std::string pid;

    void SetUp() override {
        SrodowiskoProfili::SetUp();
        for (const char* z : {"VALMO_PLACES_URL", "VALMO_NOMINATIM_URL", "VALMO_WIKIDATA_URL",
                              "VALMO_OVERPASS_URL"})
            ::setenv(z, mapy.adres().c_str(), 1);
        pelta::zaplecze::_ustaw_serwery({zaplecze.adres()});
        pelta::zrodla::_geo_reset();
        pelta::zrodla::_ustaw_overpass_ostatni("");
        serwer::_zapomnij_ludnosc();
        serwer::_wyczysc_zadania();
        pelta::i18n::ustaw(std::string_view("pl"));
        pelta::profile::utworz("Test", "firma-b2b", "pl");
        pid = pelta::profile::aktywny();
        ustawienia({{"icp", {{"kraje", {"PL"}}, {"pkd", {"4322Z"}}}}});
        serwer::_ustaw_analize(
            [this](serwer::Zadanie&, const std::string& p, const std::vector<std::int64_t>& ids) {
                std::lock_guard l(m_);
                analizy_.push_back({p, ids});
            });
    }
    void TearDown() override {
        for (const auto& z : serwer::zadania())
            serwer::_czekaj_na_koniec(z["id"].get<std::string>());
        serwer::_ustaw_analize({});
        serwer::_wyczysc_zadania();
        pelta::baza::_zapomnij_bazy();
        pelta::zaplecze::_ustaw_serwery({});
        for (const char* z : ZMIENNE) ::unsetenv(z);
        SrodowiskoProfili::TearDown();
    }

    void ustawienia(const json& czesc, const std::string& p = {}) {
        pelta::ustawienia::zapisz(czesc, p.empty() ? pid : p);
    }
    pelta::baza::Baza& B() { return pelta::baza::baza(pid); }

    struct Analiza {
        std::string pid;
        std::vector<std::int64_t> ids;
    };
    std::vector<Analiza> analizy() {
        std::lock_guard l(m_);
        return analizy_;
    }

    // Runs a body as a task and waits for its end; the final record.
    json uruchom(const std::string& typ, serwer::CialoZadania cialo) {
        std::string id = serwer::zadanie(pid, typ, std::move(cialo));
        serwer::_czekaj_na_koniec(id);
        return serwer::_zadanie(id)->migawka();
    }
    json szukaj(const json& p) {
        return uruchom("szukaj", [p](serwer::Zadanie& z, const std::string& pid) {
            serwer::_szukaj(z, pid, p);
        });
    }
    std::vector<json> dziennik(const std::string& typ) {
        std::vector<json> w;
        for (auto& r : B().q("SELECT opis FROM dziennik WHERE typ=? ORDER BY id", {typ}))
            w.push_back(r["opis"]);
        return w;
    }
    std::vector<std::string> nazwy_firm() {
        std::vector<std::string> w;
        for (auto& r : B().q("SELECT nazwa FROM firmy ORDER BY id"))
            w.push_back(r["nazwa"].get<std::string>());
        return w;
    }

  private:
    std::mutex m_;
    std::vector<Analiza> analizy_;
};

// Runs praca in a forked child that the statement hook ends, as the end of the program would,
// right before the ktore-th statement beginning with polecenie; true when it ended so. The
// caller forgets its data-store connections first, so the child opens its own.
inline bool zabity_przed(const char* polecenie, int ktore, const std::function<void()>& praca) {
    const pid_t dziecko = ::fork();
    if (dziecko < 0) return false;
    if (dziecko == 0) {
        ::alarm(120);
        int n = 0;
        pelta::baza::_ustaw_przed_poleceniem([&](std::string_view sql, const auto&) {
            if (pelta::tekst::zaczyna(sql, polecenie) && ++n == ktore) ::raise(SIGKILL);
        });
        praca();
        ::_exit(3);
    }
    int stan = 0;
    return ::waitpid(dziecko, &stan, 0) == dziecko && WIFSIGNALED(stan) &&
           WTERMSIG(stan) == SIGKILL;
}

// A Places place.
inline json miejsce(const std::string& id, const std::string& nazwa, const std::string& adres,
                    const std::string& www = "", double lat = 52.40, double lon = 16.92) {
    json p = {{"id", id},
              {"displayName", {{"text", nazwa}}},
              {"formattedAddress", adres},
              {"location", {{"latitude", lat}, {"longitude", lon}}}};
    if (!www.empty()) p["websiteUri"] = www;
    return p;
}
inline OdpowiedzHttp places_odp(json miejsca) {
    return OdpowiedzHttp::json_(json{{"places", std::move(miejsca)}});
}
// An OpenStreetMap node with a name, a postcode and a town.
inline json wezel(int id, const std::string& nazwa, const std::string& kod = "61-001",
                  const std::string& www = "") {
    json t = {{"name", nazwa},
              {"addr:postcode", kod},
              {"addr:city", "Poznań"},
              {"addr:street", "Polna"},
              {"addr:housenumber", std::to_string(id)}};
    if (!www.empty()) t["website"] = www;
    return {{"type", "node"}, {"id", id}, {"lat", 52.40}, {"lon", 16.92}, {"tags", t}};
}
inline OdpowiedzHttp overpass_odp(json elementy) {
    return OdpowiedzHttp::json_(json{{"elements", std::move(elementy)}});
}
// A register record as the backend sends it.
inline json rejestr(const std::string& id, const std::string& nazwa, json dalej = json::object()) {
    json r = {{"ceidg_id", id},
              {"nazwa", nazwa},
              {"status", "AKTYWNY"},
              {"miasto", "Poznań"},
              {"adres", "ul. Długa " + id + ", 61-001 Poznań"},
              {"kod", "61-001"},
              {"szczegoly", true}};
    for (auto it = dalej.begin(); it != dalej.end(); ++it) r[it.key()] = it.value();
    return r;
}
inline std::string pokrycie_gotowe(json firmy, json dalej = json::object()) {
    json o = {{"stan", "gotowe"}, {"razem", firmy.size()}, {"firmy", std::move(firmy)}};
    for (auto it = dalej.begin(); it != dalej.end(); ++it) o[it.key()] = it.value();
    return pelta::tekst::dumps(o);
}

}  // namespace zadania_test

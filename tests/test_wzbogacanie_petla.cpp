// The enrichment worker's pass over the profiles: which profiles get a step, what the pass
// leaves in the worker state and which pause it asks for. The step itself is scripted here.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "pelta/analiza_siec.hpp"
#include "pelta/baza.hpp"
#include "pelta/czas.hpp"
#include "pelta/gemini.hpp"
#include "pelta/i18n.hpp"
#include "pelta/profile.hpp"
#include "pelta/serwer/zadania.hpp"
#include "pelta/ustawienia.hpp"
#include "pelta/wzbogacanie.hpp"
#include "pelta/zaplecze.hpp"
#include "pelta/zrodla.hpp"
#include "tests/atrapa_http.hpp"
#include "tests/fake_http.hpp"
#include "tests/strony_na_petli.hpp"
#include "tests/test_profile_srodowisko.hpp"
#include "tests/zadanie_serwera.hpp"

namespace {

using pelta::json;
namespace wz = pelta::wzbogacanie;
namespace sw = pelta::serwer;

class Przebieg : public pelta::testy::SrodowiskoProfili {
  protected:
    std::map<std::string, std::string> odpowiedzi;  // what the step answers per profile
    std::vector<std::string> kroki;                 // profiles stepped, in order

    void SetUp() override {
        SrodowiskoProfili::SetUp();
        wz::_zeruj();
        sw::_wyczysc_zadania();
        wz::_ustaw_krok([this](std::string_view pid) -> std::string {
            kroki.emplace_back(pid);
            const std::string w = odpowiedzi[std::string(pid)];
            if (w == "wyjatek") throw pelta::RuntimeError("krok padł");
            return w;
        });
    }
    void TearDown() override {
        wz::_ustaw_krok({});
        wz::_zeruj();
        sw::_wyczysc_zadania();
        SrodowiskoProfili::TearDown();
    }
    void profil(const std::string& id, const json& u = json::object()) { zapisz_profil(id, u); }
    static json wylaczony() { return {{"research", {{"wzbogacaj_w_tle", false}}}}; }
};

TEST_F(Przebieg, PrzerwaWedlugOdpowiedziKrokow) {
    struct Wiersz {
        const char* nazwa;
        std::vector<std::string> odpowiedzi;  // profile a, b, ... in order
        double przerwa;
    } wiersze[] = {
        {"bez profili", {}, 15.0},
        {"brak", {"brak"}, 15.0},
        {"brak i czeka", {"brak", "czeka"}, 60.0},
        {"czeka i ok", {"czeka", "ok"}, 1.0},
        {"powtorz", {"powtorz"}, 1.0},
        {"inne teksty", {"x", "do_ponowienia"}, 15.0},
        {"wyjątek i ok", {"wyjatek", "ok"}, 1.0},
        {"sam wyjątek", {"wyjatek", "brak"}, 60.0},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        std::filesystem::remove_all(pelta::profile::FOLDER());
        odpowiedzi.clear();
        kroki.clear();
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < w.odpowiedzi.size(); ++i) {
            ids.push_back(std::string(1, static_cast<char>('a' + i)));
            profil(ids.back());
            odpowiedzi[ids.back()] = w.odpowiedzi[i];
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(wz::pracuj_raz(), w.przerwa);
        const std::string bledy = testing::internal::GetCapturedStderr();
        EXPECT_EQ(kroki, ids) << "every profile gets its step, in list order";
        const bool wyjatek =
            std::find(w.odpowiedzi.begin(), w.odpowiedzi.end(), "wyjatek") != w.odpowiedzi.end();
        EXPECT_EQ(bledy.find("RuntimeError: krok padł") != std::string::npos, wyjatek) << bledy;
    }
    EXPECT_EQ(wz::profile_ze_stanem(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(Przebieg, WylaczonyProfilTraciStanIKrokuNieMa) {
    profil("a", wylaczony());
    profil("b");
    wz::ustaw_stan("a", {"Czekam na pakiet", true});
    odpowiedzi["b"] = "brak";
    EXPECT_EQ(wz::pracuj_raz(), 15.0);
    EXPECT_EQ(kroki, std::vector<std::string>{"b"});
    EXPECT_EQ(wz::stan("a"), wz::StanProfilu{});

    // Every profile off: no step at all, the short wait of nothing to do.
    profil("b", wylaczony());
    kroki.clear();
    EXPECT_EQ(wz::pracuj_raz(), 15.0);
    EXPECT_TRUE(kroki.empty());
}

TEST_F(Przebieg, CiezkieZadanieWstrzymujeTylkoSwojProfil) {
    profil("a");
    profil("b");
    odpowiedzi = {{"a", "ok"}, {"b", "ok"}};
    std::mutex m;
    std::condition_variable cv;
    bool pusc = false;
    auto zadanie = [&](const std::string& pid, const std::string& typ) {
        pelta::profile::ustaw_aktywny(pid);
        return sw::zadanie(pid, typ, [&](sw::Zadanie&, const std::string&) {
            std::unique_lock l(m);
            cv.wait(l, [&] { return pusc; });
        });
    };
    const std::string id = zadanie("a", "szukaj");
    wz::ustaw_stan("a", {"Czekam", true});
    EXPECT_EQ(wz::pracuj_raz(), 1.0);
    EXPECT_EQ(kroki, std::vector<std::string>{"b"});
    EXPECT_EQ(wz::stan("a"), (wz::StanProfilu{"Czekam", false})) << "the waiting text stays";

    // A first part of the register results lets the worker in again.
    sw::_zadanie(id)->ustaw("czesciowe", true);
    kroki.clear();
    wz::pracuj_raz();
    EXPECT_EQ(kroki, (std::vector<std::string>{"a", "b"}));

    {
        std::lock_guard l(m);
        pusc = true;
    }
    cv.notify_all();
    sw::_czekaj_na_koniec(id);
    // A finished task pauses nothing.
    kroki.clear();
    wz::pracuj_raz();
    EXPECT_EQ(kroki, (std::vector<std::string>{"a", "b"}));
}

TEST_F(Przebieg, NieczytelneUstawieniaJednegoProfiluNieZatrzymujaInnych) {
    profil("a");
    profil("b");
    profil("c");
    // A folder where the settings file should be: the settings cannot be read at all.
    std::filesystem::remove(pelta::ustawienia::plik("a"));
    std::filesystem::create_directories(pelta::ustawienia::plik("a"));
    odpowiedzi = {{"b", "brak"}, {"c", "brak"}};
    testing::internal::CaptureStderr();
    EXPECT_EQ(wz::pracuj_raz(), 60.0) << "the unreadable profile waits";
    const std::string bledy = testing::internal::GetCapturedStderr();
    EXPECT_NE(bledy.find("profil a"), std::string::npos) << bledy;
    EXPECT_EQ(kroki, (std::vector<std::string>{"b", "c"}));
}

}  // namespace

TEST_F(Przebieg, TrasaPodsumowaniaDajeNullAlboRekordAktywnegoProfilu) {
    profil("a", {{"odbiorcy", {{"region", "Poznań"}}}});
    pelta::profile::ustaw_aktywny("a");
    auto zapytaj = [] { return pelta::testy::zadanie_serwera("GET", "/api/podsumowanie"); };
    auto w = zapytaj();
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.cialo, "null");
    pelta::baza::baza("a").x("INSERT INTO firmy(nazwa, miasto) VALUES ('Kos', 'Poznań')");
    w = zapytaj();
    EXPECT_EQ(json::parse(w.cialo)["aktywnych"], 1) << w.cialo;
}

// --- the worker against local fakes --------------------------------------------------------

namespace {

namespace testy = pelta::testy;

std::string numer(int i) {
    char b[8];
    std::snprintf(b, sizeof b, "%03d", i);
    return b;
}

// The company sites: one fake answering for every firma-NNN.pl host, reached through the site
// reader's own seam for tests.
testy::OdpowiedzHttp strona(const testy::ZadanieHttp& z) {
    testy::OdpowiedzHttp o;
    const std::string host = z.naglowek("host");
    if (z.sciezka != "/" || host.rfind("firma-", 0) != 0) {
        o.status = 404;
        return o;
    }
    const std::string n = host.substr(6, 3);
    o.naglowki.emplace_back("Content-Type", "text/html; charset=utf-8");
    std::string opis;
    for (int i = 0; i < 12; ++i)
        opis +=
            "Instalacje wodne, kanalizacyjne i grzewcze dla firm i biur, serwis kotłów, "
            "przeglądy i naprawy awaryjne w całym mieście. ";
    o.cialo = "<html><head><title>Instalacje Nowak " + n + "</title></head><body><p>" + opis +
              "</p><p>Kontakt: biuro@firma-" + n + ".pl, ul. Polna " + n +
              ", 61-001 Poznań</p></body></html>";
    return o;
}

std::string tekst_modelu(const std::string& t) { return pelta::tekst::dumps(json{{"tekst", t}}); }

class Praca : public testy::SrodowiskoProfili {
  protected:
    testy::ZegarTestowy zegar{1.7e9};
    atrapa::Serwer zaplecze;
    testy::FakeHttp strony{strona};
    testy::FakeHttp nominatim{[](const testy::ZadanieHttp&) {
        return testy::OdpowiedzHttp::json_(json::array({{{"lat", "52.401"}, {"lon", "16.921"}}}));
    }};

    std::mutex m;
    std::map<std::string, int> pisanie;  // mail-writing requests per company number
    int wszystkich_pisan = 0;
    std::atomic<pid_t> zabij_przy{0};  // the child to kill at the 30th writing request

    void SetUp() override {
        SrodowiskoProfili::SetUp();
        wz::_zeruj();
        pelta::gemini::_zeruj_stan();
        pelta::i18n::ustaw(std::string_view("pl"));
        pelta::zaplecze::_ustaw_serwery({zaplecze.adres()});
        ::setenv("VALMO_NOMINATIM_URL", nominatim.adres().c_str(), 1);
        pelta::zrodla::_geo_reset();
        testy::strony_na_petli([](const std::string& h) {
            return h.rfind("firma-", 0) == 0 || h.rfind("www.firma-", 0) == 0;
        });
        zaplecze.domyslnie([this](const atrapa::Zadanie& z) { return model(z); });
    }
    void TearDown() override {
        pelta::analiza::_ustaw_siec_testowa(nullptr);
        pelta::zaplecze::_ustaw_serwery({});
        ::unsetenv("VALMO_NOMINATIM_URL");
        wz::_zeruj();
        SrodowiskoProfili::TearDown();
    }

    // The scripted model: a contact search finds a free-mail address in a listed source; a
    // mail is written, except that companies numbered ...7 get text that is no JSON on their
    // first writing, so their item starts from the retry template.
    atrapa::Odp model(const atrapa::Zadanie& z) {
        const json c = json::parse(z.cialo, nullptr, false);
        const std::string prompt = c.is_object() ? c.value("prompt", "") : "";
        if (prompt.rfind("Find public contact details", 0) == 0) {
            const auto i = prompt.find("Nowak ");
            const std::string n = i == std::string::npos ? "000" : prompt.substr(i + 6, 3);
            const std::string email = "nowak." + n + "@gmail.com";
            json d = {{"ta_sama_firma", true},
                      {"nazwa", "Instalacje Nowak " + n},
                      {"miasto", "Poznań"},
                      {"email", email},
                      {"email_zrodlo", "https://katalog.example/nowak-" + n},
                      {"email_cytat", "Kontakt: " + email}};
            return {
                200,
                pelta::tekst::dumps(json{
                    {"tekst", pelta::tekst::dumps(d)},
                    {"zrodla", json::array({{{"tytul", "Katalog"},
                                             {"url", "https://katalog.example/nowak-" + n}}})}})};
        }
        const auto i = prompt.find("Instalacje Nowak ");
        const std::string n = i == std::string::npos ? "" : prompt.substr(i + 17, 3);
        int ktory = 0;
        {
            std::lock_guard l(m);
            ktory = ++pisanie[n];
            if (++wszystkich_pisan == 30)
                if (pid_t p = zabij_przy.load()) ::kill(p, SIGKILL);
        }
        if (!n.empty() && n.back() == '7' && ktory <= 2) return {200, tekst_modelu("nie JSON")};
        return {200, tekst_modelu(pelta::tekst::dumps(
                         json{{"temat", "Instalacje " + n}, {"tresc", "Guten Tag,\n\nText."}}))};
    }

    static json ustawienia_profilu() {
        return {{"firma",
                 {{"nazwa", "Webmistrz Sp. z o.o."},
                  {"adres", "ul. Długa 5, 80-001 Gdańsk"},
                  {"www", "webmistrz.pl"},
                  {"email", "biuro@webmistrz.pl"},
                  {"jezyk_maili", "de"},
                  {"oferta", "Strony internetowe dla firm."}}},
                {"nadawca", {{"imie_nazwisko", "Anna Nowak"}, {"email", "anna@webmistrz.pl"}}},
                {"typ", {{"nadawca", "firma"}, {"odbiorcy", "firmy"}, {"cel", "oferta"}}},
                {"odbiorcy", {{"min_ocena", 0}}}};
    }

    // n companies: most with a site carrying an address and a mailbox, every tenth without a
    // site (the contact search finds its mailbox), every 25th a register company waiting for the
    // circle check (the 50th of those lies outside the circle). With bez_adresu every other one
    // without a site has no address either, so it has no contact at all until the search.
    void firmy(const std::string& pid, int od, int n, bool bez_adresu = false) {
        auto& B = pelta::baza::baza(pid);
        for (int i = od; i < od + n; ++i) {
            const std::string k = numer(i);
            const std::string www =
                "http://firma-" + k + ".pl:" + std::to_string(strony.port()) + "/";
            if (i % 25 == 0) {
                const double km = i % 50 == 0 ? 2.0 : 30.0;
                B.x("INSERT INTO firmy(nazwa, adres, www, domena, kraj, zrodlo, wzbogacono, "
                    "obszar_filtr) VALUES (?,?,?,?,?,?,?,?)",
                    {"Instalacje Nowak " + k, "ul. Polna " + k + ", 61-001 Poznań", www,
                     "firma-" + k + ".pl", "PL", "ceidg", "do_geo",
                     pelta::tekst::dumps(json{{"lat", 52.3}, {"lon", 16.9}, {"km", km}})});
            } else if (bez_adresu && i % 20 == 13) {
                B.x("INSERT INTO firmy(nazwa, kraj) VALUES (?,?)", {"Instalacje Nowak " + k, "PL"});
            } else if (i % 10 == 3) {
                B.x("INSERT INTO firmy(nazwa, adres, miasto, kraj) VALUES (?,?,?,?)",
                    {"Instalacje Nowak " + k, "ul. Polna " + k + ", 61-001 Poznań", "Poznań",
                     "PL"});
            } else {
                B.x("INSERT INTO firmy(nazwa, www, domena, kraj) VALUES (?,?,?,?)",
                    {"Instalacje Nowak " + k, www, "firma-" + k + ".pl", "PL"});
            }
        }
    }
    static std::int64_t liczba(pelta::baza::Baza& B, const std::string& sql) {
        return B.q(sql).front()["n"].get<std::int64_t>();
    }
    // Companies with more than one open item.
    static std::int64_t podwojne(pelta::baza::Baza& B) {
        return liczba(B,
                      "SELECT count(*) n FROM (SELECT firma_id FROM drafty WHERE status IN "
                      "('do_akceptacji','zaplanowany','wyslany','wyslany_test','do_druku',"
                      "'wydrukowany') GROUP BY firma_id HAVING count(*) > 1)");
    }
    // A profile that ordered has more messages prepared than ordered.
    static bool ponad_zlecenie(pelta::baza::Baza& B) {
        auto z = B.stale(wz::ZLECONO);
        return z && B.stale(wz::PRZYGOTOWANO).value_or(0) > *z;
    }
    // Passes, each followed by its pause, until no company of the two profiles is open; false
    // when that does not come, or when after a pass a profile prepared more than it ordered. The
    // broken profile keeps every pause long, so the pauses tell nothing here.
    static bool do_konca() {
        for (int i = 0; i < 5000; ++i) {
            std::int64_t otwarte = 0;
            for (const char* pid : {"klient-b", "klient-c"}) {
                auto& B = pelta::baza::baza(pid);
                if (ponad_zlecenie(B)) return false;
                otwarte += liczba(B, std::string("SELECT count(*) n FROM firmy WHERE ") +
                                         wz::_w_zakresie() + " AND " + wz::_otwarte());
            }
            if (otwarte == 0) return true;
            pelta::czas::spij(wz::pracuj_raz());
        }
        return false;
    }

    // The three profiles (one with unreadable settings) and 100 companies in each of the other
    // two, the stores then forgotten as at a new start.
    void trzy_profile(bool bez_adresu) {
        zapisz_profil("aa-zepsuty", ustawienia_profilu());
        zapisz_profil("klient-b", ustawienia_profilu());
        zapisz_profil("klient-c", ustawienia_profilu());
        std::filesystem::remove(pelta::ustawienia::plik("aa-zepsuty"));
        std::filesystem::create_directories(pelta::ustawienia::plik("aa-zepsuty"));
        firmy("klient-b", 1, 100, bez_adresu);
        firmy("klient-c", 101, 100, bez_adresu);
    }

    // The worker in a child process, killed at the 30th writing request, then started again with
    // nothing in memory and run until no company is open. The console's text is captured from
    // here on. The items written before the kill.
    std::int64_t zabity_i_od_nowa() {
        pelta::baza::_zapomnij_bazy();
        testing::internal::CaptureStderr();
        const pid_t dziecko = ::fork();
        if (dziecko < 0) {
            ADD_FAILURE() << "fork";
            return 0;
        }
        if (dziecko == 0) {
            // A child stuck for any reason ends by itself, and the assertion below names the
            // signal; one that stops early names its exit code.
            ::alarm(120);
            int kod = 3;
            try {
                do_konca();
            } catch (...) {
                kod = 4;
            }
            ::_exit(kod);
        }
        zabij_przy = dziecko;
        int status = 0;
        EXPECT_EQ(::waitpid(dziecko, &status, 0), dziecko);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

        auto& B = pelta::baza::baza("klient-b");
        auto& C = pelta::baza::baza("klient-c");
        EXPECT_FALSE(ponad_zlecenie(B) || ponad_zlecenie(C)) << "before the kill";
        const auto przed =
            liczba(B, "SELECT count(*) n FROM drafty") + liczba(C, "SELECT count(*) n FROM drafty");
        // The start after the kill: nothing in memory, everything from the stored stages.
        wz::_zeruj();
        pelta::gemini::_zeruj_stan();
        EXPECT_TRUE(do_konca());
        return przed;
    }

    // After the last order: no company with a second open item, every company in scope done with
    // its one item; the two outside their circle stay after the circle check, with no item.
    void wszystko_gotowe() {
        const std::string bledy = testing::internal::GetCapturedStderr();
        EXPECT_NE(bledy.find("profil aa-zepsuty"), std::string::npos);
        for (const char* pid : {"klient-b", "klient-c"}) {
            SCOPED_TRACE(pid);
            auto& b = pelta::baza::baza(pid);
            EXPECT_EQ(podwojne(b), 0) << "no company has a second open item";
            EXPECT_EQ(liczba(b,
                             "SELECT count(*) n FROM firmy WHERE wzbogacono IS NOT 'gotowe' AND "
                             "status != 'odrzucona'"),
                      0);
            EXPECT_EQ(liczba(b,
                             "SELECT count(*) n FROM firmy WHERE status='odrzucona' AND "
                             "wzbogacono='geo'"),
                      2);
            EXPECT_EQ(liczba(b, "SELECT count(DISTINCT firma_id) n FROM drafty"), 98);
            EXPECT_EQ(liczba(b, "SELECT count(*) n FROM drafty WHERE do_email LIKE 'nowak.%'"), 10)
                << "the companies without a site got the mailbox the contact search found";
            EXPECT_EQ(
                liczba(b, "SELECT count(*) n FROM drafty WHERE do_email LIKE 'biuro@firma-%'"), 88)
                << "the others the mailbox their site shows";
            EXPECT_EQ(liczba(b, "SELECT count(*) n FROM drafty WHERE autor LIKE 'szablon%'"), 0)
                << "every template was written again by the model";
            EXPECT_EQ(b.stale(wz::PRZYGOTOWANO), 98);
        }
        std::lock_guard l(m);
        for (int i = 7; i <= 200; i += 10) {
            SCOPED_TRACE(i);
            EXPECT_GE(pisanie[numer(i)], 3) << "a failed text, then the rewrite of its template";
        }
    }
};

TEST_F(Praca, DwaProfileOdFirmyDoKolejkiMimoZepsutegoIZabitegoProcesu) {
    trzy_profile(false);
    wz::zlec_porcje(pelta::baza::baza("klient-b"), 40);
    const auto przed = zabity_i_od_nowa();
    EXPECT_GT(przed, 0);
    EXPECT_LT(przed, 150) << "killed in the middle";

    // Profile b's batch is used up: exactly 40 messages, the other companies wait for an order.
    auto& B = pelta::baza::baza("klient-b");
    auto& C = pelta::baza::baza("klient-c");
    EXPECT_EQ(liczba(B, "SELECT count(*) n FROM drafty"), 40);
    EXPECT_EQ(B.stale(wz::PRZYGOTOWANO), 40);
    EXPECT_EQ(wz::zostalo(B), 0);
    const auto czekaja = liczba(B, "SELECT count(*) n FROM firmy WHERE wzbogacono='czeka'");
    EXPECT_GT(czekaja, 40);

    wz::zlec_porcje(B, 500);
    ASSERT_TRUE(do_konca());
    wszystko_gotowe();
    EXPECT_EQ(B.stale(wz::ZLECONO), 540);
    EXPECT_EQ(C.stale(wz::ZLECONO), std::nullopt) << "no order: the worker writes them all";
}

// Both profiles order a small batch, used up before and after the kill, with companies that have
// no contact at all until their search finds a mailbox: no pass ever leaves more messages prepared
// than ordered, and the companies parked meanwhile get theirs from the next order.
TEST_F(Praca, ZleceniaWyczerpanePosrodkuNigdyPonadZlecone) {
    trzy_profile(true);
    wz::zlec_porcje(pelta::baza::baza("klient-b"), 10);
    wz::zlec_porcje(pelta::baza::baza("klient-c"), 25);
    const auto przed = zabity_i_od_nowa();
    auto& B = pelta::baza::baza("klient-b");
    auto& C = pelta::baza::baza("klient-c");
    EXPECT_GT(przed, 0);
    EXPECT_LE(przed, 35);

    for (auto [b, zlecono] : {std::pair{&B, 10}, std::pair{&C, 25}}) {
        SCOPED_TRACE(zlecono);
        EXPECT_EQ(liczba(*b, "SELECT count(*) n FROM drafty"), zlecono);
        EXPECT_EQ(b->stale(wz::PRZYGOTOWANO), zlecono);
        EXPECT_EQ(liczba(*b, "SELECT count(*) n FROM firmy WHERE wzbogacono='czeka'"), 98 - zlecono)
            << "every company still to write waits for the next order";
    }
    wz::zlec_porcje(B, 500);
    wz::zlec_porcje(C, 500);
    ASSERT_TRUE(do_konca());
    wszystko_gotowe();
    EXPECT_EQ(B.stale(wz::ZLECONO), 510);
    EXPECT_EQ(C.stale(wz::ZLECONO), 525);
}

}  // namespace

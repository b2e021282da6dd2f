// What the user decides about a company while background work holds it: the decision, sent as
// the panel sends it, lands right before the work's write (through the data store's statement
// hook, not timing), and it stands afterwards on every road that analyses or writes for the
// company.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "pelta/baza.hpp"
#include "pelta/serwer/kampania.hpp"
#include "pelta/serwer/kontakty.hpp"
#include "pelta/ustawienia.hpp"
#include "pelta/wzbogacanie.hpp"
#include "tests/statusy_srodowisko.hpp"

namespace {

using namespace statusy_test;
using statusy_test::Decyzja;

class Decyzje : public statusy_test::Statusy {
  protected:
    // Before the first statement of a company that starts with poczatek, the decision the
    // company's name gives is posted; the companies so decided.
    void przed_zapisem(const std::string& poczatek, std::map<std::string, const Decyzja*> plan,
                       int pozycja_id = -1) {
        baza::_ustaw_przed_poleceniem([this, poczatek, plan, pozycja_id](std::string_view sql,
                                                                         const baza::Parametry& a) {
            if (!tekst::zaczyna(sql, poczatek)) return;
            const json id = pozycja_id < 0 ? a.back() : a.at(static_cast<std::size_t>(pozycja_id));
            std::lock_guard l(m_);
            if (!zrobione_.insert(id.get<std::int64_t>()).second) return;
            auto w = B().q("SELECT nazwa, domena FROM firmy WHERE id=?", {id});
            auto d = plan.find(w.at(0)["nazwa"].get<std::string>());
            if (d == plan.end()) return;
            podejmij(*d->second, id.get<std::int64_t>(), w[0]["nazwa"],
                     tekst::str_lub_pusty(w[0]["domena"]));
        });
    }
    std::set<std::int64_t> zrobione() {
        std::lock_guard l(m_);
        return zrobione_;
    }
    // A company the analysis finds reachable (its site shows a mailbox and a postal address).
    std::int64_t firma(const std::string& nazwa, const std::string& host) {
        return B().x("INSERT INTO firmy(nazwa, www, domena, kraj) VALUES (?,?,?,'PL')",
                     {nazwa, strony.www(host), host});
    }
    // Every company of the plan holds the status its decision left (with z_analiza: and kept its
    // new analysis) and is no candidate of a campaign.
    void decyzje_trzymaja(const std::map<std::string, const Decyzja*>& plan,
                          bool z_analiza = true) {
        std::set<std::int64_t> kandydaci;
        for (const auto& w :
             B().q("SELECT id FROM firmy WHERE status='analizowana' AND ocena >= ?", {0}))
            kandydaci.insert(w["id"].get<std::int64_t>());
        for (const auto& [nazwa, d] : plan) {
            SCOPED_TRACE(nazwa + ", " + d->nazwa);
            auto w =
                B().q("SELECT id, status, odrzucil, analiza FROM firmy WHERE nazwa=?", {nazwa});
            ASSERT_EQ(w.size(), 1u);
            EXPECT_EQ(zrobione().count(w[0]["id"].get<std::int64_t>()), 1u) << "the hook ran";
            EXPECT_EQ(baza::stan_firmy(w[0]), d->stan);
            if (z_analiza) {
                EXPECT_FALSE(w[0]["analiza"].is_null()) << "the analysis is stored";
            }
            EXPECT_EQ(kandydaci.count(w[0]["id"].get<std::int64_t>()), 0u);
        }
    }

  private:
    std::mutex m_;
    std::set<std::int64_t> zrobione_;
};

constexpr const char* ZAPIS_ANALIZY = "UPDATE firmy SET analiza=?, ocena=?";
// The data store's one statement that moves a company's status.
constexpr const char* STATUS = "UPDATE firmy SET status=?";

// Every decision × every road that analyses: the customer-list import, the batch analysis the
// panel starts and the worker's analysis step, each with one company. The decision lands
// between the company's store (or the read that takes it) and the store of its analysis.
TEST_F(Decyzje, DecyzjaUzytkownikaPrzetrwaAnalizeWTle) {
    const std::map<std::string, std::function<void(const std::string&, const std::string&)>> drogi =
        {
            {"import",
             [&](const std::string& nazwa, const std::string& host) {
                 const std::string lista = nazwa + ";" + strony.www(host) + ";biuro@" + host;
                 post("/api/import", json{{"csv", lista}}, true);
             }},
            {"analiza",
             [&](const std::string& nazwa, const std::string& host) {
                 post("/api/analizuj", json{{"ids", {firma(nazwa, host)}}}, true);
             }},
            {"worker",
             [&](const std::string& nazwa, const std::string& host) {
                 EXPECT_EQ(
                     wz::_krok_firmy(pid, B(), pelta::ustawienia::wczytaj(pid), firma(nazwa, host)),
                     "ok");
             }},
        };
    int i = 0;
    for (const auto& [droga, uruchom_droge] : drogi)
        for (const auto& d : decyzje()) {
            SCOPED_TRACE(droga);
            const std::string n = std::to_string(++i);
            const std::map<std::string, const Decyzja*> plan = {{"Firma nr " + n, &d}};
            przed_zapisem(ZAPIS_ANALIZY, plan);
            uruchom_droge("Firma nr " + n, "firma-" + n + ".pl");
            baza::_ustaw_przed_poleceniem({});
            decyzje_trzymaja(plan);
        }
}

// Every other background writer of a company's status, × every decision: the decision lands
// right before the writer's statement (pozycja: where the company id stands in its values).
TEST_F(Decyzje, DecyzjaUzytkownikaPrzetrwaKazdyZapisStatusuWTle) {
    zaplecze.domyslnie([](const atrapa::Zadanie&) {
        return atrapa::Odp{200,
                           tekst::dumps(json{{"tekst", R"({"temat": "T", "tresc": "Text."})"}})};
    });
    ustawienia(
        {{"odbiorcy", {{"region", "Poznań"}, {"branze", {"Hydraulik"}}, {"min_ocena", 40}}}});
    // An analysed company at the message stage with a mailbox, its research as given.
    auto do_napisania = [&](const std::string& nazwa, const json& research) {
        const auto fid = B().x(
            "INSERT INTO firmy(nazwa, adres, miasto, kraj, status, ocena, analiza, wzbogacono) "
            "VALUES (?, 'ul. Polna 3, 61-001 Poznań', 'Poznań', 'PL', 'analizowana', 60, ?, "
            "'kontakt')",
            {nazwa, tekst::dumps(json{{"research", research}})});
        B().x("INSERT INTO kontakty(firma_id, imie_nazwisko, rola, email) VALUES (?,?,?,?)",
              {fid, "Jan Kos", "właściciel", "jan@" + std::to_string(fid) + "-kos.pl"});
        return fid;
    };
    const json zamknieta = {{"zamknieta", true}}, potwierdzona = {{"ta_sama_firma", true}};
    auto analiza_partii = [&](std::int64_t fid) {
        post("/api/analizuj", json{{"ids", {fid}}}, true);
    };
    auto krok = [&](std::int64_t fid) {
        EXPECT_EQ(wz::_krok_firmy(pid, B(), pelta::ustawienia::wczytaj(pid), fid), "ok");
    };
    struct Pisarz {
        const char* nazwa;
        std::function<std::int64_t(const std::string&)> firma;
        const char* poczatek;
        int pozycja;
        std::function<void(std::int64_t)> uruchom;
        bool bez_pozycji;  // the company must end without an open queue item
    };
    const Pisarz pisarze[] = {
        {"failure placeholder of the batch analysis",
         [&](const std::string& n) {
             const auto fid = B().x("INSERT INTO firmy(nazwa, kraj) VALUES (?, 'PL')", {n});
             B().x(
                 "CREATE TRIGGER awaria BEFORE UPDATE ON firmy WHEN NEW.id=" + std::to_string(fid) +
                 " AND NEW.uzasadnienie IS NOT OLD.uzasadnienie BEGIN SELECT RAISE(ABORT, "
                 "'dysk pełny'); END");
             return fid;
         },
         "UPDATE firmy SET analiza=?, ocena=0", 2, analiza_partii, false},
        {"contact status after the analysis",
         [&](const std::string& n) {
             return B().x("INSERT INTO firmy(nazwa, kraj) VALUES (?, 'PL')", {n});
         },
         STATUS, 3, analiza_partii, false},
        {"closed by the research, worker",
         [&](const std::string& n) { return do_napisania(n, zamknieta); }, STATUS, 3, krok, false},
        {"closed by the research, campaign",
         [&](const std::string& n) { return do_napisania(n, zamknieta); }, STATUS, 3,
         [&](std::int64_t) {
             uruchom("kampania", [](serwer::Zadanie& z, const std::string& p) {
                 serwer::_kampania(z, p, json::object());
             });
         },
         false},
        {"outside the map circle",
         [&](const std::string& n) {
             return B().x(
                 "INSERT INTO firmy(nazwa, kraj, lat, lon, wzbogacono, obszar_filtr) VALUES (?, "
                 "'PL', 50.06, 19.94, 'do_geo', ?)",
                 {n, tekst::dumps(json{{"lat", 52.4}, {"lon", 16.9}, {"km", 2}})});
         },
         STATUS, 4, krok, false},
        {"new item written, status after its insert",
         [&](const std::string& n) { return do_napisania(n, potwierdzona); }, STATUS, 3, krok,
         false},
        {"new item written, decision while its text is written",
         [&](const std::string& n) { return do_napisania(n, potwierdzona); },
         "SELECT id, autor, status FROM drafty", 0, krok, true},
    };
    int i = 0;
    for (const auto& p : pisarze)
        for (const auto& d : decyzje()) {
            SCOPED_TRACE(p.nazwa);
            const std::string nazwa = "Zakład nr " + std::to_string(++i);
            const std::map<std::string, const Decyzja*> plan = {{nazwa, &d}};
            const std::int64_t fid = p.firma(nazwa);
            B().x("UPDATE firmy SET domena=? WHERE id=?",
                  {"zaklad-" + std::to_string(i) + ".pl", fid});
            przed_zapisem(p.poczatek, plan, p.pozycja);
            p.uruchom(fid);
            baza::_ustaw_przed_poleceniem({});
            B().x("DROP TRIGGER IF EXISTS awaria");
            decyzje_trzymaja(plan, false);
            if (p.bez_pozycji) {
                EXPECT_EQ(B().ile("SELECT count(*) n FROM drafty WHERE firma_id=? AND status IN "
                                  "('do_akceptacji', 'do_druku')",
                                  {fid}),
                          0);
            }
        }
}

// The worker writes a template item anew while the user edits it by hand (the edit posted
// right before the rewrite's statement): the user's text stands and the retries end.
TEST_F(Decyzje, RecznaPoprawkaPrzetrwaPrzepisanieWTle) {
    zaplecze.domyslnie([](const atrapa::Zadanie&) {
        return atrapa::Odp{
            200, tekst::dumps(json{{"tekst", R"({"temat": "Od AI", "tresc": "Tekst od AI."})"}})};
    });
    const auto fid = B().x(
        "INSERT INTO firmy(nazwa, kraj, status, ocena, analiza, wzbogacono) VALUES ('Kos', 'PL', "
        "'draft', 60, ?, 'do_ponowienia')",
        {tekst::dumps(json{{"research", {{"ta_sama_firma", true}}}})});
    const auto kid =
        B().x("INSERT INTO kontakty(firma_id, imie_nazwisko, rola, email) VALUES (?,?,?,?)",
              {fid, "Jan Kos", "właściciel", "jan@kos.pl"});
    const auto did = B().x(
        "INSERT INTO drafty(firma_id, kontakt_id, do_email, temat, tresc, autor) VALUES (?, ?, "
        "'jan@kos.pl', 'Szablon', 'Tekst szablonu.', 'szablon (ponowienie, AI: przerwa)')",
        {fid, kid});
    bool poprawiono = false;
    baza::_ustaw_przed_poleceniem([&](std::string_view sql, const baza::Parametry&) {
        if (poprawiono || !tekst::zaczyna(sql, "UPDATE drafty SET temat=?, tresc=?, autor=?"))
            return;
        poprawiono = true;
        const auto odp = pelta::testy::zadanie_serwera(
            "POST", "/api/draft/" + std::to_string(did),
            tekst::dumps(
                json{{"temat", "Mój temat"}, {"tresc", "Mój tekst."}, {"do_email", "jan@kos.pl"}}));
        EXPECT_EQ(odp.status, 200) << odp.cialo;
    });
    EXPECT_EQ(wz::_krok_firmy(pid, B(), pelta::ustawienia::wczytaj(pid), fid), "ok");
    baza::_ustaw_przed_poleceniem({});
    EXPECT_TRUE(poprawiono);
    const json d = B().q("SELECT temat, tresc, autor FROM drafty WHERE id=?", {did}).at(0);
    EXPECT_EQ(d["temat"], "Mój temat");
    EXPECT_EQ(d["tresc"], "Mój tekst.");
    EXPECT_EQ(d["autor"], "ręcznie poprawiony szablon");
    EXPECT_EQ(tekst::str_lub_pusty(
                  B().q("SELECT wzbogacono FROM firmy WHERE id=?", {fid}).at(0)["wzbogacono"]),
              "gotowe");
}

}  // namespace

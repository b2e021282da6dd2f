#pragma once
// The world of the company-status tests: the background tasks' fakes (maps, the backend that
// researches a company as confirmed and writes every message), company sites on loopback, a
// profile whose sender, footer and limits pass the gateway in test mode, and companies made
// ready for each writer: to analyse, to write to, with a template item, with a mail to send,
// outside the map circle.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pelta/baza.hpp"
#include "pelta/gemini.hpp"
#include "pelta/serwer/kolejka.hpp"
#include "pelta/serwer/zadania.hpp"
#include "pelta/wzbogacanie.hpp"
#include "tests/strony_firm.hpp"
#include "tests/wysylka_srodowisko.hpp"
#include "tests/zadania_srodowisko.hpp"
#include "tests/zadanie_serwera.hpp"

namespace statusy_test {

using pelta::json;
namespace baza = pelta::baza;
namespace serwer = pelta::serwer;
namespace tekst = pelta::tekst;
namespace wz = pelta::wzbogacanie;

// The data store's one statement that moves a company's status, the analysis's store of its
// fields, and a rewrite of a queue item's text.
inline constexpr const char* STATUS = "UPDATE firmy SET status=?";
inline constexpr const char* ZAPIS_ANALIZY = "UPDATE firmy SET analiza=?, ocena=?, uzasadnienie=?";
inline constexpr const char* PRZEPISANIE = "UPDATE drafty SET temat=?, tresc=?, autor=?";
// A stored status outside the seven, and the label of a template item the worker writes anew.
inline constexpr const char* INNY = "zawieszona";
inline constexpr const char* SZABLON = "szablon (ponowienie, AI: przerwa)";

// One decision of the user about a company: the route and body the panel posts, and the state
// it leaves the company in.
struct Decyzja {
    const char* nazwa;
    std::function<std::pair<std::string, json>(std::int64_t fid, const std::string& firma,
                                               const std::string& domena)>
        zadanie;
    const char* stan;
};

inline const std::vector<Decyzja>& decyzje() {
    static const std::vector<Decyzja> d = {
        {"status wykluczona",
         [](std::int64_t fid, auto&, auto&) {
             return std::pair{"/api/firma/" + std::to_string(fid) + "/status",
                              json{{"status", "wykluczona"}}};
         },
         "wykluczona"},
        {"status odrzucona",
         [](std::int64_t fid, auto&, auto&) {
             return std::pair{"/api/firma/" + std::to_string(fid) + "/status",
                              json{{"status", "odrzucona"}}};
         },
         "odrzucona:uzytkownik"},
        {"list entry by name",
         [](std::int64_t, const std::string& firma, auto&) {
             return std::pair{std::string("/api/wykluczenia"),
                              json{{"tekst", firma}, {"powod", "klient"}}};
         },
         "wykluczona"},
        {"list entry by domain",
         [](std::int64_t, auto&, const std::string& domena) {
             return std::pair{std::string("/api/wykluczenia"),
                              json{{"wartosc", domena}, {"powod", "pisalem"}}};
         },
         "wykluczona"},
    };
    return d;
}

class Statusy : public zadania_test::Srodowisko {
  protected:
    pelta::testy::StronyFirm strony;

    void SetUp() override {
        Srodowisko::SetUp();
        serwer::_ustaw_analize({});
        wz::_zeruj();
        pelta::gemini::_zeruj_stan();
        zaplecze.domyslnie([](const atrapa::Zadanie& z) {
            const std::string p = tekst::loads(z.cialo)->value("prompt", "");
            json d = {{"temat", "Temat od AI"}, {"tresc", "Dzień dobry,\n\nTekst od AI."}};
            if (tekst::zaczyna(p, "Research this local business"))
                d = {{"ta_sama_firma", true}, {"opis", "Instalacje"}, {"zamknieta", false}};
            return atrapa::Odp{
                200, tekst::dumps(json{{"tekst", tekst::dumps(d)}, {"zrodla", json::array()}})};
        });
        // No register: each campaign asks only the map, which finds nothing new.
        ustawienia({{"tryb_testowy", true},
                    {"zrodla", {{"ceidg", false}}},
                    {"nadawca", {{"imie_nazwisko", "Jan Łęcki"}, {"email", "jan@firma.pl"}}},
                    {"firma",
                     {{"nazwa", "Kamień Nowak"},
                      {"adres", "ul. Długa 5, 00-001 Warszawa"},
                      {"www", "https://kamien-nowak.pl"},
                      {"email", "biuro@kamien-nowak.pl"},
                      {"telefon", "+48 510 100 517"},
                      {"jezyk_maili", "pl"}}},
                    {"limity",
                     {{"godziny_wysylki", {0, 24}},
                      {"tylko_dni_robocze", false},
                      {"maili_dziennie", 2000},
                      {"odstep_sekund", {0, 0}}}}});
        ustawienia_odbiorcow();
    }
    void TearDown() override {
        baza::_ustaw_przed_poleceniem({});
        serwer::_zapomnij_odstepy();
        wz::_zeruj();
        Srodowisko::TearDown();
        pelta::gemini::_zeruj_stan();
    }

    void ustawienia_odbiorcow(long long min_ocena = 40) {
        ustawienia({{"odbiorcy",
                     {{"region", "Poznań"}, {"branze", {"Hydraulik"}}, {"min_ocena", min_ocena}}}});
    }
    // Every company, queue item, exclusion and counter gone, and the worker's memory too.
    void wyczysc() {
        for (const char* t : {"drafty", "kontakty", "firmy", "wykluczenia", "licznik"})
            B().x(std::string("DELETE FROM ") + t);
        wz::_zeruj();
        serwer::_zapomnij_odstepy();
        ustawienia_odbiorcow();
    }
    // Gives company fid the state s: its status and who rejected it (a user's rejection with
    // none recorded, as every rejection stored before the record was kept).
    void wymus(std::int64_t fid, const std::string& s) {
        const auto dwukropek = s.find(':');
        const std::string kto = dwukropek == std::string::npos ? "" : s.substr(dwukropek + 1);
        B().x(
            "UPDATE firmy SET status=?, odrzucil=? WHERE id=?",
            {s.substr(0, dwukropek), kto.empty() || kto == "uzytkownik" ? json() : json(kto), fid});
    }

    static std::string domena(const std::string& n) { return "firma-" + n + ".pl"; }
    // A company not yet analysed whose site shows a mailbox and a postal address.
    std::int64_t do_analizy(const std::string& n) {
        return B().x("INSERT INTO firmy(nazwa, www, domena, kraj) VALUES (?,?,?,'PL')",
                     {"Firma " + n, strony.www(domena(n)), domena(n)});
    }
    // An analysed company at the message stage with a named mailbox, its research as given.
    std::int64_t do_napisania(const std::string& n, const json& research = {{"ta_sama_firma", true},
                                                                            {"zamknieta", false}}) {
        const auto fid = B().x(
            "INSERT INTO firmy(nazwa, www, domena, adres, miasto, kraj, status, ocena, analiza, "
            "wzbogacono) VALUES (?, ?, ?, 'ul. Polna 3, 61-001 Poznań', 'Poznań', 'PL', "
            "'analizowana', 60, ?, 'kontakt')",
            {"Firma " + n, strony.www(domena(n)), domena(n),
             tekst::dumps(json{{"research", research}})});
        B().x("INSERT INTO kontakty(firma_id, imie_nazwisko, rola, email) VALUES (?,?,?,?)",
              {fid, "Jan Kos", "właściciel", "jan@" + domena(n)});
        return fid;
    }
    // A company whose waiting mail came from the template after a model outage.
    std::int64_t z_szablonem(const std::string& n) {
        const auto fid = do_napisania(n);
        B().x("UPDATE firmy SET status='draft', wzbogacono='do_ponowienia' WHERE id=?", {fid});
        B().x(
            "INSERT INTO drafty(firma_id, kontakt_id, do_email, do_nazwa, temat, tresc, autor) "
            "SELECT ?, id, email, imie_nazwisko, 'Szablon', 'Tekst szablonu.', ? FROM kontakty "
            "WHERE firma_id=?",
            {fid, SZABLON, fid});
        return fid;
    }
    // A company with consent whose mail (in status, "zaplanowany" due long ago) passes every
    // rule.
    std::int64_t do_wysylki(const std::string& n, const std::string& status) {
        const std::string dom = domena(n);
        const auto fid = B().x(
            "INSERT INTO firmy(nazwa, domena, www, zgoda_data, zgoda_forma, ocena, status) VALUES "
            "(?,?,?,'2025-12-01','mail',50,'draft')",
            {"Firma Budowlana " + n, dom, "https://" + dom});
        const auto kid = B().x(
            "INSERT INTO kontakty(firma_id, imie_nazwisko, rola, email, zrodlo_url, "
            "zweryfikowano) VALUES (?,?,?,?,?,?)",
            {fid, "Jan Kowalski", "Właściciel firmy", "jan.kowalski@" + dom,
             "https://" + dom + "/kontakt", baza::teraz()});
        const std::string tresc = pelta::testy::tresc_przez_bramke(dom);
        B().x(
            "INSERT INTO drafty(firma_id, kontakt_id, do_email, do_nazwa, temat, tresc, status, "
            "utworzono, autor, plan) VALUES (?,?,?,?,?,?,?,?,'AI',?)",
            {fid, kid, "jan.kowalski@" + dom, "Jan Kowalski", "Współpraca " + n, tresc, status,
             baza::teraz(), status == "zaplanowany" ? json("2000-01-01T00:00:00") : json()});
        return fid;
    }
    // A new company waiting for its circle check, its point 200 km from the circle's centre.
    std::int64_t poza_kolem(const std::string& n) {
        return B().x(
            "INSERT INTO firmy(nazwa, domena, kraj, lat, lon, wzbogacono, obszar_filtr) VALUES "
            "(?, ?, 'PL', 50.06, 19.94, 'do_geo', ?)",
            {"Firma " + n, domena(n), tekst::dumps(json{{"lat", 52.4}, {"lon", 16.9}, {"km", 2}})});
    }
    // The newest item of company fid.
    std::int64_t pozycja_firmy(std::int64_t fid) {
        return B().ile("SELECT max(id) n FROM drafty WHERE firma_id=?", {fid});
    }

  public:
    // Posts the decision d about company fid (named firma, of domain domena) as the panel does.
    void podejmij(const Decyzja& d, std::int64_t fid, const std::string& firma,
                  const std::string& domena) {
        const auto [cel, cialo] = d.zadanie(fid, firma, domena);
        post(cel, cialo);
    }
    // A POST as the panel sends it; a task it starts is waited for. The answer's body.
    json post(const std::string& cel, const json& cialo, bool zadanie = false,
              bool musi_przejsc = true) {
        const auto o = pelta::testy::zadanie_serwera("POST", cel, tekst::dumps(cialo));
        if (musi_przejsc) {
            EXPECT_EQ(o.status, 200) << cel << ": " << o.cialo;
        }
        json j = tekst::loads(o.cialo).value_or(json());
        if (zadanie && j.is_object() && j.contains("zadanie"))
            serwer::_czekaj_na_koniec(j["zadanie"].get<std::string>());
        return j;
    }

    // The company of queue item did (-1 for none).
    std::int64_t firma_pozycji(const json& did) {
        auto w = B().q("SELECT firma_id FROM drafty WHERE id=?", {did});
        return w.empty() ? -1 : w[0]["firma_id"].get<std::int64_t>();
    }
};

}  // namespace statusy_test

// The gateway through the panel's own request handling: a letter whose address block names a
// third party, a mail whose display name does, and mails whose text is drawn otherwise than it
// is stored are stopped at approval; in test mode none of them leaves a mail file, while a
// clean mail does.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "pelta/baza.hpp"
#include "pelta/i18n.hpp"
#include "pelta/konta.hpp"
#include "pelta/profile.hpp"
#include "pelta/serwer/http.hpp"
#include "pelta/ustawienia.hpp"
#include "tests/bramka_pomoc.hpp"
#include "tests/test_profile_srodowisko.hpp"

namespace pelta::serwer {
namespace {

using bramka::entry;

class BramkaTrasy : public testy::SrodowiskoProfili {
  protected:
    void SetUp() override {
        testy::SrodowiskoProfili::SetUp();
        i18n::ustaw(std::string_view("pl"));
        pid = profile::aktywny();
        ustawienia::zapisz(
            {{"tryb_testowy", true},
             {"nadawca", {{"imie_nazwisko", "Jan Łęcki"}, {"email", "jan@kamien-nowak.pl"}}},
             {"firma",
              {{"nazwa", "Kamień Nowak"},
               {"adres", "ul. Długa 5, 00-001 Warszawa"},
               {"www", "https://kamien-nowak.pl"},
               {"email", "biuro@kamien-nowak.pl"},
               {"telefon", "+48 510 100 517"}}},
             {"icp", {{"role_kontaktu", {"właściciel"}}}}},
            pid);
        b = &baza::baza(pid);
    }
    void TearDown() override {
        baza::_zapomnij_bazy();
        testy::SrodowiskoProfili::TearDown();
    }

    static Wynik zadanie(const std::string& cel, const json& cialo = json::object()) {
        const std::string gospodarz = "127.0.0.1:8799";
        const std::string c = cialo.dump();
        Surowe s;
        s.metoda = "POST";
        s.cel = cel;
        s.naglowki = {{"host", gospodarz},
                      {"origin", "http://" + gospodarz},
                      {"content-length", std::to_string(c.size())},
                      {"x-jezyk", "pl"},
                      {"cookie", "vm_sesja=" + konta::nowa_sesja("a@b.pl")}};
        s.czytaj = [c](std::size_t n) { return c.substr(0, n); };
        return obsluz(s, 8799);
    }
    static json dane(const Wynik& w) {
        EXPECT_EQ(w.status, 200) << w.cialo;
        return json::parse(w.cialo);
    }

    // A company with a full postal address and a named owner whose contact the card route adds,
    // each company under its own domain so no mail counts as a repeated contact.
    std::pair<std::int64_t, json> firma(int n, const std::string& osoba = "Jan Kowalski") {
        const std::string dom = "firma" + std::to_string(n) + ".pl";
        const std::int64_t fid = b->x(
            "INSERT INTO firmy(nazwa, domena, www, adres, kraj, status, dodano) VALUES "
            "(?,?,?,?,'PL','nowa',?)",
            {"Firma Budowlana " + std::to_string(n), dom, "https://" + dom,
             "ul. Polna 3, 00-950 Warszawa", baza::teraz()});
        dane(zadanie("/api/firma/" + std::to_string(fid) + "/kontakt",
                     {{"imie_nazwisko", osoba},
                      {"rola", "Właściciel"},
                      {"email", "jan.kowalski@" + dom},
                      {"zrodlo_url", "https://" + dom + "/kontakt"}}));
        return {fid, b->q("SELECT * FROM kontakty WHERE firma_id=?", {fid}).front()};
    }

    // A waiting mail to the company's contact under the contact's name, with `dopisek` in the
    // body, as the drafting step stores one.
    std::int64_t mail(int n, const std::string& dopisek,
                      const std::string& osoba = "Jan Kowalski") {
        auto [fid, k] = firma(n, osoba);
        const std::string tresc =
            "Dzień dobry Panie Kowalski,\noferta: https://kamien-nowak.pl/oferta\n" + dopisek +
            "\nKamień Nowak, ul. Długa 5, 00-001 Warszawa\nInformacja RODO: administratorem "
            "jest Kamień Nowak. Jeśli nie chcesz wiadomości, wypisz się.";
        return b->x(
            "INSERT INTO drafty(firma_id, kontakt_id, do_email, do_nazwa, temat, tresc, status, "
            "utworzono, autor) VALUES (?,?,?,?,'Oferta',?,'do_akceptacji',?,'AI')",
            {fid, k["id"], k["email"], k["imie_nazwisko"], tresc, baza::teraz()});
    }

    std::set<std::string> pliki_maili() const {
        std::set<std::string> w;
        const auto k = profile::folder(pid) / "wyslane_test";
        if (std::filesystem::exists(k))
            for (const auto& p : std::filesystem::directory_iterator(k))
                w.insert(p.path().filename().string());
        return w;
    }
    static bool plik_draftu(const std::set<std::string>& pliki, std::int64_t id) {
        for (const auto& p : pliki)
            if (tekst::konczy(p, "-draft" + std::to_string(id) + ".eml")) return true;
        return false;
    }
    static std::vector<std::string> nieudane(const json& bramka) {
        std::vector<std::string> r;
        for (const json& e : bramka)
            if (!e["ok"].get<bool>()) r.push_back(e["regula"]);
        return r;
    }

    std::string pid;
    baza::Baza* b = nullptr;
};

TEST_F(BramkaTrasy, ObcyNumerIStronaWBlokuAdresuBlokujaList) {
    auto [fid, k] = firma(1);
    const std::string tresc =
        "Kamień Nowak\nul. Długa 5, 00-001 Warszawa\n\nSzanowni Państwo,\noferta. Informacja "
        "RODO w załączniku. Prawo sprzeciwu: napisz do nas.";
    auto list = [&](const std::string& adres) {
        return b->x(
            "INSERT INTO drafty(firma_id, rodzaj, do_adres, do_nazwa, temat, tresc, status, "
            "utworzono, autor) VALUES (?, 'list', ?, '', 'Oferta', ?, 'do_akceptacji', ?, 'AI')",
            {fid, adres, tresc, baza::teraz()});
    };
    const std::string czysty = "Firma Budowlana 1\nul. Polna 3\n00-950 Warszawa";
    const std::int64_t id = list(czysty);
    const json zapis =
        dane(zadanie("/api/draft/" + std::to_string(id),
                     {{"temat", "Oferta"},
                      {"tresc", tresc},
                      {"do_adres",
                       "Firma Budowlana 1\nTel. 0301234567, www.evil-konkurent.de\nul. "
                       "Polna 3\n00-950 Warszawa"}}));
    EXPECT_EQ(entry(zapis["bramka"], "obce_linki")["opis"],
              "Obce linki, adresy albo telefony w treści (usuń albo sprawdź): adres odbiorcy: "
              "0301234567, adres odbiorcy: evil-konkurent.de");
    const json akcept = dane(zadanie("/api/draft/" + std::to_string(id) + "/akceptuj"));
    EXPECT_EQ(akcept["do_druku"], false);
    EXPECT_EQ(nieudane(akcept["bramka"]), std::vector<std::string>{"obce_linki"});
    EXPECT_EQ(b->q("SELECT status FROM drafty WHERE id=?", {id}).front()["status"],
              "do_akceptacji");
    // The same letter with its plain block is approved for printing.
    dane(zadanie("/api/draft/" + std::to_string(id),
                 {{"temat", "Oferta"}, {"tresc", tresc}, {"do_adres", czysty}}));
    EXPECT_EQ(dane(zadanie("/api/draft/" + std::to_string(id) + "/akceptuj"))["do_druku"], true);
}

TEST_F(BramkaTrasy, AdresWNazwieOdbiorcyBlokujeMail) {
    const std::int64_t id = mail(1, "", "jan@copper.de");
    ASSERT_EQ(b->q("SELECT do_nazwa FROM drafty WHERE id=?", {id}).front()["do_nazwa"],
              "jan@copper.de");
    const json akcept = dane(zadanie("/api/draft/" + std::to_string(id) + "/akceptuj"));
    EXPECT_EQ(akcept["wyslano"], false);
    EXPECT_EQ(nieudane(akcept["bramka"]), std::vector<std::string>{"obce_linki"});
    EXPECT_EQ(entry(akcept["bramka"], "obce_linki")["opis"],
              "Obce linki, adresy albo telefony w treści (usuń albo sprawdź): nazwa odbiorcy: "
              "jan@copper.de");
    EXPECT_TRUE(pliki_maili().empty());
}

TEST_F(BramkaTrasy, TrybTestowyNieZapisujeMailaZUkrytymAdresem) {
    const std::int64_t czysty = mail(0, "Zadzwoń: +48 510 100 517.");
    const json ok = dane(zadanie("/api/draft/" + std::to_string(czysty) + "/akceptuj"));
    ASSERT_EQ(ok["wyslano"], true) << ok.dump(1);
    EXPECT_TRUE(plik_draftu(pliki_maili(), czysty));
    int n = 1;
    for (const bramka::Sztuczka& s : bramka::sztuczki_kierunku()) {
        SCOPED_TRACE(s.nazwa);
        const std::int64_t id = mail(n++, s.tekst);
        const json akcept = dane(zadanie("/api/draft/" + std::to_string(id) + "/akceptuj"));
        EXPECT_EQ(akcept["wyslano"], false);
        EXPECT_EQ(nieudane(akcept["bramka"]), std::vector<std::string>{"obce_linki"});
        EXPECT_TRUE(tekst::zawiera(entry(akcept["bramka"], "obce_linki")["opis"].get<std::string>(),
                                   s.obce));
        EXPECT_FALSE(plik_draftu(pliki_maili(), id));
        EXPECT_EQ(b->q("SELECT status FROM drafty WHERE id=?", {id}).front()["status"],
                  "do_akceptacji");
    }
    EXPECT_EQ(pliki_maili().size(), 1u);
}

}  // namespace
}  // namespace pelta::serwer

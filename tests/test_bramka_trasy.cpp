// The gateway through the panel's own request handling: a letter whose address block names a
// third party, a mail whose display name does, and mails whose text is drawn otherwise than it
// is stored are stopped at approval; in test mode none of them leaves a mail file, while a
// clean mail does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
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
    // each company under its own domain so no mail counts as a repeated contact; or with the
    // name and domain given.
    std::pair<std::int64_t, json> firma(int n, const std::string& osoba = "Jan Kowalski",
                                        const std::string& nazwa = "",
                                        const std::string& domena = "",
                                        const std::string& zrodlo = "",
                                        const std::string& email = "") {
        const std::string dom = domena.empty() ? "firma" + std::to_string(n) + ".pl" : domena;
        const std::int64_t fid = b->x(
            "INSERT INTO firmy(nazwa, domena, www, adres, kraj, status, dodano) VALUES "
            "(?,?,?,?,'PL','nowa',?)",
            {nazwa.empty() ? "Firma Budowlana " + std::to_string(n) : nazwa, dom, "https://" + dom,
             "ul. Polna 3, 00-950 Warszawa", baza::teraz()});
        dane(zadanie("/api/firma/" + std::to_string(fid) + "/kontakt",
                     {{"imie_nazwisko", osoba},
                      {"rola", "Właściciel"},
                      {"email", email.empty() ? "jan.kowalski@" + dom : email},
                      {"zrodlo_url", zrodlo.empty() ? "https://" + dom + "/kontakt" : zrodlo}}));
        return {fid, b->q("SELECT * FROM kontakty WHERE firma_id=?", {fid}).front()};
    }

    // A waiting mail's fields; those left empty as the drafting step fills them.
    struct Pola {
        std::string dopisek, temat = "Oferta", do_nazwa, zrodlo, nazwa, domena, email;
    };

    // A waiting mail to the company's contact under the contact's name, with `dopisek` in the
    // body, as the drafting step stores one.
    std::int64_t mail(int n, const std::string& dopisek,
                      const std::string& osoba = "Jan Kowalski") {
        Pola p;
        p.dopisek = dopisek;
        return mail(n, p, osoba);
    }
    std::int64_t mail(int n, const Pola& p, const std::string& osoba = "Jan Kowalski") {
        auto [fid, k] = firma(n, osoba, p.nazwa, p.domena, p.zrodlo, p.email);
        const std::string tresc =
            "Dzień dobry Panie Kowalski,\noferta: https://kamien-nowak.pl/oferta\n" + p.dopisek +
            "\nKamień Nowak, ul. Długa 5, 00-001 Warszawa\nInformacja RODO: administratorem "
            "jest Kamień Nowak. Jeśli nie chcesz wiadomości, wypisz się.";
        return b->x(
            "INSERT INTO drafty(firma_id, kontakt_id, do_email, do_nazwa, temat, tresc, status, "
            "utworzono, autor) VALUES (?,?,?,?,?,?,'do_akceptacji',?,'AI')",
            {fid, k["id"], k["email"], p.do_nazwa.empty() ? k["imie_nazwisko"] : json(p.do_nazwa),
             p.temat, tresc, baza::teraz()});
    }
    // A waiting letter to company fid with this body and address block.
    std::int64_t list(std::int64_t fid, const std::string& tresc, const std::string& adres) {
        return b->x(
            "INSERT INTO drafty(firma_id, rodzaj, do_adres, do_nazwa, temat, tresc, status, "
            "utworzono, autor) VALUES (?, 'list', ?, '', 'Oferta', ?, 'do_akceptacji', ?, 'AI')",
            {fid, adres, tresc, baza::teraz()});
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

const std::string TRESC_LISTU =
    "Kamień Nowak\nul. Długa 5, 00-001 Warszawa\n\nSzanowni Państwo,\noferta. Informacja RODO w "
    "załączniku. Prawo sprzeciwu: napisz do nas.";

TEST_F(BramkaTrasy, ObcyNumerIStronaWBlokuAdresuBlokujaList) {
    auto [fid, k] = firma(1);
    const std::string tresc = TRESC_LISTU;
    const std::string czysty = "Firma Budowlana 1\nul. Polna 3\n00-950 Warszawa";
    const std::int64_t id = list(fid, tresc, czysty);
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

// The forms that the mail's HTML part drew as a plain address, domain or number while the scan
// read them otherwise, each in a mail of its own: approval in test mode stops every one and
// leaves no mail file. A carriage return is a line end for the writers as for the scan now: the
// mails holding one are written, and their HTML part breaks the line where the scan does. A
// letter holding such forms is not approved for print; a plain mail is written.
TEST_F(BramkaTrasy, UkryteFormyZatrzymaneWTrybieTestowym) {
    struct Wiersz {
        const char* nazwa;
        Pola pola;
        std::string obce;  // an item the refusal names
    };
    auto w = [](const char* n, const std::string& dopisek, const std::string& obce_) {
        Pola p;
        p.dopisek = dopisek;
        return Wiersz{n, p, obce_};
    };
    std::vector<Wiersz> wiersze = {
        w("U+2028 w numerze", "Tel. 0301\u2028234567", "0301234567"),
        w("U+2029 w domenie", "Strona: copper\u2029.de", "copper.de"),
        w("U+2028 w adresie", "Pisz: jan@copper\u2028.de", "jan@copper.de"),
        w("U+FFFC w numerze", "Tel. 0301\uFFFC234567", "0301234567"),
        w("U+0000 w numerze", std::string("Tel. 0301") + '\0' + "234567", "0301234567"),
        w("łączniki niełamiące", "Tel. 030\u2011123\u201145\u201167",
          "030\u2010123\u201045\u201067"),
        w("pusty znak Braille'a", "Tel. 0301\u2800234567", "0301 234567"),
        w("domena z literą spoza ASCII", "Zobacz müller-bau.de", "müller-bau.de"),
        w("polska litera", "Zobacz żabka.pl", "żabka.pl"),
        w("litera przed obcą domeną", "Zobacz ä.evil-konkurent.de", "ä.evil-konkurent.de"),
        w("kapitalik", "Zobacz \u1D04opper.de", "\u1D04opper.de"),
        w("sigma", "Zobacz \u03F2opper.de", "\u03C2opper.de"),
    };
    Pola zrodlo;
    zrodlo.zrodlo = "https://katalog-firm.pl";
    zrodlo.dopisek = "Dane z https://katalog-firm.pl\u2028.evil-konkurent.de/oferta";
    wiersze.push_back({"strona źródła dalej", zrodlo, "katalog-firm.pl.evil-konkurent.de"});
    Pola temat;
    temat.temat = "Oferta, tel. 0301\u2028234567";
    wiersze.push_back({"temat", temat, "0301234567"});
    Pola nazwa;
    nazwa.do_nazwa = "Jan (jan@copper\u2028.de)";
    wiersze.push_back({"nazwa odbiorcy", nazwa, "nazwa odbiorcy: jan@copper.de"});

    const std::int64_t czysty = mail(0, "Zadzwoń: +48 510 100 517.");
    ASSERT_EQ(dane(zadanie("/api/draft/" + std::to_string(czysty) + "/akceptuj"))["wyslano"], true);
    int n = 1;
    for (const Wiersz& r : wiersze) {
        SCOPED_TRACE(r.nazwa);
        const std::int64_t id = mail(n++, r.pola);
        const json akcept = dane(zadanie("/api/draft/" + std::to_string(id) + "/akceptuj"));
        EXPECT_EQ(akcept["wyslano"], false);
        EXPECT_EQ(nieudane(akcept["bramka"]), std::vector<std::string>{"obce_linki"});
        EXPECT_TRUE(tekst::zawiera(entry(akcept["bramka"], "obce_linki")["opis"].get<std::string>(),
                                   r.obce))
            << entry(akcept["bramka"], "obce_linki")["opis"];
        EXPECT_FALSE(plik_draftu(pliki_maili(), id));
    }
    EXPECT_EQ(pliki_maili().size(), 1u);

    // A carriage return breaks the line in the written HTML part as it does for the scan.
    for (const std::string& dopisek :
         {std::string("Tel. 0301\r234567"), std::string("Tel. \u202E765432\r1030\u202C koniec")}) {
        SCOPED_TRACE(dopisek);
        const std::int64_t id = mail(n++, dopisek);
        const json akcept = dane(zadanie("/api/draft/" + std::to_string(id) + "/akceptuj"));
        ASSERT_EQ(akcept["wyslano"], true) << akcept.dump(1);
        std::string plik;
        for (const auto& p : pliki_maili())
            if (tekst::konczy(p, "-draft" + std::to_string(id) + ".eml")) plik = p;
        std::ifstream f(profile::folder(pid) / "wyslane_test" / plik);
        const std::string eml((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
        const std::size_t od = eml.find("\n\n", eml.find("Content-Type: text/html")) + 2;
        std::string b64;
        for (const auto& l : tekst::split(eml.substr(od, eml.find("--", od) - od), "\n")) b64 += l;
        const std::string html = tekst::z_base64(b64).value_or("");
        EXPECT_TRUE(tekst::zawiera(html, tekst::zamien(dopisek, "\r", "<br>"))) << html;
        EXPECT_EQ(html.find('\r'), std::string::npos);
    }

    // The letter line of the hidden forms, and a letter holding those of the mails.
    auto [fid, k] = firma(n++);
    const std::string adres = "Firma Budowlana\nul. Polna 3\n00-950 Warszawa";
    const std::int64_t l1 = list(fid,
                                 TRESC_LISTU +
                                     "\nTelefon: 0301\r234567 oraz \u202E765432\r1030\u202C, numer "
                                     "0301\uFFFC234567, biuro 0301\u2011234\u201167",
                                 adres);
    json akcept = dane(zadanie("/api/draft/" + std::to_string(l1) + "/akceptuj"));
    EXPECT_EQ(akcept["do_druku"], false);
    EXPECT_EQ(entry(akcept["bramka"], "obce_linki")["opis"],
              "Obce linki, adresy albo telefony w treści (usuń albo sprawdź): 0301234567, "
              "0301\u2010234\u201067");
    std::string wszystkie;
    for (const Wiersz& r : wiersze) wszystkie += "\n" + r.pola.dopisek;
    const std::int64_t l2 = list(fid, TRESC_LISTU + wszystkie, adres);
    akcept = dane(zadanie("/api/draft/" + std::to_string(l2) + "/akceptuj"));
    EXPECT_EQ(akcept["do_druku"], false);
    EXPECT_EQ(nieudane(akcept["bramka"]), std::vector<std::string>{"obce_linki"});
}

// A company whose name holds its own domain: its letter's address block and the display name of
// a mail to its owner's free-mail box name it, and both are approved; its domain in the
// letter's text is still foreign there.
TEST_F(BramkaTrasy, NazwaFirmyZJejDomenaWlasnaWBlokuAdresuINazwie) {
    Pola p;
    p.nazwa = "Morele.net Sp. z o.o.";
    p.domena = "morele.net";
    p.do_nazwa = "Morele.net Sp. z o.o.";
    p.email = "jan.morele@gmail.com";
    const std::int64_t id = mail(1, p);
    const json akcept = dane(zadanie("/api/draft/" + std::to_string(id) + "/akceptuj"));
    EXPECT_EQ(akcept["wyslano"], true) << akcept.dump(1);
    const std::int64_t fid = b->q("SELECT firma_id FROM drafty WHERE id=?", {id})
                                 .front()["firma_id"]
                                 .get<std::int64_t>();
    const std::string adres = "Morele.net Sp. z o.o.\nwww.morele.net\nul. Polna 3\n00-950 Warszawa";
    json a =
        dane(zadanie("/api/draft/" + std::to_string(list(fid, TRESC_LISTU, adres)) + "/akceptuj"));
    EXPECT_EQ(a["do_druku"], true) << a.dump(1);
    a = dane(zadanie("/api/draft/" +
                     std::to_string(list(fid, TRESC_LISTU + "\nmorele.net", adres)) + "/akceptuj"));
    EXPECT_EQ(a["do_druku"], false);
    EXPECT_EQ(entry(a["bramka"], "obce_linki")["opis"],
              "Obce linki, adresy albo telefony w treści (usuń albo sprawdź): morele.net");
}

}  // namespace
}  // namespace pelta::serwer

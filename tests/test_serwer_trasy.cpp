// The routes' one rule for their input, through the whole request handling: ids and numbers in
// the path and the body, missing and wrong-typed fields, the contact route's addresses and the
// plain edit of a queue item. Every refusal is a dictionary sentence in the panel's language.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pelta/baza.hpp"
#include "pelta/bledy.hpp"
#include "pelta/i18n.hpp"
#include "pelta/konta.hpp"
#include "pelta/serwer/http.hpp"
#include "pelta/serwer/pola.hpp"
#include "tests/test_profile_srodowisko.hpp"

namespace pelta::serwer {
namespace {

class TrasyWejscie : public testy::SrodowiskoProfili {
  protected:
    void SetUp() override {
        testy::SrodowiskoProfili::SetUp();
        i18n::ustaw(std::string_view("pl"));
        b = &baza::baza();
        firma_ = b->x("INSERT INTO firmy(nazwa, status, kraj) VALUES ('Stolarnia', 'nowa', 'PL')");
    }
    void TearDown() override {
        baza::_zapomnij_bazy();
        testy::SrodowiskoProfili::TearDown();
    }

    // One request through the whole handling, in the panel language `jezyk`.
    static Wynik zadanie(const std::string& metoda, const std::string& cel,
                         const std::string& cialo = "", const std::string& jezyk = "pl") {
        const std::string gospodarz = "127.0.0.1:8799";
        Surowe s;
        s.metoda = metoda;
        s.cel = cel;
        s.naglowki = {{"host", gospodarz},
                      {"origin", "http://" + gospodarz},
                      {"content-length", std::to_string(cialo.size())},
                      {"x-jezyk", jezyk},
                      {"cookie", "vm_sesja=" + konta::nowa_sesja("a@b.pl")}};
        s.czytaj = [cialo](std::size_t n) { return cialo.substr(0, n); };
        return obsluz(s, 8799);
    }
    static std::string odpowiedz(const Wynik& w) {
        return std::to_string(w.status) + " " + w.cialo;
    }

    std::int64_t draft_z_szablonu() {
        return b->x(
            "INSERT INTO drafty(firma_id, status, rodzaj, temat, tresc, do_email, autor) VALUES "
            "(?, 'do_akceptacji', 'mail', 'Temat', 'Treść', 'jan@stolarnia.pl', "
            "'szablon (brak AI)')",
            {firma_});
    }

    baza::Baza* b = nullptr;
    std::int64_t firma_ = 0;
};

// The one rule for ids and clamped numbers, on its own.
TEST(Pola, WholeNumbersIn64BitsAndTheClamp) {
    struct Wiersz {
        json v;
        std::int64_t id;
        std::optional<long long> n;  // clamped to 1..500
    };
    const Wiersz wiersze[] = {
        {"7", 7, 7},
        {"007", 7, 7},
        {"+7", 7, 7},
        {"-7", -7, 1},
        {"+-7", 0, std::nullopt},
        {"", 0, std::nullopt},
        {"-", 0, std::nullopt},
        {"9223372036854775807", INT64_MAX, 500},
        {"9223372036854775808", 0, 500},
        {"-9223372036854775808", INT64_MIN, 1},
        {"-9223372036854775809", 0, 1},
        {"1234567890123456789012345", 0, 500},
        {"abc", 0, std::nullopt},
        {"1e19", 0, std::nullopt},
        {json(1e19), 0, 500},
        {json(-1e19), 0, 1},
        {json(7.5), 0, 7},
        {json(std::uint64_t{18446744073709551615ULL}), 0, 500},
        {json(3), 3, 3},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.v.dump());
        EXPECT_EQ(pola::id_pola(w.v, "x"), w.id);
        EXPECT_EQ(pola::w_granicach(w.v, 1, 500), w.n);
    }
    for (const json& zly : {json::array({1}), json::object(), json(true)}) {
        EXPECT_THROW(pola::id_pola(zly, "x"), ValueError);
    }
}

const std::vector<std::string> LICZBY = {"0",   "-1",  "007", "1234567890123456789012345",
                                         "abc", "1e19"};

// A path id that is no whole number in 64 bits names no row: the route answers as for an id
// that was never given out. Texts that are no digits do not match the route's pattern at all.
TEST_F(TrasyWejscie, IdsInPathsGiveTheRoutesOwnNotFoundAnswer) {
    const std::string nie_ma = R"(404 {"blad": "nieznany adres"})";
    struct Trasa {
        std::string metoda, przed, po, brak;
    };
    const std::vector<Trasa> trasy = {
        {"GET", "/api/firma/", "", R"(400 {"blad": "Nie ma takiej firmy"})"},
        {"GET", "/api/firma/", "/geo", R"(400 {"blad": "Nie ma takiej firmy"})"},
        {"GET", "/api/kolejka/", "", R"(200 {"draft": null, "pozostalo": 0})"},
        {"POST", "/api/firma/", "/status", R"(200 {"ok": true})"},
        {"POST", "/api/firma/", "/draft", R"(400 {"blad": "Nie ma takiej firmy"})"},
        {"POST", "/api/draft/", "", R"(400 {"blad": "Nie ma takiej pozycji w kolejce"})"},
        {"POST", "/api/draft/", "/popraw",
         R"(400 {"blad": "Ta pozycja nie czeka już na zatwierdzenie. Odśwież kolejkę."})"},
        {"POST", "/api/draft/", "/ai", R"(400 {"blad": "Ta pozycja nie jest z szablonu"})"},
        {"POST", "/api/draft/", "/akceptuj",
         R"(400 {"blad": "Ten mail nie czeka na zatwierdzenie"})"},
        {"POST", "/api/draft/", "/odrzuc", R"(200 {"ok": true})"},
        {"POST", "/api/draft/", "/wstrzymaj", R"(200 {"ok": true})"},
        {"POST", "/api/draft/", "/ok",
         R"(200 {"zaplanowane": 0, "wyslane_test": 0, "do_druku": 0, "zatrzymane": [], )"
         R"("do_potwierdzenia": []})"},
        {"POST", "/api/firma/", "/kontakt", R"(200 {"ok": true})"},
        {"POST", "/api/firma/", "/zgoda", R"(200 {"ok": true, "kanaly": null})"},
    };
    for (const Trasa& t : trasy)
        for (const std::string& v : LICZBY) {
            SCOPED_TRACE(t.metoda + " " + t.przed + v + t.po);
            const bool cyfry = v.find_first_not_of("0123456789") == std::string::npos;
            const std::string cialo =
                t.metoda == "GET" ? ""
                : t.przed == "/api/draft/"
                    ? R"({"temat": "T", "tresc": "x", "do_email": "a@b.pl", "status": "nowa"})"
                    : R"({"status": "nowa"})";
            EXPECT_EQ(odpowiedz(zadanie(t.metoda, t.przed + v + t.po, cialo)),
                      cyfry ? t.brak : nie_ma);
        }
    // "007" is the whole number 7.
    b->x("INSERT INTO firmy(id, nazwa, status, kraj) VALUES (7, 'Siódma', 'nowa', 'PL')");
    EXPECT_EQ(zadanie("GET", "/api/firma/007").cialo, zadanie("GET", "/api/firma/7").cialo);
    EXPECT_EQ(zadanie("GET", "/api/firma/007").status, 200);
}

// A body id that is a number or a text and no whole number in 64 bits names no row; any other
// kind names the field.
TEST_F(TrasyWejscie, IdsAndNumbersInBodies) {
    const std::string bez_kontaktu =
        R"x(400 {"blad": "Stolarnia: brak kontaktu (dodaj osobę albo adres w karcie)"})x";
    struct Wiersz {
        std::string cel, pole, wartosc, odpowiedz;
    };
    const std::string pusto =
        R"(200 {"zaplanowane": 0, "wyslane_test": 0, "do_druku": 0, "zatrzymane": [], )"
        R"("do_potwierdzenia": []})";
    const std::vector<Wiersz> wiersze = {
        {"/api/firma/1/draft", "kontakt_id", "0", bez_kontaktu},
        {"/api/firma/1/draft", "kontakt_id", "-1", bez_kontaktu},
        {"/api/firma/1/draft", "kontakt_id", R"("007")", bez_kontaktu},
        {"/api/firma/1/draft", "kontakt_id", "1234567890123456789012345", bez_kontaktu},
        {"/api/firma/1/draft", "kontakt_id", R"("1234567890123456789012345")", bez_kontaktu},
        {"/api/firma/1/draft", "kontakt_id", R"("abc")", bez_kontaktu},
        {"/api/firma/1/draft", "kontakt_id", "1e19", bez_kontaktu},
        {"/api/firma/1/draft", "kontakt_id", "[1]",
         R"(400 {"blad": "Pole „kontakt_id” musi być liczbą"})"},
        {"/api/firma/1/draft", "kontakt_id", "true",
         R"(400 {"blad": "Pole „kontakt_id” musi być liczbą"})"},
        {"/api/drafty/akceptuj", "ids", "[0, -1, \"007\", 1234567890123456789012345]", pusto},
        {"/api/drafty/akceptuj", "ids", R"(["abc", 1e19, "1e19"])", pusto},
        {"/api/drafty/akceptuj", "ids", R"([{"id": 1}])",
         R"(400 {"blad": "Pole „ids” musi być liczbą"})"},
        {"/api/drafty/akceptuj", "ids", R"("1,2")", R"(400 {"blad": "Pole „ids” musi być listą"})"},
        {"/api/firmy/drafty", "ids", R"({"a": 1})", R"(400 {"blad": "Pole „ids” musi być listą"})"},
        {"/api/firmy/drafty", "ids", R"([[1]])", R"(400 {"blad": "Pole „ids” musi być liczbą"})"},
        {"/api/analizuj", "ids", "5", R"(400 {"blad": "Pole „ids” musi być listą"})"},
        // 0 is no number given: the settings' own count.
        {"/api/przygotuj-kolejne", "n", "0", R"(200 {"ok": true, "n": 20})"},
        {"/api/przygotuj-kolejne", "n", "-1", R"(200 {"ok": true, "n": 1})"},
        {"/api/przygotuj-kolejne", "n", R"("007")", R"(200 {"ok": true, "n": 7})"},
        {"/api/przygotuj-kolejne", "n", "1234567890123456789012345",
         R"(200 {"ok": true, "n": 500})"},
        {"/api/przygotuj-kolejne", "n", R"("-1234567890123456789012345")",
         R"(200 {"ok": true, "n": 1})"},
        {"/api/przygotuj-kolejne", "n", R"("abc")",
         R"(400 {"blad": "Liczba wiadomości musi być liczbą całkowitą"})"},
        {"/api/przygotuj-kolejne", "n", "1e19", R"(200 {"ok": true, "n": 500})"},
        {"/api/przygotuj-kolejne", "n", "-1e19", R"(200 {"ok": true, "n": 1})"},
    };
    for (const Wiersz& w : wiersze) {
        SCOPED_TRACE(w.cel + " " + w.pole + "=" + w.wartosc);
        EXPECT_EQ(odpowiedz(zadanie("POST", w.cel, "{\"" + w.pole + "\": " + w.wartosc + "}")),
                  w.odpowiedz);
    }
}

// Each refusal of a missing or wrong-typed field is a dictionary text, and a translated one in
// every language of the panel.
TEST_F(TrasyWejscie, MissingAndWrongTypedFieldsAreNamedInEveryLanguage) {
    const std::int64_t did = draft_z_szablonu();
    const std::string d = "/api/draft/" + std::to_string(did);
    struct Wiersz {
        std::string cel, cialo, tekst;
        json pola;
    };
    const std::vector<Wiersz> wiersze = {
        {"/api/firma/1/status", "{}", "Pole „{pole}” jest wymagane", {{"pole", "status"}}},
        {"/api/wykluczenia", "{}", "Pole „{pole}” jest wymagane", {{"pole", "wartosc"}}},
        {"/api/wykluczenia",
         R"({"wartosc": 5})",
         "Pole „{pole}” musi być tekstem",
         {{"pole", "wartosc"}}},
        {"/api/firma/1/kontakt",
         R"({"email": ["a@b.pl"]})",
         "Pole „{pole}” musi być tekstem",
         {{"pole", "email"}}},
        {"/api/firma/1/kontakt",
         R"({"imie_nazwisko": {"a": 1}})",
         "Pole „{pole}” musi być tekstem",
         {{"pole", "imie_nazwisko"}}},
        {d,
         R"({"temat": "T", "do_email": "a@b.pl"})",
         "Pole „{pole}” jest wymagane",
         {{"pole", "tresc"}}},
        {d + "/ok",
         R"({"tresc": "T", "do_email": "a@b.pl"})",
         "Pole „{pole}” jest wymagane",
         {{"pole", "temat"}}},
        {"/api/drafty/akceptuj",
         R"({"ids": "1"})",
         "Pole „{pole}” musi być listą",
         {{"pole", "ids"}}},
        {"/api/firma/1/draft",
         R"({"kontakt_id": {}})",
         "Pole „{pole}” musi być liczbą",
         {{"pole", "kontakt_id"}}},
        {"/api/grafika",
         R"({"rodzaj": "banner"})",
         "Nieznany rodzaj grafiki. Dozwolone: {rodzaje}",
         {{"rodzaje", "logo, ilustracja"}}},
        {"/api/grafika",
         R"({"rodzaj": null})",
         "Nieznany rodzaj grafiki. Dozwolone: {rodzaje}",
         {{"rodzaje", "logo, ilustracja"}}},
    };
    for (const Wiersz& w : wiersze)
        for (const char* jezyk : {"pl", "en", "de", "es", "fr"}) {
            SCOPED_TRACE(w.cel + " " + w.cialo + " " + jezyk);
            Wynik r = zadanie("POST", w.cel, w.cialo, jezyk);
            EXPECT_EQ(r.status, 400);
            i18n::ustaw(std::string_view(jezyk));
            const std::string oczekiwany = i18n::tl(w.tekst, w.pola);
            i18n::ustaw(std::string_view("pl"));
            EXPECT_EQ(json::parse(r.cialo)["blad"], oczekiwany);
            if (std::string(jezyk) != "pl") {
                EXPECT_NE(oczekiwany, i18n::tl_pl(w.tekst, w.pola));
            }
        }
}

// Persons without an address stand side by side on a card; one address stands once, whatever
// its letter case.
TEST_F(TrasyWejscie, ContactsWithoutAddressAndAddressesInOtherCase) {
    const std::string k = "/api/firma/1/kontakt";
    EXPECT_EQ(odpowiedz(zadanie("POST", k, R"({"imie_nazwisko": "Jan Stolarz", "rola": "x"})")),
              R"(200 {"ok": true})");
    EXPECT_EQ(odpowiedz(zadanie("POST", k, R"({"imie_nazwisko": "Anna Stolarz"})")),
              R"(200 {"ok": true})");
    EXPECT_EQ(odpowiedz(zadanie("POST", k, R"({"email": " Biuro@Stolarnia.PL "})")),
              R"(200 {"ok": true})");
    EXPECT_EQ(odpowiedz(zadanie("POST", k, R"({"email": "biuro@stolarnia.pl"})")),
              R"(400 {"blad": "Ten adres jest już na karcie firmy"})");
    // An address stored by another path in capitals is the same address.
    b->x("INSERT INTO kontakty(firma_id, email) VALUES (1, 'SZEF@STOLARNIA.PL')");
    EXPECT_EQ(odpowiedz(zadanie("POST", k, R"({"email": "szef@stolarnia.pl"})", "en")),
              R"(400 {"blad": "This address is already on the company's card"})");
    auto w = b->q("SELECT imie_nazwisko, email FROM kontakty WHERE firma_id=1 ORDER BY id");
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[0]["email"], "");
    EXPECT_EQ(w[1]["email"], "");
    EXPECT_EQ(w[2]["email"], "biuro@stolarnia.pl");
    // The card of the company lists them all.
    Wynik karta = zadanie("GET", "/api/firma/1");
    ASSERT_EQ(karta.status, 200) << karta.cialo;
    EXPECT_EQ(json::parse(karta.cialo)["kontakty"].size(), 4u);
}

// The plain edit checks the whole body before it writes: a refused edit leaves the row as it
// was, its author label included.
TEST_F(TrasyWejscie, MalformedEditBodiesChangeNothing) {
    const std::int64_t did = draft_z_szablonu();
    const std::string d = "/api/draft/" + std::to_string(did);
    auto wiersz = [&] {
        return b->q("SELECT temat, tresc, do_email, autor, status FROM drafty WHERE id=?", {did})
            .front();
    };
    const json przed = wiersz();
    // The approval after an edit saves only when a text is given; without one it approves
    // the stored text, so only the rows with a text try it.
    struct Wiersz {
        std::string nazwa, cialo, blad;
        bool ok_tez;
    };
    const std::vector<Wiersz> wiersze = {
        {"no do_email", R"({"temat": "T", "tresc": "Nowa treść"})", "Pole „do_email” jest wymagane",
         true},
        {"number as subject", R"({"temat": 5, "tresc": "Nowa treść", "do_email": "a@b.pl"})",
         "Pole „temat” musi być tekstem", true},
        {"null text", R"({"temat": "T", "tresc": null, "do_email": "a@b.pl"})",
         "Pole „tresc” musi być tekstem", false},
        {"list as body", R"(["temat", "tresc"])", "Pole „tresc” jest wymagane", false},
        {"list as address", R"({"temat": "T", "tresc": "Nowa", "do_email": ["a@b.pl"]})",
         "Pole „do_email” musi być tekstem", true},
    };
    for (const Wiersz& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        for (const std::string& cel : {d, d + "/ok"}) {
            if (cel != d && !w.ok_tez) continue;
            Wynik r = zadanie("POST", cel, w.cialo);
            EXPECT_EQ(r.status, 400);
            EXPECT_EQ(json::parse(r.cialo)["blad"], w.blad);
            EXPECT_EQ(wiersz(), przed);
        }
    }
    Wynik r = zadanie("POST", d, R"({"temat": "T", "tresc": "Nowa", "do_email": " A@B.pl"})");
    EXPECT_EQ(r.status, 200) << r.cialo;
    EXPECT_EQ(wiersz()["autor"], "ręcznie poprawiony szablon");
    EXPECT_EQ(wiersz()["do_email"], "a@b.pl");
}

// An object route takes at most 256 KB and 64 levels; a settings body whose widest object must
// hold more than 1,000 unknown keys is refused before it is built. Nothing is stored.
TEST_F(TrasyWejscie, BodiesOverTheirBudgetAreRefusedBeforeBuilding) {
    const std::string za_duze = R"(400 {"blad": "Za duże albo nieprawidłowe żądanie"})";
    auto klucze = [](int n) {
        std::string c = "{";
        for (int i = 0; i < n; ++i) c += (i ? ", \"k" : "\"k") + std::to_string(i) + "\": 0";
        return c + "}";
    };
    const std::string przed = zadanie("GET", "/api/ustawienia").cialo;
    EXPECT_EQ(odpowiedz(zadanie("POST", "/api/ustawienia", klucze(50000))), za_duze);
    EXPECT_EQ(
        odpowiedz(zadanie("POST", "/api/ustawienia", klucze(20000))),
        R"(400 {"blad": "Ustawienia mają za dużo nieznanych pól w jednym miejscu (najwyżej 1000). Nic nie zapisano."})");
    const std::string gleboki = "{\"a\": " + std::string(64, '[') + std::string(64, ']') + "}";
    EXPECT_EQ(odpowiedz(zadanie("POST", "/api/ustawienia", gleboki)), za_duze);
    EXPECT_EQ(odpowiedz(zadanie("POST", "/api/firma/1/kontakt", gleboki)), za_duze);
    EXPECT_EQ(zadanie("GET", "/api/ustawienia").cialo, przed);
    Wynik w = zadanie("POST", "/api/ustawienia", klucze(900));
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(json::parse(zadanie("GET", "/api/ustawienia").cialo)["k899"], 0);
    // The text routes take up to 5 MB.
    const std::string lista = "{\"tekst\": \"" + std::string(300 * 1024, 'a') + "\"}";
    EXPECT_EQ(zadanie("POST", "/api/wykluczenia", lista).status, 200);
    EXPECT_EQ(odpowiedz(zadanie("POST", "/api/firma/1/kontakt", lista)), za_duze);
    // ... but as text: a document of more values than an object route's body holds is refused
    // before it is built, on every route.
    std::string tablica = "[0";
    while (tablica.size() < 300 * 1024) tablica += ",0";
    tablica += "]";
    for (const char* cel : {"/api/wykluczenia", "/api/lista", "/api/import"}) {
        SCOPED_TRACE(cel);
        EXPECT_EQ(odpowiedz(zadanie("POST", cel, tablica)), za_duze);
        EXPECT_EQ(odpowiedz(zadanie("POST", cel, "{\"tekst\": " + tablica + "}")), za_duze);
    }
    // A plain text is no document: its brackets and commas are not counted.
    EXPECT_EQ(odpowiedz(zadanie("POST", "/api/wykluczenia",
                                "a " + std::string(70, '[') + " " + std::string(300 * 1024, ','))),
              R"(400 {"blad": "Pole „wartosc” jest wymagane"})");
}

// Nothing a client sends reaches the operator's terminal raw: each console line of a refusal
// carries no byte below 0x20 but its final line feed, whatever the value held.
TEST_F(TrasyWejscie, ConsoleLinesCarryNoControlCharacters) {
    const std::vector<std::string> wartosci = {"", "<b>", "a\r\nb\x1b[31m",
                                               std::string(200 * 1024, 'z') + "\n\x07\t\x7f"};
    for (const std::string& v : wartosci) {
        SCOPED_TRACE(tekst::repr_str(v.substr(0, 20)));
        b->x("UPDATE firmy SET nazwa=? WHERE id=1", {v});
        testing::internal::CaptureStderr();
        EXPECT_EQ(zadanie("POST", "/api/grafika", json({{"rodzaj", v}}).dump()).status, 400);
        EXPECT_EQ(zadanie("POST", "/api/firma/1/draft", "{}").status, 400);
        const std::string konsola = testing::internal::GetCapturedStderr();
        ASSERT_FALSE(konsola.empty());
        std::size_t linii = 0;
        for (const std::string& linia : tekst::split(konsola, "\n")) {
            if (linia.empty()) continue;
            ++linii;
            for (unsigned char c : linia)
                EXPECT_GE(c, 0x20) << tekst::repr_str(linia.substr(0, 80));
        }
        EXPECT_EQ(linii, 2u);
        EXPECT_EQ(konsola.back(), '\n');
    }
    EXPECT_EQ(tekst::na_konsole("a\r\nb\x1b[31m'\""), "a\\r\\nb\\x1b[31m\\'\"");
}

// A store made before persons without an address could share a card keeps its contacts and
// their channel flags, and takes a second such person.
TEST_F(TrasyWejscie, AnOlderContactTableIsRebuiltWithItsRows) {
    const auto plik = dane() / "stara.db";
    {
        baza::Baza c(plik);
        c.x("INSERT INTO firmy(id, nazwa) VALUES (1, 'A')");
        c.x("DROP TABLE kontakty");
        c.x("CREATE TABLE kontakty (id INTEGER PRIMARY KEY, firma_id INTEGER REFERENCES "
            "firmy(id), imie_nazwisko TEXT, rola TEXT, email TEXT, zrodlo_url TEXT, "
            "zweryfikowano TEXT, UNIQUE(firma_id, email))");
        c.x("INSERT INTO kontakty(id, firma_id, imie_nazwisko, email) VALUES (5, 1, 'Jan', ''), "
            "(6, 1, NULL, 'a@a.pl')");
    }
    baza::Baza c(plik);
    auto w = c.q("SELECT id, email FROM kontakty ORDER BY id");
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0]["id"], 5);
    c.x("INSERT INTO kontakty(firma_id, imie_nazwisko, email) VALUES (1, 'Ola', '')");
    EXPECT_THROW(c.x("INSERT INTO kontakty(firma_id, email) VALUES (1, 'a@a.pl')"),
                 baza::IntegrityError);
    auto flaga = [&] {
        return c.q("SELECT email_w_kontaktach e FROM flagi_kanalow WHERE firma_id=1").front()["e"];
    };
    EXPECT_EQ(flaga(), 1);
    c.x("DELETE FROM kontakty WHERE email='a@a.pl'");
    EXPECT_EQ(flaga(), 0);
}

}  // namespace
}  // namespace pelta::serwer

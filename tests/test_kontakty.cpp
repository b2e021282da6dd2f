// Addressee choice, justification sentences, industry naming, display names and card warning.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "pelta/i18n.hpp"
#include "pelta/serwer/kontakty.hpp"

using namespace pelta;
using namespace pelta::serwer;

namespace {

// The expected texts in these tests are Polish, so the language is fixed for each of them. The
// dictionary file is named first, because one test switches to German and needs its translations.
class Kontakty : public ::testing::Test {
  protected:
    void SetUp() override {
        i18n::_ustaw_plik_slownika(VALMO_SLOWNIK);
        i18n::ustaw(std::string_view("pl"));
    }
};

// A null pointer becomes a JSON null with the key still present, so a contact always has the same
// four keys and the tests cover empty fields rather than missing ones.
json k(int id, const char* imie, const char* rola, const char* email) {
    json c = {{"id", id}};
    c["imie_nazwisko"] = imie ? json(imie) : json();
    c["rola"] = rola ? json(rola) : json();
    c["email"] = email ? json(email) : json();
    return c;
}

// The buyer roles that let a contact win over a company mailbox in the tests below.
const json U = {{"icp", {{"role_kontaktu", {"właściciel", "Geschäftsführer"}}}}};

// The chosen contact points into the card, so a temporary card does not compile.
template <class Karta>
concept KontaktZKarty = requires(Karta&& f) {
    wybierz_kontakt(std::forward<Karta>(f), U);
    wybierz_adres(std::forward<Karta>(f), U, U);
};
// A const reference stands for a card that outlives the call and must be accepted.
static_assert(KontaktZKarty<const json&>);
// Plain json is forwarded as a temporary. If this compiled, the returned pointer would refer to a
// card already destroyed.
static_assert(!KontaktZKarty<json>);

}  // namespace

TEST_F(Kontakty, AdresatWedlugTabeliRolSkrzynekIWyboru) {
    // A row holds two answers for the same card. automatyczny is the best contact by the card and
    // the roles alone; kontakt and email also take into account the user's choice and the
    // addresses with a legal basis.
    struct Wiersz {
        const char* opis;
        json kontakty;
        json dozwolone;
        std::optional<std::int64_t> wybrany;
        std::optional<int> kontakt;  // id, none for no contact
        std::string email;
        std::optional<int> automatyczny;  // wybierz_kontakt
    };
    const Wiersz wiersze[] = {
        {"osoba w roli z pocztą prywatną wygrywa ze skrzynką firmową",
         {k(1, nullptr, "adres ogólny", "biuro@firma.pl"),
          k(2, "Jan Kos", "Właściciel", "jan@gmail.com")},
         json::object(),
         {},
         2,
         "jan@gmail.com",
         2},
        {"bez roli skrzynka firmowa przed prywatną, choć druga w karcie",
         {k(1, "Ala Nowak", "sekretariat", "ala@wp.pl"),
          k(2, nullptr, "adres ogólny", "info@firma.de")},
         json::object(),
         {},
         2,
         "info@firma.de",
         2},
        {"dwie firmowe w jednym teście: pierwsza z karty",
         {k(1, nullptr, nullptr, "a@firma.pl"), k(2, nullptr, nullptr, "b@firma.pl")},
         json::object(),
         {},
         1,
         "a@firma.pl",
         1},
        {"same osoby bez e-maila: pierwsza z nazwiskiem i pusty adres",
         {k(1, nullptr, "x", nullptr), k(2, "Ewa Lis", nullptr, nullptr),
          k(3, "Olga Bąk", nullptr, nullptr)},
         json::object(),
         {},
         2,
         "",
         2},
        {"wybrana osoba bez e-maila dostaje pierwszy adres karty, nawet prywatny",
         {k(1, "Ewa Lis", nullptr, nullptr), k(2, nullptr, nullptr, "ewa@gmail.com"),
          k(3, nullptr, nullptr, "biuro@firma.pl")},
         json::object(),
         1,
         1,
         "ewa@gmail.com",
         3},
        {"adres z podstawą prawną zastępuje najlepszy kontakt",
         {k(1, "Jan Kos", "właściciel", "jan@firma.pl"), k(2, nullptr, nullptr, "biuro@firma.pl")},
         json{{"biuro@firma.pl", "zaproszenie"}},
         {},
         2,
         "biuro@firma.pl",
         1},
        {"wybrany kontakt zostaje mimo podstawy innego adresu",
         {k(1, "Jan Kos", "właściciel", "jan@firma.pl"), k(2, nullptr, nullptr, "biuro@firma.pl")},
         json{{"biuro@firma.pl", "zaproszenie"}},
         1,
         1,
         "jan@firma.pl",
         1},
        {"bez adresu z podstawą zostaje wybór kroków 1-3",
         {k(1, "Jan Kos", "właściciel", "jan@firma.pl")},
         json{{"inny@firma.pl", "zgoda"}},
         {},
         1,
         "jan@firma.pl",
         1},
        {"nieznany identyfikator: brak kontaktu",
         {k(1, "Jan Kos", "właściciel", "jan@firma.pl")},
         json::object(),
         99,
         {},
         "",
         1},
        {"pusta lista", json::array(), json::object(), {}, {}, "", {}},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.opis);
        // The card is a named variable for the whole round, since both results point into it.
        const json f = {{"kontakty", w.kontakty}, {"analiza", nullptr}};
        const json* a = wybierz_kontakt(f, U);
        // No contact is a null pointer, turned here into an empty optional so that it can be
        // compared with the row.
        EXPECT_EQ(a ? std::optional<int>((*a)["id"].get<int>()) : std::nullopt, w.automatyczny);
        auto [kontakt, email] = wybierz_adres(f, U, w.dozwolone, w.wybrany);
        EXPECT_EQ(kontakt ? std::optional<int>((*kontakt)["id"].get<int>()) : std::nullopt,
                  w.kontakt);
        EXPECT_EQ(email, w.email);
        if (kontakt) {
            // A copy would compare equal by its fields, so the address is checked as well.
            EXPECT_GE(kontakt, &f["kontakty"][0]) << "the card's own element is returned";
        }
    }
}

// Only a real boolean false marks a company as unconfirmed. Missing research, null and even the
// number 0 mean that nothing is known, and nobody is warned about that.
TEST_F(Kontakty, NiepotwierdzonaTylkoPrzyJawnymFalsz) {
    EXPECT_FALSE(niepotwierdzona({{"analiza", nullptr}}));
    EXPECT_FALSE(niepotwierdzona({{"analiza", json::object()}}));
    EXPECT_FALSE(niepotwierdzona({{"analiza", {{"research", {{"ta_sama_firma", nullptr}}}}}}));
    EXPECT_FALSE(niepotwierdzona({{"analiza", {{"research", {{"ta_sama_firma", true}}}}}}));
    EXPECT_FALSE(niepotwierdzona({{"analiza", {{"research", {{"ta_sama_firma", 0}}}}}}));
    EXPECT_TRUE(niepotwierdzona({{"analiza", {{"research", {{"ta_sama_firma", false}}}}}}));
}

// Scoring reasons are written for the program: points, a minus that may be ASCII or U+2212,
// industry codes in brackets. The user gets plain sentences without them, each of them once.
TEST_F(Kontakty, PowodyPunktoweStajaSieZdaniami) {
    struct Wiersz {
        json powody;
        bool bez_branzy;
        json zdania;
    };
    // A reason with no sentence of its own is tidied instead: "+7 coś zupełnie nowego (PKD 1234Z)
    // dalej" loses its points and its code, gets a capital letter and becomes "Coś zupełnie nowego
    // dalej". If nothing is left after that, as in "+7 (PKD 1234Z)", it is dropped. Reasons that
    // say the same thing, such as the two about an e-mail address, give one sentence, and
    // technical notes on the page give none.
    const Wiersz wiersze[] = {
        {nullptr, false, json::array()},
        {json::array(), false, json::array()},
        {{"+35 branża zgodna z profilem (PKD 4322Z)"}, false, {"Branża pasuje do Twojej oferty"}},
        {{"+35 branża zgodna z profilem (PKD 4322Z)", "+12 sygnały trafności: hydraulik"},
         true,
         {"Na stronie firmy są słowa pasujące do wybranej branży (hydraulik)"}},
        {{"+12 sygnały trafności: hydraulik, elektryk"},
         false,
         {"Na stronie firmy są słowa pasujące do wybranych branż (hydraulik, elektryk)"}},
        {{"-30 adres firmy w innym mieście niż jej lokalizacja na mapie",
          "\u221230 adres firmy w innym mieście niż jej lokalizacja na mapie"},
         false,
         {"Adres firmy jest z innego miasta niż jej położenie na mapie"}},
        {{"+20 osoba decyzyjna w Impressum: Jan Kos (Inhaber)"},
         false,
         {"Znamy osobę decyzyjną: Jan Kos (Inhaber)"}},
        {{"+10 imienny e-mail tej osoby w domenie firmy"},
         false,
         {"Jest imienny adres e-mail tej osoby"}},
        {{"kontakt tylko telefonicznie: 22 100 20 30"}, false, {"Do firmy można się dodzwonić"}},
        {{"Strona: ok", "STRONY NIE DA SIĘ OCENIĆ: błąd"}, false, json::array()},
        {{"+7 coś zupełnie nowego (PKD 1234Z) dalej"}, false, {"Coś zupełnie nowego dalej"}},
        {{"+7 (PKD 1234Z)", "+5   "}, false, json::array()},
        {{"+15 jest adres e-mail: a@b.pl", "+5 jest e-mail: a@b.pl"}, false, {"Ma adres e-mail"}},
        {{"+3 strona na HTTPS", "+5 strona aktualizowana (© 2025)"},
         false,
         {"Strona firmy wygląda na aktualną"}},
    };
    for (const auto& w : wiersze) {
        // The reasons themselves name the row in a failure message.
        SCOPED_TRACE(w.powody.dump());
        EXPECT_EQ(uzasadnienie_ludzkie(w.powody, w.bez_branzy), w.zdania);
    }
}

// The sentence around the person is translated, while the name and the role in brackets are data
// and must come through untouched.
TEST_F(Kontakty, ZdanieOsobyWInnymJezykuZostawiaOsobe) {
    i18n::ustaw(std::string_view("de"));
    json z = uzasadnienie_ludzkie({"+20 osoba decyzyjna w Impressum: Jan Kos (właściciel)"});
    // Polish is restored before the checks, so a failed ASSERT, which leaves the test at once,
    // cannot skip it.
    i18n::ustaw(std::string_view("pl"));
    ASSERT_EQ(z.size(), 1u);
    EXPECT_NE(z[0], "Znamy osobę decyzyjną: Jan Kos (właściciel)");
    EXPECT_NE(z[0].get<std::string>().find("Jan Kos (właściciel)"), std::string::npos);
}

TEST_F(Kontakty, ListaPowodowIFiltrAdresuOgolnego) {
    // Text that is not JSON, an empty text and a missing key all give an empty list, so callers
    // need no check of their own.
    EXPECT_EQ(_lista_uzasadnienia({{"uzasadnienie", "nie json"}}), json::array());
    EXPECT_EQ(_lista_uzasadnienia({{"uzasadnienie", ""}}), json::array());
    EXPECT_EQ(_lista_uzasadnienia(json::object()), json::array());
    // A list that is already decoded is taken as it is; database rows hold it as text, as in the
    // card below.
    EXPECT_EQ(_lista_uzasadnienia({{"uzasadnienie", json{"a"}}}), json{"a"});
    const json f = {{"uzasadnienie",
                     R"(["+10 imienny e-mail tej osoby w domenie firmy", "+10 jest telefon: 1"])"}};
    // The last argument removes the sentence about a personal address, leaving only the telephone.
    // Without it both sentences stay.
    EXPECT_EQ(_tl_uzasadnienie(f, false, true), json{"Ma numer telefonu"});
    EXPECT_EQ(_tl_uzasadnienie(f).size(), 2u);
    // Null stays null, so "no research" is not turned into an empty object.
    EXPECT_TRUE(_tl_research(nullptr).is_null());
    const json r = {{"opis", "x"}};
    EXPECT_EQ(_tl_research(r), r);
    const json z = {{"powod", "tylko strona"}};
    // In Polish the reason comes back unchanged, because it is already written in that language.
    EXPECT_EQ(_tl_research(z)["powod"], "tylko strona");
}

TEST_F(Kontakty, NazwaBranzyZKoduGlownegoProfiluINazwy) {
    // A profile with no trades from the catalogue and one typed in by the user.
    const json profil = {{"odbiorcy", {{"branze", json::array()}, {"wlasne", "Piekarnia"}}}};
    struct Wiersz {
        const char* opis;
        json typy;
        json u;
        json f;
        std::optional<std::string> branza;
    };
    // Only the first code, the main activity, decides: "0111Z, 1071Z" names nothing although the
    // second code alone would give a bakery. When there are no types, words in the company's name
    // and then in its page title are tried. "Salon" by itself is too general, so the title
    // "Gabinet kosmetyczny Ewa" settles that row.
    const Wiersz wiersze[] = {
        {"kod PKD głównej działalności", "1071Z, 4322Z", nullptr, nullptr, "Piekarnia"},
        {"mała litera kodu", "1071z", nullptr, nullptr, "Piekarnia"},
        {"drugi kod nie rozstrzyga", "0111Z, 1071Z", nullptr, nullptr, std::nullopt},
        {"znacznik mapy", "craft=plumber", nullptr, nullptr, "Hydraulik"},
        {"typ miejsca nie pasuje", "bakery", nullptr, nullptr, std::nullopt},
        {"puste typy bez karty", " , ,", nullptr, nullptr, std::nullopt},
        {"puste typy, nazwa firmy", nullptr, nullptr, json{{"nazwa", "Usługi Hydrauliczne Kos"}},
         "Hydraulik"},
        {"słowo ogólne pominięte, drugie decyduje", "", nullptr,
         json{{"nazwa", "Salon"}, {"analiza", {{"tytul", "Gabinet kosmetyczny Ewa"}}}},
         "Salon kosmetyczny"},
        {"branża profilu przed katalogiem", "1071Z", profil, nullptr, "Piekarnia"},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.opis);
        EXPECT_EQ(nazwa_branzy(w.typy, w.u, w.f), w.branza);
    }
    // The words are taken from the first reason that lists them, each with a capital letter; the
    // later one about "stolarz" is ignored.
    EXPECT_EQ(branza_ze_slow(json{"+1 x", "+12 sygnały trafności: hydraulik, elektryk",
                                  "+2 sygnały trafności: stolarz"}),
              "Hydraulik, Elektryk");
    EXPECT_EQ(branza_ze_slow(json{"+1 x"}), std::nullopt);
    EXPECT_EQ(branza_ze_slow(nullptr), std::nullopt);
    // Makes names comparable by folding accents, including the Polish ł, lowering case and
    // dropping spaces and punctuation. Digits stay.
    EXPECT_EQ(_bez_znakow("Łódź-Świętokrzyska 12, ÜBER!"), "lodzswietokrzyska12ber");
    EXPECT_EQ(_bez_znakow(nullptr), "");
}

// Splits a registered name into a trade name and an owner. The owner is the last two words,
// provided the first of them is a known given name. Both come back null unless a trade name is
// found too.
TEST_F(Kontakty, NazwyHandloweIWlasciciel) {
    struct Wiersz {
        const char* opis;
        json f;
        json handlowa;
        json wlasciciel;
    };
    // A bare "Jan Kowalski" needs a trade name from elsewhere: a piece of the page title, or words
    // of the description, matching the domain without spaces or case. "Hydro Serwis Kraków"
    // contains "hydroserwis" and passes, while the label "hydro" is too short to prove anything. A
    // title is cut at a bar or a spaced hyphen, not at a hyphen inside a word. The long title has
    // 12 + 50 = 62 characters, over the limit of 60, so the description is used; there the single
    // word "Hydroserwis" wins over the earlier "Hydro Serwis".
    const Wiersz wiersze[] = {
        {"nazwa handlowa i właściciel",
         {{"nazwa", "Hydro-Serwis – Jan Kowalski"}},
         "Hydro-Serwis",
         "Jan Kowalski"},
        {"nazwisko z łącznikiem", {{"nazwa", "\"Auto\" Anna Nowak-Lis"}}, "Auto", "Anna Nowak-Lis"},
        {"przedostatnie słowo nie jest imieniem",
         {{"nazwa", "Hydro Serwis Kowalski"}},
         nullptr,
         nullptr},
        {"same imię i nazwisko bez domeny", {{"nazwa", "Jan Kowalski"}}, nullptr, nullptr},
        {"forma prawna z kropkami", {{"nazwa", "Hydro Jan Kowalski sp.j."}}, nullptr, nullptr},
        {"przed właścicielem same znaki cięcia", {{"nazwa", "– Jan Kowalski"}}, nullptr, nullptr},
        {"etykieta domeny za krótka",
         {{"nazwa", "Jan Kowalski"},
          {"domena", "hydro.pl"},
          {"analiza", {{"tytul", "Start - Hydro"}}}},
         nullptr,
         nullptr},
        {"segment tytułu z domeną",
         {{"nazwa", "Jan Kowalski"},
          {"domena", "hydroserwis.pl"},
          {"analiza", {{"tytul", "Start - Hydro Serwis Kraków|x-y"}}}},
         "Hydro Serwis Kraków",
         "Jan Kowalski"},
        {"łącznik bez spacji nie dzieli tytułu",
         {{"nazwa", "Jan Kowalski"},
          {"domena", "hydroserwis.pl"},
          {"analiza", {{"tytul", "Hydro-Serwis-Strona"}}}},
         "Hydro-Serwis-Strona",
         "Jan Kowalski"},
        {"segment dłuższy niż 60 znaków, potem opis",
         {{"nazwa", "Jan Kowalski"},
          {"domena", "www.hydroserwis.pl/o-nas"},
          {"analiza",
           {{"tytul", "Hydroserwis " + std::string(50, 'x')},
            {"opis", "Firma Hydro Serwis. robi Hydroserwis wszystko"}}}},
         "Hydroserwis",
         "Jan Kowalski"},
        {"ciąg dwóch słów z kropką",
         {{"nazwa", "Jan Kowalski"},
          {"domena", "hydroserwis.pl"},
          {"analiza", {{"opis", "To jest Hydro Serwis. I tyle"}}}},
         "Hydro Serwis",
         "Jan Kowalski"},
        {"słowo z małej litery odpada",
         {{"nazwa", "Jan Kowalski"},
          {"domena", "hydroserwis.pl"},
          {"analiza", {{"opis", "Hydro serwis"}}}},
         nullptr,
         nullptr},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.opis);
        const json n = nazwy_firmy(w.f);
        // Compares the whole object, so a name that was not found must be present as null and no
        // other key may appear.
        EXPECT_EQ(n, (json{{"handlowa", w.handlowa}, {"wlasciciel", w.wlasciciel}}));
    }
    const json a = {{"tytul", "Start - Hydro Serwis"}};
    const json wiersz = {{"nazwa", "Jan Kowalski"}, {"domena", "hydroserwis.pl"}};
    json w1 = wiersz, w2 = wiersz, w3 = wiersz;
    // A database row holds the analysis as JSON text, a card holds it decoded. Both forms must
    // give the same names.
    w1["analiza"] = a.dump();
    w2["analiza"] = a;
    w3["analiza"] = "{nie json";
    EXPECT_EQ(nazwy_wiersza(w1), nazwy_wiersza(w2));
    EXPECT_EQ(nazwy_wiersza(w1)["handlowa"], "Hydro Serwis");
    // A broken analysis is treated as none at all: this name then has no source for a trade name,
    // and the row gives null instead of an error.
    EXPECT_TRUE(nazwy_wiersza(w3)["handlowa"].is_null());
}

TEST_F(Kontakty, OstrzezenieKarty) {
    // An empty note on the address counts as no note, so there is no warning rather than an empty
    // one.
    EXPECT_EQ(ostrzezenie_firmy({{"analiza", nullptr}, {"adres_niepewny", ""}}), std::nullopt);
    // With both causes present, the unconfirmed company comes first and the address note follows
    // after a semicolon.
    EXPECT_EQ(ostrzezenie_firmy({{"analiza", {{"research", {{"ta_sama_firma", false}}}}},
                                 {"adres_niepewny", "adres z innego miasta"}}),
              "nie udało się potwierdzić firmy w sieci; adres z innego miasta");
}

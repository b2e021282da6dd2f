// The routes' one rule for their input, through the whole request handling: ids and numbers in
// the path and the body, missing and wrong-typed fields, the contact route's addresses and the
// plain edit of a queue item. Every refusal is a dictionary sentence in the panel's language.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pelta/baza.hpp"
#include "pelta/bledy.hpp"
#include "pelta/i18n.hpp"
#include "pelta/konta.hpp"
#include "pelta/serwer/http.hpp"
#include "pelta/serwer/pola.hpp"
#include "pelta/serwer/zadania.hpp"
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

// The field readers point into the body and the length check returns its argument, so a
// temporary does not compile.
template <class Cialo>
concept PoleZCiala = requires(Cialo&& c) {
    pola::wymagane(std::forward<Cialo>(c), "x", pola::Rodzaj::tekst);
    pola::opcjonalne(std::forward<Cialo>(c), "x", pola::Rodzaj::tekst);
};
static_assert(PoleZCiala<const json&>);
static_assert(!PoleZCiala<json>);
template <class Tekst>
concept TekstWGranicach = requires(Tekst&& t) {
    pola::najwyzej(std::forward<Tekst>(t), "x", 1);
};
static_assert(TekstWGranicach<const std::string&>);
static_assert(!TekstWGranicach<std::string>);

// The one rule for ids and clamped numbers, on its own.
TEST(Pola, WholeNumbersIn64BitsAndTheClamp) {
    struct Wiersz {
        json v;
        std::optional<std::int64_t> id;  // none: refused
        std::optional<long long> n;      // clamped to 1..500
    };
    const Wiersz wiersze[] = {
        {"7", 7, 7},
        {"007", 7, 7},
        {"+7", 7, 7},
        {"-7", -7, 1},
        {"+-7", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {"9223372036854775807", INT64_MAX, 500},
        {"9223372036854775808", std::nullopt, 500},
        {"-9223372036854775808", INT64_MIN, 1},
        {"-9223372036854775809", std::nullopt, 1},
        {"1234567890123456789012345", std::nullopt, 500},
        {"abc", std::nullopt, std::nullopt},
        {"1e19", std::nullopt, std::nullopt},
        {json(1e19), std::nullopt, 500},
        {json(-1e19), std::nullopt, 1},
        {json(7.5), std::nullopt, 7},
        {json(7.0), 7, 7},
        {json(std::uint64_t{18446744073709551615ULL}), std::nullopt, 500},
        {json(3), 3, 3},
        {json(std::numeric_limits<double>::infinity()), std::nullopt, 500},
        {json(std::numeric_limits<double>::quiet_NaN()), std::nullopt, std::nullopt},
        // Python's int() reads every script's decimal digits, beyond 64 bits too.
        {"١٢٣", 123, 123},
        {"-١٢٣٤٥٦٧٨٩٠١٢٣٤٥٦٧٨٩٠١٢٣٤٥", std::nullopt, 1},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.v.dump());
        if (w.id) {
            EXPECT_EQ(pola::id_pola(w.v, "x"), *w.id);
        } else {
            EXPECT_THROW(pola::id_pola(w.v, "x"), ValueError);
        }
        EXPECT_EQ(tekst::int_w_granicach(w.v, 1, 500), w.n);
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
        {"POST", "/api/firma/", "/kontakt", R"(400 {"blad": "Nie ma takiej firmy"})"},
        {"POST", "/api/firma/", "/zgoda", R"(400 {"blad": "Nie ma takiej firmy"})"},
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

// What a request may have written: every row of the profile's data store but the journal, as
// text, and the journal's lines (type and text) after the first `od`.
struct Zapisane {
    std::string wiersze;
    std::vector<std::string> dziennik;
};
Zapisane zapisane(baza::Baza& b, std::size_t od = 0) {
    Zapisane z;
    for (const json& t : b.q("SELECT name FROM sqlite_master WHERE type='table' AND name != "
                             "'dziennik' ORDER BY name")) {
        const std::string nazwa = t["name"].get<std::string>();
        z.wiersze +=
            nazwa + ": " + tekst::dumps(json(b.q("SELECT * FROM \"" + nazwa + "\""))) + "\n";
    }
    for (const json& l : b.q("SELECT typ, opis FROM dziennik ORDER BY id LIMIT -1 OFFSET ?",
                             {static_cast<std::int64_t>(od)}))
        z.dziennik.push_back(l["typ"].get<std::string>() + ": " + l["opis"].get<std::string>());
    return z;
}

// Every route of both tables with an id in its path or in its body, every such field, and values
// that are no id: each is refused naming its field, or answered as the same route answers an id
// that names no row (its own not-found). A refusal writes nothing and starts no task; an id that
// names no row writes no row either, and the journal gets only what the route writes for any
// run (a batch approval's summary, a task's closing line), never a line about that id. An id
// naming no row in a task's list starts the task, which skips it.
TEST_F(TrasyWejscie, EveryIdOfTheRouteTablesIsAWholeNumberOrRefusedAndNamesWhatChanges) {
    // What the routes need besides their ids, so that only the id can be wrong.
    const std::map<std::string, std::string> inne = {
        {"/api/draft/([0-9]+)", R"("temat": "T", "tresc": "x", "do_email": "a@b.pl")"},
        {"/api/firma/([0-9]+)/status", R"("status": "nowa")"},
        {"/api/firma/([0-9]+)/zgoda", R"("data": "2024-05-01", "forma": "mail")"},
        {"/api/firma/([0-9]+)/kontakt", R"("email": "nowy@stolarnia.pl")"},
    };
    struct Zla {
        std::string json_;  // the value as JSON
        bool calkowita;     // a whole number in 64 bits (it names no row here)
    };
    const std::vector<Zla> zle = {{R"("abc")", false},
                                  {"1.5", false},
                                  {R"("99999999999999999999")", false},
                                  {"1234567890123456789012345", false},
                                  {"-1", true},
                                  {"[1]", false},
                                  {"true", false}};
    const std::string NIKT = "4242";  // a whole number that names no row
    const std::string nie_ma_trasy = R"(404 {"blad": "nieznany adres"})";
    auto w_sciezce = [](const Trasa& t, const std::string& id) {
        std::string c = t.wzor;
        return c.replace(c.find("([0-9]+)"), 8, id);
    };
    struct Skutek {
        std::string odpowiedz;              // a started task's id masked
        std::vector<std::string> dziennik;  // the lines it added
    };
    // One request, and a task it started waited for.
    auto wyslij = [&](const std::string& metoda, const std::string& cel, const std::string& c) {
        const Zapisane przed = zapisane(*b);
        const std::size_t zadan = zadania().size();
        Skutek s{odpowiedz(zadanie(metoda, cel, c)), {}};
        const auto i = s.odpowiedz.find("{\"zadanie\": \"");
        if (i != std::string::npos) {
            const std::string id = s.odpowiedz.substr(i + 13, 8);
            auto z = _zadanie(id);
            _czekaj_na_koniec(id);
            EXPECT_EQ(z->pole("stan"), "gotowe") << z->migawka().dump();
            s.odpowiedz.replace(i + 13, 8, "########");
        } else {
            EXPECT_EQ(zadania().size(), zadan) << "a task was started";
        }
        const Zapisane po = zapisane(*b, przed.dziennik.size());
        EXPECT_EQ(po.wiersze, przed.wiersze) << "a row was written";
        s.dziennik = po.dziennik;
        return s;
    };
    auto jak = [](const Skutek& s, const Skutek& wzor) {
        EXPECT_EQ(s.odpowiedz, wzor.odpowiedz);
        EXPECT_EQ(s.dziennik, wzor.odpowiedz == s.odpowiedz && s.odpowiedz.rfind("400 ", 0) != 0
                                  ? wzor.dziennik
                                  : std::vector<std::string>{});
    };
    auto nie_ma = [&](const Skutek& s) {
        for (const std::string& l : s.dziennik)
            EXPECT_EQ(l.find(NIKT), std::string::npos) << "a journal line names the id: " << l;
        return s;
    };
    std::size_t pol = 0;
    for (const auto& [metoda, tabela] : {std::pair{std::string("GET"), &_trasy_get()},
                                         std::pair{std::string("POST"), &_trasy_post()}})
        for (const Trasa& t : *tabela) {
            const auto reszta = inne.find(t.wzor);
            const std::string cialo_trasy =
                metoda == "GET" ? "" : "{" + (reszta == inne.end() ? "" : reszta->second) + "}";
            if (t.wzor.find("([0-9]+)") != std::string::npos) {
                ++pol;
                SCOPED_TRACE(metoda + " " + t.wzor);
                const Skutek brak = nie_ma(wyslij(metoda, w_sciezce(t, NIKT), cialo_trasy));
                for (const Zla& z : zle) {
                    const json v = json::parse(z.json_);
                    const std::string id = v.is_string() ? v.get<std::string>() : z.json_;
                    SCOPED_TRACE(id);
                    const bool cyfry = id.find_first_not_of("0123456789") == std::string::npos;
                    jak(wyslij(metoda, w_sciezce(t, id), cialo_trasy),
                        cyfry ? brak : Skutek{nie_ma_trasy, {}});
                }
            }
            for (const pola::PoleId& p : t.ids) {
                ++pol;
                SCOPED_TRACE(metoda + " " + t.wzor + " " + p.nazwa);
                const std::string cel = t.wyrazenie ? w_sciezce(t, std::to_string(firma_)) : t.wzor;
                auto cialo = [&](const std::vector<std::string>& v) {
                    std::string wartosc = p.lista ? "[" + tekst::join(v, ", ") + "]" : v.front();
                    return "{\"" + p.nazwa + "\": " + wartosc + "}";
                };
                const Skutek brak = nie_ma(wyslij(metoda, cel, cialo({NIKT})));
                const Skutek odmowa{"400 {\"blad\": \"Pole „" + p.nazwa + "” musi być liczbą\"}",
                                    {}};
                for (const Zla& z : zle) {
                    SCOPED_TRACE(z.json_);
                    jak(wyslij(metoda, cel, cialo({z.json_})), z.calkowita ? brak : odmowa);
                    // One wrong id refuses the whole list.
                    if (p.lista && !z.calkowita)
                        jak(wyslij(metoda, cel, cialo({NIKT, z.json_})), odmowa);
                }
            }
        }
    EXPECT_GT(pol, 0u);
}

// A contact or a consent for a company that does not exist is refused and leaves nothing
// behind: the company that later gets that id starts with an empty card and no journal line.
TEST_F(TrasyWejscie, NothingIsStoredForACompanyThatDoesNotExist) {
    const std::string nastepna = std::to_string(firma_ + 1);
    const std::string nie_ma = R"(400 {"blad": "Nie ma takiej firmy"})";
    EXPECT_EQ(odpowiedz(zadanie("POST", "/api/firma/" + nastepna + "/kontakt",
                                R"({"imie_nazwisko": "Jan", "email": "jan@x.pl"})")),
              nie_ma);
    EXPECT_EQ(odpowiedz(zadanie("POST", "/api/firma/" + nastepna + "/zgoda",
                                R"({"data": "2024-05-01", "forma": "mail"})")),
              nie_ma);
    EXPECT_EQ(odpowiedz(zadanie("POST", "/api/firma/" + nastepna + "/zgoda", "{}")), nie_ma);
    EXPECT_EQ(b->q("SELECT count(*) n FROM dziennik").front()["n"], 0);
    ASSERT_EQ(b->x("INSERT INTO firmy(nazwa, status, kraj) VALUES ('Nowa', 'nowa', 'PL')"),
              firma_ + 1);
    const json karta = json::parse(zadanie("GET", "/api/firma/" + nastepna).cialo);
    EXPECT_EQ(karta["kontakty"], json::array());
    EXPECT_EQ(karta["zgoda_data"], nullptr);
    EXPECT_EQ(karta["zgoda_forma"], nullptr);
}

// A body id is a whole number in 64 bits, as a number or a text of one ("007" is 7); 0 is a given
// id like any other. Anything else is refused naming the field, and so is a list of ids that is
// no list.
TEST_F(TrasyWejscie, IdsAndNumbersInBodies) {
    const std::string bez_kontaktu =
        R"x(400 {"blad": "Stolarnia: brak kontaktu (dodaj osobę albo adres w karcie)"})x";
    const std::string nie_liczba = R"(400 {"blad": "Pole „kontakt_id” musi być liczbą"})";
    const std::string nie_liczby = R"(400 {"blad": "Pole „ids” musi być liczbą"})";
    struct Wiersz {
        std::string cel, pole, wartosc, odpowiedz;
    };
    const std::string pusto =
        R"(200 {"zaplanowane": 0, "wyslane_test": 0, "do_druku": 0, "zatrzymane": [], )"
        R"("do_potwierdzenia": []})";
    const std::vector<Wiersz> wiersze = {
        {"/api/firma/1/draft", "kontakt_id", "0", bez_kontaktu},
        {"/api/firma/1/draft", "kontakt_id", R"("007")", bez_kontaktu},
        {"/api/firma/1/draft", "kontakt_id", "7.0", bez_kontaktu},
        {"/api/firma/1/draft", "kontakt_id", R"("1234567890123456789012345")", nie_liczba},
        {"/api/firma/1/draft", "kontakt_id", "1e19", nie_liczba},
        {"/api/firma/1/draft", "kontakt_id", R"("1e19")", nie_liczba},
        {"/api/drafty/akceptuj", "ids", "[0, -1, \"007\", 9223372036854775807]", pusto},
        {"/api/drafty/akceptuj", "ids", R"(["abc", 1e19, "1e19"])", nie_liczby},
        {"/api/drafty/akceptuj", "ids", R"([{"id": 1}])", nie_liczby},
        {"/api/drafty/akceptuj", "ids", R"("1,2")", R"(400 {"blad": "Pole „ids” musi być listą"})"},
        {"/api/firmy/drafty", "ids", R"({"a": 1})", R"(400 {"blad": "Pole „ids” musi być listą"})"},
        {"/api/firmy/drafty", "ids", R"([[1]])", nie_liczby},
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

// The list of ids of the three routes that take one, read one way: absent, null and [] are "not
// given" (all companies not yet analysed; nothing ticked; an empty batch, which only a missing
// list refuses there), any value that is no list of whole numbers or texts of digits is refused
// naming the field on all three, and [1] reads as ["1"]. A refused value starts no task, so
// no analysis of every company either.
TEST_F(TrasyWejscie, AListOfIdsIsReadOneWayOnEveryRoute) {
    b->x("INSERT INTO firmy(nazwa, status, kraj) VALUES ('Tartak', 'nowa', 'PL')");
    std::mutex m;
    std::vector<std::vector<std::int64_t>> analizy;
    _ustaw_analize([&](Zadanie&, const std::string&, const std::vector<std::int64_t>& ids) {
        std::lock_guard l(m);
        analizy.push_back(ids);
    });
    const std::string nie_lista = R"(400 {"blad": "Pole „ids” musi być listą"})";
    const std::string pusto =
        R"(200 {"zaplanowane": 0, "wyslane_test": 0, "do_druku": 0, "zatrzymane": [], )"
        R"("do_potwierdzenia": []})";
    const std::string zadanie_ = R"(200 {"zadanie": "########"})";
    const std::string nic =
        R"(400 {"blad": "Zaznacz firmy, dla których mam przygotować wiadomości."})";
    const std::string jedna = R"(200 {"zadanie": "########", "liczba": 1})";
    const std::vector<std::int64_t> wszystkie = {firma_, firma_ + 1}, pierwsza = {firma_};
    const std::vector<std::string> wartosci = {"",   "null",     "[]",  R"("")",
                                               "{}", R"("abc")", "[1]", R"(["1"])"};
    struct Trasa_ {
        std::string cel;
        // The answer to each value above, and the ids an analysis got (none: no analysis).
        std::vector<std::string> odpowiedzi;
        std::vector<std::optional<std::vector<std::int64_t>>> analiza;
    };
    const auto bez = std::nullopt;
    const Trasa_ trasy[] = {
        {"/api/analizuj",
         {zadanie_, zadanie_, zadanie_, nie_lista, nie_lista, nie_lista, zadanie_, zadanie_},
         {wszystkie, wszystkie, wszystkie, bez, bez, bez, pierwsza, pierwsza}},
        {"/api/firmy/drafty",
         {nic, nic, nic, nie_lista, nie_lista, nie_lista, jedna, jedna},
         {bez, bez, bez, bez, bez, bez, bez, bez}},
        {"/api/drafty/akceptuj",
         {R"(400 {"blad": "Podaj listę pozycji do zatwierdzenia"})",
          R"(400 {"blad": "Podaj listę pozycji do zatwierdzenia"})", pusto, nie_lista, nie_lista,
          nie_lista, pusto, pusto},
         {bez, bez, bez, bez, bez, bez, bez, bez}},
    };
    for (const Trasa_& t : trasy)
        for (std::size_t i = 0; i < wartosci.size(); ++i) {
            SCOPED_TRACE(t.cel + " ids=" + (wartosci[i].empty() ? "(absent)" : wartosci[i]));
            {
                std::lock_guard l(m);
                analizy.clear();
            }
            const std::size_t zadan = zadania().size();
            std::string o = odpowiedz(zadanie(
                "POST", t.cel, wartosci[i].empty() ? "{}" : R"({"ids": )" + wartosci[i] + "}"));
            if (const auto z = o.find(R"("zadanie": ")"); z != std::string::npos) {
                const std::string id = o.substr(z + 12, 8);
                _czekaj_na_koniec(id);
                EXPECT_EQ(_zadanie(id)->pole("stan"), "gotowe");
                o.replace(z + 12, 8, "########");
            } else {
                EXPECT_EQ(zadania().size(), zadan) << "a task was started";
            }
            EXPECT_EQ(o, t.odpowiedzi[i]);
            std::lock_guard l(m);
            if (t.analiza[i]) {
                EXPECT_EQ(analizy, std::vector<std::vector<std::int64_t>>{*t.analiza[i]});
            } else {
                EXPECT_TRUE(analizy.empty());
            }
        }
    _ustaw_analize({});
}

// The search text of the company list holds at most 1,000 characters of any width: at the bound
// it finds the company named so (a four-byte character too), one more character and far longer
// texts are refused naming the field, in the panel's language, and never answered with 500.
TEST_F(TrasyWejscie, TheSearchTextHasABoundAndNamesItsField) {
    const std::string emoji = "\U0001F600";
    const auto razy = [](const std::string& z, std::size_t n) {
        std::string w;
        for (std::size_t i = 0; i < n; ++i) w += z;
        return w;
    };
    for (const std::string& z : {std::string("a"), std::string("ż"), emoji})
        b->x("INSERT INTO firmy(nazwa, status, kraj) VALUES (?, 'nowa', 'PL')",
             {"Firma " + razy(z, 1000)});
    const struct {
        std::string q;
        std::size_t znalezione;  // companies found; refused when npos
    } przypadki[] = {
        {razy("a", 1000), 1},
        {razy("a", 1001), std::string::npos},
        {razy("ż", 1000), 1},
        {razy("ż", 1001), std::string::npos},
        {razy(emoji, 1000), 1},
        {razy(emoji, 1001), std::string::npos},
        {razy("a", 49000), std::string::npos},
        {razy("a", 60000), std::string::npos},
        {razy(emoji, 12500), std::string::npos},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(std::to_string(tekst::dlugosc(p.q)) + " × " + tekst::poczatek(p.q, 1));
        for (const char* jezyk : {"pl", "en"}) {
            const Wynik w =
                zadanie("GET", "/api/firmy?kontakt=wszystkie&limit=50&q=" + tekst::quote(p.q, ""),
                        "", jezyk);
            if (p.znalezione == std::string::npos) {
                i18n::ustaw(std::string_view(jezyk));
                const std::string zdanie =
                    i18n::tl("Pole „{pole}” jest za długie: limit znaków to {n}.",
                             {{"pole", "q"}, {"n", 1000}});
                i18n::ustaw(std::string_view("pl"));
                EXPECT_EQ(odpowiedz(w), "400 " + tekst::dumps(json{{"blad", zdanie}}));
            } else {
                ASSERT_EQ(w.status, 200) << w.cialo.substr(0, 200);
                EXPECT_EQ(json::parse(w.cialo)["firmy"].size(), p.znalezione);
            }
        }
    }
}

// Where a number has a bound, a whole number beyond 64 bits lies on one side of it: a list page
// of 23 digits holds the most rows a page may, a threshold of 23 digits is the highest one. An
// offset has no upper bound and is refused there.
TEST_F(TrasyWejscie, NumbersBeyond64BitsTakeTheBoundOnTheirSide) {
    b->x(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1005) "
        "INSERT INTO firmy(nazwa, status, kraj) SELECT 'Firma ' || i, 'nowa', 'PL' FROM n");
    const std::string duza = "12345678901234567890123";
    struct Wiersz {
        std::string cel;
        std::string klucz;  // of the answer's object; "" for the answer's status alone
        json wartosc;
        int status = 200;
    };
    const std::vector<Wiersz> wiersze = {
        {"/api/firmy?kontakt=wszystkie&limit=" + duza, "firmy", 1000},
        {"/api/firmy?kontakt=wszystkie&limit=-" + duza, "firmy", 1},
        {"/api/firmy?limit=" + duza + "&offset=" + duza, "", nullptr, 400},
        {"/api/kolejka/lista?limit=" + duza, "", nullptr},
        {"/api/ocena-przyklad?min=" + duza, "min", 100},
        {"/api/ocena-przyklad?min=-" + duza, "min", 0},
    };
    for (const Wiersz& w : wiersze) {
        SCOPED_TRACE(w.cel);
        const Wynik r = zadanie("GET", w.cel);
        ASSERT_EQ(r.status, w.status) << r.cialo.substr(0, 200);
        if (w.klucz.empty()) continue;
        const json o = json::parse(r.cialo);
        EXPECT_EQ(o[w.klucz].is_array() ? json(o[w.klucz].size()) : o[w.klucz], w.wartosc);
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

// An e-mail address holds at most 254 characters: a longer one, typed by hand as a contact or
// as a mail's address, is refused naming its field; one of 254 is stored and on the card.
TEST_F(TrasyWejscie, AddressesLongerThan254CharactersAreRefused) {
    // 81 labels before the last two: the form of the card's longest work.
    std::string adres = "jan@";
    for (int i = 0; i < 81; ++i) adres += "ab.";
    adres += "abcd.pl";
    ASSERT_EQ(adres.size(), 254u);
    const std::string k = "/api/firma/1/kontakt";
    const std::string za_dlugi = std::string(16 * 1024, 'a') + "@firma.pl";
    for (const std::string& cel : {k, "/api/draft/" + std::to_string(draft_z_szablonu())})
        for (const std::string& e : {adres + "x", za_dlugi}) {
            SCOPED_TRACE(cel + " " + std::to_string(e.size()));
            const std::string pole = cel == k ? "email" : "do_email";
            const std::string przed = tekst::dumps(json(b->q("SELECT * FROM kontakty")));
            EXPECT_EQ(
                odpowiedz(
                    zadanie("POST", cel, json({{pole, e}, {"temat", "T"}, {"tresc", "x"}}).dump())),
                "400 {\"blad\": \"Pole „" + pole + "” jest za długie: limit znaków to 254.\"}");
            EXPECT_EQ(tekst::dumps(json(b->q("SELECT * FROM kontakty"))), przed);
        }
    EXPECT_EQ(odpowiedz(zadanie("POST", k, json({{"email", adres}}).dump())),
              R"(200 {"ok": true})");
    const json karta = json::parse(zadanie("GET", "/api/firma/1").cialo);
    ASSERT_EQ(karta["kontakty"].size(), 1u);
    EXPECT_EQ(karta["kontakty"][0]["email"], adres);
}

// The plain edit checks the whole body and the item before it writes: a refused edit leaves the
// row as it was, its author label included. An item that no longer waits is refused with the
// queue's own sentence, a letter without its address block as a mail without its address is.
TEST_F(TrasyWejscie, MalformedEditBodiesChangeNothing) {
    const std::int64_t mail = draft_z_szablonu();
    const std::int64_t zatwierdzony = draft_z_szablonu();
    b->x("UPDATE drafty SET status='zaplanowany', plan='2030-01-01T10:00:00' WHERE id=?",
         {zatwierdzony});
    const std::int64_t list = b->x(
        "INSERT INTO drafty(firma_id, status, rodzaj, temat, tresc, do_adres, autor) VALUES "
        "(?, 'do_akceptacji', 'list', 'Temat', 'Treść', 'Stolarnia\nul. Polna 1\n80-001 Gdańsk', "
        "'AI')",
        {firma_});
    auto wiersz = [&](std::int64_t id) {
        return b
            ->q("SELECT temat, tresc, do_email, do_adres, autor, status FROM drafty WHERE id=?",
                {id})
            .front();
    };
    const std::string czeka = "Ta pozycja nie czeka już na zatwierdzenie. Odśwież kolejkę.";
    // The approval after an edit saves only when a text is given; without one it approves
    // the stored text, so only the rows with a text try it. An item that no longer waits gets
    // the batch approval's own answer there.
    struct Wiersz {
        std::string nazwa;
        std::int64_t id;
        std::string cialo, blad;
        bool ok_tez;
    };
    const std::vector<Wiersz> wiersze = {
        {"no do_email", mail, R"({"temat": "T", "tresc": "Nowa treść"})",
         "Pole „do_email” jest wymagane", true},
        {"number as subject", mail, R"({"temat": 5, "tresc": "Nowa treść", "do_email": "a@b.pl"})",
         "Pole „temat” musi być tekstem", true},
        {"null text", mail, R"({"temat": "T", "tresc": null, "do_email": "a@b.pl"})",
         "Pole „tresc” musi być tekstem", false},
        {"list as body", mail, R"(["temat", "tresc"])", "Pole „tresc” jest wymagane", false},
        {"list as address", mail, R"({"temat": "T", "tresc": "Nowa", "do_email": ["a@b.pl"]})",
         "Pole „do_email” musi być tekstem", true},
        {"approved item", zatwierdzony,
         R"({"temat": "T", "tresc": "Nowa treść", "do_email": "a@b.pl"})", czeka, false},
        {"letter without do_adres", list, R"({"temat": "T", "tresc": "Nowa treść"})",
         "Pole „do_adres” jest wymagane", true},
        {"letter with a null block", list, R"({"temat": "T", "tresc": "Nowa", "do_adres": null})",
         "Pole „do_adres” musi być tekstem", true},
    };
    for (const Wiersz& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        const json przed = wiersz(w.id);
        const std::string d = "/api/draft/" + std::to_string(w.id);
        for (const std::string& cel : {d, d + "/ok"}) {
            if (cel != d && !w.ok_tez) continue;
            Wynik r = zadanie("POST", cel, w.cialo);
            EXPECT_EQ(r.status, 400);
            EXPECT_EQ(json::parse(r.cialo)["blad"], w.blad);
            EXPECT_EQ(wiersz(w.id), przed);
        }
    }
    const json przed = wiersz(zatwierdzony);
    Wynik ok = zadanie("POST", "/api/draft/" + std::to_string(zatwierdzony) + "/ok",
                       R"({"temat": "T", "tresc": "Nowa treść", "do_email": "a@b.pl"})");
    EXPECT_EQ(ok.status, 200) << ok.cialo;
    EXPECT_EQ(json::parse(ok.cialo)["zaplanowane"], 0);
    EXPECT_EQ(wiersz(zatwierdzony), przed);

    const std::string d = "/api/draft/" + std::to_string(mail);
    Wynik r = zadanie("POST", d, R"({"temat": "T", "tresc": "Nowa", "do_email": " A@B.pl"})");
    EXPECT_EQ(r.status, 200) << r.cialo;
    EXPECT_EQ(wiersz(mail)["autor"], "ręcznie poprawiony szablon");
    EXPECT_EQ(wiersz(mail)["do_email"], "a@b.pl");
    r = zadanie("POST", "/api/draft/" + std::to_string(list),
                R"({"temat": "T", "tresc": "Treść", "do_adres": " Stolarnia \n\n ul. Długa 2 "})");
    EXPECT_EQ(r.status, 200) << r.cialo;
    EXPECT_EQ(wiersz(list)["do_adres"], "Stolarnia\nul. Długa 2");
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
        R"(400 {"blad": "Ustawienia mają za dużo nieznanych pól (najwyżej 1000). Nic nie zapisano."})");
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

/*
 * Checks the SQLite store class Baza from opening to start-up repair, mostly by calling one method
 * and then reading the tables back with plain SQL. Tests on the fixture start from a fresh file in
 * a temporary directory. Those about older files close that database, delete it, build another
 * with the raw SQLite API and reopen it through Baza, so the upgrade steps run in the constructor.
 * Time-dependent results are pinned by a test clock that lives in a narrow scope. The last two
 * tests leave the fixture and go through the per-profile instances that pelta::baza::baza() hands
 * out, since repair after a crash works across profiles.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

#include "pelta/baza.hpp"
#include "pelta/kanaly.hpp"
#include "pelta/pelta.hpp"
#include "tests/baza_pomoc.hpp"

namespace {

namespace fs = std::filesystem;
using pelta::json;
using pelta::baza::Baza;

// Gives a test an open, empty store whose file path is known, so the test can close it, alter or
// replace the file behind its back and open it again.
class BazaTest : public ::testing::Test {
  protected:
    void SetUp() override { b = std::make_unique<Baza>(plik()); }
    fs::path plik() const { return tmp.sciezka() / "pelta.db"; }
    // The query has to name its result column n and return a row, because the value is taken from
    // the first row without a check.
    std::int64_t ile(const std::string& sql) { return b->q(sql)[0]["n"].get<std::int64_t>(); }
    std::vector<std::string> kolumny(const std::string& tabela) {
        std::vector<std::string> w;
        for (auto& r : b->q("SELECT name FROM pragma_table_info(?)", {tabela}))
            w.push_back(r["name"]);
        return w;
    }

    // Declared before b, so it is built before SetUp opens the file and destroyed after b has
    // closed it. Swapping the two members would end the directory object while the database is
    // still open.
    baza_pomoc::TymczasowyKatalog tmp;
    std::unique_ptr<Baza> b;
};

// A file with only the first schema, as the oldest version of the program left it.
void stara_baza(const fs::path& p,
                const std::vector<std::string>& pominiete_migracje_od_konca = {}) {
    // Goes through the raw API because opening with Baza would upgrade the file at once. The
    // statements in the second argument are executed after the base schema, so the caller decides
    // how far the file has already been upgraded. The ASSERT macros need a void function, and a
    // failure here leaves just this helper, not the test that called it.
    sqlite3* c = nullptr;
    ASSERT_EQ(sqlite3_open(p.c_str(), &c), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(c, pelta::baza::SCHEMAT, nullptr, nullptr, nullptr), SQLITE_OK);
    for (const auto& m : pominiete_migracje_od_konca)
        ASSERT_EQ(sqlite3_exec(c, m.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    // Inserted after the given statements, so both rows hold the defaults of whatever columns
    // exist by then. The company is row 1 and the draft points to it.
    ASSERT_EQ(
        sqlite3_exec(c,
                     "INSERT INTO firmy(zrodlo, zrodlo_id, nazwa) VALUES ('osm', 'n/1', 'Stara');"
                     "INSERT INTO drafty(firma_id, temat) VALUES (1, 'Stary');",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(c);
}

// Compares names and order, not just presence: ALTER TABLE ADD COLUMN appends at the end, so a new
// upgrade step placed in the middle of the list, or a column added to the base schema, shows up
// here as a changed order.
TEST_F(BazaTest, NowaBazaMaWszystkieTabeleIKolumnyWKolejnosci) {
    b.reset();
    b = std::make_unique<Baza>(plik());  // the second opening skips every addition
    EXPECT_EQ(kolumny("firmy"), (std::vector<std::string>{"id",
                                                          "zrodlo",
                                                          "zrodlo_id",
                                                          "nazwa",
                                                          "adres",
                                                          "miasto",
                                                          "kraj",
                                                          "telefon",
                                                          "www",
                                                          "domena",
                                                          "zapytanie",
                                                          "ocena_google",
                                                          "opinie_google",
                                                          "typy",
                                                          "mapa",
                                                          "status",
                                                          "ocena",
                                                          "segment",
                                                          "uzasadnienie",
                                                          "analiza",
                                                          "dodano",
                                                          "zmieniono",
                                                          "lat",
                                                          "lon",
                                                          "geo",
                                                          "social",
                                                          "kanaly",
                                                          "zgoda_data",
                                                          "zgoda_forma",
                                                          "sprzeciw_prospekcja",
                                                          "powod",
                                                          "miasto_geo",
                                                          "adres_niepewny",
                                                          "wzbogacono",
                                                          "wzbogacono_o",
                                                          "obszar_filtr",
                                                          "odrzucil"}));
    EXPECT_EQ(kolumny("drafty"),
              (std::vector<std::string>{
                  "id",       "firma_id",      "kontakt_id", "do_email",  "do_nazwa",      "temat",
                  "tresc",    "status",        "bramka",     "utworzono", "wyslano",       "autor",
                  "plan",     "proby",         "blad",       "podstawa",  "potwierdzenie", "rodzaj",
                  "do_adres", "zaakceptowano", "wydrukowano"}));
    EXPECT_EQ(kolumny("kontakty"),
              (std::vector<std::string>{"id", "firma_id", "imie_nazwisko", "rola", "email",
                                        "zrodlo_url", "zweryfikowano"}));
    EXPECT_EQ(kolumny("wykluczenia"),
              (std::vector<std::string>{"wartosc", "powod", "dodano", "nazwa"}));
    EXPECT_EQ(kolumny("dziennik"), (std::vector<std::string>{"id", "czas", "typ", "opis"}));
    EXPECT_EQ(kolumny("licznik"), (std::vector<std::string>{"miesiac", "zrodlo", "zapytania"}));
    EXPECT_EQ(kolumny("geocache"), (std::vector<std::string>{"klucz", "lat", "lon", "czas"}));
    EXPECT_EQ(kolumny("pokrycia"), (std::vector<std::string>{"miasto", "kody", "razem", "czas"}));
    EXPECT_EQ(kolumny("szukania_firmy"), (std::vector<std::string>{"szukanie", "firma_id"}));
    EXPECT_EQ(kolumny("rozliczenia_ceidg"),
              (std::vector<std::string>{"klucz", "ids", "utworzono", "gotowe", "proba"}));
    EXPECT_EQ(ile("SELECT count(*) n FROM sqlite_master WHERE type='index' AND name IN "
                  "('firmy_domena', 'firmy_zrodlo_nazwa')"),
              2);
    // WAL mode is stored in the database file, while synchronous belongs to the connection and has
    // to be set again at each opening. Both are read after the reopening, so the second one proves
    // that the constructor sets it for an existing file too.
    EXPECT_EQ(b->q("PRAGMA journal_mode")[0]["journal_mode"], "wal");
    EXPECT_EQ(b->q("PRAGMA synchronous")[0]["synchronous"], 1);  // NORMAL
}

TEST_F(BazaTest, StaraBazaDostajeWszystkieKolumnyIWypelnienie) {
    // The store made by SetUp already has the full schema, so it must go first. Closing before
    // deleting matters: SQLite then normally removes its -wal file too, and no leftover log can be
    // matched with the new database of the same name.
    b.reset();
    fs::remove(plik());
    stara_baza(plik());
    {
        // The clock covers just the opening, so a matching stamp below must have been written by
        // the upgrade itself. 1709644029 leaves 9 when divided by 60, hence the :09 in the
        // pattern; a time zone shifted by whole minutes does not change it, and the fraction .25
        // is dropped.
        pelta::testy::ZegarTestowy zegar(1709644029.25);
        b = std::make_unique<Baza>(plik());
    }
    // 37 and 21 are the lengths of the column lists in the test above, so a new column means
    // changing both places.
    EXPECT_EQ(kolumny("firmy").size(), 37u);
    EXPECT_EQ(kolumny("drafty").size(), 21u);
    // A company that was there before the enrichment columns existed counts as already enriched,
    // stamped with the time of the opening.
    auto f = b->q("SELECT wzbogacono, wzbogacono_o FROM firmy")[0];
    EXPECT_EQ(f["wzbogacono"], "gotowe");
    EXPECT_TRUE(std::regex_match(f["wzbogacono_o"].get<std::string>(),
                                 std::regex(R"(2024-03-0[45]T\d\d:\d\d:09)")));
    // The draft was written before these columns existed, so the values come from the upgrade and
    // not from the insert.
    auto d = b->q("SELECT rodzaj, proby FROM drafty")[0];
    EXPECT_EQ(d["rodzaj"], "mail");
    EXPECT_EQ(d["proby"], 0);
}

TEST_F(BazaTest, BrakTylkoObszaruFiltraNieUruchamiaWypelnienia) {
    b.reset();
    fs::remove(plik());
    // Array plus 23 is an end pointer, so this copies entries 0 to 22 and leaves the later ones
    // for the opening to add. The number is a position in MIGRACJE and shifts if an entry is
    // inserted before it.
    std::vector<std::string> bez_dwoch_ostatnich(pelta::baza::MIGRACJE, pelta::baza::MIGRACJE + 23);
    stara_baza(plik(), bez_dwoch_ostatnich);
    b = std::make_unique<Baza>(plik());
    const auto k = kolumny("firmy");
    EXPECT_EQ(std::vector<std::string>(k.end() - 2, k.end()),
              (std::vector<std::string>{"obszar_filtr", "odrzucil"}));
    // The enrichment columns were already in this file, so a null there is a real state and must
    // survive. If the fill ran on each upgrade, companies still waiting for enrichment would be
    // marked as done.
    EXPECT_TRUE(b->q("SELECT wzbogacono FROM firmy")[0]["wzbogacono"].is_null());
}

// Addressee names stored with a line break before names were kept on one line: on opening, the
// items not yet sent get the one-line name (a run of blanks with a control character in it is
// one blank), the sent, printed and rejected ones keep theirs, and the second opening finds
// nothing more to change.
TEST_F(BazaTest, NazwyAdresatowZPodzialemWierszaWJednejLiniiPoOtwarciu) {
    const char* const czekajace[] = {"do_akceptacji", "zaplanowany", "wysylanie", "zatrzymany",
                                     "do_druku"};
    const char* const skonczone[] = {"wyslany", "wyslany_test", "wydrukowany", "odrzucony"};
    // Pairs of stored name and expected name. CR LF gives one blank, not two; a separator with
    // blanks around it collapses with them; a break at the end disappears. "Jan  Kos" keeps its
    // double blank because the run holds no line break, and the empty name stays empty.
    const struct {
        const char* zapisana;
        const char* w_linii;
    } nazwy[] = {{"Jan\nKos", "Jan Kos"},         {"Jan\r\nKos", "Jan Kos"},
                 {"Jan \u2028 Kos\n", "Jan Kos"}, {"Jan\u0085Kos", "Jan Kos"},
                 {"Jan  Kos", "Jan  Kos"},        {"", ""}};
    // Insertion order fixes the ids the checks depend on: 5 statuses times 6 names give 1 to 30,
    // the 4 finished drafts 31 to 34, and the one with a NULL name 35.
    for (const char* s : czekajace)
        for (const auto& n : nazwy)
            b->x("INSERT INTO drafty(firma_id, status, do_nazwa) VALUES (1, ?, ?)",
                 {s, n.zapisana});
    for (const char* s : skonczone)
        b->x("INSERT INTO drafty(firma_id, status, do_nazwa) VALUES (1, ?, 'Jan\nKos')", {s});
    b->x("INSERT INTO drafty(firma_id, status, do_nazwa) VALUES (1, 'do_akceptacji', NULL)");
    for (int otwarcie = 0; otwarcie < 2; ++otwarcie) {
        b.reset();
        b = std::make_unique<Baza>(plik());
        // Starts from zero at each opening and is raised once per lookup, so the loops below must
        // run in the same order as the inserts. Skipping a check without raising i would compare
        // later rows with the wrong names.
        std::size_t i = 0;
        for (const char* s : czekajace)
            for (const auto& n : nazwy) {
                SCOPED_TRACE(std::string(s) + ": " + pelta::tekst::repr_str(n.zapisana));
                EXPECT_EQ(b->q("SELECT do_nazwa FROM drafty WHERE id=?", {++i})[0]["do_nazwa"],
                          n.w_linii);
            }
        for (const char* s : skonczone) {
            SCOPED_TRACE(s);
            EXPECT_EQ(b->q("SELECT do_nazwa FROM drafty WHERE id=?", {++i})[0]["do_nazwa"],
                      "Jan\nKos");
        }
        // A missing name must stay NULL and not turn into an empty string.
        EXPECT_TRUE(b->q("SELECT do_nazwa FROM drafty WHERE id=?", {++i})[0]["do_nazwa"].is_null());
    }
}

// A store from before the record of who rejected a company: its rejections are the user's, so
// no analysis lifts them, while the status route still does.
TEST_F(BazaTest, OdrzucenieZeStarejBazyJestDecyzjaUzytkownika) {
    namespace bz = pelta::baza;
    b.reset();
    fs::remove(plik());
    // Entries 0 to 23 are applied, which leaves the file without the odrzucil column that says who
    // rejected a company.
    stara_baza(plik(), std::vector<std::string>(bz::MIGRACJE, bz::MIGRACJE + 24));
    {
        // The rejection is written with a raw connection, because Baza would add the missing
        // column before the status could be set. The connection is closed again before the store
        // opens the file.
        sqlite3* c = nullptr;
        ASSERT_EQ(sqlite3_open(plik().c_str(), &c), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(c, "UPDATE firmy SET status='odrzucona'", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(c);
    }
    b = std::make_unique<Baza>(plik());
    const std::int64_t fid = b->q("SELECT id FROM firmy")[0]["id"];
    // stan_firmy joins the status with the one who rejected. The old row names nobody, and that
    // has to read as the user.
    EXPECT_EQ(bz::stan_firmy(*b->firma(fid)), "odrzucona:uzytkownik");
    // The writer passed in decides whether a rejection may be lifted. The batch analysis is
    // refused, which shows as false and an untouched status; the same change asked for by the
    // status route goes through, and the state then carries no rejecting party.
    EXPECT_FALSE(b->ustaw_status(fid, bz::Pisarz::analiza_partii, "analizowana"));
    EXPECT_EQ(b->q("SELECT status FROM firmy")[0]["status"], "odrzucona");
    EXPECT_TRUE(b->ustaw_status(fid, bz::Pisarz::trasa_statusu, "analizowana"));
    EXPECT_EQ(bz::stan_firmy(*b->firma(fid)), "analizowana");
}

TEST(BazaOtwarcie, DodanieKolumnyZawodzaceInaczejNizIstniejacaKolumnaKonczyOtwarcie) {
    baza_pomoc::TymczasowyKatalog tmp;
    const auto plik = tmp.sciezka() / "pelta.db";
    // On opening, a column that is already there is a normal case and is skipped. This test covers
    // the other kind of failure, which must not be swallowed in the same way, or the program would
    // run on a table without the column.
    sqlite3* c = nullptr;
    ASSERT_EQ(sqlite3_open(plik.c_str(), &c), SQLITE_OK);
    // A view in place of a table: every addition to it fails, and not as an existing column.
    ASSERT_EQ(sqlite3_exec(c, "CREATE VIEW drafty AS SELECT 1 AS id", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(c);
    try {
        // FAIL is reached just when the constructor returns normally. The search for "view" keeps
        // an unrelated OperationalError from passing as the expected one.
        Baza b(plik);
        FAIL() << "the opening went on with a column missing";
    } catch (const pelta::baza::OperationalError& e) {
        EXPECT_NE(std::string(e.what()).find("view"), std::string::npos) << e.what();
    }
}

TEST(BazaOtwarcie, UszkodzonyPlikKonczyOtwarcieBledem) {
    baza_pomoc::TymczasowyKatalog tmp;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the store opens the file. The bytes lack the SQLite header; SQLite notices that when it
    // first reads the file, not in sqlite3_open, so the error has to come from the statements run
    // by the constructor.
    std::ofstream(tmp.sciezka() / "pelta.db") << std::string(8192, 'x');
    EXPECT_THROW(Baza(tmp.sciezka() / "pelta.db"), pelta::baza::DatabaseError);
}

// Sets the contract of the three calls: q returns rows, x the id of the inserted row, zmien the
// number of rows changed. Callers such as the claim of a draft by several threads depend on that
// number.
TEST_F(BazaTest, OperacjeInstrukcjiZwracajaWierszeIdILiczbe) {
    EXPECT_TRUE(b->q("SELECT * FROM firmy").empty());
    EXPECT_EQ(ile("SELECT count(*) n FROM firmy"), 0);
    auto id1 = b->x("INSERT INTO wykluczenia(wartosc, powod) VALUES (?,?)", {"a.pl", "inne"});
    auto id2 = b->x("INSERT INTO wykluczenia(wartosc, powod) VALUES (?,?)", {"b.pl", "inne"});
    EXPECT_LT(id1, id2);
    // Matching nothing is not an error and gives 0; the next update hits both rows and gives 2.
    EXPECT_EQ(b->zmien("UPDATE wykluczenia SET powod='klient' WHERE wartosc=?", {"nie.pl"}), 0);
    EXPECT_EQ(b->zmien("UPDATE wykluczenia SET powod='klient' WHERE powod=?", {"inne"}), 2);
    // With two columns of the same name the first value is kept, so a is 1 and not 2. NULL becomes
    // JSON null, and text stays UTF-8 without escapes.
    auto w = b->q("SELECT 1 a, 2 a, NULL b, 1.5 c, 'ż' d");
    EXPECT_EQ(w[0].dump(), R"({"a":1,"b":null,"c":1.5,"d":"ż"})");
    // The failures differ in type: a repeated key is an IntegrityError, a text that does not parse
    // an OperationalError. A missing argument must throw as well, since SQLite itself would
    // quietly treat an unbound parameter as NULL. An array has no column type and is refused.
    EXPECT_THROW(b->x("INSERT INTO wykluczenia(wartosc) VALUES (?)", {"a.pl"}),
                 pelta::baza::IntegrityError);
    EXPECT_THROW(b->q("SELECT ?", {}), pelta::baza::DatabaseError);
    EXPECT_THROW(b->q("SELEKT 1"), pelta::baza::OperationalError);
    EXPECT_THROW(b->q("SELECT ?", {json::array()}), pelta::baza::DatabaseError);
    // The lock is free again after every failure.
    EXPECT_GT(b->x("INSERT INTO wykluczenia(wartosc) VALUES (?)", {"c.pl"}), 0);
}

TEST_F(BazaTest, WieleRoznychInstrukcjiNiePsujePrzygotowanych) {
    // More distinct texts than the statement cache keeps: it is emptied and refilled on the way.
    for (int i = 0; i < 600; ++i) {
        auto w = b->q("SELECT ? + " + std::to_string(i) + " n", {1});
        // The expected value differs from text to text: for i = 41 the bound 1 gives 42. A
        // statement taken from the cache for the wrong text would therefore return a wrong number.
        ASSERT_EQ(w[0]["n"], i + 1);
    }
    EXPECT_EQ(ile("SELECT count(*) n FROM firmy"), 0);
}

TEST_F(BazaTest, WyszukiwaniaDuplikatowUzywajaIndeksow) {
    // Returns the plan as text, one step per line, where SQLite names the index it picked. The
    // arguments are still needed, because q refuses a statement with unbound parameters.
    auto plan = [&](const std::string& sql, const pelta::baza::Parametry& a) {
        std::string s;
        for (auto& w : b->q("EXPLAIN QUERY PLAN " + sql, a))
            s += w["detail"].get<std::string>() + "\n";
        return s;
    };
    EXPECT_NE(plan("SELECT id FROM firmy WHERE domena=?", {"a.pl"}).find("firmy_domena"),
              std::string::npos);
    // SQLite uses an index on an expression only if the query spells the expression the same way,
    // so changing lower() or coalesce() in the lookup could turn it into a scan of the table
    // without changing its results.
    EXPECT_NE(plan("SELECT id FROM firmy WHERE zrodlo='ceidg' AND zrodlo_id<>? AND "
                   "lower(nazwa)=lower(?) AND "
                   "lower(coalesce(miasto,''))=lower(?)",
                   {"1", "a", "b"})
                  .find("firmy_zrodlo_nazwa"),
              std::string::npos);
}

// Four threads share one store and try to claim the same draft. The old status in the WHERE clause
// makes the UPDATE a compare-and-set: the first thread changes the row, the others no longer find
// 'zaplanowany' and get 0. Without that condition two threads could send the same mail.
TEST_F(BazaTest, DwaWatkiZajmujaTenSamWierszRaz) {
    b->x("INSERT INTO drafty(status) VALUES ('zaplanowany')");
    for (int runda = 0; runda < 20; ++runda) {
        // Puts the single row back so that the next round starts with a free draft; repeating the
        // race gives a wrong interleaving more chances to show.
        b->x("UPDATE drafty SET status='zaplanowany'");
        std::atomic<int> wygrane{0};
        std::vector<std::thread> w;
        for (int i = 0; i < 4; ++i)
            w.emplace_back([&] {
                wygrane += static_cast<int>(
                    b->zmien("UPDATE drafty SET status='wysylanie' WHERE id=? AND status=?",
                             {1, "zaplanowany"}));
            });
        for (auto& t : w) t.join();
        // The counts add up to 1 if exactly one thread won. It is read after the joins, when no
        // thread can still add to it.
        EXPECT_EQ(wygrane, 1);
    }
}

TEST_F(BazaTest, LogDopisujeWierszZCzasem) {
    {
        // The fraction .75 tells cutting from rounding: a rounded time would end in :10, the
        // pattern wants :09.
        pelta::testy::ZegarTestowy zegar(1709644029.75);
        b->log("wysylka", "Draft 3: wysłany");
        b->log("geo", "drugi");
    }
    auto w = b->q("SELECT * FROM dziennik ORDER BY id");
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0]["typ"], "wysylka");
    EXPECT_EQ(w[0]["opis"], "Draft 3: wysłany");
    EXPECT_EQ(w[1]["id"], w[0]["id"].get<int>() + 1);
    EXPECT_TRUE(std::regex_match(w[0]["czas"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:09)")));
}

TEST(NazwaKlucz, UsuwaFormyPrawneIZnaki) {
    struct Wiersz {
        const char* nazwa;
        const char* klucz;
    };
    // Besides the plain cases: "Agencja AG" loses the separate word AG but not the start of
    // Agencja, and "Co-op" keeps its "co" although "& Co. KG" is removed. Lower case works beyond
    // ASCII, as in "müller". A result of two letters, as from "AB" or "XY Sp.j.", becomes an empty
    // key, while "ewa" with three stays. The empty key matters to the exclusions, where such a
    // name must match nothing.
    const Wiersz wiersze[] = {
        {"Kowalski Sp. z o.o.", "kowalski"},
        {"PPHU Jan Nowak", "jan nowak"},
        {"Firma Handlowa ABC s.c.", "handlowa abc"},
        {"Müller GmbH & Co. KG", "müller"},
        {"P.H.U. Ewa", "ewa"},
        {"Agencja AG", "agencja"},
        {"Co-op Sklep", "co op sklep"},
        {"XY Sp.j.", ""},
        {"AB", ""},
        {"Jan_Kowalski 2000", "jan_kowalski 2000"},
        {"Inc.", ""},
        {"Bar-Mleczny „Pod Lipą”", "bar mleczny pod lipą"},
        {"", ""},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        EXPECT_EQ(pelta::baza::nazwa_klucz(w.nazwa), w.klucz);
    }
}

TEST(Teraz, MaFormatDoSekundyBezStrefy) {
    std::string a;
    {
        pelta::testy::ZegarTestowy zegar(1709644029.99);
        a = pelta::baza::teraz();
    }
    EXPECT_TRUE(std::regex_match(a, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:09)"))) << a;
    // Text in this format sorts like time, so a plain string comparison works. It also shows that
    // the real clock is back once the test clock has gone out of scope.
    EXPECT_LT(a, pelta::baza::teraz());
}

TEST(Techniczny, RozpoznajeSkrzynkiTechniczne) {
    struct Wiersz {
        const char* adres;
        bool techniczny;
    };
    const Wiersz wiersze[] = {
        {"noreply@firma.de", true},
        {" PostMaster@firma.de ", true},
        {"firma.de@gmail.com", true},
        {"biuro@firma.de", false},
        {"jan.kowalski@firma.de", false},
        {"", false},
        {"pr", true},
        {"a.xyz@firma.de", false},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.adres);
        EXPECT_EQ(pelta::kanaly::techniczny(w.adres), w.techniczny);
    }
}

// --- exclusions ------------------------------------------------------------------------------

TEST_F(BazaTest, WykluczeniaDopasowujaDomenyNazwyISkrzynki) {
    // An entry can be a domain, a name key after "nazwa:", or a whole mailbox. The reason
    // klient_pisze is special: such an entry is found but does not exclude the company. "Duza.pl"
    // is stored with a capital on purpose, as the company's side is compared in lower case and so
    // misses it.
    for (auto [w, p] :
         std::vector<std::pair<std::string, std::string>>{{"firma.pl", "klient_pisze"},
                                                          {"nazwa:alfa beta", "pisalem"},
                                                          {"nazwa:kowalski", "pisalem"},
                                                          {"Duza.pl", "inne"},
                                                          {"jan@sub.poczta.de", "inne"},
                                                          {"facebook.com", "inne"}})
        b->x("INSERT INTO wykluczenia(wartosc, powod) VALUES (?,?)", {w, p});
    // wykluczona holds the value of the entry that excludes the company, or nothing; wpisy counts
    // the matching entries of any reason, so it can be 1 where nothing excludes.
    struct Wiersz {
        const char* nazwa;
        json f;
        std::vector<json> emaile;
        std::optional<std::string> wykluczona;
        bool klient_pisze;
        std::size_t wpisy;
    };
    const Wiersz wiersze[] = {
        {"bez_kluczy", {{"nazwa", "AB"}}, {nullptr, "", "bez-malpy"}, std::nullopt, false, 0},
        {"klient_pisze_nie_wyklucza",
         {{"domena", "firma.pl"}, {"nazwa", "Inna"}},
         {},
         std::nullopt,
         true,
         1},
        {"oba_wpisy",
         {{"www", "https://www.firma.pl/x"}, {"nazwa", "Alfa Beta Sp. z o.o."}},
         {},
         "nazwa:alfa beta",
         true,
         2},
        {"nazwa_w_innej_domenie",
         {{"domena", "inna.de"}, {"nazwa", "Kowalski GmbH"}},
         {},
         "nazwa:kowalski",
         false,
         1},
        {"subdomena_dopasowuje_nadrzedna",
         {{"domena", "sklep.firma.pl"}, {"nazwa", "Inna"}},
         {},
         std::nullopt,
         true,
         1},
        {"wpis_wielkimi_nie_pasuje",
         {{"domena", "duza.pl"}, {"nazwa", "Inna"}},
         {},
         std::nullopt,
         false,
         0},
        {"skrzynka_wielkimi_ze_spacjami",
         {{"nazwa", "Inna"}},
         {"  JAN@Sub.Poczta.DE "},
         "jan@sub.poczta.de",
         false,
         1},
        {"platforma_z_www_bez_klucza",
         {{"www", "https://facebook.com/firma"}, {"nazwa", "Inna"}},
         {},
         std::nullopt,
         false,
         0},
        {"platforma_z_adresu_jest_kluczem",
         {{"nazwa", "Inna"}},
         {"x@facebook.com"},
         "facebook.com",
         false,
         1},
        {"pusta_domena_adresu", {{"nazwa", "Inna"}}, {"x@"}, std::nullopt, false, 0},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        auto wyk = b->wykluczona(w.f, w.emaile);
        EXPECT_EQ(wyk ? std::optional<std::string>((*wyk)["wartosc"]) : std::nullopt, w.wykluczona);
        EXPECT_EQ(b->klient_pisze(w.f, w.emaile).has_value(), w.klient_pisze);
        EXPECT_EQ(b->wykluczona_wpisy(w.f, w.emaile).size(), w.wpisy);
    }
}

// --- insertion -------------------------------------------------------------------------------

TEST_F(BazaTest, DodajFirmeRozpoznajeTeSameFirmy) {
    struct Krok {
        const char* nazwa;
        json f;
        bool nowa;
    };
    // The steps build on each other, so their order is part of the test. The register pair shows
    // the limits of SQLite's lower(), which folds ASCII letters only: " ŁUKASZ NOWAK " in "POZNAń"
    // equals "Łukasz Nowak" in "Poznań", but "łukasz nowak" does not, since ł and Ł stay
    // different. A missing city and an empty one count as the same.
    const Krok kroki[] = {
        {"pierwsza",
         {{"zrodlo", "places"},
          {"zrodlo_id", "p1"},
          {"nazwa", "Alfa"},
          {"www", "https://www.alfa.de/"}},
         true},
        {"ta_sama_domena_inne_zrodlo",
         {{"zrodlo", "osm"},
          {"zrodlo_id", "n/1"},
          {"nazwa", "Alfa GmbH"},
          {"www", "alfa.de"},
          {"szukanie", 1}},
         false},
        {"platforma_1",
         {{"zrodlo", "osm"},
          {"zrodlo_id", "n/2"},
          {"nazwa", "Beta"},
          {"www", "https://facebook.com/beta"}},
         true},
        {"platforma_2",
         {{"zrodlo", "osm"},
          {"zrodlo_id", "n/3"},
          {"nazwa", "Gamma"},
          {"www", "https://facebook.com/gamma"}},
         true},
        {"rejestr",
         {{"zrodlo", "ceidg"},
          {"zrodlo_id", "c1"},
          {"nazwa", "Łukasz Nowak"},
          {"miasto", "Poznań"}},
         true},
        {"rejestr_ascii_wielkosc",
         {{"zrodlo", "ceidg"},
          {"zrodlo_id", "c2"},
          {"nazwa", " ŁUKASZ NOWAK "},
          {"miasto", "POZNAń"},
          {"szukanie", 1}},
         false},
        {"rejestr_polska_wielka_litera",
         {{"zrodlo", "ceidg"},
          {"zrodlo_id", "c3"},
          {"nazwa", "łukasz nowak"},
          {"miasto", "Poznań"}},
         true},
        {"rejestr_bez_miasta_1",
         {{"zrodlo", "ceidg"}, {"zrodlo_id", "c4"}, {"nazwa", "Delta"}},
         true},
        {"rejestr_bez_miasta_2",
         {{"zrodlo", "ceidg"}, {"zrodlo_id", "c5"}, {"nazwa", "delta"}, {"miasto", ""}},
         false},
        {"to_samo_id_zrodla",
         {{"zrodlo", "places"}, {"zrodlo_id", "p1"}, {"nazwa", "Alfa 2"}, {"szukanie", 2}},
         false},
        {"bez_nazwy", {{"zrodlo", "places"}, {"zrodlo_id", "p9"}, {"nazwa", "   "}}, false},
        {"nazwa_brak", {{"zrodlo", "places"}, {"zrodlo_id", "p10"}}, false},
        {"wykluczona",
         {{"zrodlo", "places"},
          {"zrodlo_id", "p11"},
          {"nazwa", "Omega"},
          {"www", "omega.pl"},
          {"szukanie", 3}},
         false},
    };
    // Has to be stored before the steps run, because the exclusion is looked up at the moment of
    // adding.
    b->x("INSERT INTO wykluczenia(wartosc, powod) VALUES ('omega.pl', 'klient')");
    for (const auto& k : kroki) {
        SCOPED_TRACE(k.nazwa);
        json przed = k.f;
        EXPECT_EQ(b->dodaj_firme(k.f).has_value(), k.nowa);
        EXPECT_EQ(k.f, przed);
    }
    // One row for each step marked as new.
    EXPECT_EQ(ile("SELECT count(*) n FROM firmy"), 6);
    auto platformy =
        b->q("SELECT www, domena FROM firmy WHERE zrodlo_id IN ('n/2','n/3') ORDER BY id");
    EXPECT_EQ(platformy[0]["www"], "https://facebook.com/beta");
    // A company on a shared platform is stored without a domain; with facebook.com as its domain,
    // Gamma would have been taken for Beta.
    EXPECT_TRUE(platformy[0]["domena"].is_null());
    EXPECT_EQ(b->q("SELECT domena FROM firmy WHERE zrodlo_id='p1'")[0]["domena"], "alfa.de");
    // Known companies were linked to their searches; the excluded one was not.
    auto linki = b->q("SELECT szukanie, firma_id FROM szukania_firmy ORDER BY szukanie, firma_id");
    ASSERT_EQ(linki.size(), 3u);
    // Search 1 found Alfa again through its domain (company 1) and Łukasz Nowak through name and
    // city (company 4); search 2 found Alfa by its source id. An empty result of dodaj_firme
    // therefore does not mean that nothing was written.
    EXPECT_EQ(linki[0]["firma_id"], 1);
    EXPECT_EQ(linki[1]["firma_id"], 4);
    EXPECT_EQ(linki[2].dump(), R"({"szukanie":2,"firma_id":1})");
}

TEST_F(BazaTest, DodajFirmeZapisujeKolumnyIDalszeKroki) {
    // One input that touches the side steps of an insert: a website without a scheme, a domain
    // that contradicts it, a mailbox with its source, a rejection by area, a pending geocoding
    // request, a key without a column (nip) and a search number of zero.
    json f = {{"zrodlo", "osm"},
              {"zrodlo_id", "n/7"},
              {"nazwa", " Piekarnia "},
              {"www", "piekarnia.pl/o-nas"},
              {"domena", "inna.pl"},
              {"lat", 52.1},
              {"opinie_google", 12},
              {"social", {{"Facebook", "https://facebook.com/ż"}}},
              {"email", " Biuro@Piekarnia.PL "},
              {"email_zrodlo", "https://piekarnia.pl/kontakt"},
              {"poza_obszarem", std::string(250, 'p')},
              {"do_geo", {{"lat", 52.1}, {"lon", 16.9}, {"km", 10.0}}},
              {"nip", "123"},
              {"szukanie", 0}};
    auto id = b->dodaj_firme(f);
    ASSERT_TRUE(id);
    auto r = b->q("SELECT * FROM firmy WHERE id=?", {*id})[0];
    EXPECT_EQ(r["nazwa"], " Piekarnia ");
    EXPECT_EQ(r["www"], "https://piekarnia.pl/o-nas");
    // The domain is worked out from the website, and the "inna.pl" passed in loses to it.
    EXPECT_EQ(r["domena"], "piekarnia.pl");
    EXPECT_EQ(r["lat"], 52.1);
    EXPECT_EQ(r["opinie_google"], 12);
    EXPECT_EQ(r["social"], R"({"Facebook": "https://facebook.com/ż"})");
    // A poza_obszarem text makes the company start as rejected, with "kolo" in odrzucil and the
    // text as the reason, cut from 250 to 200 characters. The row is still inserted, and its id
    // returned.
    EXPECT_EQ(r["status"], "odrzucona");
    EXPECT_EQ(r["odrzucil"], "kolo") << "no analysis lifts it";
    EXPECT_EQ(r["powod"], std::string(200, 'p'));
    EXPECT_EQ(r["wzbogacono"], "do_geo");
    // The area is kept as JSON beside the do_geo mark, so the distance can be judged once the
    // place is known. The keys stay in the order given; sorted, km would come first.
    EXPECT_EQ(r["obszar_filtr"], R"({"lat": 52.1, "lon": 16.9, "km": 10.0})");
    EXPECT_TRUE(r["kanaly"].is_null());
    auto k = b->q("SELECT * FROM kontakty");
    ASSERT_EQ(k.size(), 1u);
    EXPECT_EQ(k[0]["email"], "biuro@piekarnia.pl");
    EXPECT_EQ(k[0]["rola"], "adres ogólny");
    EXPECT_EQ(k[0]["zrodlo_url"], "https://piekarnia.pl/kontakt");
    // Ten characters are a date without the time, as in 2024-03-05.
    EXPECT_EQ(k[0]["zweryfikowano"].get<std::string>().size(), 10u);
    // Zero is no search number, so no link is written.
    EXPECT_EQ(ile("SELECT count(*) n FROM szukania_firmy"), 0);
}

TEST_F(BazaTest, DodajFirmePomijaSkrzynkeTechnicznaIPustySocial) {
    // The excluded mailbox is also a technical one. It is dropped from the input, so it neither
    // becomes a contact nor blocks the company through this entry.
    b->x("INSERT INTO wykluczenia(wartosc, powod) VALUES ('noreply@mapa.pl', 'inne')");
    struct Wiersz {
        const char* nazwa;
        json f;
        std::int64_t kontakty;
    };
    // An address without email_zrodlo is not stored as a contact, because its origin could not be
    // shown. An empty object and a plain text in social both end up as NULL.
    const Wiersz wiersze[] = {
        {"techniczna",
         {{"zrodlo_id", "1"},
          {"nazwa", "A1"},
          {"email", "noreply@mapa.pl"},
          {"email_zrodlo", "u"},
          {"social", json::object()}},
         0},
        {"bez_zrodla_adresu",
         {{"zrodlo_id", "2"}, {"nazwa", "A2"}, {"email", "biuro@a2.pl"}, {"social", "tekst"}},
         0},
        {"minimalny", {{"zrodlo", "lista"}, {"zrodlo_id", "3"}, {"nazwa", "A3"}}, 0},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        auto id = b->dodaj_firme(w.f);
        ASSERT_TRUE(id);
        EXPECT_EQ(b->q("SELECT count(*) n FROM kontakty WHERE firma_id=?", {*id})[0]["n"],
                  w.kontakty);
        auto r = b->q("SELECT * FROM firmy WHERE id=?", {*id})[0];
        EXPECT_TRUE(r["social"].is_null());
        EXPECT_EQ(r["status"], "nowa");
        EXPECT_TRUE(r["wzbogacono"].is_null());
    }
}

// Eight threads add the same 50 websites and the same 50 register entries. The source ids all
// differ, so the duplicates can be recognised only by domain, or by name and city. That works only
// if the lookup and the insert happen as one step; otherwise two threads could both find nothing
// and both insert.
TEST_F(BazaTest, WatkiDodajaceTeSamaFirmeWstawiajaJedenWiersz) {
    std::vector<std::thread> w;
    std::atomic<int> nowe{0};
    for (int i = 0; i < 8; ++i)
        w.emplace_back([&, i] {
            for (int j = 0; j < 50; ++j) {
                std::string n = std::to_string(j);
                nowe += b->dodaj_firme({{"zrodlo", "places"},
                                        {"zrodlo_id", "t" + std::to_string(i) + "_" + n},
                                        {"nazwa", "F" + n},
                                        {"www", "f" + n + ".de"}})
                            .has_value();
                nowe += b->dodaj_firme({{"zrodlo", "ceidg"},
                                        {"zrodlo_id", "c" + std::to_string(i) + "_" + n},
                                        {"nazwa", "Rejestr " + n},
                                        {"miasto", "Poznań"}})
                            .has_value();
            }
        });
    for (auto& t : w) t.join();
    // 800 calls, but 50 domains plus 50 register names, so 100 successes and 100 rows.
    EXPECT_EQ(nowe, 100);
    EXPECT_EQ(ile("SELECT count(*) n FROM firmy"), 100);
}

// --- card and geocoding cache ----------------------------------------------------------------

TEST_F(BazaTest, KartaFirmyDekodujeJsonIPodajeKontaktyIDrafty) {
    // The bare card shows what callers may rely on: analiza and kanaly are null when unset, while
    // social is an empty object and the two lists are empty arrays, so these can be walked without
    // a check.
    auto id = *b->dodaj_firme({{"zrodlo_id", "1"}, {"nazwa", "Karta"}});
    auto karta = *b->firma(id);
    EXPECT_TRUE(karta["analiza"].is_null());
    EXPECT_TRUE(karta["kanaly"].is_null());
    EXPECT_EQ(karta["social"], json::object());
    EXPECT_EQ(karta["kontakty"], json::array());
    EXPECT_EQ(karta["drafty"], json::array());

    // kanaly gets text that is not JSON. The card must turn it into null and still deliver the
    // other fields, so one bad column does not make a company unreadable.
    b->x("UPDATE firmy SET analiza=?, kanaly=?, social=? WHERE id=?",
         {R"({"emaile": ["a@b.pl"]})", "{zepsuty", R"({"Facebook": "x"})", id});
    for (int i = 0; i < 3; ++i)
        b->x("INSERT INTO drafty(firma_id, temat) VALUES (?,?)", {id, "T" + std::to_string(i)});
    b->x("INSERT INTO kontakty(firma_id, email) VALUES (?,?)", {id, "a@b.pl"});
    karta = *b->firma(id);
    EXPECT_EQ(karta["analiza"]["emaile"][0], "a@b.pl");
    EXPECT_TRUE(karta["kanaly"].is_null());
    EXPECT_EQ(karta["social"]["Facebook"], "x");
    EXPECT_EQ(karta["kontakty"].size(), 1u);
    ASSERT_EQ(karta["drafty"].size(), 3u);
    // Drafts come newest first, so T2, added last, leads the list. Each carries 8 fields rather
    // than the 21 of the table.
    EXPECT_EQ(karta["drafty"][0]["temat"], "T2");
    EXPECT_EQ(karta["drafty"][0]["rodzaj"], "mail");
    EXPECT_EQ(karta["drafty"][0].size(), 8u);
    EXPECT_FALSE(b->firma(id + 100));
}

TEST_F(BazaTest, GeocacheOdrozniaBrakOdZapisanegoPudla) {
    EXPECT_FALSE(b->geocache("k"));
    // Stores the fact that a lookup found no place. Afterwards the outer optional is set and both
    // coordinates are empty, which tells callers not to ask again; an empty outer optional means
    // the key was never looked up.
    b->zapisz_geocache("k", std::nullopt);
    auto p = b->geocache("k");
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->first);
    EXPECT_FALSE(p->second);
    b->zapisz_geocache("k", std::make_pair(52.1, 21.0));
    // A second write under the same key replaces the first, just as the coordinates replaced the
    // stored miss.
    b->zapisz_geocache("k", std::make_pair(52.2, 21.5));
    p = b->geocache("k");
    EXPECT_EQ(p->first, 52.2);
    EXPECT_EQ(p->second, 21.5);
}

// --- counters --------------------------------------------------------------------------------

TEST_F(BazaTest, LicznikiMiesieczneINieoznaczone) {
    // An optional, so that the clock can be put in place late and taken away in the middle of the
    // test with reset().
    std::optional<pelta::testy::ZegarTestowy> zegar;
    zegar.emplace(1709290000.0);  // early March 2024
    EXPECT_EQ(b->zuzycie("places"), 0);
    b->licz("places");
    b->licz("places");
    EXPECT_EQ(b->zuzycie("places"), 2);
    b->ustaw_licznik("places", 7);
    EXPECT_EQ(b->zuzycie("places"), 7);
    // 40 days are longer than any month, so the count must move to a new month and start from 0
    // while the March row is left alone.
    zegar->przesun(40 * 86400);  // April
    EXPECT_EQ(b->zuzycie("places"), 0);
    b->licz("places", 3);
    EXPECT_EQ(b->zuzycie("places"), 3);
    zegar.reset();

    // These counters have no month. One that was never written gives an empty optional, unlike
    // zuzycie, which gives 0.
    EXPECT_FALSE(b->stale("x"));
    b->dodaj_stale("x", 2.7);
    // Reading cuts the fraction: 2.7 gives 2, not 3.
    EXPECT_EQ(b->stale("x"), 2);
    b->dodaj_stale("x");
    EXPECT_EQ(b->stale("x"), 3);
    b->ustaw_stale("x", "5");
    EXPECT_EQ(b->stale("x"), 5);
    // The value comes as text and is parsed on writing, so a word is refused before it can be
    // stored and break later reads.
    EXPECT_THROW(b->ustaw_stale("x", "pięć"), std::invalid_argument);

    // The number of the current search is empty until the first one starts; nowe_szukanie raises
    // it and returns the new value.
    EXPECT_FALSE(b->biezace_szukanie());
    EXPECT_EQ(b->nowe_szukanie(), 1);
    EXPECT_EQ(b->biezace_szukanie(), 1);
    EXPECT_EQ(b->nowe_szukanie(), 2);
}

TEST_F(BazaTest, PokryciaIRozliczenia) {
    b->zapisz_pokrycie(" Poznań ", 10, json::array({"62.02", "43.32"}));
    // The city is trimmed and lowercased into the key and the codes are sorted before joining, so
    // this call updates the row of the first one instead of adding a second. The total 12.9 is
    // stored as 12.
    b->zapisz_pokrycie("poznań", 12.9, json::array({"43.32", "62.02"}));
    auto p = b->q("SELECT * FROM pokrycia");
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0]["miasto"], "poznań");
    EXPECT_EQ(p[0]["kody"], "43.32,62.02");
    EXPECT_EQ(p[0]["razem"], 12);

    b->zapisz_rozliczenie("k1", json::array({"a", "b"}));
    // Sets gotowe to 1, so that the next write under the same key has something to reset: it
    // replaces the ids and puts gotowe back to 0.
    b->odblokuj_rozliczenia();
    b->zapisz_rozliczenie("k1", json::array({"c"}));
    auto r = b->q("SELECT * FROM rozliczenia_ceidg");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["ids"], R"(["c"])");
    EXPECT_EQ(r[0]["gotowe"], 0);
    // This time is kept as a number of seconds, unlike the text stamps in the other tables.
    EXPECT_TRUE(r[0]["utworzono"].is_number_float());
    b->odblokuj_rozliczenia();
    EXPECT_EQ(ile("SELECT count(*) n FROM rozliczenia_ceidg WHERE gotowe=1"), 1);
}

}  // namespace

namespace {

// --- per-profile cache and start-up repair ---------------------------------------------------

TEST(BazaProfilu, JednaBazaNaProfilIAktywnyDlaPustegoId) {
    baza_pomoc::TymczasowyKatalog tmp;
    std::filesystem::create_directories(pelta::DANE() / "profile" / "a");
    auto& a = pelta::baza::baza("a");
    EXPECT_EQ(&a, &pelta::baza::baza("a"));
    // With "a" as the one profile there is, the call without an id must give the very same object,
    // not a second connection to its file. Comparing addresses proves it.
    EXPECT_EQ(&a, &pelta::baza::baza());
    EXPECT_TRUE(std::filesystem::exists(pelta::DANE() / "profile" / "a" / "pelta.db"));
}

TEST(PoAwarii, ZatrzymujePrzerwaneWysylkiIPomijaZepsutaBaze) {
    baza_pomoc::TymczasowyKatalog tmp;
    const auto profile = pelta::DANE() / "profile";
    for (const char* p : {"a", "b", "c"}) std::filesystem::create_directories(profile / p);
    // Profile b gets a file that is not a database. It must be reported and passed over, so that a
    // and c are repaired all the same.
    std::ofstream(profile / "b" / "pelta.db") << std::string(8192, 'x');
    for (const char* p : {"a", "c"}) {
        auto& b = pelta::baza::baza(p);
        // Three drafts for three outcomes: one not being sent, one caught in the middle of
        // sending, and one whose planned time is long past. Only the second may change.
        b.x("INSERT INTO drafty(status, plan, proby) VALUES ('do_akceptacji', NULL, 0)");
        b.x("INSERT INTO drafty(status, plan, proby) VALUES ('wysylanie', '2024-03-05T10:00:00', "
            "2)");
        b.x("INSERT INTO drafty(status, plan) VALUES ('zaplanowany', '2020-01-01T00:00:00')");
    }
    // The report about the broken profile goes to standard error, so it is captured here; the
    // capture has to be ended by GetCapturedStderr before another one can start.
    testing::internal::CaptureStderr();
    pelta::baza::po_awarii();
    std::string bledy = testing::internal::GetCapturedStderr();
    EXPECT_NE(bledy.find("Profil b: "), std::string::npos) << bledy;
    for (const char* p : {"a", "c"}) {
        SCOPED_TRACE(p);
        auto& b = pelta::baza::baza(p);
        auto d = b.q("SELECT status, plan, proby, blad FROM drafty ORDER BY id");
        EXPECT_EQ(d[0]["status"], "do_akceptacji");
        // The draft is stopped rather than planned again: after a crash nobody knows whether the
        // mail went out, and a retry could send it twice. The plan is cleared so that no time
        // remains to trigger it, the number of attempts is kept, and the message asks the user to
        // look in the sent folder.
        EXPECT_EQ(d[1]["status"], "zatrzymany");
        EXPECT_TRUE(d[1]["plan"].is_null());
        EXPECT_EQ(d[1]["proby"], 2);
        EXPECT_EQ(
            d[1]["blad"],
            "Program zamknął się w trakcie wysyłki. Sprawdź w skrzynce Wysłane, czy mail wyszedł, "
            "zanim wyślesz go ponownie.");
        EXPECT_EQ(d[2]["status"], "zaplanowany");
        auto j = b.q("SELECT typ, opis FROM dziennik");
        ASSERT_EQ(j.size(), 1u);
        EXPECT_EQ(j[0]["typ"], "wysylka");
        EXPECT_EQ(j[0]["opis"], "Draft 2: przerwana wysyłka, przeniesiony do zatrzymanych");
    }
    // A second start finds nothing left to repair.
    pelta::baza::po_awarii();
    // The repair picks drafts by the status wysylanie, which the first run has removed, so no
    // second journal line appears.
    EXPECT_EQ(pelta::baza::baza("a").q("SELECT count(*) n FROM dziennik")[0]["n"], 1);
}

}  // namespace

// The one owner of a company's status over its whole table: every writer of the program, run on
// its own road, finds the company in each state right at its write (the state is forced through
// the data store's statement hook just before the writer's statement, as a decision or another
// writer would leave it) and leaves the company as the table says.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pelta/baza.hpp"
#include "pelta/gemini.hpp"
#include "pelta/pliki.hpp"
#include "pelta/serwer/kampania.hpp"
#include "pelta/serwer/kolejka.hpp"
#include "pelta/serwer/kontakty.hpp"
#include "pelta/serwer/zadania_lista.hpp"
#include "pelta/smtp.hpp"
#include "pelta/ustawienia.hpp"
#include "pelta/wzbogacanie.hpp"
#include "tests/fake_smtp.hpp"
#include "tests/smtp_pomoc.hpp"
#include "tests/statusy_srodowisko.hpp"

namespace {

using namespace statusy_test;
using baza::Pisarz;

// The state a writer that asks for cel leaves a company in state s, read from the table.
std::string oczekiwany(Pisarz kto, const std::string& s, const std::string& cel) {
    // The rejecting party this writer stands for. stan_statusu needs it because a rejection is
    // kept apart by its source, as in odrzucona:uzytkownik and odrzucona:research, while cel
    // carries the bare word odrzucona.
    const std::string jako(baza::odrzuca_jako(kto));
    // The route has to be answered before the table is asked: its allowed list is empty, so the
    // lookup below would claim that the company stays in s.
    if (kto == Pisarz::trasa_statusu) return baza::stan_statusu(cel, jako);
    const auto& na = baza::dozwolone(kto, s);
    // A target the table does not allow means that the state stays as found. A sender asking for
    // wyslana on odrzucona:kolo finds nothing allowed, so odrzucona:kolo itself is expected back.
    if (std::find(na.begin(), na.end(), cel) == na.end()) return s;
    return baza::stan_statusu(cel, jako);
}

// Which statement of a road is its write for company fid (0: the road stores its own company),
// given the SQL and its values.
using Moment = std::function<bool(std::string_view, const baza::Parametry&, std::int64_t)>;

// The bound is tested first, so a statement with too few values is a plain mismatch. The type is
// tested before the comparison, and with fid 0 any integer in that place matches.
bool ma_id(const baza::Parametry& a, std::size_t i, std::int64_t fid) {
    return i < a.size() && a[i].is_number_integer() && (fid == 0 || a[i] == fid);
}
// The owner's status statement asking for cel; the company id at poz.
Moment status_do(std::string cel, std::size_t poz = 3) {
    // Both values are captured by copy because the returned function is run long after this call
    // has ended. The prefix test comes first, so a.at(0) is reached only for the status statement
    // and cannot throw on an unrelated statement without values. The circle's road passes 4 for
    // poz, since its id stands one place further.
    return [cel, poz](std::string_view sql, const baza::Parametry& a, std::int64_t fid) {
        return tekst::zaczyna(sql, STATUS) && a.at(0) == cel && ma_id(a, poz, fid);
    };
}
Moment zapis_analizy() {
    return [](std::string_view sql, const baza::Parametry& a, std::int64_t fid) {
        // The company id is the last value of the analysis statement. Were there no values,
        // a.size() - 1 would wrap to the largest size_t and ma_id would answer false on its bound
        // test.
        return tekst::zaczyna(sql, ZAPIS_ANALIZY) && ma_id(a, a.size() - 1, fid);
    };
}
// Matches the moment a new queue item is stored. The forced state therefore lands after all checks
// made earlier on the road, and a refusal seen by the test has to come from the insert itself.
Moment wstawienie_pozycji() {
    return [](std::string_view sql, const baza::Parametry& a, std::int64_t fid) {
        return tekst::zaczyna(sql, "INSERT INTO drafty(") && ma_id(a, 0, fid);
    };
}
// The rewrite statement names the queue item and not the company, so the item at place 3 is first
// turned into its company through the fixture. The fixture is held by reference, so this moment
// may not outlive the test that made it.
Moment przepisanie_pozycji(Statusy& t) {
    return [&t](std::string_view sql, const baza::Parametry& a, std::int64_t fid) {
        return tekst::zaczyna(sql, PRZEPISANIE) && t.firma_pozycji(a.at(3)) == fid;
    };
}
// The company id a moment concerns.
std::int64_t id_z(const baza::Parametry& a, std::string_view sql) {
    // Needed for a road begun with fid 0, where the id is known only once the statement comes. The
    // import is the one such road, and its analysis statement has the id last.
    if (tekst::zaczyna(sql, ZAPIS_ANALIZY)) return a.back().get<std::int64_t>();
    return a.at(3).get<std::int64_t>();
}

// One road of one writer: the company it works on, the status it asks for, the statement that
// is its write and the run itself; with pozycja, whether it made (or wrote anew) its queue item
// is checked too.
enum class Pozycja { nie, nowa, przepisana };
// The fields are used in a fixed order: firma prepares the company, the hook is armed with moment,
// uruchom runs the road with the same id and name, and cel and pozycja then decide what is
// checked.
struct Droga {
    Pisarz kto;
    const char* opis;
    // The bare status, without the source of a rejection; oczekiwany adds the source from the
    // writer.
    const char* cel;
    // Runs before the hook is armed, so statements of the preparation cannot be taken for the
    // road's write. Returns the company id, or 0 when the road stores the company itself.
    std::function<std::int64_t(const std::string& n)> firma;
    Moment moment;
    std::function<void(std::int64_t fid, const std::string& n)> uruchom;
    // With the default the queue item is not checked, which suits roads that write nothing but the
    // company.
    Pozycja pozycja = Pozycja::nie;
};

// Crosses each road with each state. A round clears the data, prepares a fresh company, arms the
// statement hook, runs the road, and compares the company with what oczekiwany reads from the
// table. Because the state is swapped right before the write, a writer that decided on a status
// read earlier would be caught here.
TEST_F(Statusy, KazdyPisarzWKazdymStanieZostawiaFirmeJakMowiTabela) {
    // Given to do_napisania by the three research roads, which are to end in odrzucona and not in
    // a message.
    const json zamknieta = {{"zamknieta", true}};
    // The settings are read when the step runs, so they include whatever the road's preparation
    // changed. The step has to answer ok for each forced state, also when the table keeps the
    // company where it is.
    const auto krok = [&](std::int64_t fid, const std::string&) {
        EXPECT_EQ(wz::_krok_firmy(pid, B(), pelta::ustawienia::wczytaj(pid), fid), "ok");
    };
    // Ignores the id: the campaign picks its companies itself, so the round depends on the cleared
    // data and on the moment matching this company. The task has to end as gotowe even when its
    // write is turned down.
    const auto kampania = [&](std::int64_t, const std::string&) {
        EXPECT_EQ(uruchom("kampania",
                          [](serwer::Zadanie& z, const std::string& p) {
                              serwer::_kampania(z, p, json::object());
                          })["stan"],
                  "gotowe");
    };
    // The customer-named list and the contact search call the analysis step itself.
    const auto analiza_wprost = [&](Pisarz kto) {
        // kto is copied while the rest is taken by reference: the parameter is gone by the time
        // the road runs, but the fixture still lives. The company has to exist already, as its
        // record is dereferenced without a test.
        return [&, kto](std::int64_t fid, const std::string&) {
            serwer::_analizuj_firme(B(), pelta::ustawienia::wczytaj(pid), *B().firma(fid), kto);
        };
    };
    // The row repeats the name, site and domain built from n, so that the task arrives at the
    // company prepared for this round. If it stored another one, the moment would wait for an id
    // that does not come and the round would fail.
    const auto wiersz_listy = [&](std::int64_t, const std::string& n) {
        const json w = {
            {"nazwa", "Firma " + n},       {"miasto", ""}, {"www", strony.www(domena(n))},
            {"email", "jan@" + domena(n)}, {"adres", ""},  {"telefon", ""}};
        serwer::_firma_z_listy(pid, pelta::ustawienia::wczytaj(pid), B(), w);
    };
    // No score reaches the threshold: the campaign writes nothing after its analysis.
    const auto do_analizy_poza_kampania = [&](const std::string& n) {
        // The threshold has to be set before the campaign runs. Otherwise the campaign could go on
        // to an item for the same company, and the status at the end would be that of the item and
        // not of the analysis.
        ustawienia({{"odbiorcy", {{"min_ocena", 1000}}}});
        return do_analizy(n);
    };
    // The functions hold the fixture and the local helpers by reference, so the list is usable
    // only inside this test. The contact status has two entries because it can ask for two
    // targets, brak_kontaktu and analizowana, and both need a run.
    const std::vector<Droga> drogi = {
        {Pisarz::trasa_statusu, "the status route", "odrzucona",
         [&](const std::string& n) { return do_napisania(n); }, status_do("odrzucona"),
         [&](std::int64_t fid, const std::string&) {
             post("/api/firma/" + std::to_string(fid) + "/status", {{"status", "odrzucona"}});
         }},
        {Pisarz::analiza_importu, "the import's analysis", "analizowana",
         [](const std::string&) { return std::int64_t{0}; }, zapis_analizy(),
         [&](std::int64_t, const std::string& n) {
             // The company is born from this CSV line, which is why the road starts with fid 0 and
             // learns the id from the analysis statement.
             post("/api/import",
                  {{"csv", "Firma " + n + ";" + strony.www(domena(n)) + ";biuro@" + domena(n)}},
                  true);
         }},
        {Pisarz::analiza_partii, "the batch analysis", "analizowana",
         [&](const std::string& n) { return do_analizy(n); }, zapis_analizy(),
         [&](std::int64_t fid, const std::string&) {
             post("/api/analizuj", {{"ids", {fid}}}, true);
         }},
        {Pisarz::analiza_kampanii, "the campaign's analysis", "analizowana",
         do_analizy_poza_kampania, zapis_analizy(), kampania},
        {Pisarz::analiza_listy, "the list task's analysis", "analizowana",
         [&](const std::string& n) { return do_analizy(n); }, zapis_analizy(),
         analiza_wprost(Pisarz::analiza_listy)},
        {Pisarz::analiza_wzbogacania, "the worker's analysis", "analizowana",
         [&](const std::string& n) { return do_analizy(n); }, zapis_analizy(), krok},
        {Pisarz::analiza_kontaktu, "the contact search's analysis", "analizowana",
         [&](const std::string& n) { return do_analizy(n); }, zapis_analizy(),
         analiza_wprost(Pisarz::analiza_kontaktu)},
        {Pisarz::status_kontaktu, "the contact status, no contact left", "brak_kontaktu",
         [&](const std::string& n) { return B().x("INSERT INTO firmy(nazwa) VALUES (?)", {n}); },
         status_do("brak_kontaktu"),
         [&](std::int64_t fid, const std::string&) { serwer::_status_kontaktu(B(), fid); }},
        {Pisarz::status_kontaktu, "the contact status, a mailbox found", "analizowana",
         [&](const std::string& n) { return do_napisania(n); }, status_do("analizowana"),
         [&](std::int64_t fid, const std::string&) { serwer::_status_kontaktu(B(), fid); }},
        {Pisarz::research_kampanii, "closed by the campaign's research", "odrzucona",
         [&](const std::string& n) { return do_napisania(n, zamknieta); }, status_do("odrzucona"),
         kampania},
        {Pisarz::research_listy, "closed by the list task's research", "odrzucona",
         [&](const std::string& n) { return do_napisania(n, zamknieta); }, status_do("odrzucona"),
         wiersz_listy},
        {Pisarz::research_wzbogacania, "closed by the worker's research", "odrzucona",
         [&](const std::string& n) { return do_napisania(n, zamknieta); }, status_do("odrzucona"),
         krok},
        {Pisarz::kolo, "outside the map circle", "odrzucona",
         [&](const std::string& n) { return poza_kolem(n); }, status_do("odrzucona", 4), krok},
        {Pisarz::pozycja_karty, "the card's draft", "draft",
         [&](const std::string& n) { return do_napisania(n); }, wstawienie_pozycji(),
         [&](std::int64_t fid, const std::string&) {
             post("/api/firma/" + std::to_string(fid) + "/draft", json::object(), false, false);
         },
         Pozycja::nowa},
        {Pisarz::pozycja_zbiorcza, "the bulk message task", "draft",
         [&](const std::string& n) { return do_napisania(n); }, wstawienie_pozycji(),
         [&](std::int64_t fid, const std::string&) {
             post("/api/firmy/drafty", {{"ids", {fid}}}, true);
         },
         Pozycja::nowa},
        {Pisarz::pozycja_listy, "the list task's item", "draft",
         [&](const std::string& n) { return do_napisania(n); }, wstawienie_pozycji(), wiersz_listy,
         Pozycja::nowa},
        {Pisarz::pozycja_kampanii, "the campaign's item", "draft",
         [&](const std::string& n) { return do_napisania(n); }, wstawienie_pozycji(), kampania,
         Pozycja::nowa},
        {Pisarz::pozycja_wzbogacania, "the worker's item", "draft",
         [&](const std::string& n) { return do_napisania(n); }, wstawienie_pozycji(), krok,
         Pozycja::nowa},
        {Pisarz::przepisanie_wzbogacania, "the worker's rewrite", "draft",
         [&](const std::string& n) { return z_szablonem(n); }, przepisanie_pozycji(*this), krok,
         Pozycja::przepisana},
        {Pisarz::przepisanie_ai, "the user's rewrite from the start", "draft",
         [&](const std::string& n) { return z_szablonem(n); }, przepisanie_pozycji(*this),
         [&](std::int64_t fid, const std::string&) {
             // The item id is looked up at the time of the run, as the item exists only after
             // z_szablonem has prepared the company.
             post("/api/draft/" + std::to_string(pozycja_firmy(fid)) + "/ai", json::object());
         },
         Pozycja::przepisana},
        {Pisarz::wysylka_pojedyncza, "single approval", "wyslana",
         [&](const std::string& n) { return do_wysylki(n, "do_akceptacji"); }, status_do("wyslana"),
         [&](std::int64_t fid, const std::string&) {
             post("/api/draft/" + std::to_string(pozycja_firmy(fid)) + "/akceptuj", json::object());
         }},
        {Pisarz::wysylka_zbiorcza, "batch approval in test mode", "wyslana",
         [&](const std::string& n) { return do_wysylki(n, "do_akceptacji"); }, status_do("wyslana"),
         [&](std::int64_t fid, const std::string&) {
             post("/api/drafty/akceptuj", {{"ids", {pozycja_firmy(fid)}}});
         }},
        {Pisarz::wysylka_w_tle, "the background sender", "wyslana",
         [&](const std::string& n) { return do_wysylki(n, "zaplanowany"); }, status_do("wyslana"),
         [&](std::int64_t, const std::string&) { serwer::przebieg_wysylacza(); }},
        {Pisarz::przebieg_listy, "the exclusion list's pass", "wykluczona",
         [&](const std::string& n) { return do_napisania(n); }, status_do("wykluczona"),
         [&](std::int64_t, const std::string& n) {
             // The entry is the domain built from this round's n, so the pass has to find the
             // company through its domain, with no id given.
             post("/api/wykluczenia", {{"wartosc", domena(n)}, {"powod", "klient"}});
         }},
    };

    // Counts distinct writers, since a writer may have more than one road: the 24 roads here
    // belong to 23 writers. A writer added to the table without a road makes the sizes differ.
    std::set<Pisarz> objete;
    for (const Droga& d : drogi) objete.insert(d.kto);
    EXPECT_EQ(objete.size(), baza::pisarze().size()) << "every writer of the table has a road";

    std::vector<std::string> stany(baza::STANY.begin(), baza::STANY.end());
    // INNY is tried next to the table's own states. The rules test below expects that no writer
    // may move a company out of it.
    stany.push_back(INNY);
    // Runs on over all roads and states, so names and domains built from it do not repeat within
    // the test.
    int i = 0;
    for (const Droga& d : drogi)
        for (const std::string& s : stany) {
            SCOPED_TRACE(std::string(d.opis) + ", company found in state " + s);
            // Roads such as the campaign and the background sender take no id, so a company left
            // from the round before would be worked on as well.
            wyczysc();
            const std::string n = std::to_string(++i);
            const std::int64_t fid = d.firma(n);
            std::optional<std::int64_t> trafiona;
            baza::_ustaw_przed_poleceniem([&](std::string_view sql, const baza::Parametry& a) {
                // Only the first matching statement gets the forced state; what the road writes
                // afterwards meets the company as the road itself left it.
                if (trafiona || !d.moment(sql, a, fid)) return;
                // Set before wymus, so that if forcing the state brings the hook up again, the
                // test above already turns it away.
                trafiona = fid ? fid : id_z(a, sql);
                wymus(*trafiona, s);
            });
            d.uruchom(fid, n);
            // The hook refers to variables of this round, so it has to be gone before they are,
            // and also before the ASSERT below, which may leave the test at once.
            baza::_ustaw_przed_poleceniem({});
            // Stops the test when the write was not reached: trafiona is dereferenced from here
            // on, and a comparison without the forced state would prove nothing.
            ASSERT_TRUE(trafiona) << "the road reached its write";
            const json f = *B().firma(*trafiona);
            EXPECT_EQ(baza::stan_firmy(f), oczekiwany(d.kto, s, d.cel));
            // Refusing an item is a separate question from allowing a status. On INNY no status is
            // allowed, yet nothing is refused, so the item is made and the company still stays in
            // INNY.
            const bool odmowa = baza::odmowa_pozycji(d.kto, s);
            if (d.pozycja == Pozycja::nowa) {
                EXPECT_EQ(B().ile("SELECT count(*) n FROM drafty WHERE firma_id=? AND "
                                  "status='do_akceptacji'",
                                  {*trafiona}),
                          odmowa ? 0 : 1);
            }
            if (d.pozycja == Pozycja::przepisana) {
                // The author tells which text the item holds: a refused rewrite leaves the
                // template and its author, and one that goes through leaves AI.
                EXPECT_EQ(
                    B().q("SELECT autor FROM drafty WHERE firma_id=?", {*trafiona}).at(0)["autor"],
                    odmowa ? SZABLON : "AI");
            }
            // Compared as a string_view because cel is a plain char pointer, and == on two of
            // those would compare addresses.
            if (std::string_view(d.cel) == "wyslana") {
                EXPECT_EQ(B().q("SELECT status FROM drafty WHERE firma_id=?", {*trafiona})
                              .at(0)["status"],
                          "wyslany_test")
                    << "the mail went out whatever the company's state";
            }
            if (d.kto == Pisarz::kolo) {
                // A move the table turns down and a company already in the target state both give
                // back s, and in both cases powod has to stay empty.
                EXPECT_EQ(tekst::prawda(f["powod"]), baza::stan_firmy(f) != s)
                    << "only with the move";
            }
        }
}

// The rules the table holds, each over every writer and state, whatever the table's layout.
TEST(TabelaStatusow, TrzymaDecyzjeUzytkownikaIZapisyKontaktu) {
    // Works on the table alone, without a database. The rules are stated apart from the table, so
    // an edit to the table that breaks one of them fails here, while the roads test, which reads
    // its expectations from the table, would follow the edit.
    std::vector<std::string> stany(baza::STANY.begin(), baza::STANY.end());
    stany.push_back(INNY);
    const std::set<Pisarz> analizy = {Pisarz::analiza_importu,     Pisarz::analiza_partii,
                                      Pisarz::analiza_kampanii,    Pisarz::analiza_listy,
                                      Pisarz::analiza_wzbogacania, Pisarz::analiza_kontaktu};
    const std::set<Pisarz> wysylki = {Pisarz::wysylka_pojedyncza, Pisarz::wysylka_zbiorcza,
                                      Pisarz::wysylka_w_tle};
    // The four sources of a rejection are listed apart because the rules treat them differently:
    // an analysis may lift those of analiza and research, but not those of uzytkownik and kolo.
    const std::set<std::string> odrzucone = {"odrzucona:uzytkownik", "odrzucona:analiza",
                                             "odrzucona:research", "odrzucona:kolo"};
    for (Pisarz kto : baza::pisarze())
        for (const std::string& s : stany) {
            SCOPED_TRACE(std::string(baza::nazwa_pisarza(kto)) + " on " + s);
            const auto& na = baza::dozwolone(kto, s);
            auto moze = [&](const char* cel) {
                return std::find(na.begin(), na.end(), cel) != na.end();
            };
            // The empty list is what makes the separate branch in oczekiwany necessary. The
            // remaining rules speak of table entries, so the route skips them.
            if (kto == Pisarz::trasa_statusu) {
                EXPECT_TRUE(na.empty()) << "the route sets any value, outside the table";
                continue;
            }
            // Item writers are recognised by the start of their name, so a new one named this way
            // falls under the refusal rules at once. The worker's rewrite is added by hand; the
            // user's own rewrite is left out, and so is expected not to be refused in an excluded
            // or rejected state.
            const bool pozycja = tekst::zaczyna(baza::nazwa_pisarza(kto), "pozycja") ||
                                 kto == Pisarz::przepisanie_wzbogacania;
            if (s == "wykluczona" || s == INNY) {
                EXPECT_TRUE(na.empty());
            }
            // Two writers are exempt. The list pass has to be able to exclude a rejected company,
            // as required further down, and the list task's item is not refused on a rejection.
            if (s == "odrzucona:uzytkownik" && kto != Pisarz::przebieg_listy &&
                kto != Pisarz::pozycja_listy) {
                EXPECT_TRUE(na.empty()) << "a user's rejection stands";
            }
            if (analizy.count(kto)) {
                // An analysis may not pull a company back from a later stage, nor undo the
                // circle's rejection, which does not rest on an analysis.
                if (s == "draft" || s == "wyslana" || s == "odrzucona:kolo") {
                    EXPECT_TRUE(na.empty());
                }
                // These targets belong to other writers, so an analysis may not ask for them from
                // any state.
                for (const char* nie : {"nowa", "draft", "wyslana", "wykluczona"})
                    EXPECT_FALSE(moze(nie)) << nie;
                if (s == "odrzucona:analiza" || s == "odrzucona:research") {
                    EXPECT_TRUE(moze("analizowana")) << "the program's own rejection is lifted";
                }
            }
            if (wysylki.count(kto) && odrzucone.count(s)) {
                EXPECT_TRUE(na.empty()) << "a send replaces no rejection";
            }
            if (kto == Pisarz::przebieg_listy) {
                // Holds in both directions: the pass has to be able to exclude from nowa or from
                // any of the rejections, and has to leave wyslana, wykluczona and INNY as they
                // are.
                EXPECT_EQ(moze("wykluczona"), s != "wyslana" && s != "wykluczona" && s != INNY);
            } else {
                EXPECT_FALSE(moze("wykluczona")) << "only the list pass excludes";
            }
            if (s == "wykluczona") {
                EXPECT_EQ(baza::odmowa_pozycji(kto, s), pozycja);
            }
            if (odrzucone.count(s)) {
                // The list task's item is the one exception, and only for rejections: on
                // wykluczona the rule above expects it to be refused like the other items.
                EXPECT_EQ(baza::odmowa_pozycji(kto, s), pozycja && kto != Pisarz::pozycja_listy);
            }
            if (s == INNY || s == "nowa" || s == "draft") {
                // INNY is among them although no status may be written there: the item goes
                // through and the company's state stays.
                EXPECT_FALSE(baza::odmowa_pozycji(kto, s));
            }
        }
}

// A campaign and its repeat on the map after the user excluded or rejected unanalysed
// companies: each keeps its decision, is not analysed, gets no item and counts in no figure of
// the summary, while an ordinary company of the same kind is analysed and written to.
TEST_F(Statusy, KampaniaIPowtorkaPomijajaFirmyWykluczoneIOdrzucone) {
    ustawienia_odbiorcow(0);
    std::vector<std::int64_t> zdecydowane;
    const char* nazwy[] = {"Alfa", "Beta", "Gamma", "Delta"};
    // Each decision takes its company name by index, so nazwy needs at least as many entries as
    // decyzje() has.
    for (std::size_t i = 0; i < decyzje().size(); ++i) {
        const std::string n = nazwy[i];
        const std::int64_t fid = do_analizy(n);
        // Renamed before the decision is made, because podejmij is given this same name and it has
        // to agree with the stored one.
        B().x("UPDATE firmy SET nazwa=? WHERE id=?", {"Zakład " + n, fid});
        podejmij(decyzje()[i], fid, "Zakład " + n, domena(n));
        zdecydowane.push_back(fid);
    }
    const std::int64_t zwykla = do_analizy("zwykla");
    // The order matters: the repeat runs on the data the first campaign left. The ordinary company
    // then already has its item, hence 1 mail in the first summary and 0 in the second.
    for (const json& cialo : {json::object(), json{{"ponow", "osm"}}}) {
        SCOPED_TRACE(cialo.dump());
        const json z = post("/api/kampania", cialo, true);
        const json r = serwer::_zadanie(z["zadanie"].get<std::string>())->migawka();
        ASSERT_EQ(r["stan"], "gotowe") << r["opis"];
        const std::string opis = tekst::join(r["opis_tl"].get<std::vector<std::string>>(), "");
        if (cialo.empty()) {
            EXPECT_TRUE(tekst::zawiera(opis, "Gotowe: 1 mail do zatwierdzenia")) << opis;
            EXPECT_TRUE(
                tekst::zawiera(opis, "Firmy z e-mailem: 1, tylko z adresem pocztowym (list): 0."))
                << opis;
            EXPECT_TRUE(tekst::zawiera(
                opis, "Firm z kontaktem (e-mail albo adres do listu): 1 z 1 wszystkich."))
                << opis;
        } else {
            EXPECT_TRUE(tekst::zawiera(opis, "Gotowe: 0 maili do zatwierdzenia")) << opis;
            EXPECT_FALSE(tekst::zawiera(opis, "Firm z kontaktem")) << opis;
        }
        for (std::size_t i = 0; i < zdecydowane.size(); ++i) {
            SCOPED_TRACE(decyzje()[i].nazwa);
            const json f = *B().firma(zdecydowane[i]);
            EXPECT_EQ(baza::stan_firmy(f), decyzje()[i].stan);
            EXPECT_TRUE(f["analiza"].is_null());
            EXPECT_EQ(f["drafty"], json::array());
        }
        const json f = *B().firma(zwykla);
        EXPECT_EQ(f["status"], "draft");
        // Checked after both runs, so the repeat may not add a second item to the one from the
        // first campaign.
        ASSERT_EQ(f["drafty"].size(), 1u);
        EXPECT_EQ(f["drafty"][0]["status"], "do_akceptacji");
    }
}

// The worker's analysis of companies never analysed that already hold a draft or a sent mail
// keeps their status and stores the analysis; a new one is analysed as usual.
TEST_F(Statusy, AnalizaWTlePozostawiaDraftIWyslana) {
    // Maps the status before the worker's run to the one expected after it; only nowa is to
    // change.
    const std::map<std::string, std::string> przed = {
        {"wyslana", "wyslana"}, {"draft", "draft"}, {"nowa", "analizowana"}};
    std::map<std::string, std::int64_t> firmy;
    for (const auto& [status, po] : przed) {
        firmy[status] = do_analizy(status);
        // Written straight to the table, past the owner of the status, to get a company that has a
        // later status but no analysis yet.
        B().x("UPDATE firmy SET status=? WHERE id=?", {status, firmy[status]});
    }
    // Steps the worker until it reports nothing left to do. The limit of 20 turns a worker that
    // does not come to rest into failed checks instead of an endless test.
    for (int i = 0; i < 20 && wz::krok(pid) != wz::BRAK; ++i) {
    }
    for (const auto& [status, po] : przed) {
        SCOPED_TRACE(status);
        const json f = *B().firma(firmy[status]);
        EXPECT_EQ(f["status"], po);
        EXPECT_TRUE(f["analiza"].is_object()) << "the analysis is stored";
    }
}

// A mail on its way while the user excludes or rejects its company (the decision lands between
// the claim and the end of the send: at the end of the data on the mail server when live, at the
// message file's write in test mode): the mail counts as sent and the company keeps the decision.
TEST_F(Statusy, DecyzjaPodczasWysylkiZostajePoWyslaniu) {
    struct Wysylka {
        const char* nazwa;
        const char* status_pozycji;
        std::function<void(Statusy& t, std::int64_t did)> wyslij;
    };
    const Wysylka wysylki[] = {
        {"single approval", "do_akceptacji",
         [](Statusy& t, std::int64_t did) {
             const json o =
                 t.post("/api/draft/" + std::to_string(did) + "/akceptuj", {{"potwierdzam", true}});
             EXPECT_EQ(o["wyslano"], true) << o.dump();
         }},
        {"background sender", "zaplanowany",
         [](Statusy&, std::int64_t) { serwer::przebieg_wysylacza(); }},
    };
    // Lets the client accept the certificate of the local mail server. The setting outlives the
    // test unless it is taken back, which the last line does.
    pelta::smtp::_ustaw_pakiet_ca(pelta::testy::Certyfikaty::wspolne().ca);
    int n = 0;
    for (const bool na_zywo : {true, false})
        for (const Wysylka& w : wysylki)
            for (const Decyzja& d : decyzje()) {
                SCOPED_TRACE(std::string(na_zywo ? "live, " : "test mode, ") + w.nazwa + ", " +
                             d.nazwa);
                wyczysc();
                const std::string nr = std::to_string(++n);
                const std::int64_t fid = do_wysylki(nr, w.status_pozycji);
                const std::int64_t did = pozycja_firmy(fid);
                const std::string firma = B().firma(fid)->at("nazwa");
                bool podjeta = false;
                // Called from two hooks, and possibly more than once, so the first call takes the
                // decision and the others do nothing. Finding the item in wysylanie proves that
                // the decision falls after the claim and before the end of the send.
                auto decyzja = [&] {
                    if (podjeta) return;
                    podjeta = true;
                    EXPECT_EQ(B().q("SELECT status FROM drafty WHERE id=?", {did})[0]["status"],
                              "wysylanie");
                    podejmij(d, fid, firma, domena(nr));
                };
                pelta::testy::UstawieniaSmtp us;
                us.certyfikat = pelta::testy::Certyfikaty::wspolne().serwer;
                us.klucz = pelta::testy::Certyfikaty::wspolne().klucz;
                us.przed_krokiem = [&](const std::string& krok) {
                    if (krok == "KONIEC") decyzja();
                };
                // Started before the settings are stored, because they need the port it listens
                // on; its callback has to be in us by then.
                pelta::testy::FakeSmtp serwer_smtp(us);
                ustawienia({{"tryb_testowy", !na_zywo},
                            {"nadawca",
                             {{"smtp_host", "localhost"},
                              {"smtp_port", serwer_smtp.port()},
                              {"smtp_uzytkownik", ""},
                              {"smtp_haslo", pelta::testy::HASLO}}}});
                // Both hooks are armed in both modes, and the guard in decyzja settles which comes
                // first. Returning 0 leaves the write to go on, since the send is expected to
                // succeed.
                pelta::pliki::_ustaw_awarie(
                    [&](pelta::pliki::Krok, const std::filesystem::path& p) {
                        if (tekst::zawiera(p.filename().string(), ".eml")) decyzja();
                        return 0;
                    });
                w.wyslij(*this, did);
                // Taken off before the checks, and before the variables it refers to leave their
                // scope.
                pelta::pliki::_ustaw_awarie({});
                EXPECT_TRUE(podjeta);
                // Separates the modes: the live send hands exactly one message to the server,
                // while the test send may not hand over any.
                EXPECT_EQ(serwer_smtp.dane().size(), na_zywo ? 1u : 0u);
                EXPECT_EQ(B().q("SELECT status FROM drafty WHERE id=?", {did})[0]["status"],
                          na_zywo ? "wyslany" : "wyslany_test");
                EXPECT_EQ(baza::stan_firmy(*B().firma(fid)), d.stan);
            }
    pelta::smtp::_ustaw_pakiet_ca(std::nullopt);
}

// A scheduled mail whose company the user excludes before it is due is stopped by the gateway's
// exclusion rule at send time, and nothing is written.
TEST_F(Statusy, ZaplanowanyMailWykluczonejFirmyZatrzymany) {
    const std::int64_t fid = do_wysylki("1", "zaplanowany");
    const std::int64_t did = pozycja_firmy(fid);
    // The exclusion comes through the status route and not the list, so the gateway has to refuse
    // by the company's status, as the description checked below says.
    post("/api/firma/" + std::to_string(fid) + "/status", {{"status", "wykluczona"}});
    bool zapis = false;
    pelta::pliki::_ustaw_awarie([&](pelta::pliki::Krok, const std::filesystem::path& p) {
        // Gathers over all calls, so a message file at any point of the run is noticed.
        zapis = zapis || tekst::zawiera(p.filename().string(), ".eml");
        return 0;
    });
    serwer::przebieg_wysylacza();
    pelta::pliki::_ustaw_awarie({});
    EXPECT_FALSE(zapis);
    const json d = B().q("SELECT status, bramka FROM drafty WHERE id=?", {did}).at(0);
    EXPECT_EQ(d["status"], "zatrzymany");
    bool regula = false;
    // The gateway's result is stored as JSON text. Text that cannot be read becomes an empty list,
    // leaves regula false and so fails the check after the loop.
    const json bramka = tekst::loads(d["bramka"].get<std::string>()).value_or(json::array());
    for (const json& r : bramka)
        if (r["regula"] == "wykluczenia") {
            regula = true;
            EXPECT_EQ(r["ok"], false);
            EXPECT_EQ(r["opis"], "Firma jest wykluczona (status w bazie firm)");
        }
    EXPECT_TRUE(regula);
    EXPECT_EQ(B().firma(fid)->at("status"), "wykluczona");
}

// A hand edit of a template item lands right before the worker writes the item anew: the item
// keeps exactly the edit and the template's other fields, and the worker asks the model no more
// for it; without an edit the model's text lands.
TEST_F(Statusy, RecznaPoprawkaSzablonuZostajeAPrzepisanieSieKonczy) {
    struct Poprawka {
        const char* nazwa;
        const char* pole;  // "" for no edit
    };
    const Poprawka poprawki[] = {{"subject only", "temat"},
                                 {"text only", "tresc"},
                                 {"address only", "adres"},
                                 {"no edit", ""}};
    int n = 0;
    for (const char* rodzaj : {"mail", "list"})
        for (const Poprawka& p : poprawki) {
            SCOPED_TRACE(std::string(rodzaj) + ", " + p.nazwa);
            wyczysc();
            const std::string nr = std::to_string(++n);
            const bool list = std::string_view(rodzaj) == "list";
            const std::int64_t fid = z_szablonem(nr);
            const std::int64_t did = pozycja_firmy(fid);
            const std::string pole_adresu = list ? "do_adres" : "do_email";
            if (list) {
                // A company reachable only by post: its person has no mailbox.
                B().x("UPDATE kontakty SET email=NULL WHERE firma_id=?", {fid});
                B().x("UPDATE drafty SET rodzaj='list', do_email=NULL, do_adres=? WHERE id=?",
                      {"Jan Kos\nFirma " + nr + "\nul. Polna 3\n61-001 Poznań", did});
            }
            // The address column is read under one alias, so mail and letter can be compared by
            // the same key. Taken before the edit, it shows what the untouched fields have to
            // keep.
            const json szablon = B().q("SELECT temat, tresc, " + pole_adresu +
                                           " adres, autor FROM drafty WHERE id=?",
                                       {did})
                                     .at(0);
            // Starts as a full copy of the template and then has at most one field changed. For
            // the subject case on a mail, temat becomes the new subject while tresc and do_email
            // are sent as they were, so one comparison covers both the edit and the kept fields.
            json edycja = {{"temat", szablon["temat"]},
                           {"tresc", szablon["tresc"]},
                           {pole_adresu, szablon["adres"]}};
            const std::string pole = p.pole;
            if (pole == "temat") edycja["temat"] = "Mój temat";
            if (pole == "tresc") edycja["tresc"] = "Mój tekst.";
            if (pole == "adres")
                edycja[pole_adresu] = list ? "Jan Kos\nFirma " + nr + "\nul. Leśna 8\n61-002 Poznań"
                                           : "jan@inna-" + nr + ".pl";
            bool poprawiono = false;
            // Saves the edit after the model has been asked and just before its text is stored.
            // The item id is tested last, so a.at(3) is read only from a rewrite statement.
            // poprawiono is set before the request, so statements of that request cannot start a
            // second edit.
            baza::_ustaw_przed_poleceniem([&](std::string_view sql, const baza::Parametry& a) {
                if (poprawiono || pole.empty() || !tekst::zaczyna(sql, PRZEPISANIE) ||
                    a.at(3) != did)
                    return;
                poprawiono = true;
                post("/api/draft/" + std::to_string(did), edycja);
            });
            // Taken as a base so that only the growth counts, whatever requests came before this
            // point.
            const std::size_t przed = zaplecze.zadania("/v1/ai").size();
            EXPECT_EQ(wz::_krok_firmy(pid, B(), pelta::ustawienia::wczytaj(pid), fid), "ok");
            baza::_ustaw_przed_poleceniem({});
            EXPECT_EQ(zaplecze.zadania("/v1/ai").size(), przed + 1) << "one text written";
            EXPECT_EQ(poprawiono, !pole.empty());
            const json d = B().q("SELECT temat, tresc, " + pole_adresu +
                                     " adres, autor FROM drafty WHERE id=?",
                                 {did})
                               .at(0);
            // Without an edit the model's text is in place and the author is AI, so the checks for
            // a kept edit and a finished rewrite do not apply.
            if (pole.empty()) {
                EXPECT_EQ(d["temat"], "Temat od AI");
                EXPECT_EQ(d["autor"], "AI");
                continue;
            }
            EXPECT_EQ(d["temat"], edycja["temat"]);
            EXPECT_EQ(d["tresc"], edycja["tresc"]);
            EXPECT_EQ(d["adres"], edycja[pole_adresu]);
            // Only an edit of the text changes the author. After a changed subject or address the
            // item still bears the template's author, so the author alone cannot tell the worker
            // to leave it, which is why the checks below matter.
            EXPECT_EQ(d["autor"],
                      pole == "tresc" ? json("ręcznie poprawiony szablon") : json(SZABLON));
            // The worker comes back to the company neither now nor after the retry pause.
            zegar.przesun(2 * wz::PRZERWA_PONOWIENIA);
            // Asks for this company directly, and the loop after it lets the worker choose for
            // itself; neither may lead to another model request. The clock has passed twice the
            // retry pause, so waiting cannot be the reason.
            EXPECT_EQ(wz::_krok_firmy(pid, B(), pelta::ustawienia::wczytaj(pid), fid), "ok");
            for (int i = 0; i < 5 && wz::krok(pid) != wz::BRAK; ++i) {
            }
            EXPECT_EQ(zaplecze.zadania("/v1/ai").size(), przed + 1) << "no further model request";
            // An edit that wins over the model's text may not be logged as the model having failed
            // to write.
            EXPECT_EQ(
                B().ile("SELECT count(*) n FROM dziennik WHERE opis LIKE '%AI nie napisało%'"), 0);
        }
}

// A mail to a company on the list by its name is refused by the exclusion rule even when its
// status says nothing of it; the same entry for a client one may write to refuses nothing, and a
// letter to the listed company is refused as before.
TEST_F(Statusy, WpisNazwyNaLiscieBlokujeMailBezStatusu) {
    const std::int64_t fid = do_wysylki("1", "do_akceptacji");
    const std::int64_t did = pozycja_firmy(fid);
    const std::string nazwa = B().firma(fid)->at("nazwa");
    post("/api/wykluczenia", {{"tekst", nazwa}, {"powod", "klient"}});
    // The list keeps a name under a prefix and in the form nazwa_klucz gives it. The same key is
    // used later to find the entry and to build the expected description, so its presence is
    // asserted first.
    const std::string wpis = "nazwa:" + baza::nazwa_klucz(nazwa);
    ASSERT_EQ(B().ile("SELECT count(*) n FROM wykluczenia WHERE wartosc=?", {wpis}), 1);
    // The list's own trace is gone from the company and from its mail.
    B().x("UPDATE firmy SET status='analizowana' WHERE id=?", {fid});
    B().x("UPDATE drafty SET status='do_akceptacji' WHERE id=?", {did});
    // Gives the same company a letter next to its mail, so that one list entry is tested on both
    // kinds of item.
    const std::int64_t lid = B().x(
        "INSERT INTO drafty(firma_id, rodzaj, do_adres, do_nazwa, temat, tresc, autor) VALUES "
        "(?, 'list', ?, '', 'List', 'Szanowni Państwo,\n\nTekst.', 'AI')",
        {fid, nazwa + "\nul. Polna 3\n61-001 Poznań"});
    // Returns the exclusion rule's record, or a null value when the gateway gave none, which then
    // fails the comparisons.
    auto regula = [&](const json& odp) {
        for (const json& r : odp["bramka"])
            if (r["regula"] == "wykluczenia") return r;
        return json();
    };
    const json mail = post("/api/draft/" + std::to_string(did) + "/akceptuj", json::object());
    EXPECT_EQ(mail["wyslano"], false);
    // The whole record is compared, so the level blokada and the wording of the reason count as
    // well as the refusal.
    EXPECT_EQ(regula(mail), (json{{"regula", "wykluczenia"},
                                  {"ok", false},
                                  {"opis", "Na liście wykluczeń: " + wpis + " (Twój klient)"},
                                  {"poziom", "blokada"}}));
    const json list = post("/api/draft/" + std::to_string(lid) + "/akceptuj", json::object());
    EXPECT_EQ(list["do_druku"], false);
    EXPECT_EQ(regula(list)["ok"], false);
    EXPECT_EQ(regula(list)["opis"], "Na liście wykluczeń: " + wpis + " (Twój klient)");

    // The entry stays and only its reason changes, so the different outcome below comes from the
    // reason. The same mail is approved again, which also shows that a refused approval leaves the
    // item open to a later one.
    B().x("UPDATE wykluczenia SET powod='klient_pisze' WHERE wartosc=?", {wpis});
    const json pisze = post("/api/draft/" + std::to_string(did) + "/akceptuj", json::object());
    EXPECT_EQ(regula(pisze)["ok"], true);
    EXPECT_EQ(pisze["wyslano"], true) << pisze.dump(1);
}

}  // namespace

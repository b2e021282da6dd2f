// The approval queue on real data stores: the life cycle of an item, the claim that sends only
// the gated row under the daily cap, single and batch approval, the background sender, edits and
// the queue views; mails go to a real mail server on 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "pelta/baza.hpp"
#include "pelta/bramka.hpp"
#include "pelta/czas.hpp"
#include "pelta/i18n.hpp"
#include "pelta/profile.hpp"
#include "pelta/serwer/kolejka.hpp"
#include "pelta/serwer/kolejka_statusy.hpp"
#include "pelta/serwer/stan.hpp"
#include "pelta/serwer/wykluczenia.hpp"
#include "pelta/ustawienia.hpp"
#include "pelta/wyrazenia.hpp"
#include "pelta/wysylka.hpp"
#include "pelta/zrodla.hpp"
#include "tests/fake_http.hpp"
#include "tests/fake_smtp.hpp"
#include "tests/wysylka_srodowisko.hpp"
#include "tests/zegar_testowy.hpp"

namespace pelta::serwer {
namespace {

using baza::Baza;

// Fixture for the queue tests. Each test starts with one live profile, "p", that is also the
// active one, and works straight on its stored rows; helpers with a `pid` argument reach other
// profiles when a test makes more.
class Kolejka : public testy::SrodowiskoWysylki {
  protected:
    // The base environment is set up before any profile is written. Making "p" active matters
    // because handlers such as `draft_akceptuj` receive only a request with an item id, with no
    // profile in it.
    void SetUp() override {
        SrodowiskoWysylki::SetUp();
        profil("p");
        profile::ustaw_aktywny("p");
    }
    // The sender's remembered gaps and its pause are kept outside the fixture object, so a value
    // left by one test would reach the next one in the same process. They are reset before the
    // base environment is taken down.
    void TearDown() override {
        _zapomnij_odstepy();
        _ustaw_przerwe_wysylacza(0);
        SrodowiskoWysylki::TearDown();
    }

    // A profile whose settings pass every live rule: any hour, any day, a high cap.
    void profil(const std::string& pid, int port = 1, bool test = false) {
        // The default port 1 is there for tests where a live send has to fail; tests that expect
        // delivery pass the port of a local server. Calling this again for an existing profile, as
        // those tests do for "p", puts the new port in its settings.
        zapisz_profil(pid, json::object());
        ustawienia::zapisz({{"nazwa", pid},
                            {"tryb_testowy", test},
                            {"nadawca",
                             {{"imie_nazwisko", "Jan Łęcki"},
                              {"email", "jan@firma.pl"},
                              {"smtp_host", "localhost"},
                              {"smtp_port", port},
                              {"smtp_uzytkownik", ""},
                              {"smtp_haslo", testy::HASLO}}},
                            {"firma",
                             {{"nazwa", "Kamień Nowak"},
                              {"adres", "ul. Długa 5, 00-001 Warszawa"},
                              {"www", "https://kamien-nowak.pl"},
                              {"email", "biuro@kamien-nowak.pl"},
                              {"telefon", "+48 510 100 517"}}},
                            {"icp", {{"role_kontaktu", {"właściciel"}}}},
                            {"limity",
                             {{"godziny_wysylki", {0, 24}},
                              {"tylko_dni_robocze", false},
                              {"maili_dziennie", 2000},
                              {"odstep_sekund", {0, 0}}}}},
                           pid);
    }
    // Tests pass only the keys they change, for example just `maili_dziennie`, and count on the
    // rest, such as the server port, staying as `profil` wrote it.
    static void ustaw(const json& nowe, const std::string& pid = "p") {
        ustawienia::zapisz(nowe, pid);
    }

    // A waiting mail to a named, fresh contact with consent, its company scored `ocena`.
    static std::int64_t pozycja(const std::string& pid, int n, const std::string& status,
                                const json& ocena = 50) {
        // Adds a company, a contact and a mail, and returns the mail's id. The number `n` fixes
        // the domain, so `n` = 3 gives firma3.pl. Using the same `n` twice in one profile makes a
        // second company with the same domain, which is how the repeat-contact tests build their
        // second mail.
        Baza& b = baza::baza(pid);
        const std::string dom = "firma" + std::to_string(n) + ".pl";
        // The consent date and form let the legal-basis rule pass. Tests that need a warning set
        // `zgoda_data` to NULL afterwards.
        const json fid =
            b.x("INSERT INTO firmy(nazwa, domena, www, zgoda_data, zgoda_forma, ocena, dodano) "
                "VALUES (?,?,?,?,?,?,?)",
                {"Firma Budowlana " + std::to_string(n), dom, "https://" + dom, "2025-12-01",
                 "mail", ocena, baza::teraz()});
        const json kid =
            b.x("INSERT INTO kontakty(firma_id, imie_nazwisko, rola, email, zrodlo_url, "
                "zweryfikowano) VALUES (?,?,?,?,?,?)",
                {fid, "Jan Kowalski", "Właściciel firmy", "jan.kowalski@" + dom,
                 "https://" + dom + "/kontakt", baza::teraz()});
        const std::string tresc = testy::tresc_przez_bramke(dom);
        // A scheduled item gets a plan in the year 2000, so it is due under the real clock and
        // under the 2026 test clocks alike. In other states the plan is null. The caller's
        // `status` is stored as it is, so a test can start from any point of the life cycle
        // without walking there.
        return b.x(
            "INSERT INTO drafty(firma_id, kontakt_id, do_email, do_nazwa, temat, tresc, status, "
            "utworzono, autor, plan) VALUES (?,?,?,?,?,?,?,?,'AI',?)",
            {fid, kid, "jan.kowalski@" + dom, "Jan Kowalski",
             "Współpraca: zażółć gęślą jaźń " + std::to_string(n), tresc, status, baza::teraz(),
             status == "zaplanowany" ? json("2000-01-01T00:00:00") : json()});
    }
    // Reads the row afresh on each call, so a result kept in a variable is a snapshot that later
    // actions do not change. The item must exist, because `front()` needs at least one row.
    static json wiersz(std::int64_t id, const std::string& pid = "p") {
        return baza::baza(pid).q("SELECT * FROM drafty WHERE id=?", {id}).front();
    }
    static std::string status(std::int64_t id, const std::string& pid = "p") {
        return wiersz(id, pid)["status"];
    }
    // Builds the request a handler takes: the item id as the first path group and the JSON body
    // beside it. Batch approvals pass 0 here and put their ids in the body.
    static Zapytanie zapytanie(std::int64_t id, json cialo = json::object()) {
        Zapytanie z;
        z.metoda = "POST";
        z.grupy = {std::to_string(id)};
        z.cialo = std::move(cialo);
        return z;
    }
    // The query must name its count `n`, since that column is the one read.
    static long long policz(const std::string& sql, const std::string& pid = "p") {
        return baza::baza(pid).q(sql).front()["n"].get<long long>();
    }
};

// One approval followed from the waiting row to the mail the server received, comparing what
// arrived with what was stored.
TEST_F(Kolejka, MailZatwierdzonyTrasaOdebranyRazIRownyZlozonemu) {
    testy::SerwerSmtp s("jan@firma.pl", testy::HASLO);
    profil("p", s.port_starttls);
    const std::int64_t id = pozycja("p", 1, "do_akceptacji");
    // The row is read before the approval, because the checks below need the text and the company
    // id as they were when the mail was sent.
    const json d = wiersz(id);
    ASSERT_TRUE(bramka::przechodzi(sprawdz_draft("p", d))) << sprawdz_draft("p", d).dump(1);

    Odpowiedz o = draft_akceptuj(zapytanie(id));
    EXPECT_EQ(o.dane["wyslano"], true);
    EXPECT_EQ(o.dane["opis"], "Wysłano przez localhost");
    EXPECT_EQ(status(id), "wyslany");
    // The item is no longer waiting, so a second approval is refused. The count of one received
    // mail below shows that the refusal came before anything was sent.
    EXPECT_THROW(draft_akceptuj(zapytanie(id)), ValueError);

    std::vector<json> odebrane = s.odebrane();
    ASSERT_EQ(odebrane.size(), 1u);
    const json& m = odebrane[0];
    // The same message is built again from the saved row and the settings, to get the unsubscribe
    // header that the received one must equal.
    const wysylka::Wiadomosc w = wysylka::wiadomosc(d, ustawienia::wczytaj("p"));
    EXPECT_EQ(m["rcpt_tos"], json{"jan.kowalski@firma1.pl"});
    EXPECT_EQ(m["od_nazwa"], "Jan Łęcki");
    EXPECT_EQ(m["do_nazwa"], "Jan Kowalski");
    EXPECT_EQ(m["temat"], "Współpraca: zażółć gęślą jaźń 1");
    // The received text ends with one newline more than the stored text.
    EXPECT_EQ(m["tekst"], d["tresc"].get<std::string>() + "\n");
    EXPECT_EQ(m["list_unsubscribe"], w.naglowek("List-Unsubscribe"));
    // Two missing headers would also compare equal, so the header is checked to be present as
    // well.
    EXPECT_FALSE(w.naglowek("List-Unsubscribe").empty());
    EXPECT_EQ(m["defekty"], json::array());
    EXPECT_EQ(
        baza::baza("p").q("SELECT status FROM firmy WHERE id=?", {d["firma_id"]}).front()["status"],
        "wyslana");
}

// Each row: the item's status (and kind), one action, the status afterwards. Live rows send to
// a closed port, so their send fails and counts an attempt.
TEST_F(Kolejka, PrzejsciaCykluZycia) {
    // `z` is the status before the action and `na` the one after it. `test` switches the profile
    // to test mode, and the two counters are the attempts before and after.
    struct Wiersz {
        std::string z, akcja, na;
        bool test = false;
        std::string rodzaj = "mail";
        int proby_przed = 0, proby_po = 0;
    };
    // Live failures show the attempt limit: from 0 attempts a failed send gives 1 and the item is
    // scheduled again, from 2 it gives 3 and the item stops. A hold sets the counter back to 0. A
    // test-mode send leaves it alone, as in the row with 2 before and 2 after. A live batch
    // approval only schedules, so its counter stays at 0.
    const std::vector<Wiersz> tabela = {
        {"do_akceptacji", "odrzuc", "odrzucony"},
        {"zaplanowany", "odrzuc", "odrzucony"},
        {"zatrzymany", "odrzuc", "odrzucony"},
        {"wysylanie", "odrzuc", "wysylanie"},
        {"wyslany", "odrzuc", "wyslany"},
        {"odrzucony", "odrzuc", "odrzucony"},
        {"zaplanowany", "wstrzymaj", "do_akceptacji", false, "mail", 2, 0},
        {"zatrzymany", "wstrzymaj", "do_akceptacji", false, "mail", 3, 0},
        {"do_druku", "wstrzymaj", "do_akceptacji", false, "list"},
        {"wysylanie", "wstrzymaj", "wysylanie"},
        {"wyslany_test", "wstrzymaj", "wyslany_test"},
        {"do_akceptacji", "akceptuj", "wyslany_test", true},
        {"do_akceptacji", "akceptuj", "zaplanowany", false, "mail", 0, 1},
        {"do_akceptacji", "akceptuj", "zatrzymany", false, "mail", 2, 3},
        {"zaplanowany", "akceptuj", "zaplanowany"},
        {"do_akceptacji", "zbiorczo", "zaplanowany"},
        {"do_akceptacji", "zbiorczo", "wyslany_test", true},
        {"zaplanowany", "wysylacz", "wyslany_test", true},
        {"zaplanowany", "wysylacz", "zaplanowany", false, "mail", 1, 2},
        {"zaplanowany", "wysylacz", "zatrzymany", false, "mail", 2, 3},
        {"zaplanowany", "wysylacz", "wyslany_test", true, "mail", 2, 2},
        {"do_druku", "wysylacz", "do_druku"},
        {"do_akceptacji", "akceptuj", "do_akceptacji", false, "list"},
    };
    int n = 0;
    // `++n` gives each row its own company, so a mail sent in one row is not a contact of the
    // company in the next.
    for (const Wiersz& w : tabela) {
        SCOPED_TRACE(w.z + " " + w.akcja + " " + (w.test ? "test" : "na zywo"));
        ustaw({{"tryb_testowy", w.test}});
        const std::int64_t id = pozycja("p", ++n, w.z);
        baza::baza("p").x("UPDATE drafty SET rodzaj=?, proby=? WHERE id=?",
                          {w.rodzaj, w.proby_przed, id});
        // Several rows end in a refusal, such as approving an item that is already scheduled or a
        // live send to the closed port. The exception is dropped because the stored status and
        // counter checked below decide the row.
        try {
            if (w.akcja == "odrzuc")
                EXPECT_EQ(draft_odrzuc(zapytanie(id)).dane, json({{"ok", true}}));
            else if (w.akcja == "wstrzymaj")
                EXPECT_EQ(draft_wstrzymaj(zapytanie(id)).dane, json({{"ok", true}}));
            else if (w.akcja == "akceptuj")
                draft_akceptuj(zapytanie(id));
            else if (w.akcja == "zbiorczo")
                drafty_akceptuj(zapytanie(0, {{"ids", {id}}}));
            else
                przebieg_wysylacza();
        } catch (const ValueError&) {
        }
        const json r = wiersz(id);
        EXPECT_EQ(r["status"], w.na);
        EXPECT_EQ(r["proby"], w.proby_po);
        // Only an approval that tried to send and failed leaves an error on a scheduled item. A
        // batch approval makes no attempt, and an item that was scheduled from the start was
        // refused before one, so both are left out.
        if (w.na == "zaplanowany" && w.akcja != "zbiorczo" && w.z == "do_akceptacji") {
            EXPECT_FALSE(r["blad"].is_null());
        }
        // A finished test send leaves neither an error nor a planned time behind, also when the
        // item came from the schedule.
        if (w.na == "wyslany_test") {
            EXPECT_TRUE(r["blad"].is_null());
            EXPECT_TRUE(r["plan"].is_null());
        }
        // A letter with a failed rule stays waiting with its result stored.
        if (w.rodzaj == "list" && w.akcja == "akceptuj") {
            EXPECT_FALSE(r["bramka"].is_null());
        }
        // The sender serves the earliest due item: earlier rows leave the schedule.
        baza::baza("p").x(
            "UPDATE drafty SET status='odrzucony' WHERE status IN ('zaplanowany','do_druku')");
    }
}

// A warning may be overridden only by the JSON value true. The text "tak" and the number 1 must
// not count as consent, so those items stay waiting with the warning returned to the caller.
TEST_F(Kolejka, TylkoPrawdaJsonPotwierdzaOstrzezenie) {
    struct Wiersz {
        json cialo;
        bool potwierdza;
    };
    int n = 0;
    for (const Wiersz& w : std::vector<Wiersz>{{json::object(), false},
                                               {{{"potwierdzam", "tak"}}, false},
                                               {{{"potwierdzam", 1}}, false},
                                               {{{"potwierdzam", true}}, true}}) {
        SCOPED_TRACE(w.cialo.dump());
        // The switch is global to the process, so it is on just for this one approval and off
        // again before the checks.
        bramka::_ustaw_ostrzeganie(true);
        const std::int64_t id = pozycja("p", ++n, "do_akceptacji");
        // No consent: the legal-basis rule warns instead of passing.
        baza::baza("p").x(
            "UPDATE firmy SET zgoda_data=NULL WHERE id=(SELECT firma_id FROM drafty "
            "WHERE id=?)",
            {id});
        Odpowiedz o = draft_ok(zapytanie(id, w.cialo));
        bramka::_ustaw_ostrzeganie(false);
        // An unconfirmed item lists its one warning. After confirmation nothing is listed; the
        // size of a JSON null is 0 too, so the check holds whether the answer carries an empty
        // list or none.
        EXPECT_EQ(o.dane["do_potwierdzenia"].size(), w.potwierdza ? 0u : 1u) << o.dane.dump(1);
        EXPECT_EQ(status(id), w.potwierdza ? "zaplanowany" : "do_akceptacji");
        // The confirmation is read from the stored row, not from the answer, so it has to survive
        // the request that gave it.
        EXPECT_EQ(potwierdzone(wiersz(id)), w.potwierdza);
    }
}

// The claim must compare more than the status. The item goes from scheduled to waiting, is edited,
// and is scheduled again, so its status equals the one in the old snapshot while its text does
// not. A claim that looked at the status alone would send a text the gateway never checked.
TEST_F(Kolejka, ZmienionaPozycjaOdrzuconaPrzyPrzejeciu) {
    const std::int64_t id = pozycja("p", 1, "zaplanowany");
    const json gated = wiersz(id);
    // The rules are run on the snapshot before the edit, so `wyn` speaks only for the old text.
    const json wyn = sprawdz_draft("p", gated);
    // Held, edited and scheduled again between the gateway and the claim.
    draft_wstrzymaj(zapytanie(id));
    const std::string inna = gated["tresc"].get<std::string>() + " Dziękuję.";
    // Only the text differs: the subject and the address are passed back unchanged, so a
    // difference in the text has to be enough.
    zapisz_zmiany(baza::baza("p"), id,
                  {{"temat", gated["temat"]}, {"tresc", inna}, {"do_email", gated["do_email"]}});
    drafty_akceptuj(zapytanie(0, {{"ids", {id}}}));
    ASSERT_EQ(status(id), "zaplanowany");
    try {
        wyslij_teraz("p", gated, wyn, pelta::baza::Pisarz::wysylka_pojedyncza);
        ADD_FAILURE() << "claimed a changed item";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "Ten mail jest już wysyłany albo zmienił status");
    }
    // A refused claim changes nothing: the item keeps its place in the schedule and its new text.
    EXPECT_EQ(status(id), "zaplanowany");
    EXPECT_EQ(wiersz(id)["tresc"], inna);
}

// A stored NaN in a setting reads as that setting's default wherever it is used: the panel's
// state shows test mode, and the sender writes the mail to a file, as test mode does.
TEST_F(Kolejka, NieskonczonaWartoscUstawieniaToJegoDomyslna) {
    const auto plik = dane() / "profile" / "p" / "ustawienia.json";
    // The file is edited as text because NaN is not a JSON value and would not survive being
    // written through the settings API.
    std::string t = czytaj(plik);
    const std::string wylaczony = "\"tryb_testowy\": false";
    // Without this check a changed file layout would make `find` return npos, and `replace` would
    // throw instead of the test naming the missing text.
    ASSERT_NE(t.find(wylaczony), std::string::npos);
    t.replace(t.find(wylaczony), wylaczony.size(), "\"tryb_testowy\": NaN");
    zapisz_tekst(plik, t);
    // The stored value was false before the edit, so true can come only from the default.
    EXPECT_EQ(ustawienia::wczytaj("p")["tryb_testowy"], true);
    EXPECT_EQ(stan("p")["tryb_testowy"], true);
    const std::int64_t id = pozycja("p", 1, "do_akceptacji");
    // In test mode a batch approval writes the mail at once, so the item is counted under
    // `wyslane_test` and does not wait in the schedule for the sender.
    EXPECT_EQ(drafty_akceptuj(zapytanie(0, {{"ids", {id}}})).dane["wyslane_test"], 1);
    EXPECT_EQ(status(id), "wyslany_test");
    EXPECT_FALSE(std::filesystem::is_empty(dane() / "profile" / "p" / "wyslane_test"));
}

// A caller may hold a row that someone else has since rejected, held or sent. Sending with such an
// old row must throw and leave the newer status alone.
TEST_F(Kolejka, NieaktualnyWierszNieJestWysylany) {
    ustaw({{"tryb_testowy", true}});
    int n = 0;
    for (std::string akcja : {"odrzuc", "wstrzymaj", "wysylanie"}) {
        SCOPED_TRACE(akcja);
        const std::int64_t id = pozycja("p", ++n, "zaplanowany");
        const json d = wiersz(id);
        const json wyn = sprawdz_draft("p", d);
        if (akcja == "odrzuc") draft_odrzuc(zapytanie(id));
        if (akcja == "wstrzymaj") draft_wstrzymaj(zapytanie(id));
        // The third case sends the item for real in test mode, so the second call below repeats a
        // finished send. That first send is the single `wyslany_test` row counted at the end.
        if (akcja == "wysylanie")
            wyslij_teraz("p", d, wyn, pelta::baza::Pisarz::wysylka_pojedyncza);
        // The status is taken after the first action and compared after the refused send, so each
        // of the three cases is held to its own value.
        const std::string po = status(id);
        EXPECT_THROW(wyslij_teraz("p", d, wyn, pelta::baza::Pisarz::wysylka_pojedyncza),
                     ValueError);
        EXPECT_EQ(status(id), po);
    }
    EXPECT_EQ(policz("SELECT count(*) n FROM drafty WHERE status='wyslany_test'"), 1);
}

TEST_F(Kolejka, ZbiorczeZatwierdzenieTysiacaDajePlanowaneCzasy) {
    testy::ZegarTestowy zegar(1767780000.0);  // 2026-01-07 10:00 UTC, a Wednesday
    // Plans are stored as local times without a zone, so the zone is fixed to make the strings
    // below mean the same instants on every machine.
    testy::StrefaCzasu strefa("UTC");
    ustaw({{"limity", {{"odstep_sekund", {45, 120}}}}});
    // An item already planned for 10:10 is the last one in the schedule. The batch has to queue up
    // behind it, not behind the current time of 10:00.
    const std::int64_t wczesniej = pozycja("p", 0, "zaplanowany");
    baza::baza("p").x("UPDATE drafty SET plan='2026-01-07T10:10:00' WHERE id=?", {wczesniej});
    std::vector<std::int64_t> ids;
    for (int i = 1; i <= 1000; ++i) ids.push_back(pozycja("p", i, "do_akceptacji"));
    std::mt19937 g(7);
    std::vector<long long> losy;
    // The random source is passed in, so the test can record each drawn gap and work out the
    // expected times. The fixed seed makes the run repeatable.
    json o = akceptuj_zbiorczo("p", ids, false, [&](long long a, long long b) {
        long long v = std::uniform_int_distribution<long long>(a, b)(g);
        losy.push_back(v);
        return v;
    });
    EXPECT_EQ(o["zaplanowane"], 1000);
    EXPECT_EQ(o["zatrzymane"], json::array());
    // One draw for each item, the first included. This also makes the index into `losy` below
    // valid.
    ASSERT_EQ(losy.size(), 1000u);
    // Plans add up from 10:10. If the first two draws were 50 and 100 seconds, the first items
    // would be planned for 10:10:50 and 10:12:30.
    double t = *wysylka::z_iso("2026-01-07T10:10:00");
    for (std::size_t i = 0; i < ids.size(); ++i) {
        t += static_cast<double>(losy[i]);
        ASSERT_EQ(wiersz(ids[i])["plan"], wysylka::iso(t)) << i;
        ASSERT_GE(losy[i], 45);
        ASSERT_LE(losy[i], 120);
    }
    // Outside the sending hours the due mail moves 15 minutes on and stays scheduled.
    ustaw({{"limity", {{"godziny_wysylki", {20, 22}}}}});
    // At 11:00 the item planned for 10:10 is the earliest due one, so the pass takes it first.
    // With a window of 20 to 22 it is moved from the current time, not from its old plan: 11:00
    // plus 15 minutes gives 11:15.
    zegar.ustaw(*wysylka::z_iso("2026-01-07T11:00:00"));
    przebieg_wysylacza();
    EXPECT_EQ(wiersz(wczesniej)["status"], "zaplanowany");
    EXPECT_EQ(wiersz(wczesniej)["plan"], "2026-01-07T11:15:00");
}

// The sender's time window, checked with a set clock against a real server. What counts in each
// row is both the stored status and whether a mail arrived.
TEST_F(Kolejka, WysylaczWysylaTylkoWGodzinachIDniachWysylki) {
    testy::SerwerSmtp s("jan@firma.pl", testy::HASLO);
    testy::ZegarTestowy zegar(1767780000.0);
    testy::StrefaCzasu strefa("UTC");
    profil("p", s.port_starttls);
    struct Wiersz {
        const char* opis;
        const char* teraz;
        json godziny;
        bool robocze;
        bool wyslany;
    };
    // 2026-01-07 is a Wednesday, 2026-01-10 a Saturday.
    const Wiersz wiersze[] = {
        {"w godzinach", "2026-01-07T10:00:00", {8, 17}, true, true},
        {"przed godzinami", "2026-01-07T07:59:00", {8, 17}, true, false},
        {"po godzinach", "2026-01-07T17:30:00", {8, 17}, true, false},
        {"sobota przy dniach roboczych", "2026-01-10T10:00:00", {8, 17}, true, false},
        {"sobota przy kazdym dniu", "2026-01-10T10:00:00", {8, 17}, false, true},
        {"okno od godziny 24", "2026-01-07T10:00:00", {24, 24}, false, false},
    };
    std::size_t wyslane = 0;
    int n = 0;
    for (const Wiersz& w : wiersze) {
        SCOPED_TRACE(w.opis);
        // The clock moves back between rows, from 10:00 to 07:59 for instance. A gap remembered
        // from the earlier send would then still lie ahead and could hide the result of the hours
        // check.
        _zapomnij_odstepy();
        const double teraz = *wysylka::z_iso(w.teraz);
        zegar.ustaw(teraz);
        ustaw({{"limity", {{"godziny_wysylki", w.godziny}, {"tylko_dni_robocze", w.robocze}}}});
        const std::int64_t id = pozycja("p", ++n, "zaplanowany");
        przebieg_wysylacza();
        if (w.wyslany) {
            EXPECT_EQ(status(id), "wyslany");
            ++wyslane;
        } else {
            // A mail that must wait moves 15 minutes on and stays scheduled.
            EXPECT_EQ(status(id), "zaplanowany");
            // The delay is counted from the set clock: 07:59 becomes 08:14.
            EXPECT_EQ(wiersz(id)["plan"], wysylka::iso(teraz + 900));
            // The waiting item leaves the schedule, so that it cannot become due in a later row
            // and be served in place of that row's own item.
            baza::baza("p").x("UPDATE drafty SET status='odrzucony' WHERE id=?", {id});
        }
        // The count runs over all rows so far, so a mail sent in a row that should wait would show
        // here at once.
        EXPECT_EQ(s.odebrane().size(), wyslane);
    }
}

// Eight approvals and a sender compete for five places. Fourteen mails could go out, so the cap
// holds only if checking it and taking a place happen as one step.
TEST_F(Kolejka, LimitDziennyTrzymaPrzyRownoczesnychZatwierdzeniachIWysylaczu) {
    testy::SerwerSmtp s("jan@firma.pl", testy::HASLO);
    profil("p", s.port_starttls);
    ustaw({{"limity", {{"maili_dziennie", 5}}}});
    std::vector<std::int64_t> ids;
    for (int i = 1; i <= 8; ++i) ids.push_back(pozycja("p", i, "do_akceptacji"));
    // These numbers start at 11 to keep the companies apart from those of the eight approvals;
    // otherwise the repeat-contact rule, and not the cap, could stop a mail.
    for (int i = 11; i <= 16; ++i) pozycja("p", i, "zaplanowany");
    std::vector<std::thread> watki;
    // The id is captured by value because the loop variable is gone by the time the thread runs.
    // Refusals must be caught inside the thread: an exception that leaves a thread function ends
    // the whole process.
    for (std::int64_t id : ids)
        watki.emplace_back([id] {
            try {
                akceptuj("p", id, false);
            } catch (const ValueError&) {
            }
        });
    watki.emplace_back([] {
        for (int i = 0; i < 6; ++i) przebieg_wysylacza();
    });
    for (auto& w : watki) w.join();
    // Exactly five, neither more nor fewer: a place taken by one mail is not lost to the others.
    // The next check shows that no item is left in the middle of a send.
    EXPECT_EQ(policz("SELECT count(*) n FROM drafty WHERE status='wyslany'"), 5);
    EXPECT_EQ(policz("SELECT count(*) n FROM drafty WHERE status='wysylanie'"), 0);
    EXPECT_EQ(s.odebrane().size(), 5u);
}

// One profile's sends have to keep a distance of 60 seconds, and the gateway is applied again when
// a scheduled mail comes due, not only when it was approved.
TEST_F(Kolejka, WysylaczOdstepujeWysylkiProfiluIStosujeBramke) {
    testy::SerwerSmtp s("jan@firma.pl", testy::HASLO);
    testy::ZegarTestowy zegar(1767780000.0);
    profil("p", s.port_starttls);
    ustaw({{"limity", {{"odstep_sekund", {60, 60}}}}});
    const std::int64_t a = pozycja("p", 1, "zaplanowany");
    const std::int64_t b = pozycja("p", 2, "zaplanowany");
    przebieg_wysylacza();
    EXPECT_EQ(status(a), "wyslany");
    // Both items are due, but the clock has not moved since the first send, so this pass leaves
    // the second one alone.
    przebieg_wysylacza();
    EXPECT_EQ(status(b), "zaplanowany");
    // Sixty-one seconds is just past the 60-second gap.
    zegar.przesun(61);
    przebieg_wysylacza();
    EXPECT_EQ(status(b), "wyslany");
    EXPECT_EQ(s.odebrane().size(), 2u);

    // An excluded address stops the due mail; its planned time stays.
    zegar.przesun(61);
    const std::int64_t c = pozycja("p", 3, "zaplanowany");
    // The domain is excluded after the item was scheduled, so only a gateway run at sending time
    // can notice it. The entry is a domain, yet it stops a mail to an address in that domain.
    baza::baza("p").x("INSERT INTO wykluczenia(wartosc, powod, dodano) VALUES (?,?,?)",
                      {"firma3.pl", "sprzeciw", baza::teraz()});
    przebieg_wysylacza();
    EXPECT_EQ(status(c), "zatrzymany");
    EXPECT_EQ(wiersz(c)["plan"], "2000-01-01T00:00:00");
    // The stop is also logged, once, with the item's number in the line.
    auto linia = baza::baza("p").q("SELECT opis FROM dziennik WHERE typ='bramka'");
    ASSERT_EQ(linia.size(), 1u);
    EXPECT_TRUE(tekst::zaczyna(linia[0]["opis"].get<std::string>(),
                               "Zatrzymano zaplanowany draft " + std::to_string(c) + ": "));

    // A warning without a proof sends the mail back to the queue.
    zegar.przesun(61);
    const std::int64_t d = pozycja("p", 4, "zaplanowany");
    baza::baza("p").x(
        "UPDATE firmy SET zgoda_data=NULL WHERE id=(SELECT firma_id FROM drafty "
        "WHERE id=?)",
        {d});
    bramka::_ustaw_ostrzeganie(true);
    przebieg_wysylacza();
    bramka::_ustaw_ostrzeganie(false);
    EXPECT_EQ(status(d), "do_akceptacji");
    // Unlike the stopped item, one sent back for approval loses its planned time, so it must be
    // approved and planned anew.
    EXPECT_TRUE(wiersz(d)["plan"].is_null());
    // Neither of the last two items reached the server.
    EXPECT_EQ(s.odebrane().size(), 2u);
}

// The sender goes through all profiles in one pass. With its table dropped, profile "a" fails on
// every query, and the error must stay with it so that "b" is served in the same pass.
TEST_F(Kolejka, BladJednegoProfiluNieZatrzymujeInnych) {
    profil("a", 1, true);
    profil("b", 1, true);
    baza::baza("a").x("DROP TABLE drafty");
    const std::int64_t id = pozycja("b", 1, "zaplanowany");
    przebieg_wysylacza();
    EXPECT_EQ(status(id, "b"), "wyslany_test");
}

TEST_F(Kolejka, KartaIWidokiKolejki) {
    // An empty queue and an unknown item id both give the same empty card instead of an error.
    EXPECT_EQ(nastepny("p"), json({{"draft", nullptr}, {"pozostalo", 0}}));
    EXPECT_EQ(karta_draftu("p", 99), json({{"draft", nullptr}, {"pozostalo", 0}}));
    EXPECT_EQ(kolejka_lista("p"), json::array());
    // A company without a score comes after one scored 80, although its item was added first.
    const std::int64_t bez = pozycja("p", 1, "do_akceptacji", nullptr);
    const std::int64_t z80 = pozycja("p", 2, "do_akceptacji", 80);
    json k = nastepny("p");
    EXPECT_EQ(k["draft"]["id"], z80);
    // The count includes the item on the card: two wait, and one of them is shown.
    EXPECT_EQ(k["pozostalo"], 2);
    EXPECT_TRUE(bramka::przechodzi(k["bramka"]));
    EXPECT_EQ(k["wysylka"]["test"], false);
    EXPECT_EQ(k["kontakt"]["imie_nazwisko"], "Jan Kowalski");
    EXPECT_EQ(k["kontakt"]["zrodlo_nazwa"], "strona firmy");
    EXPECT_TRUE(k["firma"]["uzasadnienie"].is_array());
    EXPECT_TRUE(k["firma"].contains("branza"));
    EXPECT_EQ(do_akceptacji("p")[0]["id"], z80);
    draft_odrzuc(zapytanie(z80));
    // Asking for an item that no longer waits gives the next waiting one, so a panel that still
    // points at a rejected item moves on.
    EXPECT_EQ(karta_draftu("p", z80)["draft"]["id"], bez);
    json l = kolejka_lista("p");
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0]["blokada"], false);
    EXPECT_EQ(l[0]["ostrzezenie"], false);
    ustaw({{"limity", {{"godziny_wysylki", {24, 24}}}}});
    EXPECT_EQ(kolejka_lista("p")[0]["blokada"], false);  // only a waiting rule fails
    // With a window that never opens there is no time to name, so the card says null.
    EXPECT_EQ(nastepny("p")["wysylka"]["kiedy"], nullptr);
}

// The filter list in pages: the same order as the whole list, and a bad number refused.
TEST_F(Kolejka, ListaCzekajacychStronami) {
    int n = 0;
    // Two equal scores and one missing score are included, because ties and nulls are where paging
    // could order rows differently from the whole list.
    for (json ocena : {json(10), json(90), json(nullptr), json(50), json(90)})
        pozycja("p", ++n, "do_akceptacji", ocena);
    auto ids = [](const json& l) {
        std::vector<json> w;
        for (const auto& r : l) w.push_back(r["id"]);
        return w;
    };
    const std::vector<json> wszystkie = ids(kolejka_lista("p"));
    ASSERT_EQ(wszystkie.size(), 5u);
    auto strona = [](std::map<std::string, std::string> p) {
        Zapytanie z;
        z.parametry = std::move(p);
        return kolejka_filtry(z).dane;
    };
    // `od` and `ile` give the slice of the whole list that the page must equal. An offset of 9 in
    // a list of 5 gives an empty page, written as a slice of length 0 at position 5. A limit of 0
    // is raised to 1 and a negative offset to 0. With no parameters the whole list comes back.
    struct Wiersz {
        std::map<std::string, std::string> parametry;
        std::size_t od, ile;
    } wiersze[] = {{{{"limit", "2"}}, 0, 2},
                   {{{"limit", "2"}, {"offset", "2"}}, 2, 2},
                   {{{"limit", "2"}, {"offset", "4"}}, 4, 1},
                   {{{"limit", "2"}, {"offset", "9"}}, 5, 0},
                   {{{"limit", "0"}, {"offset", "-3"}}, 0, 1},
                   {{}, 0, 5}};
    for (const auto& w : wiersze) {
        SCOPED_TRACE(testing::PrintToString(w.parametry));
        json l = strona(w.parametry);
        ASSERT_TRUE(l.is_array());
        EXPECT_EQ(ids(l),
                  std::vector<json>(wszystkie.begin() + w.od, wszystkie.begin() + w.od + w.ile));
    }
    // Comparing ids alone would miss a page whose rows carry fewer fields, so one row is compared
    // in full.
    EXPECT_EQ(strona({{"limit", "2"}})[0], kolejka_lista("p")[0]);
    EXPECT_THROW(strona({{"limit", "dwa"}}), ValueError);
}

// What an edit does to an item's address and author, and which actions are refused once the item
// was edited by hand or no longer waits.
TEST_F(Kolejka, EdycjaZmieniaTylkoCzekajacaPozycje) {
    const std::int64_t id = pozycja("p", 1, "do_akceptacji");
    baza::baza("p").x("UPDATE drafty SET autor='szablon (limit)' WHERE id=?", {id});
    const json d = wiersz(id);
    // The address is trimmed and put in lower case before it is stored. The subject changes but
    // the text does not, so the item still counts as written by the template.
    Odpowiedz o = draft_zapisz(
        zapytanie(id, {{"temat", "Nowy"}, {"tresc", d["tresc"]}, {"do_email", " A@B.PL "}}));
    EXPECT_EQ(o.dane["ok"], true);
    EXPECT_EQ(wiersz(id)["do_email"], "a@b.pl");
    EXPECT_EQ(wiersz(id)["autor"], "szablon (limit)");
    // A changed text marks the item as corrected by hand. From then on `draft_ai` refuses it, as
    // rewriting from the start would throw the user's work away.
    draft_zapisz(zapytanie(id, {{"temat", "Nowy"}, {"tresc", "Inna"}, {"do_email", "a@b.pl"}}));
    EXPECT_EQ(wiersz(id)["autor"], "ręcznie poprawiony szablon");
    try {
        draft_ai(zapytanie(id));
        ADD_FAILURE() << "rewrote a hand-edited item from the start";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "Ta pozycja nie jest z szablonu");
    }
    draft_odrzuc(zapytanie(id));
    try {
        draft_zapisz(zapytanie(id, {{"temat", "X"}, {"tresc", "Y"}, {"do_email", "c@d.pl"}}));
        ADD_FAILURE() << "saved an edit of an item that no longer waits";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "Ta pozycja nie czeka już na zatwierdzenie. Odśwież kolejkę.");
    }
    // The refused edit stored nothing: the text is still that of the last accepted one.
    EXPECT_EQ(wiersz(id)["tresc"], "Inna");
    // The blank note is sent on purpose: the status is checked before the note, so the user learns
    // that the item has moved on.
    try {
        draft_popraw(zapytanie(id, {{"uwaga", "  "}}));
        ADD_FAILURE() << "rewrote an item that no longer waits";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "Ta pozycja nie czeka już na zatwierdzenie. Odśwież kolejkę.");
    }
    // An id that is no whole number is refused: nothing is approved.
    EXPECT_THROW(drafty_akceptuj(zapytanie(0, {{"ids", {"x"}}})), ValueError);
    // A list in place of an id, and a body without any ids, are refused like the text above.
    EXPECT_THROW(drafty_akceptuj(zapytanie(0, {{"ids", {json::array()}}})), ValueError);
    EXPECT_THROW(drafty_akceptuj(zapytanie(0, json::object())), ValueError);
}

// The company's map point against a local geocoder: stored points are final, an address found
// once is stored, a miss falls back to the town queries, a failure stores nothing.
TEST_F(Kolejka, PunktFirmyNaMapie) {
    testy::ZegarTestowy zegar(1.0e6);
    zrodla::_geo_reset();
    std::vector<std::string> pytania;
    std::mutex m;
    bool awaria = false;
    testy::FakeHttp f([&](const testy::ZadanieHttp& z) {
        // Requests are answered on another thread than the test's, so the list of questions is
        // guarded. The test reads it only between lookups, when no request is open.
        std::lock_guard l(m);
        const std::string q = z.pola()["q"];
        pytania.push_back(q);
        if (awaria) return testy::OdpowiedzHttp::json_({}, 500);
        if (tekst::zawiera(q, "Długa"))
            return testy::OdpowiedzHttp::json_(json::array({{{"lat", "52.2"}, {"lon", "21.0"}}}));
        return testy::OdpowiedzHttp::json_(json::array());
    });
    ::setenv("VALMO_NOMINATIM_URL", f.adres().c_str(), 1);
    Baza& b = baza::baza("p");
    // One value is stored as both latitude and longitude, which is why the expected points below
    // have two equal numbers.
    auto firma = [&](const json& adres, const json& miasto, const json& lat, const json& geo) {
        return b.x("INSERT INTO firmy(nazwa, adres, miasto, lat, lon, geo) VALUES (?,?,?,?,?,?)",
                   {"Piekarnia Zdrój", adres, miasto, lat, lat, geo});
    };
    // This company already has a point, so no question is asked for it. The total of three further
    // down leaves no room for one.
    const std::int64_t mapa = firma("ul. Polna 1, 00-001 Warszawa", "Warszawa", 50.0, nullptr);
    EXPECT_EQ(wspolrzedne("p", mapa), json({{"lat", 50.0}, {"lon", 50.0}, {"geo", nullptr}}));
    const std::int64_t adres = firma("ul. Długa 5, 00-001 Warszawa", "Warszawa", nullptr, nullptr);
    EXPECT_EQ(wspolrzedne("p", adres), json({{"lat", 52.2}, {"lon", 21.0}, {"geo", "adres"}}));
    // The second call answers from the stored row. Only the first call asked the geocoder.
    EXPECT_EQ(wspolrzedne("p", adres)["geo"], "adres");
    // "Rynek" alone is not asked as an address. The lookup goes straight to the company name with
    // the town, then to the town, and both miss.
    const std::int64_t bez = firma("Rynek", "Kraków", nullptr, nullptr);
    EXPECT_EQ(wspolrzedne("p", bez), json({{"lat", nullptr}, {"lon", nullptr}, {"geo", "brak"}}));
    EXPECT_EQ(pytania.size(), 3u);
    EXPECT_EQ(pytania[1], "Piekarnia Zdrój, Kraków");
    EXPECT_EQ(pytania[2], "Kraków");
    // A miss is stored as well, so asking again sends no new question.
    EXPECT_EQ(wspolrzedne("p", bez)["geo"], "brak");
    EXPECT_EQ(pytania.size(), 3u);

    // The geocoder now answers with status 500. The company has a point of town precision, which
    // is open to improvement but must not be lost because of a failure.
    awaria = true;
    const std::int64_t rejestr =
        firma("ul. Krótka 9, 30-001 Kraków", "Kraków", 50.06, "miejscowosc");
    EXPECT_EQ(wspolrzedne("p", rejestr),
              json({{"lat", 50.06}, {"lon", 50.06}, {"geo", "miejscowosc"}}));
    EXPECT_EQ(b.q("SELECT geo FROM firmy WHERE id=?", {rejestr}).front()["geo"], "miejscowosc");
    awaria = false;
    // Once the geocoder answers again the lookup is repeated. Every question misses, so the mark
    // changes from "miejscowosc" to "miasto".
    EXPECT_EQ(wspolrzedne("p", rejestr)["geo"], "miasto");
    EXPECT_THROW(wspolrzedne("p", 999), ValueError);
    ::unsetenv("VALMO_NOMINATIM_URL");
}

// The rule's result in a gateway run.
bool regula_ok(const json& wyn, const std::string& regula) {
    // A rule that is absent fails the test here. Returning false alone would let an `EXPECT_FALSE`
    // pass although the rule never ran.
    for (const json& w : wyn)
        if (w["regula"] == regula) return w["ok"].get<bool>();
    ADD_FAILURE() << "no rule " << regula;
    return false;
}

// Forty scheduled mails of four profiles; the sending process is killed at ten random moments
// and started again (start-up repair, then the sender). No mail arrives twice, every item ends
// sent or stopped, and every stopped item the server holds is a contact of its company.
TEST_F(Kolejka, ZabijanyWysylaczNieWysylaDwaRazy) {
    // The reply to the end of the data comes 0.15 s after the mail is kept, so most kills land
    // while the server already holds the mail.
    testy::SerwerSmtp s("jan@firma.pl", testy::HASLO, 0.15);
    const std::vector<std::string> profile_ = {"k1", "k2", "k3", "k4"};
    int n = 0;
    for (const auto& pid : profile_) {
        profil(pid, s.port_starttls);
        // The counter runs on across the profiles, giving forty different domains and subjects.
        // That is what makes the address and subject together identify one mail when duplicates
        // are counted.
        for (int i = 1; i <= 10; ++i) pozycja(pid, ++n, "zaplanowany");
    }
    // Data stores opened while the items were added are dropped before the first fork, so that
    // each child opens its own rather than inheriting the parent's.
    baza::_zapomnij_bazy();
    // Starts the sender in a child process. The child never returns from this function: it is
    // killed, or, with `do_konca`, ends itself once nothing is scheduled or being sent.
    auto uruchom = [&](bool do_konca) {
        pid_t dziecko = ::fork();
        if (dziecko == 0) {
            czas::_przywroc();
            _ustaw_przerwe_wysylacza(0.01);
            // The repair comes before the first pass, as it has to settle items that the killed
            // process left in the middle of a send.
            baza::po_awarii();
            for (;;) {
                przebieg_wysylacza();
                if (do_konca) {
                    long long reszta = 0;
                    for (const auto& pid : profile_)
                        reszta += baza::baza(pid)
                                      .q("SELECT count(*) n FROM drafty WHERE status IN "
                                         "('zaplanowany','wysylanie')")
                                      .front()["n"]
                                      .get<long long>();
                    // `_exit` skips the destructors and exit handlers copied from the parent,
                    // which would otherwise act on the test's own server and environment.
                    if (reszta == 0) ::_exit(0);
                }
                czas::spij(0.01);
            }
        }
        return dziecko;
    };
    std::mt19937 g(15);
    // Each child lives between 20 and 400 milliseconds. It is waited for after the kill, so two
    // senders never run at the same time.
    for (int i = 0; i < 10; ++i) {
        pid_t p = uruchom(false);
        ::usleep(std::uniform_int_distribution<int>(20000, 400000)(g));
        ::kill(p, SIGKILL);
        int st = 0;
        ::waitpid(p, &st, 0);
    }
    pid_t p = uruchom(true);
    int st = 0;
    ::waitpid(p, &st, 0);
    // The last child must have ended by itself and not through a signal; otherwise the queue might
    // not be finished and the counts below would mean nothing.
    ASSERT_TRUE(WIFEXITED(st));
    std::multiset<std::string> odebrane;
    for (const json& m : s.odebrane()) odebrane.insert(m["rcpt_tos"].dump() + m["temat"].dump());
    for (const auto& t : odebrane) EXPECT_EQ(odebrane.count(t), 1u) << t;
    long long wyslane = 0;
    for (const auto& pid : profile_) {
        for (const json& r : baza::baza(pid).q("SELECT status, blad FROM drafty")) {
            const std::string st_ = r["status"];
            EXPECT_TRUE(st_ == "wyslany" || st_ == "zatrzymany") << st_;
            if (st_ == "zatrzymany") {
                EXPECT_FALSE(r["blad"].is_null());
            }
            wyslane += st_ == "wyslany";
        }
    }
    // The server may hold more mails than are marked sent, because a kill after delivery but
    // before the status was stored leaves a stopped item. It may not hold fewer.
    EXPECT_GE(static_cast<long long>(odebrane.size()), wyslane);
    EXPECT_LE(odebrane.size(), 40u);
    std::set<std::string> u_serwera;
    for (const json& m : s.odebrane())
        for (const json& r : m["rcpt_tos"]) u_serwera.insert(r.get<std::string>());
    int przerwane = 0, dostarczone = 0;
    for (const auto& pid : profile_) {
        for (const json& r : baza::baza(pid).q(
                 "SELECT do_email, blad FROM drafty WHERE status='zatrzymany' ORDER BY id")) {
            ++przerwane;
            // In this test items stop only through the start-up repair, so each one carries that
            // text.
            EXPECT_EQ(r["blad"], baza::WYSYLKA_NIEPEWNA);
            const std::string adres = r["do_email"];
            if (!u_serwera.count(adres)) continue;
            ++dostarczone;
            // jan.kowalski@firmaN.pl: a new item for a company of the same domain.
            const auto od = adres.find("@firma") + 6;
            const int nr = std::stoi(adres.substr(od, adres.find(".pl") - od));
            const std::int64_t drugi = pozycja(pid, nr, "do_akceptacji");
            EXPECT_FALSE(regula_ok(sprawdz_draft(pid, wiersz(drugi, pid)), "ponowny_kontakt"))
                << adres;
        }
    }
    // How many kills hit a send differs from run to run, so these numbers are printed for the
    // reader and not checked.
    std::cout << "przerwane: " << przerwane << ", z nich u serwera: " << dostarczone
              << ", odebrane: " << odebrane.size() << ", wysłane: " << wyslane << std::endl;
}

// The peer dies at each step of one send. Before the end of the data went out the attempt
// failed and is planned again; after it the mail may have arrived: the item stops with the
// unconfirmed-send text (in the caller's language), is never sent again, and counts as a
// contact and for the day's limit.
TEST_F(Kolejka, PadajacySerwerPrzedIPoKoncuDanych) {
    struct Wiersz {
        const char* krok;
        bool zawies;  // silent past the time-out, else the connection closes
        bool po_koncu;
        const char* jezyk = "pl";
        const char* tekst = "";  // the refusal after the end of the data
    };
    std::vector<Wiersz> wiersze;
    // Eight steps, each once closed and once silent, make sixteen rows. With the two rows after
    // the end of the data there are eighteen.
    for (const char* k : {"POWITANIE", "EHLO", "STARTTLS", "AUTH", "MAIL", "RCPT", "DATA", "DANE"})
        for (bool z : {false, true}) wiersze.push_back({k, z, false});
    wiersze.push_back({"KONIEC", false, true, "pl",
                       "Serwer nie potwierdził przyjęcia maila. Sprawdź w skrzynce Wysłane, czy "
                       "mail wyszedł, zanim wyślesz go ponownie."});
    wiersze.push_back({"KONIEC", true, true, "en",
                       "The server did not confirm that it accepted the mail. Check the Sent "
                       "folder of your mailbox to see whether the mail went out before you send "
                       "it again."});
    // A short time-out keeps the silent rows from slowing the test: each waits about 0.3 seconds
    // instead of the usual time.
    smtp::_ustaw_czas_kroku(0.3);
    // Most of a long message is still on its way when the peer dies during the data.
    const std::string dlugi(8 << 20, 'x');
    int n = 0;
    for (const Wiersz& r : wiersze) {
        SCOPED_TRACE(std::string(r.krok) + (r.zawies ? " cisza" : " zerwane"));
        // A profile for each row keeps its day count, contacts and log apart from those of the
        // other rows.
        const std::string pid = "p" + std::to_string(++n);
        testy::UstawieniaSmtp us;
        us.certyfikat = testy::Certyfikaty::wspolne().serwer;
        us.klucz = testy::Certyfikaty::wspolne().klucz;
        // At the chosen step the server either hangs or closes the connection, never both.
        us.kroki[r.krok] = {"", r.zawies, !r.zawies};
        testy::FakeSmtp f(us);
        profil(pid, f.port());
        Baza& b = baza::baza(pid);
        const std::int64_t id = pozycja(pid, n, "do_akceptacji");
        if (std::string_view(r.krok) == "DANE")
            b.x("UPDATE drafty SET tresc=? WHERE id=?", {dlugi, id});
        i18n::ustaw(std::string_view(r.jezyk));
        try {
            // An empty list stands for the gateway's result, so the send is tried without running
            // the rules first. The long body of x's is meant to test the connection, not the
            // rules.
            wyslij_teraz(pid, wiersz(id, pid), json::array(),
                         pelta::baza::Pisarz::wysylka_pojedyncza);
            ADD_FAILURE() << "sent";
        } catch (const ValueError& e) {
            if (r.po_koncu) {
                EXPECT_EQ(e.what(), std::string(r.tekst));
            }
            // Whatever step failed, the password must not show up in the error, in the stored row
            // or in the log. This is the first of the three checks.
            EXPECT_FALSE(tekst::zawiera(e.what(), testy::HASLO)) << e.what();
        }
        // The language is set back before the stored texts are read, so the English row does not
        // colour the checks that follow.
        i18n::ustaw(std::string_view("pl"));
        const json w = wiersz(id, pid);
        EXPECT_FALSE(tekst::zawiera(tekst::str_pola(w, "blad"), testy::HASLO));
        EXPECT_EQ(w["proby"], 1);
        const auto dziennik =
            b.q("SELECT opis FROM dziennik WHERE typ='wysylka' ORDER BY id DESC LIMIT 1");
        ASSERT_EQ(dziennik.size(), 1u);
        const std::string linia = dziennik.front()["opis"];
        EXPECT_TRUE(tekst::zaczyna(linia, "Draft " + std::to_string(id) + " do ")) << linia;
        EXPECT_FALSE(tekst::zawiera(linia, testy::HASLO)) << linia;
        // A second first contact with the company and the day's count see what happened.
        ustaw({{"limity", {{"maili_dziennie", 1}}}}, pid);
        // The same number gives the same domain, so this is another first contact with the company
        // just written to.
        const std::int64_t drugi = pozycja(pid, n, "do_akceptacji");
        const json wyn = sprawdz_draft(pid, wiersz(drugi, pid));
        // After the end of the data the item has a sending time but no plan: it counts as sent and
        // can never come due. Before it, the item has a plan and counts for nothing, and the
        // server holds no complete mail.
        if (r.po_koncu) {
            EXPECT_EQ(w["status"], "zatrzymany");
            EXPECT_EQ(w["blad"], baza::WYSYLKA_NIEPOTWIERDZONA);
            EXPECT_TRUE(w["plan"].is_null());
            EXPECT_TRUE(w["wyslano"].is_string());
            EXPECT_TRUE(tekst::zawiera(linia, "próba 1/3 bez odpowiedzi po końcu danych")) << linia;
            EXPECT_FALSE(regula_ok(wyn, "ponowny_kontakt"));
            EXPECT_FALSE(regula_ok(wyn, "limit_dzienny"));
            EXPECT_EQ(f.dane().size(), 1u);
        } else {
            EXPECT_EQ(w["status"], "zaplanowany");
            EXPECT_TRUE(w["plan"].is_string());
            EXPECT_FALSE(w["blad"] == baza::WYSYLKA_NIEPOTWIERDZONA);
            EXPECT_TRUE(tekst::zawiera(linia, "próba 1/3 nieudana. ")) << linia;
            EXPECT_TRUE(regula_ok(wyn, "ponowny_kontakt"));
            EXPECT_TRUE(regula_ok(wyn, "limit_dzienny"));
            EXPECT_TRUE(f.dane().empty());
        }
        // The sender, even with the item due, never sends a stopped one again.
        b.x("UPDATE drafty SET status='odrzucony' WHERE id=?", {drugi});
        const std::size_t polaczen = f.polaczen();
        // Only the rows after the end of the data are tried, since an item that failed earlier is
        // meant to be sent again. The server's connection count shows that the pass did not even
        // connect.
        if (r.po_koncu) {
            przebieg_wysylacza();
            EXPECT_EQ(f.polaczen(), polaczen);
            EXPECT_EQ(status(id, pid), "zatrzymany");
        }
    }
    // The queue list says why the last stopped item counts as sent, in the panel's language.
    profile::ustaw_aktywny("p" + std::to_string(n));
    i18n::ustaw(std::string_view("en"));
    const json lista = kolejka("p" + std::to_string(n), "zaplanowane");
    i18n::ustaw(std::string_view("pl"));
    ASSERT_EQ(lista.size(), 1u);
    EXPECT_EQ(lista.front()["blad"],
              "The server did not confirm that it accepted the mail. Check the Sent folder of your "
              "mailbox to see whether the mail went out before you send it again. Counts as sent: "
              "another first contact with this company is blocked, and the mail counts towards "
              "the daily limit.");
}

// A server that reads the data at a steady rate, a mail far larger than the socket buffers and
// a step time-out well below the whole upload: every wait of the upload sees the peer move, so
// the mail goes out once. (A peer that stops reading is the silent data row above: a plain
// failure within one step.)
TEST_F(Kolejka, WolnoCzytanyMailNieJestUcinany) {
    // The reply to the end of the data has its own, longer wait: the last megabytes are still
    // on their way when the writes return.
    smtp::_ustaw_czas_kroku(0.3, 10);
    testy::UstawieniaSmtp us;
    us.certyfikat = testy::Certyfikaty::wspolne().serwer;
    us.klucz = testy::Certyfikaty::wspolne().klucz;
    us.dane_bajtow_na_s = 4 << 20;
    testy::FakeSmtp f(us);
    profil("p", f.port());
    const std::int64_t id = pozycja("p", 1, "do_akceptacji");
    baza::baza("p").x("UPDATE drafty SET tresc=? WHERE id=?", {std::string(4 << 20, 'x'), id});
    EXPECT_EQ(wyslij_teraz("p", wiersz(id), json::array(), pelta::baza::Pisarz::wysylka_pojedyncza),
              "Wysłano przez localhost");
    EXPECT_EQ(status(id), "wyslany");
    // The size is asserted first because `front()` on an empty list is undefined.
    ASSERT_EQ(f.dane().size(), 1u);
    // Both parts carry the text: the upload is about twice the body, two seconds at this rate.
    EXPECT_GT(f.dane().front().size(), std::size_t{8} << 20);
}

// A stopped item that may have gone out, stored with either text (the start-up repair's or the
// unconfirmed send's, which items of older versions hold too), with the first-contact block on
// and off: it counts for the day and, while the block is on, as a contact of its company; the
// queue list names only what holds.
TEST_F(Kolejka, NiepewnyMailLiczySieZKazdymTekstemIRegula) {
    const std::string limit = "Liczy się jako wysłany: mail wlicza się do dziennego limitu.";
    const std::string oba =
        "Liczy się jako wysłany: kolejny pierwszy kontakt z tą firmą jest zablokowany, a mail "
        "wlicza się do dziennego limitu.";
    int n = 0;
    // Two stored texts with the block on and off give four profiles, t1 to t4.
    for (const char* zapisany : {baza::WYSYLKA_NIEPEWNA, baza::WYSYLKA_NIEPOTWIERDZONA})
        for (bool blokuj : {true, false}) {
            SCOPED_TRACE(std::string(zapisany) + (blokuj ? ", blokada" : ", bez blokady"));
            const std::string pid = "t" + std::to_string(++n);
            profil(pid);
            profile::ustaw_aktywny(pid);
            ustaw({{"limity", {{"maili_dziennie", 1}}},
                   {"zasady", {{"blokuj_ponowny_kontakt_firmy", blokuj}}}},
                  pid);
            Baza& b = baza::baza(pid);
            const std::int64_t id = pozycja(pid, n, "zatrzymany");
            // The row is written directly in the state an uncertain send leaves: stopped, one
            // attempt, a sending time of today. This way either text can be tried without a
            // server.
            b.x("UPDATE drafty SET blad=?, wyslano=?, proby=1 WHERE id=?",
                {zapisany, baza::teraz(), id});
            const json wyn = sprawdz_draft(pid, wiersz(pozycja(pid, n, "do_akceptacji"), pid));
            EXPECT_FALSE(regula_ok(wyn, "limit_dzienny"));
            // With the block off the rule is missing from the result instead of passing. The list
            // is searched by hand here, as `regula_ok` would fail the test on a missing rule.
            bool ponowny = false;
            for (const json& w : wyn) ponowny = ponowny || w["regula"] == "ponowny_kontakt";
            EXPECT_EQ(ponowny, blokuj);
            if (blokuj) {
                EXPECT_FALSE(regula_ok(wyn, "ponowny_kontakt"));
            }
            EXPECT_EQ(stan(pid)["wyslane_dzis"], 1);
            const json lista = kolejka(pid, "zaplanowane");
            ASSERT_EQ(lista.size(), 1u);
            // The view adds the reason to the stored text after a space. It mentions the blocked
            // contact only while that setting is on.
            EXPECT_EQ(lista.front()["blad"], std::string(zapisany) + " " + (blokuj ? oba : limit));
        }
}

// Twelve approvals at once under a daily cap of 3, the server slow to confirm each mail: three
// mails go out, and every refusal's numbers add up to the cap, the mails still being sent
// counted beside those sent.
TEST_F(Kolejka, OdmowaLimituLiczyMaileWTrakcieWysylki) {
    testy::SerwerSmtp s("jan@firma.pl", testy::HASLO, 0.3);
    profil("p", s.port_starttls);
    ustaw({{"limity", {{"maili_dziennie", 3}}}});
    std::vector<std::int64_t> ids;
    for (int i = 1; i <= 12; ++i) ids.push_back(pozycja("p", i, "do_akceptacji"));
    std::mutex blokada;
    std::vector<std::string> odmowy;
    std::vector<std::thread> watki;
    // The id is copied, while the mutex and the list of refusals are shared by reference. All
    // threads are joined before those go out of scope.
    for (std::int64_t id : ids)
        watki.emplace_back([&, id] {
            std::string odmowa;
            try {
                // There are three ways to end: the mail is sent, the gateway already sees the full
                // day and returns its rules, or the cap is reached only at the claim, which
                // throws. Both kinds of refusal must carry the same wording.
                const json o = akceptuj("p", id, false);
                if (o["wyslano"] == true) return;
                for (const json& w : o["bramka"])
                    if (w["regula"] == "limit_dzienny") odmowa = w["opis"];
            } catch (const ValueError& e) {
                odmowa = e.what();
            }
            std::lock_guard l(blokada);
            odmowy.push_back(odmowa);
        });
    for (auto& w : watki) w.join();
    EXPECT_EQ(policz("SELECT count(*) n FROM drafty WHERE status='wyslany'"), 3);
    EXPECT_EQ(s.odebrane().size(), 3u);
    // Twelve approvals less three sent leave nine refusals.
    ASSERT_EQ(odmowy.size(), 9u);
    // The second group is present only while mails are still being sent.
    static const wyrazenia::Wzorzec TEKST(
        R"(Dzienny limit: wysłano (\d+) z 3(?:, w trakcie wysyłki: (\d+))?)");
    for (const std::string& o : odmowy) {
        SCOPED_TRACE(o);
        const auto m = TEKST.fullmatch(o);
        ASSERT_TRUE(m);
        const std::string w_drodze = m->grupa(2);
        // Example: "wysłano 1 z 3, w trakcie wysyłki: 2" gives 1 + 2 = 3, and "wysłano 3 z 3"
        // gives 3 + 0. A refusal naming just one sent mail would look wrong to the user while two
        // more are under way.
        EXPECT_EQ(std::stoi(m->grupa(1)) + (w_drodze.empty() ? 0 : std::stoi(w_drodze)), 3);
    }
}

// A mail that may have arrived stays a contact and a mail of its day when the user rejects the
// stopped item, or the exclusion list does: neither says the mail did not go out. A hold sends
// it again, so the user has decided it did not.
TEST_F(Kolejka, NiepewnyMailOdrzuconyNadalLiczySie) {
    smtp::_ustaw_czas_kroku(0.3);
    testy::UstawieniaSmtp us;
    us.certyfikat = testy::Certyfikaty::wspolne().serwer;
    us.klucz = testy::Certyfikaty::wspolne().klucz;
    // The server takes the whole mail and then stays silent, so each round starts from a send
    // whose outcome is unknown.
    us.kroki["KONIEC"] = {"", true, false};
    testy::FakeSmtp f(us);
    int n = 0;
    for (const std::string akcja : {"odrzuc", "wykluczenie", "wstrzymaj"}) {
        SCOPED_TRACE(akcja);
        const std::string pid = "n" + std::to_string(++n);
        profil(pid, f.port());
        profile::ustaw_aktywny(pid);
        Baza& b = baza::baza(pid);
        const std::int64_t id = pozycja(pid, n, "do_akceptacji");
        EXPECT_THROW(wyslij_teraz(pid, wiersz(id, pid), json::array(),
                                  pelta::baza::Pisarz::wysylka_pojedyncza),
                     ValueError);
        ASSERT_EQ(status(id, pid), "zatrzymany");
        EXPECT_EQ(stan(pid)["wyslane_dzis"], 1);
        if (akcja == "odrzuc") draft_odrzuc(zapytanie(id));
        if (akcja == "wstrzymaj") draft_wstrzymaj(zapytanie(id));
        if (akcja == "wykluczenie") {
            // The exclusion is stored for the whole domain, and applying it must change exactly
            // one item, the stopped one.
            b.x("INSERT INTO wykluczenia(wartosc, powod) VALUES (?, 'inne')",
                {"firma" + std::to_string(n) + ".pl"});
            EXPECT_EQ(zastosuj_wykluczenia(b), 1);
        }
        // Only the hold takes the mail out of the counts; the other two actions keep it in.
        const bool liczy = akcja != "wstrzymaj";
        EXPECT_EQ(status(id, pid), liczy ? "odrzucony" : "do_akceptacji");
        ustaw({{"limity", {{"maili_dziennie", 1}}}}, pid);
        // The held item is rejected too, so in all three rounds the old item ends as rejected and
        // does not wait beside the second one. What still differs is whether it passed through a
        // hold first.
        b.x("UPDATE drafty SET status='odrzucony' WHERE id=? AND status='do_akceptacji'", {id});
        const std::int64_t drugi = pozycja(pid, n, "do_akceptacji");
        const json wyn = sprawdz_draft(pid, wiersz(drugi, pid));
        EXPECT_EQ(regula_ok(wyn, "ponowny_kontakt"), !liczy);
        EXPECT_EQ(regula_ok(wyn, "limit_dzienny"), !liczy);
        EXPECT_EQ(stan(pid)["wyslane_dzis"], liczy ? 1 : 0);
        const json lista = kolejka(pid, "odrzucony");
        ASSERT_EQ(lista.size(), 1u);
        // The rejected list explains that the item counts as sent only where it does, so the held
        // one shows no such note.
        EXPECT_EQ(tekst::zawiera(tekst::str_pola(lista.front(), "blad"), "Liczy się jako wysłany"),
                  liczy);
    }
}

}  // namespace
}  // namespace pelta::serwer

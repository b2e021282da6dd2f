// The print export of queued letters: which letters go into the file, their marking as printed,
// and the export route through the whole request handling.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "pelta/baza.hpp"
#include "pelta/konta.hpp"
#include "pelta/listy_druk.hpp"
#include "pelta/serwer/http.hpp"
#include "pelta/serwer/listy.hpp"
#include "tests/listy_pomoc.hpp"
#include "tests/test_profile_srodowisko.hpp"

namespace pelta::serwer {
namespace {

// A store with five queue entries, chosen so that selection, order and naming can each be told
// apart, and no fonts, so that a PDF comes with a warning whatever the machine has installed.
class EksportListow : public testy::SrodowiskoProfili {
  protected:
    void SetUp() override {
        SrodowiskoProfili::SetUp();
        pid_ = profile::aktywny();
        auto& b = baza::baza(pid_);
        // The name starts with an equals sign so that the guarding of spreadsheet cells shows in
        // the exported file.
        b.x("INSERT INTO firmy (id, nazwa) VALUES (1, '=Firma Jeden')");
        // id 1..5: a mail, three letters waiting (approved in the order 4, 2, 5), one printed.
        wstaw(1, "mail", "do_druku", "2025-01-01 10:00:00", "");
        wstaw(1, "list", "do_druku", "2025-01-02 10:00:00", "Tekst dwa");
        wstaw(1, "list", "wydrukowany", "2025-01-01 09:00:00", "Tekst trzy");
        // Company 0 has no row, so this letter must take its name from the recipient stored with
        // the draft. It is also approved first, although it was inserted fourth.
        wstaw(0, "list", "do_druku", "2025-01-01 10:00:00", "Tekst cztery");
        wstaw(1, "list", "do_druku", "2025-01-03 10:00:00", "Tekst pięć");
        listy::_ustaw_katalogi_czcionek(std::vector<std::filesystem::path>{});
    }
    // Undoes the set-up in reverse: the font setting goes first, then the open stores are
    // forgotten, and the base environment is torn down last.
    void TearDown() override {
        listy::_ustaw_katalogi_czcionek(std::nullopt);
        baza::_zapomnij_bazy();
        SrodowiskoProfili::TearDown();
    }
    // One time serves as both approval and creation time. The time of printing is not set, so it
    // is null even for a letter inserted as printed.
    void wstaw(int firma, const char* rodzaj, const char* status, const char* kiedy,
               const char* tresc) {
        baza::baza(pid_).x(
            "INSERT INTO drafty (firma_id, do_nazwa, tresc, status, rodzaj, do_adres, "
            "zaakceptowano, utworzono) VALUES (?,?,?,?,?,?,?,?)",
            {firma, "Odbiorca", tresc, status, rodzaj, "ul. A 1\n00-001 B", kiedy, kiedy});
    }
    // The state of each draft as a pair of status and print time under its id. Two such snapshots
    // can be compared whole to show that nothing changed.
    json statusy() {
        json w = json::object();
        for (auto& r : baza::baza(pid_).q("SELECT id, status, wydrukowano FROM drafty")) {
            w[std::to_string(r["id"].get<int>())] = {r["status"], r["wydrukowano"]};
        }
        return w;
    }
    std::string pid_;
};

TEST_F(EksportListow, PlikListowIOznaczenieJednymCzasem) {
    // Only letters that wait are taken, in order of approval: 4, 2, 5. The mail has the right
    // status but the wrong kind, and letter 3 is already printed.
    const json pozycje = listy_do_eksportu(baza::baza(pid_));
    ASSERT_EQ(pozycje.size(), 3u);
    // The whole object is compared, so an extra key in an exported entry would fail too.
    EXPECT_EQ(pozycje[0], json({{"id", 4},
                                {"nazwa", "Odbiorca"},
                                {"adres", "ul. A 1\n00-001 B"},
                                {"tresc", "Tekst cztery"}}));
    EXPECT_EQ(pozycje[1]["nazwa"], "=Firma Jeden");
    EXPECT_EQ(pozycje[2]["id"], 5);

    const PlikListow p = eksport_listow(pid_, "csv");
    EXPECT_EQ(p.liczba, 3);
    EXPECT_EQ(p.ostrzezenie, std::nullopt);
    EXPECT_NE(p.dane.find("\r\n'=Firma Jeden;"), std::string::npos);
    const json s = statusy();
    // The mail keeps its waiting status, and the letter printed earlier keeps its empty print
    // time.
    EXPECT_EQ(s["1"][0], "do_druku");
    EXPECT_EQ(s["3"][1], nullptr);
    for (const char* id : {"2", "4", "5"}) {
        EXPECT_EQ(s[id][0], "wydrukowany");
        EXPECT_EQ(s[id][1], s["2"][1]);
    }
    const auto log = baza::baza(pid_).q("SELECT typ, opis FROM dziennik WHERE typ='eksport'");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["opis"], "Listy do druku (CSV): 3");

    // The first export emptied the queue, and an export with nothing to print is an error, not an
    // empty file.
    EXPECT_THROW(eksport_listow(pid_, "pdf"), ValueError);
    // The flag takes in printed letters too, so letter 3 joins the other three. Such a repeat
    // changes no mark, keeps the old print times and adds no journal line.
    const PlikListow ponownie = eksport_listow(pid_, "pdf", true);
    EXPECT_EQ(ponownie.liczba, 4);
    EXPECT_EQ(ponownie.ostrzezenie, std::string(listy::OSTRZEZENIE_CZCIONKI));
    EXPECT_EQ(statusy(), s);
    EXPECT_EQ(baza::baza(pid_).q("SELECT * FROM dziennik WHERE typ='eksport'").size(), 1u);
}

// The letters of one file are marked printed all together or not at all: the store failing the
// 200th marking of 400 leaves every letter waiting and writes no journal line.
TEST_F(EksportListow, OznaczenieWszystkichAlboZadnego) {
    auto& b = baza::baza(pid_);
    b.x("DELETE FROM drafty");
    for (int i = 0; i < 400; ++i) wstaw(1, "list", "do_druku", "2025-01-01 10:00:00", "Tekst");
    auto wydrukowane = [&] {
        return b
            .q("SELECT count(*) n, count(DISTINCT wydrukowano) czasy FROM drafty WHERE "
               "status='wydrukowany'")
            .at(0);
    };
    // The trigger counts the marks already made. The first 199 updates see 0 to 198 and pass; the
    // next sees 199 and aborts. The marks before it can be undone only if they share one
    // transaction with it.
    b.x("CREATE TRIGGER awaria BEFORE UPDATE OF status ON drafty WHEN NEW.status='wydrukowany' "
        "AND (SELECT count(*) FROM drafty WHERE status='wydrukowany') >= 199 BEGIN SELECT "
        "RAISE(ABORT, 'dysk pełny'); END");
    EXPECT_THROW(eksport_listow(pid_, "csv"), baza::DatabaseError);
    EXPECT_EQ(wydrukowane()["n"], 0);
    EXPECT_TRUE(b.q("SELECT * FROM dziennik WHERE typ='eksport'").empty());

    b.x("DROP TRIGGER awaria");
    // The same letters now go out in full, which shows that the failed attempt left the queue
    // usable. One distinct time among 400 marks means that the time is taken once for the whole
    // export.
    EXPECT_EQ(eksport_listow(pid_, "csv").liczba, 400);
    EXPECT_EQ(wydrukowane()["n"], 400);
    EXPECT_EQ(wydrukowane()["czasy"], 1);
    EXPECT_EQ(b.q("SELECT * FROM dziennik WHERE typ='eksport'").size(), 1u);
}

// The program ending during an export of 400 letters, killed (SIGKILL, in a forked child) at the
// store's seam before the first and the last statement of each kind the export runs, the marking
// and its journal line inside their transaction among them: the store then holds the marks and
// the line both, or neither; the export run to its end leaves both.
TEST_F(EksportListow, ZabicieWTrakcieEksportuZostawiaOznaczeniaZWpisemAlboNic) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a forked child of a threaded process under the thread sanitizer";
#endif
    baza::baza(pid_).x("DELETE FROM drafty");
    for (int i = 0; i < 400; ++i) wstaw(1, "list", "do_druku", "2025-01-01 10:00:00", "Tekst");
    // One export in a child whose store seam reports every statement before it runs and then
    // calls przed: the statements reported, in order, and how the child ended.
    const auto w_dziecku = [&](const std::function<void()>& przed) {
        int rura[2];
        EXPECT_EQ(::pipe(rura), 0);
        // An open SQLite connection must not be carried across a fork. Forgetting the stores first
        // makes the child open its own, and the parent opens a fresh one afterwards.
        baza::_zapomnij_bazy();
        // The child leaves by _exit on every path, so it runs none of the clean-up inherited from
        // the test program. Its alarm ends it if it hangs, and the parent's read ends with it.
        const pid_t dziecko = ::fork();
        if (dziecko == 0) {
            ::close(rura[0]);
            ::alarm(60);
            baza::_ustaw_przed_poleceniem([&](std::string_view sql, const baza::Parametry&) {
                // One line per statement, and the lines are counted later, so a statement may not
                // contain a line feed itself.
                const std::string linia = std::string(sql) + "\n";
                // The report is written before the hook runs, so a child killed in the hook has
                // already named the statement it was about to run.
                if (::write(rura[1], linia.data(), linia.size()) < 0) ::_exit(4);
                przed();
            });
            try {
                eksport_listow(pid_, "csv");
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        ::close(rura[1]);
        std::string czytane;
        char bufor[4096];
        // Reading ends once no write end is open, which is why the parent closes its own first.
        // The pipe is emptied before the wait; otherwise a child with more output than the pipe
        // holds would block, and both would wait for each other.
        for (ssize_t n; (n = ::read(rura[0], bufor, sizeof bufor)) > 0;) czytane.append(bufor, n);
        ::close(rura[0]);
        int stan = 0;
        EXPECT_EQ(::waitpid(dziecko, &stan, 0), dziecko);
        // Drops the last line feed so that the split gives no empty final entry. At least one
        // statement must have been reported.
        czytane.pop_back();
        return std::pair{tekst::split(czytane, "\n"), stan};
    };
    // The statements of a whole export; its marks and line are undone.
    auto [polecenia, stan] = w_dziecku([] {});
    ASSERT_TRUE(WIFEXITED(stan) && WEXITSTATUS(stan) == 0) << stan;
    // Puts the 400 letters back in the queue so that the runs below start from the same state and
    // issue the same statements.
    baza::baza(pid_).x("UPDATE drafty SET status='do_druku', wydrukowano=NULL");
    baza::baza(pid_).x("DELETE FROM dziennik");
    std::map<std::string, std::pair<std::size_t, std::size_t>> rodzaje;  // first, last
    for (std::size_t i = 0; i < polecenia.size(); ++i) {
        // The first sighting of a text stores its index as both first and last, and later ones
        // move just the last: a statement at indexes 3 to 402 ends as the pair 3 and 402.
        auto [it, nowy] = rodzaje.try_emplace(polecenia[i], i, i);
        it->second.second = i;
    }
    std::set<std::size_t> punkty;
    // A set, so a statement that ran once gives one point instead of two equal ones.
    for (const auto& [sql, od_do] : rodzaje) punkty.insert({od_do.first, od_do.second});
    ASSERT_GE(punkty.size(), 5u);
    // The journal line is the last statement reported, so every kill point lies before it has run.
    // That is why no mark may survive in the loop below.
    ASSERT_TRUE(tekst::zaczyna(polecenia.back(), "INSERT INTO dziennik"));

    for (const std::size_t k : punkty) {
        SCOPED_TRACE(std::to_string(k) + ": " + polecenia[k]);
        std::size_t n = 0;
        const auto [wykonane, stan] = w_dziecku([&] {
            // The counter lives in the child's copy of memory, so the parent's stays 0. At k = 0
            // the child dies before its first statement, with one line reported, hence k + 1
            // below. SIGKILL cannot be caught, so no code of the child can roll anything back.
            if (n++ == k) ::raise(SIGKILL);
        });
        EXPECT_TRUE(WIFSIGNALED(stan) && WTERMSIG(stan) == SIGKILL) << stan;
        EXPECT_EQ(wykonane.size(), k + 1);
        // Opening the store again is what drops the unfinished transaction of the dead child, so
        // these counts show what a restarted program would find.
        auto& b = baza::baza(pid_);
        EXPECT_EQ(b.ile("SELECT count(*) n FROM drafty WHERE status='wydrukowany'"), 0);
        EXPECT_EQ(b.ile("SELECT count(*) n FROM dziennik WHERE typ='eksport'"), 0);
    }
    // No reset is needed before this run: the killed ones left all the letters waiting, and it
    // must export the full 400.
    const auto [wykonane, koniec] = w_dziecku([] {});
    EXPECT_TRUE(WIFEXITED(koniec) && WEXITSTATUS(koniec) == 0) << koniec;
    auto& b = baza::baza(pid_);
    EXPECT_EQ(b.ile("SELECT count(*) n FROM drafty WHERE status='wydrukowany'"), 400);
    EXPECT_EQ(b.ile("SELECT count(*) n FROM dziennik WHERE typ='eksport'"), 1);
}

TEST_F(EksportListow, NazwaHandlowaPrzedRejestrowa) {
    baza::baza(pid_).x("INSERT INTO firmy (id, nazwa) VALUES (2, 'Hydro Serwis Jan Kowalski')");
    baza::baza(pid_).x("UPDATE drafty SET firma_id=2 WHERE id=5");
    const json pozycje = listy_do_eksportu(baza::baza(pid_));
    ASSERT_EQ(pozycje.size(), 3u);
    // The export gives the trade name, without the personal name that follows it in the stored
    // company name. Letter 5 was approved last and is therefore the third entry.
    EXPECT_EQ(pozycje[2]["nazwa"], "Hydro Serwis");
}

TEST_F(EksportListow, BladZapisuNicNieZmienia) {
    const json przed = statusy();
    // The format is refused before a letter is marked, so a mistyped name costs nothing and the
    // queue can be exported again.
    EXPECT_THROW(eksport_listow(pid_, "PDF"), ValueError);
    EXPECT_EQ(statusy(), przed);
    EXPECT_TRUE(baza::baza(pid_).q("SELECT * FROM dziennik WHERE typ='eksport'").empty());
}

TEST_F(EksportListow, TrasaOddajePlikIOstrzezenieWNaglowku) {
    // Builds a raw request as it would arrive over the network and runs the whole handling on it:
    // a fresh session cookie, a host and origin that agree with the port given to obsluz, and
    // English as the language of the messages.
    auto zadanie = [](const std::string& cialo) {
        Surowe s;
        s.metoda = "POST";
        s.cel = "/api/listy/eksport";
        s.naglowki = {{"host", "127.0.0.1:8799"},
                      {"origin", "http://127.0.0.1:8799"},
                      {"content-length", std::to_string(cialo.size())},
                      {"x-jezyk", "en"},
                      {"cookie", "vm_sesja=" + konta::nowa_sesja("a@b.pl")}};
        s.czytaj = [cialo](std::size_t n) { return cialo.substr(0, n); };
        return obsluz(s, 8799);
    };
    const Wynik zly = zadanie(R"({"format": "PDF"})");
    EXPECT_EQ(zly.status, 400);
    EXPECT_EQ(zly.cialo, R"({"blad": "File format: pdf, docx or csv"})");

    // An empty body means PDF. This request also marks the letters as printed, on which the last
    // request of the test depends.
    const Wynik w = zadanie("");
    ASSERT_EQ(w.status, 200) << w.cialo;
    EXPECT_EQ(w.naglowek("Content-Type"), "application/pdf");
    EXPECT_TRUE(tekst::zaczyna(w.cialo, "%PDF-1.4\n"));
    EXPECT_NE(w.naglowek("Content-Disposition").find("filename=\"listy-"), std::string::npos);
    const std::string ostrzezenie = w.naglowek("X-Ostrzezenie");
    // The type must be unsigned: with a signed char, bytes from 0x80 up would be negative and pass
    // the comparison. The message travels percent-encoded, and decoding gives the translated text.
    for (unsigned char c : ostrzezenie) EXPECT_LT(c, 0x80);
    EXPECT_EQ(tekst::unquote(ostrzezenie),
              "No TrueType font with Polish characters: the PDF is written without diacritics.");

    // The queue was emptied by the PDF request before it, so the valid format is accepted but
    // there is nothing left to print.
    const Wynik brak = zadanie(R"({"format": "docx"})");
    EXPECT_EQ(brak.status, 400);
    EXPECT_EQ(brak.cialo,
              R"({"blad": "There are no letters to print. Approve letters in the queue."})");
}

// Three letters with Polish text from the data store to the downloaded PDF, read back by the
// PDF tools: the file checks, the font is embedded, and the letters come out whole and in order.
TEST_F(EksportListow, TrzyListyZPolskimiZnakamiPrzezTrase) {
    using namespace listy_pomoc;
    if (!jest_program("qpdf") || !jest_program("pdftotext") || !jest_program("pdffonts")) {
        GTEST_SKIP() << "brak qpdf lub poppler-utils";
    }
    if (!std::filesystem::exists(DEJAVU)) GTEST_SKIP() << "brak DejaVu";
    // Replaces the empty font list of the fixture for this test; the tear-down resets it, even
    // when an assertion ends the test early.
    listy::_ustaw_katalogi_czcionek(
        std::vector<std::filesystem::path>{"/usr/share/fonts/truetype/dejavu"});
    auto& b = baza::baza(pid_);
    b.x("UPDATE drafty SET tresc='Łódź, 2.01.2025\n\nZażółć gęślą jaźń.\n\n--\nStopka dwa' "
        "WHERE id=2");
    b.x("UPDATE drafty SET tresc='Gdańsk\n\nŹdźbło żółwia śpi.' WHERE id=4");
    b.x("UPDATE drafty SET tresc='Kraków\n\nSzanowni Państwo, ćma.' WHERE id=5");
    Zapytanie z;
    z.metoda = "POST";
    z.cialo = {{"format", "pdf"}};
    // The handler is called directly, without session or headers, and its raw body holds the file.
    const Odpowiedz o = listy_eksport(z);
    ASSERT_TRUE(o.surowe);
    for (const auto& [n, w] : o.naglowki) EXPECT_NE(n, "X-Ostrzezenie") << w;
    Katalog k;
    zapisz(k / "l.pdf", *o.surowe);
    const std::string plik = (k / "l.pdf").string();
    EXPECT_EQ(uruchom("qpdf --check '" + plik + "' >/dev/null 2>&1").kod, 0);
    const auto fonty = uruchom("pdffonts '" + plik + "'");
    EXPECT_NE(fonty.wyjscie.find("CID TrueType"), std::string::npos) << fonty.wyjscie;
    EXPECT_NE(fonty.wyjscie.find("yes no  yes"), std::string::npos) << fonty.wyjscie;
    const auto t = uruchom("pdftotext '" + plik + "' -");
    ASSERT_EQ(t.kod, 0);
    std::size_t od = 0;
    // The form feeds are the page ends that pdftotext writes. Searched in sequence, they prove
    // that each letter has its own page and that the pages follow the order of approval: 4, 2, 5.
    for (const char* x :
         {"Gdańsk", "Źdźbło żółwia śpi.", "\f", "Łódź, 2.01.2025", "Zażółć gęślą jaźń.",
          "Stopka dwa", "\f", "Kraków", "Szanowni Państwo, ćma."}) {
        const std::size_t i = t.wyjscie.find(x, od);
        EXPECT_NE(i, std::string::npos) << x << " w: " << t.wyjscie;
        // The search position counts bytes, and so does strlen, so letters of two bytes in UTF-8
        // are stepped over whole.
        if (i != std::string::npos) od = i + std::strlen(x);
    }
}

}  // namespace
}  // namespace pelta::serwer

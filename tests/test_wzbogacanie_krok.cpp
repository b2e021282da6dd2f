// One enrichment step on a real profile: the choice with retry times and a used-up batch, the
// contact step's attempts, and a company given up after its third failure. The site analysis is
// scripted and the model answered by the fake backend.
#include <gtest/gtest.h>

#include "pelta/baza.hpp"
#include "pelta/gemini.hpp"
#include "pelta/i18n.hpp"
#include "pelta/kanaly.hpp"
#include "pelta/serwer/porcje.hpp"
#include "pelta/ustawienia.hpp"
#include "pelta/wzbogacanie.hpp"
#include "tests/zadania_srodowisko.hpp"

namespace {

using pelta::json;
namespace wz = pelta::wzbogacanie;
namespace sw = pelta::serwer;

// Runs single enrichment steps against a real profile store and checks the reply, the stage left
// in firmy.wzbogacono, the items in drafty and the requests sent to the model. A test puts a
// company at a chosen stage, scripts the model's answers on zaplecze, then calls krok, which picks
// a company itself, or _krok_firmy and _tresc, which are handed one. Batch tests rest on two
// stored counters, messages ordered and messages prepared; their difference is the room left.
// Retry times and what the model client remembers live in process memory, so the fixture resets
// them before a test starts.
class Krok : public zadania_test::Srodowisko {
  protected:
    // The base environment comes up first, then the process-wide memory is cleared; a retry time
    // or a remembered empty pack from an earlier test would otherwise change which reply a step
    // gives.
    void SetUp() override {
        Srodowisko::SetUp();
        wz::_zeruj();
        pelta::gemini::_zeruj_stan();
    }
    // Undoes the setup in reverse order. The model client's state is not cleared here, which is
    // enough because SetUp clears it before the next test.
    void TearDown() override {
        wz::_zeruj();
        Srodowisko::TearDown();
    }
    // An analysed company without a site or mailbox: a candidate for the contact search.
    std::int64_t firma(const std::string& nazwa, const json& etap, const std::string& status,
                       const json& analiza = json{{"dostep", "brak"}}) {
        // The score is fixed at 60, which the batch table below treats as reaching the threshold;
        // a test needing a low score updates the row afterwards. A null analysis is stored as
        // NULL, not as the text "null", and a null stage likewise means that enrichment has not
        // begun. The insert's result is the new company's id.
        return B().x(
            "INSERT INTO firmy(nazwa, status, ocena, analiza, wzbogacono) VALUES (?,?,?,?,?)",
            {nazwa, status, 60, analiza.is_null() ? json() : json(pelta::tekst::dumps(analiza)),
             etap});
    }
    // A NULL stage comes back as "", so an expectation of "" means that no stage is stored. The
    // company must exist, since the first row is read without a check.
    std::string etap(std::int64_t fid) {
        return pelta::tekst::str_lub_pusty(
            B().q("SELECT wzbogacono FROM firmy WHERE id=?", {fid})[0]["wzbogacono"]);
    }
};

TEST_F(Krok, ProfilBezFirmDajeBrakIPustyStan) {
    // The state is filled beforehand so that the test proves the step clears it; an untouched
    // profile would compare equal to the empty state anyway.
    wz::ustaw_stan(pid, {"stary tekst", true});
    EXPECT_EQ(wz::krok(pid), "brak");
    EXPECT_EQ(wz::stan(pid), wz::StanProfilu{});
}

TEST_F(Krok, TrzeciBladFirmyKonczyJaWDzienniku) {
    // With neither stage nor analysis the company goes to the site analysis, the part scripted to
    // fail here.
    const auto fid = firma("Kos", nullptr, "nowa", nullptr);
    int wywolan = 0;
    // The message is 200 characters long so that the journal's cut to 120 shows. The counter
    // proves that the analysis really ran on all three steps.
    sw::_ustaw_analize([&](sw::Zadanie&, const std::string&, const std::vector<std::int64_t>&) {
        ++wywolan;
        throw pelta::RuntimeError(std::string(200, 'x'));
    });
    // The first two failures leave krok as exceptions for its caller to handle; the third is
    // absorbed, closes the company and is reported as "ok".
    EXPECT_THROW(wz::krok(pid), pelta::RuntimeError);
    EXPECT_THROW(wz::krok(pid), pelta::RuntimeError);
    EXPECT_EQ(etap(fid), "") << "neither set aside nor marked before the third failure";
    EXPECT_EQ(wz::krok(pid), "ok");
    EXPECT_EQ(wywolan, 3);
    EXPECT_EQ(etap(fid), "gotowe");
    // One entry for three failures. The limit of 120 applies to the exception's own text: the type
    // name in front of it is not counted.
    EXPECT_EQ(dziennik("wzbogacanie"),
              std::vector<json>{
                  "Firma " + std::to_string(fid) +
                  ": pominięta w tle po 3 błędach (RuntimeError: " + std::string(120, 'x') + ")"});
    // The closed company is no longer a candidate, so the profile has nothing left to do.
    EXPECT_EQ(wz::krok(pid), "brak");
}

TEST_F(Krok, WyszukiwanieKontaktuTrzyRazyBezSkutku) {
    const auto fid = firma("Kos", "analiza", "brak_kontaktu");
    // One refused answer per attempt. Three steps and three requests in total show that a step
    // makes a single search and does not retry within itself.
    for (int i = 0; i < 3; ++i) zaplecze.dodaj("/v1/ai", 400, "{}");
    EXPECT_EQ(wz::krok(pid), "powtorz");
    EXPECT_EQ(wz::krok(pid), "powtorz");
    EXPECT_EQ(etap(fid), "analiza");
    // The third failed search ends the attempts without an exception: the step answers "ok" and
    // the company moves on without a contact.
    EXPECT_EQ(wz::krok(pid), "ok");
    EXPECT_EQ(zaplecze.zadania("/v1/ai").size(), 3u);
    EXPECT_EQ(etap(fid), "gotowe") << "no mailbox and no item: finished at once";
    EXPECT_TRUE(B().q("SELECT id FROM drafty").empty());
}

TEST_F(Krok, PorcjaWykorzystanaOdstawiaFirmyBezWyszukiwania) {
    // One message ordered and one counted as prepared leaves 1 - 1 = 0 room, without writing an
    // item.
    wz::zlec_porcje(B(), 1);
    wz::policzono(B());
    // Both companies have the same score and stage and differ in status. The first step is
    // expected to take A, which has a status that leads to a message and is therefore parked.
    const auto a = firma("A", "analiza", "analizowana");
    const auto b = firma("B", "analiza", "brak_kontaktu");
    EXPECT_EQ(wz::krok(pid), "ok");
    EXPECT_EQ(etap(a), "czeka");
    // The answer is queued only after A's step, and the single request counted at the end belongs
    // to B's search, so parking A asked the model nothing.
    zaplecze.dodaj("/v1/ai", 400, "{}");
    EXPECT_EQ(wz::krok(pid), "powtorz") << "a company without a contact still gets its search";
    EXPECT_EQ(etap(b), "analiza");
    EXPECT_EQ(zaplecze.zadania("/v1/ai").size(), 1u);
}

// The last room of the order goes to another task while the company's message step runs (the
// data store's hook takes it right after the step's own check): the company waits parked, and
// the next order gets it its item.
TEST_F(Krok, PokojZabranyWTrakcieKrokuParkujeFirme) {
    // The room is still free when the step begins: 1 ordered, 0 prepared. The hook below uses it
    // up midway.
    wz::zlec_porcje(B(), 1);
    // The stored research already confirms the company, and the stage "kontakt" puts the message
    // step next.
    const auto fid =
        firma("Kos", "kontakt", "analizowana", json{{"research", {{"ta_sama_firma", true}}}});
    B().x("INSERT INTO kontakty(firma_id, imie_nazwisko, rola, email) VALUES (?,?,?,?)",
          {fid, "Jan Kos", "właściciel", "jan@kos.pl"});
    bool zabrany = false;
    // The hook sees store commands before they run and picks its moment by the start of the SQL
    // text. The flag is set before policzono because that call uses the same store and must not
    // set the hook off again. If the wording of that query changes, the hook stops matching and
    // the later check of the flag fails.
    pelta::baza::_ustaw_przed_poleceniem([&](std::string_view sql, const auto&) {
        if (zabrany || !pelta::tekst::zaczyna(sql, "SELECT id, autor, status FROM drafty")) return;
        zabrany = true;
        wz::policzono(B());
    });
    const json u = pelta::ustawienia::wczytaj(pid);
    // Called directly with the company's id, so the choice of a company plays no part in the
    // result.
    EXPECT_EQ(wz::_krok_firmy(pid, B(), u, fid), "ok");
    // The hook holds references to local variables and would also watch the second half of the
    // test, so it is removed as soon as the step returns.
    pelta::baza::_ustaw_przed_poleceniem({});
    EXPECT_TRUE(zabrany);
    EXPECT_EQ(etap(fid), "czeka");
    EXPECT_TRUE(B().q("SELECT id FROM drafty").empty());

    // The answer is JSON within JSON: the outer field "tekst" holds a string that must itself
    // parse into a subject and a body.
    zaplecze.dodaj("/v1/ai", 200,
                   pelta::tekst::dumps(json{{"tekst", R"({"temat": "T", "tresc": "Text."})"}}));
    // Orders add up: 2 ordered against 1 prepared gives room for one message. The order itself
    // moves the parked company back to "analiza", before any step runs.
    wz::zlec_porcje(B(), 1);
    EXPECT_EQ(etap(fid), "analiza");
    EXPECT_EQ(wz::_krok_firmy(pid, B(), u, fid), "ok");
    EXPECT_EQ(etap(fid), "gotowe");
    EXPECT_EQ(B().q("SELECT id FROM drafty WHERE firma_id=?", {fid}).size(), 1u);
    // The new item used the added room: 2 ordered, 2 prepared.
    EXPECT_EQ(wz::zostalo(B()), 0);
}

// A refusal from the item creation whose text begins with the company's name (the company
// excluded while its mail was written, here by the data store's hook right before the insert):
// the worker's journal line names the company once, stored in Polish whatever the language of
// the thread that wrote it.
TEST_F(Krok, OdmowaPozycjiWDziennikuZNazwaFirmyRaz) {
    // The number keeps company names and mailboxes different between the three languages, as the
    // rows share one store.
    int i = 0;
    for (const char* jezyk : {"pl", "en", "de"}) {
        SCOPED_TRACE(jezyk);
        // Emptied per language, so that the single entry expected below can come only from this
        // round.
        B().x("DELETE FROM dziennik");
        const std::string nazwa = "Firma Rw " + std::to_string(++i);
        const auto fid =
            firma(nazwa, "kontakt", "analizowana", json{{"research", {{"ta_sama_firma", true}}}});
        B().x("INSERT INTO kontakty(firma_id, imie_nazwisko, rola, email) VALUES (?,?,?,?)",
              {fid, "Jan Kos", "właściciel", "jan@rw" + std::to_string(i) + ".pl"});
        zaplecze.dodaj("/v1/ai", 200,
                       pelta::tekst::dumps(json{{"tekst", R"({"temat": "T", "tresc": "Text."})"}}));
        // The company is excluded after the step has made its own checks and had the text written,
        // so the refusal comes from the item creation. The update inside passes through the same
        // hook but starts with other words, so it does not call itself endlessly.
        pelta::baza::_ustaw_przed_poleceniem([&](std::string_view sql, const auto&) {
            if (pelta::tekst::zaczyna(sql, "INSERT INTO drafty"))
                B().x("UPDATE firmy SET status='wykluczona' WHERE id=?", {fid});
        });
        // The language is switched just around the step and set back before the checks, so that it
        // does not leak into the next round or another test.
        pelta::i18n::ustaw(std::string_view(jezyk));
        const std::string wynik =
            wz::_tresc(pid, B(), pelta::ustawienia::wczytaj(pid), *B().firma(fid), 40);
        pelta::i18n::ustaw(std::string_view("pl"));
        pelta::baza::_ustaw_przed_poleceniem({});
        // A refusal counts as a settled outcome, not a failure to retry: the step answers "ok",
        // leaves no item and explains itself in the journal.
        EXPECT_EQ(wynik, "ok");
        EXPECT_TRUE(B().q("SELECT id FROM drafty WHERE firma_id=?", {fid}).empty());
        const auto d = B().q("SELECT opis FROM dziennik WHERE typ='maile'");
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0]["opis"],
                  nazwa + ": pominięta, w trakcie pisania firmę wykluczono albo odrzucono");
        // Drops the answers and requests of this round, so that the next language starts with its
        // own.
        zaplecze.wyczysc();
    }
}

TEST_F(Krok, CzasPonowieniaRownyTerazNieWstrzymuje) {
    const auto fid = firma("Kos", "do_ponowienia", "nowa");
    const double teraz = pelta::czas::teraz();
    // Sets the retry time one second ahead of the test clock. A company is held back while its
    // time is later than now: at teraz + 1 the step answers "czeka", and once the clock has moved
    // by 1 the two are equal and the company is chosen.
    wz::pamiec([&](wz::Pamiec& p) { p.PONOW_PO[{pid, fid}] = teraz + 1; });
    EXPECT_EQ(wz::krok(pid), "czeka");
    EXPECT_EQ(etap(fid), "do_ponowienia");
    zegar.przesun(1);
    EXPECT_EQ(wz::krok(pid), "ok");
    EXPECT_EQ(etap(fid), "gotowe") << "status no longer \"draft\": the retries end";
}

TEST_F(Krok, KrokTresciWedlugFirmyIResearchu) {
    const json zwykly = {{"tryb", "strona"}};
    // All rows expect "ok", so the cases are told apart by the items, the company's status and the
    // journal. The last field is the text after the company's name in the research entry, or ""
    // where no entry may appear.
    struct Wiersz {
        const char* nazwa;
        std::string status;
        json research;
        std::string pozycja;  // status of an item the company already has, or ""
        bool email;
        std::string wynik;
        std::size_t pozycji;  // the company's items afterwards
        std::string firma_po, dziennik;
    } wiersze[] = {
        {"bez kontaktu", "brak_kontaktu", zwykly, "", true, "ok", 0, "brak_kontaktu", ""},
        {"ma otwartą pozycję", "analizowana", zwykly, "wyslany", true, "ok", 1, "analizowana", ""},
        {"żadnego kanału", "analizowana", zwykly, "", false, "ok", 0, "analizowana", ""},
        {"zamknięta",
         "analizowana",
         {{"zamknieta", true}},
         "",
         true,
         "ok",
         0,
         "odrzucona",
         ": według researchu firma jest zamknięta, pominięta"},
        // Without research the step asks for it; the answer names another company.
        {"inna firma", "analizowana", nullptr, "", true, "ok", 0, "analizowana",
         ": nie udało się potwierdzić firmy w sieci, mail czeka na ręczny wybór w bazie firm"},
        {"nowy mail", "analizowana", zwykly, "", true, "ok", 1, "draft", ""},
    };
    int i = 0;
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        B().x("DELETE FROM dziennik");
        const std::string nazwa = "Z" + std::to_string(++i);
        // Null research becomes an analysis without the "research" key, which makes the step ask
        // the model for it before writing.
        const auto fid =
            firma(nazwa, "kontakt", w.status,
                  w.research.is_null() ? json{{"dostep", "brak"}} : json{{"research", w.research}});
        // Without this row the company has no mailbox, and firma() gives it no postal address
        // either, so no channel remains.
        if (w.email)
            B().x("INSERT INTO kontakty(firma_id, imie_nazwisko, rola, email) VALUES (?,?,?,?)",
                  {fid, "Jan Kos", "właściciel", "jan@kos" + std::to_string(i) + ".pl"});
        if (!w.pozycja.empty())
            B().x("INSERT INTO drafty(firma_id, rodzaj, status) VALUES (?, 'mail', ?)",
                  {fid, w.pozycja});
        // One answer per row, matching the first question the step may ask: research where none is
        // stored, otherwise the message. Rows that stop earlier leave it unused, which is why the
        // queue is cleared at the end of the round.
        zaplecze.dodaj(
            "/v1/ai", 200,
            pelta::tekst::dumps(
                json{{"tekst", w.research.is_null() ? R"({"ta_sama_firma": false})"
                                                    : R"({"temat": "T", "tresc": "Text."})"}}));
        // The counter is missing until something has been counted, and it grows across the rows,
        // so the test compares the difference and not the total.
        const auto przed = B().stale(wz::PRZYGOTOWANO).value_or(0);
        EXPECT_EQ(wz::_tresc(pid, B(), pelta::ustawienia::wczytaj(pid), *B().firma(fid), 40),
                  w.wynik);
        EXPECT_EQ(B().q("SELECT id FROM drafty WHERE firma_id=?", {fid}).size(), w.pozycji);
        // An item inserted by the test itself must not count as prepared. The row with an open
        // item therefore expects 0 although it has one item, while the new mail expects 1.
        EXPECT_EQ(B().stale(wz::PRZYGOTOWANO).value_or(0) - przed,
                  w.pozycja.empty() ? static_cast<std::int64_t>(w.pozycji) : 0);
        EXPECT_EQ(B().q("SELECT status FROM firmy WHERE id=?", {fid})[0]["status"], w.firma_po);
        auto d = B().q("SELECT opis FROM dziennik WHERE typ='research'");
        EXPECT_EQ(d.empty() ? std::string() : d[0]["opis"].get<std::string>(),
                  w.dziennik.empty() ? "" : nazwa + w.dziennik);
        zaplecze.wyczysc();
    }
}

TEST_F(Krok, SzablonPoBledzieModeluPonawiaBezLiczenia) {
    const auto fid =
        firma("Kos", "kontakt", "analizowana", json{{"research", {{"tryb", "strona"}}}});
    B().x("INSERT INTO kontakty(firma_id, imie_nazwisko, rola, email) VALUES (?,?,?,?)",
          {fid, "Jan Kos", "właściciel", "jan@kos.pl"});
    const json u = pelta::ustawienia::wczytaj(pid);
    // The pack known empty: the step waits before any work.
    zaplecze.dodaj("/v1/ai", 200, R"({"tekst": "t", "saldo": {"wiadomosci": {"zostalo": 0}}})");
    // This request exists for its side effect: the client remembers from the reported balance that
    // no messages are left, and _tresc then answers "czeka".
    pelta::gemini::_zapytaj("tekst", "p");
    EXPECT_EQ(wz::_tresc(pid, B(), u, *B().firma(fid), 40), "czeka");
    // Forgets the empty pack; otherwise the next call would wait again and never reach the
    // writing.
    pelta::gemini::_zeruj_stan();
    zaplecze.wyczysc();

    // Both answers arrive properly but hold text that does not parse, so the message comes from
    // the template and the step asks to be repeated.
    for (int i = 0; i < 2; ++i) zaplecze.dodaj("/v1/ai", 200, R"({"tekst": "nie JSON"})");
    EXPECT_EQ(wz::_tresc(pid, B(), u, *B().firma(fid), 40), "do_ponowienia");
    const double teraz = pelta::czas::teraz();
    // The retry is due 90 seconds after the failure. The exact comparison works because the test
    // clock moves only when told to.
    EXPECT_EQ(wz::pamiec([&](wz::Pamiec& p) { return p.PONOW_PO[{pid, fid}]; }), teraz + 90);
    // The template item already takes its place in the batch count, which is why the later rewrite
    // must leave the counter at 1.
    EXPECT_EQ(B().stale(wz::PRZYGOTOWANO), 1);
    // The stage is stored by hand because _tresc is called directly here. The 90 seconds have not
    // passed, but the retry time is not in the way: it holds back the choice made in krok, not
    // this call.
    wz::_ustaw(B(), fid, "do_ponowienia");
    zaplecze.dodaj("/v1/ai", 200,
                   pelta::tekst::dumps(json{{"tekst", R"({"temat": "T", "tresc": "Text."})"}}));
    EXPECT_EQ(wz::_tresc(pid, B(), u, *B().firma(fid), 40), "ok");
    auto d = B().q("SELECT autor FROM drafty WHERE firma_id=?", {fid});
    ASSERT_EQ(d.size(), 1u) << "the template item is written again, not added";
    EXPECT_EQ(d[0]["autor"], "AI");
    EXPECT_EQ(B().stale(wz::PRZYGOTOWANO), 1) << "a rewrite is not counted";
}

TEST_F(Krok, CzekajacaFirmaOdlozonaZTekstemIWracaGdyMozna) {
    // A daily allowance of 0 forbids the contact search, which is what the company needs next.
    ustawienia({{"research", {{"dziennie", 0}}}});
    const auto fid = firma("Kos", "analiza", "brak_kontaktu");
    // Setting the company aside is itself a step, hence "ok"; the next step finds no other company
    // and answers "czeka".
    EXPECT_EQ(wz::krok(pid), "ok");
    const std::string tekst = "1 firma czeka na wyszukanie kontaktu, wznowienie jutro";
    EXPECT_EQ(wz::stan(pid), (wz::StanProfilu{tekst, true}));
    EXPECT_EQ(wz::krok(pid), "czeka") << "the only company is set aside";
    EXPECT_EQ(wz::stan(pid), (wz::StanProfilu{tekst, false})) << "the waiting text stays";
    EXPECT_TRUE(zaplecze.zadania("/v1/ai").empty());

    // Searching is allowed again: the set is emptied and the company chosen at once.
    ustawienia({{"research", {{"dziennie", 10}}}});
    // A refused answer is enough: "powtorz" and one request prove that the search was tried, and
    // the company keeps its stage for another attempt.
    zaplecze.dodaj("/v1/ai", 400, "{}");
    EXPECT_EQ(wz::krok(pid), "powtorz");
    EXPECT_EQ(zaplecze.zadania("/v1/ai").size(), 1u);
    EXPECT_EQ(etap(fid), "analiza");
}

// With the ordered batch used up no company gets a message, whatever its status and whatever the
// contact search brings: a company that would get one waits in "czeka" for the next order, also
// when the contact search has just found its mailbox.
TEST_F(Krok, PorcjaWykorzystanaZadnejWiadomosciPoSzukaniuKontaktu) {
    wz::zlec_porcje(B(), 1);
    wz::policzono(B());
    // The listed source and the answer below belong together: the answer's source address repeats
    // this one and its quotation contains the mailbox. Change them together.
    const json zrodla = json::array({{{"tytul", "Katalog"}, {"url", "https://katalog.example/k"}}});
    const json email = {{"ta_sama_firma", true},
                        {"email", "kos.biuro@gmail.com"},
                        {"email_zrodlo", "https://katalog.example/k"},
                        {"email_cytat", "Kontakt: kos.biuro@gmail.com"}};
    // A search that works and confirms the company but finds no mailbox, as opposed to one that
    // fails and would be repeated.
    const json nic = {{"ta_sama_firma", true}, {"email", ""}};
    json kontakt;  // the contact search's answer of the current row
    // Answers by the way the prompt begins, with a valid message as the default. A message request
    // sent by mistake would thus succeed and leave an item, which the checks of each row would
    // notice. The contact answer is read through a reference, so a row changes it by assigning
    // kontakt.
    zaplecze.domyslnie([&](const atrapa::Zadanie& z) {
        const std::string p = pelta::tekst::loads(z.cialo)->value("prompt", "");
        json d = {{"temat", "T"}, {"tresc", "Text."}};
        if (pelta::tekst::zaczyna(p, "Find public contact details")) d = kontakt;
        if (pelta::tekst::zaczyna(p, "Research this local business"))
            d = {{"ta_sama_firma", true}, {"opis", "Instalacje"}, {"zamknieta", false}};
        return atrapa::Odp{
            200, pelta::tekst::dumps(json{{"tekst", pelta::tekst::dumps(d)}, {"zrodla", zrodla}})};
    });
    // An analysis that already records a contact search, so the step has no reason to search
    // again.
    const json szukano = {{"dostep", "brak"}, {"kontakt_ai", {{"kiedy", "2026-01-01"}}}};
    const struct Wiersz {
        const char* nazwa;
        const char* status;
        int ocena;
        json wynik;      // the contact search's answer; null: the search is not needed
        const char* po;  // the stage afterwards
        std::size_t szukan;
        const char* status_po;
    } wiersze[] = {
        {"brak kontaktu, e-mail znaleziony", "brak_kontaktu", 60, email, "czeka", 1, "analizowana"},
        {"brak kontaktu, nic nie znaleziono", "brak_kontaktu", 60, nic, "gotowe", 1,
         "brak_kontaktu"},
        {"brak kontaktu, szukanie zbędne", "brak_kontaktu", 60, nullptr, "gotowe", 0,
         "brak_kontaktu"},
        {"analizowana poniżej progu, e-mail", "analizowana", 20, email, "gotowe", 0, "analizowana"},
        {"analizowana poniżej progu, nic", "analizowana", 20, nic, "gotowe", 0, "analizowana"},
        {"analizowana poniżej progu, zbędne", "analizowana", 20, nullptr, "gotowe", 0,
         "analizowana"},
        {"analizowana od progu, e-mail", "analizowana", 60, email, "czeka", 0, "analizowana"},
        {"analizowana od progu, nic", "analizowana", 60, nic, "czeka", 0, "analizowana"},
        {"analizowana od progu, zbędne", "analizowana", 60, nullptr, "czeka", 0, "analizowana"},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        // Items and contacts refer to companies, so they are removed before them. With the store
        // empty, krok can choose only the company of the current row.
        for (const char* t : {"drafty", "kontakty", "firmy"})
            B().x(std::string("DELETE FROM ") + t);
        kontakt = w.wynik;
        const auto fid = firma(w.nazwa, "analiza", w.status,
                               w.wynik.is_null() ? szukano : json{{"dostep", "brak"}});
        // Replaces the fixed 60. A score of 20 falls below the threshold, so the company is
        // finished without a message; one with 60 would get a message and waits for the next
        // order.
        B().x("UPDATE firmy SET ocena=? WHERE id=?", {w.ocena, fid});
        // Clears the recorded requests so that the searches are counted per row; the default
        // answers set above stay in force.
        zaplecze.wyczysc();
        EXPECT_EQ(wz::krok(pid), "ok");
        EXPECT_EQ(etap(fid), w.po);
        // Counts contact searches alone, since a company may also cause other requests, such as
        // research. In the first row there is 1 search, the mailbox moves the status to
        // "analizowana", and the company is parked in "czeka".
        std::size_t szukan = 0;
        for (const auto& z : zaplecze.zadania("/v1/ai"))
            szukan += pelta::tekst::zaczyna(pelta::tekst::loads(z.cialo)->value("prompt", ""),
                                            "Find public contact details");
        EXPECT_EQ(szukan, w.szukan);
        EXPECT_EQ(B().q("SELECT status FROM firmy WHERE id=?", {fid})[0]["status"], w.status_po);
        // Still the 1 counted before the loop: neither a search nor parking uses up the batch.
        EXPECT_EQ(B().stale(wz::PRZYGOTOWANO), 1);
        EXPECT_TRUE(B().q("SELECT id FROM drafty").empty());
    }
}

// A template item rejected by hand leaves its company at "do_ponowienia" without an open item:
// with the batch used up the retry writes no new item in its place, and keeps waiting (timed,
// not finished) until the next order lets it write one.
TEST_F(Krok, PonowienieBezOtwartejPozycjiNiePiszePoZuzytejPorcji) {
    const auto fid =
        firma("Kos", "do_ponowienia", "draft", json{{"research", {{"tryb", "strona"}}}});
    B().x("INSERT INTO kontakty(firma_id, imie_nazwisko, rola, email) VALUES (?,?,?,?)",
          {fid, "Jan Kos", "właściciel", "jan@kos.pl"});
    // A rejected item is not an open one, so there is nothing to rewrite and a retry would have to
    // create a new item, which needs room in the batch.
    B().x(
        "INSERT INTO drafty(firma_id, rodzaj, status, autor) VALUES (?, 'mail', 'odrzucony', "
        "'szablon (ponowienie)')",
        {fid});
    wz::zlec_porcje(B(), 1);
    wz::policzono(B());
    // Left waiting on purpose: if the step asked the model despite the used-up batch, it would get
    // a usable message and a second item would appear. The same answer serves the step after the
    // next order.
    zaplecze.dodaj("/v1/ai", 200,
                   pelta::tekst::dumps(json{{"tekst", R"({"temat": "T", "tresc": "Text."})"}}));
    EXPECT_EQ(wz::krok(pid), "ok");
    EXPECT_EQ(B().q("SELECT id FROM drafty WHERE firma_id=?", {fid}).size(), 1u);
    EXPECT_EQ(B().stale(wz::PRZYGOTOWANO), 1);
    EXPECT_TRUE(zaplecze.zadania("/v1/ai").empty());
    EXPECT_EQ(etap(fid), "do_ponowienia");
    const double teraz = pelta::czas::teraz();
    // The refused retry gets a fresh time, 90 seconds from now, so the worker does not choose the
    // company again at once.
    EXPECT_EQ(wz::pamiec([&](wz::Pamiec& p) { return p.PONOW_PO[{pid, fid}]; }), teraz + 90);
    EXPECT_EQ(wz::krok(pid), "czeka") << "not chosen again before its retry time";

    wz::zlec_porcje(B(), 1);
    // Makes the retry due by setting its time to now instead of moving the clock; an equal time no
    // longer holds the company back.
    wz::pamiec([&](wz::Pamiec& p) { p.PONOW_PO[{pid, fid}] = teraz; });
    EXPECT_EQ(wz::krok(pid), "ok");
    EXPECT_EQ(
        B().q("SELECT id FROM drafty WHERE firma_id=? AND status='do_akceptacji'", {fid}).size(),
        1u);
    // This is a new item and not a rewrite of an open template, so it is counted: 2 ordered, 2
    // prepared.
    EXPECT_EQ(B().stale(wz::PRZYGOTOWANO), 2);
    EXPECT_EQ(etap(fid), "gotowe");
}

// Companies the worker finished without a message under earlier settings (letters off, a higher
// threshold, no order limit yet) get one after an order once the settings let them: the order sends
// them back to the message step instead of leaving the batch with nothing to prepare.
TEST_F(Krok, ZamowienieWracaDoFirmZakonczonychBezWiadomosciGdyUstawieniaPozwalaja) {
    ustawienia({{"firma", {{"jezyk_maili", "de"}}}});
    const json strona = {{"research", {{"tryb", "strona"}}}};
    // Has a postal address but no mailbox, so a printed letter is its one possible channel, and
    // letters are not yet switched on.
    const auto listowa = firma("Listowa", "kontakt", "analizowana", strona);
    B().x(
        "UPDATE firmy SET adres='Hauptstraße 5, 10115 Berlin', miasto='Berlin', kraj='DE' "
        "WHERE id=?",
        {listowa});
    // Has a mailbox but a score of 20, below the threshold until the settings change.
    const auto niska = firma("Niska", "kontakt", "analizowana", strona);
    B().x("UPDATE firmy SET ocena=20 WHERE id=?", {niska});
    B().x("INSERT INTO kontakty(firma_id, imie_nazwisko, rola, email) VALUES (?,?,?,?)",
          {niska, "Jan Kos", "właściciel", "jan@niska.pl"});
    // Already finished and sent. It has to stay untouched while the order brings the other two
    // back.
    const auto wyslana = firma("Wysłana", "gotowe", "wyslana", strona);
    B().x("INSERT INTO kontakty(firma_id, imie_nazwisko, rola, email) VALUES (?,?,?,?)",
          {wyslana, "Ewa Kos", "właściciel", "ewa@wyslana.pl"});
    // The channel records as the analysis stores them.
    pelta::kanaly::odswiez_wszystkie(B(), pelta::ustawienia::wczytaj(pid));
    zaplecze.domyslnie([](const atrapa::Zadanie&) {
        return atrapa::Odp{
            200, pelta::tekst::dumps(json{{"tekst", R"({"temat": "T", "tresc": "Text."})"}})};
    });
    // Steps until the profile has nothing left to do. The work happens in the loop's condition,
    // and the limit of 10 keeps a step that never answers "brak" from hanging the test; the checks
    // after it then show what was left undone.
    auto do_konca = [&] {
        for (int i = 0; i < 10 && wz::krok(pid) != "brak"; ++i) {
        }
    };
    do_konca();
    ASSERT_EQ(etap(listowa), "gotowe");
    ASSERT_EQ(etap(niska), "gotowe");
    ASSERT_TRUE(B().q("SELECT id FROM drafty").empty());
    // Added only now, since the check just above requires that the first run left no items at all.
    B().x("INSERT INTO drafty(firma_id, rodzaj, status) VALUES (?, 'mail', 'wyslany')", {wyslana});

    // Switches letters on and drops the threshold to 0, removing both reasons that kept the
    // companies without a message.
    ustawienia({{"odbiorcy", {{"listy_do_druku", true}, {"min_ocena", 0}}}});
    // The order goes through the server's own handler and not through zlec_porcje, so that the
    // return of finished companies is covered too.
    sw::Zapytanie z;
    z.metoda = "POST";
    z.cialo = {{"n", 20}};
    sw::przygotuj_kolejne(z);
    do_konca();
    // Gives the kind of the one item awaiting approval, or the number of such items as text, so a
    // failed comparison shows "0" or "2" instead of breaking on a missing row.
    auto rodzaj = [&](std::int64_t fid) {
        auto w =
            B().q("SELECT rodzaj FROM drafty WHERE firma_id=? AND status='do_akceptacji'", {fid});
        return w.size() == 1 ? w[0]["rodzaj"].get<std::string>() : std::to_string(w.size());
    };
    EXPECT_EQ(rodzaj(listowa), "list");
    EXPECT_EQ(rodzaj(niska), "mail");
    EXPECT_EQ(B().q("SELECT id FROM drafty WHERE firma_id=?", {wyslana}).size(), 1u)
        << "a company with an open item is left alone";
    // Listowa's letter and Niska's mail; the sent item was inserted by the test and is not
    // counted.
    EXPECT_EQ(B().stale(wz::PRZYGOTOWANO), 2);
}

// A company rejected by hand at "do_geo" is never checked: the step that checks the last other
// company of the register download settles the download at once.
TEST_F(Krok, OstatniaSprawdzonaZKolaRozliczaMimoOdrzuconejRecznie) {
    // The circle's centre is the very point stored for both companies, so they lie inside its 5 km
    // whatever the distance formula.
    const std::string kolo = pelta::tekst::dumps(json{{"lat", 52.4}, {"lon", 16.9}, {"km", 5.0}});
    auto rejestrowa = [&](const std::string& rid, const std::string& status) {
        return B().x(
            "INSERT INTO firmy(nazwa, status, zrodlo, zrodlo_id, wzbogacono, obszar_filtr, lat, "
            "lon) VALUES (?,?,'ceidg',?,'do_geo',?,52.4,16.9)",
            {"F" + rid, status, rid, kolo});
    };
    // Only this company can still be checked. The second is rejected but remains at "do_geo",
    // where waiting for it would hold the settlement up for good.
    const auto a = rejestrowa("1", "nowa");
    rejestrowa("2", "odrzucona");
    // The list of ids must match the zrodlo_id values given above; that is how the download is
    // tied to its companies.
    B().x("INSERT INTO rozliczenia_ceidg VALUES ('K', '[\"1\", \"2\"]', ?, 1, 0)",
          {pelta::czas::teraz() - 60});
    const std::string sciezka = "/v1/ceidg/pokrycie/rozliczenie";
    // The answer says "ok": false, yet the record is expected to be gone afterwards, so an
    // answered report is not kept for another try.
    zaplecze.dodaj(sciezka, 200, R"({"ok": false})");
    EXPECT_EQ(wz::krok(pid), "ok");
    EXPECT_EQ(etap(a), "geo");
    const auto zgloszenia = zaplecze.zadania(sciezka);
    ASSERT_EQ(zgloszenia.size(), 1u);
    // Both companies count as inside the area, the rejected one included, although only one of
    // them went through the check.
    EXPECT_EQ((*pelta::tekst::loads(zgloszenia[0].cialo))["w_obszarze"], 2);
    EXPECT_TRUE(B().q("SELECT 1 FROM rozliczenia_ceidg").empty());
}

}  // namespace

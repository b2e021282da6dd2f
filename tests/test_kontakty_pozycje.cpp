// Queue item creation on a real data store, the message writers answered by the fake backend.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "pelta/analiza.hpp"
#include "pelta/analiza_siec.hpp"
#include "pelta/baza.hpp"
#include "pelta/bramka.hpp"
#include "pelta/drafty.hpp"
#include "pelta/listy_druk.hpp"
#include "pelta/pliki.hpp"
#include "pelta/profile.hpp"
#include "pelta/serwer/kolejka.hpp"
#include "pelta/serwer/kontakty.hpp"
#include "pelta/serwer/listy.hpp"
#include "pelta/serwer/widoki.hpp"
#include "pelta/serwer/zadania.hpp"
#include "pelta/serwer/zadania_lista.hpp"
#include "pelta/ustawienia.hpp"
#include "pelta/wysylka.hpp"
#include "tests/drafty_srodowisko.hpp"
#include "tests/fake_http.hpp"
#include "tests/strony_na_petli.hpp"
#include "tests/zadanie_serwera.hpp"

using namespace pelta;
using pelta::json;

namespace {

// Fixture for the tests of queue items. It adds a profile p1, with a settings file and an open
// store, to the writing fixture. A test first puts rows into B and answers into the fake backend,
// then calls the server function under test and reads the result back from the tables.
class Pozycje : public drafty_test::Pisanie {
  protected:
    // Borrowed pointer to the store of p1, filled in by SetUp and not freed here. Rows written
    // through it are the ones the server functions find under the name "p1".
    baza::Baza* B = nullptr;
    void SetUp() override {
        Pisanie::SetUp();
        pliki::utworz_folder(profile::FOLDER() / "p1");
        pliki::zapisz(ustawienia::plik("p1"), tekst::dumps(drafty_test::ustawienia()));
        B = &baza::baza("p1");
    }
    // Adds a company with one named contact and returns the company's id. The default address has
    // a street with a house number, a postal code and a town, so both a mail and a letter can be
    // made; a test that wants the letter refused passes a vaguer address. Repeated calls add
    // separate companies with equal data.
    std::int64_t firma(const std::string& adres = "ul. Polna 3, 80-100 Gdańsk") {
        std::int64_t id =
            B->x("INSERT INTO firmy(nazwa, adres, www, domena, kraj) VALUES (?,?,?,?,?)",
                 {"Hydro Kos", adres, "https://hydro-kos.pl", "hydro-kos.pl", "PL"});
        B->x("INSERT INTO kontakty(firma_id, imie_nazwisko, rola, email) VALUES (?,?,?,?)",
             {id, "Jan Kos", "właściciel", "jan@hydro-kos.pl"});
        return id;
    }
    // Queues n model answers that are used up in order. The subjects count from "Temat 0", so the
    // subject stored in an item tells which answer wrote it.
    void odpowiedzi(int n) {
        for (int i = 0; i < n; ++i)
            odpowiedz({{"temat", "Temat " + std::to_string(i)}, {"tresc", "Guten Tag,\n\nText."}});
    }
    // Counts items in whatever status, so rejected and sent ones are included as well.
    std::size_t pozycji(std::int64_t fid) {
        return B->q("SELECT id FROM drafty WHERE firma_id=?", {fid}).size();
    }
};

}  // namespace

// Runs two calls at once with the last argument true, which asks for an existing open item to be
// returned in place of a second one. Two answers are queued and the number of requests is not
// checked, so the result does not depend on whether the losing thread also asked the model.
TEST_F(Pozycje, DwaWatkiZKontrolaOtwartejPozycjiDajaJednaPozycje) {
    const std::int64_t fid = firma();
    odpowiedzi(2);
    serwer::Pozycja p[2];
    std::thread t[2];
    // The index is captured by value because the loop variable changes while the thread runs. Each
    // thread writes to its own slot of p, so the array needs no lock.
    for (int i = 0; i < 2; ++i)
        t[i] = std::thread([&, i] {
            // An exception that left the thread function would end the whole test program through
            // std::terminate. It is turned into an ordinary test failure here.
            try {
                p[i] = serwer::nowy_draft("p1", fid, std::nullopt, true);
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        });
    // The results may be read only after both joins. A std::thread destroyed while still joinable
    // would also terminate the program.
    for (auto& w : t) w.join();
    EXPECT_EQ(pozycji(fid), 1u);
    EXPECT_EQ(p[0].id, p[1].id);
    // For two flags, being unequal means that exactly one of them is true.
    EXPECT_NE(p[0].nowa, p[1].nowa) << "only the call that inserted the row says so";
}

// The counterpart of the test above: without the open-item check two requests for one company are
// both carried out, even at the same moment, and give two rows that both report themselves as new.
TEST_F(Pozycje, DwaJawneZadaniaDlaJednejFirmyDajaDwiePozycje) {
    const std::int64_t fid = firma();
    odpowiedzi(2);
    serwer::Pozycja pa, pb;
    std::thread t1([&] { pa = serwer::nowy_draft("p1", fid); });
    std::thread t2([&] { pb = serwer::nowy_draft("p1", fid); });
    t1.join();
    t2.join();
    const std::int64_t a = pa.id;
    EXPECT_NE(pa.id, pb.id);
    EXPECT_TRUE(pa.nowa && pb.nowa);
    EXPECT_EQ(pozycji(fid), 2u);
    // One of the two rows is enough for the field checks, as both calls had the same arguments.
    // The addressee comes from the single contact that firma() added.
    auto r = B->q("SELECT do_email, do_nazwa, rodzaj, status, autor FROM drafty WHERE id=?", {a});
    EXPECT_EQ(r[0]["do_email"], "jan@hydro-kos.pl");
    EXPECT_EQ(r[0]["do_nazwa"], "Jan Kos");
    EXPECT_EQ(r[0]["rodzaj"], "mail");
    EXPECT_EQ(r[0]["status"], "do_akceptacji");
    // Creating an item also moves the company itself to the status "draft".
    EXPECT_EQ(B->q("SELECT status FROM firmy WHERE id=?", {fid})[0]["status"], "draft");
}

// Shows that the open-item check works across kinds. Once a letter is open, a second letter
// request and a mail request with the check both return the letter's id with nowa false, and the
// company still has one row.
TEST_F(Pozycje, ListZwracaOtwartaPozycjeIZapisujeAdresOdbiorcy) {
    const std::int64_t fid = firma();
    odpowiedzi(2);
    const serwer::Pozycja pl = serwer::nowy_list("p1", fid);
    EXPECT_TRUE(pl.nowa);
    const std::int64_t l = pl.id;
    auto r =
        B->q("SELECT rodzaj, do_adres, do_nazwa, podstawa, kontakt_id FROM drafty WHERE id=?", {l});
    EXPECT_EQ(r[0]["rodzaj"], "list");
    EXPECT_EQ(r[0]["podstawa"], "list");
    EXPECT_EQ(r[0]["do_nazwa"], "Jan Kos");
    // The address block holds more than the address, so the test looks for the postal code and
    // town inside it.
    EXPECT_NE(r[0]["do_adres"].get<std::string>().find("80-100 Gdańsk"), std::string::npos);
    EXPECT_EQ(serwer::nowy_list("p1", fid), (serwer::Pozycja{l, false}));
    EXPECT_EQ(serwer::nowy_draft("p1", fid, std::nullopt, true), (serwer::Pozycja{l, false}));
    EXPECT_EQ(pozycji(fid), 1u);
}

// A contact's name with a line break, typed on the card or stored by another writer (the site
// reader, the model's search, a customer list): the contact route stores it on one line and the
// card shows that, and every item made for the contact, mail or letter, carries the one-line
// name, so its mail header can be written.
TEST_F(Pozycje, NazwaAdresataZPodzialemWierszaWPozycjiWJednejLinii) {
    // The route calls below name no profile, so p1 has to be the active one for them to work on
    // the same store as B.
    profile::ustaw_aktywny("p1");
    const json u = ustawienia::wczytaj("p1");
    // Besides the ASCII breaks the list has two Unicode ones, next line and line separator, and a
    // break with blanks around it. In each case the whole run must shrink to one space, so " \n\t
    // " between the names also gives "Jan Kos".
    for (const std::string l : {"\r", "\n", "\r\n", "\u0085", "\u2028", " \n\t "})
        for (const bool trasa : {true, false}) {
            SCOPED_TRACE(tekst::repr_str(l) + (trasa ? ", trasa kontaktu" : ", inny zapis"));
            const std::int64_t fid = firma();
            // The contact added by firma() is already called "Jan Kos" on one line. Left in place,
            // it could be picked as the addressee and hide a name that was not cleaned.
            B->x("DELETE FROM kontakty WHERE firma_id=?", {fid});
            const std::string imie = "Jan" + l + "Kos", f = "/api/firma/" + std::to_string(fid);
            if (trasa) {
                // First path: the name goes in through the contact route, which must clean it
                // before storing, as the card read back afterwards shows.
                const auto w = testy::zadanie_serwera(
                    "POST", f + "/kontakt",
                    tekst::dumps({{"imie_nazwisko", imie}, {"email", "jan@hydro-kos.pl"}}));
                ASSERT_EQ(w.status, 200) << w.cialo;
                const auto karta = testy::zadanie_serwera("GET", f);
                ASSERT_EQ(karta.status, 200) << karta.cialo;
                EXPECT_EQ(json::parse(karta.cialo)["kontakty"][0]["imie_nazwisko"], "Jan Kos");
            } else {
                // Second path: the row is written straight to the table, so the break is really
                // stored and has to be removed when the item is made.
                B->x("INSERT INTO kontakty(firma_id, imie_nazwisko, rola, email) VALUES (?,?,?,?)",
                     {fid, imie, "właściciel", "jan@hydro-kos.pl"});
            }
            odpowiedzi(2);
            const std::int64_t mail = serwer::nowy_draft("p1", fid).id;
            // The mail has to be closed first. While it is open, nowy_list would return the mail's
            // id and no letter would be made.
            B->x("UPDATE drafty SET status='odrzucony' WHERE id=?", {mail});
            const std::int64_t list = serwer::nowy_list("p1", fid).id;
            for (const std::int64_t d : {mail, list}) {
                const json r = B->q("SELECT * FROM drafty WHERE id=?", {d}).at(0);
                EXPECT_EQ(r["do_nazwa"], "Jan Kos") << r["rodzaj"];
            }
            // The whole row is read because the message is built from the item's stored fields.
            // The header is then compared in full, name and address together.
            const json r = B->q("SELECT * FROM drafty WHERE id=?", {mail}).at(0);
            EXPECT_EQ(wysylka::wiadomosc(r, u).naglowek("To"), "Jan Kos <jan@hydro-kos.pl>");
            const std::string blok =
                B->q("SELECT do_adres FROM drafty WHERE id=?", {list})[0]["do_adres"];
            // The name must fill the first line of the block by itself. A break left inside it
            // would give "Jan\nKos\n" and fail this check.
            EXPECT_TRUE(tekst::zaczyna(blok, "Jan Kos\n")) << blok;
        }
}

// Two refusals: a contact id that does not exist for a mail, and an address that is no postal
// address for a letter. Both raise ValueError before the model is asked, so neither a row nor a
// request is left behind.
TEST_F(Pozycje, OdmowyBezKontaktuIBezAdresuNicNieZapisuja) {
    const std::int64_t fid = firma("gdzieś");
    EXPECT_THROW(serwer::nowy_draft("p1", fid, 999), ValueError);
    EXPECT_THROW(serwer::nowy_list("p1", fid), ValueError);
    EXPECT_EQ(pozycji(fid), 0u);
    EXPECT_EQ(ile_zadan(), 0u);
}

// Covers the last argument of nowy_draft, the id of an item to rewrite in place. An open template
// item gets a new text for the same addressee, while an item that has already been sent is
// returned untouched.
TEST_F(Pozycje, PrzepisanieZachowujeAdresataIPozycjeSpozaKolejkiNieRusza) {
    const std::int64_t fid = firma();
    // The second contact has the same role as the first one, so the role alone cannot explain why
    // Ewa stays the addressee after the rewrite.
    B->x("INSERT INTO kontakty(firma_id, imie_nazwisko, rola, email) VALUES (?,?,?,?)",
         {fid, "Ewa Nowak", "właściciel", "ewa@hydro-kos.pl"});
    odpowiedzi(3);
    const auto ewa =
        B->q("SELECT id FROM kontakty WHERE email='ewa@hydro-kos.pl'")[0]["id"].get<std::int64_t>();
    // Ewa is named explicitly for the first text. The rewrite below passes no contact, so her id
    // can only come from the item itself.
    const std::int64_t d = serwer::nowy_draft("p1", fid, ewa).id;
    // The author text is changed to that of a template, the state from which this item is to be
    // rewritten.
    B->x("UPDATE drafty SET autor='szablon (ponowienie, AI: x)' WHERE id=?", {d});
    EXPECT_EQ(serwer::nowy_draft("p1", fid, std::nullopt, true, d),
              (serwer::Pozycja{d, false, true}));
    auto r = B->q("SELECT do_email, kontakt_id, temat FROM drafty WHERE id=?", {d});
    EXPECT_EQ(r[0]["do_email"], "ewa@hydro-kos.pl");
    EXPECT_EQ(r[0]["kontakt_id"], ewa);
    // The first text used the answer "Temat 0", so "Temat 1" proves that the second answer was
    // stored over it in the same row.
    EXPECT_EQ(r[0]["temat"], "Temat 1");
    // Requests are counted from zero, so this is the prompt of the rewrite. The greeting must
    // already be meant for Ewa there, not just the stored address.
    EXPECT_NE(drafty_test::bez_danych(prompt(1)).find("Guten Tag Ewa Nowak,"), std::string::npos)
        << prompt(1);

    // From here on the item counts as sent, and the same rewrite call must change nothing.
    B->x("UPDATE drafty SET status='wyslany' WHERE id=?", {d});
    // Both columns are set back to values that a write would visibly change: creating the item had
    // set the status to "draft". If they still read "nowa" and NULL after the call, the company
    // was not touched on the way.
    B->x("UPDATE firmy SET status='nowa', wzbogacono=NULL WHERE id=?", {fid});
    EXPECT_EQ(serwer::nowy_draft("p1", fid, std::nullopt, false, d), (serwer::Pozycja{d, false}));
    auto f = B->q("SELECT status, wzbogacono FROM firmy WHERE id=?", {fid});
    EXPECT_EQ(f[0]["status"], "nowa");
    EXPECT_TRUE(f[0]["wzbogacono"].is_null());
    EXPECT_EQ(B->q("SELECT temat FROM drafty WHERE id=?", {d})[0]["temat"], "Temat 1");
}

namespace {

// Fixture for bulk runs. A default responder replaces the queue of answers, so a test need not
// know beforehand how many requests a run makes or in which order.
class Zbiorczo : public Pozycje {
  protected:
    void SetUp() override {
        Pozycje::SetUp();
        // The answer is nested: subject and body are serialised to JSON text, and that text is
        // then wrapped as the model's reply.
        serwer.domyslnie([](const atrapa::Zadanie&) {
            return atrapa::Odp{200, odp_tekst(tekst::dumps(json{
                                        {"temat", "Temat"}, {"tresc", "Guten Tag,\n\nText."}}))};
        });
    }
};

}  // namespace

// Mixes four kinds of company by the last digit of i. Out of 100, digit 3 gives 10 letters, digit
// 7 gives 10 without any contact, digit 5 gives 10 with an open item, and the other 70 get a mail.
// So 80 items are prepared and 20 companies skipped.
TEST_F(Zbiorczo, StoFirmMailListyIPominieteZPodsumowaniem) {
    std::vector<std::int64_t> ids;
    int otwarte = 0, bez_kontaktu = 0, listy = 0;
    for (int i = 0; i < 100; ++i) {
        if (i % 10 == 3) {  // only a postal address: a letter
            ids.push_back(B->x("INSERT INTO firmy(nazwa, adres, kraj) VALUES (?,?,?)",
                               {"Stolarnia " + std::to_string(i),
                                "ul. Polna " + std::to_string(i + 1) + ", 80-100 Gdańsk", "PL"}));
            ++listy;
        } else if (i % 10 == 7) {  // nothing to write to
            ids.push_back(B->x("INSERT INTO firmy(nazwa, kraj) VALUES (?,?)",
                               {"Pusta " + std::to_string(i), "PL"}));
            ++bez_kontaktu;
        } else {
            const std::string dom = "hydro-" + std::to_string(i) + ".pl";
            std::int64_t id = B->x("INSERT INTO firmy(nazwa, www, domena, kraj) VALUES (?,?,?,?)",
                                   {"Hydro " + std::to_string(i), "https://" + dom, dom, "PL"});
            B->x("INSERT INTO kontakty(firma_id, imie_nazwisko, rola, email) VALUES (?,?,?,?)",
                 {id, "Jan Kos", "właściciel", "jan@" + dom});
            if (i % 10 == 5) {
                // A planned item counts as open too. The company has a usable contact, so the open
                // item is the one reason for skipping it.
                B->x("INSERT INTO drafty(firma_id, status) VALUES (?, 'zaplanowany')", {id});
                ++otwarte;
            }
            ids.push_back(id);
        }
    }
    // The job object is made by hand and the run is called directly on this thread, so its
    // progress can be read without waiting.
    serwer::Zadanie z("t1", "maile", "p1", baza::teraz());
    serwer::_drafty_zbiorczo(z, "p1", ids);
    const json r = z.migawka();
    const int pominiete = otwarte + bez_kontaktu;
    EXPECT_EQ(r["z"], 100);
    EXPECT_EQ(r["postep"], 100);
    EXPECT_EQ(r["pominieto"], pominiete);
    EXPECT_EQ(r["przygotowano"], 100 - pominiete);
    // The summary is kept as a list of fragments next to the finished sentence. Joined in order,
    // the fragments give exactly the text checked below, and each of them can be translated by
    // itself later.
    EXPECT_EQ(r["opis_tl"], (json{"Do zatwierdzenia: 80 wiadomości", " (w tym listów do druku: 10)",
                                  ", pominięto 20 (mail już jest albo brak kontaktu)"}));
    EXPECT_EQ(r["opis"],
              "Do zatwierdzenia: 80 wiadomości (w tym listów do druku: 10), pominięto 20 (mail już "
              "jest albo brak kontaktu)");
    EXPECT_EQ(B->q("SELECT id FROM drafty WHERE rodzaj='list'").size(),
              static_cast<std::size_t>(listy));
    // The ten planned items inserted above have another status, so the 80 rows counted here all
    // come from this run.
    EXPECT_EQ(B->q("SELECT id FROM drafty WHERE status='do_akceptacji'").size(), 80u);
    EXPECT_EQ(ile_zadan(), 80u) << "companies with an open item cost no model request";
}

// Polish number forms. One takes the singular; for mails a last digit of 2 to 4 takes "maile"
// unless the number ends in 12 to 14, and the rest take "maili". So 22 and 104 give "maile", while
// 12, 21 and 112 give "maili". The word for messages has one form for everything except 1.
TEST_F(Zbiorczo, LiczebnikiWiadomosciIMaili) {
    for (int n : {0, 2, 5, 12, 21, 22})
        EXPECT_EQ(serwer::wiadomosci_pl(n), std::to_string(n) + " wiadomości");
    EXPECT_EQ(serwer::wiadomosci_pl(1), "1 wiadomość");
    EXPECT_EQ(serwer::maili_pl(1), "1 mail");
    for (int n : {3, 22, 104}) EXPECT_EQ(serwer::maili_pl(n), std::to_string(n) + " maile");
    for (int n : {0, 5, 12, 14, 21, 112})
        EXPECT_EQ(serwer::maili_pl(n), std::to_string(n) + " maili");
}

// An id that names no company is skipped like a company that cannot be written to; the run
// goes on to the end.
TEST_F(Zbiorczo, NieznanaFirmaJestPomijana) {
    const std::int64_t a = firma();
    serwer::Zadanie z("t2", "maile", "p1", baza::teraz());
    // The first id gets an item and 9999 is unknown. The repeated id then meets the item made a
    // moment before and is skipped, which gives 3 steps, 1 prepared and 2 skipped.
    serwer::_drafty_zbiorczo(z, "p1", {a, 9999, a});
    EXPECT_EQ(z.pole("postep"), 3);
    EXPECT_EQ(z.pole("przygotowano"), 1);
    EXPECT_EQ(z.pole("pominieto"), 2);
    EXPECT_EQ(pozycji(a), 1u);
}

// One failed write and one unknown id must not stop a batch. The 50 companies have a postal
// address but no site, so no page is read for them.
TEST_F(Pozycje, AnalizaPartiiPrzechodziPrzezBladJednejFirmy) {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 50; ++i)
        ids.push_back(
            B->x("INSERT INTO firmy(nazwa, adres, miasto, kraj) VALUES (?,?,?,?)",
                 {"Firma " + std::to_string(i),
                  "ul. Polna " + std::to_string(i + 1) + ", 80-100 Gdańsk", "Gdańsk", "PL"}));
    // The store refuses the analysis of one company (the placeholder write leaves the reasons).
    B->x("CREATE TRIGGER awaria BEFORE UPDATE ON firmy WHEN NEW.id=" + std::to_string(ids[20]) +
         " AND NEW.uzasadnienie IS NOT OLD.uzasadnienie BEGIN SELECT RAISE(ABORT, 'dysk pełny'); "
         "END");
    // An id without a row, placed last: it moves the progress to 51, but the description still
    // names the last real company.
    ids.push_back(999999);
    serwer::Zadanie z("t3", "analiza", "p1", baza::teraz());
    serwer::_analiza_partii(z, "p1", ids);
    EXPECT_EQ(z.pole("z"), 51);
    EXPECT_EQ(z.pole("postep"), 51);
    EXPECT_EQ(z.pole("opis"), "Analiza 50/51: Firma 49");
    auto zle = B->q("SELECT analiza, ocena, status FROM firmy WHERE id=?", {ids[20]});
    // The refused company is left with a small valid record in place of none: an empty list of
    // addresses and the error in "dostep", so a reader of the record finds its usual keys.
    const json zastepczy = *tekst::loads(zle[0]["analiza"].get<std::string>());
    EXPECT_EQ(zastepczy["emaile"], json::array());
    EXPECT_TRUE(tekst::zaczyna(zastepczy["dostep"].get<std::string>(), "błąd analizy ("));
    EXPECT_EQ(zle[0]["ocena"], 0);
    EXPECT_EQ(zle[0]["status"], "analizowana");
    // Two entries are expected, one for the failed company and one closing the run. The unknown id
    // gets no entry and is not counted among the errors.
    auto wpisy = B->q("SELECT opis FROM dziennik WHERE typ='analiza' ORDER BY id");
    ASSERT_EQ(wpisy.size(), 2u);
    EXPECT_TRUE(tekst::zaczyna(wpisy[0]["opis"].get<std::string>(), "Firma 20: pominięta ("))
        << wpisy[0];
    EXPECT_EQ(wpisy[1]["opis"], "Analiza zakończona, 1 firm pominiętych z powodu błędów");
    auto dobre = B->q("SELECT analiza, status FROM firmy WHERE id=?", {ids[0]});
    EXPECT_EQ(tekst::loads(dobre[0]["analiza"].get<std::string>())->value("dostep", ""),
              "brak strony");
    EXPECT_EQ(dobre[0]["status"], "analizowana") << "a postal address keeps the company reachable";
}

// Two ways an analysis ends without a site. A company with nothing to write to becomes
// "brak_kontaktu"; one already rejected as outside the area keeps its rejection and gets that as
// its reason.
TEST_F(Pozycje, AnalizaBezStronyIPozaObszarem) {
    const std::int64_t a = B->x("INSERT INTO firmy(nazwa, kraj) VALUES ('Bez Niczego', 'PL')");
    const std::int64_t b = B->x(
        "INSERT INTO firmy(nazwa, status, powod) VALUES ('Daleko', 'odrzucona', 'poza obszarem')");
    const json u = ustawienia::wczytaj("p1");
    serwer::_analizuj_firme(*B, u, *B->firma(a));
    EXPECT_EQ(B->q("SELECT status FROM firmy WHERE id=?", {a})[0]["status"], "brak_kontaktu");
    const json r = serwer::_analizuj_firme(*B, u, *B->firma(b));
    EXPECT_EQ(r["dostep"], "poza obszarem");
    auto w = B->q("SELECT status, ocena, uzasadnienie FROM firmy WHERE id=?", {b});
    EXPECT_EQ(w[0]["status"], "odrzucona");
    // The reasons are stored as the text of a JSON list, even when there is just one.
    EXPECT_EQ(w[0]["uzasadnienie"], "[\"poza obszarem\"]");
    struct Adres {
        const char* adres;
        const char* miasto;
        bool ok;
    };
    // A letter needs a street with a house number and a town, where the town may come from the
    // postal part of the address or from its own column. A column of blanks counts as no town. A
    // postal code and town without a street fail, and so does a street without a number, even when
    // the town is known.
    for (const Adres& x :
         {Adres{"ul. Polna 3, 80-100 Gdańsk", "", true}, Adres{"ul. Polna 3", "Gdańsk", true},
          Adres{"ul. Polna 3", "  ", false}, Adres{"80-100 Gdańsk", "Gdańsk", false},
          Adres{"ul. Polna", "Gdańsk", false}, Adres{"Polna 12345", "", false}}) {
        SCOPED_TRACE(x.adres);
        EXPECT_EQ(serwer::adres_pocztowy({{"adres", x.adres}, {"miasto", x.miasto}}), x.ok);
    }
}

namespace {

// Wraps a search result as the backend returns it: the result itself is JSON text inside "tekst",
// beside a list with one source page. That page is the one the test below gives as the origin of
// the address found.
std::string odp_szukania(const json& d) {
    return tekst::dumps(json{
        {"tekst", tekst::dumps(d)},
        {"zrodla", json::array({json{{"tytul", "Katalog"}, {"url", "https://katalog.pl/kos"}}})}});
}

}  // namespace

// Follows the contact search through two results. A result about another company is remembered, so
// the search is not paid for again; a good result gives a contact and adds its own entry to a
// record that changed in the meantime.
TEST_F(Pozycje, WyszukanieKontaktuRazDlaFirmyIZapisTylkoSwojegoWpisu) {
    const std::int64_t inna = B->x(
        "INSERT INTO firmy(nazwa, analiza, kraj) VALUES ('Inna', '{\"dostep\": \"brak strony\"}', "
        "'PL')");
    serwer.dodaj("/v1/ai", 200,
                 odp_szukania({{"ta_sama_firma", false}, {"nazwa", "Ktoś"}, {"miasto", "Gdańsk"}}));
    const json u = ustawienia::wczytaj("p1");
    // A company with an analysis but no site is a candidate for the search. The refusal is still
    // written into its record under "kontakt_ai", together with the reason.
    json f = *B->firma(inna);
    EXPECT_TRUE(serwer::kandydat_kontaktu(*B, f));
    EXPECT_FALSE(serwer::uzupelnij_kontakt(*B, u, f));
    json a = *tekst::loads(
        B->q("SELECT analiza FROM firmy WHERE id=?", {inna})[0]["analiza"].get<std::string>());
    EXPECT_EQ(a["kontakt_ai"]["ta_sama_firma"], false);
    EXPECT_EQ(a["kontakt_ai"]["powod"], "wyniki wyszukiwarki nie dotyczą na pewno tej firmy");
    // The row is read again because f still holds the analysis from before the search. The stored
    // "kontakt_ai" entry is what ends the candidacy, and the next call returns false without a
    // request.
    EXPECT_FALSE(serwer::kandydat_kontaktu(*B, *B->firma(inna)));
    EXPECT_FALSE(serwer::uzupelnij_kontakt(*B, u, *B->firma(inna)));
    EXPECT_EQ(ile_zadan(), 1u) << "searched once";

    const std::int64_t fid = B->x(
        "INSERT INTO firmy(nazwa, miasto, analiza, kraj) VALUES ('Stolarz Kos', 'Gdańsk', "
        "'{\"dostep\": \"brak strony\"}', 'PL')");
    // The address comes with a page that is among the listed sources and a quote that contains the
    // address.
    serwer.dodaj("/v1/ai", 200,
                 odp_szukania({{"ta_sama_firma", true},
                               {"nazwa", "Stolarz Kos"},
                               {"miasto", "Gdańsk"},
                               {"email", "stolarz.kos@gmail.com"},
                               {"email_zrodlo", "https://katalog.pl/kos"},
                               {"email_cytat", "Kontakt: stolarz.kos@gmail.com"}}));
    // f is read before the update below, so the search works with a record that is out of date by
    // the time it stores its result.
    f = *B->firma(fid);
    // A re-analysis stores its record while the search runs: the search adds only its entry.
    B->x("UPDATE firmy SET analiza='{\"dostep\": \"brak strony\", \"tytul\": \"Nowy\"}' WHERE id=?",
         {fid});
    EXPECT_TRUE(serwer::uzupelnij_kontakt(*B, u, f));
    a = *tekst::loads(
        B->q("SELECT analiza FROM firmy WHERE id=?", {fid})[0]["analiza"].get<std::string>());
    // The title exists only in the newer record. Had the search written back the analysis held in
    // f, it would be gone.
    EXPECT_EQ(a["tytul"], "Nowy");
    EXPECT_EQ(a["kontakt_ai"]["email"], "stolarz.kos@gmail.com");
    EXPECT_EQ(a["kontakt_ai"]["email_zrodlo"], "https://katalog.pl/kos");
    auto k = B->q("SELECT rola, email, zrodlo_url FROM kontakty WHERE firma_id=?", {fid});
    ASSERT_EQ(k.size(), 1u);
    // No person was named in the answer, so the contact gets the role of a general address, with
    // the source page beside it.
    EXPECT_EQ(k[0]["rola"], "adres ogólny");
    EXPECT_EQ(k[0]["zrodlo_url"], "https://katalog.pl/kos");
}

// Runs a list of 20 rows: six are stopped, each for a different reason, and fourteen get a mail.
// The journal, the summary in two languages and the stored items are then checked against the same
// six reasons.
TEST_F(Pozycje, ListaKlientaDwadziesciaWierszyZKazdymPowodemPominiecia) {
    // The fake model by prompt: no site found, another company, closed when the name says so.
    serwer.domyslnie([](const atrapa::Zadanie& z) {
        // The fake tells the kinds of request apart by how the prompt begins. A prompt that
        // matches none of the three openings is taken as one for a message.
        const std::string p = tekst::loads(z.cialo)->value("prompt", "");
        json d;
        if (tekst::zaczyna(p, "Find the official website"))
            d = {{"www", ""}};
        else if (tekst::zaczyna(p, "Find public contact details"))
            d = {{"ta_sama_firma", false}};
        else if (tekst::zaczyna(p, "Research this local business"))
            d = {{"ta_sama_firma", true},
                 {"opis", "Tischlerei"},
                 {"zamknieta", p.find("Zamknięta") != std::string::npos}};
        else
            d = {{"temat", "Temat"}, {"tresc", "Guten Tag,\n\nText."}};
        // Every kind of answer goes out in the same envelope, message texts included.
        return atrapa::Odp{200, odp_szukania(d)};
    });
    // The exclusion holds a single e-mail address, so the first row is stopped by its address and
    // not by its name.
    B->x(
        "INSERT INTO wykluczenia(wartosc, powod, dodano) VALUES ('wykluczona@firma-r1.pl', "
        "'klient', '2026-01-01')");
    // This company is already stored under the site that the row "Otwarta" names. The row is
    // matched to it, finds the sent mail and is refused.
    const std::int64_t otwarta = B->x(
        "INSERT INTO firmy(nazwa, www, domena, zrodlo, zrodlo_id) VALUES ('Otwarta', "
        "'https://otwarta.pl', 'otwarta.pl', "
        "'lista', 'https://otwarta.pl')");
    B->x("INSERT INTO drafty(firma_id, status) VALUES (?, 'wyslany')", {otwarta});
    // The header names the columns, semicolons part the fields, and an empty field means the value
    // is not known. The header is not counted as a row.
    std::string tekst_listy = "nazwa;miasto;www;email;adres\n";
    tekst_listy += "Wykluczona;Gdańsk;;wykluczona@firma-r1.pl;\n";            // R1
    tekst_listy += "Nieznana;Gdańsk;;;\n";                                    // R2
    tekst_listy += "Otwarta;Gdańsk;https://otwarta.pl;;\n";                   // R4
    // A profile page does not count as the company's own site, so this row is left with no contact
    // at all. The next row differs in having a postal address and is therefore stopped for another
    // reason.
    tekst_listy += "Bez Niczego;Gdańsk;https://facebook.com/bezniczego;;\n";  // R5
    tekst_listy +=
        "Z Adresem;Gdańsk;https://facebook.com/zadresem;;ul. Polna 3, 80-100 Gdańsk\n";  // R6
    tekst_listy += "Zamknięta;Gdańsk;;zamknieta@gmail.com;\n";                           // R7
    // Fourteen rows with distinct addresses that nothing stops. With the six above they make the
    // 20 rows the job reports.
    for (int i = 0; i < 14; ++i)
        tekst_listy += "Stolarz " + std::to_string(i) + ";Gdańsk;;stolarz" + std::to_string(i) +
                       "@gmail.com;\n";
    serwer::Zadanie z("t4", "lista", "p1", baza::teraz());
    serwer::_lista(z, "p1", tekst_listy);
    EXPECT_EQ(z.pole("z"), 20);
    EXPECT_EQ(z.pole("postep"), 20);
    auto wpisy = B->q("SELECT opis FROM dziennik WHERE typ='lista' ORDER BY id");
    std::vector<std::string> linie;
    // Stored as Polish fragments (the name as it is, the reason in Polish), read here in Polish.
    for (const auto& w : wpisy) linie.push_back(i18n::rozwin_zapis(w["opis"].get<std::string>()));
    // Taking the front of an empty vector is undefined, so the test stops here when the journal
    // has no entries.
    ASSERT_FALSE(linie.empty());
    EXPECT_EQ(linie.front(), "Lista firm rozpoczęta (wiersze: 20)");
    // With the opening entry removed, what is left must equal the six reasons in the order of the
    // rows. The fourteen successful rows add no entry of this type.
    linie.erase(linie.begin());
    const std::vector<std::string> oczekiwane = {
        "Wykluczona: firma jest na Twojej liście wykluczeń",
        "Nieznana: nie znaleziono strony firmy; dopisz w wierszu adres www albo e-mail",
        "Otwarta: mail do tej firmy już czeka na zatwierdzenie albo został wysłany",
        "Bez Niczego: brak kontaktu: nie znaleziono e-maila, strony ani adresu firmy; dopisz "
        "e-mail w wierszu listy",
        "Z Adresem: nie znaleziono adresu e-mail na stronie; dopisz go w wierszu listy",
        "Zamknięta: według sprawdzenia w sieci firma jest zamknięta"};
    EXPECT_EQ(linie, oczekiwane);
    // The count covers all six skipped rows, but only the first five reasons are spelled out and
    // the rest becomes "...".
    EXPECT_EQ(z.pole("opis"), "Gotowe: 14 maili czeka na zatwierdzenie. Pominięte (6): " +
                                  oczekiwane[0] + "; " + oczekiwane[1] + "; " + oczekiwane[2] +
                                  "; " + oczekiwane[3] + "; " + oczekiwane[4] + "; ...");
    // Kept as Polish fragments, the summary and its reasons read in another language.
    i18n::ustaw(std::string_view("de"));
    EXPECT_EQ(i18n::rozwin(z.pole("opis_tl")),
              "Fertig. Mails, die auf Freigabe warten: 14. Übersprungen (6): Wykluczona: die Firma "
              "steht auf deiner Ausschlussliste; Nieznana: die Website der Firma wurde nicht "
              "gefunden; ergänze in der Zeile eine Webadresse oder E-Mail; Otwarta: eine Mail an "
              "diese Firma wartet schon auf Freigabe oder wurde gesendet; Bez Niczego: kein "
              "Kontakt: weder E-Mail noch Website noch Adresse der Firma gefunden; ergänze eine "
              "E-Mail in der Listenzeile; Z Adresem: auf der Website wurde keine E-Mail-Adresse "
              "gefunden; ergänze sie in der Listenzeile; ...");
    // The language is a shared setting, so it is put back before the Polish text at the end of the
    // test is compared.
    i18n::ustaw(std::string_view("pl"));
    EXPECT_EQ(B->q("SELECT id FROM drafty WHERE status='do_akceptacji'").size(), 14u);
    // The check that found the company closed also rejects it in the store, not just in this list.
    EXPECT_EQ(B->q("SELECT status FROM firmy WHERE nazwa='Zamknięta'")[0]["status"], "odrzucona");
    // A row without a name (the list reader never makes one, another caller may): the store
    // refuses it and nothing stored matches it.
    EXPECT_EQ(serwer::_firma_z_listy(
                  "p1", ustawienia::wczytaj("p1"), *B,
                  {{"nazwa", ""}, {"miasto", "Gdańsk"}, {"email", "bez.nazwy@firma-r3.pl"}}),
              "nie udało się dodać firmy");  // R3
}

// Calls the route's function directly. An empty choice and too many companies come back as answers
// with status 400, a malformed id raises ValueError, and a repeated id is dropped before the limit
// is applied.
TEST_F(Pozycje, TrasaMailiZbiorczychOdmawiaIUsuwaPowtorki) {
    auto zapytaj = [](const json& cialo) {
        serwer::Zapytanie z;
        z.metoda = "POST";
        z.profil = profile::aktywny();
        z.cialo = cialo;
        return serwer::firmy_drafty(z);
    };
    auto pusta = zapytaj(json::object());
    EXPECT_EQ(pusta.status, 400);
    EXPECT_EQ(pusta.dane["blad"], "Zaznacz firmy, dla których mam przygotować wiadomości.");
    json za_duzo = json::array();
    for (int i = 1; i <= 101; ++i) za_duzo.push_back(i);
    // The 101 ids are all different here, so removing repeats cannot bring them under the limit of
    // 100.
    auto duzo = zapytaj({{"ids", za_duzo}});
    EXPECT_EQ(duzo.status, 400);
    EXPECT_EQ(duzo.dane["blad"], "Zaznacz najwyżej 100 firm naraz.");
    EXPECT_THROW(zapytaj({{"ids", json{json::array()}}}), ValueError);
    // 101 entries naming 100 companies, as numbers and as texts: each company once, no refusal.
    za_duzo[100] = "7";
    auto start = zapytaj({{"ids", za_duzo}});
    // The count comes from the ids alone. The test adds no companies, and the job is started for
    // 100 all the same.
    ASSERT_EQ(start.status, 200) << start.dane;
    EXPECT_EQ(start.dane["liczba"], 100);
    // The job goes on after the route has answered. It has to finish before the fixture is torn
    // down, and clearing the jobs afterwards keeps it out of later tests.
    serwer::_czekaj_na_koniec(start.dane["zadanie"].get<std::string>());
    serwer::_wyczysc_zadania();
}

// Sends the site reader's connections for stolarnia-kos.pl to the fake.
void strona_na_atrapie() {
    testy::strony_na_petli([](const std::string& h) {
        return h == "stolarnia-kos.pl" || h == "www.stolarnia-kos.pl";
    });
}

// The company "Stolarnia Kos" whose site the fake on port serves, stored in B; its address.
std::pair<std::int64_t, std::string> stolarnia_na_atrapie(baza::Baza& B, int port) {
    strona_na_atrapie();
    // The address carries the fake's port, while the stored domain is the bare host name that the
    // page's e-mail addresses are compared with.
    const std::string www = "http://stolarnia-kos.pl:" + std::to_string(port) + "/";
    return {B.x("INSERT INTO firmy(nazwa, www, domena, kraj) VALUES (?,?,?,?)",
                {"Stolarnia Kos", www, "stolarnia-kos.pl", "PL"}),
            www};
}

// Takes a company from its web page to a mail and a letter. Nothing but the front page exists on
// the fake, so the contact, the address and the town all come from that page.
TEST_F(Pozycje, FirmaOdStronyDoMailaIListu) {
    testy::FakeHttp strona([](const testy::ZadanieHttp& z) {
        testy::OdpowiedzHttp o;
        if (z.sciezka != "/") {
            o.status = 404;
            return o;
        }
        o.naglowki.emplace_back("Content-Type", "text/html; charset=utf-8");
        o.cialo =
            "<html><head><title>Stolarnia Kos</title></head><body><p>Meble na wymiar, stolarz z "
            "Gdańska.</p>"
            "<p>Kontakt: biuro@stolarnia-kos.pl, ul. Polna 3, 80-100 Gdańsk</p></body></html>";
        return o;
    });
    const auto [fid, www] = stolarnia_na_atrapie(*B, strona.port());
    const json a = serwer::_analizuj_firme(*B, ustawienia::wczytaj("p1"), *B->firma(fid));
    analiza::_ustaw_siec_testowa(nullptr);
    EXPECT_EQ(a.value("dostep", ""), "ok") << a;
    // The returned record has no "fragment" key; the text of the page is under "tekst_strony".
    EXPECT_FALSE(a.contains("fragment"));
    EXPECT_NE(a.value("tekst_strony", "").find("Meble na wymiar"), std::string::npos);
    auto f = B->q("SELECT status, adres, miasto FROM firmy WHERE id=?", {fid});
    EXPECT_EQ(f[0]["status"], "analizowana");
    // The company was stored without a town, so this value was taken from the address on the page.
    EXPECT_EQ(f[0]["miasto"], "Gdańsk");
    auto k = B->q("SELECT rola, email FROM kontakty WHERE firma_id=?", {fid});
    ASSERT_EQ(k.size(), 1u);
    EXPECT_EQ(k[0]["rola"], "adres ogólny");
    EXPECT_EQ(k[0]["email"], "biuro@stolarnia-kos.pl");

    odpowiedzi(2);
    const std::int64_t mail = serwer::nowy_draft("p1", fid).id;
    // The mail is still open, so this call returns its id and makes no letter. A letter comes with
    // the next call, once the mail is rejected.
    const std::int64_t list = serwer::nowy_list("p1", fid).id;
    EXPECT_EQ(list, mail) << "a letter never joins an open mail item";
    B->x("UPDATE drafty SET status='odrzucony' WHERE id=?", {mail});
    const std::int64_t list2 = serwer::nowy_list("p1", fid).id;
    // Sorting by id puts the mail first and the letter second, which the indexes below rely on.
    auto d =
        B->q("SELECT rodzaj, do_email, do_adres, autor FROM drafty WHERE id IN (?, ?) ORDER BY id",
             {mail, list2});
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0]["do_email"], "biuro@stolarnia-kos.pl");
    EXPECT_EQ(d[0]["autor"], "AI");
    EXPECT_EQ(d[1]["rodzaj"], "list");
    EXPECT_NE(d[1]["do_adres"].get<std::string>().find("80-100 Gdańsk"), std::string::npos);
    // In the prompt the company's name stands between the marks <<< and >>>.
    EXPECT_NE(prompt(0).find("<<<Stolarnia Kos>>>"), std::string::npos);
}

// The largest page read (6 MB after gzip) of distinct addresses, at the site's domain and
// elsewhere: the stored analysis stays small, and so does the company card.
TEST_F(Pozycje, StronaTysiecyAdresowDajeMalyRekordIKarte) {
    std::string html = "<html><body><p>Stolarnia Kos: meble na wymiar, kuchnie i schody.</p><p>";
    // Odd numbers give addresses at the site's domain and even ones addresses at other domains,
    // all distinct. The loop stops 64 bytes early: the last entry takes at most 28 bytes and the
    // closing tags 18, so the page stays below 6,000,000 bytes.
    for (int i = 0; html.size() < 6000000 - 64; ++i)
        html += (i % 2 ? "biuro" : "inny") + std::to_string(i) +
                (i % 2 ? "@stolarnia-kos.pl " : "@poczta-" + std::to_string(i) + ".pl ");
    html += "</p></body></html>";
    // Packed once and then served from this string. The handler refers to it, so it is declared
    // before the fake server and outlives it.
    const std::string spakowana = testy::gzip(html);
    testy::FakeHttp strona([&](const testy::ZadanieHttp& z) {
        testy::OdpowiedzHttp o;
        if (z.sciezka != "/") {
            o.status = 404;
            return o;
        }
        o.naglowki = {{"Content-Type", "text/html; charset=utf-8"}, {"Content-Encoding", "gzip"}};
        o.cialo = spakowana;
        return o;
    });
    const auto [fid, www] = stolarnia_na_atrapie(*B, strona.port());
    serwer::_analizuj_firme(*B, ustawienia::wczytaj("p1"), *B->firma(fid));
    analiza::_ustaw_siec_testowa(nullptr);
    const std::string zapisana =
        B->q("SELECT analiza FROM firmy WHERE id=?", {fid})[0]["analiza"].get<std::string>();
    EXPECT_LT(zapisana.size(), 64u * 1024) << "analysis record of " << zapisana.size() << " bytes";
    // The page has far more addresses than this, so 200 is the cap on the list and not the number
    // found.
    EXPECT_EQ(tekst::loads(zapisana)->at("emaile").size(), 200u);

    profile::ustaw_aktywny("p1");
    serwer::Zapytanie z;
    z.metoda = "GET";
    // The handler is called without the router, so the company id that the path would supply is
    // put in by hand.
    z.grupy = {std::to_string(fid)};
    const std::string karta = tekst::dumps(serwer::firma_karta(z).dane);
    EXPECT_LT(karta.size(), 128u * 1024) << "card of " << karta.size() << " bytes";
}

// The largest drawn from a page a site can serve: every element the reader takes from a page
// is oversized (a 1 MB generator, eight profile links of 200 KB, an address whose town is 1 MB,
// a legal-notice link with a 60 KB query, a long title and description). Every key of the
// stored record and every column filled from it stays within its bound, the address and the
// profile link that fit are the ones taken, and the card and a list of ten such companies
// answer within the size the bounds allow.
TEST_F(Pozycje, ZbytDuzeElementyStronyMieszczaSieWGranicachRekordu) {
    using G = analiza::GraniceRekordu;
    const std::string mb(1000000, 'r'), kb200(200000, 'p'), kb60(60000, 'q');
    std::string glowna =
        "<html><head><title>Stolarnia Kos " + std::string(5000, 't') +
        "</title><meta name=\"generator\" content=\"WordPress 3." + mb +
        "\"><meta name=\"description\" content=\"" + std::string(5000, 'd') +
        "\"></head><body><p>Stolarnia Kos: meble na wymiar, kuchnie, szafy i schody z litego "
        "drewna.</p>";
    // All eight links are too long to keep. The short link added afterwards is for the same
    // network as the first of them, so an oversized link must be passed over without using up the
    // place of one that fits.
    for (const char* s : {"facebook.com", "instagram.com", "linkedin.com", "xing.com",
                          "youtube.com", "tiktok.com", "pinterest.com", "twitter.com"})
        glowna += "<a href=\"https://" + std::string(s) + "/" + kb200 + "\">profil</a>";
    glowna += "<a href=\"https://facebook.com/stolarnia-kos\">fb</a>";
    // The same arrangement for addresses: the first one has a town of a million letters, and the
    // second one, which fits, has to be found behind it.
    glowna += "<p>ul. Długa 5, 30-001 K" + mb +
              "</p><p>ul. Krótka 7, 30-002 Kraków</p><p>tel. 12 345 67 89</p>";
    // Two links lead to the same page, first with a huge query and then without one. The one
    // without is expected to be followed.
    glowna +=
        "<a href=\"/impressum?q=" + kb60 + "\">Impressum</a><a href=\"/impressum\">Impressum</a>";
    glowna += "</body></html>";
    const std::string podstrona =
        "<html><body><p>Geschäftsführer: Max Mustermann</p><p>Zapraszamy do składania ofert: "
        "oferty@stolarnia-kos.pl</p></body></html>";
    const std::string spakowana = testy::gzip(glowna);
    testy::FakeHttp strona([&](const testy::ZadanieHttp& z) {
        testy::OdpowiedzHttp o;
        o.naglowki = {{"Content-Type", "text/html; charset=utf-8"}};
        if (z.sciezka == "/") {
            // The front page alone is packed. The notice goes out as plain text and must not carry
            // this header.
            o.naglowki.emplace_back("Content-Encoding", "gzip");
            o.cialo = spakowana;
        } else if (tekst::zaczyna(z.sciezka, "/impressum")) {
            o.cialo = podstrona;
        } else {
            o.status = 404;
        }
        return o;
    });
    const auto [fid, www] = stolarnia_na_atrapie(*B, strona.port());
    serwer::_analizuj_firme(*B, ustawienia::wczytaj("p1"), *B->firma(fid));
    analiza::_ustaw_siec_testowa(nullptr);
    // The legal notice at the address the record can keep is read; the other is not asked for.
    std::size_t prawne = 0;
    for (const auto& zad : strona.zadania()) {
        // None of the requests may have a query, which shows that the long link was not tried at
        // all.
        EXPECT_TRUE(zad.zapytanie.empty()) << zad.zapytanie.size();
        prawne += zad.sciezka == "/impressum";
    }
    EXPECT_EQ(prawne, 1u);

    const std::string zapisana =
        B->q("SELECT analiza FROM firmy WHERE id=?", {fid})[0]["analiza"].get<std::string>();
    const json r = *tekst::loads(zapisana);
    ASSERT_EQ(r["dostep"], "ok");
    // Length of a text, or 0 for a value that is no text. A null therefore passes an upper bound,
    // but fails where an exact length is asked for.
    auto dl = [](const json& v) {
        return v.is_string() ? tekst::dlugosc(v.get<std::string>()) : 0;
    };
    // Each key the record has, with its bound: the texts' lengths and the lists' counts.
    const struct Klucz {
        const char* klucz;
        // The check for one key. An ASSERT inside it leaves just this function, so the loop goes
        // on to the remaining keys.
        std::function<void(const json&)> sprawdz;
    } klucze[] = {
        {"www", [&](const json& v) { EXPECT_EQ(v, www); }},
        {"dostep", [&](const json& v) { EXPECT_LE(dl(v), G::nazwa); }},
        {"fakty", [&](const json& v) { EXPECT_LE(v.size(), G::etykiet); }},
        {"social",
         [&](const json& v) {
             // Comparing the whole object also shows that the other seven networks were dropped
             // and not stored with shortened links.
             EXPECT_EQ(v, (json{{"Facebook", "https://facebook.com/stolarnia-kos"}}));
         }},
        {"technologia",
         [&](const json& v) {
             EXPECT_LE(v.size(), G::etykiet);
             for (const auto& t : v) EXPECT_LE(dl(t), G::nazwa);
         }},
        {"analityka", [&](const json& v) { EXPECT_LE(v.size(), G::etykiet); }},
        {"emaile", [&](const json& v) { EXPECT_EQ(v, json::array({"oferty@stolarnia-kos.pl"})); }},
        {"kontakty",
         [&](const json& v) {
             ASSERT_EQ(v.size(), 1u);
             EXPECT_EQ(v[0]["imie_nazwisko"], "Max Mustermann");
             EXPECT_EQ(v[0]["zrodlo_url"], www + "impressum");
         }},
        {"zaproszenie",
         [&](const json& v) {
             ASSERT_TRUE(v.is_object()) << v;
             EXPECT_EQ(v["email"], "oferty@stolarnia-kos.pl");
             EXPECT_EQ(v["url"], www + "impressum");
             EXPECT_LE(dl(v["cytat"]), G::cytat);
             EXPECT_LE(dl(v["html"]), G::html);
         }},
        {"impressum_url", [&](const json& v) { EXPECT_EQ(v, www + "impressum"); }},
        {"rejestr", [&](const json& v) { EXPECT_LE(dl(v), G::nazwa); }},
        {"slowa_pozytywne", [&](const json& v) { EXPECT_LE(v.size(), G::slow); }},
        {"slowa_negatywne", [&](const json& v) { EXPECT_LE(v.size(), G::slow); }},
        {"rok_na_stronie", [&](const json& v) { EXPECT_TRUE(v.is_null() || v.is_number()); }},
        {"https", [&](const json& v) { EXPECT_TRUE(v.is_boolean()); }},
        {"adres",
         [&](const json& v) {
             EXPECT_EQ(v, (json{{"adres", "ul. Krótka 7, 30-002 Kraków"}, {"miasto", "Kraków"}}));
         }},
        {"mobile", [&](const json& v) { EXPECT_TRUE(v.is_boolean()); }},
        {"kreator", [&](const json& v) { EXPECT_LE(dl(v), G::nazwa); }},
        {"stara_technologia",
         [&](const json& v) {
             // A label may be shortened and is expected at exactly the bound. Links and addresses
             // are instead left out whole when they do not fit.
             ASSERT_EQ(v.size(), 1u) << "the old generator, cut";
             EXPECT_EQ(dl(v[0]), G::nazwa);
         }},
        {"tytul", [&](const json& v) { EXPECT_EQ(dl(v), G::tytul); }},
        {"opis", [&](const json& v) { EXPECT_EQ(dl(v), G::opis); }},
        {"tekst_strony", [&](const json& v) { EXPECT_LE(dl(v), G::tekst_strony); }},
    };
    std::set<std::string> sprawdzone;
    for (const auto& k : klucze) {
        SCOPED_TRACE(k.klucz);
        sprawdzone.insert(k.klucz);
        // The record is constant, and reading a missing key of a constant json object is
        // undefined, so the key must be known to exist first.
        ASSERT_TRUE(r.contains(k.klucz));
        k.sprawdz(r[k.klucz]);
    }
    // The reverse check: a key in the record that the table does not list fails the test. Whoever
    // adds a field to the record has to give its bound here.
    for (const auto& [k, v] : r.items()) EXPECT_EQ(sprawdzone.count(k), 1u) << "unchecked: " << k;

    // The columns the record fills.
    const json f = B->q("SELECT adres, miasto FROM firmy WHERE id=?", {fid}).at(0);
    EXPECT_EQ(f["adres"], "ul. Krótka 7, 30-002 Kraków");
    EXPECT_EQ(f["miasto"], "Kraków");
    // No company filter is needed, since the store holds one company at this point.
    for (const auto& k : B->q("SELECT imie_nazwisko, rola, email, zrodlo_url FROM kontakty"))
        for (const char* c : {"imie_nazwisko", "rola", "email", "zrodlo_url"})
            EXPECT_LE(dl(k[c]), G::adres_strony) << c;

    // The card and a list of ten such companies. A stored record is at most: 200 addresses of
    // 254 bytes, 16 persons of two names, a page address and an address, 16 profile links,
    // 3 lists of 16 labels, 400 keywords, and the texts, each code point at most 6 bytes
    // written (an escaped control character).
    const std::size_t rekord_maks =
        2 * analiza::MAKS_EMAILI * 260 +
        6 * (G::kontaktow * (2 * G::nazwa + G::adres_strony + 260) + G::profili * G::adres_strony +
             3 * G::etykiet * G::nazwa + 2 * G::slow * G::nazwa + G::adres_strony + G::adres +
             G::miasto + G::cytat + G::html + G::adres_strony + G::tytul + G::opis +
             G::tekst_strony + 4 * G::nazwa) +
        4096;
    EXPECT_LT(zapisana.size(), rekord_maks);
    profile::ustaw_aktywny("p1");
    serwer::Zapytanie z;
    z.metoda = "GET";
    z.grupy = {std::to_string(fid)};
    const std::string karta = tekst::dumps(serwer::firma_karta(z).dane);
    EXPECT_LT(karta.size(), rekord_maks + 64 * 1024);
    // Nine copies and the original make ten rows. The number added to the name and the domain
    // tells the copies apart, while the large record is copied unchanged.
    for (int i = 0; i < 9; ++i)
        B->x(
            "INSERT INTO firmy(nazwa, www, domena, kraj, adres, miasto, analiza, status) SELECT "
            "nazwa || ?, www, domena || ?, kraj, adres, miasto, analiza, status FROM firmy WHERE "
            "id=?",
            {std::to_string(i), std::to_string(i), fid});
    serwer::Zapytanie l;
    l.metoda = "GET";
    l.parametry = {{"limit", "10"}, {"kontakt", "wszystkie"}};
    const std::string lista = tekst::dumps(serwer::firmy_lista(l).dane);
    EXPECT_EQ(serwer::firmy_lista(l).dane["firmy"].size(), 10u);
    // A row shows its address columns and the record's labels.
    const std::size_t wiersz_maks = 6 * (G::adres + G::miasto + G::etykiet * G::nazwa) + 16384;
    // The row bound has no term for the page text, the persons or the e-mail list, so a row is
    // expected to stay within its address columns and labels.
    EXPECT_LT(lista.size(), 10 * wiersz_maks);
    // Printed on success too, so that a shrinking distance to the bounds can be noticed before a
    // check fails.
    std::cerr << "record " << zapisana.size() << " of " << rekord_maks << " bytes, card "
              << karta.size() << ", list of ten " << lista.size() << " of " << 10 * wiersz_maks
              << "\n";

    // Records and columns stored before the bounds are read within them.
    json stary = r;
    stary["technologia"] = json::array({mb});
    stary["stara_technologia"] = json::array({mb});
    stary["social"] = {{"Facebook", "https://facebook.com/" + kb200}};
    stary["adres"] = {{"adres", "ul. Długa 5, 30-001 K" + mb}, {"miasto", "K" + mb}};
    stary["impressum_url"] = www + "impressum?q=" + kb60;
    // Without a WHERE clause this changes all ten rows, so the card and the list both have to cut
    // oversized values while reading, with no new analysis in between.
    B->x("UPDATE firmy SET analiza=?, adres=?, miasto=?",
         {tekst::dumps(stary), "ul. Długa 5, 30-001 K" + mb, "K" + mb});
    EXPECT_LT(tekst::dumps(serwer::firma_karta(z).dane).size(), rekord_maks + 64 * 1024);
    EXPECT_LT(tekst::dumps(serwer::firmy_lista(l).dane).size(), 10 * wiersz_maks);
}

// A person found on the notice page without an e-mail must not be added again by a second
// analysis. In SQL a NULL never equals another NULL, so the empty address cannot show that the
// person is already there.
TEST_F(Pozycje, OsobaBezAdresuZeStronyZapisanaRazPoPonownejAnalizie) {
    testy::FakeHttp strona([](const testy::ZadanieHttp& z) {
        testy::OdpowiedzHttp o;
        o.naglowki.emplace_back("Content-Type", "text/html; charset=utf-8");
        if (z.sciezka == "/")
            o.cialo =
                "<html><body><p>Stolarnia Kos: meble na wymiar, kuchnie, szafy i schody z "
                "litego drewna, projekt i montaż w całym Gdańsku i okolicy od 1998 roku.</p>"
                "<a href=\"/impressum\">Impressum</a></body></html>";
        else if (z.sciezka == "/impressum")
            o.cialo = "<html><body><p>Geschäftsführer: Max Mustermann</p></body></html>";
        else
            o.status = 404;
        return o;
    });
    const auto [fid, www] = stolarnia_na_atrapie(*B, strona.port());
    // The company is read afresh for each pass, so the second one starts from what the first has
    // stored.
    for (int i = 0; i < 2; ++i)
        serwer::_analizuj_firme(*B, ustawienia::wczytaj("p1"), *B->firma(fid));
    analiza::_ustaw_siec_testowa(nullptr);
    auto k = B->q("SELECT rola, email FROM kontakty WHERE firma_id=? AND imie_nazwisko=?",
                  {fid, "Max Mustermann"});
    ASSERT_EQ(k.size(), 1u) << "the person without an e-mail is stored once";
    EXPECT_EQ(k[0]["rola"], "Geschäftsführer");
    EXPECT_TRUE(k[0]["email"].is_null());
}

// A template letter rewritten after the card got a named contact and a new address: the text
// goes to the item's own addressee and address block, and the print CSV pairs them.
TEST_F(Pozycje, PrzepisanieListuPiszeDlaAdresataIAdresuPozycji) {
    struct Wiersz {
        const char* nazwa;
        bool z_osoba;  // the letter was written for Jan Kos, else for the company in general
    };
    // Each round uses its own company in the same store, once with no contact at all and once with
    // Jan Kos.
    for (const Wiersz& w : {Wiersz{"list ogólny", false}, Wiersz{"list do osoby", true}}) {
        SCOPED_TRACE(w.nazwa);
        const std::int64_t fid =
            B->x("INSERT INTO firmy(nazwa, adres, www, domena, kraj) VALUES (?,?,?,?,?)",
                 {"Hydro Kos", "ul. Fleisch 4, 80-100 Gdańsk", "https://hydro-kos.pl",
                  "hydro-kos.pl", "PL"});
        if (w.z_osoba)
            B->x("INSERT INTO kontakty(firma_id, imie_nazwisko, rola, email) VALUES (?,?,?,?)",
                 {fid, "Jan Kos", "pracownik", "jan@hydro-kos.pl"});
        // An empty body makes the writer fall back on its template, which the author text checked
        // below confirms.
        odpowiedz({{"temat", "x"}, {"tresc", ""}});  // no body from the model: the template
        const std::int64_t l = serwer::nowy_list("p1", fid).id;
        const json przed =
            B->q("SELECT autor, do_adres, do_nazwa, kontakt_id FROM drafty WHERE id=?", {l})[0];
        ASSERT_TRUE(tekst::zaczyna(przed["autor"].get<std::string>(), "szablon (")) << przed;
        ASSERT_EQ(przed["kontakt_id"].is_null(), !w.z_osoba);

        // Olga is an owner and Jan an employee, so choosing the addressee anew could well pick
        // her. Together with the changed address this makes any fresh lookup visible in the
        // letter.
        B->x("INSERT INTO kontakty(firma_id, imie_nazwisko, rola, email) VALUES (?,?,?,?)",
             {fid, "Olga Wurst", "właściciel", "olga@hydro-kos.pl"});
        B->x("UPDATE firmy SET adres=? WHERE id=?", {"ul. Neu 9, 80-200 Gdańsk", fid});
        odpowiedz({{"temat", "Neu"}, {"tresc", "Neuer Text."}});
        serwer::napisz_z_ai("p1", l);

        const json po = B->q(
            "SELECT autor, tresc, do_adres, do_nazwa, kontakt_id FROM drafty WHERE id=?", {l})[0];
        EXPECT_EQ(po["autor"], "AI");
        EXPECT_EQ(po["do_adres"], przed["do_adres"]);
        EXPECT_EQ(po["do_nazwa"], przed["do_nazwa"]);
        EXPECT_EQ(po["kontakt_id"], przed["kontakt_id"]);
        const std::string blok = po["do_adres"], tresc = po["tresc"];
        EXPECT_EQ(tekst::zaczyna(blok, "Jan Kos\n"), w.z_osoba) << blok;
        // The text contains the same block as the address column, set off by blank lines. If the
        // two differed, the letter and its envelope would name different places.
        EXPECT_NE(tresc.find("\n\n" + blok + "\n\n"), std::string::npos) << tresc;
        EXPECT_NE(tresc.find(w.z_osoba ? "\n\nGuten Tag Jan Kos,\n\nNeuer Text."
                                       : "\n\nSehr geehrte Damen und Herren,\n\nNeuer Text."),
                  std::string::npos)
            << tresc;
        EXPECT_EQ(tresc.find("Olga"), std::string::npos);
        // The search is for "Neu 9" and not for "Neu", because the new text itself begins with
        // "Neuer".
        EXPECT_EQ(tresc.find("Neu 9"), std::string::npos);

        // The export takes letters that are ready for printing, so the item is moved to that
        // status first.
        B->x("UPDATE drafty SET status='do_druku' WHERE id=?", {l});
        const json poz = serwer::listy_do_eksportu(*B);
        ASSERT_EQ(poz.size(), 1u);
        EXPECT_NE(listy::csv_drukarni(poz).find(";\"" + blok + "\";\"" + tresc + "\"\r\n"),
                  std::string::npos);
        // Takes the letter out of the export again, since the next round expects to find exactly
        // one there.
        B->x("UPDATE drafty SET status='odrzucony' WHERE id=?", {l});
    }
}

// A mail whose closing marker is gone (closing edited, closing removed, mail language changed)
// is rewritten with the current closing, signature and footer, and passes the gateway's footer
// rules; the old tail does not reach the model.
TEST_F(Pozycje, PoprawkaMailaBezZnacznikaZamknieciaDostajeOgonZeStopka) {
    struct Wiersz {
        const char* nazwa;
        // An empty first text means that nothing is replaced; in that round the changed language
        // alone makes the marker differ.
        std::string stare, nowe;  // replaced in the stored text
        const char* jezyk;
    };
    const std::string znacznik = "\n\nMit freundlichen Grüßen\n";
    const Wiersz wiersze[] = {{"zamknięcie zmienione", znacznik, "\n\nViele Grüße\n", "de"},
                              {"zamknięcie usunięte", znacznik, "\n\n", "de"},
                              {"inny język", "", "", "pl"}};
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        // Puts the default settings back at the start of each round, so the first text is written
        // with the German closing whatever the round before had set.
        pliki::zapisz(ustawienia::plik("p1"), tekst::dumps(drafty_test::ustawienia()));
        const std::int64_t fid = firma();
        odpowiedz({{"temat", "Temat"}, {"tresc", "Guten Tag Jan Kos,\n\nAlter Text."}});
        const std::int64_t d = serwer::nowy_draft("p1", fid).id;
        std::string tresc = B->q("SELECT tresc FROM drafty WHERE id=?", {d})[0]["tresc"];
        if (!w.stare.empty()) tresc = tekst::zamien(tresc, w.stare, w.nowe);
        B->x("UPDATE drafty SET tresc=? WHERE id=?", {tresc, d});
        // The settings change after the mail was written and before it is corrected. The old text
        // and the current closing therefore no longer belong together.
        pliki::zapisz(ustawienia::plik("p1"),
                      tekst::dumps(drafty_test::z_jezykiem(drafty_test::ustawienia(), w.jezyk)));

        odpowiedz({{"temat", "Kürzer"}, {"tresc", "Guten Tag Jan Kos,\n\nKurz."}});
        serwer::popraw_draft("p1", d, "krócej");
        // The newest request, whatever number of requests earlier rounds have made.
        const std::string p = prompt(ile_zadan() - 1);
        EXPECT_NE(p.find("Current body:\nGuten Tag Jan Kos,\n\nAlter Text.\n\n"), std::string::npos)
            << p;
        for (const char* stary : {"Viele Grüße", "Mit freundlichen", "Datenschutz", "\n--\n"})
            EXPECT_EQ(p.find(stary), std::string::npos) << stary;

        const json u = ustawienia::wczytaj("p1");
        const json r = B->q("SELECT * FROM drafty WHERE id=?", {d})[0];
        EXPECT_EQ(r["autor"], "gemini (poprawiony)");
        // The expected tail is built from the settings as they are now, so in the third round a
        // Polish closing follows the German text.
        const std::string ogon = "\n\n" + drafty::POZDROWIENIE().at(w.jezyk) + "\n" +
                                 drafty::stopka(u, "", r["do_email"].get<std::string>());
        EXPECT_EQ(r["tresc"], "Guten Tag Jan Kos,\n\nKurz." + ogon);
        const json wyniki = bramka::sprawdz(r, serwer::kontakt_draftu(*B, r), *B, u);
        for (const char* regula : {"nadawca", "rodo", "rezygnacja"}) {
            // Starting from false makes the check fail as well when the gateway returns no result
            // for a rule.
            bool ok = false;
            for (const auto& x : wyniki)
                if (x["regula"] == regula) ok = x["ok"] == true;
            EXPECT_TRUE(ok) << regula << "\n" << wyniki.dump(1);
        }
    }
    pliki::zapisz(ustawienia::plik("p1"), tekst::dumps(drafty_test::ustawienia()));
}

// Under a next step without phone calls a rewrite whose model answer invites a call is stored
// without the sender's phone number, as a new letter would be.
TEST_F(Pozycje, PoprawkaListuBezTelefonuNadawcyPrzyZakazieRozmow) {
    const json u = ustawienia::wczytaj("p1");
    // Without this setting a phone number would be allowed in the letter and the test would show
    // nothing, so it stops here.
    ASSERT_TRUE(drafty::zakaz_telefonu(u));
    const std::int64_t fid = firma();
    odpowiedz(
        {{"temat", "Brot"}, {"tresc", "Erster Absatz.\n\nSchreiben Sie an anna@webmistrz.pl."}});
    const std::int64_t l = serwer::nowy_list("p1", fid).id;
    // The number appears twice in different forms, with +48 inside an invitation to call and with
    // 0048 on a line of its own. Both have to go.
    odpowiedz({{"temat", "Anruf"},
               {"tresc",
                "Erster Absatz.\n\nRufen Sie uns gern an unter +48 58 123 45 67 oder schreiben Sie "
                "an anna@webmistrz.pl.\n\nTelefon: 0048 58 123 45 67."}});
    serwer::popraw_draft("p1", l, "mit Telefon");
    const std::string tresc = B->q("SELECT tresc FROM drafty WHERE id=?", {l})[0]["tresc"];
    // Reducing the letter to its digits makes spacing and prefix irrelevant: "+48 58 123 45 67"
    // gives 48581234567 and "0048 58 123 45 67" gives 0048581234567, and both contain 581234567.
    std::string cyfry;
    for (char c : tresc)
        if (c >= '0' && c <= '9') cyfry += c;
    EXPECT_EQ(cyfry.find("581234567"), std::string::npos) << tresc;
    // Removing the phone number must not take the e-mail address out of the letter as well.
    EXPECT_NE(tresc.find("anna@webmistrz.pl"), std::string::npos) << tresc;
}

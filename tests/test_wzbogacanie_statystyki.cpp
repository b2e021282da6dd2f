// The enrichment numbers of the panel: company counts by one query, by town and by search, the
// status bar with the worker state and the message allowance, and the town summary, on a real
// data store with the backend's quota answers from the fake.
#include <gtest/gtest.h>

#include <memory>

#include "pelta/baza.hpp"
#include "pelta/bramka.hpp"
#include "pelta/gemini.hpp"
#include "pelta/pelta.hpp"
#include "pelta/wzbogacanie.hpp"
#include "tests/zaplecze_srodowisko.hpp"

namespace {

using pelta::json;
namespace wz = pelta::wzbogacanie;
namespace gem = pelta::gemini;

// Each test runs on a store of its own inside the directory the base fixture manages. The worker
// state lives in the module, outside the store, so it is cleared before and after every test.
class Statystyki : public zaplecze_test::Zaplecze {
  protected:
    // Opened in SetUp once its directory exists and released in TearDown before the base fixture
    // takes its environment down.
    std::unique_ptr<pelta::baza::Baza> B;
    const json u = {{"odbiorcy", {{"region", "Poznań"}}}};

    void SetUp() override {
        Zaplecze::SetUp();
        // The tests set the state of profile "p1" with ustaw_stan; left in place it would show up
        // in the bar that another test reads.
        wz::_zeruj();
        std::filesystem::create_directories(pelta::DANE());
        B = std::make_unique<pelta::baza::Baza>(katalog() / "pelta.db");
    }
    void TearDown() override {
        B.reset();
        wz::_zeruj();
        Zaplecze::TearDown();
    }

    // Stores one company and returns the id the other helpers link to. Town, channel record and
    // stage are JSON so that null can be stored; a null stage is a company never queued for
    // enrichment.
    std::int64_t firma(const std::string& nazwa, const json& miasto, const json& kanaly,
                       const json& etap = nullptr, const std::string& status = "analizowana") {
        // A null town gives a null address too, so the town cannot be worked out from the address
        // either.
        const json adres =
            miasto.is_string() ? json("ul. Polna 1, 61-001 " + miasto.get<std::string>()) : json();
        return B->x(
            "INSERT INTO firmy(nazwa, miasto, adres, kanaly, wzbogacono, status) "
            "VALUES (?,?,?,?,?,?)",
            {nazwa, miasto, adres, kanaly, etap, status});
    }
    void email(std::int64_t fid, const std::string& e) {
        B->x("INSERT INTO kontakty(firma_id, email) VALUES (?,?)", {fid, e});
    }
    // Adds one queue item. Repeated calls for a company add further rows, which the batch test
    // uses to get four items on one company.
    void pozycja(std::int64_t fid, const std::string& status) {
        B->x("INSERT INTO drafty(firma_id, rodzaj, status) VALUES (?, 'mail', ?)", {fid, status});
    }
    // The company comes first here, while the insert lists the search first.
    void w_szukaniu(std::int64_t fid, std::int64_t n) {
        B->x("INSERT INTO szukania_firmy(szukanie, firma_id) VALUES (?,?)", {n, fid});
    }
    // Builds the stored channel record as text. A null argument leaves its key out, so two nulls
    // give a record with an empty "kanaly" object, which differs from a null column.
    static std::string kanal(const json& email, const json& list) {
        json k = json::object();
        if (!email.is_null()) k["email"] = email;
        if (!list.is_null()) k["list"] = list;
        return pelta::tekst::dumps(json{{"kanaly", k}});
    }
    // Turns bare numbers into the expected object, matching them to the keys by position: total,
    // enriched, with e-mail, with letter address, with content, with contact, and for a search
    // also ready and waiting.
    static json liczby(std::initializer_list<long long> n, bool z_szukaniem = false) {
        static const char* klucze[] = {"razem",     "wzbogacono",  "z_emailem", "z_adresem",
                                       "z_trescia", "z_kontaktem", "gotowe",    "czeka"};
        json w = json::object();
        std::size_t i = 0;
        for (long long x : n) w[klucze[i++]] = x;
        // A row with a number too few or too many fails here instead of as a puzzling difference
        // of objects.
        EXPECT_EQ(i, z_szukaniem ? 8u : 6u);
        return w;
    }
};

// Over the whole store five companies count: A, B, D, F and G. A, D and G have a mailbox, B has
// only a letter address, so four have a contact; content comes from the items of A and B.
TEST_F(Statystyki, LiczyJednymZapytaniemPoMiescieIPoSzukaniu) {
    // The difference between the two Poznań rows rests on this address being refused under these
    // settings, so that is settled first.
    ASSERT_FALSE(pelta::bramka::adres_kontaktowy("noreply@firma-g.pl", u));
    const auto a = firma("A", "Poznań", kanal({{"ok", true}}, nullptr), "gotowe");
    const auto b = firma("B", "Poznań",
                         kanal({{"ok", false}, {"brak_adresu", true}}, {{"ok", true}}), "czeka");
    // C is ready, has a mailbox and an open item, yet being rejected it must add to none of the
    // counts.
    const auto c = firma("C", "Poznań", kanal({{"ok", true}}, nullptr), "gotowe", "odrzucona");
    const auto d = firma("D", "Gdańsk", nullptr);
    email(d, "biuro@firma-d.pl");
    // F has no channel at all and its one item is rejected, so it counts in the total but not as a
    // company with content.
    const auto f = firma("F", "Poznań", R"({"kanaly": {}})");
    const auto g = firma("G", "Poznań", nullptr);
    email(g, "noreply@firma-g.pl");
    pozycja(a, "do_akceptacji");
    pozycja(b, "wyslany");
    pozycja(c, "do_akceptacji");
    pozycja(f, "odrzucony");
    // Search 1 links three companies, but C is rejected, so its expected total is 2.
    for (auto id : {a, b, c}) w_szukaniu(id, 1);
    w_szukaniu(d, 2);

    // No region and an empty region both mean the whole store. Null settings leave out the address
    // check that a town count otherwise makes.
    struct Wiersz {
        const char* nazwa;
        std::optional<std::string> region;
        json ustawienia;
        std::optional<std::int64_t> szukanie;
        json wynik;
    } wiersze[] = {
        {"całość", std::nullopt, nullptr, std::nullopt, liczby({5, 1, 3, 1, 2, 4})},
        {"całość z ustawieniami", std::nullopt, u, std::nullopt, liczby({5, 1, 3, 1, 2, 4})},
        {"pusty region to całość", "", u, std::nullopt, liczby({5, 1, 3, 1, 2, 4})},
        {"szukanie 1", std::nullopt, nullptr, 1, liczby({2, 1, 1, 1, 2, 2, 1, 1}, true)},
        {"szukanie bez firm", std::nullopt, nullptr, 9, liczby({0, 0, 0, 0, 0, 0, 0, 0}, true)},
        // By town: D of another town is left out; the settings' address check drops G's
        // technical mailbox, which the one query counts.
        {"Poznań z ustawieniami", "Poznań", u, std::nullopt, liczby({4, 1, 1, 1, 2, 2})},
        {"Poznań bez ustawień", "Poznań", nullptr, std::nullopt, liczby({4, 1, 2, 1, 2, 3})},
        {"Poznań, szukanie 1", "Poznań", u, 1, liczby({2, 1, 1, 1, 2, 2, 1, 1}, true)},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        EXPECT_EQ(wz::statystyki(*B, w.region, w.ustawienia, w.szukanie), w.wynik);
    }

    // A company whose town cannot be told counts for every town; a broken channel record
    // counts by its contacts' mailboxes and without a letter address.
    const auto e = firma("E", nullptr, "{zepsuty");
    email(e, "biuro@firma-e.pl");
    // Compared with the earlier Poznań row, E raises the total from 4 to 5, the mailboxes from 1
    // to 2 and the contacts from 2 to 3; the letter addresses stay at 1.
    EXPECT_EQ(wz::statystyki(*B, "Poznań", u), liczby({5, 1, 2, 1, 2, 3}));
}

TEST_F(Statystyki, PasekPustejBazyIPodsumowanieNull) {
    // Empty settings bring out the defaults: enrichment on, 20 messages to prepare and a threshold
    // of 40. Values not known yet, such as the message allowance, are null and not 0.
    const json p = wz::pasek("p1", *B, json::object());
    EXPECT_EQ(p, (json{{"razem", 0},
                       {"wzbogacono", 0},
                       {"z_emailem", 0},
                       {"z_adresem", 0},
                       {"z_trescia", 0},
                       {"z_kontaktem", 0},
                       {"wlaczone", true},
                       {"pracuje", false},
                       {"czeka", ""},
                       {"czeka_kod", ""},
                       {"budzet_firm", nullptr},
                       {"wiadomosci", nullptr},
                       {"przygotowanie",
                        {{"ile", 20},
                         {"zlecono", nullptr},
                         {"przygotowano", 0},
                         {"zostalo", nullptr},
                         {"czeka_firm", 0}}},
                       {"bez_pracy", "nowe"},
                       {"prog", 40}}));
    // With no companies the summary is null as a whole, while the counts for a search still come
    // back as eight zeros.
    EXPECT_EQ(wz::podsumowanie_miasta(*B, u), json(nullptr));
    EXPECT_EQ(wz::statystyki(*B, std::nullopt, nullptr, 1), liczby({0, 0, 0, 0, 0, 0, 0, 0}, true));
}

// The wait code is empty when nothing waits, "pakiet" when the allowance is used up or the backend
// refused with ai_sufit, and "wyszukiwanie" otherwise. In the last row the refusal decides the
// code although 5 messages are still reported as left.
TEST_F(Statystyki, KodCzekaniaWedlugPakietuIBlokady) {
    struct Wiersz {
        const char* nazwa;
        std::string czeka;
        std::vector<atrapa::Odp> odpowiedzi;  // model answers before the bar is read
        std::string kod;
        json budzet;
    } wiersze[] = {
        {"nic nie czeka", "", {{429, R"({"kod": "ai_sufit"})"}}, "", nullptr},
        {"bez stanu pakietu", "Czekam", {}, "wyszukiwanie", nullptr},
        {"pakiet pusty",
         "Czekam",
         {{200, R"({"tekst": "t", "saldo": {"wiadomosci": {"zostalo": 0}}})"}},
         "pakiet",
         0},
        {"pakiet z zapasem",
         "Czekam",
         {{200, R"({"tekst": "t", "saldo": {"wiadomosci": {"zostalo": 5}}})"}},
         "wyszukiwanie",
         5},
        {"zapas i blokada",
         "Czekam",
         {{200, R"({"tekst": "t", "saldo": {"wiadomosci": {"zostalo": 5}}})"},
          {429, R"({"kod": "ai_sufit"})"}},
         "pakiet",
         5},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        // The balance and the block are kept between calls, so without this a row would start with
        // what the row before it learned.
        gem::_zeruj_stan();
        for (const auto& o : w.odpowiedzi) {
            serwer.dodaj("/v1/ai", o);
            try {
                // Only the state the answer leaves behind matters. The 429 answers end in an
                // exception, which is swallowed so that the bar can be read afterwards.
                gem::_zapytaj("tekst", "p");
            } catch (const gem::GeminiBlad&) {
            }
        }
        wz::ustaw_stan("p1", {w.czeka, true});
        const json p = wz::pasek("p1", *B, json::object());
        EXPECT_EQ(p["czeka"], w.czeka);
        EXPECT_EQ(p["czeka_kod"], w.kod);
        EXPECT_EQ(p["pracuje"], true);
        EXPECT_EQ(p["budzet_firm"], w.budzet);
    }
}

TEST_F(Statystyki, PasekLiczyZamowieniaSprzedPorcji) {
    // A profile with queue items but no batch counters: its items count as ordered and prepared.
    const auto a = firma("A", "Poznań", nullptr, "czeka");
    // Rejected items count as well: four rows on one company give 4 ordered, 4 prepared and 0
    // left.
    for (int i = 0; i < 4; ++i) pozycja(a, "odrzucony");
    // This company is rejected but still has the stage "czeka", and the count of waiting companies
    // below includes it, giving 2.
    firma("B", "Poznań", nullptr, "czeka", "odrzucona");
    // The setting asks for 750 messages, and the bar is expected to cap that at 500.
    json p = wz::pasek("p1", *B, {{"odbiorcy", {{"ile_wiadomosci", 750}}}})["przygotowanie"];
    EXPECT_EQ(
        p,
        (json{
            {"ile", 500}, {"zlecono", 4}, {"przygotowano", 4}, {"zostalo", 0}, {"czeka_firm", 2}}));
    // With a current search only its companies wait for the batch.
    const auto n = B->nowe_szukanie();
    // Only A is linked to the new search, so the waiting count falls from 2 to 1.
    w_szukaniu(a, n);
    EXPECT_EQ(wz::_czeka_firm(*B), 1);
}

// An idle worker says why it prepares nothing, judged over the companies without an open item
// by the settings of the moment: letters count only when switched on, the threshold is the
// settings' one.
TEST_F(Statystyki, PowodBezczynnosciWedlugFirmIUstawien) {
    const json bez_listow = {{"odbiorcy", {{"listy_do_druku", false}, {"min_ocena", 40}}}};
    const json z_listami = {{"odbiorcy", {{"listy_do_druku", true}, {"min_ocena", 40}}}};
    const json prog_0 = {{"odbiorcy", {{"listy_do_druku", true}, {"min_ocena", 0}}}};
    // This company can be reached by letter alone, so whether it has a usable channel depends on
    // the letters switch.
    const std::string list = kanal({{"ok", false}, {"brak_adresu", true}}, {{"ok", true}});
    const std::string mail = kanal({{"ok", true}}, {{"ok", false}});
    struct Firma {
        std::string kanaly;
        int ocena;
        const char* pozycja;  // an item's status, or nullptr
        const char* status;
    };
    // The expected code is "nowe" when no company is held back, "kanal" when those left have no
    // usable channel, "prog" when their score is too low, "porcja" when the ordered batch is done,
    // and empty while the worker runs.
    const struct Wiersz {
        const char* nazwa;
        std::vector<Firma> firmy;
        json u;
        bool pracuje, zamowione_gotowe;
        const char* kod;
    } wiersze[] = {
        {"pusta baza", {}, bez_listow, false, false, "nowe"},
        {"pracuje", {{mail, 60, nullptr, "analizowana"}}, bez_listow, true, false, ""},
        {"zamówione gotowe",
         {{mail, 60, nullptr, "analizowana"}},
         bez_listow,
         false,
         true,
         "porcja"},
        {"tylko list, listy wyłączone",
         {{list, 60, nullptr, "analizowana"}},
         bez_listow,
         false,
         false,
         "kanal"},
        {"tylko list, listy włączone",
         {{list, 60, nullptr, "analizowana"}},
         z_listami,
         false,
         false,
         "nowe"},
        {"kontakt poniżej progu",
         {{mail, 20, nullptr, "analizowana"}},
         z_listami,
         false,
         false,
         "prog"},
        {"poniżej progu, próg 0",
         {{mail, 20, nullptr, "analizowana"}},
         prog_0,
         false,
         false,
         "nowe"},
        {"każda z kontaktem ma pozycję",
         {{mail, 60, "wyslany", "wyslana"}, {kanal(nullptr, nullptr), 60, nullptr, "nowa"}},
         z_listami,
         false,
         false,
         "kanal"},
        {"odrzucona się nie liczy",
         {{mail, 60, nullptr, "odrzucona"}},
         z_listami,
         false,
         false,
         "nowe"},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        // Items, counters and companies of the row before are removed, items ahead of the
        // companies they point to. A leftover counter would change whether the batch looks
        // finished.
        for (const char* t : {"drafty", "licznik", "firmy"}) B->x(std::string("DELETE FROM ") + t);
        for (const auto& f : w.firmy) {
            const auto fid = firma("F", "Poznań", f.kanaly, "gotowe", f.status);
            B->x("UPDATE firmy SET ocena=? WHERE id=?", {f.ocena, fid});
            if (f.pozycja) pozycja(fid, f.pozycja);
        }
        // One message is ordered in every row. Counting one as prepared makes it 1 of 1, which is
        // what turns the reason into "porcja".
        wz::zlec_porcje(*B, 1);
        if (w.zamowione_gotowe) wz::policzono(*B);
        wz::ustaw_stan("p1", {"", w.pracuje});
        const json p = wz::pasek("p1", *B, w.u);
        EXPECT_EQ(p["bez_pracy"], json(w.kod));
        EXPECT_EQ(p["prog"], w.u["odbiorcy"]["min_ocena"]);
    }
}

TEST_F(Statystyki, PodsumowanieMiasta) {
    const auto a = firma("A", "Poznań", kanal({{"ok", true}}, nullptr));
    firma("B", "Gdańsk", kanal(nullptr, {{"ok", true}}));
    B->x("UPDATE firmy SET zrodlo='ceidg' WHERE id=?", {a});
    pozycja(a, "do_akceptacji");
    // The blanks around the region must be trimmed, and the four trades, split by both commas and
    // semicolons, are cut to the first three.
    json ustawienia = {
        {"odbiorcy", {{"region", " Poznań "}, {"wlasne", "Hydraulik, Elektryk; Stolarz, Dekarz"}}}};
    const json s = wz::podsumowanie_miasta(*B, ustawienia);
    EXPECT_EQ(s["miasto"], "Poznań");
    EXPECT_EQ(s["branze"], "Hydraulik, Elektryk, Stolarz");
    EXPECT_EQ(s["aktywnych"], 1);
    EXPECT_EQ(s["w_rejestrze"], 1) << "no coverage rows: the register companies stored";
    EXPECT_EQ(s["z_emailem"], 1);
    EXPECT_EQ(s["z_trescia"], 1);
    // The key order is checked too, since the summary is expected to keep the order in which its
    // fields were put in.
    std::vector<std::string> klucze;
    for (const auto& [k, v] : s.items()) klucze.push_back(k);
    EXPECT_EQ(klucze,
              (std::vector<std::string>{"miasto", "branze", "w_rejestrze", "aktywnych", "z_emailem",
                                        "z_adresem", "z_trescia", "z_kontaktem"}));

    // The coverage row names the town in lower case and must still match "Poznań"; its 120 then
    // replaces the 1 counted from stored register companies.
    B->zapisz_pokrycie("poznań", 120, "4322Z");
    EXPECT_EQ(wz::podsumowanie_miasta(*B, ustawienia)["w_rejestrze"], 120);

    // A region of blanks counts the whole store.
    ustawienia["odbiorcy"]["region"] = "   ";
    const json c = wz::podsumowanie_miasta(*B, ustawienia);
    EXPECT_EQ(c["miasto"], "");
    EXPECT_EQ(c["aktywnych"], 2);
    EXPECT_EQ(c["z_kontaktem"], 2);
    // The 120 belongs to Poznań alone, so the whole store falls back to counting its register
    // companies, which is A. Both companies have a contact, A by mail and B by letter.
    EXPECT_EQ(c["w_rejestrze"], 1);
}

}  // namespace

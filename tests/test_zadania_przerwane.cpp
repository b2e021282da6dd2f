// Work that is stalled or cut short says so: a batch whose name lookups all wait for a stalled
// name service leaves the companies it could not read for a later run, and a heavy task that
// the end of the process cut short is named after the restart.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "pelta/analiza_siec.hpp"
#include "pelta/baza.hpp"
#include "pelta/serwer/kontakty.hpp"
#include "tests/atrapa_http.hpp"
#include "tests/strony_firm.hpp"
#include "tests/zadania_srodowisko.hpp"
#include "tests/zadanie_serwera.hpp"

namespace {

using namespace zadania_test;
namespace tekst = pelta::tekst;
namespace analiza = pelta::analiza;

// Name lookups of the hosts it holds stall until the test lets each go. Its state outlives the
// test: a stalled lookup thread may end after the test did.
class StojaceNazwy {
  public:
    std::function<void(const std::string&)> przed() const {
        return [s = s_](const std::string& host) {
            const std::string domena = tekst::zaczyna(host, "www.") ? host.substr(4) : host;
            std::unique_lock l(s->m);
            s->cv.wait(l, [&] { return !s->trzymane.count(domena); });
        };
    }
    void trzymaj(const std::string& domena) {
        std::lock_guard l(s_->m);
        s_->trzymane.insert(domena);
    }
    void pusc(const std::string& domena) {
        {
            std::lock_guard l(s_->m);
            s_->trzymane.erase(domena);
        }
        s_->cv.notify_all();
    }
    void pusc_wszystkie() {
        {
            std::lock_guard l(s_->m);
            s_->trzymane.clear();
        }
        s_->cv.notify_all();
    }

  private:
    struct Stan {
        std::mutex m;
        std::condition_variable cv;
        std::set<std::string> trzymane;
    };
    std::shared_ptr<Stan> s_ = std::make_shared<Stan>();
};

class Przerwane : public Srodowisko {
  protected:
    pelta::testy::StronyFirm strony;
    StojaceNazwy stojace;

    void SetUp() override {
        Srodowisko::SetUp();
        serwer::_ustaw_analize({});
    }
    void TearDown() override {
        stojace.pusc_wszystkie();
        for (int i = 0; i < 5000 && analiza::_trwajace_nazwy() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Srodowisko::TearDown();
    }
    std::int64_t firma(const std::string& host) {
        return B().x("INSERT INTO firmy(nazwa, www, domena, kraj) VALUES (?,?,?,'PL')",
                     {"Firma " + host, strony.www(host), host});
    }
    // An analysed company with a mailbox, its research done (the company confirmed or not):
    // ready to be written to.
    std::int64_t do_napisania(const std::string& nazwa, bool potwierdzona = true) {
        const auto fid = B().x(
            "INSERT INTO firmy(nazwa, adres, miasto, kraj, status, ocena, analiza, wzbogacono) "
            "VALUES (?, 'ul. Polna 3, 61-001 Poznań', 'Poznań', 'PL', 'analizowana', 60, ?, "
            "'kontakt')",
            {nazwa, tekst::dumps(json{{"research", {{"ta_sama_firma", potwierdzona}}}})});
        B().x("INSERT INTO kontakty(firma_id, imie_nazwisko, rola, email) VALUES (?,?,?,?)",
              {fid, "Jan Kos", "właściciel", "jan@" + std::to_string(fid) + "-kos.pl"});
        return fid;
    }
    json analiza_firmy(std::int64_t fid) {
        const json a = B().q("SELECT analiza FROM firmy WHERE id=?", {fid}).at(0)["analiza"];
        return a.is_string() ? *tekst::loads(a.get<std::string>()) : a;
    }
};

// A healthy name looked up while four lookups of the task stall: it waits for a place within
// its own bound. When one stall ends meanwhile, the site is read; when all four outlast the
// bound, the company stays unanalysed (no record, its status untouched), its site gets no
// request, and the task's summary counts it for a later run.
TEST_F(Przerwane, ZdrowaNazwaCzekaNaMiejsceAlboZostajeDoPowtorki) {
    // Each stalled company asks for its name and for the www variant: two stalls each.
    strony.nazwy(stojace.przed(), 0.4);
    const std::string powod = "nie udało się odczytać strony (TimeoutError), sprawdź ręcznie";
    struct Wiersz {
        const char* nazwa;
        bool jedna_konczy_sie;
    } wiersze[] = {{"a stall ends within the bound", true}, {"every stall outlasts it", false}};
    int n = 0;
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        const std::string s1 = "stoi-" + std::to_string(++n) + ".pl",
                          s2 = "stoi-" + std::to_string(++n) + ".pl",
                          zdrowa = "zdrowa-" + std::to_string(n) + ".pl";
        stojace.trzymaj(s1);
        stojace.trzymaj(s2);
        const std::vector<std::int64_t> ids = {firma(s1), firma(s2), firma(zdrowa)};
        std::thread puszczajacy;
        if (w.jedna_konczy_sie)
            puszczajacy = std::thread([&] {
                for (int i = 0; i < 5000 && analiza::_czekajace_nazwy() == 0; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                stojace.pusc(s1);
            });
        const json r = uruchom("analiza", [ids](serwer::Zadanie& z, const std::string& p) {
            serwer::_analizuj(z, p, ids);
        });
        if (puszczajacy.joinable()) puszczajacy.join();
        ASSERT_EQ(r["stan"], "gotowe") << r["opis"];
        EXPECT_EQ(analiza_firmy(ids[0])["dostep"], powod);
        EXPECT_EQ(analiza_firmy(ids[1])["dostep"], powod);
        if (w.jedna_konczy_sie) {
            EXPECT_EQ(analiza_firmy(ids[2])["dostep"], "ok");
            EXPECT_GE(strony.ile(zdrowa), 1u);
            EXPECT_FALSE(r.contains(serwer::BEZ_ANALIZY)) << r;
        } else {
            EXPECT_TRUE(analiza_firmy(ids[2]).is_null());
            EXPECT_EQ(B().q("SELECT status FROM firmy WHERE id=?", {ids[2]}).at(0)["status"],
                      "nowa");
            EXPECT_EQ(strony.ile(zdrowa), 0u);
            EXPECT_EQ(r[serwer::BEZ_ANALIZY], 1);
            const std::string zdanie =
                "Bez analizy zostało firm: 1, bo serwer nazw (DNS) nie odpowiadał na czas; "
                "uruchom analizę jeszcze raz, by je dokończyć";
            EXPECT_EQ(r["opis"], zdanie);
            EXPECT_EQ(dziennik("analiza").back(), "gotowe: " + zdanie);
            pelta::i18n::ustaw(std::string_view("en"));
            const std::string po_angielsku = pelta::i18n::tl_zapisany(zdanie);
            pelta::i18n::ustaw(std::string_view("pl"));
            EXPECT_NE(po_angielsku, zdanie);
            EXPECT_NE(po_angielsku.find('1'), std::string::npos) << po_angielsku;
        }
    }
}

// The model by prompt: no site found, the same company, otherwise a mail's subject and text.
atrapa::Odp model(const atrapa::Zadanie& z) {
    const std::string p = tekst::loads(z.cialo)->value("prompt", "");
    json d = {{"temat", "Temat"}, {"tresc", "Dzień dobry,\n\nTekst."}};
    if (tekst::zaczyna(p, "Find the official website")) d = {{"www", ""}};
    if (tekst::zaczyna(p, "Research this local business"))
        d = {{"ta_sama_firma", true}, {"opis", "Stolarnia"}, {"zamknieta", false}};
    return atrapa::Odp{200, tekst::dumps(json{{"tekst", tekst::dumps(d)}})};
}

constexpr const char* ZAPIS_ANALIZY = "UPDATE firmy SET analiza=?, ocena=?";
constexpr const char* NOWA_POZYCJA = "INSERT INTO drafty(";

// One road of each heavy task type as the panel starts it: the request body (made after what
// the profile holds first), the statement before whose second run the process ends (one
// company is done), and the closing sentence start-up writes, filled from pola.
struct Droga {
    std::string typ, cel;
    std::function<std::string()> przygotuj;
    const char* polecenie = nullptr;
    const char* zdanie = nullptr;
    json pola = nullptr;
};

// Every heavy task type, started as the panel starts it, is ended with its process right before
// the store for its second company; the registry is then rebuilt from storage. Start-up names
// the cut task once (the state poll and the journal, in Polish and in English) with how much was
// done, and a second start-up adds nothing.
TEST_F(Przerwane, PrzerwaneZadanieKazdegoTypuNazwanePoStarcie) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a forked child of a threaded process under the thread sanitizer";
#endif
    zaplecze.domyslnie(model);
    ustawienia(
        {{"zrodla", {{"ceidg", false}}},
         {"odbiorcy", {{"region", "Poznań"}, {"branze", {"Hydraulik"}}, {"min_ocena", 40}}}});
    mapy.overpass(
        overpass_odp(json::array({wezel(1, "Alfa", "61-001", strony.www("alfa-s.pl")),
                                  wezel(2, "Beta", "61-001", strony.www("beta-s.pl")),
                                  wezel(3, "Gamma", "61-001", strony.www("gamma-s.pl"))})));
    auto ids = [](const std::vector<std::int64_t>& v) { return tekst::dumps(json{{"ids", v}}); };
    const std::vector<Droga> drogi = {
        {"analiza",
         "/api/analizuj",
         [&] {
             return ids({firma("alfa-a.pl"), firma("beta-a.pl"), firma("gamma-a.pl")});
         },
         ZAPIS_ANALIZY,
         "Analiza stron została przerwana (przeanalizowane firmy: {gotowe} z {n}); zaznacz firmy "
         "bez analizy i uruchom analizę jeszcze raz, by dokończyć",
         {{"gotowe", 1}, {"n", 3}}},
        {"import",
         "/api/import",
         [&] {
             return tekst::dumps(json{{"csv", "Alfa;" + strony.www("alfa-i.pl") + "\nBeta;" +
                                                  strony.www("beta-i.pl") + "\nGamma;" +
                                                  strony.www("gamma-i.pl")}});
         },
         ZAPIS_ANALIZY,
         "Import listy ({n} wierszy) został przerwany (zapisane firmy: {gotowe}); wczytaj listę "
         "jeszcze raz, by dokończyć: zapisane firmy się nie powtórzą, a te bez analizy zostaną "
         "przeanalizowane",
         {{"gotowe", 3}, {"n", 3}}},
        {"kampania",
         "/api/kampania",
         [&] {
             for (const char* n : {"Kos", "Lis", "Sowa"}) do_napisania(n);
             return std::string("{}");
         },
         NOWA_POZYCJA,
         "Kampania została przerwana (gotowe wiadomości: {gotowe}); uruchom ją jeszcze raz, by "
         "dokończyć: firmy z gotową wiadomością zostaną pominięte",
         {{"gotowe", 1}}},
        {"lista",
         "/api/lista",
         [] {
             std::string t = "nazwa;miasto;www;email\n";
             for (int i = 1; i <= 3; ++i)
                 t += "Stolarz " + std::to_string(i) + ";Gdańsk;;stolarz" + std::to_string(i) +
                      "@gmail.com\n";
             return tekst::dumps(json{{"tekst", t}});
         },
         NOWA_POZYCJA,
         "Lista firm ({n} wierszy) została przerwana (gotowe wiadomości: {gotowe}); uruchom ją "
         "jeszcze raz z tą samą listą: firmy z gotową wiadomością zostaną pominięte",
         {{"gotowe", 1}, {"n", 3}}},
        {"maile",
         "/api/firmy/drafty",
         [&] {
             return ids({do_napisania("Dąb"), do_napisania("Buk"), do_napisania("Jesion")});
         },
         NOWA_POZYCJA,
         "Pisanie wiadomości zostało przerwane (gotowe wiadomości: {gotowe} z {n}); zaznacz te "
         "firmy i uruchom pisanie jeszcze raz: firmy z gotową wiadomością zostaną pominięte",
         {{"gotowe", 1}, {"n", 3}}},
        {"szukaj",
         "/api/szukaj",
         [] {
             return tekst::dumps(
                 json{{"zrodlo", "osm"}, {"region", "Poznań"}, {"tagi", {"craft=plumber"}}});
         },
         ZAPIS_ANALIZY,
         "Wyszukiwanie firm zostało przerwane (zapisane firmy: {gotowe}); uruchom je jeszcze raz, "
         "by dokończyć: zapisane firmy się nie powtórzą, a te bez analizy przeanalizujesz na "
         "liście firm",
         {{"gotowe", 3}}},
    };
    std::set<std::string> typy;
    for (const auto& d : drogi) typy.insert(d.typ);
    EXPECT_EQ(typy, std::set<std::string>(serwer::CIEZKIE.begin(), serwer::CIEZKIE.end()));

    for (const auto& d : drogi) {
        SCOPED_TRACE(d.typ);
        for (const char* t : {"kontakty", "drafty", "firmy", "dziennik"})
            B().x(std::string("DELETE FROM ") + t);
        const std::string cialo = d.przygotuj();
        pelta::baza::_zapomnij_bazy();
        ASSERT_TRUE(zabity_przed(d.polecenie, 2, [&] {
            const auto odp = pelta::testy::zadanie_serwera("POST", d.cel, cialo);
            if (odp.status == 200)
                serwer::_czekaj_na_koniec(json::parse(odp.cialo)["zadanie"].get<std::string>());
        })) << "the task ran to its end";
        pelta::baza::_zapomnij_bazy();
        ASSERT_EQ(dziennik(d.typ).size(), 1u) << "its start line alone";

        serwer::zamknij_przerwane_zadania();
        serwer::zamknij_przerwane_zadania();
        const auto linie = dziennik(d.typ);
        ASSERT_EQ(linie.size(), 2u);
        const std::string polski = pelta::i18n::tl_pl(d.zdanie, d.pola);
        EXPECT_EQ(linie[1], "błąd: " + pelta::i18n::zapisz_opis({polski}));
        for (const char* jezyk : {"pl", "en"}) {
            SCOPED_TRACE(jezyk);
            pelta::i18n::ustaw(std::string_view(jezyk));
            const std::string zdanie = pelta::i18n::tl(d.zdanie, d.pola);
            pelta::i18n::ustaw(std::string_view("pl"));
            EXPECT_EQ(zdanie == polski, std::string_view(jezyk) == "pl") << zdanie;
            const json wpisy = json::parse(
                pelta::testy::zadanie_serwera("GET", "/api/dziennik", "", true, 8799, jezyk).cialo);
            EXPECT_TRUE(tekst::konczy(wpisy.at(0)["opis"].get<std::string>(), ": " + zdanie))
                << wpisy.at(0)["opis"];
            const json panel = json::parse(
                pelta::testy::zadanie_serwera("GET", "/api/stan", "", true, 8799, jezyk).cialo);
            ASSERT_FALSE(panel["zadania"].empty()) << panel;
            const json& z = panel["zadania"][0];
            EXPECT_EQ(z["typ"], d.typ);
            EXPECT_EQ(z["stan"], "błąd");
            EXPECT_TRUE(tekst::konczy(z["opis"].get<std::string>(), " · " + zdanie)) << z["opis"];
        }
    }
}

// Every heavy task type run to its end, started in Polish, German and English, with companies
// that make it write each kind of line it has (a failing analysis, a skipped row, a map-service
// failure, an unconfirmed company): every line is stored the same whatever the language of the
// start, and the journal shows it in the reader's language. Only a failure's own words stay as
// they came ("Google Places (…): " and the service's text).
TEST_F(Przerwane, KazdaLiniaZadaniaZapisanaPoPolskuICzytanaWJezykuCzytelnika) {
    zaplecze.domyslnie(model);
    ustawienia(
        {{"zrodla", {{"ceidg", false}}},
         {"klucze", {{"google_places", "klucz-places"}}},
         {"odbiorcy", {{"region", "Poznań"}, {"branze", {"Hydraulik"}}, {"min_ocena", 40}}}});
    mapy.overpass(
        overpass_odp(json::array({wezel(1, "Alfa", "61-001", strony.www("alfa-s.pl")),
                                  wezel(2, "Awaria", "61-001", strony.www("awaria-s.pl"))})));
    OdpowiedzHttp odmowa;
    odmowa.status = 500;
    odmowa.cialo = "{}";
    mapy.places(odmowa);
    auto ids = [](const std::vector<std::int64_t>& v) { return tekst::dumps(json{{"ids", v}}); };
    const std::vector<Droga> drogi = {
        {"analiza", "/api/analizuj",
         [&] {
             return ids({firma("alfa-a.pl"), firma("awaria-a.pl")});
         }},
        {"import", "/api/import",
         [&] {
             return tekst::dumps(json{{"csv", "Alfa;" + strony.www("alfa-i.pl") + "\nAwaria;" +
                                                  strony.www("awaria-i.pl")}});
         }},
        {"kampania", "/api/kampania",
         [&] {
             do_napisania("Kos", true);
             do_napisania("Obca", false);
             return std::string("{}");
         }},
        {"lista", "/api/lista",
         [&] {
             return tekst::dumps(json{{"tekst",
                                       "nazwa;miasto;www;email\nStolarz;Gdańsk;;stolarz@gmail.com\n"
                                       "Wykluczona;Gdańsk;;wykluczona@firma-w.pl\nAwaria;Gdańsk;" +
                                           strony.www("awaria-l.pl") + ";biuro@awaria-l.pl\n"}});
         }},
        {"maile", "/api/firmy/drafty", [&] { return ids({do_napisania("Dąb", true)}); }},
        {"szukaj", "/api/szukaj",
         [] {
             return tekst::dumps(
                 json{{"zrodlo", "osm"}, {"region", "Poznań"}, {"tagi", {"craft=plumber"}}});
         }},
    };
    std::set<std::string> typy;
    for (const auto& d : drogi) typy.insert(d.typ);
    EXPECT_EQ(typy, std::set<std::string>(serwer::CIEZKIE.begin(), serwer::CIEZKIE.end()));

    // The journal as stored and as the reader of each language reads it, oldest line first.
    auto zapisane = [&] {
        std::vector<std::string> w;
        for (const auto& r : B().q("SELECT opis FROM dziennik ORDER BY id"))
            w.push_back(r["opis"].get<std::string>());
        return w;
    };
    auto czytane = [](const char* jezyk) {
        json w = json::parse(
            pelta::testy::zadanie_serwera("GET", "/api/dziennik", "", true, 8799, jezyk).cialo);
        std::vector<std::string> t;
        for (auto it = w.rbegin(); it != w.rend(); ++it) t.push_back((*it)["opis"]);
        return t;
    };
    std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> lista;
    for (const auto& d : drogi) {
        std::map<std::string, std::vector<std::string>> linie;
        for (const char* start : {"pl", "de", "en"}) {
            SCOPED_TRACE(d.typ + " started in " + start);
            for (const char* t : {"kontakty", "drafty", "firmy", "dziennik", "wykluczenia"})
                B().x(std::string("DELETE FROM ") + t);
            B().x(
                "INSERT INTO wykluczenia(wartosc, powod, dodano) VALUES "
                "('wykluczona@firma-w.pl', 'klient', '2026-01-01')");
            B().x("DROP TRIGGER IF EXISTS awaria");
            B().x(
                "CREATE TRIGGER awaria BEFORE UPDATE ON firmy WHEN NEW.nazwa LIKE '%Awaria%' AND "
                "NEW.uzasadnienie IS NOT OLD.uzasadnienie BEGIN SELECT RAISE(ABORT, 'dysk "
                "pełny'); END");
            const auto odp =
                pelta::testy::zadanie_serwera("POST", d.cel, d.przygotuj(), true, 8799, start);
            ASSERT_EQ(odp.status, 200) << odp.cialo;
            serwer::_czekaj_na_koniec(json::parse(odp.cialo)["zadanie"].get<std::string>());
            linie[start] = zapisane();
            ASSERT_GE(linie[start].size(), 2u) << "a start line and a closing line at least";
            if (std::string_view(start) == "pl") continue;
            EXPECT_EQ(linie[start], linie["pl"]) << "stored as a Polish start stores it";
            const auto po_polsku = czytane("pl"), obce = czytane(start);
            ASSERT_EQ(po_polsku.size(), linie[start].size());
            for (std::size_t i = 0; i < obce.size(); ++i) {
                SCOPED_TRACE(linie[start][i]);
                if (tekst::zaczyna(po_polsku[i], "Google Places ("))
                    EXPECT_EQ(obce[i], po_polsku[i]);
                else
                    EXPECT_NE(obce[i], po_polsku[i]) << "read in the reader's language";
            }
            if (d.typ == "lista") lista[start] = {po_polsku, obce};
        }
    }
    // The customer-named list, line by line as a Polish and an English reader read it.
    ASSERT_EQ(lista.count("en"), 1u);
    const auto& [pl, en] = lista["en"];
    EXPECT_EQ(pl, (std::vector<std::string>{
                      "Lista firm rozpoczęta (wiersze: 3)",
                      "Google Places (Stolarz): HTTP Error 500",
                      "Wykluczona: firma jest na Twojej liście wykluczeń",
                      "Awaria: analiza strony nieudana (IntegrityError)",
                      "gotowe: Gotowe: 2 maili czeka na zatwierdzenie. Pominięte (1): Wykluczona: "
                      "firma jest na Twojej liście wykluczeń",
                  }));
    EXPECT_EQ(en, (std::vector<std::string>{
                      "Company list started (rows: 3)",
                      "Google Places (Stolarz): HTTP Error 500",
                      "Wykluczona: the company is on your exclusion list",
                      "Awaria: site analysis failed (IntegrityError)",
                      "done: Done. Mails waiting for approval: 2. Skipped (1): Wykluczona: the "
                      "company is on your exclusion list",
                  }));
}

}  // namespace

// Work a request starts in one profile ends in that profile. The active profile is read once,
// at the session gate; every route that waits (on the model, a mailbox, the map services, a
// long pass over the data) and every task it starts writes its result there, with that
// profile's settings, while another window switches to a second profile meanwhile. A write sent
// by a view drawn for one profile is refused once another profile is active.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pelta/baza.hpp"
#include "pelta/kanaly.hpp"
#include "pelta/konta.hpp"
#include "pelta/pliki.hpp"
#include "pelta/profile.hpp"
#include "pelta/serwer/http.hpp"
#include "pelta/serwer/zadania.hpp"
#include "pelta/smtp.hpp"
#include "pelta/ustawienia.hpp"
#include "tests/fake_smtp.hpp"
#include "tests/smtp_pomoc.hpp"
#include "tests/zadania_srodowisko.hpp"
#include "tests/zadanie_serwera.hpp"

namespace {

using namespace zadania_test;
namespace fs = std::filesystem;
namespace tekst = pelta::tekst;
namespace baza = pelta::baza;
namespace profile = pelta::profile;
namespace ustawienia = pelta::ustawienia;
using pelta::serwer::Wynik;

constexpr int PORT = 8771;
const std::string PNG = std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR-obraz";
const std::string ZDANIE = "Aktywny profil zmienił się w innym oknie. Odśwież widok.";
// What the model writes for every text request: a mail, a rewrite, a choice of industries.
// The text of the waiting mail, one the gateway lets through.
const std::string TRESC =
    "Dzień dobry Panie Janie,\nmamy ofertę.\nFirma Alfa, ul. Długa 1, 00-001 Warszawa\n"
    "Informacja RODO: administratorem jest nadawca. Jeśli nie chcesz wiadomości, wypisz się.";
const json TEKST_AI = {
    {"temat", "Temat od AI"}, {"tresc", "Dzień dobry,\n\ntekst od AI."}, {"branze", {"Dekarz"}}};

// One step the work under test reaches and waits in until the test lets it go. Armed for one
// stop only: retries and later steps run through.
class Wstrzymanie {
  public:
    void uzbroj() {
        std::lock_guard l(m_);
        uzbrojone_ = true;
        dotarlo_ = puszczone_ = false;
    }
    // The seam's side: the first call after uzbroj() says it arrived and waits to be let go.
    void tutaj() {
        std::unique_lock l(m_);
        if (!uzbrojone_) return;
        uzbrojone_ = false;
        dotarlo_ = true;
        cv_.notify_all();
        cv_.wait_for(l, std::chrono::seconds(60), [this] { return puszczone_; });
    }
    bool czekaj_na_dotarcie() {
        std::unique_lock l(m_);
        return cv_.wait_for(l, std::chrono::seconds(60), [this] { return dotarlo_; });
    }
    void pusc() {
        std::lock_guard l(m_);
        uzbrojone_ = false;
        puszczone_ = true;
        cv_.notify_all();
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool uzbrojone_ = false, dotarlo_ = false, puszczone_ = false;
};

// Where a waiting route is held: in the model's answer, in the mailbox's answer to MAIL, in a
// Places answer, before a data-store statement, or in the site analysis a task hands its
// companies to.
enum class Gdzie { model, skrzynka, places, polecenie, analiza };

// What is in a profile: its settings file as stored, every row of every table of its data base,
// and every file of its folder (the data base's -wal and -shm left out) by SHA-256.
struct Zrzut {
    std::string ustawienia;
    json tabele;
    std::map<std::string, std::string> pliki;
};
// What differs between two snapshots, {} when nothing: each differing table with both its row
// sets, the settings and the file list.
json roznica(const Zrzut& a, const Zrzut& b) {
    json r = json::object();
    if (a.ustawienia != b.ustawienia) r["ustawienia"] = {a.ustawienia, b.ustawienia};
    if (a.pliki != b.pliki) r["pliki"] = {json(a.pliki), json(b.pliki)};
    for (const auto& [t, wiersze] : b.tabele.items())
        if (!a.tabele.contains(t) || a.tabele[t] != wiersze)
            r[t] = {a.tabele.value(t, json()), wiersze};
    for (const auto& [t, wiersze] : a.tabele.items())
        if (!b.tabele.contains(t)) r[t] = {wiersze, nullptr};
    return r;
}

std::string sha256(const std::string& bajty) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bajty.data(), bajty.size(), md, &n, EVP_sha256(), nullptr);
    return tekst::hex(std::string(reinterpret_cast<const char*>(md), n));
}

class ProfilZapytania : public Srodowisko {
  protected:
    const std::string A = "a", B = "b";
    Wstrzymanie wstrzymanie;
    std::atomic<Gdzie> gdzie{Gdzie::model};
    std::optional<pelta::testy::FakeSmtp> skrzynka;
    std::mutex m;                          // guards the two below
    std::string polecenie;                 // the statement a Gdzie::polecenie row holds before
    std::vector<std::string> analizowane;  // the profile each analysis was handed

    void SetUp() override {
        Srodowisko::SetUp();
        pelta::smtp::_ustaw_pakiet_ca(pelta::testy::Certyfikaty::wspolne().ca);
        pelta::testy::UstawieniaSmtp us;
        us.certyfikat = pelta::testy::Certyfikaty::wspolne().serwer;
        us.klucz = pelta::testy::Certyfikaty::wspolne().klucz;
        us.przed_krokiem = [this](const std::string& krok) {
            if (krok == "MAIL") stop(Gdzie::skrzynka);
        };
        skrzynka.emplace(us);
        zaplecze.domyslnie([this](const atrapa::Zadanie& z) { return model(z); });
        baza::_ustaw_przed_poleceniem([this](std::string_view sql, const baza::Parametry&) {
            if (gdzie != Gdzie::polecenie) return;
            bool ta;
            {
                std::lock_guard l(m);
                ta = tekst::zaczyna(sql, polecenie);
            }
            if (ta) wstrzymanie.tutaj();
        });
        serwer::_ustaw_analize(
            [this](serwer::Zadanie&, const std::string& p, const std::vector<std::int64_t>&) {
                {
                    std::lock_guard l(m);
                    analizowane.push_back(p);
                }
                stop(Gdzie::analiza);
            });
        pelta::konta::_wyczysc();
    }
    void TearDown() override {
        wstrzymanie.pusc();
        mapy.pusc();
        baza::_ustaw_przed_poleceniem({});
        Srodowisko::TearDown();
        skrzynka.reset();
        pelta::smtp::_ustaw_pakiet_ca(std::nullopt);
        pelta::konta::_wyczysc();
    }

    void stop(Gdzie g) {
        if (gdzie == g) wstrzymanie.tutaj();
    }
    atrapa::Odp model(const atrapa::Zadanie& z) {
        if (z.sciezka != "/v1/ai") return {503, "{}"};
        stop(Gdzie::model);
        if (tekst::loads(z.cialo)->value("rodzaj", "") == "grafika")
            return {200, tekst::dumps(json{{"obraz", tekst::base64(PNG)}, {"mime", "image/png"}})};
        return {200, tekst::dumps(json{{"tekst", tekst::dumps(TEKST_AI)}})};
    }
    json prompt() const {
        const auto z = zaplecze.zadania("/v1/ai");
        return z.empty() ? json() : tekst::loads(z.back().cialo)->value("prompt", json());
    }

    // Profiles A and B made anew with the same rows under the same ids, each with its own
    // settings (B with another mail language, so its channel records differ, and no mailbox),
    // and A active.
    void przygotuj() {
        serwer::_wyczysc_zadania();
        baza::_zapomnij_bazy();
        zaplecze.wyczysc();
        {
            std::lock_guard l(m);
            analizowane.clear();
        }
        for (const std::string& p : {A, B}) {
            std::error_code ec;
            fs::remove_all(profile::FOLDER() / p, ec);
            pelta::pliki::utworz_folder(profile::FOLDER() / p);
        }
        ustawienia::zapisz(
            {{"profil", {{"nazwa", "Profil A"}}},
             {"firma",
              {{"nazwa", "Firma Alfa"},
               {"adres", "ul. Długa 1, 00-001 Warszawa"},
               {"email", "biuro@firma-a.pl"},
               {"www", "https://firma-a.pl"},
               {"jezyk_maili", "pl"},
               {"oferta", "Dachy i rynny dla firm"}}},
             {"nadawca",
              {{"imie_nazwisko", "Jan Alfa"},
               {"email", "jan@firma-a.pl"},
               {"smtp_host", "127.0.0.1"},
               {"smtp_port", skrzynka->port()},
               {"smtp_uzytkownik", ""},
               {"smtp_haslo", "Tajne-Haslo-A"}}},
             {"wyglad", {{"nazwa_panelu", "Panel Alfa"}, {"kolor", "#0A0A0A"}}},
             {"klucze", {{"google_places", "klucz-places-a"}}},
             {"zrodla", {{"ceidg", false}}},
             {"odbiorcy", {{"region", "Poznań"}, {"branze", {"Hydraulik"}}}},
             {"limity",
              {{"godziny_wysylki", {0, 24}}, {"tylko_dni_robocze", false}, {"maili_dziennie", 50}}},
             {"tryb_testowy", false}},
            A);
        ustawienia::zapisz({{"profil", {{"nazwa", "Profil B"}}},
                            {"firma", {{"nazwa", "Firma Beta"}, {"jezyk_maili", "en"}}},
                            {"wyglad", {{"nazwa_panelu", "Panel Beta"}, {"kolor", "#B0B0B0"}}},
                            {"klucze", {{"google_places", "klucz-places-b"}}},
                            {"zrodla", {{"ceidg", false}}},
                            {"tryb_testowy", false}},
                           B);
        for (const std::string& p : {A, B}) wiersze(p);
        profile::ustaw_aktywny(A);
        ASSERT_NE(kanaly(A), kanaly(B)) << "the settings must make the channel records differ";
    }
    // The same rows in either profile: three companies with a named owner each (the first with
    // a consent), a mail waiting for approval, a letter to print, one exclusion entry.
    void wiersze(const std::string& p) {
        baza::Baza& b = baza::baza(p);
        for (int n = 1; n <= 3; ++n) {
            const std::string d = "firma" + std::to_string(n) + ".com";
            b.x("INSERT INTO firmy(id, nazwa, domena, www, adres, status, dodano, zgoda_data, "
                "zgoda_forma) VALUES (?,?,?,?,?,'nowa',?,?,?)",
                {n, "Firma " + std::to_string(n), d, "https://" + d,
                 "ul. Polna " + std::to_string(n) + ", 00-950 Warszawa", baza::teraz(),
                 n == 1 ? json("2025-01-02") : json(), n == 1 ? json("mail") : json()});
            b.x("INSERT INTO kontakty(id, firma_id, imie_nazwisko, rola, email, zrodlo_url, "
                "zweryfikowano) VALUES (?,?,?,'właściciel',?,?,?)",
                {n, n, "Jan Kowalski", "jan@" + d, "https://" + d + "/kontakt", baza::dzis()});
        }
        b.x("INSERT INTO drafty(id, firma_id, kontakt_id, do_email, do_nazwa, temat, tresc, "
            "status, utworzono, autor) VALUES (1, 1, 1, 'jan@firma1.com', 'Jan Kowalski', "
            "'Oferta', ?, 'do_akceptacji', ?, 'szablon (AI: limit)')",
            {TRESC, baza::teraz()});
        b.x("INSERT INTO drafty(id, firma_id, rodzaj, do_adres, do_nazwa, temat, tresc, status, "
            "utworzono, zaakceptowano, autor) VALUES (2, 2, 'list', ?, 'Firma 2', 'List', "
            "'Szanowni Państwo, list do druku.', 'do_druku', ?, ?, 'AI')",
            {"Firma 2\nul. Polna 2\n00-950 Warszawa", baza::teraz(), baza::teraz()});
        b.x("INSERT INTO wykluczenia(wartosc, powod, dodano) VALUES ('usun.com', 'inne', ?)",
            {baza::teraz()});
        pelta::kanaly::odswiez_wszystkie(b, ustawienia::wczytaj(p));
    }

    json kanaly(const std::string& p) {
        json w = json::array();
        for (auto& r : baza::baza(p).q("SELECT id, kanaly FROM firmy ORDER BY id"))
            w.push_back(std::move(r));
        return w;
    }
    // A's stored channel records are those A's own settings give now.
    void kanaly_z_ustawien_a() {
        const json zapisane = kanaly(A);
        pelta::kanaly::odswiez_wszystkie(baza::baza(A), ustawienia::wczytaj(A));
        EXPECT_EQ(zapisane, kanaly(A));
    }
    json wiersz(const std::string& sql, const baza::Parametry& a = {}) {
        auto w = baza::baza(A).q(sql, a);
        return w.empty() ? json() : w.front();
    }

    Zrzut zrzut(const std::string& p) {
        Zrzut z;
        const fs::path folder = profile::FOLDER() / p;
        z.ustawienia = czytaj(folder / "ustawienia.json");
        baza::Baza& b = baza::baza(p);
        z.tabele = json::object();
        for (const json& t :
             b.q("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")) {
            const std::string nazwa = t["name"].get<std::string>();
            std::multiset<std::string> rzedy;  // the order rows come in is no content
            for (const json& r : b.q("SELECT * FROM \"" + nazwa + "\"")) rzedy.insert(r.dump());
            z.tabele[nazwa] = json(rzedy);
        }
        for (const auto& e : fs::recursive_directory_iterator(folder)) {
            const std::string n = e.path().filename().string();
            if (!e.is_regular_file() || tekst::konczy(n, "-wal") || tekst::konczy(n, "-shm"))
                continue;
            z.pliki[fs::relative(e.path(), folder).string()] = sha256(czytaj(e.path()));
        }
        return z;
    }

    // A request as the panel sends it, with a live session, naming the view's profile when
    // given.
    static Wynik wyslij(const std::string& cel, const json& cialo,
                        const std::optional<std::string>& widok = std::nullopt,
                        const std::string& metoda = "POST", const std::string& jezyk = "pl") {
        std::vector<std::pair<std::string, std::string>> dalej;
        if (widok) dalej.emplace_back(std::string(serwer::NAGLOWEK_PROFILU), *widok);
        return pelta::testy::zadanie_serwera(metoda, cel, metoda == "POST" ? cialo.dump() : "",
                                             true, PORT, jezyk, dalej);
    }
    // The task the answer started, once it has ended: its record, or null for no task.
    static json po_zadaniu(const Wynik& w) {
        const auto j = tekst::loads(w.cialo);
        if (!j || !j->is_object() || !j->contains("zadanie")) return nullptr;
        const std::string id = (*j)["zadanie"].get<std::string>();
        serwer::_czekaj_na_koniec(id);
        return serwer::_zadanie(id)->migawka();
    }

    // The path of a route row with its groups filled: id 1, an example profile's name.
    static std::string sciezka(std::string wzor) {
        for (auto [grupa, wartosc] : {std::pair<std::string, std::string>{"([0-9]+)", "1"},
                                      {"([\\w-]+)", "hurtownia-budowlana"}})
            for (auto i = wzor.find(grupa); i != std::string::npos; i = wzor.find(grupa))
                wzor.replace(i, grupa.size(), wartosc);
        return wzor;
    }
    // A body that makes the route of that row do its work on the rows of przygotuj().
    static json cialo_trasy(const std::string& wzor) {
        static const std::map<std::string, json> ciala = {
            {"/api/ustawienia", {{"firma", {{"nazwa", "Zmieniona"}}}}},
            {"/api/szukaj", {{"zrodlo", "places"}, {"zapytanie", "dekarz"}, {"region", "Poznań"}}},
            {"/api/import", {{"csv", "nazwa;www\nAlfa Import;https://alfa-import.pl"}}},
            {"/api/listy/eksport", {{"format", "csv"}}},
            {"/api/firma/([0-9]+)/status", {{"status", "odrzucona"}}},
            {"/api/firma/([0-9]+)/zgoda", {{"data", "2025-03-04"}, {"forma", "rozmowa"}}},
            {"/api/firma/([0-9]+)/kontakt",
             {{"imie_nazwisko", "Anna Nowak"}, {"email", "anna@firma1.com"}}},
            {"/api/firmy/drafty", {{"ids", {3}}}},
            {"/api/analizuj", {{"ids", {1}}}},
            {"/api/lista", {{"tekst", "Dachy Nowak, Poznań"}}},
            {"/api/wykluczenia", {{"wartosc", "firma2.com"}}},
            {"/api/wykluczenia/usun", {{"wartosc", "usun.com"}}},
            {"/api/draft/([0-9]+)",
             {{"temat", "Nowy temat"}, {"tresc", TRESC}, {"do_email", "jan@firma1.com"}}},
            {"/api/draft/([0-9]+)/ok",
             {{"temat", "Nowy temat"}, {"tresc", TRESC}, {"do_email", "jan@firma1.com"}}},
            {"/api/draft/([0-9]+)/popraw", {{"uwaga", "krócej"}}},
            {"/api/draft/([0-9]+)/akceptuj", {{"potwierdzam", true}}},
            {"/api/drafty/akceptuj", {{"ids", {1}}}},
            {"/api/przygotuj-kolejne", {{"n", 3}}},
        };
        auto i = ciala.find(wzor);
        return i == ciala.end() ? json::object() : i->second;
    }
    // Whether the answer is the refusal of a view drawn for another profile.
    static bool odmowa_widoku(const Wynik& w) {
        const auto j = tekst::loads(w.cialo);
        return w.status == 400 && j && *j == json{{"blad", ZDANIE}, {"kod", "profil_zmieniony"}};
    }

    void uzbroj(Gdzie g, std::string sql = {}) {
        gdzie = g;
        {
            std::lock_guard l(m);
            polecenie = std::move(sql);
        }
        if (g == Gdzie::places)
            mapy.wstrzymaj_places();
        else
            wstrzymanie.uzbroj();
    }
    // Whether the work reached its wait; przed: the Places requests made before it started.
    bool dotarlo(Gdzie g, std::size_t przed) {
        if (g != Gdzie::places) return wstrzymanie.czekaj_na_dotarcie();
        for (auto koniec = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             std::chrono::steady_clock::now() < koniec;) {
            if (mapy.ile("places") > przed) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    void pusc() {
        wstrzymanie.pusc();
        mapy.pusc();
    }
};

// Every route that waits, started in A and held there while the active profile becomes B:
// the result lands in A, computed with A's settings; B stays exactly as it was at the switch;
// the only read of the active profile is the session gate's. Every POST route of the table is
// either a row here or named as one that does not wait.
TEST_F(ProfilZapytania, TrasaKtoraCzekaKonczySieWSwoimProfilu) {
    using Sprawdz = std::function<void(const Wynik&, const json& zadanie)>;
    struct Czekajaca {
        const char* nazwa;
        std::string cel;
        json cialo;
        Gdzie gdzie;
        std::string polecenie;
        Sprawdz sprawdz;
    };
    const json lista_wykluczen =
        "Nowa Firma;https://nowa-firma.com;biuro@nowa-firma.com\n"
        "Firma 3;https://firma3.com;jan@firma3.com";
    // A new item of company fid to its owner, written from a prompt of A's.
    auto nowa_pozycja = [this](int fid) {
        const json d = wiersz("SELECT * FROM drafty WHERE id > 2 ORDER BY id");
        ASSERT_TRUE(d.is_object());
        EXPECT_EQ(d["firma_id"], fid);
        EXPECT_EQ(d["do_email"], "jan@firma" + std::to_string(fid) + ".com");
        EXPECT_EQ(d["temat"], "Temat od AI");
        const std::string p = prompt().get<std::string>();
        EXPECT_TRUE(tekst::zawiera(p, "Firma Alfa")) << p;
        EXPECT_FALSE(tekst::zawiera(p, "Firma Beta")) << p;
    };
    auto zadanie_w_a = [this](const json& z, const char* stan) {
        ASSERT_TRUE(z.is_object());
        EXPECT_EQ(z["profil"], A);
        EXPECT_EQ(z["stan"], stan) << z["opis"];
    };
    auto analiza_w_a = [this]() {
        std::lock_guard l(m);
        EXPECT_EQ(analizowane, std::vector<std::string>{A});
    };
    const std::vector<Czekajaca> trasy = {
        {"obraz", "/api/grafika", json::object(), Gdzie::model, "",
         [this](const Wynik& w, const json&) {
             const std::string adres = json::parse(w.cialo)["plik"];
             EXPECT_EQ(ustawienia::wczytaj(A)["wyglad"]["logo"], adres);
             EXPECT_EQ(czytaj(profile::FOLDER() / A / "grafiki" / adres.substr(9)), PNG);
             EXPECT_TRUE(tekst::zawiera(prompt().get<std::string>(),
                                        "called 'Panel Alfa'. Primary color #0A0A0A"));
         }},
        {"test skrzynki", "/api/smtp/test", json::object(), Gdzie::skrzynka, "",
         [this](const Wynik&, const json&) {
             EXPECT_EQ(ustawienia::wczytaj(A)["nadawca"]["smtp_sprawdzono"], baza::teraz());
             EXPECT_TRUE(skrzynka->bylo("MAIL FROM:<jan@firma-a.pl>"));
         }},
        {"dobór branż", "/api/branze/dobierz", json::object(), Gdzie::model, "",
         [this](const Wynik& w, const json&) {
             EXPECT_EQ(json::parse(w.cialo)["ai"], true);
             EXPECT_TRUE(tekst::zawiera(prompt().get<std::string>(), "Dachy i rynny dla firm"));
         }},
        {"lista wykluczeń",
         "/api/wykluczenia",
         {{"tekst", lista_wykluczen}},
         Gdzie::polecenie,
         "INSERT INTO wykluczenia",
         [this](const Wynik& w, const json&) {
             EXPECT_EQ(json::parse(w.cialo)["w_bazie"], 1);
             EXPECT_EQ(wiersz("SELECT status FROM firmy WHERE id=3")["status"], "wykluczona");
             kanaly_z_ustawien_a();
         }},
        {"jedno wykluczenie",
         "/api/wykluczenia",
         {{"wartosc", "firma2.com"}},
         Gdzie::polecenie,
         "INSERT INTO wykluczenia",
         [this](const Wynik&, const json&) {
             EXPECT_EQ(wiersz("SELECT status FROM firmy WHERE id=2")["status"], "wykluczona");
             kanaly_z_ustawien_a();
         }},
        {"usunięcie wykluczenia",
         "/api/wykluczenia/usun",
         {{"wartosc", "usun.com"}},
         Gdzie::polecenie,
         "DELETE FROM wykluczenia",
         [this](const Wynik&, const json&) {
             EXPECT_TRUE(wiersz("SELECT * FROM wykluczenia").is_null());
             kanaly_z_ustawien_a();
         }},
        {"zgoda",
         "/api/firma/2/zgoda",
         {{"data", "2025-03-04"}, {"forma", "rozmowa"}},
         Gdzie::polecenie,
         "UPDATE firmy SET zgoda_data",
         [this](const Wynik& w, const json&) {
             EXPECT_EQ(wiersz("SELECT zgoda_data FROM firmy WHERE id=2")["zgoda_data"],
                       "2025-03-04");
             kanaly_z_ustawien_a();
             EXPECT_EQ(tekst::dumps(json::parse(w.cialo)["kanaly"]),
                       wiersz("SELECT kanaly FROM firmy WHERE id=2")["kanaly"]);
         }},
        {"kontakt",
         "/api/firma/2/kontakt",
         {{"imie_nazwisko", "Anna Nowak"}, {"rola", "prezes"}, {"email", "anna@firma2.com"}},
         Gdzie::polecenie,
         "INSERT INTO kontakty",
         [this](const Wynik&, const json&) {
             EXPECT_EQ(wiersz("SELECT email FROM kontakty WHERE id > 3")["email"],
                       "anna@firma2.com");
             kanaly_z_ustawien_a();
         }},
        {"napisz wiadomość z karty", "/api/firma/1/draft", json::object(), Gdzie::model, "",
         [&](const Wynik&, const json&) { nowa_pozycja(1); }},
        {"wiadomości zaznaczonych firm",
         "/api/firmy/drafty",
         {{"ids", {3}}},
         Gdzie::model,
         "",
         [&](const Wynik&, const json& z) {
             zadanie_w_a(z, "gotowe");
             nowa_pozycja(3);
         }},
        {"popraw z AI",
         "/api/draft/1/popraw",
         {{"uwaga", "krócej"}},
         Gdzie::model,
         "",
         [this](const Wynik&, const json&) {
             EXPECT_EQ(wiersz("SELECT temat FROM drafty WHERE id=1")["temat"], "Temat od AI");
         }},
        {"napisz z AI", "/api/draft/1/ai", json::object(), Gdzie::model, "",
         [this](const Wynik&, const json&) {
             EXPECT_EQ(wiersz("SELECT temat FROM drafty WHERE id=1")["temat"], "Temat od AI");
         }},
        {"zatwierdź i wyślij",
         "/api/draft/1/akceptuj",
         {{"potwierdzam", true}},
         Gdzie::skrzynka,
         "",
         [this](const Wynik& w, const json&) {
             EXPECT_EQ(json::parse(w.cialo)["wyslano"], true) << w.cialo;
             EXPECT_EQ(wiersz("SELECT status FROM drafty WHERE id=1")["status"], "wyslany");
             EXPECT_TRUE(skrzynka->bylo("MAIL FROM:<jan@firma-a.pl>"));
             EXPECT_TRUE(skrzynka->bylo("RCPT TO:<jan@firma1.com>"));
         }},
        {"zapisz zmiany",
         "/api/draft/1",
         {{"temat", "Temat A"}, {"tresc", TRESC}, {"do_email", "jan@firma1.com"}},
         Gdzie::polecenie,
         "UPDATE drafty SET temat",
         [this](const Wynik&, const json&) {
             EXPECT_EQ(wiersz("SELECT temat FROM drafty WHERE id=1")["temat"], "Temat A");
         }},
        {"zatwierdź po zmianach",
         "/api/draft/1/ok",
         {{"temat", "Temat A"}, {"tresc", TRESC}, {"do_email", "jan@firma1.com"}},
         Gdzie::polecenie,
         "UPDATE drafty SET temat",
         [this](const Wynik& w, const json&) {
             EXPECT_EQ(json::parse(w.cialo)["zaplanowane"], 1) << w.cialo;
             EXPECT_EQ(wiersz("SELECT status FROM drafty WHERE id=1")["status"], "zaplanowany");
         }},
        {"zatwierdź zaznaczone",
         "/api/drafty/akceptuj",
         {{"ids", {1}}},
         Gdzie::polecenie,
         "SELECT * FROM drafty WHERE id=? AND status='do_akceptacji'",
         [this](const Wynik& w, const json&) {
             EXPECT_EQ(json::parse(w.cialo)["zaplanowane"], 1) << w.cialo;
             EXPECT_EQ(wiersz("SELECT status FROM drafty WHERE id=1")["status"], "zaplanowany");
         }},
        {"eksport listów",
         "/api/listy/eksport",
         {{"format", "csv"}},
         Gdzie::polecenie,
         "UPDATE drafty SET status='wydrukowany'",
         [this](const Wynik& w, const json&) {
             EXPECT_TRUE(tekst::zawiera(w.cialo, "list do druku")) << w.cialo;
             EXPECT_EQ(wiersz("SELECT status FROM drafty WHERE id=2")["status"], "wydrukowany");
         }},
        {"kolejne wiadomości",
         "/api/przygotuj-kolejne",
         {{"n", 3}},
         Gdzie::polecenie,
         "INSERT INTO licznik",
         [this](const Wynik&, const json&) {
             EXPECT_FALSE(wiersz("SELECT * FROM licznik WHERE miesiac='*'").is_null());
         }},
        {"szukanie",
         "/api/szukaj",
         {{"zrodlo", "places"}, {"zapytanie", "dekarz"}, {"region", "Poznań"}},
         Gdzie::places,
         "",
         [&](const Wynik&, const json& z) {
             zadanie_w_a(z, "gotowe");
             EXPECT_EQ(wiersz("SELECT nazwa FROM firmy WHERE id > 3")["nazwa"], "Dachy Nowak");
             analiza_w_a();
         }},
        {"lista klienta",
         "/api/lista",
         {{"tekst", "Dachy Nowak, Poznań"}},
         Gdzie::places,
         "",
         [&](const Wynik&, const json& z) {
             zadanie_w_a(z, "gotowe");
             EXPECT_EQ(wiersz("SELECT nazwa FROM firmy WHERE id > 3")["nazwa"], "Dachy Nowak");
         }},
        {"import",
         "/api/import",
         {{"csv", "nazwa;www\nAlfa Import;https://alfa-import.pl"}},
         Gdzie::polecenie,
         "INSERT INTO firmy",
         [&](const Wynik&, const json& z) {
             zadanie_w_a(z, "gotowe");
             EXPECT_EQ(wiersz("SELECT nazwa FROM firmy WHERE id > 3")["nazwa"], "Alfa Import");
             analiza_w_a();
         }},
        {"analiza stron",
         "/api/analizuj",
         {{"ids", {1}}},
         Gdzie::analiza,
         "",
         [&](const Wynik&, const json& z) {
             zadanie_w_a(z, "gotowe");
             analiza_w_a();
         }},
        {"kampania", "/api/kampania", json::object(), Gdzie::places, "",
         [&](const Wynik&, const json& z) {
             ASSERT_TRUE(z.is_object());
             EXPECT_EQ(z["profil"], A);
             EXPECT_FALSE(wiersz("SELECT * FROM dziennik WHERE typ='kampania'").is_null());
         }},
    };
    // Routes that wait on nothing after the gate, or that need no profile: the table's other
    // routes each fall under one of the rows above.
    const std::set<std::string> bez_czekania = {
        "/api/firma/([0-9]+)/status",    "/api/draft/([0-9]+)/odrzuc",
        "/api/draft/([0-9]+)/wstrzymaj", "/api/ustawienia",
        "/api/profil/([\\w-]+)",         "/api/ai/doladuj"};

    mapy.places(places_odp({miejsce("p1", "Dachy Nowak", "ul. Polna 1, 61-001 Poznań, Polska",
                                    "https://dachy-nowak.pl")}));
    std::set<std::string> objete;
    for (const Czekajaca& w : trasy) {
        SCOPED_TRACE(w.nazwa);
        serwer::Zapytanie z;
        z.sciezka = w.cel;
        if (const serwer::Trasa* t = serwer::_trasa(serwer::_trasy_post(), z))
            objete.insert(t->wzor);
        przygotuj();
        const long long odczyty = profile::_odczyty_aktywnego();
        uzbroj(w.gdzie, w.polecenie);
        const std::size_t places = mapy.ile("places");
        Wynik wynik;
        std::thread zadanie([&] { wynik = wyslij(w.cel, w.cialo); });
        const bool dotarla = dotarlo(w.gdzie, places);
        EXPECT_TRUE(dotarla) << "the route never reached its wait";
        profile::ustaw_aktywny(B);
        const Zrzut b_po_zmianie = zrzut(B);
        pusc();
        zadanie.join();
        EXPECT_EQ(wynik.status, 200) << wynik.cialo;
        const json rekord = po_zadaniu(wynik);
        EXPECT_EQ(profile::_odczyty_aktywnego() - odczyty, 1)
            << "only the session gate reads the active profile";
        EXPECT_EQ(roznica(b_po_zmianie, zrzut(B)), json::object());
        if (wynik.status == 200) w.sprawdz(wynik, rekord);
    }
    for (const serwer::Trasa& t : serwer::_trasy_post()) {
        if (!t.sesja || !t.profil) continue;
        SCOPED_TRACE(t.wzor);
        EXPECT_TRUE(objete.count(t.wzor) + bez_czekania.count(t.wzor) == 1)
            << "each route either waits (a row above) or does not";
    }
}

// Every POST route that works on the gate's profile, sent by a view drawn for A after another
// window made B active: refused with the sentence before anything is read or asked (no model,
// mailbox or map request, no task), neither profile changed. The same request from a view of B
// passes the gate, and still reads the active profile only there.
TEST_F(ProfilZapytania, ZapisZWidokuInnegoProfiluOdrzuconyNaKazdejTrasie) {
    mapy.places(places_odp({miejsce("p1", "Dachy Nowak", "ul. Polna 1, 61-001 Poznań, Polska",
                                    "https://dachy-nowak.pl")}));
    int tras = 0;
    for (const serwer::Trasa& t : serwer::_trasy_post()) {
        if (!t.sesja || !t.profil) continue;
        SCOPED_TRACE(t.wzor);
        ++tras;
        przygotuj();
        profile::ustaw_aktywny(B);
        const Zrzut a = zrzut(A), b = zrzut(B);
        const std::size_t uslugi = mapy.zadania().size(), polaczen = skrzynka->polaczen();
        const std::string cel = sciezka(t.wzor);
        const json cialo = cialo_trasy(t.wzor);
        const Wynik w = wyslij(cel, cialo, A);
        EXPECT_TRUE(odmowa_widoku(w)) << w.status << " " << w.cialo;
        EXPECT_TRUE(serwer::zadania().empty());
        EXPECT_TRUE(zaplecze.zadania().empty());
        EXPECT_EQ(mapy.zadania().size(), uslugi);
        EXPECT_EQ(skrzynka->polaczen(), polaczen);
        EXPECT_EQ(roznica(a, zrzut(A)), json::object());
        EXPECT_EQ(roznica(b, zrzut(B)), json::object());

        const long long odczyty = profile::_odczyty_aktywnego();
        const Wynik z_b = wyslij(cel, cialo, B);
        EXPECT_FALSE(odmowa_widoku(z_b)) << z_b.cialo;
        po_zadaniu(z_b);
        EXPECT_EQ(profile::_odczyty_aktywnego() - odczyty, 1);
        EXPECT_EQ(roznica(a, zrzut(A)), json::object()) << "B's work stays in B";
    }
    EXPECT_GE(tras, 25);
}

// The routes that pick the profile themselves (creating one, switching) and the account routes
// stay open to a view drawn for another profile, and read no active profile. A save from a view
// of the active profile changes that profile's item; a request without the header keeps the
// rule it had: it works on whatever profile is active.
TEST_F(ProfilZapytania, ProfileKontoIZapisBezZmianyProfilu) {
    przygotuj();
    profile::ustaw_aktywny(B);
    const long long odczyty = profile::_odczyty_aktywnego();
    EXPECT_EQ(wyslij("/api/profile/aktywny", {{"id", A}}, B).status, 200);
    EXPECT_EQ(czytaj(profile::AKTYWNY()), A);
    const Wynik nowy = wyslij("/api/profile", {{"nazwa", "Trzeci"}}, B);
    EXPECT_EQ(nowy.status, 200) << nowy.cialo;
    EXPECT_EQ(czytaj(profile::AKTYWNY()), "trzeci");
    EXPECT_EQ(wyslij("/api/konto/wyloguj", json::object(), A).status, 200);
    EXPECT_EQ(profile::_odczyty_aktywnego(), odczyty);
    std::set<std::string> wolne;
    for (const serwer::Trasa& t : serwer::_trasy_post())
        if (!t.sesja || !t.profil) wolne.insert(t.wzor);
    EXPECT_EQ(wolne, (std::set<std::string>{"/api/konto/aktywuj", "/api/konto/zaloguj",
                                            "/api/konto/wyloguj", "/api/profile",
                                            "/api/profile/aktywny"}));

    struct Zapis {
        const char* nazwa;
        std::optional<std::string> widok;
        std::string aktywny, zmieniony;
    } zapisy[] = {
        {"widok profilu, który jest aktywny", A, A, A},
        {"bez nagłówka po przełączeniu", std::nullopt, B, B},
        {"widok drugiego profilu po przełączeniu", B, B, B},
    };
    for (const Zapis& z : zapisy) {
        SCOPED_TRACE(z.nazwa);
        przygotuj();
        profile::ustaw_aktywny(z.aktywny);
        const Wynik w = wyslij("/api/draft/1", cialo_trasy("/api/draft/([0-9]+)"), z.widok);
        EXPECT_EQ(w.status, 200) << w.cialo;
        for (const std::string& p : {A, B})
            EXPECT_EQ(baza::baza(p).q("SELECT temat FROM drafty WHERE id=1")[0]["temat"],
                      p == z.zmieniony ? "Nowy temat" : "Oferta")
                << p;
    }

    przygotuj();
    profile::ustaw_aktywny(B);
    const Wynik en = wyslij("/api/draft/1/odrzuc", json::object(), A, "POST", "en");
    EXPECT_EQ(en.status, 400);
    EXPECT_EQ(json::parse(en.cialo)["blad"],
              "The active profile changed in another window. Refresh the view.");
}

// Every GET route, and a picture of the profile's folder: one read of the active profile at the
// gate, none after it, and none for the account state.
TEST_F(ProfilZapytania, OdczytNaBramceKazdejTrasyGet) {
    przygotuj();
    pelta::pliki::zapisz(profile::FOLDER() / A / "grafiki" / "logo-1.png", PNG);
    std::vector<std::pair<std::string, bool>> cele;  // path, whether the gate takes a profile
    for (const serwer::Trasa& t : serwer::_trasy_get())
        cele.emplace_back(sciezka(t.wzor), t.sesja && t.profil);
    cele.emplace_back("/grafiki/logo-1.png", true);
    for (const auto& [cel, z_profilem] : cele) {
        SCOPED_TRACE(cel);
        const long long odczyty = profile::_odczyty_aktywnego();
        const Wynik w = wyslij(cel, nullptr, std::nullopt, "GET");
        EXPECT_LT(w.status, 500) << w.cialo;
        EXPECT_EQ(profile::_odczyty_aktywnego() - odczyty, z_profilem ? 1 : 0);
    }
    EXPECT_EQ(wyslij("/grafiki/logo-1.png", nullptr, std::nullopt, "GET").cialo, PNG);
}

}  // namespace

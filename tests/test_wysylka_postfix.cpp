// Sending against a real Postfix on 127.0.0.1 whose logins Dovecot checks against hashed
// passwords, started by tests/test_postfix.sh (VALMO_POSTFIX holds its port): a reply to the end
// of the data that comes after the sender gave up still means one delivered mail, and the
// mailbox test logs in although the server cannot check CRAM-MD5.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "pelta/baza.hpp"
#include "pelta/gemini.hpp"
#include "pelta/i18n.hpp"
#include "pelta/profile.hpp"
#include "pelta/serwer/kolejka.hpp"
#include "pelta/smtp.hpp"
#include "pelta/ustawienia.hpp"
#include "pelta/wysylka.hpp"
#include "pelta/zaplecze.hpp"
#include "tests/atrapa_http.hpp"
#include "tests/smtp_pomoc.hpp"
#include "tests/test_profile_srodowisko.hpp"
#include "tests/zadanie_serwera.hpp"

namespace pelta::serwer {
namespace {

namespace fs = std::filesystem;

class Postfix : public testy::SrodowiskoProfili {
  protected:
    void SetUp() override {
        SrodowiskoProfili::SetUp();
        const char* info = std::getenv("VALMO_POSTFIX");
        const char* folder = std::getenv("VALMO_POSTFIX_FOLDER");
        ASSERT_TRUE(info && folder) << "run through tests/test_postfix.sh";
        const json porty = tekst::loads(info).value_or(json());
        port_ = porty["port"].get<int>();
        port_tls_ = porty["port_tls"].get<int>();
        folder_ = folder;
        smtp::_ustaw_pakiet_ca(folder_ / "certyfikat.pem");
        i18n::ustaw(std::string_view("pl"));
        zapisz_profil("p", json::object());
        profile::ustaw_aktywny("p");
        ustawienia::zapisz({{"tryb_testowy", false},
                            {"nadawca",
                             {{"imie_nazwisko", "Jan Łęcki"},
                              {"email", "jan@firma.pl"},
                              {"smtp_host", "localhost"},
                              {"smtp_port", port_},
                              {"smtp_uzytkownik", ""},
                              {"smtp_haslo", "Tajne-Haslo-42"}}}},
                           "p");
    }
    void TearDown() override {
        smtp::_ustaw_pakiet_ca(std::nullopt);
        smtp::_ustaw_port_tls(0);
        smtp::_ustaw_czas_kroku(0);
        SrodowiskoProfili::TearDown();
    }
    // The texts delivered to the address, waited for up to `s` seconds until there are `ile`.
    std::vector<std::string> poczta(const std::string& adres, std::size_t ile, double s) const {
        const auto koniec = std::chrono::steady_clock::now() + std::chrono::duration<double>(s);
        std::vector<std::string> w;
        while (true) {
            w.clear();
            const std::string wyjscie = testy::_python(
                {"poczta", (folder_ / "serwery").string(), adres}, nullptr, "serwer_postfix.py");
            for (const json& m : tekst::loads(wyjscie).value_or(json::array())) w.push_back(m);
            if (w.size() >= ile || std::chrono::steady_clock::now() > koniec) return w;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }

    int port_ = 0;
    int port_tls_ = 0;  // TLS from the start
    fs::path folder_;
};

TEST_F(Postfix, PozneOdpowiedziNaKoniecDanychToJedenMail) {
    // The server answers the end of the data after 6 s; the sender waits 2 s.
    smtp::_ustaw_czas_kroku(2);
    baza::Baza& b = baza::baza("p");
    const std::int64_t id = b.x(
        "INSERT INTO drafty(firma_id, do_email, do_nazwa, temat, tresc, status, utworzono, plan) "
        "VALUES (1, 'anna@klient.pl', 'Anna', 'Współpraca 24', 'Dzień dobry', 'zaplanowany', ?, "
        "'2000-01-01T00:00:00')",
        {baza::teraz()});
    const json d = b.q("SELECT * FROM drafty WHERE id=?", {id}).front();
    EXPECT_THROW(wyslij_teraz("p", d, json::array(), pelta::baza::Pisarz::wysylka_pojedyncza),
                 ValueError);
    const json w = b.q("SELECT * FROM drafty WHERE id=?", {id}).front();
    EXPECT_EQ(w["status"], "zatrzymany");
    EXPECT_EQ(w["blad"], baza::WYSYLKA_NIEPOTWIERDZONA);
    // The sender's next passes leave it alone while the server delivers the one copy.
    for (int i = 0; i < 5; ++i) {
        przebieg_wysylacza();
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    const auto listy = poczta("anna@klient.pl", 2, 15);
    ASSERT_EQ(listy.size(), 1u);
    EXPECT_TRUE(tekst::zawiera(listy.front(), "Delivered-To: anna@klient.pl"));
    EXPECT_EQ(b.q("SELECT status FROM drafty WHERE id=?", {id}).front()["status"], "zatrzymany");
}

// A contact's name with a line break of each kind, typed on the card or stored by another
// writer, and an item stored with the name "Jan\nKos" before names were kept on one line: the
// card and the items hold "Jan Kos", the item stored before is mended when the program starts
// again, and every mail reaches the mailbox with "Jan Kos" in its To header.
TEST_F(Postfix, NazwaZPodzialemWierszaDochodziWJednejLinii) {
    atrapa::Serwer zaplecze;
    zaplecze::_ustaw_serwery({zaplecze.adres()});
    gemini::_zeruj_stan();
    ustawienia::zapisz({{"firma", {{"nazwa", "Firma Łęcki"}, {"jezyk_maili", "pl"}}},
                        {"limity", {{"maili_dziennie", 100}}},
                        {"zasady", {{"blokuj_ponowny_kontakt_firmy", false}}}},
                       "p");
    baza::Baza* b = &baza::baza("p");
    std::vector<std::int64_t> pozycje;
    int n = 0;
    for (const std::string l : {"\r", "\n", "\r\n", "\u0085", "\u2028"})
        for (const bool trasa : {true, false}) {
            SCOPED_TRACE(tekst::repr_str(l) + (trasa ? ", trasa kontaktu" : ", inny zapis"));
            const std::int64_t fid =
                b->x("INSERT INTO firmy(nazwa, www, domena, kraj) VALUES (?, ?, ?, 'PL')",
                     {"Klient " + std::to_string(++n), "https://klient.pl", "klient.pl"});
            const std::string f = "/api/firma/" + std::to_string(fid);
            ASSERT_EQ(testy::zadanie_serwera("POST", f + "/zgoda",
                                             R"({"data": "2026-01-05", "forma": "mail"})")
                          .status,
                      200);
            const std::string imie = "Jan" + l + "Kos";
            if (trasa) {
                ASSERT_EQ(testy::zadanie_serwera(
                              "POST", f + "/kontakt",
                              tekst::dumps({{"imie_nazwisko", imie}, {"email", "kos@klient.pl"}}))
                              .status,
                          200);
            } else {
                b->x("INSERT INTO kontakty(firma_id, imie_nazwisko, rola, email) VALUES (?,?,?,?)",
                     {fid, imie, "właściciel", "kos@klient.pl"});
            }
            zaplecze.dodaj("/v1/ai", 200,
                           tekst::dumps({{"tekst", tekst::dumps({{"temat", "Temat " + l},
                                                                 {"tresc", "Krótki list."}})}}));
            const auto w = testy::zadanie_serwera("POST", f + "/draft", "{}");
            ASSERT_EQ(w.status, 200) << w.cialo;
            pozycje.push_back(json::parse(w.cialo)["draft"].get<std::int64_t>());
            if (trasa) {
                EXPECT_EQ(b->q("SELECT imie_nazwisko FROM kontakty WHERE firma_id=?",
                               {fid})[0]["imie_nazwisko"],
                          "Jan Kos");
            }
            EXPECT_EQ(
                b->q("SELECT do_nazwa FROM drafty WHERE id=?", {pozycje.back()})[0]["do_nazwa"],
                "Jan Kos");
        }
    const std::int64_t stara = b->x(
        "INSERT INTO drafty(firma_id, do_email, do_nazwa, temat, tresc, status, utworzono) "
        "VALUES (1, 'kos@klient.pl', ?, 'Stara pozycja', 'Dzień dobry', 'zaplanowany', ?)",
        {"Jan\nKos", baza::teraz()});
    // The program starts again: the store is opened anew.
    baza::_zapomnij_bazy();
    b = &baza::baza("p");
    EXPECT_EQ(b->q("SELECT do_nazwa FROM drafty WHERE id=?", {stara})[0]["do_nazwa"], "Jan Kos");
    pozycje.push_back(stara);

    // Postfix holds each reply to the end of the data 6 s: the mails go out side by side.
    std::vector<std::thread> watki;
    std::vector<std::string> bledy(pozycje.size());
    for (std::size_t i = 0; i < pozycje.size(); ++i)
        watki.emplace_back([&, i] {
            try {
                const json d = b->q("SELECT * FROM drafty WHERE id=?", {pozycje[i]}).front();
                wyslij_teraz("p", d, json::array(), pelta::baza::Pisarz::wysylka_pojedyncza);
            } catch (const std::exception& e) {
                bledy[i] = e.what();
            }
        });
    for (auto& t : watki) t.join();
    EXPECT_EQ(bledy, std::vector<std::string>(pozycje.size()));
    const auto listy = poczta("kos@klient.pl", pozycje.size(), 30);
    ASSERT_EQ(listy.size(), pozycje.size());
    for (const std::string& m : listy) {
        SCOPED_TRACE(m.substr(0, 2000));
        EXPECT_TRUE(tekst::zawiera(m, "\nTo: Jan Kos <kos@klient.pl>\n"));
    }
    for (const std::int64_t id : pozycje)
        EXPECT_EQ(b->q("SELECT status FROM drafty WHERE id=?", {id})[0]["status"], "wyslany");
    zaplecze::_ustaw_serwery({});
}

TEST_F(Postfix, TestSkrzynkiLogujeSieMimoHaslaZapisanegoSkrotem) {
    // Dovecot offers PLAIN, LOGIN and CRAM-MD5 but can check only the first two; through
    // STARTTLS and with TLS from the start (the 465 path, here on a port of the test's own).
    std::size_t wyslane = 0;
    for (bool od_razu : {false, true}) {
        SCOPED_TRACE(od_razu ? "TLS od razu" : "STARTTLS");
        smtp::_ustaw_port_tls(od_razu ? port_tls_ : 0);
        json u = ustawienia::wczytaj("p");
        u["nadawca"]["smtp_port"] = od_razu ? port_tls_ : port_;
        EXPECT_EQ(wysylka::test_polaczenia(u),
                  "Połączenie działa. Mail testowy wysłany na jan@firma.pl.");
        const auto listy = poczta("jan@firma.pl", ++wyslane, 30);
        ASSERT_EQ(listy.size(), wyslane);
        std::size_t zalogowane = 0;
        for (const std::string& l : listy) zalogowane += tekst::zawiera(l, "with ESMTPSA");
        EXPECT_EQ(zalogowane, wyslane);
        // A wrong password is the login text.
        u["nadawca"]["smtp_haslo"] = "zle-haslo";
        try {
            wysylka::test_polaczenia(u);
            ADD_FAILURE() << "logged in with a wrong password";
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Serwer odrzucił login lub hasło. Przy Gmailu i Outlooku użyj hasła "
                      "aplikacji, nie zwykłego hasła.");
            EXPECT_FALSE(tekst::zawiera(e.what(), "zle-haslo"));
        }
    }
}

}  // namespace
}  // namespace pelta::serwer

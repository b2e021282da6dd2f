// Sending against a real Postfix on 127.0.0.1 whose logins Dovecot checks against hashed
// passwords, started by tests/test_postfix.sh (VALMO_POSTFIX holds its port): a reply to the end
// of the data that comes after the sender gave up still means one delivered mail, and the
// mailbox test logs in although the server cannot check CRAM-MD5.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "pelta/baza.hpp"
#include "pelta/i18n.hpp"
#include "pelta/profile.hpp"
#include "pelta/serwer/kolejka.hpp"
#include "pelta/smtp.hpp"
#include "pelta/ustawienia.hpp"
#include "pelta/wysylka.hpp"
#include "tests/smtp_pomoc.hpp"
#include "tests/test_profile_srodowisko.hpp"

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

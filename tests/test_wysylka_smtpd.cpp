// Mail composed and sent by the client to a real mail server on 127.0.0.1 (aiosmtpd with AUTH,
// STARTTLS on one port and TLS from the start on the other), read back with Python's email
// package; and the test-mode file read the same way.
#include <gtest/gtest.h>

#include "pelta/profile.hpp"
#include "tests/wysylka_srodowisko.hpp"

namespace pelta::wysylka {
namespace {

// Compares a message as the recipient's parser sees it with the item and settings it came from, so
// the SMTP tests and the test-mode file are held to the same rules.
class PrawdziwySerwer : public testy::SrodowiskoWysylki {
  protected:
    // The parsed message equals what was composed from the item and the settings.
    void jak_zlozono(const json& m, const json& d, const json& u) {
        EXPECT_EQ(m["od_nazwa"], u["nadawca"]["imie_nazwisko"]);
        EXPECT_EQ(m["od_adres"], u["nadawca"]["email"]);
        EXPECT_EQ(m["do_nazwa"], d["do_nazwa"]);
        EXPECT_EQ(m["do_adres"], d["do_email"]);
        EXPECT_EQ(m["temat"], d["temat"]);
        EXPECT_EQ(m["list_unsubscribe"], "<mailto:jan@firma.pl?subject=d%C3%A9sinscription>");
        // The list is compared whole and in order, so an added, lost or moved header fails here.
        EXPECT_EQ(m["naglowki"], (json{"From", "To", "Subject", "Date", "Message-ID",
                                       "List-Unsubscribe", "MIME-Version", "Content-Type"}));
        EXPECT_EQ(m["typ"], "multipart/alternative");
        // In multipart/alternative the last part is the preferred one, so the HTML must follow the
        // plain text.
        EXPECT_EQ(m["czesci"], (json{"text/plain", "text/html"}));
        EXPECT_EQ(m["tekst"], d["tresc"].get<std::string>() + "\n");
        // The expected HTML comes from the same html function, so this checks that the part
        // arrives unchanged, not how the markup is made.
        EXPECT_EQ(m["html"], html(d["tresc"].get<std::string>()) + "\n");
        EXPECT_TRUE(tekst::konczy(m["message_id"].get<std::string>(), "@firma.pl>"));
        // The parser records malformed structure as defects instead of failing, so the list has to
        // be checked explicitly.
        EXPECT_EQ(m["defekty"], json::array());
    }
};

TEST_F(PrawdziwySerwer, MailPrzezStarttlsOdebranyRazIRownyZlozonemu) {
    testy::SerwerSmtp s("jan@firma.pl", testy::HASLO);
    json u = ustawienia("localhost", s.port_starttls);
    json d = draft();
    EXPECT_EQ(wyslij(d, u, "p"),
              (std::pair<std::string, std::string>{"wyslany", "Wysłano przez localhost"}));
    std::vector<json> odebrane = s.odebrane();
    ASSERT_EQ(odebrane.size(), 1u);
    const json& m = odebrane[0];
    EXPECT_EQ(m["mail_from"], "jan@firma.pl");
    EXPECT_EQ(m["rcpt_tos"], json{"anna@klient.pl"});
    EXPECT_EQ(m["tls"], true);
    EXPECT_EQ(m["zalogowany"], true);
    jak_zlozono(m, d, u);
}

TEST_F(PrawdziwySerwer, MailPrzezTlsOdRazuNaDomyslnymPorcie) {
    testy::SerwerSmtp s("jan@firma.pl", testy::HASLO);
    // Must come before the send: it points the TLS-from-the-start path at this server's own port.
    smtp::_ustaw_port_tls(s.port_tls);
    json u = ustawienia("localhost", 0);
    // An empty text replaces the 0 set above, so the sender has to fall back to its default port.
    u["nadawca"]["smtp_port"] = "";
    json d = draft();
    EXPECT_EQ(wyslij(d, u, "p").first, "wyslany");
    std::vector<json> odebrane = s.odebrane();
    ASSERT_EQ(odebrane.size(), 1u);
    jak_zlozono(odebrane[0], d, u);
}

TEST_F(PrawdziwySerwer, PlikTrybuTestowegoCzytaSieTakSamo) {
    // Port 1 is only a filler, since test mode writes a file instead of connecting.
    json u = ustawienia("localhost", 1);
    u["tryb_testowy"] = true;
    json d = draft();
    std::string opis = wyslij(d, u, "p").second;
    // The file name is cut out of the description: the fixed prefix is dropped, then everything
    // from the next space on. A name containing a space would break this.
    std::string nazwa = opis.substr(std::string("Tryb testowy: zapisano ").size());
    nazwa = nazwa.substr(0, nazwa.find(' '));
    json m = testy::rozbierz(profile::folder("p") / FOLDER_TESTOWY / nazwa);
    jak_zlozono(m, d, u);
}

TEST_F(PrawdziwySerwer, TestSkrzynkiIOdrzuconeHaslo) {
    testy::SerwerSmtp s("jan@firma.pl", testy::HASLO);
    json u = ustawienia("localhost", s.port_starttls);
    EXPECT_EQ(test_polaczenia(u), "Połączenie działa. Mail testowy wysłany na jan@firma.pl.");
    std::vector<json> odebrane = s.odebrane();
    ASSERT_EQ(odebrane.size(), 1u);
    EXPECT_EQ(odebrane[0]["temat"], "Valmo: test skrzynki");
    EXPECT_EQ(odebrane[0]["od_nazwa"], "Jan Łęcki");
    EXPECT_EQ(odebrane[0]["rcpt_tos"], json{"jan@firma.pl"});
    EXPECT_EQ(odebrane[0]["typ"], "text/plain");
    EXPECT_EQ(odebrane[0]["tekst"],
              "To jest wiadomość testowa z panelu Valmo. Skoro ją widzisz, "
              "wysyłka z tej skrzynki działa.\n");
    // Unlike a composed offer, the mailbox test is a single plain part without List-Unsubscribe or
    // Message-ID.
    EXPECT_EQ(odebrane[0]["naglowki"], (json{"From", "To", "Subject", "Date", "MIME-Version",
                                             "Content-Type", "Content-Transfer-Encoding"}));

    // Changed only after the successful test, so the password is the sole difference between the
    // two attempts.
    u["nadawca"]["smtp_haslo"] = "zle-haslo";
    try {
        wyslij(draft(), u, "p");
        ADD_FAILURE() << "sent";
    } catch (const std::exception& e) {
        // wyslij lets the failure out as an exception, and opis_bledu turns it into the text for
        // the user.
        EXPECT_EQ(opis_bledu(e, u["nadawca"]),
                  "Serwer odrzucił login lub hasło. Przy Gmailu i Outlooku użyj hasła aplikacji, "
                  "nie zwykłego hasła.");
    }
    // Still the one message from the mailbox test: the refused login delivered nothing.
    EXPECT_EQ(s.odebrane().size(), 1u);
}

}  // namespace
}  // namespace pelta::wysylka

#pragma once
// The only way a mail leaves the system: composing the message of a queue item, sending it
// through the client's own mailbox (always encrypted and logged in, one connection per mail) or,
// in test mode, writing it to a .eml file; the readable text of every send failure; and the
// mailbox test. The module keeps no state between calls.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pelta/smtp.hpp"
#include "pelta/tekst.hpp"

namespace pelta::wysylka {

// Sub-folder of the profile folder that receives the test-mode files.
inline constexpr const char* FOLDER_TESTOWY = "wyslane_test";
// Message-ID domain when the sender address has no "@": a name that is no internet domain.
inline constexpr const char* DOMENA_LOKALNA = "valmo.invalid";

// A composed message: headers in order (values as written, folded lines joined by "\n "), the
// body after the blank line, and the envelope addresses (those of From and To).
struct Wiadomosc {
    std::vector<std::pair<std::string, std::string>> naglowki;
    std::string cialo;
    std::string nadawca;
    std::string odbiorca;

    // The first header of that name, or "".
    std::string naglowek(std::string_view nazwa) const;
    // The whole message with LF line ends, as the test-mode file holds it.
    std::string tekst() const;
};

// The first-contact mail of queue item `draft` under settings `u`: From, To, Subject, Date,
// Message-ID, List-Unsubscribe (when there is a sender address), MIME-Version and a
// multipart/alternative body of the text and its HTML rendering. Throws ValueError (translated)
// for a missing recipient, an address that is no plain ASCII addr-spec and a line break in a
// header value; has no side effect.
Wiadomosc wiadomosc(const json& draft, const json& u);

// The mailbox test's own mail from settings group `n`: one plain part, no Message-ID.
Wiadomosc wiadomosc_testowa(const json& n);

// The HTML part of a text: its paragraphs (cut at a line feed, white space, a line feed) as
// escaped <p> elements with <br> for the line feeds left, inside one styled <div>.
std::string html(std::string_view tresc);

// Date header value of the epoch time t: local time with its UTC offset, English names.
std::string data_naglowka(double t);

// The port of settings group `n` (the implicit-TLS port when empty or 0). Throws ValueError
// for a value that is no whole number from 1 to 65535.
int port(const json& n);

// An encrypted, logged-in connection to the mailbox of settings group `n`. Throws ValueError
// (translated) when a port other than the implicit-TLS one offers no STARTTLS and for login
// data outside ASCII; smtp::BladPolaczenia and smtp::BladSmtp as they come. The caller ends it
// with zakoncz().
std::unique_ptr<smtp::Polaczenie> _polacz(const json& n);

// Sends queue item `draft` under settings `u`, or writes it to the test folder of profile pid
// (the active profile when empty) in test mode. Returns ("wyslany", "Wysłano przez <host>") or
// ("wyslany_test", "Tryb testowy: zapisano <file> (nic nie wysłano)"). Throws on any failure;
// opis_bledu makes the text of it.
std::pair<std::string, std::string> wyslij(const json& draft, const json& u,
                                           std::string_view pid = {});

// True when `e` came after the end of the message data went out and before its reply: the
// server may have accepted the mail, so sending it again could deliver it twice.
bool wynik_nieznany(const std::exception& e) noexcept;

// The panel text of a send or mailbox-test failure `e`, with `n` the settings group nadawca:
// translated, never with a password or a server's reply text.
std::string opis_bledu(const std::exception& e, const json& n);

// Logs in to the mailbox of settings `u` and sends the test mail to the sender's own address,
// test mode or not. Returns the Polish success text; throws ValueError with a readable text.
std::string test_polaczenia(const json& u);

}  // namespace pelta::wysylka

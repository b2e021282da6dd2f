#pragma once
// The SMTP client. Every socket and TLS call of outgoing mail lives in smtp.cpp: the connect,
// the TLS handshake under the program's one trust rule (PAKIET_CA), the reply reader, AUTH and
// the transmission of one message. Each wait on the connection is bounded by the step time-out.
// What a failure means for the user is decided by the caller from the step and reply code.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelta/bledy.hpp"

namespace pelta::smtp {

// The port on which TLS starts with the connection (on every other port STARTTLS is needed).
inline constexpr int PORT_TLS = 465;
// Bound of the connect and of every later wait on the connection, in seconds.
inline constexpr double CZAS_KROKU_S = 30.0;
// Bound of the wait for the reply to the end of the data: servers may check a message for
// minutes before they answer it.
inline constexpr double CZAS_KONCA_S = 600.0;

// Where on the connection a failure happened.
enum class Etap {
    polaczenie,
    powitanie,
    ehlo,
    starttls,
    logowanie,
    nadawca,
    odbiorca,
    dane,
    // The end of the data went out and its reply did not come: the server may hold the mail.
    po_danych,
    koniec
};

// The server could not be reached or the encryption could not be set up: name lookup, TCP
// connect, TLS handshake or certificate check. The kind is a short technical name
// ("gaierror", "ConnectionRefusedError", "TimeoutError", "SSLCertVerificationError", ...).
class BladPolaczenia : public OSError {
  public:
    BladPolaczenia(const std::string& tekst, std::string rodzaj)
        : OSError(tekst), rodzaj_(std::move(rodzaj)) {}
    std::string_view rodzaj() const noexcept override { return rodzaj_; }

  private:
    std::string rodzaj_;
};

// A failure once connected: a refusing reply (kod is its code) or a broken, closed or silent
// connection (kod 0). The text names the step and code only, never a reply text or a secret.
class BladSmtp : public OSError {
  public:
    BladSmtp(Etap etap, int kod, std::string rodzaj, const std::string& tekst)
        : OSError(tekst), etap_(etap), kod_(kod), rodzaj_(std::move(rodzaj)) {}
    std::string_view rodzaj() const noexcept override { return rodzaj_; }
    Etap etap() const noexcept { return etap_; }
    int kod() const noexcept { return kod_; }

  private:
    Etap etap_;
    int kod_;
    std::string rodzaj_;
};

// One server reply: its code and the text of each line after the code.
struct Odpowiedz {
    int kod = 0;
    std::vector<std::string> linie;
};

// Takes one whole reply from the front of `bufor` (lines end in LF, a CR before it is dropped)
// and removes it; none while the reply is incomplete. Throws BladSmtp(etap, 0) for a malformed
// reply: a line without a three-digit code, codes that change within the reply, a line over
// 4096 bytes or more than 200 lines.
std::optional<Odpowiedz> czytaj_odpowiedz(std::string& bufor, Etap etap);

// True for a plain ASCII addr-spec as it may stand in a header or the envelope: not empty, no
// control character, blank, "<", ">" or ",", nothing outside ASCII.
bool adres_poprawny(std::string_view adres) noexcept;

class Polaczenie {
  public:
    // Connects to host:port and reads the greeting; on the implicit-TLS port the TLS handshake
    // (chain and host name verified) comes first. Throws BladPolaczenia for lookup, connect and
    // TLS failures, BladSmtp for a greeting other than 220 or a broken connection.
    Polaczenie(const std::string& host, int port);
    // Closes without QUIT when zakoncz() was not called.
    ~Polaczenie();
    Polaczenie(const Polaczenie&) = delete;
    Polaczenie& operator=(const Polaczenie&) = delete;

    bool szyfrowane() const noexcept;
    // EHLO; the announced extensions replace the earlier ones. Throws BladSmtp.
    void ehlo();
    // Whether the last EHLO announced the extension (upper-case keyword).
    bool rozszerzenie(std::string_view nazwa) const;
    // STARTTLS and the verified TLS handshake. Throws BladSmtp for a refused command,
    // BladPolaczenia for a failed handshake.
    void starttls();
    // AUTH with each mechanism both sides offer, in the order PLAIN, LOGIN, CRAM-MD5, until one
    // is accepted. Throws BladSmtp at step logowanie: with the last refusal's code when every
    // one is refused, kod 0 when AUTH is not offered, no mechanism is shared or the connection
    // breaks. Call only on an encrypted connection, with ASCII credentials.
    void zaloguj(const std::string& uzytkownik, const std::string& haslo);
    // MAIL FROM, RCPT TO and DATA of one message whose lines end in LF (or CRLF): sent
    // dot-stuffed with CRLF line ends. Throws BladSmtp at step nadawca, odbiorca or dane, also
    // for a refusing reply to the end of the data; at step po_danych (kod 0) when the end of the
    // data was sent and no reply came (time-out, closed connection, malformed reply).
    void wyslij(const std::string& nadawca, const std::string& odbiorca,
                std::string_view wiadomosc);
    // QUIT and close; never throws.
    void zakoncz() noexcept;
    // Close without QUIT; never throws.
    void zamknij() noexcept;

  private:
    // One AUTH exchange; the server's last reply (a question left open is cancelled first).
    Odpowiedz _auth(std::string_view mechanizm, const std::string& uzytkownik,
                    const std::string& haslo);

    struct Stan;
    std::unique_ptr<Stan> s_;
};

// Test seams, never reached from settings, routes or the environment. The CA file replaces the
// trust rule's bundle (none restores the rule); the port is the one with TLS from the start and
// the default port (0 restores 465); the step time-out in seconds and the wait for the reply to
// the end of the data (0 for both restores 30 s and 10 minutes; koniec_s 0 with s set: the
// same as s).
void _ustaw_pakiet_ca(std::optional<std::filesystem::path> plik);
void _ustaw_port_tls(int port);
void _ustaw_czas_kroku(double s, double koniec_s = 0);
// The implicit-TLS port in force.
int port_tls() noexcept;

}  // namespace pelta::smtp

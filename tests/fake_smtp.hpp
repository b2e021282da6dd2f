#pragma once
// A scripted SMTP peer on 127.0.0.1 for tests: every connection gets its own thread and the
// answers the test's script gives per command; a step can answer late, never (the peer hangs
// until the client gives up or the fake stops) or cut the connection. TLS from the start or
// after STARTTLS with the given certificate. Every line received and every message's raw data
// are recorded, with whether they came encrypted.
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pelta::testy {

struct KrokSmtp {
    std::string odpowiedz;  // the whole reply, lines joined by "\r\n"; empty: the default one
    bool zawies = false;    // never answer
    bool zerwij = false;    // close the connection instead of answering
    double zwloka_s = 0;    // real seconds to wait before answering
};

struct UstawieniaSmtp {
    bool tls_od_razu = false;
    std::filesystem::path certyfikat;  // server certificate and key (PEM) for TLS
    std::filesystem::path klucz;
    // EHLO keywords before and after TLS.
    std::vector<std::string> jawne = {"STARTTLS", "AUTH PLAIN LOGIN"};
    std::vector<std::string> szyfrowane = {"AUTH PLAIN LOGIN"};
    // Real seconds every answer waits unless its step says otherwise.
    double zwloka_s = 0;
    // Bytes a second at which the message data are read, with a small receive buffer; 0 reads
    // them as they come.
    double dane_bajtow_na_s = 0;
    // Overrides by step: "POWITANIE", "EHLO", "STARTTLS", "AUTH" (or "AUTH PLAIN", "AUTH LOGIN",
    // "AUTH CRAM-MD5" for one mechanism), "MAIL", "RCPT", "DATA", "DANE" (after the first data
    // line: zawies stops reading, zerwij closes), "KONIEC" (the end of the data), "QUIT".
    std::map<std::string, KrokSmtp> kroki;
    std::string wyzwanie = "<1896.697170952@postoffice.reston.mci.net>";  // CRAM-MD5
    // Runs in the session's thread before each answer, with the step's name (a test holds a
    // step there until it lets it go; "KONIEC" runs once a message's data have all arrived, while
    // the client waits for the reply to their end); empty: nothing.
    std::function<void(const std::string& krok)> przed_krokiem;
};

struct LiniaSmtp {
    std::string tekst;  // without its CRLF
    bool tls = false;
};

class FakeSmtp {
  public:
    explicit FakeSmtp(UstawieniaSmtp u = {});
    ~FakeSmtp();
    FakeSmtp(const FakeSmtp&) = delete;
    FakeSmtp& operator=(const FakeSmtp&) = delete;

    int port() const { return port_; }
    std::vector<LiniaSmtp> linie() const;
    // Raw data of each message as received: CRLF line ends, dot-stuffed, without the final ".".
    std::vector<std::string> dane() const;
    std::size_t polaczen() const;
    // Whether a received line begins with the text.
    bool bylo(const std::string& poczatek) const;

  private:
    struct Sesja;
    void petla();
    void obsluz(int gniazdo);

    UstawieniaSmtp u_;
    int gniazdo_ = -1;
    int port_ = 0;
    std::atomic<bool> koniec_{false};
    mutable std::mutex blokada_;  // linie_, dane_, polaczen_, watki_
    std::vector<LiniaSmtp> linie_;
    std::vector<std::string> dane_;
    std::size_t polaczen_ = 0;
    std::vector<std::thread> watki_;
    std::thread nasluch_;
};

}  // namespace pelta::testy

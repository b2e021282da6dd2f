/*
 * A listener thread accepts connections and gives each a thread of its own, which runs one SMTP
 * dialogue line by line until QUIT, a step scripted to hang or cut, or a closed peer. Named steps
 * are answered through one lambda that looks up the script and otherwise sends the default reply.
 * Lines and messages are stored under blokada_, and the accessors return copies, so a test can
 * read them while sessions still run.
 */
#include "tests/fake_smtp.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>

#include "pelta/tekst.hpp"
#include "tests/fake_http.hpp"

namespace pelta::testy {

// One connection: a line reader and writer over the socket, or over TLS once it is up.
struct FakeSmtp::Sesja {
    int g;
    // Refers to the fake's own flag, so the destructor must join the sessions before that flag
    // goes away.
    const std::atomic<bool>& koniec;
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    std::string bufor;
    double tempo = 0;  // bytes a second a read may take, 0 for no limit

    // The socket stays open here; the connection's thread closes it after obsluz returns.
    ~Sesja() {
        if (ssl) SSL_free(ssl);
        if (ctx) SSL_CTX_free(ctx);
    }

    // Once ssl is set, pisz and linia go through TLS. An unreadable certificate or key throws,
    // while a failed handshake returns false; both end just this connection.
    bool tls(const UstawieniaSmtp& u) {
        ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, u.certyfikat.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, u.klucz.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("fake SMTP: certificate not loaded");
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, g);
        return SSL_accept(ssl) == 1;
    }

    void pisz(const std::string& s) {
        if (ssl) {
            SSL_write(ssl, s.data(), static_cast<int>(s.size()));
            return;
        }
        // send may take only part of the text, so the rest is sent again from offset w. An error
        // is dropped here, and the session notices a closed peer at its next read.
        std::size_t w = 0;
        while (w < s.size()) {
            ssize_t n = ::send(g, s.data() + w, s.size() - w, MSG_NOSIGNAL);
            if (n <= 0) return;
            w += static_cast<std::size_t>(n);
        }
    }

    // One line without its CRLF; false when the peer closed.
    bool linia(std::string& l) {
        while (true) {
            auto k = bufor.find("\r\n");
            // Bytes after the CRLF stay in bufor, so several lines that came in one read are
            // handed out one per call.
            if (k != std::string::npos) {
                l = bufor.substr(0, k);
                bufor.erase(0, k + 2);
                return true;
            }
            char b[8192];
            int n = ssl ? SSL_read(ssl, b, sizeof b) : static_cast<int>(::recv(g, b, sizeof b, 0));
            if (n <= 0) return false;
            bufor.append(b, static_cast<std::size_t>(n));
            // The pause follows the bytes actually read: 8192 bytes at a tempo of 4096 sleep for
            // two seconds.
            if (tempo > 0) std::this_thread::sleep_for(std::chrono::duration<double>(n / tempo));
        }
    }

    // Holds the connection until the peer closes or the fake stops.
    void zawies() {
        while (!koniec) {
            pollfd p{g, POLLIN, 0};
            // The 20 ms limit lets the loop see koniec. The peek tells a closed peer from waiting
            // bytes, which are then read and thrown away.
            if (::poll(&p, 1, 20) > 0) {
                char b[256];
                if (::recv(g, b, sizeof b, MSG_PEEK) <= 0) return;
                ::recv(g, b, sizeof b, 0);
            }
        }
    }
};

FakeSmtp::FakeSmtp(UstawieniaSmtp u) : u_(std::move(u)) {
    // port_ is filled in before the listener starts, so port() is valid as soon as the constructor
    // returns.
    gniazdo_ = gniazdo_nasluchu(port_, 16);
    nasluch_ = std::thread([this] { petla(); });
}

FakeSmtp::~FakeSmtp() {
    // Set before anything is joined, so that hanging sessions leave their loops; the shutdown then
    // wakes a blocked accept.
    koniec_ = true;
    ::shutdown(gniazdo_, SHUT_RDWR);
    ::close(gniazdo_);
    // With the listener gone, no new thread can be added to watki_.
    nasluch_.join();
    std::vector<std::thread> watki;
    {
        // The threads are joined without the lock, because a session takes blokada_ to record a
        // line and joining under it could deadlock.
        std::lock_guard l(blokada_);
        watki.swap(watki_);
    }
    for (auto& w : watki) w.join();
}

std::vector<LiniaSmtp> FakeSmtp::linie() const {
    std::lock_guard l(blokada_);
    return linie_;
}

std::vector<std::string> FakeSmtp::dane() const {
    std::lock_guard l(blokada_);
    return dane_;
}

std::size_t FakeSmtp::polaczen() const {
    std::lock_guard l(blokada_);
    return polaczen_;
}

bool FakeSmtp::bylo(const std::string& poczatek) const {
    for (const LiniaSmtp& l : linie())
        if (tekst::zaczyna(l.tekst, poczatek)) return true;
    return false;
}

void FakeSmtp::petla() {
    while (!koniec_) {
        int g = ::accept(gniazdo_, nullptr, nullptr);
        if (g < 0) return;
        std::lock_guard l(blokada_);
        ++polaczen_;
        watki_.emplace_back([this, g] {
            // TLS writes of the peer (a ticket, an alert) may meet a client that already closed:
            // EPIPE for this thread, never a signal that ends the test process.
            sigset_t rura;
            sigemptyset(&rura);
            sigaddset(&rura, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &rura, nullptr);
            // An exception leaving a thread would end the whole test process, so it ends only this
            // connection.
            try {
                obsluz(g);
            } catch (...) {
            }
            ::close(g);
        });
    }
}

void FakeSmtp::obsluz(int g) {
    // tempo keeps its default 0, so commands are read at full speed until DATA sets a rate.
    Sesja s{g, koniec_, nullptr, nullptr, {}};
    if (u_.dane_bajtow_na_s > 0) {
        // A small buffer, so the rate holds the sender back instead of the kernel taking it all.
        int rozmiar = 64 << 10;
        ::setsockopt(g, SOL_SOCKET, SO_RCVBUF, &rozmiar, sizeof rozmiar);
    }
    if (u_.tls_od_razu && !s.tls(u_)) return;
    // Answers the step with its override or the default; false ends the session.
    auto odpowiedz = [&](const std::string& krok, const std::string& domyslna) {
        auto it = u_.kroki.find(krok);
        KrokSmtp k = it == u_.kroki.end() ? KrokSmtp{} : it->second;
        // zawies wins over zerwij, and przed_krokiem does not run for a step that has either.
        if (k.zawies) {
            s.zawies();
            return false;
        }
        if (k.zerwij) return false;
        if (u_.przed_krokiem) u_.przed_krokiem(krok);
        // A step's own delay replaces the general one rather than adding to it: 2 and 0.5 wait 2
        // seconds.
        double zwloka = k.zwloka_s > 0 ? k.zwloka_s : u_.zwloka_s;
        if (zwloka > 0) std::this_thread::sleep_for(std::chrono::duration<double>(zwloka));
        std::string tekst = k.odpowiedz.empty() ? domyslna : k.odpowiedz;
        s.pisz(tekst + "\r\n");
        return true;
    };
    // Records commands and AUTH answers; message data bypass it and go to dane_ instead.
    auto czytaj = [&](std::string& l) {
        if (!s.linia(l)) return false;
        std::lock_guard lk(blokada_);
        linie_.push_back({l, s.ssl != nullptr});
        return true;
    };
    // The reply of a step begins with its code; the session goes on only after a success.
    auto kod = [&](const std::string& krok, const std::string& domyslna) {
        // Works out the same text odpowiedz sent, so an override such as "454 no" yields "454".
        auto it = u_.kroki.find(krok);
        std::string t =
            it == u_.kroki.end() || it->second.odpowiedz.empty() ? domyslna : it->second.odpowiedz;
        return t.substr(0, 3);
    };
    if (!odpowiedz("POWITANIE", "220 fake ESMTP")) return;
    std::string l;
    while (czytaj(l)) {
        std::string slowo = tekst::upper(l.substr(0, l.find(' ')));
        if (slowo == "EHLO") {
            const auto& ext = s.ssl ? u_.szyfrowane : u_.jawne;
            // A hyphen after the code announces another line and a space marks the last:
            // "250-fake", "250-STARTTLS", "250 AUTH PLAIN LOGIN". With no keywords the single line
            // is "250 fake".
            std::string o = ext.empty() ? "250 fake" : "250-fake";
            for (std::size_t i = 0; i < ext.size(); ++i)
                o += (i + 1 < ext.size() ? "\r\n250-" : "\r\n250 ") + ext[i];
            if (!odpowiedz("EHLO", o)) return;
        } else if (slowo == "STARTTLS") {
            if (!odpowiedz("STARTTLS", "220 go ahead")) return;
            // The handshake starts after the plain reply has gone out, and only for 220; any other
            // code leaves the session unencrypted.
            if (kod("STARTTLS", "220") == "220" && !s.tls(u_)) return;
        } else if (slowo == "AUTH") {
            auto czesci = tekst::split(l, " ");
            std::string mech = czesci.size() > 1 ? tekst::upper(czesci[1]) : "";
            std::string odp;
            // "AUTH PLAIN x" has three parts and already carries its answer, so only the two-part
            // form is prompted. No mechanism's credentials are checked, just recorded.
            if (mech == "PLAIN" && czesci.size() < 3) {
                s.pisz("334 \r\n");
                if (!czytaj(odp)) return;
            } else if (mech == "LOGIN") {
                s.pisz("334 VXNlcm5hbWU6\r\n");
                if (!czytaj(odp)) return;
                s.pisz("334 UGFzc3dvcmQ6\r\n");
                if (!czytaj(odp)) return;
            } else if (mech == "CRAM-MD5") {
                s.pisz("334 " + tekst::base64(u_.wyzwanie) + "\r\n");
                if (!czytaj(odp)) return;
            }
            // An override for the mechanism wins over the general "AUTH" one, and przed_krokiem
            // receives the chosen name.
            const std::string klucz = u_.kroki.count("AUTH " + mech) ? "AUTH " + mech : "AUTH";
            if (!odpowiedz(klucz, "235 ok")) return;
        } else if (slowo == "MAIL") {
            if (!odpowiedz("MAIL", "250 ok")) return;
        } else if (slowo == "RCPT") {
            if (!odpowiedz("RCPT", "250 ok")) return;
        } else if (slowo == "DATA") {
            if (!odpowiedz("DATA", "354 go")) return;
            // After a refusal the next line is read as a command again.
            if (kod("DATA", "354") != "354") continue;
            std::string dane, linia;
            s.tempo = u_.dane_bajtow_na_s;
            while (true) {
                if (!s.linia(linia)) return;
                if (linia == ".") break;
                dane += linia + "\r\n";
                // Looked up after the first data line. Any "DANE" entry ends the session with the
                // message unrecorded; zawies here leaves the socket unread, so the sender's
                // buffers can fill.
                if (auto it = u_.kroki.find("DANE"); it != u_.kroki.end()) {
                    // Dies with most of the message still on its way.
                    if (it->second.zerwij) return;
                    while (it->second.zawies && !koniec_)
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    return;
                }
            }
            s.tempo = 0;
            {
                // Stored before the reply, so a client that has seen "250 queued" can already find
                // its message in dane(), and so can a "KONIEC" hook.
                std::lock_guard lk(blokada_);
                dane_.push_back(dane);
            }
            if (!odpowiedz("KONIEC", "250 queued")) return;
        } else if (slowo == "QUIT") {
            odpowiedz("QUIT", "221 bye");
            return;
        } else {
            s.pisz("500 unknown\r\n");
        }
    }
}

}  // namespace pelta::testy

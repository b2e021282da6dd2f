// The site reader against fake company sites on 127.0.0.1: names resolve through the guard's
// test seam to a public address whose connections go to the fake, so the real address rules
// judge every target.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "pelta/analiza.hpp"
#include "pelta/analiza_ocena.hpp"
#include "pelta/i18n.hpp"
#include "pelta/zrodla.hpp"
#include "tests/fake_http.hpp"
#include "tests/strony_na_petli.hpp"
#include "tests/zegar_testowy.hpp"

namespace {

using namespace pelta;
using namespace pelta::analiza;
using testy::FakeHttp;
using testy::gzip;
using testy::OdpowiedzHttp;
using testy::ZadanieHttp;

// The address fake names resolve to. It has to be a public one, because the reader's address rules
// judge it before connecting; the seam then sends the connection to loopback. The same text is
// what the peer seam reports afterwards, so both checks see one address.
constexpr const char* PUBLICZNY = "93.184.216.34";

// Builds a page answer and leaves the status at the default of OdpowiedzHttp. An empty typ leaves
// the Content-Type header out altogether, which is how the missing-type case is made; it does not
// send an empty header.
OdpowiedzHttp html(std::string cialo, std::string typ = "text/html; charset=utf-8") {
    OdpowiedzHttp o;
    o.cialo = std::move(cialo);
    if (!typ.empty()) o.naglowki.emplace_back("Content-Type", typ);
    return o;
}

// The target goes into Location exactly as given, so relative paths, odd schemes and strange
// spellings of an address reach the reader's own parsing. The body stays empty.
OdpowiedzHttp przekieruj(const std::string& cel, int status = 302) {
    OdpowiedzHttp o;
    o.status = status;
    o.naglowki.emplace_back("Location", cel);
    return o;
}

// The seam: names of a table resolve (others do not exist), connections to PUBLICZNY go to
// the fake on the same port, and the fake's peer 127.0.0.1 is judged as PUBLICZNY.
class SiecAnalizy : public ::testing::Test {
  protected:
    // The reasons below are compared as Polish sentences, so the language is fixed first. The
    // table must be filled before ustaw(), which takes a copy of it.
    void SetUp() override {
        i18n::ustaw(std::string_view("pl"));
        // The mixed host has one public and one private address: it is refused only if every
        // address of a name is judged, not just the first. A name absent from the table counts as
        // not existing.
        nazwy_ = {{"firma.test", {PUBLICZNY}},
                  {"www.firma.test", {PUBLICZNY}},
                  {"prywatna.test", {"10.1.2.3"}},
                  {"mieszana.test", {PUBLICZNY, "192.168.0.7"}},
                  {"localhost", {"127.0.0.1"}}};
        ustaw();
    }
    // The installed seam holds a pointer to this fixture, so it has to go before the fixture does.
    // Proxy variables belong to the whole process and would steer the requests of later tests if
    // they stayed set.
    void TearDown() override {
        _ustaw_siec_testowa(nullptr);
        for (const char* z : {"http_proxy", "HTTP_PROXY", "no_proxy"}) unsetenv(z);
    }
    // Installs a new seam built from the current nazwy_. With sedzia_peera false no peer
    // translation is set, so the reader sees the loopback address it is really connected to.
    void ustaw(bool sedzia_peera = true) {
        auto s = std::make_shared<SiecTestowa>();
        // The lookup works on this copy, so a test that edits nazwy_ later must call ustaw() again
        // for the change to count.
        auto nazwy = nazwy_;
        s->rozwiaz = [nazwy](const std::string& h) -> std::optional<std::vector<std::string>> {
            auto it = nazwy.find(h);
            if (it == nazwy.end()) return std::nullopt;
            return it->second;
        };
        // Only the address is replaced, never the port, so test addresses must carry the port of
        // their fake. The proxy's private address is sent to loopback too; other targets, IPv6
        // ones included, are left as they are.
        s->dokad = [this](sockaddr_storage& a, socklen_t&) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
            if (a.ss_family == AF_INET && (v4->sin_addr.s_addr == inet_addr(PUBLICZNY) ||
                                           v4->sin_addr.s_addr == inet_addr(proxy_ip_.c_str())))
                v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        };
        if (sedzia_peera)
            s->peer = [](const std::string& ip) { return ip == "127.0.0.1" ? PUBLICZNY : ip; };
        _ustaw_siec_testowa(s);
    }
    // The port is part of the result, so this one string serves both as the address to fetch and
    // as the expected value in records and returned addresses.
    std::string adres(const FakeHttp& f, const std::string& host = "firma.test",
                      const std::string& s = "/") {
        return "http://" + host + ":" + std::to_string(f.port()) + s;
    }
    std::map<std::string, std::vector<std::string>> nazwy_;
    std::string proxy_ip_ = "10.0.0.5";
};

// The page offers each extractor something to find next to something to leave out: a profile link
// beside a share link and a script link, a contact page beside one on a subdomain. The port is
// needed for the subdomain link, so that it differs from the site in its host only.
std::string strona_glowna(int port) {
    std::string p = std::to_string(port);
    return R"(<!DOCTYPE html><html><head><title>Firma Test &amp; Syn</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="generator" content="WordPress 4.9.8 - http://wordpress.org">
<meta name="description" content="Instalacje sanitarne i grzewcze">
<script src="/wp-content/themes/x/jquery-1.12.js"></script>
<script>gtag('config', 'G-1');</script></head><body>
<div><a href="/impressum">Impressum</a> <a href="kontakt">Kontakt</a> <a href="/o-nas">O nas</a>
<a href="http://sklep.firma.test:)" +
           p + R"(/kontakt">Kontakt sklepu</a></div>
<p>Hydraulik z pasją. Zapraszamy do składania ofert współpracy na adres oferty@firma.test lub biuro@firma.test.</p>
<p>Napisz: <a href="MAILTO:%62iuro%40firma.test?subject=Hej">biuro</a>,
<span class="__cf_email__" data-cfemail="5a33343c351a3c3328373b742e3f292e">[email&#160;protected]</span></p>
<a href="https://www.facebook.com/firmatest">Facebook</a>
<a href="https://www.facebook.com/sharer.php?u=x">Udostępnij</a>
<a href="javascript://www.linkedin.com/%0Aalert%281%29">LinkedIn</a>
<a href="instagram.com/firmatest">Instagram</a>
<footer>© 2020 - 2025 Firma Test</footer></body></html>)";
}

TEST_F(SiecAnalizy, FalszywaWitrynaDajeRekordPoluPoPolu) {
    // A fixed clock makes the invitation's date predictable: the record is expected to carry the
    // day 2026-01-31, which comes from this start time and not from the page.
    testy::ZegarTestowy zegar(1767225600.0 + 86400 * 30);  // 31 January 2026
    // The letter ł is written as the single byte B3, and the answer for this page names no
    // charset. The reader has to find the encoding from the bytes; the check of the fragment at
    // the end passes only if B3 was read as ł.
    std::string kontakt_cp1250 =
        "<html><body><h1>Kontakt</h1><p>Firma Test, ul. D\xB3uga 5/3, 00-950 Warszawa</p>"
        "<p>Tel. 22 123 45 67, poczta: kontakt (at) firma [dot] test</p></body></html>";
    // Two directors share one role line, but only one mailbox is given, and it holds the surname
    // of the first. The record must therefore pair it with that person and leave the second with a
    // null mailbox.
    std::string impressum =
        R"(<html><body><h2>Impressum</h2><p>Geschäftsführer: Jan Kowalski, Anna Nowak</p>
<p>Registergericht: Amtsgericht Köln HRB 12345</p><p>E-Mail: kowalski@firma.test</p>
<p>Hauptstraße 12, 10115 Berlin</p></body></html>)";
    FakeHttp f;
    int port = f.port();
    f.ustaw([&](const ZadanieHttp& z) {
        if (z.sciezka == "/") return html(strona_glowna(port));
        if (z.sciezka == "/robots.txt")
            return html("User-agent: *\nDisallow: /o-nas\n", "text/plain");
        if (z.sciezka == "/kontakt") return html(kontakt_cp1250, "text/html");
        if (z.sciezka == "/impressum") {
            // The Impressum travels packed, so everything the record takes from it, such as the
            // register number and the directors, also proves that subpages are unpacked.
            OdpowiedzHttp o = html(gzip(impressum));
            o.naglowki.emplace_back("Content-Encoding", "gzip");
            return o;
        }
        OdpowiedzHttp o;
        o.status = 404;
        return o;
    });
    // One word of each list is on the page and one is not. The page says "Hydraulik" while the
    // list has "hydraulika", so the match has to accept another ending of the word; "dachy" and
    // "hurt" must not be reported.
    json icp = {{"slowa_pozytywne", {"hydraulika", "dachy"}},
                {"slowa_negatywne", {"pasją", "hurt"}}};
    std::string www = "http://firma.test:" + std::to_string(port);
    json r = analizuj(www, icp);

    EXPECT_EQ(r["www"], www);
    EXPECT_EQ(r["dostep"], "ok");
    EXPECT_EQ(r["https"], false);
    // The keys are compared as a sequence, so their order is fixed as well as their set. A new
    // field has to be added to this list at the place where the record puts it.
    std::vector<std::string> klucze;
    for (const auto& [k, _] : r.items()) klucze.push_back(k);
    EXPECT_EQ(klucze, (std::vector<std::string>{"www",
                                                "dostep",
                                                "fakty",
                                                "social",
                                                "technologia",
                                                "analityka",
                                                "emaile",
                                                "kontakty",
                                                "zaproszenie",
                                                "impressum_url",
                                                "rejestr",
                                                "slowa_pozytywne",
                                                "slowa_negatywne",
                                                "rok_na_stronie",
                                                "https",
                                                "adres",
                                                "mobile",
                                                "kreator",
                                                "stara_technologia",
                                                "tytul",
                                                "opis",
                                                "fragment"}));
    EXPECT_EQ(r["fakty"], json::array());
    EXPECT_EQ(r["social"], (json{{"Facebook", "https://www.facebook.com/firmatest"},
                                 {"Instagram", "instagram.com/firmatest"}}));
    EXPECT_EQ(r["technologia"], (json{"WordPress"}));
    EXPECT_EQ(r["analityka"], (json{"Google Analytics"}));
    // Addresses follow the order in which pages were read: home page, Impressum, contact page. The
    // office mailbox stands on the home page twice, as plain text and percent-encoded in a link
    // with a subject, and is listed once.
    EXPECT_EQ(r["emaile"], (json{"biuro@firma.test", "info@firma.test", "oferty@firma.test",
                                 "kowalski@firma.test", "kontakt@firma.test"}))
        << r["emaile"].dump();
    EXPECT_EQ(r["kontakty"], (json{{{"imie_nazwisko", "Jan Kowalski"},
                                    {"rola", "Geschäftsführer"},
                                    {"zrodlo_url", adres(f, "firma.test", "/impressum")},
                                    {"email", "kowalski@firma.test"}},
                                   {{"imie_nazwisko", "Anna Nowak"},
                                    {"rola", "Geschäftsführer"},
                                    {"zrodlo_url", adres(f, "firma.test", "/impressum")},
                                    {"email", nullptr}}}));
    ASSERT_TRUE(r["zaproszenie"].is_object());
    EXPECT_EQ(r["zaproszenie"]["email"], "oferty@firma.test");
    EXPECT_EQ(r["zaproszenie"]["url"], www);  // the final address as requested
    EXPECT_EQ(r["zaproszenie"]["data"], "2026-01-31");
    EXPECT_TRUE(tekst::zawiera(r["zaproszenie"]["cytat"].get<std::string>(),
                               "Zapraszamy do składania ofert"));
    EXPECT_TRUE(tekst::zawiera(r["zaproszenie"]["html"].get<std::string>(),
                               "Zapraszamy do składania ofert"));
    EXPECT_EQ(r["impressum_url"], adres(f, "firma.test", "/impressum"));
    EXPECT_EQ(r["rejestr"], "HRB 12345");
    EXPECT_EQ(r["slowa_pozytywne"], (json{"hydraulika"}));
    EXPECT_EQ(r["slowa_negatywne"], (json{"pasją"}));
    EXPECT_EQ(r["rok_na_stronie"], 2025);
    // Two pages give a postal address, Berlin in the Impressum and Warsaw on the contact page. The
    // record keeps the one from the Impressum.
    EXPECT_EQ(r["adres"], (json{{"adres", "Hauptstraße 12, 10115 Berlin"}, {"miasto", "Berlin"}}));
    EXPECT_EQ(r["mobile"], true);
    EXPECT_EQ(r["kreator"], nullptr);
    EXPECT_EQ(r["stara_technologia"], (json{"jQuery 1.x", "WordPress 4.9.8"}));
    EXPECT_EQ(r["tytul"], "Firma Test & Syn");
    EXPECT_EQ(r["opis"], "Instalacje sanitarne i grzewcze");
    EXPECT_TRUE(tekst::zawiera(r["fragment"].get<std::string>(),
                               "ul. Długa 5/3, 00-950 Warszawa"));  // cp1250

    // robots.txt forbade /o-nas: never requested; the subdomain link is no candidate.
    std::vector<std::string> sciezki;
    for (const auto& z : f.zadania()) sciezki.push_back(z.sciezka);
    EXPECT_EQ(sciezki, (std::vector<std::string>{"/", "/robots.txt", "/impressum", "/kontakt"}));
    for (const auto& z : f.zadania()) {
        EXPECT_EQ(z.naglowek("user-agent"), zrodla::UA);
        EXPECT_EQ(z.naglowek("accept-encoding"), "gzip");
        EXPECT_EQ(z.naglowek("accept-language"), "pl,de;q=0.8,en;q=0.5");
    }

    // The company card supplies what the page cannot: the trade code that matches the target list
    // below, and the Google rating. Its domain is what makes a mailbox count as one of the
    // company's own.
    json karta = {{"nazwa", "Firma Test Sp. z o.o."},
                  {"domena", "firma.test"},
                  {"zrodlo", "ceidg"},
                  {"typy", "4322Z"},
                  {"opinie_google", 25},
                  {"ocena_google", 4.7}};
    json cele = {{"pkd_cel", {"4322Z"}}};
    auto [pkt, why] = ocen(karta, r, cele);
    EXPECT_EQ(why,
              (json{"+35 branża zgodna z profilem (PKD 4322Z)", "+12 sygnały trafności: hydraulika",
                    "-25 dyskwalifikatory: pasją", "+15 jest adres e-mail: biuro@firma.test",
                    "+20 osoba decyzyjna w Impressum: Jan Kowalski (Geschäftsführer)",
                    "+10 imienny e-mail tej osoby w domenie firmy", "+10 e-mail w domenie firmy",
                    "+5 strona aktualizowana (© 2025)", "+4 profile: Facebook, Instagram",
                    "+5 opinie Google: 25 (śr. 4.7)"}))
        << why.dump();
    // The reasons show +35 and +12 for the match, yet the sum takes 40 for both, so these points
    // are capped. The total is 40 - 25 + 15 + 20 + 10 + 10 + 5 + 4 + 5 = 84, where adding up the
    // printed reasons would give 91.
    EXPECT_EQ(pkt, 40 - 25 + 15 + 20 + 10 + 10 + 5 + 4 + 5);

    // The same card and record scored in the other mode: here a missing HTTPS and old technology
    // earn points, and the trade match is not counted. The total is 15 + 15 + 15 + 5 - 25 = 25.
    cele["tryb_oceny"] = "potrzeba_strony";
    auto [pkt2, why2] = ocen(karta, r, cele);
    EXPECT_EQ(why2, (json{"+15 brak HTTPS (przeglądarka pokazuje „niezabezpieczona”)",
                          "+15 stara technologia: jQuery 1.x, WordPress 4.9.8",
                          "+15 aktywna firma: 25 opinii Google (śr. 4.7)",
                          "+5 jest e-mail: biuro@firma.test", "-25 dyskwalifikatory: pasją"}))
        << why2.dump();
    EXPECT_EQ(pkt2, 15 + 15 + 15 + 5 - 25);
}

// Each target is refused before any socket is opened, as the first address and behind a
// redirect from a page that answers.
TEST_F(SiecAnalizy, OdmowioneCeleNieOtwierajaGniazda) {
    FakeHttp f;
    const std::string lokalna = "adres w sieci lokalnej";
    struct Wiersz {
        std::string cel, powod;
    };
    // The numeric rows are different spellings of the loopback address: hexadecimal, one decimal
    // number, a shortened form and octal. The bracketed rows include IPv6 forms that carry an IPv4
    // address inside. A check that compared the text of the host would let them through; these
    // rows need the parsed address to be judged.
    const std::vector<Wiersz> wiersze = {
        {"http://127.0.0.1/", lokalna},
        {"http://127.0.0.1:" + std::to_string(f.port()) + "/", lokalna},
        {"http://10.0.0.1/", lokalna},
        {"http://169.254.169.254/latest/meta-data/", lokalna},
        {"http://[::1]/", lokalna},
        {"http://[::ffff:127.0.0.1]/", lokalna},
        {"http://[64:ff9b::a00:1]/", lokalna},
        {"http://[2002:c000:204::1]/", lokalna},
        {"http://0x7f000001/", lokalna},
        {"http://2130706433/", lokalna},
        {"http://127.1/", lokalna},
        {"http://017700000001/", lokalna},
        {"http://prywatna.test/", lokalna},
        {"http://mieszana.test/", lokalna},
        {"http://localhost:8765/", lokalna},
        {"ftp://firma.test/plik", "niedozwolony adres (ftp)"},
        {"file:///etc/passwd", "niedozwolony adres (file)"},
        {"javascript:alert(1)", "niedozwolony adres (javascript)"},
        {"//firma.test/", "niedozwolony adres (brak schematu)"},
        {"http:///sciezka", "niedozwolony adres (http)"},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.cel);
        // Only differences of this counter are compared, because earlier rows have already added
        // to it. An unchanged value shows the refusal came before a socket was opened, not merely
        // before data was sent.
        long przed = _otwarte_gniazda();
        try {
            pobierz(w.cel);
            ADD_FAILURE() << "fetched";
        } catch (const Zablokowana& e) {
            // The exception carries the bare reason; powod_bledu puts "pominięta: " in front of it
            // for the record. Both texts are fixed here.
            EXPECT_EQ(std::string(e.what()), w.powod);
            EXPECT_EQ(powod_bledu(e), "pominięta: " + w.powod);
        }
        EXPECT_EQ(_otwarte_gniazda(), przed);

        // Targets without a host of their own resolve against the redirecting page.
        if ((w.cel.rfind("http", 0) != 0 && w.cel.rfind("ftp", 0) != 0) ||
            w.cel.rfind("http:///", 0) == 0)
            continue;
        // One queued answer is enough: the first request gets the redirect, and the target must be
        // refused without a second request. The request counter below confirms this with exactly
        // one more.
        f.kolejka({przekieruj(w.cel)});
        std::size_t zadan = f.ile();
        przed = _otwarte_gniazda();
        try {
            pobierz(adres(f));
            ADD_FAILURE() << "fetched behind a redirect";
        } catch (const Zablokowana& e) {
            EXPECT_EQ(std::string(e.what()), w.powod);
        }
        EXPECT_EQ(_otwarte_gniazda(), przed + 1);  // the redirecting page only
        EXPECT_EQ(f.ile(), zadan + 1);
    }
    // file: and gopher: redirects end as the HTTP error of the redirect.
    for (const std::string cel : {"file:///etc/passwd", "gopher://firma.test/"}) {
        SCOPED_TRACE(cel);
        f.kolejka({przekieruj(cel, 301)});
        try {
            pobierz(adres(f));
            ADD_FAILURE();
        } catch (const HTTPError& e) {
            EXPECT_EQ(e.status(), 301);
            EXPECT_EQ(powod_bledu(e), "strona nie odpowiada (HTTP 301)");
        }
    }
}

// The name resolves to an allowed public address but the connection ends on loopback, so the check
// before connecting has nothing to object to. Only the check of the connected peer can refuse it,
// and it has to do so before the request is written.
TEST_F(SiecAnalizy, PolaczenieDoPetliZwrotnejOdrzucanePoPolaczeniu) {
    ustaw(false);  // the peer is judged as it is: 127.0.0.1
    FakeHttp f;
    f.kolejka({html("<p>sekret</p>")});
    long przed = _otwarte_gniazda();
    try {
        pobierz(adres(f));
        ADD_FAILURE();
    } catch (const Zablokowana& e) {
        EXPECT_EQ(std::string(e.what()), "adres w sieci lokalnej");
    }
    EXPECT_EQ(_otwarte_gniazda(),
              przed + 1);    // the pinned public address passed before the connect
    EXPECT_EQ(f.ile(), 0u);  // nothing was sent on the socket
}

TEST_F(SiecAnalizy, LimityPrzekierowan) {
    FakeHttp f;
    int port = f.port();
    // The handler serves two kinds of endless redirect: "/petla" always points to itself, while a
    // number leads to the next one, so those addresses never repeat. The two kinds meet different
    // limits.
    f.ustaw([&](const ZadanieHttp& z) {
        if (z.sciezka == "/petla") return przekieruj("/petla", 307);
        int n = std::atoi(z.sciezka.c_str() + 1);  // /N redirects to /N+1
        return przekieruj("http://firma.test:" + std::to_string(port) + "/" + std::to_string(n + 1),
                          302);
    });
    try {
        pobierz(adres(f, "firma.test", "/0"));
        ADD_FAILURE();
    } catch (const HTTPError& e) {
        EXPECT_EQ(e.status(), 302);
    }
    EXPECT_EQ(f.ile(), 11u);  // the first request and ten redirects; the eleventh fails
    std::size_t przed = f.ile();
    try {
        pobierz(adres(f, "firma.test", "/petla"));
        ADD_FAILURE();
    } catch (const HTTPError& e) {
        EXPECT_EQ(e.status(), 307);
        EXPECT_EQ(powod_bledu(e), "strona nie odpowiada (HTTP 307)");
    }
    // A repeated address is given up sooner than a chain of new ones. Four redirects to the same
    // address are followed, which makes five requests with the first, and the fifth answer ends
    // it; the chain above gets ten redirects and eleven requests.
    EXPECT_EQ(f.ile() - przed, 5u);  // fails at its fifth redirect
}

TEST_F(SiecAnalizy, ProxyZSieciLokalnejDozwoloneCelPrywatnyNie) {
    FakeHttp proxy;
    proxy.kolejka({html("<p>przez proxy " + std::string(60, 'x') + "</p>")});
    // The proxy sits at a private address, which would be refused as a target. The seam sends it
    // to the fake on loopback, so the test shows that the rule for targets does not apply to the
    // configured proxy.
    setenv("http_proxy", ("http://10.0.0.5:" + std::to_string(proxy.port())).c_str(), 1);
    auto [url, tekst_strony] = pobierz("http://firma.test/");
    EXPECT_EQ(url, "http://firma.test/");
    EXPECT_TRUE(tekst::zawiera(tekst_strony, "przez proxy"));
    ASSERT_EQ(proxy.ile(), 1u);
    // Host names the site and not the proxy, which shows that the request was made for the target
    // and only carried by the proxy.
    EXPECT_EQ(proxy.zadania()[0].naglowek("host"), "firma.test");

    // A private target is refused even when the proxy would make the connection. The socket
    // counter stays the same, so not even the proxy was contacted.
    long przed = _otwarte_gniazda();
    EXPECT_THROW(pobierz("http://prywatna.test/"), Zablokowana);
    EXPECT_EQ(_otwarte_gniazda(), przed);
    EXPECT_EQ(proxy.ile(), 1u);

    setenv("no_proxy", "firma.test", 1);  // bypassed: a direct connection, which the fake is not
    EXPECT_THROW(pobierz("http://firma.test:1/"), std::exception);
    EXPECT_EQ(proxy.ile(), 1u);
}

TEST_F(SiecAnalizy, PobieranieStronTablicaPrzypadkow) {
    FakeHttp f;
    // Longer than the 1,500,000 bytes the reader takes from a body; the expected size below is
    // that limit and not the full 2,000,000.
    std::string duza(2000000, 'a');
    f.ustaw([&](const ZadanieHttp& z) -> OdpowiedzHttp {
        const std::string& s = z.sciezka;
        if (s == "/bez-typu") return html("<p>x</p>", "");
        if (s == "/xhtml") return html("<p>x</p>", "application/xhtml+xml");
        if (s == "/pdf") return html("%PDF", "application/pdf; name=a");
        if (s == "/duza") return html(duza, "text/html");
        // The header and the page disagree about the charset, and the header wins. Byte B1 is ą in
        // ISO-8859-2 but ± in windows-1250, so a wrong choice between these two would show as
        // well.
        if (s == "/iso")
            return html("<meta charset=utf-8><p>\xB3\xB1</p>", "text/html; charset=ISO-8859-2");
        // A charset name nobody knows is passed over and the page's own meta tag decides, which
        // turns B3 into ł.
        if (s == "/nieznany")
            return html("<meta charset=\"windows-1250\"><p>\xB3</p>", "text/html; charset=x-nic");
        // No charset is given anywhere, and a lone E9 before "<" is not valid UTF-8, so the text
        // can only come from the single-byte fallback.
        if (s == "/cp1252") return html("<p>caf\xE9</p>", "text/html");
        if (s == "/xgzip") {
            OdpowiedzHttp o = html(gzip("<p>x</p>"));
            o.naglowki.emplace_back("Content-Encoding", "x-gzip");
            return o;
        }
        if (s == "/zly-gzip") {
            OdpowiedzHttp o = html("nie gzip");
            o.naglowki.emplace_back("Content-Encoding", "gzip");
            return o;
        }
        // The first 60 bytes are a proper gzip start that stops too early. This has to be told
        // apart from a body that was never gzip: the table below expects EOFError here and
        // BadGzipFile there.
        if (s == "/uciety-gzip") {
            OdpowiedzHttp o = html(gzip(std::string(100000, 'q') + "koniec").substr(0, 60));
            o.naglowki.emplace_back("Content-Encoding", "gzip");
            return o;
        }
        // Twenty million spaces pack into a small body that passes the read limit easily. The
        // second limit, on the unpacked text, has to stop it, so 6,000,000 characters come back.
        if (s == "/bomba") {
            OdpowiedzHttp o = html(gzip(std::string(20000000, ' ')));
            o.naglowki.emplace_back("Content-Encoding", "gzip");
            return o;
        }
        OdpowiedzHttp o;
        // The remaining paths are status codes: for "/404" the text after the slash is read as
        // 404. Named paths must therefore be handled above this point.
        o.status = std::atoi(s.c_str() + 1);
        return o;
    });
    auto tekst_z = [&](const std::string& s) { return pobierz(adres(f, "firma.test", s)).second; };
    EXPECT_EQ(tekst_z("/bez-typu"), "<p>x</p>");
    EXPECT_EQ(tekst_z("/xhtml"), "<p>x</p>");
    EXPECT_EQ(tekst_z("/duza").size(), 1500000u);
    EXPECT_EQ(tekst_z("/iso"), "<meta charset=utf-8><p>łą</p>");
    EXPECT_EQ(tekst_z("/nieznany"), "<meta charset=\"windows-1250\"><p>ł</p>");
    EXPECT_EQ(tekst_z("/cp1252"), "<p>café</p>");
    EXPECT_EQ(tekst_z("/bomba").size(), 6000000u);
    EXPECT_NE(tekst_z("/xgzip"), "<p>x</p>");  // left as it came

    struct Blad {
        std::string sciezka, powod;
    };
    for (const auto& b : std::vector<Blad>{
             {"/pdf", "pominięta: to nie jest strona HTML (application/pdf)"},
             {"/404", "strona nie odpowiada (HTTP 404, adres nie istnieje)"},
             {"/410", "strona nie odpowiada (HTTP 410, adres nie istnieje)"},
             {"/403", "strona blokuje automaty (HTTP 403), sprawdź ręcznie"},
             {"/429", "strona blokuje automaty (HTTP 429), sprawdź ręcznie"},
             {"/500", "strona nie odpowiada (HTTP 500)"},
             {"/zly-gzip", "nie udało się odczytać strony (BadGzipFile), sprawdź ręcznie"},
             {"/uciety-gzip", "nie udało się odczytać strony (EOFError), sprawdź ręcznie"},
         }) {
        SCOPED_TRACE(b.sciezka);
        std::size_t przed = f.ile();
        try {
            pobierz(adres(f, "firma.test", b.sciezka));
            ADD_FAILURE();
        } catch (const std::exception& e) {
            // The reasons separate three situations: a page that is gone or a server that fails, a
            // site that turns automatic readers away (403 and 429), and content that could not be
            // read. The last two ask for a check by hand.
            EXPECT_EQ(powod_bledu(e), b.powod);
        }
        // HTTP answers and a body that is not gzip get no www retry
        if (b.sciezka != "/zly-gzip") {
            EXPECT_EQ(f.ile() - przed, 1u);
        }
    }
}

// A non-ASCII host in any letter case is resolved, connected to and named in Host in its IDNA
// form; the address returned keeps the host as written.
TEST_F(SiecAnalizy, HostNieAsciiWielkimiLiteramiWFormieIdna) {
    struct Wiersz {
        const char* host;
        const char* idna;
        // The expected host needs its own column because the rows differ: the one written fully in
        // lowercase comes back in its IDNA form, while those with a capital letter come back as
        // written, user part included.
        const char* zwrocony;  // the host of the address returned
    };
    const std::vector<Wiersz> wiersze = {
        {"Kożonka.TEST", "xn--koonka-qpb.test", "Kożonka.TEST"},
        {"KOŻONKA.test", "xn--koonka-qpb.test", "KOŻONKA.test"},
        {"kożonka.test", "xn--koonka-qpb.test", "xn--koonka-qpb.test"},
        {"Żółwik.test", "xn--wik-fna90bfl.test", "Żółwik.test"},
        {"jan@Kożonka.TEST", "xn--koonka-qpb.test", "jan@Kożonka.TEST"},
        {"jan:Żółw@Kożonka.TEST", "xn--koonka-qpb.test", "jan:Żółw@Kożonka.TEST"},
    };
    // Only the encoded names are in the table, so a lookup with the name as written would fail as
    // a missing domain.
    nazwy_ = {{"xn--koonka-qpb.test", {PUBLICZNY}}, {"xn--wik-fna90bfl.test", {PUBLICZNY}}};
    ustaw();
    FakeHttp f([](const ZadanieHttp&) { return html("<p>" + std::string(80, 'k') + "</p>"); });
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.host);
        std::size_t przed = f.ile();
        auto [url, tekst_strony] = pobierz(adres(f, w.host, "/o-nas"));
        ASSERT_EQ(f.ile() - przed, 1u);  // no www variant
        // Host holds the encoded name and the port. In the rows with a user part before the @,
        // that part must not appear here, although the returned address keeps it.
        EXPECT_EQ(f.zadania().back().naglowek("host"),
                  std::string(w.idna) + ":" + std::to_string(f.port()));
        EXPECT_EQ(f.zadania().back().sciezka, "/o-nas");
        EXPECT_EQ(url, adres(f, w.zwrocony, "/o-nas"));
    }
}

TEST_F(SiecAnalizy, WariantWwwPoBledzieHosta) {
    FakeHttp f;
    f.kolejka({html("<p>" + std::string(80, 'w') + "</p>")});
    nazwy_.erase("firma.test");  // only the www variant exists
    ustaw();
    auto [url, _] = pobierz(adres(f, "firma.test", "/a?b=1#c"));
    // The retry changes only the host: port, path and query stay. The fragment is gone from the
    // result, although _inny_www itself keeps one, as its own check further down shows.
    EXPECT_EQ(url, adres(f, "www.firma.test", "/a?b=1"));
    EXPECT_EQ(f.zadania().back().naglowek("host"), "www.firma.test:" + std::to_string(f.port()));

    try {
        pobierz("http://nikt.test/");
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_EQ(powod_bledu(e), "strona nie odpowiada (domena nie istnieje)");
    }
    // The swap works in both directions, so a www address gets its plain form. A host without a
    // dot and literal IP addresses have no such variant, and for them the result is empty.
    EXPECT_EQ(_inny_www("http://www.firma.test:81/x?y#z"), "http://firma.test:81/x?y#z");
    EXPECT_EQ(_inny_www("http://localhost/"), std::nullopt);
    EXPECT_EQ(_inny_www("http://10.0.0.1/"), std::nullopt);
    EXPECT_EQ(_inny_www("http://[::1]/"), std::nullopt);
}

// Only a name that does not exist marks the site as not working; a name service that fails or
// cannot be reached for now (an outage, a laptop offline) leaves a reason to check by hand.
TEST_F(SiecAnalizy, AwariaUslugiNazwNieZnaczyZeDomenyNieMa) {
    struct Wiersz {
        const char* nazwa;
        int kod;
        const char* powod;
    };
    const std::vector<Wiersz> wiersze = {
        {"EAI_AGAIN", EAI_AGAIN, "nie udało się odczytać strony (gaierror), sprawdź ręcznie"},
        {"EAI_FAIL", EAI_FAIL, "nie udało się odczytać strony (gaierror), sprawdź ręcznie"},
        {"EAI_NONAME", EAI_NONAME, "strona nie odpowiada (domena nie istnieje)"},
        {"EAI_NODATA", EAI_NODATA, "strona nie odpowiada (domena nie istnieje)"},
    };
    FakeHttp f([](const ZadanieHttp&) { return html("<p>" + std::string(80, 'x') + "</p>"); });
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        // This seam sets only the error code of the name service and no table of names. Each code
        // thus goes through the reader's own translation into an error and then into a reason.
        auto s = std::make_shared<SiecTestowa>();
        std::vector<std::string> pytane;
        s->kod_nazwy = [&](const std::string& h) {
            pytane.push_back(h);
            return w.kod;
        };
        _ustaw_siec_testowa(s);
        try {
            pobierz(adres(f));
            ADD_FAILURE();
        } catch (const std::exception& e) {
            EXPECT_EQ(powod_bledu(e), w.powod);
            // The prefix "strona nie odpowiada" marks a site as not working, so it is checked
            // apart from the full text: only the two codes for a missing name may produce it.
            EXPECT_EQ(tekst::zaczyna(powod_bledu(e), "strona nie odpowiada"),
                      w.kod == EAI_NONAME || w.kod == EAI_NODATA);
        }
        // The name service is asked for the www variant too; nothing is sent.
        EXPECT_EQ(pytane, (std::vector<std::string>{"firma.test", "www.firma.test"}));
        // analizuj does not throw here; it puts the same reason into the record. It asks the name
        // service again and so adds to pytane, which is why the list is compared before this call.
        EXPECT_EQ(analizuj(adres(f), json::object())["dostep"], w.powod);
    }
    EXPECT_EQ(f.ile(), 0u);
}

TEST_F(SiecAnalizy, PolaczenieOdrzuconeToStronaNieOdpowiada) {
    int port;
    {
        // The fake lives just long enough to get a port number. Once it is destroyed nothing
        // listens there, so the connection is refused at once instead of timing out.
        FakeHttp zamkniety;
        port = zamkniety.port();
    }
    try {
        pobierz("http://firma.test:" + std::to_string(port) + "/");
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_EQ(powod_bledu(e), "strona nie odpowiada (ConnectionRefusedError)");
    }
}

TEST_F(SiecAnalizy, RobotsZakazujeStronyGlownej) {
    FakeHttp f;
    f.ustaw([&](const ZadanieHttp& z) {
        // The group naming this program replaces the general one and is not added to it. The
        // general group forbids everything, yet the home page is allowed and only /kontakt is
        // refused; an agent with another name falls under the general group.
        if (z.sciezka == "/robots.txt")
            return html("User-agent: valmo\nDisallow: /kontakt\n\nUser-agent: *\nDisallow: /\n",
                        "text/plain");
        return html("<p>" + std::string(80, 'r') + "</p>");
    });
    auto r = _robots(adres(f));
    EXPECT_TRUE(r.can_fetch(zrodla::UA, adres(f)));
    EXPECT_FALSE(r.can_fetch(zrodla::UA, adres(f, "firma.test", "/kontakt")));
    EXPECT_FALSE(r.can_fetch("Inny/1.0", adres(f)));

    f.ustaw([&](const ZadanieHttp& z) {
        if (z.sciezka == "/robots.txt") return html("User-agent: *\nDisallow: /\n", "text/plain");
        return html("<p>" + std::string(80, 'r') + "</p>");
    });
    json rekord = analizuj(adres(f), json::object());
    EXPECT_EQ(rekord["dostep"], "robots.txt zabrania");
    // A record that ends early has 14 fields, against the 22 of a full analysis listed in the
    // first test.
    EXPECT_EQ(rekord.size(), 14u);
    // The three requests are robots.txt from the direct _robots call above, then the home page and
    // robots.txt from analizuj.
    EXPECT_EQ(f.ile(), 3u);  // the home page was fetched before the rules were read

    // The rules answer with status 403 here. That counts as having no rules, so the home page
    // stays allowed.
    f.ustaw([&](const ZadanieHttp& z) {
        OdpowiedzHttp o = html("<p>" + std::string(80, 'r') + "</p>");
        if (z.sciezka == "/robots.txt") o.status = 403;
        return o;
    });
    EXPECT_TRUE(_robots(adres(f)).can_fetch(zrodla::UA, adres(f)));
}

TEST_F(SiecAnalizy, WczesneWynikiAnalizy) {
    // An empty text and a null address take the same early way out: a short record and no request.
    // A bare profile address also ends early, and the record shows it with https put in front.
    EXPECT_EQ(analizuj("", json::object())["dostep"], "brak strony");
    EXPECT_EQ(analizuj(nullptr, json::object()).size(), 14u);
    json s = analizuj("facebook.com/firma", json::object());
    EXPECT_EQ(s["dostep"], "tylko profil w mediach społecznościowych");
    EXPECT_EQ(s["social"], (json{{"Facebook", "https://facebook.com/firma"}}));

    FakeHttp f;
    // The limit is 50 visible characters. Here 49 letters stand beside 500 characters of script,
    // which do not count, so the page is taken as empty; the next page has exactly 50 and passes.
    f.kolejka({html("<html><script>" + std::string(500, 'x') + "</script><p>" +
                    std::string(49, 'a') + "</p>")});
    json pusta = analizuj(adres(f), json::object());
    EXPECT_EQ(pusta["dostep"], "strona pusta albo budowana tylko skryptem, sprawdź ręcznie");
    EXPECT_EQ(pusta.size(), 14u);
    f.kolejka({html("<p>" + std::string(50, 'a') + "</p>")});
    EXPECT_EQ(analizuj(adres(f), json::object())["dostep"], "ok");
    // This page shows no text at all and still counts as readable, because its refresh tag sends
    // the visitor elsewhere. The length rule has to make an exception for it.
    f.kolejka({html("<meta http-equiv=Refresh content=0;url=/x>")});
    EXPECT_EQ(analizuj(adres(f), json::object())["dostep"], "ok");
}

// A server whose certificate no one signed: a certificate problem, never "does not respond".
TEST_F(SiecAnalizy, NiezaufanyCertyfikatToProblemZCertyfikatem) {
    if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl tool";
    namespace fs = std::filesystem;
    fs::path kat = fs::temp_directory_path() / ("analiza-tls-" + std::to_string(::getpid()));
    fs::create_directories(kat);
    std::string klucz = (kat / "k.pem").string(), cert = (kat / "c.pem").string();
    // The certificate is valid today and names the right host, both as its subject and as an
    // alternative name. The missing trusted signature is then its only fault, so the reason cannot
    // come from a wrong name or date.
    ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=firma.test -addext "
                           "subjectAltName=DNS:firma.test -days 1 -keyout " +
                           klucz + " -out " + cert + " >/dev/null 2>&1")
                              .c_str()),
              0);
    // Binding without a port lets the system choose a free one, and getsockname writes it back
    // into the structure. The socket is then closed so that openssl can take the port; the filled
    // structure is used again below to test the connection.
    int g = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t d = sizeof a;
    ASSERT_EQ(::bind(g, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::getsockname(g, reinterpret_cast<sockaddr*>(&a), &d);
    int port = ntohs(a.sin_port);
    ::close(g);
    pid_t pid = ::fork();
    if (pid == 0) {
        // The tool's output would mix with the test's own. If the program cannot be started, the
        // child has to leave through _exit, so that it neither runs the parent's exit handlers nor
        // carries on with the tests.
        int nul = ::open("/dev/null", O_WRONLY);
        ::dup2(nul, 1);
        ::dup2(nul, 2);
        std::string p = "127.0.0.1:" + std::to_string(port);
        ::execlp("openssl", "openssl", "s_server", "-accept", p.c_str(), "-cert", cert.c_str(),
                 "-key", klucz.c_str(), "-www", "-quiet", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Wait until the server accepts connections.
    for (int i = 0; i < 250; ++i) {
        // A fresh socket is made for each try, since one whose connect failed cannot be relied on
        // for another. With 250 tries 20 ms apart the wait ends after about 5 seconds.
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        bool jest = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        if (jest) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The reason is kept in a variable so that the server can be stopped, waited for and its
    // folder removed before anything is checked.
    std::string powod;
    try {
        pobierz("https://firma.test:" + std::to_string(port) + "/");
    } catch (const std::exception& e) {
        powod = powod_bledu(e);
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    fs::remove_all(kat);
    EXPECT_EQ(powod, "problem z certyfikatem SSL, sprawdź ręcznie");
}

// Legal-notice pages first, then address order; the first link to an address fixes its
// priority; subdomains are no candidates; a page that fails is not replaced.
TEST_F(SiecAnalizy, WyborPodstron) {
    FakeHttp f;
    const std::string p = std::to_string(f.port());
    // The order and wording of the links matter. "/zz" is a legal notice by its link text alone,
    // while "/about" is linked first as "About", so its later "Impressum" link must not move it
    // forward.
    const std::string glowna =
        "<p>" + std::string(60, 'g') + "</p><a href=/team>Team</a><a href=/about>About</a>" +
        "<a href=/kontakt>Kontakt</a><a href=/zz>Impressum</a><a href=/about>Impressum</a>" +
        "<a href=http://sklep.firma.test:" + p + "/kontakt>Kontakt</a>" +
        "<a href=http://www.firma.test:" + p + "/about-us>o nas</a>" +
        // A browser opens evil.test here, whatever a plain splitter reads.
        "<a href=http://evil.test\\@firma.test:" + p + "/kontakt-obcy>Kontakt</a>";
    const std::string prawna = "<p>Geschäftsführer: Jan Kowalski</p><p>HRB 111</p>";
    f.ustaw([&](const ZadanieHttp& z) {
        if (z.sciezka == "/") return html(glowna);
        if (z.sciezka == "/robots.txt") return html("", "text/plain");
        // This page takes up one of the three places and then fails. If failures were replaced,
        // "/team" would show up in the first list of requests.
        if (z.sciezka == "/about") {
            OdpowiedzHttp o;
            o.status = 500;
            return o;
        }
        return html(z.sciezka == "/zz" ? prawna
                                       : "<p>Geschäftsführer: Jan Kowalski</p><p>HRB 222</p>");
    });
    json r = analizuj(adres(f), json::object());
    std::vector<std::string> sciezki;
    for (const auto& z : f.zadania()) sciezki.push_back(z.sciezka);
    // /zz by its link text first; then by address: /about (failing, not replaced), /kontakt.
    EXPECT_EQ(sciezki, (std::vector<std::string>{"/", "/robots.txt", "/zz", "/about", "/kontakt"}));
    EXPECT_EQ(r["impressum_url"], adres(f, "firma.test", "/zz"));
    EXPECT_EQ(r["rejestr"], "HRB 222");   // the last legal-notice page decides
    ASSERT_EQ(r["kontakty"].size(), 2u);  // the same person on two legal-notice pages
    EXPECT_EQ(r["kontakty"][1]["zrodlo_url"], adres(f, "firma.test", "/kontakt"));

    std::size_t przed = f.ile();
    // The third argument is the number of subpages, here more than there are candidates, so all of
    // them appear. Sorting uses the whole address and not the path alone: "/about-us" on the www
    // host comes after "/team" on the plain host.
    analizuj(adres(f), json::object(), 9);
    std::vector<std::string> wszystkie;
    for (std::size_t i = przed; i < f.ile(); ++i) wszystkie.push_back(f.zadania()[i].sciezka);
    // The www host is the same site; the shop's subdomain is not.
    EXPECT_EQ(wszystkie, (std::vector<std::string>{"/", "/robots.txt", "/zz", "/about", "/kontakt",
                                                   "/team", "/about-us"}));

    przed = f.ile();
    analizuj(adres(f), json::object(), 0);
    EXPECT_EQ(f.ile() - przed, 2u);  // the home page and robots.txt only
}

// A server that answers every connection with przed at once, then krople one byte at a time,
// przerwa seconds apart, then po; each connection has its own thread.
class KroplowySerwer {
  public:
    // The listening thread starts last, in the body, when the socket, the port and all members are
    // ready, because it uses them at once.
    KroplowySerwer(std::string przed, std::string krople, std::string po, double przerwa)
        : przed_(std::move(przed)),
          krople_(std::move(krople)),
          po_(std::move(po)),
          przerwa_(przerwa) {
        gniazdo_ = testy::gniazdo_nasluchu(port_);
        nasluch_ = std::thread([this] { petla(); });
    }
    // The order matters. The flag ends the pauses of running answers and the shutdown wakes the
    // blocked accept. Only after the listening thread has been joined can no new worker appear, so
    // the list can be walked; the socket is closed when no thread uses it any more.
    ~KroplowySerwer() {
        stop_ = true;
        ::shutdown(gniazdo_, SHUT_RDWR);
        nasluch_.join();
        for (auto& w : watki_) w.join();
        ::close(gniazdo_);
    }
    int port() const { return port_; }
    int polaczenia() const { return polaczenia_; }

  private:
    void petla() {
        while (!stop_) {
            int k = ::accept(gniazdo_, nullptr, nullptr);
            if (k < 0) return;
            ++polaczenia_;
            watki_.emplace_back([this, k] { obsluz(k); });
        }
    }
    // Reads up to the blank line that ends the request head and ignores what was asked. The parts
    // are then sent one after another, and each is sent only if the send before it worked.
    void obsluz(int k) {
        std::string zadanie;
        char bufor[4096];
        while (zadanie.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(k, bufor, sizeof bufor, 0);
            if (n <= 0) break;
            zadanie.append(bufor, static_cast<std::size_t>(n));
        }
        // The reader may hang up in the middle of an answer, which is what the time-out case does.
        // MSG_NOSIGNAL turns that into a failed send; without it the signal would end the whole
        // test program.
        bool dalej = ::send(k, przed_.data(), przed_.size(), MSG_NOSIGNAL) > 0;
        for (std::size_t i = 0; dalej && i < krople_.size(); ++i) {
            // The pause is slept in slices of 50 ms so that the destructor does not have to wait
            // out a whole gap between two bytes.
            for (double t = 0; t < przerwa_ && !stop_; t += 0.05)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            dalej = !stop_ && ::send(k, &krople_[i], 1, MSG_NOSIGNAL) == 1;
        }
        if (dalej && !po_.empty()) ::send(k, po_.data(), po_.size(), MSG_NOSIGNAL);
        ::close(k);
    }

    std::string przed_, krople_, po_;
    double przerwa_;
    int gniazdo_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    // Counts accepted connections, which is how the tests see a retry: one for a single attempt,
    // two when the www variant was tried as well.
    std::atomic<int> polaczenia_{0};
    std::thread nasluch_;
    std::vector<std::thread> watki_;  // only the listening thread adds to it
};

// The per-wait time-out bounds each single wait for data, not the average speed: a peer that
// sends a byte every 1.5 s is read with a 2 s wait, one that pauses longer than the wait is cut
// (and then its www variant is tried, as after any time-out). A head that comes as slowly is
// waited for in the same way.
TEST_F(SiecAnalizy, CzekanieNaDaneToPojedynczaPrzerwa) {
    const std::string glowa =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 10\r\n"
        "Connection: close\r\n\r\n";
    {
        // Ten bytes 1.5 s apart take about 15 s in all, far more than the 2 s given, but no single
        // wait passes the limit, so the whole body arrives.
        KroplowySerwer s(glowa, "0123456789", "", 1.5);
        auto [url, tekst_strony] =
            pobierz("http://firma.test:" + std::to_string(s.port()) + "/", 2);
        EXPECT_EQ(tekst_strony, "0123456789");
        EXPECT_EQ(s.polaczenia(), 1);  // no www variant
    }
    {
        KroplowySerwer s(glowa, "0123456789", "", 3.5);
        try {
            pobierz("http://firma.test:" + std::to_string(s.port()) + "/", 2);
            ADD_FAILURE();
        } catch (const std::exception& e) {
            EXPECT_EQ(powod_bledu(e), "strona nie odpowiada (TimeoutError)");
        }
        EXPECT_EQ(s.polaczenia(), 2);
    }
    {
        // Here the slow part is the value of a header. The first 17 characters of glowa are its
        // status line with the line end, which was already sent, so substr(17) continues with the
        // remaining headers before the body follows at once.
        KroplowySerwer s("HTTP/1.1 200 OK\r\nX-Krople: ", "0123",
                         "\r\n" + glowa.substr(17) + "abcdefghij", 1.5);
        auto [url, tekst_strony] =
            pobierz("http://firma.test:" + std::to_string(s.port()) + "/", 2);
        EXPECT_EQ(tekst_strony, "abcdefghij");
        EXPECT_EQ(s.polaczenia(), 1);
    }
}

// A site that keeps a request going past the whole-request deadline ends it as a time-out,
// without the www retry.
TEST_F(SiecAnalizy, TerminCalegoZadaniaBezWariantuWww) {
    testy::ZegarTestowy zegar;
    FakeHttp f;
    f.ustaw([&](const ZadanieHttp&) {
        // The handler moves the clock past the 60 s deadline while the request is under way, so
        // the test needs no real waiting. The redirect gives the reader a next step, and it must
        // stop there rather than start it.
        zegar.przesun(61);
        return przekieruj("/dalej");
    });
    try {
        pobierz(adres(f, "firma.test", "/a"));
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_EQ(powod_bledu(e), "strona nie odpowiada (TimeoutError)");
        // A time-out of a single wait leads to a second try with www, as the slow-server test
        // shows. This one must not count as a host problem, and so the request counter stays at
        // one.
        EXPECT_FALSE(_brak_hosta(e));
    }
    EXPECT_EQ(f.ile(), 1u);
}

// The largest page read (6 MB after gzip) full of invitation phrases with no address near any
// of them: the search goes through every match and still ends far inside the 60 s page
// deadline (a position counted from the page start for every match would take tens of
// minutes).
TEST_F(SiecAnalizy, StronaPelnaZaproszenBezAdresuKonczySieSzybko) {
    // The phrase takes 32 bytes in UTF-8, which gives more than 180,000 matches. The margin of 64
    // bytes leaves room for the last phrase and the closing tags, so the page stays just under the
    // 6,000,000 limit and is read whole.
    std::string strona = "<html><body><p>";
    while (strona.size() < 6000000 - 64) strona += "Zapraszamy do składania ofert. ";
    strona += "</p></body></html>";
    FakeHttp f([&](const ZadanieHttp& z) {
        if (z.sciezka != "/") return html("", "text/plain");
        // The page has to be sent packed: plain, it would be cut at 1,500,000 bytes and the search
        // would get only a quarter of the text.
        OdpowiedzHttp o = html(gzip(strona));
        o.naglowki.emplace_back("Content-Encoding", "gzip");
        return o;
    });
    timespec od{}, do_{};
    // The clock counts the CPU time of this thread only, so the fake server's work and a busy
    // machine do not affect the result.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &od);
    json r = analizuj(adres(f), json::object());
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &do_);
    EXPECT_EQ(r["dostep"], "ok");
    EXPECT_EQ(r["zaproszenie"], nullptr);
    double sekundy = static_cast<double>(do_.tv_sec - od.tv_sec) +
                     static_cast<double>(do_.tv_nsec - od.tv_nsec) / 1e9;
    // Half the page deadline: about 3 s of CPU here, 15 s in a sanitizer build.
    EXPECT_LT(sekundy, 30.0);
}

// A name service slower than the lookup bound is a name-service failure, never a dead site. A
// lookup that outlives its bound keeps its thread; at most four of one task do, and while four
// run a new lookup waits for a place within its own bound, then fails without asking the name
// service and without a judgement of the site.
TEST_F(SiecAnalizy, WolnaUslugaNazwOgraniczonaCzasemIWatkami) {
    // A gate that holds every lookup until the test opens it. The threads outlive the calls that
    // started them, so the gate is shared by pointer and not tied to one call.
    struct Zapora {
        std::mutex m;
        std::condition_variable cv;
        bool otwarta = false;
        std::atomic<int> pytania{0};
    };
    auto zapora = std::make_shared<Zapora>();
    auto s = std::make_shared<SiecTestowa>();
    s->czas_nazwy = 0.2;
    s->rozwiaz = [zapora](const std::string&) -> std::optional<std::vector<std::string>> {
        // Counted before the wait, so the number covers the lookups that are stuck as well as
        // those that finish.
        ++zapora->pytania;
        std::unique_lock l(zapora->m);
        zapora->cv.wait(l, [&] { return zapora->otwarta; });
        return std::vector<std::string>{PUBLICZNY};
    };
    _ustaw_siec_testowa(s);
    FakeHttp f([](const ZadanieHttp&) { return html("<p>" + std::string(80, 'x') + "</p>"); });
    ASSERT_EQ(_trwajace_nazwy(), 0);
    const std::string powod = "nie udało się odczytać strony (TimeoutError), sprawdź ręcznie";
    // Calls 0 and 1 each ask for the plain name and the www variant, and all four lookups hang
    // past the 0.2 s bound, which fills the four places. Calls 2 to 4 find none free and must end
    // with BrakMiejscaNazw.
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        try {
            pobierz(adres(f));
            ADD_FAILURE();
        } catch (const BrakMiejscaNazw& e) {
            EXPECT_GE(i, 2) << "a place was free";
        } catch (const std::exception& e) {
            EXPECT_LT(i, 2);
            EXPECT_EQ(powod_bledu(e), powod);
        }
        EXPECT_LE(_trwajace_nazwy(), 4);
        EXPECT_EQ(_czekajace_nazwy(), 0);
    }
    // Two calls asked for the name and its www variant; the other three asked nobody.
    EXPECT_EQ(zapora->pytania.load(), 4);
    EXPECT_EQ(_trwajace_nazwy(), 4);
    // analizuj normally writes a reason into the record, but here it passes the exception on. A
    // lack of places says nothing about the site, so no record is made for it.
    EXPECT_THROW(analizuj(adres(f), json::object()), BrakMiejscaNazw);
    EXPECT_EQ(f.ile(), 0u);
    // Another task's thread has places of its own.
    std::thread([&] {
        try {
            pobierz(adres(f));
            ADD_FAILURE();
        } catch (const std::exception& e) {
            EXPECT_EQ(powod_bledu(e), powod);
        }
    }).join();
    // The second thread started two lookups of its own, plain and www, although the first thread's
    // four were still hanging: 4 + 2 = 6.
    EXPECT_EQ(zapora->pytania.load(), 6);

    {
        // The flag is changed under the lock the waiting lookups use. Otherwise one could test it,
        // miss the notification and sleep on.
        std::lock_guard l(zapora->m);
        zapora->otwarta = true;
    }
    zapora->cv.notify_all();
    // The released threads need a moment to finish. The loop gives them up to about 5 seconds, and
    // the check after it fails if a place was not given back.
    for (int i = 0; i < 5000 && _trwajace_nazwy() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(_trwajace_nazwy(), 0);
    ustaw();
    EXPECT_EQ(pobierz(adres(f)).second, "<p>" + std::string(80, 'x') + "</p>");
}

// A page without a charset that our own read limit or the gzip cap cuts inside a character
// reads as UTF-8, the same as one cut after it; a whole body that ends inside a character is
// not ours to mend and still fails the strict test.
TEST_F(SiecAnalizy, StronaUcietaWZnakuCzytanaJakCala) {
    const std::string poczatek =
        "<html><head><title>Stolarnia Żółw</title></head><body><p>ul. Długa 5, 30-001 "
        "Kraków</p><p>";
    // "ł" begins at byte `od` (0-based), then the page goes on past any limit.
    auto strona = [&](std::size_t od, bool dalej = true) {
        // Filler brings the text to exactly od bytes, so ł takes the bytes od and od + 1. The
        // value of od must not be smaller than the length of poczatek, since the subtraction is
        // unsigned and would wrap round to a huge number.
        std::string s = poczatek + std::string(od - poczatek.size(), 'x') + "ł";
        if (dalej) s += "ąka</p><p>" + std::string(64, 'y') + "</p></body></html>";
        return s;
    };
    struct Wiersz {
        const char* nazwa;
        std::string cialo;
        bool spakowana;
        const char* tytul;
        json adres;
    };
    const json krakow = {{"adres", "ul. Długa 5, 30-001 Kraków"}, {"miasto", "Kraków"}};
    // With a limit of 1,500,000, an offset of 1,499,999 leaves only the first byte of ł inside and
    // 1,499,998 leaves both. The last row cuts its body to 201 bytes itself, so the text falls
    // back to a single-byte reading: the Polish letters of the title turn into pairs of signs and
    // the address loses its ends.
    const std::vector<Wiersz> wiersze = {
        {"read limit inside ł", strona(1500000 - 1), false, "Stolarnia Żółw", krakow},
        {"read limit after ł", strona(1500000 - 2), false, "Stolarnia Żółw", krakow},
        {"gzip cap inside ł", strona(6000000 - 1), true, "Stolarnia Żółw", krakow},
        {"gzip cap after ł", strona(6000000 - 2), true, "Stolarnia Żółw", krakow},
        {"whole body ending inside ł",
         strona(200, false).substr(0, 201),
         false,
         "Stolarnia Ĺ»ĂłĹ‚w",
         {{"adres", "uga 5, 30-001 Krak"}, {"miasto", "Krak"}}},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        FakeHttp f([&](const ZadanieHttp& z) {
            if (z.sciezka != "/") return html("", "text/plain");
            // A packed row meets only the limit on unpacked text, because its repeated filler
            // makes the body sent very small. A plain row meets only the read limit.
            if (!w.spakowana) return html(w.cialo, "text/html");
            OdpowiedzHttp o = html(gzip(w.cialo), "text/html");
            o.naglowki.emplace_back("Content-Encoding", "gzip");
            return o;
        });
        json r = analizuj(adres(f), json::object());
        ASSERT_EQ(r["dostep"], "ok");
        EXPECT_EQ(r["tytul"], w.tytul);
        EXPECT_EQ(r["adres"], w.adres);
    }
}

// The record keeps the first 100 addresses in page order, then up to 100 more at the site's
// domain or its subdomains; a text longer than a mail path may be is no address.
TEST_F(SiecAnalizy, AdresyRekorduOgraniczone) {
    // Makes n addresses numbered from od, whose domain is built from the same word. This lets a
    // row take any part of the same series as its expected result.
    auto adresy = [](const char* wzor, int od, int n) {
        std::vector<std::string> w;
        for (int i = od; i < od + n; ++i)
            w.push_back(wzor + std::to_string(i) + "@" + wzor + ".test");
        return w;
    };
    auto razem = [](std::vector<std::vector<std::string>> czesci) {
        std::vector<std::string> w;
        for (auto& c : czesci) w.insert(w.end(), c.begin(), c.end());
        return w;
    };
    auto z_domeny = [](const char* host, int od, int n) {
        std::vector<std::string> w;
        for (int i = od; i < od + n; ++i) w.push_back("biuro" + std::to_string(i) + "@" + host);
        return w;
    };
    // It is 261 characters long and at the site's own domain, so only its length can keep it out
    // of the record.
    const std::string dlugi = std::string(250, 'd') + "@firma.test";
    struct Wiersz {
        const char* nazwa;
        std::vector<std::string> na_stronie;
        std::vector<std::string> w_rekordzie;
    };
    // In the second row the page shows 120 foreign addresses, 30 at the domain and 150 at a
    // subdomain. The record keeps 100 foreign ones, then 30 and 70 of the site's own, 200 in all;
    // the other 20 foreign and 80 subdomain addresses are dropped.
    const std::vector<Wiersz> wiersze = {
        {"at most 100 unchanged", adresy("inna", 0, 100), adresy("inna", 0, 100)},
        {"then the site's own, subdomains too",
         razem({adresy("inna", 0, 120), z_domeny("firma.test", 0, 30),
                z_domeny("sklep.firma.test", 0, 150)}),
         razem({adresy("inna", 0, 100), z_domeny("firma.test", 0, 30),
                z_domeny("sklep.firma.test", 0, 70)})},
        {"too long for a mail path", razem({{dlugi}, adresy("inna", 0, 3)}), adresy("inna", 0, 3)},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        std::string strona = "<html><body><p>Stolarnia Kowalski, meble na wymiar.</p><p>";
        // The addresses are written in the order of the row, and the record is compared as a list,
        // so the test also fixes that page order is kept within both limits.
        for (const auto& a : w.na_stronie) strona += a + " ";
        strona += "</p></body></html>";
        FakeHttp f([&](const ZadanieHttp& z) {
            return z.sciezka == "/" ? html(strona) : html("", "text/plain");
        });
        json r = analizuj(adres(f), json::object());
        ASSERT_EQ(r["dostep"], "ok");
        EXPECT_EQ(r["emaile"], json(w.w_rekordzie));
    }
}

}  // namespace

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "pelta/analiza.hpp"
#include "pelta/badania.hpp"
#include "pelta/zrodla.hpp"
#include "pelta/zrodla_www.hpp"

namespace {

using pelta::zrodla::czysty_www;
using pelta::zrodla::domena;
using pelta::zrodla::domena_linku;
using pelta::zrodla::formy_domeny;
using pelta::zrodla::wspolna;
using Opc = std::optional<std::string>;

struct Przypadek {
    const char* nazwa;
    std::string wejscie;
    Opc oczekiwane;
};

TEST(CzystyWww, PrzepuszczaTylkoHttpZeZwyklymHostem) {
    const Przypadek przypadki[] = {
        {"pusty", "", std::nullopt},
        {"same_biale", "   ", std::nullopt},
        {"goly_host", "www.firma.de", "https://www.firma.de"},
        {"mailto", "mailto:a@b.pl", std::nullopt},
        {"javascript", "javascript:alert(1)", std::nullopt},
        {"file", "file:///etc/passwd", std::nullopt},
        {"tel_plus", "tel:+48123", std::nullopt},
        {"tel_cyfry_host_bez_kropki", "tel:48123456", std::nullopt},
        {"host_z_portem", "firma.de:8080/kontakt", "https://firma.de:8080/kontakt"},
        {"ftp", "ftp://firma.de", std::nullopt},
        {"jeden_ukosnik", "http:/firma.de", std::nullopt},
        {"host_bez_kropki", "http://localhost/", std::nullopt},
        {"spacja_w_hoscie", "http://fir ma.de", std::nullopt},
        {"wykrzyknik_w_hoscie", "http://firma!.de", std::nullopt},
        {"ipv4", "http://192.168.1.10/x", "http://192.168.1.10/x"},
        {"wielkie_litery_bez_zmian", "HTTPS://FIRMA.DE/Pfad", "HTTPS://FIRMA.DE/Pfad"},
        {"dane_uzytkownika_odrzucone", "http://user:pw@firma.de/", std::nullopt},
        {"udawany_host_przed_malpa", "https://firma.pl@inna.pl/", std::nullopt},
        {"malpa_w_sciezce_zostaje", "https://firma.pl/a@b", "https://firma.pl/a@b"},
        {"przyciete_biale", " \t https://firma.pl/a?b#c ", "https://firma.pl/a?b#c"},
        {"ipv6_bez_kropki", "https://[::1]/", std::nullopt},
        {"niedomkniety_nawias", "https://[firma.de/", std::nullopt},
        {"ipv4_w_nawiasach", "https://[1.2.3.4]/", std::nullopt},
        {"host_unicode", "https://zażółć.pl/", "https://zażółć.pl/"},
        {"nfkc_daje_ukosnik", "https://x\u2100y.com/", std::nullopt},
        {"podkreslnik", "https://a_b.firma.de", "https://a_b.firma.de"},
        {"tab_tylko_przy_podziale", "https://firma.de\t/", "https://firma.de\t/"},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        EXPECT_EQ(czysty_www(p.wejscie), p.oczekiwane);
    }
}

TEST(CzystyWww, TniePo500ZnakachKodowych) {
    std::string dlugi = "https://" + std::string(600, 'a') + ".de";
    EXPECT_EQ(czysty_www(dlugi), dlugi.substr(0, 500));
    std::string polski = "https://zażółć.pl/";
    for (int i = 0; i < 600; ++i) polski += "ł";
    auto wynik = czysty_www(polski);
    ASSERT_TRUE(wynik);
    EXPECT_EQ(pelta::tekst::dlugosc(*wynik), 500u);
    EXPECT_TRUE(pelta::tekst::zaczyna(polski, *wynik));
}

TEST(Domena, DajeHostMalymiLiteramiBezWwwPortuIUzytkownika) {
    const Przypadek przypadki[] = {
        {"pusty", "", std::nullopt},
        {"pelny_adres", "HTTPS://WWW.Firma.DE:8443/kontakt", "firma.de"},
        {"goly_host", "firma.de/x", "firma.de"},
        {"samo_www", "www.", ""},
        {"samo_www_ze_schematem", "http://www.", ""},
        {"uzytkownik", "jan@firma.de", "firma.de"},
        {"uzytkownik_z_haslem", "http://jan:tajne@firma.de/", "firma.de"},
        {"zly_schemat", "1http://x", std::nullopt},
        {"niedomkniety_nawias", "http://[firma.de", std::nullopt},
        {"spacja_na_poczatku", " http://Firma.de", "firma.de"},
        {"unicode", "http://ąę.PL/", "ąę.pl"},
        {"mailto", "mailto:x@y.pl", "y.pl"},
        {"tab_usuniety", "http://a\tb.de", "ab.de"},
        {"nfkc_daje_ukosnik", "x\u2100y.com", std::nullopt},
        {"bez_hosta", "https://:80/", std::nullopt},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        EXPECT_EQ(domena(p.wejscie), p.oczekiwane);
    }
}

// Hosts as Node's new URL() gives them (www. and port dropped as domena drops them).
TEST(DomenaLinku, CzytaAutorytetJakPrzegladarka) {
    const Przypadek przypadki[] = {
        {"ukosnik_przed_malpa", "https://evil.example\\@firma.pl/kontakt", "evil.example"},
        {"port_i_ukosnik", "http://a.pl:80\\@b.pl/", "a.pl"},
        {"uzytkownik_z_haslem", "https://jan:haslo@firma.pl/", "firma.pl"},
        {"dodatkowe_ukosniki", "https:///\\firma.pl/x", "firma.pl"},
        {"malpa_w_zapytaniu", "HTTPS://WWW.Firma.PL?x@evil.pl", "firma.pl"},
        {"malpa_we_fragmencie", "http://firma.pl#@evil.pl", "firma.pl"},
        {"bez_schematu", "evil.example\\@firma.pl", "evil.example"},
        {"bez_hosta", "https://", std::nullopt},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        EXPECT_EQ(domena_linku(p.wejscie), p.oczekiwane);
    }
}

TEST(FormyDomeny, DajeFormyIdna2003IDomenyNadrzedne) {
    struct Wiersz {
        const char* nazwa;
        std::string dom;
        bool nadrzedne;
        std::set<std::string> oczekiwane;
    };
    const std::string a64(64, 'a');
    const Wiersz wiersze[] = {
        {"kropka_i_wielkie", "Example.COM.", true, {"example.com"}},
        {"cztery_etykiety",
         "a.b.c.example.com",
         true,
         {"a.b.c.example.com", "b.c.example.com", "c.example.com", "example.com"}},
        {"bez_nadrzednych", "a.b.c.example.com", false, {"a.b.c.example.com"}},
        {"diakrytyki", "zażółć.pl", true, {"zażółć.pl", "xn--za-6ja4f8n1l.pl"}},
        {"diakrytyki_z_nadrzednymi",
         "WWW.Müller.DE",
         true,
         {"www.müller.de", "www.xn--mller-kva.de", "müller.de", "xn--mller-kva.de"}},
        {"punycode_do_unicode", "xn--ZAW-tna.pl", true, {"xn--zaw-tna.pl", "zaöw.pl"}},
        {"dwie_kropki", "a..example.com", true, {"a..example.com", ".example.com", "example.com"}},
        {"sufiks_krajowy", "firma.com.pl", true, {"firma.com.pl", "com.pl"}},
        {"eszett_mapowane", "straße.de", true, {"straße.de", "strasse.de"}},
        {"sigma_koncowa", "ς.gr", true, {"ς.gr", "xn--4xa.gr"}},
        {"cyrylica", "пример.рф", true, {"пример.рф", "xn--e1afmkfd.xn--p1ai"}},
        {"punycode_bez_obiegu", "xn--abc-.com", true, {"xn--abc-.com"}},
        {"zly_punycode", "xn--zz.com", true, {"xn--zz.com"}},
        {"etykieta_64_na_koncu", "x." + a64, true, {"x." + a64}},
        {"ideograficzna_kropka", "a\u3002b.com", true, {"a\u3002b.com", "a.b.com", "b.com"}},
        {"pusty", "", true, {}},
        {"biale", "  ", true, {}},
        // Parents stop at the ten last labels; the name keeps its own forms.
        {"dwanascie_etykiet",
         "a.b.c.d.e.f.g.h.i.j.k.pl",
         true,
         {"a.b.c.d.e.f.g.h.i.j.k.pl", "c.d.e.f.g.h.i.j.k.pl", "d.e.f.g.h.i.j.k.pl",
          "e.f.g.h.i.j.k.pl", "f.g.h.i.j.k.pl", "g.h.i.j.k.pl", "h.i.j.k.pl", "i.j.k.pl", "j.k.pl",
          "k.pl"}},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        EXPECT_EQ(formy_domeny(w.dom, w.nadrzedne), w.oczekiwane);
    }
    // A name of thousands of labels (the domain of a 16 KB address) gives as few forms.
    std::string dlugi;
    for (int i = 0; i < 8000; ++i) dlugi += "a.";
    EXPECT_EQ(formy_domeny(dlugi + "pl").size(), 10u);
}

// The part after the scheme points into the link, so a temporary text does not compile; a
// literal does.
template <class Link>
concept CzescLinku = requires(Link&& l) {
    pelta::zrodla::po_schemacie_http(std::forward<Link>(l));
};
static_assert(CzescLinku<const std::string&>);
static_assert(CzescLinku<std::string_view>);
static_assert(CzescLinku<const char (&)[9]>);
static_assert(!CzescLinku<std::string>);

// An address holds at most 254 characters, wherever it comes from: a customer list's row, a
// company's page, the model's contact search. A longer text is no address there.
TEST(Emaile, DluzszyNiz254ZnakiNieJestAdresemZZadnegoZrodla) {
    for (std::size_t dlugosc : {std::size_t{254}, std::size_t{255}}) {
        SCOPED_TRACE(dlugosc);
        std::string e = "jan@";
        while (e.size() + 7 < dlugosc) e += "ab.";
        e += std::string(dlugosc - e.size() - 3, 'c') + ".pl";
        ASSERT_EQ(e.size(), dlugosc);
        const bool adres = dlugosc <= pelta::zrodla::MAKS_EMAIL;
        EXPECT_EQ(pelta::zrodla::email_w_granicach(e), adres);
        EXPECT_EQ(pelta::zrodla::z_listy("Stolarnia; " + e)[0]["email"], adres ? e : "");
        EXPECT_EQ(pelta::analiza::_emaile("Pisz na " + e + " w dni robocze."),
                  adres ? std::vector<std::string>{e} : std::vector<std::string>{});
        const auto w = pelta::badania::sprawdz_email({{"email", e}}, pelta::json::array());
        EXPECT_EQ(w.zrodlo_albo_powod == "zły format adresu", !adres) << w.zrodlo_albo_powod;
    }
}

TEST(Wspolna, RozpoznajePlatformeIHostyPodNia) {
    struct Wiersz {
        const char* dom;
        bool oczekiwane;
    };
    const Wiersz wiersze[] = {
        {"facebook.com", true},      {"pl-pl.facebook.com", true},
        {"myfacebook.com", false},   {"", false},
        {"Facebook.com", false},     {"firma.de", false},
        {"sites.wixsite.com", true},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.dom);
        EXPECT_EQ(wspolna(w.dom), w.oczekiwane);
    }
}

}  // namespace

// Pure helpers of the company sources: addresses and towns, the map circle, query building,
// OpenStreetMap merging and area marking, contact tags and customer lists.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "pelta/wyrazenia.hpp"
#include "pelta/zrodla.hpp"

namespace {

using namespace pelta::zrodla;
using pelta::json;
using opt = std::optional<std::string>;

// The town is the text after a postal code up to the next comma, so several words stay together
// and a country after the comma is left out. Both 61-001 and 70173 count as codes, but five digits
// inside 123456 do not. A code with nothing after it gives no town.
TEST(AdresyPocztowe, MiastoPoKodzie) {
    struct Wiersz {
        const char* nazwa;
        const char* adres;
        opt wynik;
    } wiersze[] = {
        {"kod_polski", "ul. Długa 5, 61-001   Poznań", "Poznań"},
        {"kod_niemiecki_i_kraj", "Hauptstraße 3, 70173 Stuttgart, Deutschland", "Stuttgart"},
        {"kod_na_koncu", "Hauptstraße 3, 70173", std::nullopt},
        {"szesc_cyfr", "Droga 123456 Poznań", std::nullopt},
        {"wiecej_slow", "Rynek 1, 50-101 Wrocław Stare Miasto, Polska", "Wrocław Stare Miasto"},
        {"pusty", "", std::nullopt},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        EXPECT_EQ(_miasto(w.adres), w.wynik);
    }
}

// The compared form is lower case, with each run of punctuation or blanks turned into one space
// and the ends trimmed. The Polish ł becomes l, although it has no separate accent mark to strip,
// while ß and the underscore stay as they are.
TEST(AdresyPocztowe, FormaPorownaniaBezDiakrytykow) {
    struct Wiersz {
        const char* nazwa;
        const char* wejscie;
        const char* wynik;
    } wiersze[] = {
        {"l_z_kreska", "ŁÓDŹ Śródmieście", "lodz srodmiescie"},
        {"dzielnica", "Poznań-Jeżyce", "poznan jezyce"},
        {"interpunkcja", "  ..Kraków!!  ", "krakow"},
        {"ostre_s", "Groß Gerau", "groß gerau"},
        {"podkreslenie", "a_b", "a_b"},
        {"pusty", "", ""},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        EXPECT_EQ(_bez_diakrytykow(w.wejscie), w.wynik);
    }
}

// Sources are tried in order: the text after the postal code, the last part after a comma, then
// the town passed in. So the first row ignores "X". A last part that is just a code, or an address
// without a comma, is not taken for a town and falls through to the second argument. A blank
// fallback counts as none.
TEST(AdresyPocztowe, MiastoAdresuZZapasowymi) {
    struct Wiersz {
        const char* nazwa;
        const char* adres;
        const char* miasto;
        opt wynik;
    } wiersze[] = {
        {"po_kodzie", "ul. Polna 3, 60-001 Poznań", "X", "Poznań"},
        {"ostatnia_czesc", "ul. Polna 3, Luboń", "", "Luboń"},
        {"goly_kod", "ul. Polna 3, 60001", "Swarzędz", "Swarzędz"},
        {"jedna_czesc", "ul. Polna 3", "Swarzędz", "Swarzędz"},
        {"oba_puste", "", "", std::nullopt},
        {"tylko_biale", "", "   ", std::nullopt},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        EXPECT_EQ(miasto_adresu(w.adres, w.miasto), w.wynik);
    }
}

// Both sides are compared in the form without diacritics, and one has to occur in the other as
// whole words, in either direction. "Poznaniak" therefore does not match "Poznań", though it
// starts with it. Two-letter names are too short: as the town they give false even against
// themselves, and as a reference they are skipped while the rest of the list is still tried.
TEST(AdresyPocztowe, MiastoPasujeDoDzielnicyIOdwrotnie) {
    struct Wiersz {
        const char* nazwa;
        const char* miasto;
        std::vector<std::string> odniesienia;
        bool wynik;
    } wiersze[] = {
        {"dzielnica_do_miasta", "Poznań-Jeżyce", {"Poznań"}, true},
        {"miasto_do_dzielnicy", "Poznań", {"Poznań Jeżyce"}, true},
        {"diakrytyki_i_wielkosc", "KRAKOW", {"Kraków"}, true},
        {"za_krotkie_miasto", "Oz", {"Oz"}, false},
        {"krotkie_odniesienie_pominiete", "Poznań", {"Po", "Poznań"}, true},
        {"brak_odniesien", "Poznań", {}, false},
        {"puste_odniesienie", "Poznań", {""}, false},
        {"slowo_nazwy", "Zielona Góra", {"Góra"}, true},
        {"tylko_poczatek", "Poznaniak", {"Poznań"}, false},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        EXPECT_EQ(miasto_pasuje(w.miasto, w.odniesienia), w.wynik);
    }
}

// Here a missing code is an empty string, not nullopt. The prefix is the first two digits in both
// notations, so 61-001 gives "61" and 70173 gives "70".
TEST(AdresyPocztowe, KodIPrefiks) {
    struct Wiersz {
        const char* adres;
        const char* kod;
        const char* prefiks;
    } wiersze[] = {
        {"ul. Długa 5, 61-001 Poznań", "61-001", "61"},
        {"Hauptstraße 3, 70173 Stuttgart", "70173", "70"},
        {"Numer 123456 tylko", "", ""},
        {"bez kodu", "", ""},
        {"", "", ""},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.adres);
        EXPECT_EQ(_kod_pocztowy_osm(w.adres), w.kod);
        EXPECT_EQ(kod_pocztowy_prefiks(w.adres), w.prefiks);
    }
}

// A result is the reason for doubt, and nullopt means there is no objection. The address is
// accepted when its town or the map's town is unknown, when the town matches the map or the
// region, or when its code prefix is on the list: 70-001 passes with {"61", "70"} but not with
// {"61"}. An address without a code cannot be excused by that list. When the map town argument is
// empty, miasto_geo from the record takes its place.
TEST(AdresyPocztowe, AdresNiepewny) {
    const std::string powod =
        "adres z innego miasta niż lokalizacja firmy (adres: Szczecin, mapa: Poznań)";
    struct Wiersz {
        const char* nazwa;
        json f;
        const char* region;
        const char* geo;
        std::vector<std::string> kody;
        opt wynik;
    } wiersze[] = {
        {"pusty_adres", json{{"adres", ""}}, "", "Poznań", {}, std::nullopt},
        {"brak_miasta", json{{"adres", "ul. Polna 3"}}, "", "Poznań", {}, std::nullopt},
        {"brak_mapy", json{{"adres", "Polna 3, 70-001 Szczecin"}}, "", "", {}, std::nullopt},
        {"miasto_mapy", json{{"adres", "Polna 3, 60-001 Poznań"}}, "", "Poznań", {}, std::nullopt},
        {"region", json{{"adres", "Polna 3, 60-001 Luboń"}}, "Luboń", "Poznań", {}, std::nullopt},
        {"dzielnica",
         json{{"adres", "Polna 3, 60-001 Poznań-Jeżyce"}},
         "",
         "Poznań",
         {},
         std::nullopt},
        {"kod_miasta",
         json{{"adres", "Polna 3, 70-001 Szczecin"}},
         "",
         "Poznań",
         {"61", "70"},
         std::nullopt},
        {"inne_miasto", json{{"adres", "Polna 3, 70-001 Szczecin"}}, "", "Poznań", {"61"}, powod},
        {"bez_kodu", json{{"adres", "Polna 3, Szczecin"}}, "", "Poznań", {"61"}, powod},
        {"geo_z_rekordu",
         json{{"adres", "Polna 3, 70-001 Szczecin"}, {"miasto_geo", "Poznań"}},
         "",
         "",
         {},
         powod},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        EXPECT_EQ(adres_niepewny(w.f, w.region, w.geo, w.kody), w.wynik);
    }
}

// An accepted area comes back with lat and lon rounded to five places, km to one, and other keys
// dropped; a refused one is null. Latitude has to lie strictly inside 85 degrees, while longitude
// 180 and radii 0.5 and 100 are still allowed. The radius is checked before rounding: 0.49 and
// 100.04 are refused though they would round to 0.5 and 100.0, while 99.96 passes and becomes
// 100.0. Numbers may come as text, but "nan" and "inf" are refused.
TEST(Obszar, NormalizujeIOdrzuca) {
    struct Wiersz {
        const char* nazwa;
        json wejscie;
        json wynik;
    } wiersze[] = {
        {"tekst_i_liczby",
         json{{"lat", "52.406921"}, {"lon", 16.929934}, {"km", "5"}, {"nazwa", "x"}},
         json{{"lat", 52.40692}, {"lon", 16.92993}, {"km", 5.0}}},
        {"lat_85", json{{"lat", 85}, {"lon", 0}, {"km", 5}}, nullptr},
        {"lat_minus_85", json{{"lat", -85}, {"lon", 0}, {"km", 5}}, nullptr},
        {"lat_84_9", json{{"lat", 84.9}, {"lon", 0}, {"km", 5}},
         json{{"lat", 84.9}, {"lon", 0.0}, {"km", 5.0}}},
        {"lon_180", json{{"lat", 0}, {"lon", 180}, {"km", 5}},
         json{{"lat", 0.0}, {"lon", 180.0}, {"km", 5.0}}},
        {"lon_minus_180", json{{"lat", 0}, {"lon", -180}, {"km", 5}},
         json{{"lat", 0.0}, {"lon", -180.0}, {"km", 5.0}}},
        {"lon_za_duzy", json{{"lat", 0}, {"lon", 180.0001}, {"km", 5}}, nullptr},
        {"km_0_5", json{{"lat", 0}, {"lon", 0}, {"km", 0.5}},
         json{{"lat", 0.0}, {"lon", 0.0}, {"km", 0.5}}},
        {"km_100", json{{"lat", 0}, {"lon", 0}, {"km", 100}},
         json{{"lat", 0.0}, {"lon", 0.0}, {"km", 100.0}}},
        {"km_0_49", json{{"lat", 0}, {"lon", 0}, {"km", 0.49}}, nullptr},
        {"km_100_04", json{{"lat", 0}, {"lon", 0}, {"km", 100.04}}, nullptr},
        {"km_99_96", json{{"lat", 0}, {"lon", 0}, {"km", 99.96}},
         json{{"lat", 0.0}, {"lon", 0.0}, {"km", 100.0}}},
        {"km_0_54", json{{"lat", 0}, {"lon", 0}, {"km", 0.54}},
         json{{"lat", 0.0}, {"lon", 0.0}, {"km", 0.5}}},
        {"polowki_do_parzystej", json{{"lat", 0}, {"lon", 0}, {"km", 0.55}},
         json{{"lat", 0.0}, {"lon", 0.0}, {"km", 0.6}}},
        {"bez_km", json{{"lat", 0}, {"lon", 0}}, nullptr},
        {"lista", json::array({1, 2, 3}), nullptr},
        {"null", nullptr, nullptr},
        {"pusty_tekst", json{{"lat", 0}, {"lon", 0}, {"km", ""}}, nullptr},
        {"nan", json{{"lat", "nan"}, {"lon", 0}, {"km", 5}}, nullptr},
        {"nieskonczonosc", json{{"lat", 0}, {"lon", "inf"}, {"km", 5}}, nullptr},
        {"prawda_jako_1", json{{"lat", true}, {"lon", 0}, {"km", 5}},
         json{{"lat", 1.0}, {"lon", 0.0}, {"km", 5.0}}},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        EXPECT_EQ(obszar_ok(w.wejscie), w.wynik);
    }
    // The sum is 1.25, which binary stores exactly, so this is a true tie and goes to the even
    // digit, 1.2. The 0.55 in the table is stored slightly above the half and rounds up to 0.6
    // under any tie rule.
    EXPECT_EQ(obszar_ok(json{{"lat", 0}, {"lon", 0}, {"km", 0.25 * 4 + 0.25}})["km"], 1.2);
}

// The distance is measured on a sphere: one degree of latitude is 111.19 km and half the way round
// is 20015.09 km. The rectangle uses a rounder 111 km per degree, which is why a radius of 11.1 km
// reaches exactly 0.1 degree each way at the equator.
TEST(Obszar, OdlegloscIProstokat) {
    EXPECT_DOUBLE_EQ(odleglosc_km(52.2, 21.0, 52.2, 21.0), 0.0);
    EXPECT_NEAR(odleglosc_km(52.2297, 21.0122, 50.0647, 19.9450), 251.98, 0.01);
    EXPECT_NEAR(odleglosc_km(0, 0, 1, 0), 111.19, 0.01);
    EXPECT_NEAR(odleglosc_km(0, 0, 0, 180), 20015.09, 0.01);

    json p = _prostokat(json{{"lat", 0.0}, {"lon", 0.0}, {"km", 11.1}});
    EXPECT_NEAR(p["low"]["latitude"].get<double>(), -0.1, 1e-12);
    EXPECT_NEAR(p["low"]["longitude"].get<double>(), -0.1, 1e-12);
    EXPECT_NEAR(p["high"]["latitude"].get<double>(), 0.1, 1e-12);
    EXPECT_NEAR(p["high"]["longitude"].get<double>(), 0.1, 1e-12);
    // At 60 degrees the cosine is one half, so the same kilometres span twice as many degrees of
    // longitude as of latitude.
    json p60 = _prostokat(json{{"lat", 60.0}, {"lon", 10.0}, {"km", 11.1}});
    EXPECT_NEAR(p60["high"]["longitude"].get<double>() - 10.0,
                2 * (p60["high"]["latitude"].get<double>() - 60.0), 1e-9);
    // The cosine of 84.5 degrees is about 0.096, but the expected width of 5.0 / 11.1 comes from
    // 111 * 0.1. The factor is held at 0.1 or more, which keeps the rectangle from growing without
    // bound near the pole.
    json p84 = _prostokat(json{{"lat", 84.5}, {"lon", 0.0}, {"km", 5.0}});
    EXPECT_NEAR(p84["high"]["longitude"].get<double>(), 5.0 / 11.1, 1e-12);
}

// A tag with a value becomes an equality test and a bare key a presence test, while all the words
// share one case-insensitive name pattern joined with "|". The area definition has to stand before
// the union, because the conditions refer to the set it names.
TEST(ZapytanieOsm, BudujeWarunkiIEscapuje) {
    std::string q =
        _zapytanie_osm({"craft=stonemason", "shop"}, {"Naturstein", "Steinmetz"}, "(area.a)",
                       "area[\"name\"=\"Stuttgart\"][\"boundary\"=\"administrative\"]->.a;", 200);
    EXPECT_EQ(
        q,
        "[out:json][timeout:35];area[\"name\"=\"Stuttgart\"][\"boundary\"=\"administrative\"]->.a;"
        "(nwr[\"craft\"=\"stonemason\"](area.a);nwr[\"shop\"](area.a);"
        "nwr[\"name\"~\"Naturstein|Steinmetz\",i](area.a););out center tags 200;");
    // Tags split at the first equals sign, so later ones belong to the value, and an empty value
    // leaves just the key. Quotes, backslashes and line feeds are removed from tags, but a
    // carriage return stays. In words only the quote is removed, and the rest is escaped twice: a
    // final backslash becomes two for the pattern and four in the query.
    struct Wiersz {
        const char* nazwa;
        std::vector<std::string> tagi, slowa;
        const char* warunki;
    } wiersze[] = {
        {"klucz_bez_rownasie", {"craft"}, {}, "nwr[\"craft\"]X;"},
        {"pusta_wartosc", {"craft="}, {}, "nwr[\"craft\"]X;"},
        {"drugie_rownasie", {"craft=stone=mason"}, {}, "nwr[\"craft\"=\"stone=mason\"]X;"},
        {"cudzyslow_ukosnik_lf", {"cr\"a\\ft=st\none\r"}, {}, "nwr[\"craft\"=\"stone\r\"]X;"},
        // The pattern's backslash is doubled for the QL string, which hands one on to the pattern.
        {"myslnik_w_slowie", {}, {"Stein-metz"}, "nwr[\"name\"~\"Stein\\\\-metz\",i]X;"},
        {"cudzyslow_w_slowie", {}, {"a\"b"}, "nwr[\"name\"~\"ab\",i]X;"},
        {"ukosnik_na_koncu", {}, {"a\\"}, "nwr[\"name\"~\"a\\\\\\\\\",i]X;"},
        {"nowa_linia", {}, {"a\nb"}, "nwr[\"name\"~\"a\\\\\\nb\",i]X;"},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        // X stands in for the area filter and the definition is empty, so the row's conditions are
        // all that differs between these queries.
        EXPECT_EQ(_zapytanie_osm(w.tagi, w.slowa, "X", "", 5),
                  std::string("[out:json][timeout:35];(") + w.warunki + ");out center tags 5;");
    }
}

// Each box is south, west, north, east, and the list runs from the south-west quarter to the
// north-east one. The inner edges are compared exactly, since the quarters have to meet at the
// centre without a gap.
TEST(ZapytanieOsm, CwiartkiKwadratuWokolKola) {
    auto c = _cwiartki(json{{"lat", 0.0}, {"lon", 0.0}, {"km", 11.1}});
    ASSERT_EQ(c.size(), 4u);
    EXPECT_NEAR(c[0][0], -0.1, 1e-12);  // south-west
    EXPECT_NEAR(c[0][1], -0.1, 1e-12);
    EXPECT_EQ(c[0][2], 0.0);
    EXPECT_EQ(c[3][0], 0.0);  // north-east
    EXPECT_NEAR(c[3][3], 0.1, 1e-12);
    // At 89 degrees the cosine is about 0.017, yet the expected half width is 11.1 / (111 * 0.2) =
    // 0.5 degree. The lower limit here is 0.2, not the 0.1 that _prostokat uses.
    auto polnoc = _cwiartki(json{{"lat", 89.0}, {"lon", 0.0}, {"km", 11.1}});
    EXPECT_NEAR(polnoc[3][3], 11.1 / (111.0 * 0.2), 1e-12);
}

// Joins up to maks pieces, possibly none. Some pieces take several bytes, so the text can be
// longer than maks in bytes. Taking the remainder of the generator's raw output keeps the texts
// the same on every platform for a given seed, which the standard distributions do not promise.
std::string losowy_tekst(std::mt19937& los, std::size_t maks) {
    static const std::vector<std::string> znaki = {
        "a", "Z", "7", " ", "\"", "\\", "\n", "\r", "\t",           "]",     "[", ";", ",", "(",
        ")", "~", "=", "|", ".",  "-",  "ą",  "@",  "\xEF\xBB\xBF", "\u2028"};
    std::string w;
    std::size_t n = los() % (maks + 1);
    for (std::size_t i = 0; i < n; ++i) w += znaki[los() % znaki.size()];
    return w;
}

// With the literals cut out (a backslash escapes the next character), what remains of any query
// is the fixed frame: one union of conditions, nothing from the user's text outside a literal.
TEST(ZapytanieOsm, KazdyLiteralSieZamykaDlaDowolnychTagowISlow) {
    std::mt19937 los(12345);
    // S marks a literal that was cut out and X the area filter. The plus sign demands at least one
    // condition in the union.
    const pelta::wyrazenia::Wzorzec rama(
        R"(^\[out:json\]\[timeout:35\];\((nwr\[S\]X;|nwr\[S=S\]X;|nwr\[S~S,i\]X;)+\);out center tags 5;$)");
    for (int i = 0; i < 2000; ++i) {
        std::vector<std::string> tagi, slowa;
        for (std::size_t k = los() % 3; k > 0; --k) tagi.push_back(losowy_tekst(los, 8));
        // When no tag was drawn, one word is added, so the query is never asked for with both
        // lists empty.
        for (std::size_t k = los() % 3 + (tagi.empty() ? 1 : 0); k > 0; --k)
            slowa.push_back(losowy_tekst(los, 8));
        std::string q = _zapytanie_osm(tagi, slowa, "X", "", 5);
        // The scan writes one S when a literal opens and nothing more until it closes. Inside it a
        // backslash skips the next byte, so an escaped quote does not end the literal.
        std::string reszta;
        bool w_literale = false;
        for (std::size_t j = 0; j < q.size(); ++j) {
            char c = q[j];
            if (!w_literale) {
                if (c == '"')
                    w_literale = true, reszta += 'S';
                else
                    reszta += c;
            } else if (c == '\\') {
                ++j;
            } else if (c == '"') {
                w_literale = false;
            } else if (c == '\n') {
                ADD_FAILURE() << "a raw line feed in a literal: " << q;
            }
        }
        // A literal still open at the end would mean that a quote or backslash from the input had
        // changed where the query's text stops. The check comes before the frame, because the
        // remainder means nothing in that case.
        ASSERT_FALSE(w_literale) << q;
        ASSERT_TRUE(rama.search(reszta)) << q << "\n" << reszta;
    }
}

// Whatever the text, the result is an array, possibly empty, whose records have exactly six
// fields, all of them strings. Missing data is therefore "" and not null, and a row that yields no
// name gives no record.
TEST(Listy, DowolnyTekstDajeTylkoPelneRekordy) {
    std::mt19937 los(777);
    for (int i = 0; i < 2000; ++i) {
        std::string t = losowy_tekst(los, 60);
        json w = z_listy(t);
        ASSERT_TRUE(w.is_array());
        for (const auto& r : w) {
            ASSERT_EQ(r.size(), 6u) << t;
            for (auto& [k, v] : r.items()) ASSERT_TRUE(v.is_string()) << k;
            ASSERT_NE(r["nazwa"], "") << t;
        }
    }
}

// Extra fields are written last, so they can also replace the name or address.
json firma(const char* nazwa, const char* adres, json reszta = json::object()) {
    json f = {{"nazwa", nazwa}, {"adres", adres}};
    for (auto& [k, v] : reszta.items()) f[k] = v;
    return f;
}

// Records merge when both the name, whatever its case, and the postal code agree, so the first two
// become one and five records turn into four. The earlier record wins: it keeps its own www and
// Facebook entry and takes over the phone and Instagram it lacked. Types are joined without
// repeats or empty items. The third record has the same name but no code, so it stays apart.
TEST(ScalanieOsm, LaczyDuplikatyPoNazwieIKodzie) {
    json firmy = json::array({
        firma("Kamieniarstwo Granit", "Polna 1, 61-001 Poznań",
              {{"www", "https://granit.pl"},
               {"typy", "craft=stonemason"},
               {"social", {{"Facebook", "A"}}}}),
        firma("KAMIENIARSTWO GRANIT", "Polna 1a, 61-001 Poznań",
              {{"telefon", "61 123"},
               {"www", "https://inny.pl"},
               {"typy", "craft=stonemason,,shop=doityourself"},
               {"social", {{"Facebook", "B"}, {"Instagram", "C"}}}}),
        firma("Kamieniarstwo Granit", "Polna 1, Poznań", {{"telefon", "bez kodu"}}),
        firma("Ab", "Polna 1, 61-001 Poznań"),
        firma("Ab", "Polna 2, 61-001 Poznań"),
    });
    json w = scal_duplikaty_osm(firmy);
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[0]["telefon"], "61 123");
    EXPECT_EQ(w[0]["www"], "https://granit.pl");
    EXPECT_EQ(w[0]["typy"], "craft=stonemason,shop=doityourself");
    EXPECT_EQ(w[0]["social"], (json{{"Facebook", "A"}, {"Instagram", "C"}}));
    EXPECT_EQ(w[1]["telefon"], "bez kodu");
    EXPECT_EQ(w[2]["adres"], "Polna 1, 61-001 Poznań");  // a name key too short is never merged
    EXPECT_EQ(w[3]["adres"], "Polna 2, 61-001 Poznań");
}

// Records are marked in place. The Poznań codes begin with 6, so Szczecin with 70-001 is marked,
// while Luboń with 62-030 shares the digit and is not. A record without a code is left alone, and
// a matching town name protects Poznań-Jeżyce even though its code begins with 8.
TEST(ScalanieOsm, OznaczaInneMiastaPoPierwszejCyfrzeKodu) {
    auto w_miescie = [](const char* m, const char* kod) {
        return json{{"miasto", m}, {"adres", std::string("Polna 1, ") + kod + " " + m}};
    };
    json firmy = json::array({w_miescie("Poznań", "60-001"), w_miescie("Poznań", "61-001"),
                              w_miescie("Poznań", "61-100"), w_miescie("Szczecin", "70-001"),
                              w_miescie("Luboń", "62-030"),
                              json{{"miasto", "Gdańsk"}, {"adres", "Polna 1, Gdańsk"}},
                              w_miescie("Poznań-Jeżyce", "80-001")});
    oznacz_poza_obszarem(firmy, "Poznań");
    EXPECT_EQ(firmy[3]["poza_obszarem"],
              "adres w mieście Szczecin, poza obszarem wyszukiwania (Poznań)");
    for (int i : {0, 1, 2, 4, 5, 6}) EXPECT_FALSE(firmy[i].contains("poza_obszarem")) << i;

    // Two records from the searched town are too few to settle its digit, so even Szczecin stays
    // unmarked here.
    json dwie = json::array({w_miescie("Poznań", "60-001"), w_miescie("Poznań", "61-001"),
                             w_miescie("Szczecin", "70-001")});
    oznacz_poza_obszarem(dwie, "Poznań");
    EXPECT_FALSE(dwie[2].contains("poza_obszarem"));
    oznacz_poza_obszarem(firmy, "Po");
}

// The email is null when none is found, while social is an object even when empty. An email tag
// may hold several values split by semicolons, and the first valid one is taken, in lower case,
// without "mailto:" or a final dot. The plain email tag goes before contact:email. A handle such
// as "@granit" is turned into a profile link, but a full link has to have the service as its host;
// the service's name in the path is not enough.
TEST(KontaktOsm, EmailIProfile) {
    struct Wiersz {
        const char* nazwa;
        json tagi;
        json wynik;
    } wiersze[] = {
        {"drugi_adres", json{{"email", "zly@; biuro@firma.pl"}},
         json{{"email", "biuro@firma.pl"}, {"social", json::object()}}},
        {"mailto_kropka_wielkie", json{{"email", "mailto:Biuro@Firma.PL."}},
         json{{"email", "biuro@firma.pl"}, {"social", json::object()}}},
        {"email_przed_contact", json{{"email", "a@a.pl"}, {"contact:email", "b@b.pl"}},
         json{{"email", "a@a.pl"}, {"social", json::object()}}},
        {"profil_z_malpa", json{{"contact:facebook", "@granit;inny"}},
         json{{"email", nullptr}, {"social", {{"Facebook", "https://www.facebook.com/granit"}}}}},
        {"adres_profilu", json{{"contact:instagram", "https://instagram.com/granit"}},
         json{{"email", nullptr}, {"social", {{"Instagram", "https://instagram.com/granit"}}}}},
        {"obcy_host", json{{"contact:facebook", "https://evil.example/facebook.com"}},
         json{{"email", nullptr}, {"social", json::object()}}},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        EXPECT_EQ(kontakt_osm(w.tagi), w.wynik);
    }
}

// Only the street part, before the first comma, loses its initials. The prefixes "ul." and "Al."
// go in any of the spellings shown, yet a blank has to follow, so "ul.Polna 3" stays whole, as
// does the full word "ulica". "gen." is kept because it is longer than an initial. The flat number
// after a slash is cut, with or without blanks: 12A / 3 becomes 12A.
TEST(AdresDoGeokodowania, CzysciUliceInicjalyILokal) {
    struct Wiersz {
        const char* wejscie;
        const char* wynik;
    } wiersze[] = {
        {"ul. gen. J. Bema 5/2, 60-001 Poznań", "gen. Bema 5, 60-001 Poznań"},
        {"Al. Niepodległości 12A / 3, 61-001 Poznań", "Niepodległości 12A, 61-001 Poznań"},
        {"UL Długa 4/10", "Długa 4"},
        {"ul.Polna 3", "ul.Polna 3"},
        {"ulica Krótka 2", "ulica Krótka 2"},
        {"Polna 3, J. K. Dom", "Polna 3, J. K. Dom"},
        {"   ", ""},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.wejscie);
        EXPECT_EQ(adres_do_geokodowania(w.wejscie), w.wynik);
    }
}

// Input order 1 to 5 becomes 3, 2, 4, 1, 5. The place node leads, then the boundary whose
// addresstype is a city, then the unrelated amenity, and the county boundaries come last in their
// old order. The kind may be given as class or category, and "City" counts despite its capital
// letter.
TEST(Nominatim, MiejscowosciNajpierwIPunktCentroidu) {
    json lista = json::array({
        {{"class", "boundary"},
         {"type", "administrative"},
         {"addresstype", "county"},
         {"osm_type", "relation"},
         {"n", 1}},
        {{"class", "boundary"},
         {"type", "administrative"},
         {"addresstype", "city"},
         {"osm_type", "relation"},
         {"n", 2}},
        {{"category", "place"}, {"type", "City"}, {"osm_type", "node"}, {"n", 3}},
        {{"class", "amenity"}, {"centroid", {{"lat", 1}, {"lon", 2}}}, {"n", 4}},
        {{"class", "boundary"}, {"type", "administrative"}, {"addresstype", "county"}, {"n", 5}},
    });
    std::vector<int> kolejnosc;
    for (const auto& x : _punkty_miejscowosci_najpierw(lista))
        kolejnosc.push_back(x["n"].get<int>());
    EXPECT_EQ(kolejnosc, (std::vector<int>{3, 2, 4, 1, 5}));

    using P = std::pair<double, double>;
    // The pair is latitude, longitude. Coordinates in a centroid list come the other way round,
    // longitude first, so {18.65, 54.35} has to be swapped. A readable centroid goes before the
    // result's own lat and lon.
    EXPECT_EQ(_punkt_wyniku(json{
                  {"lat", "1"}, {"lon", "2"}, {"centroid", {{"coordinates", {18.65, 54.35}}}}}),
              P(54.35, 18.65));
    EXPECT_EQ(
        _punkt_wyniku(json{{"lat", "1"}, {"lon", "2"}, {"centroid", {{"lat", "5.5"}, {"lon", 6}}}}),
        P(5.5, 6));
    // The bare array follows the same longitude-first order, so {7, 8} means latitude 8.
    EXPECT_EQ(_punkt_wyniku(json{{"lat", "1"}, {"lon", "2"}, {"centroid", {7, 8}}}), P(8, 7));
    EXPECT_EQ(
        _punkt_wyniku(json{{"lat", "1"}, {"lon", "2"}, {"centroid", {{"lat", "x"}, {"lon", "y"}}}}),
        P(1, 2));
    // With neither a centroid nor lat and lon there is no point to fall back on, so the call
    // throws instead of returning zeros.
    EXPECT_THROW(_punkt_wyniku(json{{"name", "bez punktu"}}), pelta::Blad);
}

// Quotes are dropped from the name, as in Rems-Murr-Kreis.
TEST(Wikidata, LiteralZapytaniaNieDaSieZamknac) {
    std::string q = _zapytanie_wikidata("Rems-\"Murr\"-Kreis");
    EXPECT_NE(q.find("rdfs:label \"Rems-Murr-Kreis\"@de ."), std::string::npos);
    std::string zly = _zapytanie_wikidata("x\\\" . } \\u0022\nDROP");
    EXPECT_NE(zly.find("rdfs:label \"x\\\\ . } \\\\u0022\\nDROP\"@de ."), std::string::npos);
}

// Names are encoded as well as values, and the pairs keep their order. A blank becomes "+", so a
// real plus sign has to become %2B. Letters outside ASCII are encoded byte by byte in UTF-8, which
// makes ł the two codes %C5%82.
TEST(Formularz, KodujeJakFormularzHtml) {
    EXPECT_EQ(_formularz({{"q", "ul. Długa 5/2, Poznań"}, {"a b", "x+y&z=~_.-"}}),
              "q=ul.+D%C5%82uga+5%2F2%2C+Pozna%C5%84&a+b=x%2By%26z%3D~_.-");
}

// nullopt means that the redirect is not followed. Relative targets are resolved against the
// current address: "/z" replaces the whole path, "z?w" replaces the last segment and the old
// query, and "//" keeps the scheme. Both ends have to be https, so a start on plain http is
// refused even when the target is https.
TEST(Przekierowania, TylkoZHttpsDoHttps) {
    struct Wiersz {
        const char* url;
        const char* location;
        opt wynik;
    } wiersze[] = {
        {"https://a.example/x/y?q=1", "/z", "https://a.example/z"},
        {"https://a.example/x/y?q=1", "z?w", "https://a.example/x/z?w"},
        {"https://a.example/x", "https://b.example/", "https://b.example/"},
        {"https://a.example/x", "//b.example/p", "https://b.example/p"},
        {"https://a.example/x", "http://b.example/", std::nullopt},
        {"http://127.0.0.1:5/x", "https://b.example/", std::nullopt},
        {"https://a.example/x", "file:///etc/passwd", std::nullopt},
        {"https://a.example/x", "", std::nullopt},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(std::string(w.url) + " -> " + w.location);
        EXPECT_EQ(_cel_przekierowania(w.url, w.location), w.wynik);
    }
}

TEST(Listy, WolneLinieCsvIZakladki) {
    // The arguments run name, website, town, email, and then address and phone, which differs from
    // the order in the table headers below.
    auto rekord = [](const char* n, const char* w, const char* m, const char* e, const char* a = "",
                     const char* t = "") {
        return json{{"nazwa", n}, {"www", w},   {"miasto", m},
                    {"email", e}, {"adres", a}, {"telefon", t}};
    };
    // Free lines sort their parts by look: an email and a web address are recognised anywhere, the
    // first other part is the name, the second the town, and further ones are dropped. With no
    // name, the domain supplies it. Records repeat when name and town agree regardless of case, so
    // "granit, poznań" disappears and Granit in Luboń stays. A header counts only if it has a name
    // column; "email;phone" is read as data. In the last row the tab is the separator, so the
    // comma stays in the name.
    struct Wiersz {
        const char* nazwa;
        std::string tekst;
        json wynik;
    } wiersze[] = {
        {"puste", "", json::array()},
        {"biale_linie", "  \n\t\n", json::array()},
        {"wolne_linie",
         "Granit; Poznań; www.granit.pl; BIURO@granit.pl; piąta\n"
         "biuro@kamien.pl\n"
         "https://www.skala.de/o-nas\n"
         "zly@adres\n"
         "granit, poznań, granit.pl\n"
         "Granit, Luboń, \"Kamień, Sp\"\n",
         json::array({rekord("Granit", "https://www.granit.pl", "Poznań", "biuro@granit.pl"),
                      rekord("kamien.pl", "", "", "biuro@kamien.pl"),
                      rekord("skala.de", "https://www.skala.de/o-nas", "", ""),
                      rekord("zly@adres", "", "", ""), rekord("Granit", "", "Luboń", "")})},
        {"csv_z_naglowkiem_i_bom",
         "\xEF\xBB\xBF\"Firma\";\"WWW\";E-Mail;Telefon\n"
         "Granit;granit.pl;Biuro@Granit.pl;61 1;nadmiar\n"
         "\"Kamień; Sp\";;;\n"
         ";;zly@adres;\n"
         "Skała\n",
         json::array({rekord("Granit", "https://granit.pl", "", "biuro@granit.pl", "", "61 1"),
                      rekord("Kamień; Sp", "", "", ""), rekord("Skała", "", "", "")})},
        {"tab_z_bom",
         "\xEF\xBB\xBFname\twebsite\tcity\temail\n"
         "Granit\thttps://granit.pl\tPoznań\tbiuro@granit.pl\n"
         "Granit\thttps://granit.pl/x\tpoznań\t\n"
         "Granit\thttps://granit.pl\tLuboń\t\n",
         json::array({rekord("Granit", "https://granit.pl", "Poznań", "biuro@granit.pl"),
                      rekord("Granit", "https://granit.pl", "Luboń", "")})},
        {"naglowek_bez_nazwy", "email;phone\nbiuro@granit.pl;61\n",
         json::array({rekord("email", "", "phone", ""), rekord("61", "", "", "biuro@granit.pl")})},
        {"tab_nie_dzieli_przecinkow", "Granit, Sp\tPoznań\r\nKamień\u2028Skała",
         json::array({rekord("Granit, Sp", "", "Poznań", ""), rekord("Kamień", "", "", ""),
                      rekord("Skała", "", "", "")})},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        EXPECT_EQ(z_listy(w.tekst), w.wynik);
    }
}

}  // namespace

// A control character inside a field, after the split into lines and fields, is one blank: the
// name stays whole (a NUL cut it) and reads as a reader sees it. The tab and the line boundaries
// keep their meaning; characters that only look alike (a no-break space, U+0100) stay.
TEST(Listy, ZnakSterujacyWPoluToJednaSpacja) {
    using namespace std::string_literals;
    // The s suffix keeps the NUL characters, since a plain literal would be cut at the first one.
    // Blanks are not merged: six control characters between A and B give six spaces, and the two
    // C1 characters, two bytes each, give two. That literal is written in pieces because B and C
    // are hex digits and would be read into the escape before them. The characters \x1c to \x1e
    // are left out of this row, as \x1c below ends a line.
    struct Wiersz {
        const char* nazwa;
        std::string tekst;
        std::string firma, miasto;
    } wiersze[] = {
        {"NUL w wolnej linii", "Firma\0Nul;Poznań"s, "Firma Nul", "Poznań"},
        {"każdy znak C0, DEL i C1 jedną spacją",
         "A\x01\x08\x0e\x1b\x1f\x7f"
         "B\xc2\x80\xc2\x9f"
         "C;Kraków"s,
         "A      B  C", "Kraków"},
        {"na końcach obcięte", "\0\x1b Firma \x07;\x01Gdańsk\0"s, "Firma", "Gdańsk"},
        {"w tabeli", "nazwa;miasto\nStal\0Bud;Łódź\x7f\n"s, "Stal Bud", "Łódź"},
        {"w cudzysłowie tabeli", "nazwa;miasto\n\"Kamień\x1b;Sp\";Opole\n"s, "Kamień ;Sp", "Opole"},
        {"podobne znaki zostają", "Firma\xc2\xa0\xc4\x80;Toruń"s, "Firma\xc2\xa0\xc4\x80", "Toruń"},
        {"tab dzieli pola", "Zakład\tTarnów"s, "Zakład", "Tarnów"},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        const json r = z_listy(w.tekst);
        // One record is required, because a control character that split the line would give two
        // and leave the name cut short.
        ASSERT_EQ(r.size(), 1u) << r;
        EXPECT_EQ(r[0]["nazwa"], w.firma);
        EXPECT_EQ(r[0]["miasto"], w.miasto);
    }
    // A line boundary of the split still ends a row, a part of nothing but control characters
    // is no part.
    EXPECT_EQ(z_listy("Alfa\x1c\x01;Beta\xc2\x85Gamma"s).size(), 3u);
    // The first part vanishes entirely, so Delta moves up to be the name instead of being read as
    // the town.
    EXPECT_EQ(z_listy("\x01\x02;Delta"s).at(0)["nazwa"], "Delta");
}

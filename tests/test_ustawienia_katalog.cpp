// Industry catalogue, code hints, word stems, industry goals and automatic keywords.
#include <gtest/gtest.h>

#include "pelta/ustawienia.hpp"

namespace pelta::ustawienia {
namespace {

// Compares names exactly and returns a copy of the entry, so a caller can change it without
// touching the shared catalogue; an unknown name yields a JSON null instead of an exception.
json _wpis(std::string_view nazwa) {
    for (auto& b : KATALOG_BRANZ()) {
        if (b["nazwa"] == nazwa) return b;
    }
    return nullptr;
}

// The profile of the worked example: picked and typed industries, own codes and tags.
json _profil_przykladowy() {
    json u = DOMYSLNE();
    u["odbiorcy"]["branze"] = {"Hydraulik", "Firma budowlana"};
    u["odbiorcy"]["wlasne"] = "kancelaria prawna, studio fotograficzne";
    // The codes are deliberately untidy: " 6201z " has to be trimmed and upper-cased, the bare
    // "43" never reaches the goals, and "4322Z" repeats a code the chosen Hydraulik already
    // brings.
    u["icp"]["pkd"] = {" 6201z ", "43", "4322Z"};
    // "Craft=Plumber" must be lower-cased before it can be recognised as a repeat of Hydraulik's
    // own tag, so shop=bakery is the one tag this list adds.
    u["icp"]["osm_tagi"] = {"Craft=Plumber", "shop=bakery"};
    u["typ"]["odbiorcy"] = "firmy";
    u["katalog_branz"] = scal_katalog(nullptr);
    return u;
}

TEST(Katalog, MaPiecdziesiatPiecWpisowWKolejnosciTabeli) {
    const json& k = KATALOG_BRANZ();
    ASSERT_EQ(k.size(), 55u);
    EXPECT_EQ(k[0]["nazwa"], "Fryzjer");
    EXPECT_EQ(k[54]["nazwa"], "Pralnia");
    int z_pkd = 0, ze_slowami = 0, z_lista = 0, bez_tagu = 0, inne_places = 0;
    for (auto& b : k) {
        // contains() gives a bool, so each sum counts entries that have the optional key. An
        // entry's "osm" may be a single string, a list of tags or null, which is why the type is
        // tested too.
        z_pkd += b.contains("pkd");
        ze_slowami += b.contains("osm_slowa");
        z_lista += b["osm"].is_array();
        bez_tagu += b["osm"].is_null();
        // "places" normally equals the lower-cased name; the exceptions are counted here. Firma IT
        // is one of them, since it holds "firma informatyczna" and not "firma it".
        inne_places += b["places"] != json(tekst::lower(b["nazwa"].get<std::string>()));
    }
    EXPECT_EQ(z_pkd, 37);
    EXPECT_EQ(ze_slowami, 12);
    EXPECT_EQ(z_lista, 8);
    EXPECT_EQ(bez_tagu, 2);
    EXPECT_EQ(inne_places, 3);
    EXPECT_EQ(PKD_PODPOWIEDZI().size(), 77u);
    // Comparing the serialised text also pins the key order (nazwa, places, osm, pkd, osm_slowa),
    // which a comparison of two JSON objects might not reveal.
    EXPECT_EQ(tekst::dumps(k[21]),
              R"({"nazwa": "Firma IT", "places": "firma informatyczna", "osm": "office=it", )"
              R"("pkd": ["6201Z", "6202Z"], "osm_slowa": ["software", "informatyk"]})");
}

TEST(Katalog, ScalKatalogDodajeTylkoWlasneWpisyONowychNazwach) {
    EXPECT_EQ(scal_katalog(nullptr), KATALOG_BRANZ());
    EXPECT_EQ(scal_katalog(json::array()), KATALOG_BRANZ());
    json wlasny = {{"nazwa", "Kominiarz"}, {"places", "kominiarz"}, {"osm", "craft=chimney"}};
    // Of the four saved items one survives: Fryzjer already exists, "tekst" is not an object and
    // the third has an empty name. That gives 55 + 1 = 56, with the new entry at the end and the
    // built-in Fryzjer keeping its own tag.
    json zapisany = json::array(
        {{{"nazwa", "Fryzjer"}, {"osm", "shop=inne"}}, "tekst", {{"nazwa", ""}}, wlasny});
    json k = scal_katalog(zapisany);
    ASSERT_EQ(k.size(), 56u);
    EXPECT_EQ(k[0], KATALOG_BRANZ()[0]);
    EXPECT_EQ(k[55], wlasny);
    // Changing the merged result must not leak into the built-in catalogue, which the other tests
    // read within the same process.
    k[0]["nazwa"] = "zmieniony";
    EXPECT_EQ(KATALOG_BRANZ()[0]["nazwa"], "Fryzjer");
}

TEST(Katalog, TagiOsmZWpisu) {
    EXPECT_EQ(tagi_osm(_wpis("Food truck")), json::array());
    EXPECT_EQ(tagi_osm(_wpis("Drukarnia")), json::array({"craft=printer", "shop=copyshop"}));
    EXPECT_EQ(tagi_osm(_wpis("Piekarnia")), json::array({"shop=bakery"}));
    // A list may hold stray values: the number 3 and the empty string are skipped, and the
    // remaining tags keep their order.
    EXPECT_EQ(tagi_osm({{"osm", json::array({"a=b", 3, "", "c=d"})}}), json::array({"a=b", "c=d"}));
}

TEST(Katalog, PkdDlaSlow) {
    // Defaults count when no word hits a hint: "Hydraulik" yields 4322Z and drops the default
    // 1071Z, while "xyz" falls back to the defaults, cleaned to 4520Z and 1071Z with "43" left
    // out. Matching ignores case and Polish diacritics. Short stems need care: "barber" must give
    // 9602Z without also picking up the 5630Z that "bar mleczny" gets.
    struct {
        const char* nazwa;
        json slowa, domyslne, oczekiwane;
    } przypadki[] = {
        {"podpowiedz wygrywa z domyslnymi", {"Hydraulik"}, {"1071Z"}, {"4322Z"}},
        {"domyslne oczyszczone", {"xyz"}, {" 4520z ", "43", "1071Z"}, {"4520Z", "1071Z"}},
        {"bez domyslnych pusto", {"xyz"}, json::array(), json::array()},
        {"kody bez powtorzen w kolejnosci mapy",
         {"Firma budowlana", "Elektryk"},
         json::array(),
         {"4120Z", "4321Z", "4322Z", "4331Z", "4333Z"}},
        {"rdzen z ogonkiem", {"POŚREDNIK"}, json::array(), {"6831Z"}},
        {"rdzen bez ogonka", {"posrednik"}, json::array(), {"6831Z"}},
        {"dwa rdzenie jeden kod", {"Szkoła językowa"}, json::array(), {"8559A"}},
        {"barber to nie bar", {"barber"}, json::array(), {"9602Z"}},
        {"bar ze spacja", {"bar mleczny"}, json::array(), {"5630Z"}},
    };
    for (auto& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        EXPECT_EQ(pkd_dla(p.slowa, p.domyslne), p.oczekiwane);
    }
}

TEST(Katalog, KatalogDlaSlowaBierzePierwszePasujace) {
    json k = scal_katalog(nullptr);
    // Surrounding spaces, letter case and the plural ending of "hotele" do not prevent a match.
    // Catalogue order decides between candidates, so "studio fotograficzne" lands on Fotograf
    // although an entry with that very name exists. Words such as "IT", "sklep" and "biuro" give
    // null instead of a loose guess.
    struct {
        const char* slowo;
        json nazwa;
    } przypadki[] = {
        {"IT", nullptr},
        {"  Kancelaria ", "Kancelaria prawna"},
        {"hotele", "Hotel"},
        {"studio", "Studio fotograficzne"},
        {"studio fotograficzne", "Fotograf"},
        {"agencja", "Agencja reklamowa"},
        {"optyk", "Optyk"},
        {"hotel", "Hotel"},
        {"sklep", nullptr},
        {"biuro", nullptr},
    };
    for (auto& p : przypadki) {
        SCOPED_TRACE(p.slowo);
        json b = katalog_dla_slowa(k, p.slowo);
        EXPECT_EQ(b.is_null() ? json() : b["nazwa"], p.nazwa);
    }
}

TEST(Katalog, BranzeProfiluWybraneIWlasne) {
    // "Nieznana" is not in the catalogue and is dropped silently, whereas typed names are kept
    // even when unknown. The typed text splits at semicolons as well as at the commas used in the
    // example profile, and the trailing blank lines create no entries, so three industries remain.
    json u = {{"katalog_branz", scal_katalog(nullptr)},
              {"odbiorcy",
               {{"branze", {"Hydraulik", "Nieznana"}}, {"wlasne", "kancelaria prawna; IT\n\n"}}}};
    json b = branze_profilu(u);
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0], _wpis("Hydraulik"));
    // A typed name that matches the catalogue keeps its own spelling as the name and the "places"
    // phrase, but borrows the tag and the code from the matched entry.
    EXPECT_EQ(tekst::dumps(b[1]),
              R"({"nazwa": "kancelaria prawna", "places": "kancelaria prawna", )"
              R"("osm": "office=lawyer", "pkd": ["6910Z"], "osm_slowa": ["kancelaria"]})");
    // Without a match the entry has a null tag and no "pkd" key at all, so code reading it has to
    // allow for the missing key.
    EXPECT_EQ(b[2], json({{"nazwa", "IT"}, {"places", "IT"}, {"osm", nullptr}}));
    EXPECT_EQ(branze_profilu(json::object()), json::array());
}

TEST(SlowaKluczowe, Rdzenie) {
    // Up to three final letters are cut, fewer from shorter words: kancelaria goes from 10 letters
    // to 7, Siłownia from 8 to 6, hotele from 6 to 5, and hotel stays whole. Letters are counted,
    // not bytes, otherwise the two-byte "ł" would shift the cut. This variant keeps case and
    // diacritics.
    struct {
        const char* slowo;
        const char* rdzen;
    } przypadki[] = {{"", ""},
                     {"hotel", "hotel"},
                     {"hotele", "hotel"},
                     {"fryzjer", "fryzje"},
                     {"hydraulik", "hydrau"},
                     {"kancelaria", "kancela"},
                     {"kancelarii", "kancela"},
                     {"weterynaryjna", "weterynary"},
                     {"Siłownia", "Siłown"}};
    for (auto& p : przypadki) {
        SCOPED_TRACE(p.slowo);
        EXPECT_EQ(_rdzen_z_ogonkami(p.slowo), p.rdzen);
    }
    // The plain stem is also lower-cased and stripped of Polish diacritics; é and ß pass through
    // because the folding covers Polish letters alone.
    EXPECT_EQ(_rdzen("Siłownia"), "silown");
    EXPECT_EQ(_bez_ogonkow("ŻÓŁĆ é ß"), "zolc é ß");
}

TEST(SlowaKluczowe, CeleBranzoweZPrzykladu) {
    json c = cele_branzowe(_profil_przykladowy());
    // Goals come in a fixed order: chosen industries, then typed ones, then the user's own codes
    // or tags, with the first occurrence winning. Hence 4322Z stands first and appears once, while
    // 6201Z closes the list.
    EXPECT_EQ(c["pkd_cel"], json({"4322Z", "4120Z", "6910Z", "7420Z", "6201Z"}));
    EXPECT_EQ(c["osm_cel"], json({"craft=plumber", "office=construction_company", "office=lawyer",
                                  "craft=photographer", "shop=bakery"}));
    // General words such as "firma" and "studio" leave no stem here, as they would match companies
    // of every trade.
    EXPECT_EQ(c["nazwa_cel"], json({"hydrau", "budowl", "kancela", "prawn", "fotografic"}));
    EXPECT_EQ(c["odbiorcy_instytucje"], false);

    json pusty = cele_branzowe(DOMYSLNE());
    EXPECT_EQ(pusty["pkd_cel"], json::array());
    EXPECT_EQ(pusty["osm_cel"], json::array());
    EXPECT_EQ(pusty["nazwa_cel"], json::array());
}

TEST(SlowaKluczowe, AutomatyczneZBranzIOferty) {
    json u = _profil_przykladowy();
    u["firma"]["oferta"] = "Obsługujemy fryzjerów, restauracje, hotele i kawiarnie.";
    // Industry words lead and the offer's words follow, reduced to base form: "fryzjerów" becomes
    // "fryzjer" and "restauracje" becomes "restauracja". "Obsługujemy" names no trade and adds
    // nothing.
    EXPECT_EQ(slowa_kluczowe_auto(u),
              json({"hydraulik", "budowlana", "kancelaria", "prawna", "fotograficzne", "fryzjer",
                    "restauracja", "hotel", "kawiarnia"}));

    json dziesiec = DOMYSLNE();
    dziesiec["katalog_branz"] = scal_katalog(nullptr);
    for (int i = 0; i < 10; ++i)
        dziesiec["odbiorcy"]["branze"].push_back(KATALOG_BRANZ()[i]["nazwa"]);
    // The offer contributes a single word, so it must still get a place behind ten industries:
    // they fill indexes 0 to 10 and "hotel" takes index 11, the last of twelve.
    dziesiec["firma"]["oferta"] = "hotele";
    json slowa = slowa_kluczowe_auto(dziesiec);
    ASSERT_EQ(slowa.size(), 12u);
    EXPECT_EQ(slowa[0], "fryzjer");
    EXPECT_EQ(slowa[1], "kosmetyczny");
    EXPECT_EQ(slowa[11], "hotel");

    EXPECT_EQ(slowa_kluczowe_auto(DOMYSLNE()), json::array());
}

TEST(SlowaKluczowe, PelneSlowaZRdzeni) {
    // Stems expand to dictionary words, while "Hotel" passes unchanged. Repeats are removed after
    // expansion and with regard to case: "hydraulik" vanishes because "hydrau" already produced
    // it, yet "fryzjer" and "Fryzjer" both stay, so seven inputs give six words.
    EXPECT_EQ(
        pelne_slowa({"hydrau", "elektr", "fryzje", "Hotel", "kancel", "Fryzjer", "hydraulik"}),
        json({"hydraulik", "elektryk", "fryzjer", "Hotel", "kancelari", "Fryzjer"}));
    EXPECT_EQ(pelne_slowa(nullptr), json::array());
    json d = _slownik_pelnych_slow();
    EXPECT_EQ(d["kawiar"], "kawiarnia");
    EXPECT_EQ(d["restau"], "restaurac");
    EXPECT_EQ(d["kancela"], "kancelaria");
    // Dictionary keys are lower-case but keep their diacritics, so a lookup needs "siłown" and not
    // the folded "silown".
    EXPECT_EQ(d["siłown"], "siłownia");
    EXPECT_EQ(d["pośred"], "pośrednik");
}

}  // namespace
}  // namespace pelta::ustawienia

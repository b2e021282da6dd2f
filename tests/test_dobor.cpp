// The industry choice for an offer: the model's proposal filtered to the catalogue, and the word
// match when the model is not available.
#include <gtest/gtest.h>

#include "pelta/dobor.hpp"
#include "tests/zaplecze_srodowisko.hpp"

namespace {

using namespace zaplecze_test;
using pelta::json;
namespace dob = pelta::dobor;

// Entries are objects with the name under "nazwa". Their order matters, because the prompt check
// expects the list printed in this sequence.
const json KATALOG =
    json::array({json{{"nazwa", "Studio fotograficzne"}}, json{{"nazwa", "Biuro tłumaczeń"}},
                 json{{"nazwa", "Firma IT"}}, json{{"nazwa", "Piekarnia"}}});

using Dobor = Zaplecze;

TEST_F(Dobor, OdpowiedzModeluOgraniczonaDoKatalogu) {
    // Of four proposals one survives: the first two are the same name once case and outer spaces
    // are ignored, "Kosmos" is not in the catalogue and 5 is not text. The result uses the
    // catalogue's spelling.
    serwer.dodaj(
        "/v1/ai", 200,
        odp_tekst(
            R"({"branze": ["  STUDIO fotograficzne ", "Studio fotograficzne", "Kosmos", 5]})"));
    json u{{"katalog_branz", KATALOG}, {"firma", {{"oferta", "zapisana"}}}};
    EXPECT_EQ(dob::dobierz(u, json("Sesje   zdjęciowe\n dla firm")),
              (json{{"branze", {"Studio fotograficzne"}}, {"ai", true}, {"komunikat", ""}}));
    std::string prompt = cialo(serwer.zadania()[0])["prompt"];
    EXPECT_NE(prompt.find("<oferta>\nSesje zdjęciowe dla firm\n</oferta>"), std::string::npos);
    EXPECT_NE(
        prompt.find(
            "- Studio fotograficzne\n- Biuro tłumaczeń\n- Firma IT\n- Piekarnia\n\nBe selective"),
        std::string::npos);

    // A bare string in place of a list counts as no proposal, though "Piekarnia" is in the
    // catalogue. The model did answer, so "ai" stays true.
    serwer.dodaj("/v1/ai", 200, odp_tekst(R"({"branze": "Piekarnia"})"));
    json r = dob::dobierz(u);  // the stored offer
    EXPECT_EQ(r["branze"], json::array());
    EXPECT_EQ(r["ai"], true);
    EXPECT_EQ(r["komunikat"],
              "Żadna branża z listy nie pasuje wyraźnie do tej oferty. Zaznacz ręcznie albo dopisz "
              "własne.");
    EXPECT_NE(cialo(serwer.zadania()[1])["prompt"].get<std::string>().find(
                  "<oferta>\nzapisana\n</oferta>"),
              std::string::npos);

    // A blank argument and settings without any stored offer both throw.
    EXPECT_THROW(dob::dobierz(u, json(" \n ")), pelta::ValueError);
    EXPECT_THROW(dob::dobierz(json::object()), pelta::ValueError);
}

TEST_F(Dobor, BezModeluDobieraPoSlowach) {
    serwer.dodaj("/v1/ai", 402, R"({"kod": "pakiet_wiadomosci"})");
    json r = dob::dobierz(json{{"katalog_branz", KATALOG}},
                          json("Robimy TŁUMACZENIA i zdjęcia fotograficzne dla IT"));
    // "TŁUMACZENIA" finds "tłumaczeń" despite case and ending, while "IT" does not bring in "Firma
    // IT".
    EXPECT_EQ(r["branze"], (json{"Studio fotograficzne", "Biuro tłumaczeń"}));
    EXPECT_EQ(r["ai"], false);
    EXPECT_FALSE(r["komunikat"].get<std::string>().empty());
    EXPECT_EQ(dob::_po_slowach("firma", KATALOG), std::vector<std::string>{});
    EXPECT_EQ(dob::_po_slowach("sklep z pieczywem, piekarnia", KATALOG),
              std::vector<std::string>{"Piekarnia"});
    // The caller cuts the offer before building the prompt, so a run of 2001 characters shows that
    // MAKS_OFERTY has grown past 2000.
    std::string dluga(2600, 'x');
    EXPECT_EQ(dob::_prompt(pelta::tekst::poczatek(dluga, dob::MAKS_OFERTY), {})
                  .find(std::string(2001, 'x')),
              std::string::npos);
}

}  // namespace

// The company list's general site addresses, the reason for a missing contact, and the
// mailbox kinds they rest on.
#include <gtest/gtest.h>

#include "pelta/i18n.hpp"
#include "pelta/kanaly.hpp"
#include "pelta/serwer/widoki.hpp"

namespace {

using pelta::json;
namespace sw = pelta::serwer;

TEST(Skrzynki, PrywatneIPlatformy) {
    struct Wiersz {
        const char* adres;
        bool prywatny, platforma;
    };
    // The whole domain counts, regardless of case: a subdomain such as mail.gmail.com is not
    // private, while a bare "gmail.com" without "@" is treated as a domain. The rows gmx.at and
    // "live" show that the ending may vary or be absent. A booking platform is a separate kind and
    // never private in this table.
    const Wiersz wiersze[] = {{"", false, false},
                              {"jan@GMAIL.com", true, false},
                              {"jan@gmx.at", true, false},
                              {"jan@live", true, false},
                              {"jan@mail.gmail.com", false, false},
                              {"gmail.com", true, false},
                              {"salon@booksy.com", false, true},
                              {"jan@firma.pl", false, false}};
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.adres);
        EXPECT_EQ(pelta::kanaly::prywatny(w.adres), w.prywatny);
        EXPECT_EQ(pelta::kanaly::serwis_rezerwacji(w.adres), w.platforma);
    }
}

TEST(AdresyOgolne, FirmoweWedlugNazwFunkcyjnychDarmoweNaKoncu) {
    json u = {{"icp", {{"skrzynki_funkcyjne", {"info", "biuro"}}}},
              {"typ", {{"odbiorcy", "firmy"}}}};
    json a = {{"emaile",
               {"jan.kowalski@firma.pl", "biuro@inna.pl", "firma@gmail.com", "biuro@firma.pl",
                "info@firma.pl"}}};
    EXPECT_EQ(sw::adresy_ogolne(u, "firma.pl", a),
              (std::vector<std::string>{"info@firma.pl", "biuro@firma.pl", "jan.kowalski@firma.pl",
                                        "firma@gmail.com"}));
    u["typ"]["odbiorcy"] = "instytucje";
    // For institutions a functional mailbox on another domain is accepted as well. Both biuro
    // addresses share one rank, so they keep their input order.
    EXPECT_EQ(sw::adresy_ogolne(u, "firma.pl", a),
              (std::vector<std::string>{"info@firma.pl", "biuro@inna.pl", "biuro@firma.pl",
                                        "jan.kowalski@firma.pl", "firma@gmail.com"}));
    // The wider rule for institutions still does not admit an address on a booking platform.
    EXPECT_EQ(sw::adresy_ogolne(u, "firma.pl", json{{"emaile", {"salon@booksy.com"}}}),
              std::vector<std::string>{});
    EXPECT_EQ(sw::adresy_ogolne(json::object(), "", json::object()), std::vector<std::string>{});
    EXPECT_EQ(sw::adresy_ogolne(u, "Firma.pl", json{{"emaile", {"jan@firma.pl"}}}),
              std::vector<std::string>{});
}

TEST(PowodBrakuKontaktu, PierwszyPasujacyPowod) {
    // The dictionary file and the language are process-wide state, so the expected texts depend on
    // both being set before the first call.
    pelta::i18n::_ustaw_plik_slownika(VALMO_SLOWNIK);
    pelta::i18n::ustaw(std::string_view("pl"));
    json f = {{"domena", "Firma.pl"}, {"adres_niepewny", ""}};
    EXPECT_EQ(
        sw::powod_braku_kontaktu(f, json{{"emaile", {"x@inna.pl", "salon@booksy.com"}}}, json()),
        "e-mail serwisu rezerwacji (booksy.com), nie firmy");
    // An entry without "@" is passed over, so the message quotes the next address; with no company
    // domain given, that address counts as foreign.
    EXPECT_EQ(sw::powod_braku_kontaktu(json::object(),
                                       json{{"emaile", {"bez-malpy", "a@firma.pl"}}}, json()),
              "e-mail z innej domeny niż strona firmy (a@firma.pl)");
    // An objection stored under the contact's e-mail channel decides the reason although an
    // address is present.
    EXPECT_EQ(sw::powod_braku_kontaktu(f, json{{"emaile", {"a@firma.pl"}}},
                                       json{{"kanaly", {{"email", {{"sprzeciw", true}}}}}}),
              "firma sprzeciwiła się wiadomościom handlowym");
    // Any doubt text here selects the postal reason; the message has its own wording and does not
    // quote the field.
    f["adres_niepewny"] = "adres w innym mieście";
    EXPECT_EQ(sw::powod_braku_kontaktu(f, json::object(), json()),
              "adres pocztowy z innego miasta niż firma, nie ma e-maila");
    EXPECT_EQ(sw::powod_braku_kontaktu(json::object(), json::object(), json()),
              "brak e-maila i pełnego adresu do listu");
    // The language is read at each call, so the same input now gives the English text.
    pelta::i18n::ustaw(std::string_view("en"));
    EXPECT_EQ(sw::powod_braku_kontaktu(json::object(), json::object(), json()),
              "no e-mail and no full postal address for a letter");
    // Restores the state for later tests; the checks above use EXPECT, so a failed one still lets
    // this run.
    pelta::i18n::ustaw(std::string_view("pl"));
    pelta::i18n::_ustaw_plik_slownika("");
}

}  // namespace

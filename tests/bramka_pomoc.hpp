#pragma once
// The gateway tests' fixture: Polish texts, a real data store, the settings of the sender
// Kamień Nowak, a mail queue item that passes every rule, and the texts that a renderer draws
// otherwise than they are stored.
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelta/baza.hpp"
#include "pelta/bramka.hpp"
#include "pelta/i18n.hpp"
#include "pelta/ustawienia.hpp"
#include "tests/baza_pomoc.hpp"

namespace pelta::bramka {

inline json entry(const json& wyniki, std::string_view regula) {
    for (const json& w : wyniki)
        if (w["regula"] == regula) return w;
    return json();
}

inline std::vector<std::string> reguly(const json& wyniki) {
    std::vector<std::string> r;
    for (const json& w : wyniki) r.push_back(w["regula"]);
    return r;
}

class Bramka : public ::testing::Test {
  protected:
    void SetUp() override {
        i18n::ustaw(std::string_view("pl"));
        b = std::make_unique<baza::Baza>(tmp.sciezka() / "b.db");
        u = ustawienia::DOMYSLNE();
        u["tryb_testowy"] = false;
        u["firma"]["nazwa"] = "Kamień Nowak";
        u["firma"]["adres"] = "ul. Długa 5, 00-001 Warszawa";
        u["firma"]["www"] = "https://kamien-nowak.pl";
        u["firma"]["email"] = "biuro@kamien-nowak.pl";
        u["firma"]["telefon"] = "+48 510 100 517";
    }
    void TearDown() override { _ustaw_ostrzeganie(false); }

    void wyslany(const std::string& do_email, const std::string& wyslano = "2025-12-01T09:00:00",
                 const std::string& status = "wyslany") {
        b->x("INSERT INTO drafty(firma_id, do_email, status, wyslano) VALUES (1,?,?,?)",
             {do_email, status, wyslano});
    }
    void wyklucz(const std::string& wartosc, const std::string& powod) {
        b->x("INSERT INTO wykluczenia(wartosc, powod, dodano) VALUES (?,?,'2025-01-01T00:00:00')",
             {wartosc, powod});
    }

    baza_pomoc::TymczasowyKatalog tmp;
    std::unique_ptr<baza::Baza> b;
    json u;
};

struct Mail {
    json draft, kontakt;
    std::optional<json> kanaly;
    std::string teraz = "2026-01-07T10:00:00";  // a Wednesday
};

inline Mail dobry_mail() {
    Mail m;
    const std::string email = "jan.kowalski@firma-budowlana.pl";
    m.draft = {{"id", 7},
               {"do_email", " Jan.Kowalski@firma-budowlana.pl "},
               {"temat", "Oferta kamienia"},
               {"tresc",
                "Dzień dobry Panie Kowalski,\nprzesyłam ofertę: https://kamien-nowak.pl/oferta\n"
                "Kamień Nowak, ul. Długa 5, 00-001 Warszawa, tel. 510 100 517\n"
                "Adres znaleźliśmy na https://firma-budowlana.pl/kontakt. Informacja RODO: "
                "administratorem jest Kamień Nowak. Jeśli nie chcesz wiadomości, wypisz się."}};
    m.kontakt = {{"imie_nazwisko", "Jan Kowalski"},
                 {"rola", "Właściciel firmy"},
                 {"email", email},
                 {"zweryfikowano", "2026-01-05T10:00:00"},
                 {"zrodlo_url", "https://firma-budowlana.pl/kontakt"}};
    m.kanaly = json{{"kanaly",
                     {{"email", {{"ok", true}, {"adresy", {{email, "zgoda"}}}, {"kazdy", nullptr}}},
                      {"list", {{"ok", true}}}}}};
    return m;
}

// --- texts drawn otherwise than stored, and the code points that do it ---------------------

inline std::string z(char32_t p) {
    std::string s;
    tekst::dopisz_punkt(s, p);
    return s;
}

inline std::string szesnastkowo(char32_t p) {
    char b[16];
    std::snprintf(b, sizeof b, "U+%04X", static_cast<unsigned>(p));
    return b;
}

// Every code point with the property.
inline std::vector<char32_t> punkty(const std::function<bool(UChar32)>& ma) {
    std::vector<char32_t> w;
    for (UChar32 c = 0; c <= 0x10FFFF; ++c)
        if (ma(c)) w.push_back(static_cast<char32_t>(c));
    return w;
}

// The direction controls that open a right-to-left or first-strong run, each with the control
// that closes it, as the Unicode property Bidi_Control and the bidi classes define them.
inline std::vector<std::pair<char32_t, char32_t>> otwierajace() {
    char32_t pdf = 0, pdi = 0;
    std::vector<char32_t> otw;
    for (char32_t p :
         punkty([](UChar32 c) { return u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL); })) {
        switch (u_charDirection(static_cast<UChar32>(p))) {
            case U_POP_DIRECTIONAL_FORMAT:
                pdf = p;
                break;
            case U_POP_DIRECTIONAL_ISOLATE:
                pdi = p;
                break;
            case U_RIGHT_TO_LEFT_EMBEDDING:
            case U_RIGHT_TO_LEFT_OVERRIDE:
            case U_RIGHT_TO_LEFT_ISOLATE:
            case U_FIRST_STRONG_ISOLATE:
                otw.push_back(p);
                break;
            default:
                break;
        }
    }
    std::vector<std::pair<char32_t, char32_t>> w;
    for (char32_t o : otw) {
        const auto d = u_charDirection(static_cast<UChar32>(o));
        w.emplace_back(o, d == U_RIGHT_TO_LEFT_ISOLATE || d == U_FIRST_STRONG_ISOLATE ? pdi : pdf);
    }
    return w;
}

// The item written backwards inside the run so that it is drawn as itself: an override draws
// its characters right to left; in an embedding or isolate a right-to-left mark (before the
// first character, so a first-strong isolate takes that direction) between every two
// characters does the same.
inline std::string odwrotnie(const std::string& item, char32_t otwarcie) {
    std::u32string p = tekst::na_punkty(item);
    std::reverse(p.begin(), p.end());
    if (u_charDirection(static_cast<UChar32>(otwarcie)) == U_RIGHT_TO_LEFT_OVERRIDE)
        return tekst::z_punktow(p);
    std::string w;
    for (char32_t c : p) w += "\u200F" + z(c);
    return w;
}

// An item a reader sees and what the scan must report for it.
struct Pozycja {
    std::string tekst, obce;
};
inline const std::vector<Pozycja>& POZYCJE() {
    static const std::vector<Pozycja> p = {{"jan@copper.de", "jan@copper.de"},
                                           {"copper.de", "copper.de"},
                                           {"0301234567", "0301234567"},
                                           {"https://evil-konkurent.de/x", "evil-konkurent.de"}};
    return p;
}

// A text drawn as another than it is stored, the item the drawing shows and what the scan
// reports for it.
struct Sztuczka {
    std::string nazwa, tekst, widac, obce;
};
// Each opening control with each item written backwards inside its run, and a number in groups
// after one right-to-left mark, Arabic letter mark or Hebrew letter.
inline std::vector<Sztuczka> sztuczki_kierunku() {
    std::vector<Sztuczka> w;
    for (auto [otw, zam] : otwierajace())
        for (const Pozycja& p : POZYCJE())
            w.push_back({szesnastkowo(otw) + " " + p.tekst,
                         "Proszę pisać na " + z(otw) + odwrotnie(p.tekst, otw) + z(zam) + " dziś.",
                         p.tekst, p.obce});
    for (char32_t p : {0x200F, 0x061C, 0x05D0})
        w.push_back(
            {szesnastkowo(p), "Tel.: " + z(p) + "4567 123 0301", "0301 123 4567", "0301 123 4567"});
    return w;
}

}  // namespace pelta::bramka

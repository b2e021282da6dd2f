#pragma once
// Data-store test helpers: the shared temporary folder, a company record generator and the
// insert of a company row.
#include <cstdint>
#include <string>

#include "pelta/baza.hpp"
#include "pelta/tekst.hpp"
#include "tests/srodowisko.hpp"

namespace baza_pomoc {

using pelta::testy::TymczasowyKatalog;

// A company source record as the map search hands it over; every 20th repeats the domain of
// the one before, every 7th has no web address, every 5th a mailbox, every 10th social links.
inline pelta::json rekord_firmy(int i) {
    std::string n = std::to_string(i);
    int dom = i % 20 == 19 ? i - 1 : i;
    pelta::json f = {
        {"zrodlo", "places"},
        {"zrodlo_id", "ChIJ" + std::to_string(1000003LL * i % 9999991) + "_" + n},
        {"nazwa", "Bäckerei Müller " + n + " GmbH"},
        {"adres", "Hauptstraße " + n + ", 70173 Stuttgart, Deutschland"},
        {"miasto", "Stuttgart"},
        {"kraj", "DE"},
        {"telefon", "0711 " + std::to_string(100000 + i)},
        {"zapytanie", "Bäckerei Stuttgart"},
        {"ocena_google", 4.6},
        {"opinie_google", 120 + i % 50},
        {"typy", "bakery,food,store,point_of_interest"},
        {"mapa", "https://maps.google.com/?cid=" + std::to_string(7700000000LL + i)},
        {"lat", 48.77 + (i % 100) * 0.001},
        {"lon", 9.18 + (i % 100) * 0.001},
        {"geo", "places"},
    };
    if (i % 7 != 3)
        f["www"] = "https://www.baeckerei-mueller-" + std::to_string(dom) + ".de/kontakt";
    if (i % 5 == 0) {
        f["email"] = "info@baeckerei-mueller-" + n + ".de";
        f["email_zrodlo"] = "https://www.baeckerei-mueller-" + n + ".de/impressum";
    }
    if (i % 10 == 0) f["social"] = {{"Facebook", "https://facebook.com/baeckerei" + n}};
    return f;
}

// The insertion benchmark's run, which its floor (bench/podloga_bazy.cpp) records: this many
// records into a store holding 200 exclusions of client domains.
constexpr int FIRM_WSTAWIANIA = 10000;
inline void wykluczenia_klientow(pelta::baza::Baza& b) {
    for (int i = 0; i < 200; ++i)
        b.x("INSERT INTO wykluczenia(wartosc, powod) VALUES (?, 'klient')",
            {"klient-" + std::to_string(i) + ".de"});
}

// A company row from the given columns; a JSON object or list is stored as its text.
inline std::int64_t dodaj_firme(pelta::baza::Baza& b, const pelta::json& kolumny) {
    std::string nazwy;
    pelta::baza::Parametry p;
    for (const auto& [k, v] : kolumny.items()) {
        nazwy += (nazwy.empty() ? "" : ",") + k;
        p.push_back(v.is_object() || v.is_array() ? pelta::json(pelta::tekst::dumps(v)) : v);
    }
    return b.x("INSERT INTO firmy(" + nazwy + ") VALUES (" + pelta::baza::znaczniki(p.size()) + ")",
               p);
}

}  // namespace baza_pomoc

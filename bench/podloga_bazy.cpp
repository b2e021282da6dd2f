// What the floor of BM_DodajFirme10000 (bench_baza) replays: the program makes a fresh data
// base (its schema), then, on another fresh one, runs the benchmark's set-up and its 10,000
// insertions while SQLite records every statement it starts (the text and the text with the
// bound values written in). Written to the folder given: swieza.db (schema only), ustawienia.json
// (the connection's settings), polecenia.jsonl (one statement a line: sekcja, sql, rozwiniete)
// and nasza.db (the rows the insertions left). bench/podloga_bazy.py replays them with Python's
// sqlite3, so the floor follows the program's schema and statements.
//
//   podloga_bazy FOLDER
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "pelta/baza.hpp"
#include "tests/baza_pomoc.hpp"

namespace {

std::ofstream polecenia;
const char* sekcja = nullptr;  // null: nothing is recorded

int slad(unsigned typ, void*, void* p, void* x) {
    const char* tekst = static_cast<const char*>(x);
    // A trigger's program comes as a comment: it is part of the statement that fired it.
    if (typ != SQLITE_TRACE_STMT || !sekcja || std::string_view(tekst).starts_with("--")) return 0;
    auto* polecenie = static_cast<sqlite3_stmt*>(p);
    char* rozwiniete = sqlite3_expanded_sql(polecenie);
    polecenia << pelta::json{{"sekcja", sekcja},
                             {"sql", sqlite3_sql(polecenie)},
                             {"rozwiniete", rozwiniete ? rozwiniete : ""}}
                     .dump()
              << '\n';
    sqlite3_free(rozwiniete);
    return 0;
}

// Installed on every connection the process opens, the program's among them.
int wlacz_slad(sqlite3* c, char**, const sqlite3_api_routines*) {
    sqlite3_trace_v2(c, SQLITE_TRACE_STMT, slad, nullptr);
    return SQLITE_OK;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: podloga_bazy FOLDER\n";
        return 2;
    }
    const std::filesystem::path cel = std::filesystem::absolute(argv[1]);
    std::filesystem::create_directories(cel);
    for (const char* plik : {"swieza.db", "nasza.db", "nasza.db-wal", "nasza.db-shm"})
        std::filesystem::remove(cel / plik);
    baza_pomoc::TymczasowyKatalog tmp;
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(wlacz_slad));
    polecenia.open(cel / "polecenia.jsonl", std::ios::trunc);
    { pelta::baza::Baza swieza(cel / "swieza.db"); }
    pelta::baza::Baza b(cel / "nasza.db");
    pelta::json ustawienia = pelta::json::object();
    for (const char* p : {"journal_mode", "synchronous", "temp_store", "busy_timeout",
                          "foreign_keys", "recursive_triggers", "cache_size"})
        ustawienia[p] = b.q(std::string("PRAGMA ") + p).at(0).begin().value();
    std::ofstream(cel / "ustawienia.json") << ustawienia.dump(2) << '\n';

    sekcja = "przygotowanie";
    baza_pomoc::wykluczenia_klientow(b);
    sekcja = "wstawianie";
    int nowe = 0;
    for (int i = 0; i < baza_pomoc::FIRM_WSTAWIANIA; ++i)
        nowe += b.dodaj_firme(baza_pomoc::rekord_firmy(i)).has_value();
    sekcja = nullptr;
    polecenia.close();
    std::cout << "firm: " << nowe << "\n";
    return polecenia ? 0 : 1;
}

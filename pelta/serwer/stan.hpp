#pragma once
// The document the panel polls (counters, limits, set-up steps, enrichment status, the current
// search, a newer-version notice, the latest tasks) and the set-up wizard's example count at a
// score threshold. Both only read: no company, queue item, journal line or task changes here.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pelta/baza.hpp"
#include "pelta/serwer/obsluga.hpp"
#include "pelta/tekst.hpp"

namespace pelta::serwer {

// The state document of profile pid: 30 keys in a fixed order. Store and settings failures
// reach the caller.
json stan(const std::string& pid);
// {min, firm, ocenionych}: companies in scope with a usable contact at a score of at least the
// threshold, and all such companies. A threshold that is no integer counts as 0; it is kept
// within 0..100.
json ocena_przyklad(baza::Baza& B, const json& minimum);

// {id, firmy, z_kontaktem, gotowe, czeka} of the current client search, none before any search.
std::optional<json> _szukanie_stan(baza::Baza& B, const json& u);
// At most 6 closing journal lines of heavy tasks, newest first, as finished task records.
json _zadania_z_dziennika(baza::Baza& B);
// The newer-version notice {wersja, link}, or none.
std::optional<json> _aktualizacja();
// The notice for a newest version and its link as the update source gave them (null when
// missing): none unless the link is https and the version is newer than the program's.
std::optional<json> _aktualizacja_z(const json& wersja, const json& link);
// The comparison key of a version: its dot-separated integers, [0] when a piece is none.
std::vector<long long> _wersja(const json& v);

// Where the newest version and its download link come from: each null when unknown. It is asked
// on every poll, so it answers from memory. The backend offers no version, so the built-in
// source knows none. For tests: another source takes its place; an empty one restores it.
using ZrodloAktualizacji = std::function<std::pair<json, json>()>;
void _ustaw_zrodlo_aktualizacji(ZrodloAktualizacji f);

// GET /api/stan: the state document.
Odpowiedz stan_panelu(const Zapytanie& z);
// GET /api/ocena-przyklad?min=N: ocena_przyklad of the active profile.
Odpowiedz ocena_przyklad_trasa(const Zapytanie& z);

}  // namespace pelta::serwer

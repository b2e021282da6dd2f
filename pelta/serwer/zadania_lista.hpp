#pragma once
// The customer-named companies task: each listed company through its site search, storing,
// analysis, the row's mailbox, research and one mail queue item, with a skip reason otherwise.
#include <optional>
#include <string>

#include "pelta/baza.hpp"
#include "pelta/serwer/obsluga.hpp"
#include "pelta/tekst.hpp"

namespace pelta::serwer {

class Zadanie;

// Rows one task handles; the rest of a longer list is left for another run.
inline constexpr std::size_t MAKS_LISTA = 200;

// The task body "lista". ValueError when the list names no company.
void _lista(Zadanie& z, const std::string& pid, const std::string& tekst_listy);
// One row end to end: none when its company got its mail item, else the translated reason.
std::optional<std::string> _firma_z_listy(const std::string& pid, const json& u, baza::Baza& B,
                                          const json& w);
// The site of a company listed without one: the map text search, then the model's web search.
json _znajdz_strone(const json& w, const json& u, baza::Baza& B);

// POST /api/lista {tekst}: starts the task.
Odpowiedz lista(const Zapytanie& z);

}  // namespace pelta::serwer

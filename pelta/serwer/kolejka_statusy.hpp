#pragma once
// The queue's lists by status: the items of one status or status group, newest event first,
// each with its company, its contact and its gateway result.
#include <string>
#include <string_view>
#include <vector>

#include "pelta/serwer/obsluga.hpp"
#include "pelta/tekst.hpp"

namespace pelta::serwer {

// At most this many items are listed.
inline constexpr int KOLEJKA_LIMIT = 300;

// The statuses of a group name ("wyslane", "zaplanowane", "listy"); any other value names a
// single status.
std::vector<std::string> statusy_grupy(std::string_view status);

// Profile pid's items of that status or group. An item whose company row is gone lists with an
// empty company.
json kolejka(const std::string& pid, std::string_view status);

// GET /api/drafty?status=...: the listing, "do_akceptacji" when the parameter is absent.
Odpowiedz drafty_lista(const Zapytanie& z);

}  // namespace pelta::serwer

#pragma once
// Pictures of a profile drawn by the model: a logo mark for the panel or an
// illustration of an empty view, kept in the profile's "grafiki" folder and served under
// "/grafiki/".
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "pelta/serwer/http.hpp"
#include "pelta/serwer/obsluga.hpp"
#include "pelta/tekst.hpp"

namespace pelta::serwer {

// A picture larger than this is not stored.
inline constexpr std::size_t MAKS_GRAFIKA = 10 * 1024 * 1024;
// The scene of an illustration asked without one.
inline constexpr const char* SCENA_DOMYSLNA =
    "a radar scanner sweeping over a city map with small company buildings and a town hall";

// The prompt of a kind ("logo" or "ilustracja") from the appearance settings wyglad and the
// request's scene opis; none for any other kind.
std::optional<std::string> prompt_grafiki(std::string_view rodzaj, const json& wyglad,
                                          const json& opis);
// The file extension of the picture: from the MIME type (any case) when the bytes begin with
// that type's signature and fit under MAKS_GRAFIKA; none otherwise.
std::optional<std::string> rozszerzenie_obrazu(std::string_view mime, std::string_view bajty);

// Draws and stores a picture of profile pid for the request p {rodzaj, opis}: the prompt from
// pid's settings, the file in pid's folder, a logo also becomes pid's wyglad.logo. Returns
// {plik: "/grafiki/<name>"}. ValueError "Model nie zwrócił obrazu" when the answer is no picture
// of an accepted type; nothing is written then.
json grafika(const std::string& pid, const json& p);

// GET "/grafiki/" + rest (rest still percent-encoded): a plain picture file of profile pid's
// folder, or 404 "nie ma".
Wynik obraz_profilu(const std::string& pid, std::string_view rest);

// POST /api/grafika.
Odpowiedz grafika_nowa(const Zapytanie& z);

}  // namespace pelta::serwer

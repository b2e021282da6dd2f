#pragma once
// The one road to the maker's backend: an HTTPS POST of a JSON body to a base address plus a
// path. The channel knows a main and a backup base address, falls over to the next one only when
// an address gives no answer, and moves an address that worked to the front. It neither retries
// in time nor reads answers: the AI client and the register client do that.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelta/bledy.hpp"
#include "pelta/tekst.hpp"

namespace pelta::zaplecze {

// Built-in base addresses of the backend.
inline constexpr const char* GLOWNY = "https://zaplecze.valmo.app";
inline constexpr const char* ZAPASOWY = "https://zapas.valmo.app";
// Environment variable that replaces the main address (and drops the backup).
inline constexpr const char* ZMIENNA = "SERWER_ZAPLECZA";

// A success answer (status 200 to 299) with its whole body.
struct Odpowiedz {
    long status = 0;
    std::string cialo;
};

// The refusal text for a base address given through SERWER_ZAPLECZA, or "" when it is usable:
// https:// with a host (and port), or http:// where siec::http_na_petli_dozwolony(host); no
// user part, path, query or fragment. Trailing "/" are ignored.
std::string blad_adresu(std::string_view adres);

// Checks SERWER_ZAPLECZA at start; throws ValueError with a translated text when it is set to an
// address that blad_adresu refuses. Without the variable it does nothing.
void sprawdz_srodowisko();

// The main base address (SERWER_ZAPLECZA without trailing "/", or GLOWNY) and the current order of
// the base addresses. Throw ValueError when SERWER_ZAPLECZA is refused.
std::string URL();
std::vector<std::string> serwery();

// The installation credential's members in the envelope: names no request member uses, so no
// request can put its own value (a settlement's "klucz", say) in the secret's place.
inline constexpr const char* POLE_INSTALACJI = "instalacja";
inline constexpr const char* POLE_SEKRETU = "sekret_instalacji";

// The backend request envelope: the installation credential, then "jezyk" (the calling thread's
// panel language), then the members of dane; a member of dane that names an envelope member
// replaces its value in place. The credential is made at first use and kept in the data folder
// (mode 0600); it never appears in a text, a journal line or an exception.
json koperta(const json& dane);

// The body form: json.dumps with ensure_ascii (every non-ASCII character as a \u escape).
std::string kodowanie(const json& dane);

// The backend error answer of an error body: its first 20,000 bytes decoded with replacement and
// parsed; an empty object when that is no JSON object.
json odpowiedz_bledu(std::string_view cialo);

// POSTs dane (already holding the envelope) to each base address in turn followed by sciezka.
// Returns the success answer; throws siec::HTTPError at once on an error status (no other
// address is tried, the order stays); throws the last address's siec::BladSieci when none
// answered. timeout is in seconds per request.
Odpowiedz otworz(std::string_view sciezka, const json& dane, double timeout);

// A success body read as the clients need it: strict UTF-8 holding one JSON object; none for
// anything else.
std::optional<json> obiekt_json(std::string_view cialo);

// Short technical name of a network failure for the "no connection" texts.
std::string rodzaj_awarii(const std::exception& e);

// --- for tests only --------------------------------------------------------------------------
// Replaces the base addresses (empty list: back to the environment and the built-ins).
void _ustaw_serwery(std::vector<std::string> adresy);

}  // namespace pelta::zaplecze

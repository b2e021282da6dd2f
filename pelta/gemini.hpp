#pragma once
// The AI client: every generative-model request, the quota query and the top-up request reach
// the backend through _post, which builds the envelope once, lets at most two model requests run
// at once in the process, retries passing failures after fixed waits and turns every refusal into
// the AI error family. It also keeps, in memory only, what the backend last said about the
// message pack and temporary AI blocks.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pelta/bledy.hpp"
#include "pelta/tekst.hpp"

namespace pelta::gemini {

// Any AI failure; the text is ready for the panel.
PELTA_RODZINA_BLEDOW(GeminiBlad, Blad);
// The model's answer is not one complete JSON object; worth asking again later.
PELTA_RODZINA_BLEDOW(NiepelnyJSON, GeminiBlad);
// A passing failure that outlived every retry.
PELTA_RODZINA_BLEDOW(AwariaAI, GeminiBlad);
// The AI allowance is used up; further requests would be refused too.
PELTA_RODZINA_BLEDOW(LimitAI, GeminiBlad);

// The message pack is empty (HTTP 402 "pakiet_wiadomosci").
class PakietWiadomosci : public LimitAI {
  public:
    static constexpr const char* kod = "pakiet_wiadomosci";
    explicit PakietWiadomosci(const std::string& opis, const json& dane = json());
    std::string_view rodzaj() const noexcept override { return "PakietWiadomosci"; }
    json dane;
};

inline constexpr double PRZERWY_AWARIA[] = {5, 20, 45};
inline constexpr double PRZERWY_TEMPO[] = {15, 30, 60};
inline constexpr double SPRAWDZ_PAKIET_CO = 900.0;
inline constexpr const char* DOPISEK_JSON =
    "\n\nRespond with valid, complete JSON only: a single JSON object, no text before or after it, "
    "no markdown.";

// Sends dane in the backend envelope to sciezka and returns the parsed success object. Refusals
// and failures raise the AI error family (and may set the block or pack state); a success body
// that is not UTF-8 JSON raises AwariaAI. czekaj replaces the wait between attempts (the quota
// query uses it to let go of its lock while it waits); empty means the clock's sleep.
json _post(const std::string& sciezka, const json& dane, double timeout = 150,
           const std::function<void(double)>& czekaj = {});

// --- quota state (memory only, no request) -------------------------------------------------

// The text of the block in force (empty pack first, then a temporary block), or "".
std::string limit();
// "pakiet_wiadomosci", the code of a temporary block in force, or "".
std::string limit_kod();
bool pakiet_wyczerpany();
// A copy of "wiadomosci" of the cached quota record, or none.
std::optional<json> wiadomosci();
// Messages left by the cached quota record, or none when unknown.
std::optional<long long> zostalo_wiadomosci();
// Updates the pack state from a quota record (none or without a readable "zostalo": no change).
void _stan_pakietu(const json& dane);
// 32 lower-case hex digits naming a company (its id and normalised name) to the backend.
std::string skrot_firmy(const json& f);

// --- request kinds -------------------------------------------------------------------------

// (kind "mail" or "list", company hash); empty first element means none.
using Wiadomosc = std::pair<std::string, std::string>;

// The common model request; stores a carried quota record and ends a temporary block.
json _zapytaj(const std::string& rodzaj, const std::string& prompt, const Wiadomosc& wiadomosc = {},
              const json& dalej = json::object());
// A JSON object answer, asked twice at most; NiepelnyJSON when none came.
json tekst_json(const std::string& prompt, const Wiadomosc& wiadomosc = {});
// A search-grounded answer text (as received) and its sources; lekki selects the cheaper kind.
std::pair<std::string, json> z_wyszukiwarka(const std::string& prompt, bool lekki = false);
// Image bytes and MIME type.
std::pair<std::string, std::string> grafika(const std::string& prompt);
// The message quota record (60 s cache unless odswiez), or none when none was ever received.
std::optional<json> saldo(bool odswiez = false);
// Re-checks an empty pack at most every co seconds; returns limit() afterwards.
std::string sprawdz_pakiet(double co = SPRAWDZ_PAKIET_CO);
// The payment page address of a top-up pack; GeminiBlad unless it is an absolute https: URL.
std::string doladowanie(const std::string& pakiet);

// For tests: back to the start state (no block, no cache, empty-pack state cleared).
void _zeruj_stan();
struct StanTestowy {
    double limit_do;
    std::string limit_opis, limit_kod;
    double saldo_czas;
    json saldo_dane;
    std::string pakiet_opis;
    double pakiet_sprawdzono;
};
StanTestowy _stan();
// For tests: threads waiting for one of the two model request permits.
int _czekajace_na_pozwolenie();

}  // namespace pelta::gemini

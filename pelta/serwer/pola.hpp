#pragma once
// Reading a route's input: body fields of a required kind and ids from the path or the body.
// Every refusal is a translated sentence naming the field, so no library text reaches an
// answer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelta/serwer/obsluga.hpp"

namespace pelta::serwer::pola {

// The kinds a body field may be required to have.
enum class Rodzaj { tekst, liczba, lista, obiekt, logiczna };

// Throw ValueError "Pole „pole” jest wymagane" / "Pole „pole” musi być …" (translated).
[[noreturn]] void brak(std::string_view pole);
[[noreturn]] void zly_rodzaj(std::string_view pole, Rodzaj r);

// True when v has kind r (a number is an integer or a finite float).
bool jest(const json& v, Rodzaj r) noexcept;

// The field `pole` of the body: present and of kind r, else the refusal naming it.
const json& wymagane(const json& cialo, std::string_view pole, Rodzaj r);
// The field when present and not null: of kind r, else the refusal; nullptr when absent or null.
const json* opcjonalne(const json& cialo, std::string_view pole, Rodzaj r);
// Both point into the body, which a temporary would leave dangling.
const json& wymagane(json&&, std::string_view, Rodzaj) = delete;
const json* opcjonalne(json&&, std::string_view, Rodzaj) = delete;
// A required text field.
std::string tekst(const json& cialo, std::string_view pole);
// The value v of field `pole` when it holds at most n characters; else "Pole „pole” jest za
// długie: limit znaków to n." (translated).
const std::string& najwyzej(const std::string& v, std::string_view pole, std::size_t n);
const std::string& najwyzej(std::string&&, std::string_view, std::size_t) = delete;

// An id that names no row: the data store's ids start at 1.
inline constexpr std::int64_t BEZ_WIERSZA = 0;

// The id of the path's first group (digits only, by the route's pattern); digits beyond 64 bits
// name no row.
std::int64_t id_sciezki(const Zapytanie& z);
// An id given in the body field `pole`: a whole number in 64 bits, as a number or as a text of
// one (Python's int() of a text). Anything else (a fraction, a number beyond 64 bits, other
// text, a list, an object, a truth value) is refused naming the field.
std::int64_t id_pola(const json& v, std::string_view pole);

// The ids of a body field that holds a list of them: none when the field is absent or null; the
// ids in order (empty for []) when it is a list whose every element id_pola reads. Anything else
// (a text, an object, a number, a truth value, a list with another element) is refused naming
// the field. The one reading of every list of ids a route takes.
std::optional<std::vector<std::int64_t>> lista_ids(const json& cialo, std::string_view pole);

// A body field of a route that holds row ids: one id, or a list of them.
struct PoleId {
    std::string nazwa;
    bool lista = false;
};
// Refuses, naming its field, every given id of these fields of the body that id_pola refuses
// (a single field when present and not null) and every list field that lista_ids refuses (the
// whole request is refused). The route reads the fields itself; this holds it to the rule.
void sprawdz_ids(const json& cialo, const std::vector<PoleId>& pola);
}  // namespace pelta::serwer::pola

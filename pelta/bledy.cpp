/*
 * Finds an exception's kind name by its run-time type, which both description functions put before
 * its what() text.
 */
#include "pelta/bledy.hpp"

#include <new>
#include <nlohmann/json.hpp>

#include "pelta/tekst.hpp"

namespace pelta {

std::string_view rodzaj_bledu(const std::exception& e) noexcept {
    if (auto* b = dynamic_cast<const Blad*>(&e)) return b->rodzaj();
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "MemoryError";
    // Covers every exception of the JSON library, so its type and out-of-range errors get this
    // name too, never "IndexError".
    if (dynamic_cast<const nlohmann::json::exception*>(&e)) return "JSONDecodeError";
    if (dynamic_cast<const std::invalid_argument*>(&e)) return "ValueError";
    if (dynamic_cast<const std::out_of_range*>(&e)) return "IndexError";
    return "Exception";
}

std::string opis_bledu(const std::exception& e) {
    std::string s(rodzaj_bledu(e));
    s += ": ";
    s += e.what();
    return s;
}

std::string opis_bledu(const std::exception& e, std::size_t znakow) {
    // The limit applies to what() alone; the kind and ": " come on top.
    return std::string(rodzaj_bledu(e)) + ": " + tekst::poczatek(e.what(), znakow);
}

}  // namespace pelta

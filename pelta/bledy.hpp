#pragma once
// Exception families. Every family carries its kind name, which task and journal texts show
// as "Kind: text".
#include <stdexcept>
#include <string>
#include <string_view>

namespace pelta {

class Blad : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
    virtual std::string_view rodzaj() const noexcept { return "Exception"; }
};

#define PELTA_RODZINA_BLEDOW(Nazwa, Baza)                                    \
    class Nazwa : public Baza {                                              \
      public:                                                                \
        using Baza::Baza;                                                    \
        std::string_view rodzaj() const noexcept override { return #Nazwa; } \
    }

// A failure the user must see; its text was translated where it was raised.
PELTA_RODZINA_BLEDOW(ValueError, Blad);
// The built-in families, placed as Python places them.
PELTA_RODZINA_BLEDOW(OSError, Blad);
PELTA_RODZINA_BLEDOW(TimeoutError, OSError);
PELTA_RODZINA_BLEDOW(RuntimeError, Blad);
PELTA_RODZINA_BLEDOW(KeyError, Blad);
PELTA_RODZINA_BLEDOW(TypeError, Blad);
PELTA_RODZINA_BLEDOW(JSONDecodeError, ValueError);
PELTA_RODZINA_BLEDOW(UnicodeDecodeError, ValueError);
// Filling a {name} text failed (missing field, positional field, lone brace).
PELTA_RODZINA_BLEDOW(BladWypelnienia, Blad);

// Kind name of any exception: the family's own for ours, a generic one otherwise.
std::string_view rodzaj_bledu(const std::exception& e) noexcept;
// The kind may live in e (a failure that carries its own kind name), so e must outlive it.
std::string_view rodzaj_bledu(std::exception&&) = delete;

// "Kind: text", the form tasks and the journal store for a failure.
std::string opis_bledu(const std::exception& e);
// The same with the text cut to its first znakow code points, for a journal line.
std::string opis_bledu(const std::exception& e, std::size_t znakow);

}  // namespace pelta

#pragma once
// The records a panel route works with: the request as the server read and checked it, and the
// answer the route gives back. Routes are plain functions from one to the other; they never see
// a socket, so every route can be tested by building a request record by hand.
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pelta/tekst.hpp"

namespace pelta::serwer {

struct Zapytanie {
    std::string metoda;     // "GET" or "POST"
    std::string sciezka;    // path of the target, still percent-encoded
    std::string zapytanie;  // raw query text after "?", undecoded ("" if none)
    // First value of each query parameter, decoded ("+" as a blank, bad UTF-8 replaced);
    // parameters without "=" or with an empty value are left out. GET only.
    std::map<std::string, std::string> parametry;
    // POST body: the parsed value when the text (UTF-8, bad bytes replaced) begins with "{" or
    // "[" after white space, else the text itself ("" for no body). Under "/api/" except
    // "/api/import" a body that is not an object arrives as an empty object. GET: null.
    json cialo;
    // Request headers in arrival order, names lower-cased, values as sent.
    std::vector<std::pair<std::string, std::string>> naglowki;
    std::optional<std::string> token;  // the "vm_sesja" cookie, when present
    std::optional<std::string> email;  // the session's e-mail, when the token is live
    std::vector<std::string> grupy;    // captures of the route pattern, in order
    std::string jezyk;                 // panel language in force for this request
    // The profile the request works on: the active one as the session gate read it, once. Every
    // read and write of the route, and every task it starts, goes to this profile however long
    // it waits; a switch meanwhile changes nothing here. Empty for a route that takes none.
    std::string profil;

    bool zalogowany() const noexcept { return email.has_value(); }
    // First header of that (lower-case) name, or "".
    std::string naglowek(std::string_view nazwa) const {
        for (const auto& [n, w] : naglowki)
            if (n == nazwa) return w;
        return {};
    }
};

struct Odpowiedz {
    int status = 200;
    json dane = json::object();  // the JSON answer, written with tekst::dumps
    // When set, these bytes are the answer instead of `dane`, sent with `typ`.
    std::optional<std::string> surowe;
    std::string typ;
    // Headers after the standard ones (Content-Disposition of a download, for example).
    std::vector<std::pair<std::string, std::string>> naglowki;
    // The session cookie: a token sets it for the session lifetime, "" clears it, none leaves it.
    std::optional<std::string> ciasteczko;
};

// A route: the request record in, the answer record out. Failures are thrown and mapped by the
// server (a ValueError with a translated text is what the user sees).
using Obsluga = std::function<Odpowiedz(const Zapytanie&)>;

// A JSON answer of `dane` with status `status`.
inline Odpowiedz json_odpowiedz(json dane, int status = 200) {
    Odpowiedz o;
    o.status = status;
    o.dane = std::move(dane);
    return o;
}

// {"ok": true} setting (a token) or clearing ("") the session cookie.
inline Odpowiedz ok_z_ciasteczkiem(std::string token) {
    Odpowiedz o = json_odpowiedz({{"ok", true}});
    o.ciasteczko = std::move(token);
    return o;
}

// A download: the bytes offered as a file named `nazwa` (letters, digits, "-" and "." only).
inline Odpowiedz plik_dane(std::string bajty, std::string typ, std::string nazwa) {
    Odpowiedz o;
    o.surowe = std::move(bajty);
    o.typ = std::move(typ);
    o.naglowki.emplace_back("Content-Disposition", "attachment; filename=\"" + nazwa + "\"");
    return o;
}

// The one form of every error answer: {"blad": tekst} plus "kod" when given.
inline Odpowiedz blad(int status, std::string tekst,
                      std::optional<std::string> kod = std::nullopt) {
    json d = {{"blad", std::move(tekst)}};
    if (kod) d["kod"] = std::move(*kod);
    return json_odpowiedz(std::move(d), status);
}

// The model-quota refusal answers 402 with a code. The server recognises it with
// rozpoznaj_limit_ai of the AI routes: the refusal code ("" when the client has none) for an
// exception of that family, none for any other exception. For tests: another recogniser takes
// its place; none restores it.
using RozpoznanieLimitu = std::optional<std::string> (*)(const std::exception&);
// The code of that 402 when the refusal carries none of its own.
inline constexpr std::string_view KOD_LIMITU_AI = "limit_ai";
void ustaw_rozpoznanie_limitu(RozpoznanieLimitu f) noexcept;

}  // namespace pelta::serwer

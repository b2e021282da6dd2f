/*
 * Turns panel requests into calls on the profile and settings modules and wraps their results as
 * JSON answers. The profile handlers read body fields through _pole, so a missing field becomes
 * null or a default before the called module judges it. Saving settings carries rules of its own:
 * the incoming sender fields are compared with the stored ones before anything is saved, because
 * the test mark and the stored password hold only for the account they were made for.
 */
#include "pelta/serwer/profile.hpp"

#include <algorithm>

#include "pelta/bledy.hpp"
#include "pelta/i18n.hpp"
#include "pelta/profile.hpp"
#include "pelta/ustawienia.hpp"

namespace pelta::serwer {

namespace {

using i18n::tl;

// The text form the sender rules compare (so 587 and "587" are equal).
std::string _forma(const json* v) { return v ? tekst::str_py(*v) : tekst::str_py(json()); }

// A key missing from the new settings counts as unchanged, since a partial save leaves it alone. A
// key missing from the stored ones compares as null, so its first value counts as a change.
bool _zmieniony(const json& nowy, const json& stary, const char* klucz) {
    auto it = nowy.find(klucz);
    if (it == nowy.end()) return false;
    auto s = stary.is_object() ? stary.find(klucz) : stary.end();
    return _forma(&*it) != _forma(stary.is_object() && s != stary.end() ? &*s : nullptr);
}

bool _zamaskowany(const json& v) { return tekst::zaczyna(tekst::str_py(v), ustawienia::MASKA); }

// Letters, digits, underscores (of any script) and hyphens, at least one.
bool _nazwa_przykladu_ok(const std::string& s) {
    auto p = tekst::na_punkty(s);
    return !p.empty() && std::all_of(p.begin(), p.end(), [](char32_t c) {
        return c == U'-' || c == U'_' || tekst::alnum(c);
    });
}

json _pole(const json& cialo, const char* klucz, json domyslna = nullptr) {
    auto it = cialo.find(klucz);
    return it == cialo.end() ? domyslna : *it;
}

}  // namespace

Odpowiedz profile_stan(const Zapytanie& z) {
    json d = json::object();
    d["aktywny"] = z.profil;
    d["lista"] = profile::lista();
    d["szablony"] = profile::szablony();
    return json_odpowiedz(std::move(d));
}

Odpowiedz ustawienia_pokaz(const Zapytanie& z) {
    return json_odpowiedz(ustawienia::bez_sekretow(ustawienia::wczytaj(z.profil)));
}

Odpowiedz profile_nowy(const Zapytanie& z) {
    const json& c = z.cialo;
    json przyklad = _pole(c, "przyklad");
    json dodatki = nullptr;
    if (tekst::prawda(przyklad)) {
        // Checked before the loader sees the name: dots, slashes and spaces are refused.
        if (!_nazwa_przykladu_ok(tekst::str_py(przyklad))) {
            throw ValueError(tl("Nieprawidłowa nazwa profilu przykładowego"));
        }
        dodatki = ustawienia::wczytaj_profil(przyklad);
    }
    return json_odpowiedz(profile::utworz(_pole(c, "nazwa"), _pole(c, "szablon", "firma-b2b"),
                                          _pole(c, "jezyk"), dodatki));
}

Odpowiedz profile_aktywny(const Zapytanie& z) {
    profile::ustaw_aktywny(_pole(z.cialo, "id"));
    return json_odpowiedz({{"ok", true}});
}

Odpowiedz ustawienia_zapisz(const Zapytanie& z) {
    json cialo = z.cialo.is_object() ? z.cialo : json::object();
    json zastepczy = json::object();
    bool z_ciala =
        cialo.contains("nadawca") && cialo["nadawca"].is_object() && !cialo["nadawca"].empty();
    // A reference into the body, so the edits below reach what is saved. Without a sender group an
    // empty object is used, in which no key is found and no change is seen.
    json& nowy = z_ciala ? cialo["nadawca"] : zastepczy;
    const json stary = ustawienia::wczytaj(z.profil)["nadawca"];

    bool tozsamosc = false;
    for (const char* k : {"email", "smtp_host", "smtp_port", "smtp_uzytkownik"}) {
        if (_zmieniony(nowy, stary, k)) {
            tozsamosc = true;
            break;
        }
    }
    // An empty password, or one sent back masked, is not a new one.
    bool nowe_haslo = nowy.contains("smtp_haslo") && tekst::prawda(nowy["smtp_haslo"]) &&
                      !_zamaskowany(nowy["smtp_haslo"]);
    if (tozsamosc || nowe_haslo) nowy["smtp_sprawdzono"] = "";
    // The stored password is never tried against another server or login.
    if (!nowe_haslo &&
        (_zmieniony(nowy, stary, "smtp_host") || _zmieniony(nowy, stary, "smtp_uzytkownik"))) {
        nowy["smtp_haslo"] = "";
    }
    // Runs after the sender checks, which need to see the mask. Dropping the key keeps the stored
    // secret, while saving the mask would overwrite it.
    for (auto [grupa, klucz] : ustawienia::SEKRETY) {
        if (!cialo.contains(grupa) || !cialo[grupa].is_object()) continue;
        json& g = cialo[grupa];
        if (g.contains(klucz) && _zamaskowany(g[klucz])) g.erase(klucz);
    }
    return json_odpowiedz(ustawienia::bez_sekretow(ustawienia::zapisz(cialo, z.profil)));
}

Odpowiedz profil_przyklad(const Zapytanie& z) {
    json nazwa = z.grupy.empty() ? json() : json(z.grupy[0]);
    json u = ustawienia::wczytaj_profil(nazwa);
    // Refused before the save, so a result that is no object never reaches the active profile.
    if (!u.is_object()) throw ValueError(tl("Nieprawidłowa nazwa profilu"));
    return json_odpowiedz(ustawienia::bez_sekretow(ustawienia::zapisz(u, z.profil)));
}

}  // namespace pelta::serwer

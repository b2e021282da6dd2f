/*
 * Turns a request for a picture into a prompt, has the model draw it, and keeps the result as a
 * file that the panel can fetch later. On the way in, grafika_nowa hands the session's profile and
 * body to grafika, which builds the prompt, calls the model, checks the returned bytes and only
 * then touches the disk. On the way out, obraz_profilu maps a URL remainder back to a file in the
 * same folder. The two halves share nothing but that folder and the names in it.
 */
#include "pelta/serwer/grafiki.hpp"

#include <filesystem>
#include <system_error>

#include "pelta/bledy.hpp"
#include "pelta/czas.hpp"
#include "pelta/gemini.hpp"
#include "pelta/i18n.hpp"
#include "pelta/pliki.hpp"
#include "pelta/profile.hpp"
#include "pelta/ustawienia.hpp"

namespace pelta::serwer {

namespace fs = std::filesystem;
using i18n::tl;

namespace {

struct Typ {
    std::string_view mime, rozszerzenie;
    bool (*sygnatura)(std::string_view);
};

bool png(std::string_view b) { return tekst::zaczyna(b, "\x89PNG\r\n\x1a\n"); }
bool jpeg(std::string_view b) { return tekst::zaczyna(b, "\xFF\xD8\xFF"); }
bool webp(std::string_view b) {
    // Bytes 4 to 7 hold the RIFF chunk size, which varies, so they are skipped. The length test
    // must come first: substr(8, 4) throws on fewer than 8 bytes.
    return b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP";
}

constexpr Typ TYPY[] = {
    {"image/png", ".png", png},
    {"image/jpeg", ".jpg", jpeg},
    {"image/webp", ".webp", webp},
};

// A plain name of one file: no folder part, no way up, nothing hidden.
bool zwykla_nazwa(std::string_view n) {
    // The explicit length 3 keeps the NUL in the searched set; a plain literal would end before
    // it.
    return !n.empty() && n.front() != '.' &&
           n.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
           n.find("..") == std::string_view::npos;
}

}  // namespace

std::optional<std::string> prompt_grafiki(std::string_view rodzaj, const json& wyglad,
                                          const json& opis) {
    const std::string nazwa = tekst::str_py(tekst::wartosc_pola(wyglad, "nazwa_panelu"));
    const std::string kolor = tekst::str_py(tekst::wartosc_pola(wyglad, "kolor"));
    if (rodzaj == "logo")
        return "Minimalist flat vector logo mark for a B2B outreach tool called '" + nazwa +
               "'. Primary color " + kolor +
               " on a very dark background, geometric, no text, centered, high contrast.";
    if (rodzaj == "ilustracja") {
        const std::string scena = tekst::prawda(opis) ? tekst::str_py(opis) : SCENA_DOMYSLNA;
        return "Clean isometric illustration for an empty state in a dark business dashboard: " +
               scena + ". Accent color " + kolor + ", dark charcoal background #0A0908, no text.";
    }
    return std::nullopt;
}

std::optional<std::string> rozszerzenie_obrazu(std::string_view mime, std::string_view bajty) {
    // Exactly 10485760 bytes still pass; one more is refused.
    if (bajty.size() > MAKS_GRAFIKA) return std::nullopt;
    const std::string m = tekst::lower(mime);
    for (const Typ& t : TYPY)
        if (m == t.mime) {
            // A mismatch ends the search: JPEG bytes labelled image/png give none, not ".jpg".
            if (!t.sygnatura(bajty)) return std::nullopt;
            return std::string(t.rozszerzenie);
        }
    return std::nullopt;
}

json grafika(const std::string& pid, const json& p) {
    const json u = ustawienia::wczytaj(pid);
    const json& r = tekst::wartosc_pola(p, "rodzaj");
    const bool jest = p.is_object() && p.contains("rodzaj");
    // A missing rodzaj means a logo, but one that is present and not a string, such as 5, becomes
    // "" and is refused below, before the model is called.
    const std::string rodzaj = !jest ? "logo" : r.is_string() ? r.get<std::string>() : "";
    const auto prompt =
        prompt_grafiki(rodzaj, tekst::wartosc_pola(u, "wyglad"), tekst::wartosc_pola(p, "opis"));
    if (!prompt)
        throw ValueError(
            tl("Nieznany rodzaj grafiki. Dozwolone: {rodzaje}", {{"rodzaje", "logo, ilustracja"}}));
    auto [bajty, mime] = gemini::grafika(*prompt);
    const auto rozszerzenie = rozszerzenie_obrazu(mime, bajty);
    if (!rozszerzenie) throw ValueError(tl("Model nie zwrócił obrazu"));
    const fs::path katalog = profile::folder(pid) / "grafiki";
    pliki::utworz_folder(katalog);
    // rodzaj is one of the two known words by now, so no free text from the request reaches the
    // file name.
    const std::string nazwa = rodzaj + "-" + czas::lokalnie("%Y%m%d%H%M%S") + *rozszerzenie;
    pliki::zapisz(katalog / nazwa, bajty);
    const std::string adres = "/grafiki/" + nazwa;
    // Runs after the write, so an exception there leaves the previous logo setting in place.
    if (rodzaj == "logo") ustawienia::zapisz({{"wyglad", {{"logo", adres}}}}, pid);
    return {{"plik", adres}};
}

Wynik obraz_profilu(const std::string& pid, std::string_view rest) {
    const Wynik brak = _wynik(blad(404, tl("nie ma")));
    // Tested before decoding, so "a%2Epng" is answered 404.
    const std::string sciezka = tekst::lower_ascii(rest);
    bool obraz = false;
    for (const char* k : {".png", ".jpg", ".jpeg", ".webp"})
        obraz = obraz || tekst::konczy(sciezka, k);
    if (!obraz) return brak;
    const std::string nazwa = tekst::unquote(rest);
    if (!zwykla_nazwa(nazwa)) return brak;
    std::error_code ec;
    // Fails when the folder does not exist, as for a profile without pictures.
    const fs::path katalog = fs::canonical(profile::folder(pid) / "grafiki", ec);
    if (ec) return brak;
    // Resolves symbolic links, so a link leading out of the folder fails the parent comparison. A
    // missing file passes here and gets its 404 from _plik.
    const fs::path plik = fs::weakly_canonical(katalog / nazwa, ec);
    if (ec || plik.parent_path() != katalog) return brak;
    return _plik(plik);
}

Odpowiedz grafika_nowa(const Zapytanie& z) { return json_odpowiedz(grafika(z.profil, z.cialo)); }

}  // namespace pelta::serwer

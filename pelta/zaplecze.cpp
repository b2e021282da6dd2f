/*
 * Builds the request envelope that identifies this installation and posts it to the first backend
 * base address that answers. koperta merges the stored credential, the language and the caller's
 * members; the caller passes the result to otworz, which walks a copy of the address list. The
 * list and the credential are both loaded at first use, cached in file-level variables and guarded
 * by their own mutexes. When a later address answers, otworz reorders the shared list, so the
 * following calls start there.
 */
#include "pelta/zaplecze.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include "pelta/i18n.hpp"
#include "pelta/pelta.hpp"
#include "pelta/pliki.hpp"
#include "pelta/siec.hpp"
#include "pelta/wyrazenia.hpp"

namespace pelta::zaplecze {

namespace fs = std::filesystem;
using i18n::tl;

namespace {

constexpr std::size_t MAKS_BLEDU = 20000;
constexpr const char* PLIK_POSWIADCZENIA = "zaplecze.json";

// Removes every trailing slash ("a//" becomes "a"), so a path starting with "/" can be appended
// without doubling it.
std::string bez_ukosnikow(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

// Lock order: each mutex below is a leaf; none is held while another is taken.
std::mutex mx_serwerow;
// Set only after the list is filled: a refused variable throws first and leaves this false, so the
// next call checks the environment again.
bool serwery_gotowe = false;
std::vector<std::string> lista_serwerow;

void _przygotuj_serwery() {  // caller holds mx_serwerow
    if (serwery_gotowe) return;
    const char* env = std::getenv(ZMIENNA);
    // A variable that is set but empty also takes this branch and is refused, because blad_adresu
    // needs a scheme and a host.
    if (env) {
        std::string blad = blad_adresu(env);
        if (!blad.empty()) throw ValueError(blad);
        lista_serwerow = {bez_ukosnikow(env)};
    } else {
        std::string url = bez_ukosnikow(GLOWNY);
        lista_serwerow = {url};
        // Compared after trimming, so otworz does not post twice to one address when both
        // constants name the same base.
        if (url != bez_ukosnikow(ZAPASOWY)) lista_serwerow.push_back(bez_ukosnikow(ZAPASOWY));
    }
    serwery_gotowe = true;
}

// --- installation credential ---------------------------------------------------------------

std::mutex mx_poswiadczenia;
fs::path sciezka_poswiadczenia;
// Null until the first successful load, and valid only together with sciezka_poswiadczenia.
json poswiadczenie_pamiec;

std::string losowe_hex(std::size_t bajty) {
    std::string b(bajty, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(b.data()), static_cast<int>(bajty)) != 1)
        throw Blad("random bytes unavailable");
    return tekst::hex(b);
}

// The stored credential; none when the file is missing or holds no credential (jest tells the
// two apart). A file that cannot be read is a refusal, never a reason to write a new one.
struct Poswiadczenie {
    bool jest = false;
    std::optional<json> dane;
};

Poswiadczenie _czytaj_poswiadczenie(const fs::path& p) {
    std::optional<std::string> dane;
    try {
        dane = pliki::czytaj(p);
    } catch (const pliki::BladPliku&) {
        throw pliki::BladOdczytu(
            tl("Nie udało się odczytać poświadczenia instalacji. Spróbuj ponownie za chwilę."));
    }
    if (!dane) return {};
    auto j = tekst::loads(*dane);
    // Present but unusable: jest stays true, which later lets _zapisz_poswiadczenie overwrite the
    // file.
    if (!j || !j->is_object()) return {true, std::nullopt};
    auto ok = [&](const char* k) {
        auto it = j->find(k);
        return it != j->end() && it->is_string() && !it->get<std::string>().empty();
    };
    // A file written before the secret got its own name holds it as "klucz".
    const char* sekret = ok(POLE_SEKRETU) ? POLE_SEKRETU : "klucz";
    if (!ok(POLE_INSTALACJI) || !ok(sekret)) return {true, std::nullopt};
    // The result carries the current member names whichever name the file used; the file itself is
    // not rewritten.
    return {true, json{{POLE_INSTALACJI, (*j)[POLE_INSTALACJI]}, {POLE_SEKRETU, (*j)[sekret]}}};
}

// Writes a fresh credential: over a damaged file, or without replacing where none stood, so a
// file that appeared meanwhile is kept; returns what stands in the file afterwards.
json _zapisz_poswiadczenie(const fs::path& p, bool zastap) {
    json nowe{{POLE_INSTALACJI, losowe_hex(16)}, {POLE_SEKRETU, losowe_hex(32)}};
    pliki::Zapis jak;
    jak.bez_zastepowania = !zastap;
    try {
        pliki::zapisz(p, tekst::dumps(nowe), jak);
    } catch (const pliki::BladPliku& e) {
        // Without replacing, EEXIST means another writer was first, and its file is read below.
        // Any other failure, or one while replacing, goes to the caller.
        if (zastap || e.kod() != EEXIST) throw;
    }
    // Read back instead of returning nowe, so a process that lost the race uses the credential
    // that is really in the file.
    auto j = _czytaj_poswiadczenie(p).dane;
    if (!j) throw Blad("cannot read the installation credential");
    return *j;
}

json _poswiadczenie() {
    fs::path p = DANE() / PLIK_POSWIADCZENIA;
    // Held across reading and writing, so two threads at first use cannot each generate a
    // credential.
    std::lock_guard<std::mutex> l(mx_poswiadczenia);
    // The cache is tied to the path: when DANE() gives another folder, the credential there is
    // read instead.
    if (p == sciezka_poswiadczenia && !poswiadczenie_pamiec.is_null()) return poswiadczenie_pamiec;
    auto stan = _czytaj_poswiadczenie(p);
    // A damaged file is replaced; the old one cannot identify anybody anyway.
    json j = stan.dane ? *stan.dane : _zapisz_poswiadczenie(p, stan.jest);
    sciezka_poswiadczenia = p;
    poswiadczenie_pamiec = j;
    return j;
}

}  // namespace

// --- addresses -----------------------------------------------------------------------------

std::string blad_adresu(std::string_view adres) {
    // Group 1 is the scheme, 2 the host, 3 the port. The pattern has no place for "@", "?", "#" or
    // a slash after the host, which is how user parts, queries, fragments and paths are refused.
    static const wyrazenia::Wzorzec wzor(
        R"(^(https?)://(\[::1\]|[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?)(?::([0-9]{1,5}))?$)");
    std::string a = bez_ukosnikow(adres);
    auto m = wzor.fullmatch(a);
    bool dobry = false;
    if (m) {
        std::string schemat = m->grupa(1), host = tekst::lower_ascii(m->grupa(2));
        // At most five digits reach std::stol, so it cannot overflow; 65535 passes and 65536 does
        // not.
        bool port_ok = !m->ustawiona(3) || std::stol(m->grupa(3)) <= 65535;
        dobry = port_ok && (schemat == "https" || siec::http_na_petli_dozwolony(host));
    }
    if (dobry) return "";
    return tl("Zmienna SERWER_ZAPLECZA musi być adresem https://, bez ścieżki i danych logowania.");
}

// Only checks; the list is built later by _przygotuj_serwery, which repeats the check.
void sprawdz_srodowisko() {
    const char* env = std::getenv(ZMIENNA);
    if (!env) return;
    std::string blad = blad_adresu(env);
    if (!blad.empty()) throw ValueError(blad);
}

// Gives whichever address is first now, so after a fail-over this is the one that answered.
std::string URL() { return serwery().front(); }

// Returns a copy made under the lock, so callers can iterate while another thread reorders the
// list.
std::vector<std::string> serwery() {
    std::lock_guard<std::mutex> l(mx_serwerow);
    _przygotuj_serwery();
    return lista_serwerow;
}

void _ustaw_serwery(std::vector<std::string> adresy) {
    std::lock_guard<std::mutex> l(mx_serwerow);
    lista_serwerow.clear();
    for (auto& a : adresy) lista_serwerow.push_back(bez_ukosnikow(a));
    serwery_gotowe = !lista_serwerow.empty();
}

// --- envelope and encoding -----------------------------------------------------------------

json koperta(const json& dane) {
    // A copy of the cached credential, so the members added below never reach the cache.
    json k = _poswiadczenie();
    k["jezyk"] = i18n::aktualny();
    if (dane.is_object())
        for (auto it = dane.begin(); it != dane.end(); ++it) k[it.key()] = it.value();
    return k;
}

std::string kodowanie(const json& dane) { return tekst::dumps_ascii(dane); }

json odpowiedz_bledu(std::string_view cialo) {
    // The cut can split a multi-byte character, hence the repair before parsing. JSON that the cut
    // leaves incomplete ends as the empty object.
    auto j = tekst::loads(tekst::napraw_utf8(cialo.substr(0, std::min(cialo.size(), MAKS_BLEDU))));
    if (j && j->is_object()) return *j;
    return json::object();
}

// --- the channel ---------------------------------------------------------------------------

Odpowiedz otworz(std::string_view sciezka, const json& dane, double timeout) {
    // Encoded once, so each address tried receives the same bytes.
    std::string cialo = kodowanie(dane);
    std::vector<std::string> kolejnosc = serwery();
    for (std::size_t i = 0; i < kolejnosc.size(); ++i) {
        siec::Zadanie z;
        z.metoda = "POST";
        z.url = kolejnosc[i] + std::string(sciezka);
        z.naglowki = {{"Content-Type", "application/json"},
                      {"User-Agent", std::string("Valmo/") + WERSJA}};
        z.cialo = cialo;
        z.czas_s = timeout;
        z.maks_bajtow = 64u * 1024 * 1024;
        if (tekst::zaczyna(z.url, "http://")) z.adres_dozwolony = siec::adres_petli_zwrotnej;
        siec::Odpowiedz o;
        try {
            o = siec::wykonaj(z);
        } catch (const siec::BladSieci&) {
            // Only a failure without an answer moves on. With two addresses, the first failure is
            // swallowed and the second is rethrown.
            if (i + 1 == kolejnosc.size()) throw;
            continue;
        }
        // Thrown outside the try block, so the handler above cannot turn an error status into a
        // fail-over.
        if (o.status < 200 || o.status > 299) throw siec::HTTPError(std::move(o));
        if (i != 0) {
            std::lock_guard<std::mutex> l(mx_serwerow);
            // Searched again because another thread may have reordered or replaced the list since
            // the copy was taken. The rotation keeps the order of the others: A, B, C with C
            // answering becomes C, A, B.
            auto it = std::find(lista_serwerow.begin(), lista_serwerow.end(), kolejnosc[i]);
            if (it != lista_serwerow.end()) std::rotate(lista_serwerow.begin(), it, it + 1);
        }
        return Odpowiedz{o.status, std::move(o.cialo)};
    }
    // Reached only with an empty list, since the last failing address rethrows.
    throw siec::BladSieci("no backend address");
}

// Unlike odpowiedz_bledu, neither repairs nor shortens the body: one invalid byte refuses all of
// it.
std::optional<json> obiekt_json(std::string_view cialo) {
    if (!tekst::poprawny_utf8(cialo)) return std::nullopt;
    auto j = tekst::loads(cialo);
    if (!j || !j->is_object()) return std::nullopt;
    return j;
}

std::string rodzaj_awarii(const std::exception& e) {
    if (dynamic_cast<const siec::BladCzasu*>(&e)) return "timeout";
    std::string t = tekst::lower_ascii(e.what());
    struct Para {
        const char* slowo;
        const char* nazwa;
    };
    // The first match wins, so order matters: "connect" stands last because "connection reset" and
    // "connection timed out" contain it too, and "certificate" precedes "ssl" so that a
    // certificate problem keeps its own name. The words must be lower case, like the text
    // searched.
    static const Para PARY[] = {
        {"resolve", "dns"},
        {"refused", "connection-refused"},
        {"certificate", "certificate"},
        {"ssl", "tls"},
        {"tls", "tls"},
        {"reset", "connection-reset"},
        {"timed out", "timeout"},
        {"timeout", "timeout"},
        {"empty reply", "connection-closed"},
        {"recv", "connection-closed"},
        {"connect", "connection-refused"},
    };
    for (const auto& p : PARY)
        if (t.find(p.slowo) != std::string::npos) return p.nazwa;
    if (dynamic_cast<const siec::BladSieci*>(&e)) return "connection";
    return std::string(rodzaj_bledu(e));
}

}  // namespace pelta::zaplecze

/*
 * Sends requests to the backend through _post, which sorts each reply into a result, a stored
 * block, a retry or an error, and keeps what it learns in the one state S. _zapytaj builds the
 * model request on top of it, and tekst_json, z_wyszukiwarka and grafika turn its answer into an
 * object, a text with sources or image bytes. saldo and sprawdz_pakiet fetch the quota record,
 * through which a refilled pack is noticed again. Readers such as limit() only look at S under
 * mx_stanu. A stored block is reported, not enforced: _post sends the request whatever S holds.
 */
#include "pelta/gemini.hpp"

#include <openssl/evp.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <semaphore>

#include "pelta/czas.hpp"
#include "pelta/i18n.hpp"
#include "pelta/siec.hpp"
#include "pelta/wyrazenia.hpp"
#include "pelta/zaplecze.hpp"
#include "pelta/zrodla.hpp"

namespace pelta::gemini {

using i18n::tl;

// Anything but a non-empty object is replaced by an empty object, so a catcher can look up keys in
// dane without testing its type.
PakietWiadomosci::PakietWiadomosci(const std::string& opis, const json& d)
    : LimitAI(opis), dane(d.is_object() && !d.empty() ? d : json::object()) {}

namespace {

// The three records of the AI state, guarded together by mx_stanu (a leaf lock, held only for
// copies and updates, never across the network). _blokada serialises the quota query and is
// taken before mx_stanu, never after.
struct Stan {
    // Clock time at which the temporary block ends; 0.0 means none. No timer clears it: the
    // readers compare it with the current time.
    double limit_do = 0.0;
    // Valid only while limit_do lies ahead; an expired or lifted block leaves its old text and
    // code behind.
    std::string limit_opis, limit_kod;
    double saldo_czas = 0.0;
    json saldo_dane;  // null: none
    // A non-empty text is itself the flag for an empty pack. It has no end time: a quota record
    // with a positive count clears it, or _zeruj_stan.
    std::string pakiet_opis;
    double pakiet_sprawdzono = 0.0;
};
std::mutex mx_stanu;
Stan S;
std::mutex _blokada;
std::counting_semaphore<2> _AI_NARAZ(2);
std::atomic<int> _czekajace{0};  // threads waiting in acquire()

// Holds one model permit for its scope, or nothing when potrzebne is false, so _post can declare
// it for every path. The destructor returns the permit also when the request throws.
class Pozwolenie {
  public:
    explicit Pozwolenie(bool potrzebne) : wziete_(potrzebne) {
        if (!wziete_) return;
        ++_czekajace;
        _AI_NARAZ.acquire();
        --_czekajace;
    }
    ~Pozwolenie() { zwolnij(); }
    void zwolnij() {
        // Clearing wziete_ keeps the destructor from releasing a second time after an explicit
        // zwolnij(), which would let a third request in.
        if (wziete_) _AI_NARAZ.release();
        wziete_ = false;
    }
    Pozwolenie(const Pozwolenie&) = delete;
    Pozwolenie& operator=(const Pozwolenie&) = delete;

  private:
    bool wziete_;
};

// A count read leniently: a finite number or numeric text, cut toward zero; none otherwise.
std::optional<long long> _liczba_calkowita(const json& v) {
    std::optional<double> d;
    if (v.is_number())
        d = v.get<double>();
    else if (v.is_string())
        d = tekst::float_py(std::string_view(v.get_ref<const std::string&>()));
    // The bound lies below the largest long long (about 9.22e18), so the cast below stays defined;
    // "1e19", NaN and infinity give none.
    if (!d || !std::isfinite(*d) || std::fabs(*d) > 9.0e18) return std::nullopt;
    // Integers are taken without the detour through double, which would turn 9007199254740993 into
    // 9007199254740992.
    if (v.is_number_integer()) return v.get<long long>();
    return static_cast<long long>(std::trunc(*d));
}

void _zapisz_saldo(const json& dane, double czas) {
    std::lock_guard<std::mutex> l(mx_stanu);
    S.saldo_czas = czas;
    S.saldo_dane = dane;
}

std::string sha256_hex(std::string_view s) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(s.data(), s.size(), md, &n, EVP_sha256(), nullptr) != 1) throw Blad("sha256");
    return tekst::hex(std::string(reinterpret_cast<char*>(md), n));
}

// base64.b64decode without validation: characters outside the standard alphabet are skipped.
std::string _z_base64_luzno(const std::string& s) {
    std::string czyste;
    czyste.reserve(s.size());
    for (char c : s)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=')
            czyste += c;
    auto b = tekst::z_base64(czyste);
    // The length is tested after the filter: "QUI=" passes with four characters, "QUI" throws.
    if (!b || czyste.size() % 4 != 0) throw std::invalid_argument("Incorrect padding");
    return *b;
}

}  // namespace

// --- transport -----------------------------------------------------------------------------

json _post(const std::string& sciezka, const json& dane, double timeout,
           const std::function<void(double)>& czekaj) {
    const json cialo = zaplecze::koperta(dane);
    // The tests' one scale of network time-outs also shortens the waits between attempts.
    timeout = zrodla::_limit(timeout);
    auto czekaj_s = [&](double s) {
        s = zrodla::_limit(s);
        if (czekaj)
            czekaj(s);
        else
            czas::spij(s);
    };
    // Only model requests need a permit, so the quota and top-up queries do not queue behind long
    // model answers.
    const bool model = sciezka == "/v1/ai";
    // One counter serves all kinds of failure. Waits follow attempts 0, 1 and 2 at most, which
    // also keeps n inside the three-entry wait tables; a 503 followed by a "tempo" refusal waits 5
    // s, then PRZERWY_TEMPO[1] = 30 s.
    for (int n = 0; n < 4; ++n) {
        long status = 0;
        std::string blad_cialo, awaria;
        {
            // The permit ends with this inner block, before any wait below, so a request that
            // sleeps for a minute does not keep others out.
            Pozwolenie p(model);
            try {
                auto j = zaplecze::obiekt_json(zaplecze::otworz(sciezka, cialo, timeout).cialo);
                // Neither catch clause below takes this error, so an unreadable success body ends
                // the call without another attempt.
                if (!j) throw AwariaAI(tl("Serwer AI zwrócił nieprawidłową odpowiedź"));
                return std::move(*j);
            } catch (const siec::HTTPError& e) {
                status = e.status();
                blad_cialo = e.cialo();
            } catch (const siec::BladSieci& e) {
                awaria = zaplecze::rodzaj_awarii(e);
            }
        }
        // A status still at 0 means that no HTTP answer came. Such failures get two waits of 3 s,
        // so three attempts in all.
        if (status == 0) {
            if (n < 2) {
                czekaj_s(3);
                continue;
            }
            throw AwariaAI(tl("Brak połączenia z serwerem AI ({p0})", {{"p0", awaria}}));
        }
        const json odp = zaplecze::odpowiedz_bledu(blad_cialo);
        const std::string kod = tekst::str_pola(odp, "kod"), blad = tekst::str_pola(odp, "blad");
        const json saldo = tekst::wartosc_pola(odp, "saldo");
        // Must stand before the general 402 branch, which would record the empty pack as a block
        // that lapses after 300 s.
        if (status == 402 && kod == PakietWiadomosci::kod) {
            std::string opis = !blad.empty() ? blad : tl("Wiadomości w pakiecie wyczerpane");
            double t = czas::teraz();
            if (tekst::prawda(saldo)) _zapisz_saldo(saldo, t);
            {
                std::lock_guard<std::mutex> l(mx_stanu);
                S.pakiet_opis = opis;
                S.pakiet_sprawdzono = t;
            }
            json d = json::object();
            for (const char* k : {"limit", "uzyte", "zostalo", "z_doladowan", "odnowienie"})
                d[k] = tekst::wartosc_pola(odp, k);
            throw PakietWiadomosci(opis, d);
        }
        // A 429 blocks only with the code "ai_sufit"; "tempo" is retried further down, and another
        // code becomes AwariaAI at once. The block lasts 300 s for a 402 and 3600 s for the 429.
        if (status == 402 || (status == 429 && kod == "ai_sufit")) {
            std::string opis = !blad.empty() ? blad : tl("Limit AI wyczerpany");
            double t = czas::teraz();
            {
                std::lock_guard<std::mutex> l(mx_stanu);
                S.limit_do = t + (status == 402 ? 300.0 : 3600.0);
                S.limit_opis = opis;
                S.limit_kod = status == 402 ? kod : "ai_sufit";
            }
            if (status == 402 && tekst::prawda(saldo)) _zapisz_saldo(saldo, t);
            throw LimitAI(opis);
        }
        const bool awaria_5xx = status == 500 || status == 502 || status == 503 || status == 504;
        if (awaria_5xx && n < 3) {
            czekaj_s(PRZERWY_AWARIA[n]);
            continue;
        }
        if (status == 429 && kod == "tempo" && n < 3) {
            czekaj_s(PRZERWY_TEMPO[n]);
            continue;
        }
        std::string opis =
            !blad.empty() ? blad : tl("Serwer AI zwrócił błąd HTTP {p0}", {{"p0", status}});
        // Server failures that used up their waits and rate refusals count as passing; any other
        // status, such as 400, raises the plain GeminiBlad on its first occurrence.
        if (awaria_5xx || status == 429) throw AwariaAI(opis);
        throw GeminiBlad(opis);
    }
    throw AwariaAI(tl("Brak połączenia z serwerem AI ({p0})", {{"p0", "?"}}));  // not reached
}

// --- quota state ---------------------------------------------------------------------------

std::string limit() {
    double t = czas::teraz();
    std::lock_guard<std::mutex> l(mx_stanu);
    if (!S.pakiet_opis.empty()) return S.pakiet_opis;
    if (t < S.limit_do) return S.limit_opis;
    return "";
}

std::string limit_kod() {
    double t = czas::teraz();
    std::lock_guard<std::mutex> l(mx_stanu);
    if (!S.pakiet_opis.empty()) return PakietWiadomosci::kod;
    if (t < S.limit_do) return S.limit_kod;
    return "";
}

bool pakiet_wyczerpany() {
    std::lock_guard<std::mutex> l(mx_stanu);
    return !S.pakiet_opis.empty();
}

std::optional<json> wiadomosci() {
    std::lock_guard<std::mutex> l(mx_stanu);
    if (!S.saldo_dane.is_object()) return std::nullopt;
    auto it = S.saldo_dane.find("wiadomosci");
    if (it == S.saldo_dane.end() || !it->is_object()) return std::nullopt;
    return *it;
}

// The count comes from "zostalo" inside a non-empty "wiadomosci", otherwise from the flat field
// "firm". A "wiadomosci" without a count gives none and does not fall back to "firm". The value is
// copied out so that it is converted without the lock.
std::optional<long long> zostalo_wiadomosci() {
    json v;
    {
        std::lock_guard<std::mutex> l(mx_stanu);
        const json& d = S.saldo_dane;
        if (d.is_object()) {
            auto w = d.find("wiadomosci");
            if (w != d.end() && w->is_object() && !w->empty())
                v = tekst::wartosc_pola(*w, "zostalo");
            else
                v = tekst::wartosc_pola(d, "firm");
        }
    }
    if (v.is_null()) return std::nullopt;
    return _liczba_calkowita(v);
}

void _stan_pakietu(const json& dane) {
    if (!dane.is_object()) return;
    auto w = dane.find("wiadomosci");
    if (w == dane.end() || !w->is_object()) return;
    json z = tekst::wartosc_pola(*w, "zostalo");
    if (z.is_null()) return;
    // A count the backend wrote oddly leaves the state alone rather than failing the answer.
    auto ile = _liczba_calkowita(z);
    if (!ile) return;
    if (*ile > 0) {
        std::lock_guard<std::mutex> l(mx_stanu);
        S.pakiet_opis.clear();
        return;
    }
    std::string opis = tl("Wiadomości w pakiecie wyczerpane");
    double t = czas::teraz();
    std::lock_guard<std::mutex> l(mx_stanu);
    // A pack already known to be empty keeps the backend's own wording and the check time that
    // sprawdz_pakiet has just written.
    if (S.pakiet_opis.empty()) {
        S.pakiet_opis = opis;
        S.pakiet_sprawdzono = t;
    }
}

// The id and the normalised name both enter the hash, so spellings that differ only in case share
// one value under the same id. Changing the prefix, the separators or the order would give every
// company a new name at the backend.
std::string skrot_firmy(const json& f) {
    std::string id, nazwa;
    if (f.is_object()) {
        json i = tekst::wartosc_pola(f, "id");
        if (tekst::prawda(i)) id = tekst::str_py(i);
        nazwa = tekst::zwin_biale(tekst::lower(tekst::str_pola(f, "nazwa")));
    }
    return sha256_hex("valmo-firma|" + id + "|" + nazwa).substr(0, 32);
}

// --- request kinds -------------------------------------------------------------------------

json _zapytaj(const std::string& rodzaj, const std::string& prompt, const Wiadomosc& wiadomosc,
              const json& dalej) {
    json cialo{{"rodzaj", rodzaj}, {"prompt", prompt}};
    // Extra fields are merged after "rodzaj" and "prompt" and replace them on equal keys; the
    // message fields are written last and win over both.
    if (dalej.is_object())
        for (auto it = dalej.begin(); it != dalej.end(); ++it) cialo[it.key()] = it.value();
    if (!wiadomosc.first.empty()) {
        cialo["wiadomosc"] = wiadomosc.first;
        cialo["firma"] = wiadomosc.second;
    }
    json odp = _post("/v1/ai", cialo);
    json saldo = tekst::wartosc_pola(odp, "saldo");
    if (tekst::prawda(saldo)) {
        _zapisz_saldo(saldo, czas::teraz());
        _stan_pakietu(saldo);
    }
    {
        std::lock_guard<std::mutex> l(mx_stanu);
        // An answered model request shows that the allowance works again. The pack state is
        // separate and changes only through _stan_pakietu.
        S.limit_do = 0.0;
    }
    return odp;
}

// The second request, with DOPISEK_JSON appended, is made only when the first answer does not
// parse. Errors of _zapytaj leave at once, and JSON that parses but is no object is not asked for
// again.
json tekst_json(const std::string& prompt, const Wiadomosc& wiadomosc) {
    std::optional<json> wynik;
    for (int proba = 0; proba < 2 && !wynik; ++proba) {
        json odp = _zapytaj("tekst", proba == 0 ? prompt : prompt + DOPISEK_JSON, wiadomosc,
                            json{{"json", true}});
        wynik = tekst::loads(tekst::str_pola(odp, "tekst"));
    }
    if (!wynik) throw NiepelnyJSON(tl("AI zwróciło niepełny JSON (spróbuj ponownie)"));
    // A list of objects counts as its first one: [{"a":1},{"b":2}] gives {"a":1}, while [] and [1]
    // fail the next test. The element is copied before the assignment destroys the list that holds
    // it.
    if (wynik->is_array() && !wynik->empty() && (*wynik)[0].is_object()) wynik = json((*wynik)[0]);
    if (!wynik->is_object()) throw NiepelnyJSON(tl("AI zwróciło odpowiedź w złym formacie"));
    return *wynik;
}

std::pair<std::string, json> z_wyszukiwarka(const std::string& prompt, bool lekki) {
    json odp = _zapytaj(lekki ? "strona" : "szukaj", prompt);
    std::string t = tekst::str_pola(odp, "tekst");
    if (tekst::strip(t).empty()) {
        std::string koniec = tekst::str_pola(odp, "koniec");
        throw GeminiBlad(tl("AI zwróciło pustą odpowiedź ({p0})",
                            {{"p0", koniec.empty() ? std::string("bez powodu") : koniec}}));
    }
    json zrodla = tekst::wartosc_pola(odp, "zrodla");
    if (!zrodla.is_array()) zrodla = json::array();
    return {t, zrodla};
}

std::pair<std::string, std::string> grafika(const std::string& prompt) {
    json odp = _zapytaj("grafika", prompt);
    std::string obraz = tekst::str_pola(odp, "obraz");
    if (obraz.empty()) throw GeminiBlad(tl("Model nie zwrócił obrazu"));
    std::string mime = tekst::str_pola(odp, "mime");
    return {_z_base64_luzno(obraz), mime.empty() ? std::string("image/png") : mime};
}

// Callers queue on _blokada, so one that waited for another's query finds the fresh record in the
// cache check and sends nothing, unless odswiez is set.
std::optional<json> saldo(bool odswiez) {
    std::unique_lock<std::mutex> blokada(_blokada);
    auto z_pamieci = [&]() -> std::optional<json> {
        std::lock_guard<std::mutex> l(mx_stanu);
        if (S.saldo_dane.is_null()) return std::nullopt;
        return S.saldo_dane;
    };
    {
        double t = czas::teraz();
        std::lock_guard<std::mutex> l(mx_stanu);
        if (!odswiez && tekst::prawda(S.saldo_dane) && t - S.saldo_czas < 60.0) return S.saldo_dane;
    }
    // Taken before the request, so the 60 s of the cache count from the asking and include any
    // waits between attempts.
    double t = czas::teraz();
    json odp;
    try {
        // The lock covers each request, not the waits between attempts.
        odp = _post("/v1/ai/saldo", json::object(), 20, [&](double s) {
            blokada.unlock();
            czas::spij(s);
            blokada.lock();
        });
    } catch (const GeminiBlad&) {
        // An AI failure is answered with the last record, however old.
        return z_pamieci();
    }
    _zapisz_saldo(odp, t);
    _stan_pakietu(odp);
    return odp;
}

std::string sprawdz_pakiet(double co) {
    bool pytaj = false;
    {
        double t = czas::teraz();
        std::lock_guard<std::mutex> l(mx_stanu);
        if (!S.pakiet_opis.empty() && t - S.pakiet_sprawdzono >= co) {
            // Stamped before the query, so other threads do not ask as well and a failed probe
            // also waits co seconds. With 900, a check at 1000 is followed by the next one at 1900
            // or later. The query runs after mx_stanu is released, because saldo takes _blokada
            // first.
            S.pakiet_sprawdzono = t;
            pytaj = true;
        }
    }
    if (pytaj) {
        try {
            saldo(true);
        } catch (const std::exception&) {
            // The quota query is only a probe; the state stays and the next re-check comes later.
        }
    }
    return limit();
}

std::string doladowanie(const std::string& pakiet) {
    json odp = _post("/v1/doladowanie", json{{"pakiet", pakiet}}, 30);
    // The browser opens this address, so only a plain absolute https address is let through.
    static const wyrazenia::Wzorzec HTTPS(
        R"(^https://[A-Za-z0-9.-]+(?::[0-9]{1,5})?(?:[/?#][!-~]*)?$)");
    const std::string adres = tekst::tylko_tekst_pola(odp, "url");
    // The whole text has to match: a user part before "@" in the host, blanks, control characters
    // and non-ASCII characters are refused.
    if (!HTTPS.fullmatch(adres))
        throw GeminiBlad(tl("Serwer nie podał poprawnego adresu płatności"));
    return adres;
}

void _zeruj_stan() {
    std::lock_guard<std::mutex> l(mx_stanu);
    S = Stan{};
}

int _czekajace_na_pozwolenie() { return _czekajace.load(); }

StanTestowy _stan() {
    std::lock_guard<std::mutex> l(mx_stanu);
    // The values follow the field order of StanTestowy; two swapped strings would still compile.
    return {S.limit_do,   S.limit_opis,  S.limit_kod,        S.saldo_czas,
            S.saldo_dane, S.pakiet_opis, S.pakiet_sprawdzono};
}

}  // namespace pelta::gemini

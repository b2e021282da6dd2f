#include "pelta/ustawienia.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_map>

#include "pelta/bledy.hpp"
#include "pelta/i18n.hpp"
#include "pelta/pliki.hpp"
#include "pelta/sekrety.hpp"

namespace pelta::ustawienia {

namespace fs = std::filesystem;

namespace {

// The panel name that releases before this one stored as their default.
constexpr const char* _DAWNA_NAZWA_PANELU = "Pelta";

json _domyslne() {
    json role = json::array({"Geschäftsführer",
                             "Inhaber",
                             "Geschäftsführerin",
                             "Inhaberin",
                             "Einkauf",
                             "Projektleiter",
                             "Bauleiter",
                             "CEO",
                             "Właściciel",
                             "Prezes",
                             "Dyrektor",
                             "Administrador",
                             "Gerente",
                             "Director",
                             "Propietari",
                             "Titular",
                             "Gérant",
                             "Directeur",
                             "Directrice",
                             "Président",
                             "Responsable de la publication",
                             "Właścicielka",
                             "Członek zarządu",
                             "Dyrektorka",
                             "Kierownik",
                             "Kierowniczka",
                             "Wspólnik",
                             "Wspólniczka",
                             "Prokurent",
                             "Zaopatrzenie",
                             "Zakupy",
                             "Owner",
                             "Founder",
                             "Managing Director",
                             "Head of",
                             "Purchasing",
                             "Procurement",
                             "Gérante",
                             "Présidente",
                             "Fondateur",
                             "Fondatrice",
                             "Responsable",
                             "Propietario",
                             "Propietaria",
                             "Fundador",
                             "Fundadora",
                             "Socio",
                             "Socia",
                             "Compras"});
    json skrzynki =
        json::array({"poststelle", "rathaus", "gemeinde", "verwaltung", "buergerbuero", "info",
                     "kontakt", "sekretariat", "biuro", "office", "recepcja", "hello", "contact",
                     "contacto", "hola", "bonjour", "mail", "post"});
    json d = json::object();
    d["profil"] = {{"nazwa", ""}, {"szablon", "firma-b2b"}};
    d["typ"] = {{"odbiorcy", "firmy"}, {"nadawca", "firma"}, {"cel", "oferta"}};
    d["firma"] = {{"nazwa", ""},
                  {"adres", ""},
                  {"www", ""},
                  {"email", ""},
                  {"telefon", ""},
                  {"oferta", ""},
                  {"jezyk_maili", "de"},
                  {"nastepny_krok",
                   "zaproponuj przesłanie krótkiej, niezobowiązującej wyceny mailem; nie "
                   "proponuj rozmów telefonicznych ani spotkań"}};
    d["icp"] = {{"segmenty", json::array()},
                {"slowa_pozytywne", json::array()},
                {"slowa_negatywne", json::array()},
                {"role_kontaktu", role},
                {"skrzynki_funkcyjne", skrzynki},
                {"kraje", json::array({"DE"})},
                {"osm_tagi", json::array()},
                {"zapytania_places", json::array()},
                {"pkd", json::array()}};
    d["zrodla"] = {{"ceidg", true}};
    d["nadawca"] = {{"imie_nazwisko", ""}, {"stanowisko", ""},     {"email", ""},
                    {"smtp_host", ""},     {"smtp_port", 465},     {"smtp_uzytkownik", ""},
                    {"smtp_haslo", ""},    {"smtp_sprawdzono", ""}};
    d["odbiorcy"] = {{"branze", json::array()},
                     {"wlasne", ""},
                     {"region", ""},
                     {"obszar", nullptr},
                     {"min_ocena", 40},
                     {"maks_maili", 20},
                     {"maks_listow", 20},
                     {"listy_do_druku", nullptr}};
    d["katalog_branz"] = json::array();
    d["research"] = {{"tryb", "auto"}, {"dziennie", 400}, {"wzbogacaj_w_tle", true}};
    d["limity"] = {{"maili_dziennie", 5},         {"places_miesiecznie", 900},
                   {"swiezosc_kontaktu_dni", 45}, {"godziny_wysylki", json::array({8, 17})},
                   {"tylko_dni_robocze", true},   {"odstep_sekund", json::array({45, 120})}};
    d["zasady"] = {{"wymagaj_nazwanego_kontaktu", true},
                   {"dopuszczaj_skrzynki_funkcyjne", false},
                   {"blokuj_ponowny_kontakt_firmy", true},
                   {"firmowe_skrzynki_u_dostawcow", false},
                   {"wymagaj_rezygnacji", true}};
    d["stopka"] = {{"tekst", ""}};
    d["klucze"] = {{"google_places", ""}, {"gemini", ""}};
    d["modele"] = {{"tekst", "gemini-flash-latest"}, {"grafika", "gemini-3.1-flash-image"}};
    d["wyglad"] = {{"nazwa_panelu", "Valmo"}, {"kolor", "#FF6B2C"}, {"logo", ""}};
    d["tryb_testowy"] = true;
    return d;
}

// Builds the document from the parser's events like the library's own reader, with two ways
// of leaving parts unbuilt: only the named top-level members (the profile list needs two), and
// no entry of the top-level katalog_branz named like a built-in entry (every load drops those,
// since the built-in part is always the current table, and they are most of a saved file).
class _Czytnik {
  public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    json wynik;
    // Every named member was read: the parse stopped there on purpose.
    bool gotowe = false;

    _Czytnik(const std::vector<std::string>& tylko, bool bez_wbudowanych)
        : tylko_(tylko), bez_wbudowanych_(bez_wbudowanych) {}

    bool null() { return _wartosc(nullptr); }
    bool boolean(bool b) { return _wartosc(b); }
    bool number_integer(number_integer_t v) { return _wartosc(v); }
    bool number_unsigned(number_unsigned_t v) { return _wartosc(v); }
    // A number past a double's range stops the fast reading; the slower one reads it as Python.
    bool number_float(number_float_t v, const string_t&) { return std::isfinite(v) && _wartosc(v); }
    bool string(string_t& v) {
        if (_pomin_wartosc()) return true;
        if (czekam_na_nazwe_) {
            czekam_na_nazwe_ = false;
            if (wbudowana(v)) {
                // The entry was added to the list when it opened; it goes again, unbuilt, and
                // its key slot goes when it closes.
                stos_.pop_back();
                indeksy_.pop_back();
                stos_.back()->erase(stos_.back()->size() - 1);
                pomijaj_ = 1;
                zdejmij_klucz_ = true;
                return true;
            }
        }
        return _wartosc(std::move(v));
    }
    bool binary(binary_t&) { return false; }
    bool key(string_t& k) {
        if (pomijaj_) return true;
        if (stos_.size() == 1) {
            w_katalogu_ = bez_wbudowanych_ && k == "katalog_branz";
            pomin_nastepna_ =
                !tylko_.empty() && std::find(tylko_.begin(), tylko_.end(), k) == tylko_.end();
        }
        czekam_na_nazwe_ = _wpis_katalogu() && k == "nazwa";
        klucze_.back() = std::move(k);
        return true;
    }
    bool start_object(std::size_t) { return _otworz(json::object()); }
    bool start_array(std::size_t) { return _otworz(json::array()); }
    bool end_object() { return _zamknij(); }
    bool end_array() { return _zamknij(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

  private:
    const std::vector<std::string>& tylko_;
    const bool bez_wbudowanych_;
    // Open containers (the root first) and the pending key of each.
    std::vector<json*> stos_;
    std::vector<std::string> klucze_;
    std::vector<std::unordered_map<std::string, std::size_t>> indeksy_;  // per open container
    // Depth inside a skipped value; whether its end also ends a key slot.
    int pomijaj_ = 0;
    bool zdejmij_klucz_ = false;
    bool pomin_nastepna_ = false;
    bool w_katalogu_ = false;
    bool czekam_na_nazwe_ = false;

  public:
    static bool wbudowana(const std::string& n) {
        static const std::set<std::string> nazwy = [] {
            std::set<std::string> s;
            for (auto& b : KATALOG_BRANZ()) s.insert(b["nazwa"].get<std::string>());
            return s;
        }();
        return nazwy.count(n) > 0;
    }

  private:
    bool _wpis_katalogu() const {
        return w_katalogu_ && stos_.size() == 3 && stos_[1]->is_array() && stos_[2]->is_object();
    }
    // A scalar inside a skipped value, or a top-level member left out.
    bool _pomin_wartosc() {
        if (pomijaj_) return true;
        if (!pomin_nastepna_) return false;
        pomin_nastepna_ = false;
        return true;
    }
    // A member goes in through its object's key index, so a file of many keys reads in linear
    // time; a repeated key keeps its first place and takes the last value, as Python reads it.
    json* _wstaw(json&& v) {
        if (stos_.empty()) {
            wynik = std::move(v);
            return &wynik;
        }
        json& g = *stos_.back();
        if (g.is_array()) {
            g.push_back(std::move(v));
            return &g.back();
        }
        auto& pola = g.get_ref<json::object_t&>();
        auto& indeks = indeksy_.back();
        auto [it, nowy] = indeks.try_emplace(klucze_.back(), pola.size());
        if (nowy) {
            pola.emplace_back(klucze_.back(), std::move(v));
            return &pola.back().second;
        }
        json& miejsce = (pola.begin() + static_cast<std::ptrdiff_t>(it->second))->second;
        miejsce = std::move(v);
        return &miejsce;
    }
    bool _wartosc(json&& v) {
        if (_pomin_wartosc()) return true;
        czekam_na_nazwe_ = false;
        _wstaw(std::move(v));
        return _dalej();
    }
    // After a member of the root: false (stop) once every named member is there.
    bool _dalej() {
        if (tylko_.empty() || stos_.size() != 1 || !stos_[0]->is_object()) return true;
        gotowe = stos_[0]->size() == tylko_.size();
        return !gotowe;
    }
    bool _otworz(json&& v) {
        if (pomijaj_) {
            ++pomijaj_;
            return true;
        }
        if (pomin_nastepna_) {
            pomin_nastepna_ = false;
            pomijaj_ = 1;
            zdejmij_klucz_ = false;
            return true;
        }
        czekam_na_nazwe_ = false;
        stos_.push_back(_wstaw(std::move(v)));
        klucze_.emplace_back();
        indeksy_.emplace_back();
        return true;
    }
    bool _zamknij() {
        if (pomijaj_) {
            if (--pomijaj_ == 0 && zdejmij_klucz_) klucze_.pop_back();
            return true;
        }
        stos_.pop_back();
        klucze_.pop_back();
        indeksy_.pop_back();
        czekam_na_nazwe_ = false;
        return _dalej();
    }
};

bool _wbudowana_branza(const json& wpis) {
    if (!wpis.is_object()) return false;
    auto n = wpis.find("nazwa");
    return n != wpis.end() && n->is_string() && _Czytnik::wbudowana(n->get<std::string>());
}

// The text's value, with what the reader leaves out left out; none when it is not JSON (a
// leading byte-order mark included). The writer's NaN and infinities, which the fast reader
// refuses, are read the way the text module reads them.
std::optional<json> _parsuj(const std::string& t, const std::vector<std::string>& tylko,
                            bool bez_wbudowanych) {
    if (tekst::zaczyna(t, "\xEF\xBB\xBF")) return std::nullopt;
    _Czytnik c(tylko, bez_wbudowanych);
    if (json::sax_parse(t.data(), t.data() + t.size(), &c) || c.gotowe) return std::move(c.wynik);
    auto j = tekst::loads(t);
    if (!j || !j->is_object()) return j;
    if (!tylko.empty()) {
        for (auto it = j->begin(); it != j->end();) {
            if (std::find(tylko.begin(), tylko.end(), it.key()) == tylko.end())
                it = j->erase(it);
            else
                ++it;
        }
    }
    auto k = j->find("katalog_branz");
    if (bez_wbudowanych && k != j->end() && k->is_array()) {
        json reszta = json::array();
        for (auto& w : *k)
            if (!_wbudowana_branza(w)) reszta.push_back(std::move(w));
        *k = std::move(reszta);
    }
    return j;
}

// The file's text; none when it is missing. A file that cannot be read fails the request: it
// is never taken for a missing or a damaged one.
std::optional<std::string> _odczyt(const fs::path& p) {
    try {
        return pliki::czytaj(p);
    } catch (const pliki::BladPliku&) {
        throw pliki::BladOdczytu(
            i18n::tl("Nie udało się odczytać ustawień profilu. Spróbuj ponownie za chwilę."));
    }
}

// The file's value, whatever its kind; none when it is missing or not JSON.
std::optional<json> _czytaj_json(const fs::path& p) {
    auto t = _odczyt(p);
    return t ? _parsuj(*t, {}, true) : std::nullopt;
}

fs::path _obok(const fs::path& p, const char* koncowka) {
    fs::path s = p;
    s += koncowka;
    return s;
}

// A stored group that is not an object where the defaults hold one would break every reader;
// it takes the default group instead, so the profile always loads.
void _grupy_obiektami(json& u) {
    for (auto& [k, v] : DOMYSLNE().items()) {
        if (v.is_object() && (!u.contains(k) || !u[k].is_object())) u[k] = v;
    }
}

// A number as float() reads it (booleans as 1 and 0, texts in decimal or exponent form), cut
// toward zero; none for anything else and for values that are not finite.
std::optional<long long> _liczba(const json& v) {
    double d;
    if (v.is_boolean()) {
        d = v.get<bool>() ? 1 : 0;
    } else if (v.is_number()) {
        d = v.get<double>();
    } else if (v.is_string()) {
        auto f = tekst::float_py(std::string_view(v.get_ref<const std::string&>()));
        if (!f) return std::nullopt;
        d = *f;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(d)) return std::nullopt;
    d = std::trunc(d);
    if (d > 9e18) return static_cast<long long>(9e18);
    if (d < -9e18) return static_cast<long long>(-9e18);
    return static_cast<long long>(d);
}

void _liczba_w(json& d, const char* k, long long dom, long long od, long long do_) {
    auto it = d.find(k);
    auto n = it == d.end() ? std::nullopt : _liczba(*it);
    d[k] = n ? std::clamp(*n, od, do_) : dom;
}

void _para(json& limity, const char* k, long long gora) {
    auto it = limity.find(k);
    if (it != limity.end() && it->is_array() && it->size() == 2) {
        auto a = _liczba((*it)[0]), b = _liczba((*it)[1]);
        if (a && b) {
            long long x = std::clamp(*a, 0LL, gora), y = std::clamp(*b, 0LL, gora);
            limity[k] = json::array({std::min(x, y), std::max(x, y)});
            return;
        }
    }
    limity[k] = DOMYSLNE()["limity"][k];
}

json _posortowane(const json& l) {
    json s = l.is_array() ? l : json::array();
    std::sort(s.begin(), s.end());
    return s;
}

// The answer points into the argument, which a temporary would leave dangling.
const json& _czlon(json&&, const char*, const char*) = delete;
// Raw members of one group of a document, or null when the group or the member is absent.
const json& _czlon(const json& u, const char* grupa, const char* klucz) {
    static const json brak;
    if (!u.is_object()) return brak;
    auto g = u.find(grupa);
    if (g == u.end() || !g->is_object()) return brak;
    auto it = g->find(klucz);
    return it == g->end() ? brak : *it;
}

// The save's rule when the mail language changes: lists still on the old language's defaults
// follow the new language.
void _zmiana_jezyka(const json& przed, const json& nowe, json& u) {
    const json& nowy = _czlon(nowe, "firma", "jezyk_maili");
    if (!nowy.is_string() || nowy.get_ref<const std::string&>().empty()) return;
    const json& stary = _czlon(przed, "firma", "jezyk_maili");
    if (nowy == stary || !ROLE_JEZYKA().contains(nowy.get<std::string>())) return;
    std::string s = stary.is_string() ? stary.get<std::string>() : "";
    json& icp = u["icp"];
    json role_starego = ROLE_JEZYKA().contains(s) ? ROLE_JEZYKA()[s] : json::array();
    if (_posortowane(icp.value("role_kontaktu", json::array())) == _posortowane(role_starego)) {
        icp["role_kontaktu"] = ROLE_JEZYKA()[nowy.get<std::string>()];
    }
    json kraj_starego = json::array({KRAJ_JEZYKA().contains(s) ? KRAJ_JEZYKA()[s] : json("DE")});
    json kraje =
        icp.contains("kraje") && tekst::prawda(icp["kraje"]) ? icp["kraje"] : json::array();
    if (kraje == kraj_starego) icp["kraje"] = json::array({KRAJ_JEZYKA()[nowy.get<std::string>()]});
}

// _scal(copy of dom, plik) built without copying the default values the file replaces.
json _na_domyslnych(const json& dom, json&& plik) {
    json u = json::object();
    for (auto& [k, d] : dom.items()) {
        auto it = plik.find(k);
        if (it == plik.end()) {
            u[k] = d;
        } else if (d.is_object() && it->is_object()) {
            u[k] = _na_domyslnych(d, std::move(*it));
        } else {
            u[k] = std::move(*it);
        }
    }
    // The file's own keys are distinct and none of the defaults': appended without a lookup.
    auto& pola = u.get_ref<json::object_t&>();
    for (auto& [k, v] : plik.items()) {
        if (!dom.contains(k)) pola.emplace_back(k, std::move(v));
    }
    return u;
}

}  // namespace

const json& DOMYSLNE() {
    static const json d = _domyslne();
    return d;
}

const json& ROLE_JEZYKA() {
    static const json r = {
        {"pl",
         {"właściciel", "właścicielka", "prezes", "członek zarządu", "dyrektor", "dyrektorka",
          "kierownik", "kierowniczka", "wspólnik", "wspólniczka", "prokurent", "zaopatrzenie",
          "zakupy", "szef", "założyciel", "założycielka", "CEO", "Owner"}},
        {"de",
         {"Geschäftsführer", "Geschäftsführerin", "Inhaber", "Inhaberin", "Einkauf",
          "Projektleiter", "Bauleiter", "Prokurist", "CEO", "Managing Director"}},
        {"en",
         {"Owner", "Founder", "Director", "Managing Director", "CEO", "Head of", "Purchasing",
          "Procurement", "Manager"}},
        {"es",
         {"Propietario", "Propietaria", "Gerente", "Director", "Directora", "Fundador", "Fundadora",
          "Socio", "Socia", "Compras", "CEO"}},
        {"fr",
         {"Gérant", "Gérante", "Directeur", "Directrice", "Président", "Présidente", "Fondateur",
          "Fondatrice", "Responsable", "Propriétaire", "CEO"}}};
    return r;
}

const json& KRAJ_JEZYKA() {
    static const json k = {{"pl", "PL"}, {"de", "DE"}, {"en", "GB"}, {"es", "ES"}, {"fr", "FR"}};
    return k;
}

// One lock per settings file, so a slow load of one profile never holds another's. The file
// is named (the profile module's lock taken and released) before its lock is taken, so no
// other lock is taken inside these; the table only grows, by one entry per profile.
std::recursive_mutex& _blokada(const fs::path& p) {
    static std::mutex tabela;
    static std::map<std::string, std::unique_ptr<std::recursive_mutex>> blokady;
    std::lock_guard l(tabela);
    auto& m = blokady[p.string()];
    if (!m) m = std::make_unique<std::recursive_mutex>();
    return *m;
}

namespace {

// The unknown keys of document v: the members the defaults `dom` lack, and every member below
// one, in objects and lists alike. A list the defaults have is a value, not a place for keys.
std::size_t _nieznane(const json& v, const json* dom) {
    std::size_t n = 0;
    if (v.is_array() && !dom) {
        for (const json& x : v) n += _nieznane(x, nullptr);
    } else if (v.is_object()) {
        for (auto& [k, x] : v.get_ref<const json::object_t&>()) {
            const json* d = nullptr;
            if (dom && dom->is_object())
                if (auto it = dom->find(k); it != dom->end()) d = &*it;
            n += (d ? 0 : 1) + _nieznane(x, d);
        }
    }
    return n;
}

const char* const ZA_DUZO_NIEZNANYCH =
    i18n::N_("Ustawienia mają za dużo nieznanych pól (najwyżej {n}). Nic nie zapisano.");

// Refuses a save after which the stored document holds more than MAKS_NIEZNANYCH unknown keys,
// all levels together, when the save brought new ones; a document already past the bound still
// takes known fields. Linear in both documents.
void _sprawdz_nieznane(const json& przed, const json& po) {
    const std::size_t n = _nieznane(po, &DOMYSLNE());
    if (n > MAKS_NIEZNANYCH && n > _nieznane(przed, &DOMYSLNE()))
        throw ValueError(i18n::tl(ZA_DUZO_NIEZNANYCH, {{"n", MAKS_NIEZNANYCH}}));
}

// The most members one level of the defaults has.
std::size_t _najwiecej_znanych(const json& dom) {
    std::size_t n = dom.is_object() ? dom.size() : 0;
    if (dom.is_object())
        for (auto& [k, v] : dom.items()) {
            (void)k;
            n = std::max(n, _najwiecej_znanych(v));
        }
    return n;
}

}  // namespace

void sprawdz_pola_zapisu(std::size_t najwiecej_pol) {
    static const std::size_t znane = _najwiecej_znanych(DOMYSLNE());
    if (najwiecej_pol > MAKS_NIEZNANYCH + znane)
        throw ValueError(i18n::tl(ZA_DUZO_NIEZNANYCH, {{"n", MAKS_NIEZNANYCH}}));
}

json& _scal(json& baza, const json& nowe) {
    if (baza.is_null()) baza = json::object();
    auto& pola = baza.get_ref<json::object_t&>();
    // Keys are looked up through an index: linear in both documents.
    std::unordered_map<std::string, std::size_t> indeks;
    indeks.reserve(pola.size());
    for (std::size_t i = 0; i < pola.size(); ++i)
        indeks.emplace((pola.begin() + static_cast<std::ptrdiff_t>(i))->first, i);
    for (auto& [k, v] : nowe.items()) {
        auto [it, nowy] = indeks.try_emplace(k, pola.size());
        if (nowy) {
            pola.emplace_back(k, v);
            continue;
        }
        json& cel = (pola.begin() + static_cast<std::ptrdiff_t>(it->second))->second;
        if (v.is_object() && cel.is_object()) {
            _scal(cel, v);
        } else {
            cel = v;
        }
    }
    return baza;
}

namespace {

// A NaN or infinity reads as the default of its place (null where the defaults have none), so
// every reader of the settings (the panel, the sender, the worker) sees the same value.
void _skonczone(json& v, const json* dom) {
    if (v.is_number_float() && !std::isfinite(v.get<double>())) {
        v = dom && !(dom->is_number_float() && !std::isfinite(dom->get<double>())) ? *dom : json();
        return;
    }
    if (v.is_object()) {
        for (auto& [k, x] : v.items()) {
            const json* d = nullptr;
            if (dom && dom->is_object()) {
                auto it = dom->find(k);
                if (it != dom->end()) d = &*it;
            }
            _skonczone(x, d);
        }
    } else if (v.is_array()) {
        for (auto& x : v) _skonczone(x, nullptr);
    }
}

}  // namespace

json wczytaj(std::string_view pid) {
    json u;
    {
        const fs::path p = plik(pid);
        std::lock_guard l(_blokada(p));
        if (auto tresc = _odczyt(p)) {
            auto dane = _parsuj(*tresc, {}, true);
            if (!dane || !dane->is_object()) {
                dane = _czytaj_json(_obok(p, ".bak"));
                std::cout << "Uwaga: plik " << tekst::na_konsole(p.string())
                          << (dane && tekst::prawda(*dane)
                                  ? " jest uszkodzony, wczytano kopię zapasową"
                                  : " jest uszkodzony")
                          << std::endl;
            }
            if (dane && dane->is_object()) u = _na_domyslnych(DOMYSLNE(), std::move(*dane));
        }
    }
    if (u.is_null()) u = DOMYSLNE();
    _skonczone(u, &DOMYSLNE());
    _grupy_obiektami(u);
    for (auto [grupa, klucz] : SEKRETY) {
        json& v = u[grupa][klucz];
        if (v.is_string()) v = sekrety::odszyfruj(v.get<std::string>());
    }
    return _popraw(u);
}

json zapisz(const json& nowe, std::string_view pid) {
    if (!nowe.is_object()) throw std::invalid_argument("settings must be an object");
    json u;
    {
        const fs::path p = plik(pid);
        std::lock_guard l(_blokada(p));
        json przed = wczytaj(pid);
        u = przed;
        _scal(u, nowe);
        _sprawdz_nieznane(przed, u);
        _grupy_obiektami(u);
        _zmiana_jezyka(przed, nowe, u);
        _slowa_klucza(przed, nowe, u);

        json na_dysk = u;
        // Every secret is protected as written, also one whose text looks protected: in memory
        // it is always the clear value.
        for (auto [grupa, klucz] : SEKRETY) {
            json& v = na_dysk[grupa][klucz];
            if (!v.is_null()) v = sekrety::szyfruj(tekst::str_lub_pusty(v));
        }
        std::string tresc = tekst::dumps(na_dysk, 2);
        // The copy is the file as it stands, read once: a good current file becomes the .bak.
        if (auto obecny = _odczyt(p)) {
            auto dane = _parsuj(*obecny, {}, true);
            if (dane && dane->is_object()) pliki::zapisz(_obok(p, ".bak"), *obecny);
        }
        pliki::Zapis jak;
        jak.proby = 5;
        jak.przerwa = 0.2;
        pliki::zapisz(p, tresc, jak);
    }
    // The file keeps what was sent, as Python writes it; every reader sees the default.
    _skonczone(u, &DOMYSLNE());
    return _popraw(u);
}

std::optional<json> czytaj_grupy(const fs::path& p, const std::vector<std::string>& grupy) {
    try {
        auto t = pliki::czytaj(p);
        return t ? _parsuj(*t, grupy, false) : std::nullopt;
    } catch (const pliki::BladPliku&) {
        return std::nullopt;
    }
}

json wczytaj_profil(const json& nazwa) {
    auto odmowa = [] { return ValueError(i18n::tl("Nieprawidłowa nazwa profilu")); };
    if (!nazwa.is_string()) throw odmowa();
    const std::string& n = nazwa.get_ref<const std::string&>();
    auto punkty = tekst::na_punkty(n);
    if (punkty.empty() || !tekst::poprawny_utf8(n) ||
        !std::all_of(punkty.begin(), punkty.end(),
                     [](char32_t p) { return p == U'-' || p == U'_' || tekst::alnum(p); })) {
        throw odmowa();
    }
    auto znane = pliki::nazwy_json(folder_przykladow());
    if (std::find(znane.begin(), znane.end(), n) == znane.end()) throw odmowa();
    auto t = pliki::czytaj(folder_przykladow() / (n + ".json"));
    if (!t) throw pliki::BladPliku("open", ENOENT);
    return json::parse(*t);
}

json bez_sekretow(const json& u) {
    json k = u;
    _skonczone(k, &DOMYSLNE());
    for (auto [grupa, klucz] : SEKRETY) {
        if (!k.contains(grupa) || !k[grupa].is_object() || !k[grupa].contains(klucz)) continue;
        json& v = k[grupa][klucz];
        std::string s = tekst::str_lub_pusty(v);
        if (!tekst::prawda(v)) {
            v = "";
        } else if (std::string_view(klucz) == "smtp_haslo") {
            v = std::string(MASKA);
        } else {
            v = std::string(MASKA) + tekst::wytnij(s, -4);
        }
    }
    return k;
}

json lista_slow(const json& v) {
    std::vector<std::string> czesci;
    if (v.is_string()) {
        const std::string& s = v.get_ref<const std::string&>();
        std::size_t od = 0;
        for (;;) {
            std::size_t do_ = s.find_first_of(",;\n", od);
            czesci.push_back(s.substr(od, do_ == std::string::npos ? std::string::npos : do_ - od));
            if (do_ == std::string::npos) break;
            od = do_ + 1;
        }
    } else if (v.is_array()) {
        for (auto& e : v) {
            if (e.is_string()) czesci.push_back(e.get<std::string>());
        }
    }
    json wynik = json::array();
    std::vector<std::string> niskie;
    for (auto& c : czesci) {
        std::string w = tekst::poczatek(tekst::zwin_biale(c), 60);
        if (w.empty()) continue;
        std::string n = tekst::lower(w);
        if (std::find(niskie.begin(), niskie.end(), n) != niskie.end()) continue;
        niskie.push_back(n);
        wynik.push_back(w);
        if (wynik.size() == 30) break;
    }
    return wynik;
}

json& _popraw(json& u) {
    _grupy_obiektami(u);
    json& wyglad = u["wyglad"];
    if (wyglad.contains("nazwa_panelu") && wyglad["nazwa_panelu"] == _DAWNA_NAZWA_PANELU) {
        wyglad["nazwa_panelu"] = "Valmo";
    }
    json& limity = u["limity"];
    _liczba_w(limity, "maili_dziennie", 5, 0, 1000000);
    _liczba_w(limity, "places_miesiecznie", 900, 0, 1000000);
    _liczba_w(limity, "swiezosc_kontaktu_dni", 45, 0, 1000000);
    _para(limity, "godziny_wysylki", 24);
    _para(limity, "odstep_sekund", 3600);
    _liczba_w(u["research"], "dziennie", 400, 0, 100000);
    json& odbiorcy = u["odbiorcy"];
    _liczba_w(odbiorcy, "min_ocena", 40, 0, 1000);
    _liczba_w(odbiorcy, "maks_maili", 20, 0, 1000);
    _liczba_w(odbiorcy, "maks_listow", 20, 0, 1000);
    json& icp = u["icp"];
    for (const char* k : {"slowa_pozytywne", "slowa_negatywne"}) {
        icp[k] = lista_slow(icp.contains(k) ? icp[k] : json());
    }
    icp["slowa_pozytywne"] = pelne_slowa(icp["slowa_pozytywne"]);
    u["katalog_branz"] = scal_katalog(u.contains("katalog_branz") ? u["katalog_branz"] : json());
    return dopasuj_do_jezyka(u);
}

void _slowa_klucza(const json& przed, const json& nowe, json& u) {
    json& icp = u["icp"];
    if (icp.contains("tryb_oceny") && icp["tryb_oceny"] == "potrzeba_strony") return;
    json stare = lista_slow(_czlon(przed, "icp", "slowa_pozytywne"));
    json wpisane = lista_slow(icp.contains("slowa_pozytywne") ? icp["slowa_pozytywne"] : json());
    const json& nowe_icp = nowe.contains("icp") ? nowe["icp"] : json();
    bool wyslane =
        nowe_icp.is_object() && !nowe_icp.empty() && nowe_icp.contains("slowa_pozytywne");
    if (wyslane && !wpisane.empty() && wpisane != stare) {
        icp["slowa_auto"] = false;
    } else if (wpisane.empty()) {
        icp["slowa_auto"] = true;
    }
    bool wyprowadz =
        icp.contains("slowa_auto") ? tekst::prawda(icp["slowa_auto"]) : wpisane.empty();
    if (!wyprowadz) return;
    json kopia = u;
    json slowa = slowa_kluczowe_auto(_popraw(kopia));
    if (slowa.empty()) return;
    icp["slowa_pozytywne"] = slowa;
    icp["slowa_auto"] = true;
}

bool _wielojezyczne_role(const json& role) {
    if (!role.is_array()) return false;
    bool de = false, pl = false;
    for (auto& r : role) {
        std::string n = tekst::lower(tekst::str_lub_pusty(r));
        de = de || n == "geschäftsführer";
        pl = pl || n == "właściciel";
    }
    return de && pl;
}

json& dopasuj_do_jezyka(json& u, std::string_view jezyk) {
    std::string j(jezyk);
    if (j.empty()) {
        const json& v = _czlon(u, "firma", "jezyk_maili");
        if (v.is_string()) j = v.get<std::string>();
    }
    if (!ROLE_JEZYKA().contains(j)) return u;
    if (!u.contains("icp") || !u["icp"].is_object()) u["icp"] = json::object();
    json& icp = u["icp"];
    if (_wielojezyczne_role(icp.contains("role_kontaktu") ? icp["role_kontaktu"] : json())) {
        icp["role_kontaktu"] = ROLE_JEZYKA()[j];
    }
    json kraje =
        icp.contains("kraje") && tekst::prawda(icp["kraje"]) ? icp["kraje"] : json::array();
    if ((kraje.empty() || kraje == json::array({"DE"})) && j != "de") {
        icp["kraje"] = json::array({KRAJ_JEZYKA()[j]});
    }
    return u;
}

bool listy_wlaczone(const json& u) {
    static const json pusty = json::object();
    const json& o = u.is_object() && u.contains("odbiorcy") && u["odbiorcy"].is_object()
                        ? u["odbiorcy"]
                        : pusty;
    if (o.contains("maks_listow") && o["maks_listow"].is_number() && o["maks_listow"] == 0) {
        return false;
    }
    if (o.contains("listy_do_druku") && !o["listy_do_druku"].is_null()) {
        return tekst::prawda(o["listy_do_druku"]);
    }
    return _czlon(u, "firma", "jezyk_maili") == "pl";
}

}  // namespace pelta::ustawienia

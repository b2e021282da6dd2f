#include "pelta/i18n.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "pelta/bledy.hpp"
#include "pelta/pelta.hpp"
#include "pelta/pliki.hpp"
#include "pelta/wyrazenia.hpp"

namespace pelta::i18n {

namespace {

constexpr int LICZBA_JEZYKOW = static_cast<int>(std::size(JEZYKI));
constexpr int EN = 0;
constexpr int PL = 1;
constexpr int FR = 4;

int _indeks(std::string_view kod) {
    for (int i = 0; i < LICZBA_JEZYKOW; ++i)
        if (kod == JEZYKI[i]) return i;
    return -1;
}

// The calling thread's language (an index into JEZYKI), -1 until its first ustaw().
thread_local int _watek_j = -1;
// The process-wide last language; readers only need a whole value, so relaxed order suffices.
std::atomic<int> _ostatni{PL};

int _jezyk() {
    int j = _watek_j;
    return j >= 0 ? j : _ostatni.load(std::memory_order_relaxed);
}

struct HaszTekstu {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>{}(s);
    }
};

struct Slownik {
    // Translations indexed like JEZYKI; an empty text is no translation.
    std::unordered_map<std::string, std::array<std::string, LICZBA_JEZYKOW>, HaszTekstu,
                       std::equal_to<>>
        mapa;
    std::vector<std::string> klucze;  // in file order
};

struct WzorzecKlucza {
    std::unique_ptr<wyrazenia::Wzorzec> wzorzec;
    std::string klucz;
    std::size_t dlugosc = 0;         // of the key, in code points
    std::vector<std::string> nazwy;  // field name of group i + 1
    // Necessary conditions of a full match, checked before running the pattern.
    std::string przedrostek, przyrostek;
    std::size_t min_bajtow = 0;

    bool moze(std::string_view s) const {
        return s.size() >= min_bajtow && tekst::zaczyna(s, przedrostek) &&
               tekst::konczy(s, przyrostek);
    }
};

struct ListaWzorcow {
    std::vector<WzorzecKlucza> lista;  // longest text first
    // For another language than Polish: each text shown in it -> its key (first in file order).
    std::unordered_map<std::string, std::string, HaszTekstu, std::equal_to<>> klucze;
    // Positions in lista, ascending, by the first byte of the literal start, else by the last
    // byte of the literal end, else always tried: a text needs to look at three short lists.
    std::array<std::vector<std::uint32_t>, 256> po_poczatku, po_koncu;
    std::vector<std::uint32_t> zawsze;

    // Calls f on each pattern that may cover s, in list order, until f returns true.
    template <typename F>
    void kandydaci(std::string_view s, F&& f) const {
        const auto& a = po_poczatku[static_cast<unsigned char>(s.front())];
        const auto& b = po_koncu[static_cast<unsigned char>(s.back())];
        const auto& c = zawsze;
        std::size_t ia = 0, ib = 0, ic = 0;
        constexpr std::uint32_t KONIEC = UINT32_MAX;
        while (true) {
            std::uint32_t x = ia < a.size() ? a[ia] : KONIEC;
            std::uint32_t y = ib < b.size() ? b[ib] : KONIEC;
            std::uint32_t z = ic < c.size() ? c[ic] : KONIEC;
            std::uint32_t n = std::min({x, y, z});
            if (n == KONIEC) return;
            (n == x ? ia : n == y ? ib : ic)++;
            const WzorzecKlucza& w = lista[n];
            if (w.moze(s) && f(w)) return;
        }
    }
};

// Each is published once, whole, and then only read without locking. A test may retire them;
// retired ones stay alive because another thread may still be reading them. The patterns of
// language j read the texts shown in j back to their keys; Polish ones read stored texts.
std::atomic<const Slownik*> _slownik{nullptr};
std::array<std::atomic<const ListaWzorcow*>, LICZBA_JEZYKOW> _wzorce{};

std::mutex _mutex_pliku;  // guards _plik and _emerytowane
std::string _plik;

struct Emerytowane {
    std::vector<std::unique_ptr<const Slownik>> slowniki;
    std::vector<std::unique_ptr<const ListaWzorcow>> wzorce;
};
Emerytowane& _emerytowane() {
    static auto* e = new Emerytowane;  // never destroyed: detached threads may outlive main
    return *e;
}

std::string _sciezka_slownika() {
    std::lock_guard<std::mutex> l(_mutex_pliku);
    if (!_plik.empty()) return _plik;
    return (KORZEN() / "pelta" / "panel" / "i18n" / "slownik.json").string();
}

// Anything but a readable UTF-8 JSON object gives an empty dictionary, without a message; none
// when the file exists but cannot be read, so the next call tries again.
std::unique_ptr<Slownik> _wczytaj_slownik(const std::string& sciezka) {
    auto s = std::make_unique<Slownik>();
    std::optional<std::string> plik;
    try {
        plik = pliki::czytaj(sciezka);
    } catch (const pliki::BladPliku&) {
        return nullptr;
    }
    if (!plik) return s;
    const std::string& tresc = *plik;
    if (!tekst::poprawny_utf8(tresc)) return s;
    std::optional<json> dane = tekst::loads(tresc);
    if (!dane || !dane->is_object()) return s;
    s->mapa.reserve(dane->size());
    s->klucze.reserve(dane->size());
    for (const auto& [klucz, wpis] : dane->items()) {
        std::array<std::string, LICZBA_JEZYKOW> teksty;
        if (wpis.is_object()) {
            for (int j = 0; j < LICZBA_JEZYKOW; ++j) {
                if (j == PL) continue;
                auto it = wpis.find(JEZYKI[j]);
                if (it != wpis.end() && it->is_string()) teksty[j] = it->get<std::string>();
            }
        }
        if (s->mapa.emplace(klucz, std::move(teksty)).second) s->klucze.push_back(klucz);
    }
    return s;
}

template <typename T>
const T& _opublikuj(std::atomic<const T*>& miejsce, std::unique_ptr<T> nowy) {
    const T* oczekiwany = nullptr;
    if (miejsce.compare_exchange_strong(oczekiwany, nowy.get(), std::memory_order_acq_rel,
                                        std::memory_order_acquire))
        return *nowy.release();
    return *oczekiwany;  // another thread was first; both are equal
}

const Slownik& _slownik_() {
    if (const Slownik* s = _slownik.load(std::memory_order_acquire)) return *s;
    auto nowy = _wczytaj_slownik(_sciezka_slownika());
    static const Slownik pusty;
    if (!nowy) return pusty;
    return _opublikuj(_slownik, std::move(nowy));
}

const wyrazenia::Wzorzec& _pole() {
    static const wyrazenia::Wzorzec w(R"(\{(\w+)\})");
    return w;
}

// The answer may be tekst itself, so a temporary text is refused.
std::string_view _przetlumacz(std::string&&, int) = delete;
std::string_view _przetlumacz(std::string_view tekst, int j);

std::unique_ptr<ListaWzorcow> _wzorce_slownika(int j) {
    auto wynik = std::make_unique<ListaWzorcow>();
    const Slownik& s = _slownik_();
    for (const std::string& klucz : s.klucze) {
        const std::string pokazany(_przetlumacz(klucz, j));
        if (j != PL) wynik->klucze.try_emplace(pokazany, klucz);
        if (pokazany.find('{') == std::string::npos) continue;
        const std::string reszta = tekst::strip(_pole().sub("", pokazany), " :.,()");
        if (tekst::dlugosc(reszta) < 3) continue;

        WzorzecKlucza w;
        std::string wzor;
        std::size_t koniec = 0;
        bool dobry = true;
        for (const auto& m : _pole().finditer(pokazany)) {
            std::string nazwa = m.grupa(1);
            std::u32string punkty = tekst::na_punkty(nazwa);
            // A group name must be an identifier, and once per pattern.
            if (!(punkty[0] == U'_' || tekst::litera(punkty[0])) ||
                std::find(w.nazwy.begin(), w.nazwy.end(), nazwa) != w.nazwy.end()) {
                dobry = false;
                break;
            }
            std::string_view literal =
                std::string_view(pokazany).substr(koniec, m.start() - koniec);
            if (w.nazwy.empty()) w.przedrostek = literal;
            w.min_bajtow += literal.size() + 1;
            // Numbered groups: PCRE2 takes only ASCII group names, the fields may be Polish.
            wzor += wyrazenia::escape(literal);
            wzor += "(.+?)";
            w.nazwy.push_back(std::move(nazwa));
            koniec = m.koniec();
        }
        if (!dobry) continue;
        w.przyrostek = pokazany.substr(koniec);
        w.min_bajtow += w.przyrostek.size();
        wzor += wyrazenia::escape(w.przyrostek);
        try {
            w.wzorzec = std::make_unique<wyrazenia::Wzorzec>(wzor, wyrazenia::DOTALL);
        } catch (const std::invalid_argument&) {
            continue;
        }
        w.klucz = klucz;
        w.dlugosc = tekst::dlugosc(pokazany);
        wynik->lista.push_back(std::move(w));
    }
    std::stable_sort(
        wynik->lista.begin(), wynik->lista.end(),
        [](const WzorzecKlucza& a, const WzorzecKlucza& b) { return a.dlugosc > b.dlugosc; });
    for (std::uint32_t i = 0; i < wynik->lista.size(); ++i) {
        const WzorzecKlucza& w = wynik->lista[i];
        if (!w.przedrostek.empty())
            wynik->po_poczatku[static_cast<unsigned char>(w.przedrostek.front())].push_back(i);
        else if (!w.przyrostek.empty())
            wynik->po_koncu[static_cast<unsigned char>(w.przyrostek.back())].push_back(i);
        else
            wynik->zawsze.push_back(i);
    }
    return wynik;
}

const ListaWzorcow& _wzorce_(int j = PL) {
    if (const ListaWzorcow* l = _wzorce[j].load(std::memory_order_acquire)) return *l;
    _slownik_();
    // A dictionary that could not be read has no patterns, and none are kept for the next call.
    if (!_slownik.load(std::memory_order_acquire)) {
        static const ListaWzorcow pusta;
        return pusta;
    }
    return _opublikuj(_wzorce[j], _wzorce_slownika(j));
}

// The text of tekst in language j: its own, else the English one, else the Polish key.
std::string_view _przetlumacz(std::string_view tekst, int j) {
    if (j == PL) return tekst;
    const Slownik& s = _slownik_();
    auto it = s.mapa.find(tekst);
    if (it == s.mapa.end()) return tekst;
    if (!it->second[j].empty()) return it->second[j];
    if (!it->second[EN].empty()) return it->second[EN];
    return tekst;
}

std::string _tl(std::string_view tekst, const json& pola, int j) {
    std::string_view s = _przetlumacz(tekst, j);
    if (pola.empty()) return std::string(s);
    try {
        return tekst::wypelnij(s, pola);
    } catch (const BladWypelnienia&) {
        return tekst::wypelnij(tekst, pola);
    }
}

bool _kilka_pl(long long n) {
    long long d = ((n % 10) + 10) % 10, s = ((n % 100) + 100) % 100;
    return d >= 2 && d <= 4 && !(s >= 12 && s <= 14);
}

// The answer is one of the forms, so a temporary form is refused (alone or ambiguous).
std::string_view _forma_pl(long long, std::string&&, std::string_view, std::string_view) = delete;
std::string_view _forma_pl(long long, std::string_view, std::string&&, std::string_view) = delete;
std::string_view _forma_pl(long long, std::string_view, std::string_view, std::string&&) = delete;
std::string_view _forma_pl(long long n, std::string_view jedna, std::string_view kilka,
                           std::string_view wiele) {
    if (n == 1) return jedna;
    return _kilka_pl(n) ? kilka : wiele;
}

std::string _zapisany(std::string_view s, int glebokosc, int j) {
    if (j == PL || s.empty()) return std::string(s);
    const Slownik& sl = _slownik_();
    if (sl.mapa.find(s) != sl.mapa.end()) return std::string(_przetlumacz(s, j));
    std::optional<std::string> wynik;
    if (glebokosc < 2) {
        _wzorce_().kandydaci(s, [&](const WzorzecKlucza& w) {
            auto m = w.wzorzec->fullmatch(s);
            if (!m) return false;
            json pola = json::object();
            for (std::size_t i = 0; i < w.nazwy.size(); ++i)
                pola[w.nazwy[i]] = _zapisany(m->grupa(static_cast<int>(i) + 1), glebokosc + 1, j);
            try {
                wynik = _tl(w.klucz, pola, j);
            } catch (const BladWypelnienia&) {
                // A key with a stray brace cannot refill itself; showing the stored text beats
                // failing the whole view.
            }
            return true;
        });
    }
    return wynik ? std::move(*wynik) : std::string(s);
}

// The Polish stored form of s as language j shows it: the key whose text it is, its fields read
// back the same way (two levels deep, as they are shown); none when no key gives s.
std::optional<std::string> _po_polsku(std::string_view s, int glebokosc, int j) {
    if (s.empty()) return std::nullopt;
    const ListaWzorcow& l = _wzorce_(j);
    if (auto it = l.klucze.find(s); it != l.klucze.end()) return it->second;
    std::optional<std::string> wynik;
    if (glebokosc < 2) {
        l.kandydaci(s, [&](const WzorzecKlucza& w) {
            auto m = w.wzorzec->fullmatch(s);
            if (!m) return false;
            json pola = json::object();
            for (std::size_t i = 0; i < w.nazwy.size(); ++i) {
                const std::string pole = m->grupa(static_cast<int>(i) + 1);
                pola[w.nazwy[i]] = _po_polsku(pole, glebokosc + 1, j).value_or(pole);
            }
            try {
                wynik = tekst::wypelnij(w.klucz, pola);
            } catch (const BladWypelnienia&) {
                return false;  // the key names other fields than its translation
            }
            return true;
        });
    }
    return wynik;
}

void _dopisz_rozwiniete(std::string& cel, const json& fragment, int j) {
    if (fragment.is_string())
        cel += _zapisany(fragment.get_ref<const std::string&>(), 0, j);
    else
        cel += tekst::str_py(fragment);
}

}  // namespace

void ustaw(const std::string* jezyk) {
    ustaw(jezyk ? std::string_view(*jezyk) : std::string_view{});
}

void ustaw(std::string_view jezyk) {
    const int j = _indeks(tekst::poczatek(tekst::lower(tekst::strip(jezyk)), 2));
    if (j >= 0) {
        _watek_j = j;
        _ostatni.store(j, std::memory_order_relaxed);
    } else {
        _watek_j = _ostatni.load(std::memory_order_relaxed);
    }
}

std::string aktualny() { return JEZYKI[_jezyk()]; }

std::string tl(std::string_view tekst, const json& pola) { return _tl(tekst, pola, _jezyk()); }

std::string tl_pl(std::string_view tekst, const json& pola) {
    if (pola.empty()) return std::string(tekst);
    try {
        return tekst::wypelnij(tekst, pola);
    } catch (const BladWypelnienia&) {
        return std::string(tekst);
    }
}

std::string mnoga(long long n, std::string_view jedna, std::string_view kilka,
                  std::string_view wiele) {
    const int j = _jezyk();
    std::string_view forma;
    if (j == PL)
        forma = _forma_pl(n, jedna, kilka, wiele);
    else
        forma = (n == 1 || (j == FR && n == 0)) ? jedna : kilka;
    return _tl(forma, json{{"n", n}}, j);
}

std::string mnoga_pl(long long n, std::string_view jedna, std::string_view kilka,
                     std::string_view wiele) {
    return tekst::wypelnij(_forma_pl(n, jedna, kilka, wiele), json{{"n", n}});
}

json tl_zapisany(const json& tekst, int glebokosc) {
    if (!tekst.is_string()) return tekst;
    const int j = _jezyk();
    if (j == PL) return tekst;
    return _zapisany(tekst.get_ref<const std::string&>(), glebokosc, j);
}

std::string tl_zapisany(std::string_view tekst) { return _zapisany(tekst, 0, _jezyk()); }

// Fragments that are not texts (never written by the system) are shown in their text form.
std::string rozwin(const json& fragmenty) {
    std::string wynik;
    const int j = _jezyk();
    if (fragmenty.is_array()) {
        for (const json& f : fragmenty) _dopisz_rozwiniete(wynik, f, j);
    } else if (!fragmenty.is_null()) {
        _dopisz_rozwiniete(wynik, fragmenty, j);
    }
    return wynik;
}

std::string rozwin(const std::vector<std::string>& fragmenty) {
    std::string wynik;
    const int j = _jezyk();
    for (const std::string& f : fragmenty) wynik += _zapisany(f, 0, j);
    return wynik;
}

std::string po_polsku(std::string_view tekst) {
    if (tekst.empty()) return {};
    const Slownik& sl = _slownik_();
    if (sl.mapa.find(tekst) != sl.mapa.end()) return std::string(tekst);
    bool polski = false;
    _wzorce_(PL).kandydaci(tekst, [&](const WzorzecKlucza& w) {
        polski = w.wzorzec->fullmatch(tekst).has_value();
        return polski;
    });
    if (polski) return std::string(tekst);
    const int biezacy = _jezyk();
    std::vector<int> kolejnosc;
    if (biezacy != PL) kolejnosc.push_back(biezacy);
    for (int j = 0; j < LICZBA_JEZYKOW; ++j)
        if (j != PL && j != biezacy) kolejnosc.push_back(j);
    for (int j : kolejnosc)
        if (auto w = _po_polsku(tekst, 0, j)) return *w;
    return std::string(tekst);
}

std::string zapisz_opis(const std::vector<std::string>& fragmenty) {
    std::string opis(ZNACZNIK_OPISU);
    opis += '[';
    for (std::size_t i = 0; i < fragmenty.size(); ++i) {
        if (i) opis += ", ";
        tekst::dopisz_json_tekst(opis, fragmenty[i]);
    }
    opis += ']';
    return opis;
}

std::string rozwin_zapis(std::string_view opis) {
    const std::string poczatek = std::string(ZNACZNIK_OPISU) + "[";
    const std::size_t gdzie = opis.find(poczatek);
    if (gdzie == std::string_view::npos) return std::string(opis);
    std::optional<json> lista = tekst::loads(opis.substr(gdzie + ZNACZNIK_OPISU.size()));
    if (!lista || !lista->is_array()) return std::string(opis);
    return std::string(opis.substr(0, gdzie)) + rozwin(*lista);
}

json rozwin_zapis(const json& opis) {
    if (!opis.is_string()) return opis;
    return rozwin_zapis(std::string_view(opis.get_ref<const std::string&>()));
}

void _ustaw_plik_slownika(const std::string& sciezka) {
    std::lock_guard<std::mutex> l(_mutex_pliku);
    _plik = sciezka;
    Emerytowane& e = _emerytowane();
    for (auto& miejsce : _wzorce)
        if (const ListaWzorcow* w = miejsce.exchange(nullptr)) e.wzorce.emplace_back(w);
    if (const Slownik* s = _slownik.exchange(nullptr)) e.slowniki.emplace_back(s);
}

}  // namespace pelta::i18n

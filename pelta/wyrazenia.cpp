#include "pelta/wyrazenia.hpp"

#include <pcre2.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <stdexcept>

namespace pelta::wyrazenia {

namespace {

// Counts past these mean the pattern backtracks without end on this text; Python would
// eventually answer, we answer "no match" instead of stalling a request thread.
constexpr std::uint32_t LIMIT_DOPASOWAN = 1'000'000;
constexpr std::uint32_t LIMIT_GLEBOKOSCI = 1'000'000;
constexpr std::uint32_t LIMIT_STERTY_KIB = 256 * 1024;

constexpr std::size_t BRAK_SPANU = PCRE2_UNSET;

// Matcher errors (a limit hit, memory) of this thread; a caller that must not read such a
// failure as "nothing found" compares the count before and after its matching.
thread_local std::uint64_t przerwania_watku = 0;

// Both contexts are set up once and only read afterwards, which PCRE2 allows from any thread.
pcre2_compile_context* kontekst_kompilacji() {
    static pcre2_compile_context* const k = [] {
        pcre2_compile_context* c = pcre2_compile_context_create(nullptr);
        if (!c) throw std::bad_alloc();
        // Only "\n" ends a line for ".", "^" and "$", as in Python.
        pcre2_set_newline(c, PCRE2_NEWLINE_LF);
        return c;
    }();
    return k;
}

// One JIT stack per thread: a compiled pattern is shared, its stack must not be.
struct StosJit {
    pcre2_jit_stack* stos = nullptr;
    ~StosJit() {
        if (stos) pcre2_jit_stack_free(stos);
    }
};

pcre2_jit_stack* stos_watku(void*) {
    thread_local StosJit s;
    if (!s.stos) s.stos = pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr);
    return s.stos;  // null falls back to PCRE2's own small stack
}

pcre2_match_context* kontekst_dopasowania() {
    static pcre2_match_context* const k = [] {
        pcre2_match_context* c = pcre2_match_context_create(nullptr);
        if (!c) throw std::bad_alloc();
        pcre2_set_match_limit(c, LIMIT_DOPASOWAN);
        pcre2_set_depth_limit(c, LIMIT_GLEBOKOSCI);
        pcre2_set_heap_limit(c, LIMIT_STERTY_KIB);
        pcre2_jit_stack_assign(c, stos_watku, nullptr);
        return c;
    }();
    return k;
}

// Match data reused per thread; the offsets are copied out before anything else can match.
struct DaneWatku {
    pcre2_match_data* dane = nullptr;
    std::uint32_t pary = 0;
    ~DaneWatku() {
        if (dane) pcre2_match_data_free(dane);
    }
    pcre2_match_data* dla(std::uint32_t potrzeba) {
        if (potrzeba > pary) {
            if (dane) pcre2_match_data_free(dane);
            dane = pcre2_match_data_create(potrzeba, nullptr);
            pary = dane ? potrzeba : 0;
            if (!dane) throw std::bad_alloc();
        }
        return dane;
    }
};

bool hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool cyfra(char c) { return c >= '0' && c <= '9'; }

bool ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Group names beyond ASCII, which PCRE2 refuses, under ASCII stand-ins: (stand-in, name).
using Aliasy = std::vector<std::pair<std::string, std::string>>;

// Python spellings PCRE2 reads differently: \Z (end only), \uXXXX and \UXXXXXXXX, the
// quantifier {,n}, \s \S (Python counts U+001C to U+001F as white space), and group names
// such as (?P<ilość>...) and (?P=ilość).
std::string na_pcre2(std::string_view w, bool rozszerzony, Aliasy& aliasy) {
    std::string out;
    out.reserve(w.size() + 8);
    bool w_klasie = false;
    for (std::size_t i = 0; i < w.size(); ++i) {
        char c = w[i];
        if (c == '\\' && i + 1 < w.size()) {
            char n = w[i + 1];
            std::size_t cyfr = n == 'u' ? 4 : n == 'U' ? 8 : 0;
            if (cyfr && i + 2 + cyfr <= w.size()) {
                bool dobre = true;
                for (std::size_t k = 0; k < cyfr; ++k) dobre = dobre && hex(w[i + 2 + k]);
                if (dobre) {
                    out += "\\x{";
                    out.append(w.substr(i + 2, cyfr));
                    out += '}';
                    i += 1 + cyfr;
                    continue;
                }
            }
            if (n == 'Z' && !w_klasie) {
                out += "\\z";
            } else if (n == 's') {
                // Python's white space also has the separators U+001C to U+001F.
                out += w_klasie ? "\\s\\x1c-\\x1f" : "[\\s\\x1c-\\x1f]";
            } else if (n == 'S' && !w_klasie) {
                out += "[^\\s\\x1c-\\x1f]";
            } else {
                out += c;
                out += n;
            }
            ++i;
            continue;
        }
        if (w_klasie) {
            if (c == ']') w_klasie = false;
            out += c;
            continue;
        }
        if (c == '#' && rozszerzony) {  // a comment runs to the line end, copied as it stands
            std::size_t kon = w.find('\n', i);
            if (kon == std::string_view::npos) kon = w.size() - 1;
            out.append(w.substr(i, kon - i + 1));
            i = kon;
            continue;
        }
        if (c == '[') {
            w_klasie = true;
            out += c;
            // A "]" right after "[" or "[^" is a member, not the end.
            if (i + 1 < w.size() && w[i + 1] == '^') out += w[++i];
            if (i + 1 < w.size() && w[i + 1] == ']') out += w[++i];
            continue;
        }
        if (c == '(' && w.substr(i, 2) == "(?") {
            std::size_t pocz =
                w.substr(i, 4) == "(?P<" || w.substr(i, 4) == "(?P=" ? i + 4
                : w.substr(i, 3) == "(?<" && i + 3 < w.size() && w[i + 3] != '=' && w[i + 3] != '!'
                    ? i + 3
                    : 0;
            bool odwolanie = pocz == i + 4 && w[i + 3] == '=';
            std::size_t kon = pocz ? w.find(odwolanie ? ')' : '>', pocz) : std::string_view::npos;
            if (kon != std::string_view::npos) {
                std::string_view nazwa = w.substr(pocz, kon - pocz);
                if (!nazwa.empty() && !cyfra(nazwa[0]) && !ascii(nazwa)) {
                    auto it = std::find_if(aliasy.begin(), aliasy.end(),
                                           [&](const auto& a) { return a.second == nazwa; });
                    if (it == aliasy.end()) {
                        aliasy.emplace_back("_pelta_grupa_" + std::to_string(aliasy.size()),
                                            std::string(nazwa));
                        it = aliasy.end() - 1;
                    }
                    out.append(w.substr(i, pocz - i));
                    out += it->first;
                    i = kon - 1;  // the closing character is copied next
                    continue;
                }
            }
        }
        if (c == '{' && i + 1 < w.size() && w[i + 1] == ',') {
            std::size_t k = i + 2;
            while (k < w.size() && cyfra(w[k])) ++k;
            if (k > i + 2 && k < w.size() && w[k] == '}') {
                out += "{0";
                continue;  // the rest is copied as it stands
            }
        }
        out += c;
    }
    return out;
}

pcre2_code* kompiluj(const std::string& wzor, std::uint32_t opcje, std::string* blad) {
    int kod_bledu = 0;
    PCRE2_SIZE miejsce = 0;
    pcre2_code* k = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(wzor.data()), wzor.size(), opcje,
                                  &kod_bledu, &miejsce, kontekst_kompilacji());
    if (!k && blad) {
        PCRE2_UCHAR bufor[256];
        pcre2_get_error_message(kod_bledu, bufor, sizeof bufor);
        *blad = reinterpret_cast<const char*>(bufor);
        *blad += " at position " + std::to_string(miejsce);
    }
    return k;
}

// One piece of a sub() template: literal text, or a group number.
struct Kawalek {
    std::string tekst;
    int grupa = -1;
};

// chr(v) for v below 256, in UTF-8.
void dopisz_latin1(std::string& cel, int v) {
    if (v < 0x80) {
        cel += static_cast<char>(v);
    } else {
        cel += static_cast<char>(0xC0 | (v >> 6));
        cel += static_cast<char>(0x80 | (v & 0x3F));
    }
}

bool litera_ascii(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool identyfikator(std::string_view s) {
    if (s.empty() || cyfra(s[0])) return false;
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        if (!(u >= 0x80 || litera_ascii(c) || cyfra(c) || c == '_')) return false;
    }
    return true;
}

}  // namespace

struct Wzorzec::Stan {
    std::string zrodlo;  // the pattern as PCRE2 reads it
    std::uint32_t opcje = 0;
    // 0 searches, 1 is anchored at the start, 2 at both ends: PCRE2's JIT honours anchoring
    // only when it is compiled in, so each kind of call gets its own code, made when first used.
    pcre2_code* kody[3] = {nullptr, nullptr, nullptr};
    std::once_flag gotowe[3];
    int grupy = 0;
    std::vector<std::pair<std::string, int>> nazwy;

    ~Stan() {
        for (pcre2_code* k : kody)
            if (k) pcre2_code_free(k);
    }

    const pcre2_code* kod(int wariant) {
        std::call_once(gotowe[wariant], [&] {
            if (wariant != 0) {
                std::uint32_t dodatkowe =
                    wariant == 1 ? PCRE2_ANCHORED : PCRE2_ANCHORED | PCRE2_ENDANCHORED;
                kody[wariant] = kompiluj(zrodlo, opcje | dodatkowe, nullptr);
            }
            // Without JIT the interpreter runs the same code, only slower.
            if (kody[wariant]) pcre2_jit_compile(kody[wariant], PCRE2_JIT_COMPLETE);
        });
        return kody[wariant];
    }
};

bool Dopasowanie::ustawiona(int nr) const {
    if (nr < 0 || nr >= static_cast<int>(spany_.size())) throw std::out_of_range("no such group");
    return spany_[nr].first != BRAK_SPANU;
}

std::string Dopasowanie::grupa(int nr) const {
    if (!ustawiona(nr)) return {};
    return std::string(tekst_.substr(spany_[nr].first, spany_[nr].second - spany_[nr].first));
}

std::string Dopasowanie::grupa(std::string_view nazwa) const {
    int nr = wlasciciel_ ? wlasciciel_->numer_grupy(nazwa) : -1;
    if (nr < 0) throw std::out_of_range("no such group");
    return grupa(nr);
}

std::optional<std::string> Dopasowanie::grupa_opc(int nr) const {
    if (!ustawiona(nr)) return std::nullopt;
    return grupa(nr);
}

std::size_t Dopasowanie::start(int nr) const {
    return ustawiona(nr) ? spany_[nr].first : std::string_view::npos;
}

std::size_t Dopasowanie::koniec(int nr) const {
    return ustawiona(nr) ? spany_[nr].second : std::string_view::npos;
}

Wzorzec::Wzorzec(std::string_view wzor, std::uint32_t flagi) : stan_(std::make_unique<Stan>()) {
    Aliasy aliasy;
    stan_->zrodlo = na_pcre2(wzor, (flagi & VERBOSE) != 0, aliasy);
    // ALT_CIRCUMFLEX: in MULTILINE, "^" also matches after a final "\n", as in Python.
    std::uint32_t opcje = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_ALT_CIRCUMFLEX;
    if (flagi & IGNORECASE) opcje |= PCRE2_CASELESS;
    if (flagi & DOTALL) opcje |= PCRE2_DOTALL;
    if (flagi & MULTILINE) opcje |= PCRE2_MULTILINE;
    if (flagi & VERBOSE) opcje |= PCRE2_EXTENDED;
    stan_->opcje = opcje;
    std::string blad;
    stan_->kody[0] = kompiluj(stan_->zrodlo, opcje, &blad);
    if (!stan_->kody[0]) throw std::invalid_argument(blad);

    std::uint32_t grupy = 0, ile_nazw = 0, rozmiar = 0;
    PCRE2_SPTR tablica = nullptr;
    pcre2_pattern_info(stan_->kody[0], PCRE2_INFO_CAPTURECOUNT, &grupy);
    pcre2_pattern_info(stan_->kody[0], PCRE2_INFO_NAMECOUNT, &ile_nazw);
    pcre2_pattern_info(stan_->kody[0], PCRE2_INFO_NAMEENTRYSIZE, &rozmiar);
    pcre2_pattern_info(stan_->kody[0], PCRE2_INFO_NAMETABLE, &tablica);
    stan_->grupy = static_cast<int>(grupy);
    for (std::uint32_t i = 0; i < ile_nazw; ++i) {
        PCRE2_SPTR wpis = tablica + i * rozmiar;
        int nr = (wpis[0] << 8) | wpis[1];
        std::string nazwa = reinterpret_cast<const char*>(wpis + 2);
        for (const auto& [zastepcza, prawdziwa] : aliasy)
            if (zastepcza == nazwa) nazwa = prawdziwa;
        stan_->nazwy.emplace_back(std::move(nazwa), nr);
    }
}

Wzorzec::~Wzorzec() = default;

int Wzorzec::liczba_grup() const { return stan_->grupy; }

int Wzorzec::numer_grupy(std::string_view nazwa) const {
    for (const auto& [n, nr] : stan_->nazwy)
        if (n == nazwa) return nr;
    return -1;
}

std::optional<Dopasowanie> Wzorzec::dopasuj(std::string_view s, std::size_t od,
                                            std::uint32_t opcje) const {
    if (od > s.size()) return std::nullopt;
    int wariant = (opcje & PCRE2_ENDANCHORED) ? 2 : (opcje & PCRE2_ANCHORED) ? 1 : 0;
    const pcre2_code* kod = stan_->kod(wariant);
    if (kod) {
        opcje &= ~(PCRE2_ANCHORED | PCRE2_ENDANCHORED);
    } else {
        kod = stan_->kod(0);
    }
    thread_local DaneWatku dane;
    std::uint32_t pary = static_cast<std::uint32_t>(stan_->grupy) + 1;
    pcre2_match_data* md = dane.dla(pary);
    int rc = pcre2_match(kod, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), od, opcje, md,
                         kontekst_dopasowania());
    // A deep match that outgrows the JIT stack gets another chance in the interpreter, whose
    // frames live on the heap under its own limits.
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
        rc = pcre2_match(kod, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), od,
                         opcje | PCRE2_NO_JIT, md, kontekst_dopasowania());
    // No match, a limit hit and a bad offset all mean "no match" to the caller.
    if (rc != PCRE2_ERROR_NOMATCH && rc < 0) ++przerwania_watku;
    if (rc <= 0) return std::nullopt;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    Dopasowanie m;
    m.tekst_ = s;
    m.wlasciciel_ = this;
    m.spany_.assign(pary, {BRAK_SPANU, BRAK_SPANU});
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(rc) && i < pary; ++i)
        if (ov[2 * i] != PCRE2_UNSET) m.spany_[i] = {ov[2 * i], ov[2 * i + 1]};
    return m;
}

std::optional<Dopasowanie> Wzorzec::search(std::string_view s, std::size_t od) const {
    return dopasuj(s, od, 0);
}

std::optional<Dopasowanie> Wzorzec::match(std::string_view s, std::size_t od) const {
    return dopasuj(s, od, PCRE2_ANCHORED);
}

std::optional<Dopasowanie> Wzorzec::fullmatch(std::string_view s) const {
    return dopasuj(s, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

std::vector<Dopasowanie> Wzorzec::finditer(std::string_view s) const {
    std::vector<Dopasowanie> wyniki;
    std::size_t pos = 0;
    std::uint32_t opcje = 0;
    // After an empty match the next one may start at the same place only if it is not empty;
    // an empty match right after a non-empty one is allowed (Python 3.7 and later).
    while (pos <= s.size()) {
        auto m = dopasuj(s, pos, opcje);
        if (!m) break;
        std::size_t a = m->start(), b = m->koniec();
        opcje = (a == b) ? PCRE2_NOTEMPTY_ATSTART : 0;
        pos = b;
        wyniki.push_back(std::move(*m));
    }
    return wyniki;
}

std::vector<std::string> Wzorzec::findall(std::string_view s) const {
    if (stan_->grupy > 1)
        throw std::invalid_argument("findall of a pattern with several groups: use finditer");
    int nr = stan_->grupy == 1 ? 1 : 0;
    std::vector<std::string> wyniki;
    for (const auto& m : finditer(s)) wyniki.push_back(m.grupa(nr));
    return wyniki;
}

namespace {

// Python's template rules: \g<name>, \g<n>, \1..\99, octal \0 and \ooo, the escapes
// \a \b \f \n \r \t \v \\, other non-letter escapes kept as written, letter escapes refused.
std::vector<Kawalek> szablon_na_kawalki(std::string_view t, const Wzorzec& w) {
    std::vector<Kawalek> wynik;
    std::string lit;
    auto grupa = [&](int nr) {
        if (nr < 0 || nr > w.liczba_grup()) throw std::invalid_argument("invalid group reference");
        if (!lit.empty()) wynik.push_back({std::move(lit), -1});
        lit.clear();
        wynik.push_back({{}, nr});
    };
    auto oktalna = [](char c) { return c >= '0' && c <= '7'; };
    for (std::size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (c != '\\') {
            lit += c;
            continue;
        }
        if (i + 1 >= t.size()) throw std::invalid_argument("bad escape (end of template)");
        char n = t[++i];
        if (n == 'g') {
            if (i + 1 >= t.size() || t[i + 1] != '<') throw std::invalid_argument("missing <");
            std::size_t kon = t.find('>', i + 2);
            if (kon == std::string_view::npos)
                throw std::invalid_argument("missing >, unterminated name");
            std::string_view nazwa = t.substr(i + 2, kon - i - 2);
            if (nazwa.empty()) throw std::invalid_argument("missing group name");
            if (identyfikator(nazwa)) {
                int nr = w.numer_grupy(nazwa);
                if (nr < 0) throw std::invalid_argument("unknown group name");
                grupa(nr);
            } else {
                int nr = 0;
                for (char d : nazwa) {
                    if (!cyfra(d)) throw std::invalid_argument("bad character in group name");
                    nr = nr * 10 + (d - '0');
                    if (nr > 100000) throw std::invalid_argument("invalid group reference");
                }
                grupa(nr);
            }
            i = kon;
        } else if (n == '0') {
            int v = 0;
            for (int k = 0; k < 2 && i + 1 < t.size() && oktalna(t[i + 1]); ++k)
                v = v * 8 + (t[++i] - '0');
            dopisz_latin1(lit, v);
        } else if (cyfra(n)) {
            int nr = n - '0';
            if (i + 1 < t.size() && cyfra(t[i + 1])) {
                char d = t[++i];
                if (oktalna(n) && oktalna(d) && i + 1 < t.size() && oktalna(t[i + 1])) {
                    int v = ((n - '0') * 8 + (d - '0')) * 8 + (t[++i] - '0');
                    if (v > 0377)
                        throw std::invalid_argument("octal escape value outside of range 0-0o377");
                    dopisz_latin1(lit, v);
                    continue;
                }
                nr = nr * 10 + (d - '0');
            }
            grupa(nr);
        } else {
            switch (n) {
                case 'a':
                    lit += '\a';
                    break;
                case 'b':
                    lit += '\b';
                    break;
                case 'f':
                    lit += '\f';
                    break;
                case 'n':
                    lit += '\n';
                    break;
                case 'r':
                    lit += '\r';
                    break;
                case 't':
                    lit += '\t';
                    break;
                case 'v':
                    lit += '\v';
                    break;
                case '\\':
                    lit += '\\';
                    break;
                default:
                    if (litera_ascii(n))
                        throw std::invalid_argument(std::string("bad escape \\") + n);
                    lit += '\\';
                    lit += n;
            }
        }
    }
    if (!lit.empty()) wynik.push_back({std::move(lit), -1});
    return wynik;
}

}  // namespace

std::string Wzorzec::sub(std::string_view szablon, std::string_view s, std::size_t ile) const {
    const std::vector<Kawalek> kawalki = szablon_na_kawalki(szablon, *this);
    return sub(
        [&](const Dopasowanie& m) {
            std::string r;
            for (const auto& k : kawalki) r += k.grupa < 0 ? k.tekst : m.grupa(k.grupa);
            return r;
        },
        s, ile);
}

std::string Wzorzec::sub(const std::function<std::string(const Dopasowanie&)>& f,
                         std::string_view s, std::size_t ile) const {
    std::string wynik;
    std::size_t ostatni = 0, n = 0;
    for (const auto& m : finditer(s)) {
        if (ile && n >= ile) break;
        wynik.append(s.substr(ostatni, m.start() - ostatni));
        wynik += f(m);
        ostatni = m.koniec();
        ++n;
    }
    wynik.append(s.substr(ostatni));
    return wynik;
}

std::vector<std::string> Wzorzec::split(std::string_view s, std::size_t ile) const {
    std::vector<std::string> czesci;
    std::size_t ostatni = 0, n = 0;
    for (const auto& m : finditer(s)) {
        if (ile && n >= ile) break;
        czesci.emplace_back(s.substr(ostatni, m.start() - ostatni));
        for (int g = 1; g <= m.liczba_grup(); ++g) czesci.push_back(m.grupa(g));
        ostatni = m.koniec();
        ++n;
    }
    czesci.emplace_back(s.substr(ostatni));
    return czesci;
}

std::uint64_t przerwania() noexcept { return przerwania_watku; }

void _ustaw_limit_dopasowan(std::uint32_t limit) {
    pcre2_set_match_limit(kontekst_dopasowania(), limit ? limit : LIMIT_DOPASOWAN);
}

std::string escape(std::string_view s) {
    static constexpr std::string_view SPECJALNE = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
    std::string out;
    out.reserve(s.size() * 2);
    for (char c : s) {
        if (SPECJALNE.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

}  // namespace pelta::wyrazenia

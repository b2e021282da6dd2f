/*
 * Rewrites names and addresses held as loose text, often all in capitals, into lines for a letter.
 * Two paths meet in adres_odbiorcy. A name is cleaned by oczysc_nazwe, rewritten word by word by
 * slowo and finished by osoba, all driven by ladna_nazwa. An address is cut around its postcode by
 * adres_linie, and each line passes through ladny_adres. Both paths use udzial_wielkich to judge
 * whether a text is written in capitals. The only shared state is constant tables and patterns,
 * the function-local ones built on first use.
 */
#include "pelta/listy.hpp"

#include "pelta/tekst.hpp"
#include "pelta/wyrazenia.hpp"

namespace pelta::listy {

namespace {

using wyrazenia::Wzorzec;

constexpr std::u32string_view POLSKIE_WIELKIE = U"ĄĆĘŁŃÓŚŹŻ";
constexpr std::u32string_view POLSKIE_MALE = U"ąćęłńóśźż";

// Just A to Z and the nine Polish capitals count. Any other letter, such as a German umlaut, is
// neither capital nor small here and stays out of the share of capitals.
bool wielka_litera(char32_t p) {
    return (p >= U'A' && p <= U'Z') || POLSKIE_WIELKIE.find(p) != std::u32string_view::npos;
}
bool mala_litera(char32_t p) {
    return (p >= U'a' && p <= U'z') || POLSKIE_MALE.find(p) != std::u32string_view::npos;
}
bool w_lit(char32_t p) { return wielka_litera(p) || mala_litera(p); }

// The share of capitals among the letters of t, or a negative value for fewer than 4 letters.
double udzial_wielkich(std::string_view t) {
    std::size_t litery = 0, wielkie = 0;
    for (char32_t p : tekst::na_punkty(t)) {
        if (!w_lit(p)) continue;
        ++litery;
        if (wielka_litera(p)) ++wielkie;
    }
    // The negative result works for both callers: ladny_adres sees it as below 0.7, and
    // ladna_nazwa tests for it before any word is touched.
    if (litery < 4) return -1.0;
    return static_cast<double>(wielkie) / static_cast<double>(litery);
}

// A postcode is two digits, a hyphen and three digits, or five digits together. The word
// boundaries keep it from matching inside a longer number such as 123456.
const Wzorzec& KOD() {
    static const Wzorzec w(R"(\b(\d{2}-\d{3}|\d{5})\b)");
    return w;
}

// First character in upper case, the rest in lower case.
std::string wielka(std::string_view w) {
    // Works on code points, because a Polish letter takes two bytes in UTF-8 and cutting after the
    // first byte would split it.
    std::u32string p = tekst::na_punkty(w);
    if (p.empty()) return "";
    std::string pierwsza = tekst::z_punktow(p.substr(0, 1));
    return tekst::upper(pierwsza) + tekst::lower(tekst::z_punktow(p.substr(1)));
}

bool ma_mala(std::string_view w) {
    for (char32_t p : tekst::na_punkty(w))
        if (mala_litera(p)) return true;
    return false;
}

std::string bez_kropek(std::string_view w) { return tekst::zamien(w, ".", ""); }

// Entries carry no dots, because slowo looks a word up after bez_kropek: "P.P.H.U." is found as
// "PPHU" and keeps its own spelling.
const std::set<std::string> SKROTY_NAZW = {
    "ABC", "AGD",  "BHP",  "BMW", "CNC",  "FHU",  "GPS", "HVAC", "IT",  "LED", "PCV",
    "PHU", "PPHU", "PPUH", "PUH", "PUHP", "RODO", "RTV", "TV",   "USŁ", "ZPD", "ZUH"};
// Two-letter words that would otherwise pass as abbreviations; slowo tests them before its rule
// for short words, so "NA" becomes "Na".
const std::set<std::string> ZWYKLE = {"NA", "OD", "ZA", "ZE"};
const std::set<std::string> SPOJNIKI = {"dla", "do",  "i", "na", "od", "oraz",
                                        "po",  "pod", "w", "z",  "za", "ze"};

// The cleaned name: partner numbers, the partnership phrase, doubled apostrophes, a "Firma X."
// prefix and straight quotes dealt with.
std::string oczysc_nazwe(std::string_view nazwa) {
    static const Wzorzec NUMER1(R"(^\s*1\)\s*)");
    static const Wzorzec NUMER2(R"(\s+2\)\s*)");
    static const Wzorzec NUMER(R"(^\s*\d+[.)]\s*)");
    static const Wzorzec WSPOLNIK(R"(\s*Wsp[oó]lnik\s+Sp[oó][łl]ki\s+Cywilnej\s*)",
                                  wyrazenia::IGNORECASE);
    static const Wzorzec APOSTROFY(R"(''([^']*)'')");
    static const Wzorzec FIRMA(R"(^Firma\s+[A-Z]\.\s*)", wyrazenia::IGNORECASE);
    static const Wzorzec CUDZYSLOW(R"x("([^"]*)")x");
    // The order of steps matters. Only the first partner is kept, so "1) ALFA 2) BETA" becomes
    // "ALFA", and text after a semicolon is dropped as well. A leading number of any other value
    // goes next.
    std::string t = NUMER1.sub("", nazwa, 1);
    if (auto m = NUMER2.search(t)) t = t.substr(0, m->start());
    if (auto i = t.find(';'); i != std::string::npos) t = t.substr(0, i);
    t = NUMER.sub("", t, 1);
    t = WSPOLNIK.sub(" ", t);
    // Doubled apostrophes first become straight quotes, so that the CUDZYSLOW step below turns
    // them into typographic ones too. A straight quote left without a partner is removed at the
    // end.
    t = APOSTROFY.sub("\"\\1\"", t);
    t = tekst::strip(FIRMA.sub("", tekst::zwin_biale(t), 1));
    t = CUDZYSLOW.sub("\u201e\\1\u201d", t);
    return tekst::zamien(t, "\"", "");
}

// The rules run from special to general and the first match wins, so moving one changes results.
// The argument przed is the text before the word, pierwsze marks the start of the name, a
// quotation or a bracket, and wielkimi says that the whole name is mostly capitals.
std::string slowo(const std::string& w, std::string_view przed, bool pierwsze, bool wielkimi) {
    static const Wzorzec ROK(R"(\d\s$)");
    static const Wzorzec FORMA(
        R"((S\.?C\.?|S\.?J\.?|S\.?K\.?|SP\.?|SP\.?K\.?|SP\.?J\.?|O\.?O\.?|Z\.?O\.?O\.?))");
    static const Wzorzec SA(R"(S\.?A\.?)");
    static const Wzorzec KROPKA(R"([^.]\.[^.])");
    std::string goly = bez_kropek(w);
    if (w == "R." && ROK.pasuje(przed)) return "r.";
    if (FORMA.fullmatch(w)) return tekst::lower(w);
    // Single-letter words are lowered inside a name but not at its start. Comparing the size in
    // bytes is enough, as these letters are ASCII.
    if (!pierwsze && w.size() == 1 &&
        std::string_view("IWZOUA").find(w[0]) != std::string_view::npos)
        return tekst::lower(w);
    bool male = ma_mala(w);
    if (!male && (ZWYKLE.count(goly) || IMIONA().count(tekst::lower(goly)))) return wielka(w);
    if (SA.fullmatch(w) || SKROTY_NAZW.count(goly) || tekst::dlugosc(goly) <= 2 || male) return w;
    // In a name of mixed case a short word in capitals is taken for an abbreviation and kept. In a
    // name written in capitals that says nothing, so the word goes on to the rules below.
    if (!wielkimi && tekst::dlugosc(goly) <= 4) return w;
    if (w.find('-') != std::string::npos) {
        auto czesci = tekst::split(w, "-");
        // If no part exceeds four characters the whole word stays. Otherwise just the longer parts
        // are changed: "AUTO-SERWIS" becomes "AUTO-Serwis".
        bool krotkie = true;
        for (const auto& c : czesci) krotkie = krotkie && tekst::dlugosc(c) <= 4;
        if (krotkie) return w;
        for (auto& c : czesci)
            if (tekst::dlugosc(c) > 4 && !SKROTY_NAZW.count(c)) c = wielka(c);
        return tekst::join(czesci, "-");
    }
    // A dot between two other characters joins separate words, so "J.BUDOWA" becomes "J.Budowa".
    // An empty part stays empty, which preserves a dot at the end.
    if (KROPKA.pasuje(w)) {
        auto czesci = tekst::split(w, ".");
        for (auto& c : czesci) c = wielka(c);
        return tekst::join(czesci, ".");
    }
    return wielka(w);
}

// A name of two or three words that begins with a first name gets its later words capitalised.
std::string osoba(const std::string& t) {
    auto czesci = tekst::split(t, " ");
    if (czesci.size() < 2 || czesci.size() > 3) return t;
    std::u32string p0 = tekst::na_punkty(czesci[0]);
    // The first word must be a known first name and must not begin with a small letter; otherwise
    // the text is returned as it came.
    if (!IMIONA().count(tekst::lower(czesci[0])) || p0.empty() ||
        tekst::lower(tekst::z_punktow(p0.substr(0, 1))) == tekst::z_punktow(p0.substr(0, 1)))
        return t;
    for (std::size_t i = 1; i < czesci.size(); ++i) {
        std::u32string p = tekst::na_punkty(czesci[i]);
        bool litery = !p.empty();
        for (char32_t z : p) litery = litery && tekst::litera(z);
        // Skips words with a non-letter, words with a capital, those under three characters and
        // conjunctions. "Anna usługi transportowe" becomes "Anna Usługi Transportowe", while "Anna
        // i Adam" stays.
        if (!litery || tekst::lower(czesci[i]) != czesci[i] || p.size() < 3 ||
            SPOJNIKI.count(czesci[i]))
            continue;
        czesci[i] = tekst::upper(tekst::z_punktow(p.substr(0, 1))) + tekst::z_punktow(p.substr(1));
    }
    return tekst::join(czesci, " ");
}

}  // namespace

// Callers lower the word before the lookup, so each entry must be in lower case with its Polish
// letters.
const std::set<std::string>& IMIONA() {
    static const std::set<std::string> imiona = {
        "adam",       "adrian",     "agata",     "agnieszka",  "alan",       "aleksander",
        "aleksandra", "alicja",     "alina",     "amelia",     "andrzej",    "andżelika",
        "anna",       "antoni",     "arkadiusz", "artur",      "barbara",    "bartosz",
        "bartłomiej", "beata",      "bernadeta", "bogdan",     "bożena",     "cezary",
        "czesław",    "damian",     "daniel",    "dariusz",    "dawid",      "dominik",
        "dominika",   "dorota",     "edyta",     "elżbieta",   "emilia",     "eryk",
        "eugeniusz",  "ewa",        "filip",     "gabriela",   "gerard",     "grażyna",
        "grzegorz",   "halina",     "hanna",     "henryk",     "hubert",     "ignacy",
        "igor",       "ilona",      "irena",     "iwona",      "izabela",    "jacek",
        "jadwiga",    "jakub",      "jan",       "janusz",     "jarosław",   "jerzy",
        "joanna",     "jolanta",    "julia",     "julian",     "justyna",    "józef",
        "kacper",     "kajetan",    "kamil",     "karolina",   "katarzyna",  "kazimierz",
        "kinga",      "klaudia",    "konrad",    "krystian",   "krystyna",   "krzysztof",
        "lech",       "leszek",     "lidia",     "lucyna",     "ludwik",     "maciej",
        "magdalena",  "maja",       "marcin",    "marek",      "maria",      "marian",
        "mariusz",    "marta",      "marzena",   "mateusz",    "małgorzata", "michał",
        "mieczysław", "mikołaj",    "milena",    "mirella",    "mirosław",   "monika",
        "natalia",    "nikodem",    "norbert",   "ola",        "olek",       "olga",
        "oliwia",     "oskar",      "patrycja",  "patryk",     "paulina",    "paweł",
        "piotr",      "przemysław", "radosław",  "rafał",      "remigiusz",  "renata",
        "rober",      "robert",     "roman",     "rozalia",    "ryszard",    "sandra",
        "sebastian",  "seweryn",    "stanisław", "stanisława", "stefan",     "sylwester",
        "sylwia",     "szymon",     "sławomir",  "tadeusz",    "tamara",     "teresa",
        "tomasz",     "urszula",    "violetta",  "wacław",     "waldemar",   "wanda",
        "weronika",   "wiesław",    "wiktor",    "wincenty",   "wioletta",   "witold",
        "wojciech",   "władysław",  "zbigniew",  "zdzisław",   "zofia",      "zuzanna",
        "łucja",      "łukasz",     "żaneta"};
    return imiona;
}

std::string ladny_adres(std::string_view adres) {
    static const Wzorzec RUN("[" + std::string(LIT) + "]+");
    double udzial = udzial_wielkich(adres);
    // In "ul. DŁUGA 5" five of seven letters are capitals, about 0.71, so the line is rewritten to
    // "ul. Długa 5".
    if (udzial < 0.7) return std::string(adres);
    return RUN.sub(
        [](const wyrazenia::Dopasowanie& m) {
            std::u32string p = tekst::na_punkty(m.grupa());
            // The first letter is kept, not raised, so "ul" stays small and the single letter in
            // "5A" stays a capital.
            return tekst::z_punktow(p.substr(0, 1)) + tekst::lower(tekst::z_punktow(p.substr(1)));
        },
        adres);
}

std::vector<std::string> adres_linie(std::string_view adres) {
    // Line breaks become commas first, so the comma handling below also covers an address given on
    // several lines.
    std::string t = tekst::strip(tekst::zwin_biale(tekst::zamien(adres, "\n", ", ")), " ,");
    std::vector<std::string> linie;
    auto m = KOD().search(t);
    if (!m) {
        for (const auto& c : tekst::split(t, ","))
            if (std::string s = tekst::strip(c); !s.empty()) linie.push_back(ladny_adres(s));
        return linie;
    }
    std::string kod = m->grupa(1);
    std::string przed = tekst::strip(t.substr(0, m->start()), " ,");
    std::string po = tekst::strip(t.substr(m->koniec()), " ,");
    // Text before the postcode is the street, and everything after it stays with the town.
    if (!przed.empty()) return {ladny_adres(przed), ladny_adres(tekst::strip(kod + " " + po))};
    std::string miasto = po, ulica;
    // The postcode came first, so the first comma parts town from street: "00-950 Warszawa, ul.
    // Długa 5" gives "ul. Długa 5", then "00-950 Warszawa". Without a comma there is no street
    // line.
    if (auto i = po.find(','); i != std::string::npos) {
        miasto = po.substr(0, i);
        ulica = po.substr(i + 1);
    }
    for (const std::string& c :
         {tekst::strip(ulica), tekst::strip(kod + " " + tekst::strip(miasto))})
        if (!c.empty()) linie.push_back(ladny_adres(c));
    return linie;
}

std::string miejscowosc(std::string_view adres) {
    auto linie = adres_linie(adres);
    if (linie.empty()) return "";
    // Relies on adres_linie putting the postcode line last, whichever order the input had.
    auto m = KOD().search(linie.back());
    if (!m) return "";
    return tekst::strip(linie.back().substr(m->koniec()), " ,");
}

std::string adres_odbiorcy(std::string_view nazwa, std::string_view osoba, std::string_view adres) {
    std::vector<std::string> linie;
    for (std::string l : {std::string(osoba), ladna_nazwa(nazwa)})
        if (!l.empty()) linie.push_back(l);
    for (auto& l : adres_linie(adres))
        if (!l.empty()) linie.push_back(l);
    return tekst::join(linie, "\n");
}

// Unlike adres_linie, this keeps the order and the capitals of the input.
std::string adres_w_linii(std::string_view adres) {
    std::vector<std::string> linie;
    for (const auto& l : tekst::splitlines(adres))
        if (std::string s = tekst::strip(l); !s.empty()) linie.push_back(s);
    return tekst::join(linie, ", ");
}

std::string ladna_nazwa(std::string_view nazwa) {
    static const Wzorzec SLOWO("[" + std::string(LIT) + "][" + std::string(LIT) + ".'-]*");
    std::string t = oczysc_nazwe(nazwa);
    double udzial = udzial_wielkich(t);
    // Too few letters to judge: the cleaned name is returned without the word rules or osoba.
    if (udzial < 0) return t;
    bool wielkimi = udzial >= 0.7;
    std::string w;
    std::size_t poz = 0, licznik = 0;
    for (const auto& m : SLOWO.finditer(t)) {
        // Copies the spaces, digits and signs between two words unchanged; poz is the byte offset
        // just after the previous word.
        w.append(t, poz, m.start() - poz);
        // A view into t, which must therefore not change during the loop; the result grows
        // separately in w.
        std::string_view przed(t.data(), m.start());
        bool pierwsze = licznik == 0 || tekst::konczy(przed, "\u201e") || tekst::konczy(przed, "(");
        w += slowo(m.grupa(), przed, pierwsze, wielkimi);
        ++licznik;
        poz = m.koniec();
    }
    w.append(t, poz);
    return osoba(w);
}

}  // namespace pelta::listy

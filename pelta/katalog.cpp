/*
 * Turns a profile's chosen industries and free text into register codes, map tags, word stems and
 * keywords, using two constant tables: industries and code hints. branze_profilu resolves picked
 * names and typed words to catalogue entries; cele_branzowe and slowa_kluczowe_auto then reduce
 * those entries to search goals and keywords. Hint and catalogue matching works on folded text, so
 * user spelling with or without Polish diacritics gives the same hit. The tables and the lookups
 * derived from them are function-local statics that call one another on first use, so no start-up
 * order is needed, and they must stay unmodified because some hold pointers into others.
 */
#include "pelta/katalog.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "pelta/i18n.hpp"

namespace pelta::ustawienia {

namespace {

using i18n::N_;
using Lista = std::vector<std::string>;

// Appends one tag at a time, so the value is a JSON array whatever the number of tags, which is
// the form tagi_osm expects for several tags.
json _osm(std::initializer_list<const char*> tagi) {
    json l = json::array();
    for (auto t : tagi) l.push_back(t);
    return l;
}

// The names are dictionary keys: the panel shows them in its language.
json _zbuduj_katalog() {
    json k = json::array();
    // Rows are appended in reading order, and that order matters wherever this table is searched
    // with katalog_dla_slowa: the first fitting row wins. The typed word "agencja" fits "Agencja
    // reklamowa", "Agencja pracy" and "Agencja ubezpieczeniowa", and gets the first of them.
    auto b = [&](const char* n, const char* p, const json& o, Lista pkd = {}, Lista sl = {}) {
        k.push_back(_b(n, p, o, pkd, sl));
    };
    // A row without codes still gets some in cele_branzowe, through the hints: "Fryzjer" contains
    // the stem "fryzjer" and so yields 9602Z.
    b(N_("Fryzjer"), "fryzjer", "shop=hairdresser");
    b(N_("Salon kosmetyczny"), "salon kosmetyczny", "shop=beauty");
    b(N_("Kwiaciarnia"), "kwiaciarnia", "shop=florist");
    b(N_("Piekarnia"), "piekarnia", "shop=bakery", {"1071Z"});
    b(N_("Kawiarnia"), "kawiarnia", "amenity=cafe");
    b(N_("Restauracja"), "restauracja", "amenity=restaurant");
    b(N_("Warsztat samochodowy"), "warsztat samochodowy", "shop=car_repair", {"4520Z"});
    b(N_("Hydraulik"), "hydraulik", "craft=plumber");
    b(N_("Elektryk"), "elektryk", "craft=electrician");
    b(N_("Stolarz"), "stolarz", "craft=carpenter");
    b(N_("Fizjoterapeuta"), "fizjoterapeuta", "healthcare=physiotherapist");
    b(N_("Dentysta"), "dentysta", "amenity=dentist");
    b(N_("Weterynarz"), "weterynarz", "amenity=veterinary");
    b(N_("Biuro rachunkowe"), "biuro rachunkowe", "office=accountant");
    b(N_("Fotograf"), "fotograf", "craft=photographer");
    b(N_("Optyk"), "optyk", "shop=optician");
    b(N_("Siłownia"), "siłownia", "leisure=fitness_centre");
    b(N_("Szkoła językowa"), "szkoła językowa", "amenity=language_school");
    b(N_("Krawiec"), "krawiec", "craft=tailor");
    b(N_("Sklep zoologiczny"), "sklep zoologiczny", "shop=pet");
    b(N_("Kancelaria prawna"), "kancelaria prawna", "office=lawyer", {"6910Z"}, {"kancelaria"});
    // The name gives no word stem: "firma" is a general word and "IT" is shorter than five
    // letters. This industry is therefore targeted by its codes and tag alone.
    b(N_("Firma IT"), "firma informatyczna", "office=it", {"6201Z", "6202Z"},
      {"software", "informatyk"});
    b(N_("Agencja reklamowa"), "agencja reklamowa", "office=advertising_agency", {"7311Z"});
    b(N_("Hotel"), "hotel", "tourism=hotel", {"5510Z"});
    b(N_("Pensjonat"), "pensjonat", "tourism=guest_house", {"5520Z"});
    b(N_("Biuro projektowe"), "biuro projektowe", _osm({"office=architect", "office=engineer"}),
      {"7111Z", "7112Z"}, {"pracownia projektowa"});
    b(N_("Biuro architektoniczne"), "pracownia architektoniczna", "office=architect", {"7111Z"});
    b(N_("Geodeta"), "geodeta", "office=surveyor", {"7112Z"}, {"geodez"});
    b(N_("Hurtownia"), "hurtownia", "shop=wholesale", {"4690Z"}, {"hurtownia"});
    b(N_("Drukarnia"), "drukarnia", _osm({"craft=printer", "shop=copyshop"}), {"1812Z"});
    b(N_("Przedszkole niepubliczne"), "przedszkole niepubliczne", "amenity=kindergarten",
      {"8510Z"});
    b(N_("Klub fitness"), "klub fitness", "leisure=fitness_centre", {"9313Z"});
    b(N_("Deweloper"), "deweloper",
      _osm({"office=property_management", "office=construction_company"}), {"4110Z"},
      {"deweloper", "development"});
    b(N_("Firma budowlana"), "firma budowlana", "office=construction_company", {"4120Z"},
      {"budownict"});
    b(N_("Biuro nieruchomości"), "biuro nieruchomości", "office=estate_agent", {"6831Z"});
    b(N_("Firma transportowa"), "firma transportowa", "office=logistics", {"4941Z"},
      {"transport", "spedycj"});
    b(N_("Sklep z meblami"), "sklep z meblami", "shop=furniture", {"4759Z"});
    b(N_("Klinika weterynaryjna"), "klinika weterynaryjna", "amenity=veterinary", {"7500Z"});
    b(N_("Apteka"), "apteka", "amenity=pharmacy", {"4773Z"});
    b(N_("Centrum medyczne"), "centrum medyczne", _osm({"amenity=clinic", "amenity=doctors"}),
      {"8621Z", "8622Z"});
    b(N_("Firma sprzątająca"), "firma sprzątająca", "craft=cleaning", {"8121Z", "8122Z"},
      {"sprzątan", "clean"});
    b(N_("Ochrona"), "agencja ochrony", "office=security", {"8010Z"}, {"ochron", "security"});
    b(N_("Catering"), "catering", "craft=caterer", {"5621Z"});
    // A null tag leaves osm_cel untouched; the entry contributes code 5610B and the stem "truck",
    // since "food" has four letters.
    b(N_("Food truck"), "food truck", nullptr, {"5610B"}, {"food truck", "foodtruck"});
    b(N_("Cukiernia"), "cukiernia", "shop=pastry", {"1071Z"});
    b(N_("Winiarnia"), "winiarnia", _osm({"shop=wine", "craft=winery"}), {"1102Z", "4725Z"});
    b(N_("Studio fotograficzne"), "studio fotograficzne",
      _osm({"craft=photographer", "shop=photo"}), {"7420Z"});
    b(N_("Studio tatuażu"), "studio tatuażu", "shop=tattoo", {"9609Z"});
    b(N_("Biuro podróży"), "biuro podróży", "shop=travel_agency", {"7911A", "7912Z"});
    b(N_("Biuro tłumaczeń"), "biuro tłumaczeń", nullptr, {"7430Z"}, {"tłumacz"});
    b(N_("Agencja pracy"), "agencja pracy", "office=employment_agency", {"7810Z", "7820Z"});
    b(N_("Agencja ubezpieczeniowa"), "agencja ubezpieczeniowa", "office=insurance", {"6622Z"});
    b(N_("Serwis komputerowy"), "serwis komputerowy",
      _osm({"shop=computer", "craft=electronics_repair"}), {"9511Z"});
    b(N_("Szkoła jazdy"), "szkoła jazdy", "amenity=driving_school", {"8553Z"});
    b(N_("Pralnia"), "pralnia", _osm({"shop=laundry", "shop=dry_cleaning"}), {"9601Z"});
    return k;
}

using Podpowiedzi = std::vector<std::pair<std::string, std::vector<std::string>>>;

Podpowiedzi _zbuduj_podpowiedzi() {
    Podpowiedzi p;
    // Each stem receives its own copy of the whole code list, so "hydraulik" and "instalator"
    // become two independent hints with the same code.
    auto h = [&](std::initializer_list<const char*> rdzenie, Lista kody) {
        for (auto r : rdzenie) p.emplace_back(r, kody);
    };
    h({"fryzjer", "kosmetyk", "kosmetycz", "barber"}, {"9602Z"});
    h({"fizjoterap", "rehabilit"}, {"8690A"});
    h({"stomatolog", "dentyst"}, {"8623Z"});
    h({"restaurac", "pizzeri"}, {"5610A"});
    // The trailing space demands a following word: "bar mleczny" matches, while "barber" does not
    // and stays with the hairdressing hint.
    h({"kawiarn", "bar "}, {"5630Z"});
    h({"ksiegow", "rachunkow", "doradca podatk"}, {"6920Z"});
    h({"prawnik", "adwokat", "radca prawn"}, {"6910Z"});
    h({"stolarz", "stolarni"}, {"1629Z", "3109Z"});
    // A broad stem may carry several codes, and all of them are taken: "budowa domów" yields these
    // five.
    h({"budow"}, {"4120Z", "4321Z", "4322Z", "4331Z", "4333Z"});
    h({"hydraulik", "instalator"}, {"4322Z"});
    h({"elektryk"}, {"4321Z"});
    h({"tynk"}, {"4331Z"});
    h({"podlog", "wykonczen"}, {"4333Z"});
    h({"mechanik", "warsztat samochod"}, {"4520Z"});
    h({"sklep spozywcz", "spozywcz"}, {"4711Z"});
    h({"kwiaciarn"}, {"4776Z"});
    h({"fotograf"}, {"7420Z"});
    h({"agencja reklam", "reklam"}, {"7311Z"});
    h({"programist", "oprogramowan"}, {"6201Z"});
    h({"strony www", "strona internet"}, {"6201Z", "6312Z"});
    h({"sprzatani"}, {"8121Z"});
    h({"transport", "spedycj"}, {"4941Z"});
    h({"taksowk", "taxi"}, {"4932Z"});
    h({"fitness", "silowni"}, {"9313Z"});
    h({"hotel"}, {"5510Z"});
    h({"nocleg", "pensjonat"}, {"5520Z"});
    h({"weterynarz"}, {"7500Z"});
    h({"optyk"}, {"4778Z"});
    h({"szkola jezykow", "jezyk"}, {"8559A"});
    h({"korepetyc"}, {"8559B"});
    h({"architekt"}, {"7111Z"});
    h({"geodet"}, {"7112Z"});
    h({"ubezpiecz"}, {"6622Z"});
    h({"nieruchomosc", "pośrednik"}, {"6831Z"});
    h({"piekarni", "cukierni"}, {"1071Z"});
    h({"catering"}, {"5621Z"});
    h({"tatua"}, {"9609Z"});
    h({"pogrzeb"}, {"9603Z"});
    h({"pralni"}, {"9601Z"});
    h({"krawiec"}, {"1413Z"});
    h({"jubiler"}, {"3212Z"});
    h({"drukarni"}, {"1812Z"});
    h({"kancelari"}, {"6910Z"});
    h({"deweloper"}, {"4110Z"});
    h({"ochron"}, {"8010Z"});
    h({"apteka"}, {"4773Z"});
    h({"hurtowni"}, {"4690Z"});
    h({"biuro podr"}, {"7911A", "7912Z"});
    h({"tlumacz"}, {"7430Z"});
    h({"szkola jazdy"}, {"8553Z"});
    h({"serwis komputer"}, {"9511Z"});
    return p;
}

// The hints with their stems folded once, for the substring test of pkd_dla.
const std::vector<std::pair<std::string, const std::vector<std::string>*>>& _podpowiedzi_zlozone() {
    // The second member points at the code list inside PKD_PODPOWIEDZI, which is a static that
    // never changes, so the pointers stay valid. Folding is needed because a stem may be written
    // with diacritics: "pośrednik" must become "posrednik" to be found in folded text.
    static const auto z = [] {
        std::vector<std::pair<std::string, const std::vector<std::string>*>> w;
        for (auto& [rdzen, kody] : PKD_PODPOWIEDZI()) w.emplace_back(_bez_ogonkow(rdzen), &kody);
        return w;
    }();
    return z;
}

// Entries are stored folded, so a caller has to fold before asking: "usługi" is found only as
// "uslugi". A word listed here gives neither a stem nor a keyword, which keeps "Salon kosmetyczny"
// from targeting every name with "salon" in it.
const std::set<std::string>& _ogolne() {
    static const std::set<std::string> s = {
        "agencja", "biura",     "biuro",         "centrum", "firma",        "firmy",
        "gabinet", "godziny",   "klub",          "naszej",  "niepubliczne", "oferta",
        "polska",  "pracownia", "profesjonalne", "salon",   "serwis",       "sklep",
        "stala",   "stale",     "strony",        "studio",  "uslugi",       "zaklad"};
    return s;
}

// The full-word dictionary depends only on the constant tables, so it is built once.
const std::unordered_map<std::string, std::string>& _pelne() {
    static const auto d = [] {
        std::unordered_map<std::string, std::string> m;
        // The dictionary needs a name of its own here: items() refers to the object it iterates,
        // and a temporary would be gone before the loop ran.
        const json s = _slownik_pelnych_slow();
        for (auto& [k, v] : s.items()) m.emplace(k, v.get<std::string>());
        return m;
    }();
    return d;
}

// Accepts four digits and one letter. "4520Z" passes, "4520z" passes only with mala_litera, and
// the dotted "45.20Z" fails on its length. The length test must come first, because the lines
// below index five bytes.
bool _kod_ok(std::string_view k, bool mala_litera) {
    if (tekst::dlugosc(k) != 5) return false;
    for (int i = 0; i < 4; ++i) {
        if (k[i] < '0' || k[i] > '9') return false;
    }
    char c = k[4];
    return (c >= 'A' && c <= 'Z') || (mala_litera && c >= 'a' && c <= 'z');
}

// The answer points into the argument, which a temporary would leave dangling.
const json& _pole(json&&, const char*) = delete;
// A missing group, a group of another type and settings that are no object all give the same
// shared empty object, so callers can look up fields without further checks. Otherwise the
// reference lives as long as u does.
const json& _pole(const json& u, const char* grupa) {
    static const json pusty = json::object();
    if (!u.is_object()) return pusty;
    auto it = u.find(grupa);
    if (it == u.end() || !it->is_object()) return pusty;
    return *it;
}

// Returns a copy, so the caller may loop over it regardless of what happens to g; a field of
// another type counts as an empty list.
json _lista_lub_pusta(const json& g, const char* klucz) {
    auto it = g.find(klucz);
    if (it == g.end() || !it->is_array()) return json::array();
    return *it;
}

// Keeps the order of first appearance, which callers rely on when a list is later cut. The search
// is linear, so it suits short lists.
void _dodaj_raz(json& lista, const json& v) {
    if (std::find(lista.begin(), lista.end(), v) == lista.end()) lista.push_back(v);
}

}  // namespace

// Initialisation of a local static runs once even when several threads arrive together, and it
// also works when called while other statics are being built.
const json& KATALOG_BRANZ() {
    static const json k = _zbuduj_katalog();
    return k;
}

const Podpowiedzi& PKD_PODPOWIEDZI() {
    static const Podpowiedzi p = _zbuduj_podpowiedzi();
    return p;
}

bool ogolne_slowo(std::string_view zlozone) { return _ogolne().count(std::string(zlozone)) > 0; }

const std::vector<std::string>& SLOWA_NIECELU() {
    static const std::vector<std::string> s = {
        "parafia",           "urząd gminy",           "urząd miasta", "starostwo",
        "szkoła podstawowa", "przedszkole publiczne", "komenda",      "sąd"};
    return s;
}

json _b(std::string_view nazwa, std::string_view places, const json& osm,
        const std::vector<std::string>& pkd, const std::vector<std::string>& slowa) {
    // The osm key is present even when null, unlike pkd and osm_slowa; readers must therefore test
    // its value, as tagi_osm does, and not just its presence.
    json b = {{"nazwa", nazwa}, {"places", places}, {"osm", osm}};
    if (!pkd.empty()) b["pkd"] = pkd;
    if (!slowa.empty()) b["osm_slowa"] = slowa;
    return b;
}

std::string _bez_ogonkow(std::string_view t) {
    // The two strings are parallel: the letter at index i of the first becomes the letter at index
    // i of the second, so they must keep equal length and order. Both ź and ż map to z.
    static const std::u32string z = U"ąćęłńóśźż";
    static const std::u32string na = U"acelnoszz";
    if (t.empty()) return "";
    std::string niskie = tekst::lower(t);
    // Only the nine Polish letters change; plain ASCII text needs no decoding.
    if (std::all_of(niskie.begin(), niskie.end(), [](char c) { return (c & 0x80) == 0; })) {
        return niskie;
    }
    // A Polish letter takes two bytes in UTF-8, so the replacement works on code points:
    // "siłownia" becomes "silownia".
    std::u32string p = tekst::na_punkty(niskie);
    for (auto& c : p) {
        if (auto i = z.find(c); i != std::u32string::npos) c = na[i];
    }
    return tekst::z_punktow(p);
}

json tagi_osm(const json& b) {
    json wynik = json::array();
    if (!b.is_object()) return wynik;
    auto it = b.find("osm");
    if (it == b.end() || !tekst::prawda(*it)) return wynik;
    if (it->is_string()) {
        wynik.push_back(*it);
    } else if (it->is_array()) {
        for (auto& t : *it) {
            // Dropping other types and empty texts here lets cele_branzowe read each returned tag
            // as a string without a check.
            if (t.is_string() && !t.get_ref<const std::string&>().empty()) wynik.push_back(t);
        }
    }
    return wynik;
}

json scal_katalog(const json& zapisany) {
    // The set of built-in names is computed once, since the built-in table cannot change.
    static const std::set<std::string> wbudowane = [] {
        std::set<std::string> s;
        for (auto& b : KATALOG_BRANZ()) s.insert(b["nazwa"].get<std::string>());
        return s;
    }();
    json wynik = KATALOG_BRANZ();
    if (!zapisany.is_array()) return wynik;
    for (auto& w : zapisany) {
        if (!w.is_object()) continue;
        auto n = w.find("nazwa");
        if (n == w.end() || !tekst::prawda(*n)) continue;
        // A built-in entry beats a stored one with the same name. The comparison is exact, with no
        // folding: a stored "Hotel" is dropped, while "hotel" is kept as an own entry. Stored
        // entries are not compared with one another.
        if (n->is_string() && wbudowane.count(n->get<std::string>())) continue;
        wynik.push_back(w);
    }
    return wynik;
}

json pkd_dla(const json& slowa, const json& domyslne) {
    json wynik = json::array();
    for (auto& s : slowa) {
        std::string zl = _bez_ogonkow(tekst::str_py(s));
        // Every matching hint counts, not just the first. For "tynkowanie i budowa" the stem
        // "budow" adds 4120Z, 4321Z, 4322Z, 4331Z and 4333Z; "tynk" then offers 4331Z again, which
        // is already there.
        for (auto& [rdzen, kody] : _podpowiedzi_zlozone()) {
            if (zl.find(rdzen) == std::string::npos) continue;
            for (auto& k : *kody) _dodaj_raz(wynik, k);
        }
    }
    // The defaults are a fallback and are never mixed with hint codes. Ill-formed defaults are
    // skipped without an error, and " 4520z " is accepted as "4520Z".
    if (!wynik.empty() || !domyslne.is_array()) return wynik;
    for (auto& d : domyslne) {
        std::string k = tekst::strip(tekst::str_py(d));
        if (_kod_ok(k, true)) wynik.push_back(tekst::upper(k));
    }
    return wynik;
}

// Matching gets looser as the word gets longer: under four characters nothing matches, four or
// five need equality, and from six on containment either way is enough. "hotele" thus finds
// "Hotel", because the typed word contains the name, while a short word cannot hit by chance
// inside a longer name.
json katalog_dla_slowa(const json& katalog, std::string_view slowo) {
    std::string s = tekst::strip(_bez_ogonkow(slowo));
    std::size_t dl = tekst::dlugosc(s);
    if (dl < 4 || !katalog.is_array()) return nullptr;
    for (auto& b : katalog) {
        if (!b.is_object() || !b.contains("nazwa") || !b["nazwa"].is_string()) continue;
        std::string n = _bez_ogonkow(b["nazwa"].get<std::string>());
        // The scan stops at the first entry passing either test, so the order of katalog decides
        // between several candidates. The result is a copy that the caller may change.
        if (n == s) return b;
        if (dl >= 6 && (n.find(s) != std::string::npos || s.find(n) != std::string::npos)) return b;
    }
    return nullptr;
}

json branze_profilu(const json& u) {
    json katalog = u.is_object() && u.contains("katalog_branz") && u["katalog_branz"].is_array()
                       ? u["katalog_branz"]
                       : json::array();
    // The map holds pointers into the local katalog, which must not be modified while they are in
    // use. With a repeated name the later entry replaces the earlier one.
    std::unordered_map<std::string, const json*> po_nazwie;
    for (auto& b : katalog) {
        if (b.is_object() && b.contains("nazwa") && b["nazwa"].is_string()) {
            po_nazwie[b["nazwa"].get<std::string>()] = &b;
        }
    }
    const json& o = _pole(u, "odbiorcy");
    json wynik = json::array();
    for (auto& n : _lista_lub_pusta(o, "branze")) {
        if (!n.is_string()) continue;
        // A picked name that the profile's catalogue no longer holds is skipped silently.
        if (auto it = po_nazwie.find(n.get<std::string>()); it != po_nazwie.end()) {
            wynik.push_back(*it->second);
        }
    }
    std::string wlasne = tekst::tylko_tekst_pola(o, "wlasne");
    std::size_t od = 0;
    // The bound includes the end position so that the last piece is handled too. For "hotel, spa"
    // (10 bytes) the separator is at 5, the next piece runs from 6 to 10, and the start moves to
    // 11, which ends the loop. Empty text gives one empty piece, which is skipped.
    while (od <= wlasne.size()) {
        std::size_t do_ = wlasne.find_first_of(",;\n", od);
        if (do_ == std::string::npos) do_ = wlasne.size();
        std::string w = tekst::strip(std::string_view(wlasne).substr(od, do_ - od));
        od = do_ + 1;
        if (w.empty()) continue;
        json b = katalog_dla_slowa(katalog, w);
        if (b.is_object()) {
            // The user's wording replaces the name and search phrase, while codes and tags stay
            // those of the matched entry. "hotele" is searched as typed but, with the built-in
            // hotel row in the catalogue, still carries tourism=hotel and 5510Z.
            b["nazwa"] = w;
            b["places"] = w;
            wynik.push_back(std::move(b));
        } else {
            // With no pkd field, cele_branzowe looks for codes in the hints, using the typed word.
            wynik.push_back({{"nazwa", w}, {"places", w}, {"osm", nullptr}});
        }
    }
    return wynik;
}

std::vector<std::string> slowa_tekstu(std::string_view t) {
    std::vector<std::string> wynik;
    std::u32string bieg;
    auto zamknij = [&] {
        // The length is counted in code points, so "żółty" qualifies with five letters although it
        // takes more bytes. Shorter runs vanish: "Firma IT" gives just "firma".
        if (bieg.size() >= 5) wynik.push_back(tekst::z_punktow(bieg));
        bieg.clear();
    };
    for (char32_t p : tekst::na_punkty(tekst::lower(t))) {
        // Digits, spaces and punctuation all end a word, so "e-sklep" yields "sklep".
        bool litera = p < 0x80 ? ((p >= U'a' && p <= U'z') || (p >= U'A' && p <= U'Z'))
                               : (tekst::alnum(p) && !tekst::cyfra(p));
        if (litera) {
            bieg += p;
        } else {
            zamknij();
        }
    }
    // Text that ends in a letter has no separator after its last word, so that word is closed
    // here.
    zamknij();
    return wynik;
}

// Cuts an inflected ending by length alone. Up to five letters stay whole ("optyk"), six lose one
// ("apteka" to "aptek"), and longer words lose three but keep at least six: "fryzjer" (7) gives
// "fryzje", "kwiaciarnia" (11) gives "kwiaciar". Dictionary keys and lookups must both use this
// same cut.
std::string _rdzen_z_ogonkami(std::string_view slowo) {
    std::size_t n = tekst::dlugosc(slowo);
    if (n <= 5) return std::string(slowo);
    if (n == 6) return tekst::poczatek(slowo, 5);
    return tekst::poczatek(slowo, std::max<std::size_t>(6, n - 3));
}

std::string _rdzen(std::string_view slowo) { return _bez_ogonkow(_rdzen_z_ogonkami(slowo)); }

// Codes, tags and stems are gathered without repeats from the industries first, then extended by
// the user's own lists. "Biuro rachunkowe" gives 6920Z through the hint "rachunkow", the tag
// office=accountant and the stem "rachunk", since "biuro" is a general word.
json cele_branzowe(const json& u) {
    json kody = json::array(), tagi = json::array(), rdzenie = json::array();
    for (auto& b : branze_profilu(u)) {
        // Codes stored with the entry replace the hints entirely; hints are asked only when there
        // are none. The empty default list means an unknown industry adds no code.
        json kb = b.contains("pkd") && tekst::prawda(b["pkd"])
                      ? b["pkd"]
                      : pkd_dla(json::array({b.value("nazwa", ""),
                                             b.contains("places") && b["places"].is_string()
                                                 ? b["places"].get<std::string>()
                                                 : std::string()}),
                                json::array());
        for (auto& k : kb) _dodaj_raz(kody, k);
        for (auto& t : tagi_osm(b)) _dodaj_raz(tagi, tekst::lower(t.get<std::string>()));
        for (auto& w : slowa_tekstu(b.value("nazwa", ""))) {
            if (!ogolne_slowo(_bez_ogonkow(w))) _dodaj_raz(rdzenie, _rdzen(w));
        }
    }
    const json& icp = _pole(u, "icp");
    for (auto& p : _lista_lub_pusta(icp, "pkd")) {
        std::string k =
            tekst::upper(tekst::strip(p.is_string() ? p.get<std::string>() : tekst::str_py(p)));
        // Input is trimmed and upper-cased first, so " 6201z" counts as "6201Z"; anything of
        // another shape is ignored.
        if (_kod_ok(k, false)) _dodaj_raz(kody, k);
    }
    for (auto& t : _lista_lub_pusta(icp, "osm_tagi")) {
        _dodaj_raz(tagi, tekst::lower(tekst::str_py(t)));
    }
    const json& typ = _pole(u, "typ");
    bool instytucje = typ.contains("odbiorcy") && typ["odbiorcy"] == "instytucje";
    return {{"pkd_cel", kody},
            {"osm_cel", tagi},
            {"nazwa_cel", rdzenie},
            {"odbiorcy_instytucje", instytucje}};
}

json _slownik_pelnych_slow() {
    json d = json::object();
    // Hint keys first in map order (the first stem holds), then catalogue words (the last holds).
    for (auto& [k, _] : PKD_PODPOWIEDZI()) {
        // Trimming happens before the length test, so "bar " counts as three letters and is left
        // out. Stems of several words are skipped as well, because lookups ask for one word at a
        // time.
        std::string t = tekst::strip(k);
        if (tekst::dlugosc(t) < 5 || t.find(' ') != std::string::npos) continue;
        std::string r = _rdzen_z_ogonkami(tekst::lower(k));
        // "stolarz" and "stolarni" both cut to "stolar"; the first one stays.
        if (!d.contains(r)) d[r] = k;
    }
    for (auto& b : KATALOG_BRANZ()) {
        for (auto& w : slowa_tekstu(b["nazwa"].get<std::string>())) {
            // Overwriting is wanted here: the hint "piekarni" and the name "piekarnia" share the
            // stem "piekar", and the complete catalogue word replaces the hint fragment.
            if (!ogolne_slowo(_bez_ogonkow(w))) d[_rdzen_z_ogonkami(w)] = w;
        }
    }
    return d;
}

json slowa_kluczowe_auto(const json& u) {
    const auto& d = _pelne();
    json wynik = json::array();
    auto dodaj = [&](const std::string& s) {
        if (!s.empty()) _dodaj_raz(wynik, s);
    };
    for (auto& b : branze_profilu(u)) {
        for (auto& w : slowa_tekstu(b.value("nazwa", ""))) {
            if (ogolne_slowo(_bez_ogonkow(w))) continue;
            auto it = d.find(_rdzen_z_ogonkami(w));
            // An industry word missing from the dictionary is kept as typed, because the user
            // chose it as an industry.
            dodaj(it != d.end() ? it->second : w);
        }
    }
    for (auto& w : slowa_tekstu(tekst::tylko_tekst_pola(_pole(u, "firma"), "oferta"))) {
        if (ogolne_slowo(_bez_ogonkow(w))) continue;
        // Offer text is free prose, so only words known to the dictionary count: "pieczemy w
        // piekarni" adds "piekarnia" and nothing else.
        if (auto it = d.find(_rdzen_z_ogonkami(w)); it != d.end()) dodaj(it->second);
    }
    // Industry words were added first, so the cut falls on offer words before them.
    if (wynik.size() > 12) wynik.erase(wynik.begin() + 12, wynik.end());
    return wynik;
}

json pelne_slowa(const json& lista) {
    const auto& d = _pelne();
    json wynik = json::array();
    if (!lista.is_array()) return wynik;
    for (auto& s : lista) {
        // Each element must be a string; another type makes the JSON library throw, which reaches
        // the caller.
        std::string tekst = s.get<std::string>();
        std::string niskie = tekst::lower(tekst);
        auto it = d.find(niskie);
        // The element is looked up as it stands, without cutting: "piekar" becomes "piekarnia",
        // while "piekarnia" is no key and stays. A word that is its own stem, such as "Hotel",
        // keeps the user's capitals.
        if (it != d.end() && it->second != niskie) {
            _dodaj_raz(wynik, it->second);
        } else {
            _dodaj_raz(wynik, s);
        }
    }
    return wynik;
}

}  // namespace pelta::ustawienia

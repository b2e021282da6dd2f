/*
 * Decides through which channels (e-mail, letter, phone) a company may be contacted and on what
 * basis, and builds the SQL that filters companies by the stored decisions. kanaly() computes the
 * record from JSON alone; dla_karty() first fills in the client flag from the store, and odswiez()
 * writes the result to firmy.kanaly. The triggers built by sql_flagi_kanalow() then reduce that
 * record, plus the company's contacts, to a row of 0/1 flags that the sql_ functions test. The
 * consent-warning switch is read both when a record is computed and when a query is built, so the
 * flags keep the certain and the switch-dependent e-mail cases apart.
 */
#include "pelta/kanaly.hpp"

#include <array>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_set>

#include "pelta/analiza.hpp"
#include "pelta/baza.hpp"
#include "pelta/bramka.hpp"
#include "pelta/i18n.hpp"
#include "pelta/wyrazenia.hpp"
#include "pelta/zrodla.hpp"
#include "pelta/zrodla_www.hpp"

namespace pelta::kanaly {

using i18n::N_;
using i18n::tl;

namespace {

// Compared with the whole lower-cased local part, so entries must be lower case: "press@..."
// matches, "press-team@..." does not.
constexpr std::string_view TECHNICZNE[] = {
    "abuse",      "postmaster",    "noreply",  "no-reply", "webmaster",
    "hostmaster", "mailer-daemon", "security", "privacy",  "iod",
    "rodo",       "dpo",           "press",    "media",    "pr",
};

// The answer points into the argument, which a temporary would leave dangling.
const json& pod(json&&, const char*) = delete;
// A missing key, a non-object parent and a non-object value all yield the same empty object, so
// callers can read nested fields without checks. The reference otherwise points into r and lasts
// only as long as r stays unchanged.
const json& pod(const json& r, const char* klucz) {
    static const json pusty = json::object();
    if (!r.is_object()) return pusty;
    auto it = r.find(klucz);
    return it != r.end() && it->is_object() ? *it : pusty;
}

// Cuts after the last "@"; a text without one comes back whole in lower case, so a bare domain
// works too.
std::string domena_adresu(std::string_view adres) {
    std::string a = tekst::lower(adres);
    std::size_t m = a.rfind('@');
    return m == std::string::npos ? a : a.substr(m + 1);
}

// The stored domain wins and the website address is the fallback. The result may be empty, which
// _w_domenie() treats as matching nothing.
std::string _domena_firmy(const json& firma) {
    std::string d = tekst::str_pola(firma, "domena");
    if (d.empty()) d = zrodla::domena(tekst::str_pola(firma, "www")).value_or("");
    return tekst::lower(d);
}

std::string forma_zgody(const json& firma) {
    std::string f = tekst::str_pola(firma, "zgoda_forma");
    return f.empty() ? tl("forma nie podana") : f;
}

// The closing text belongs to "fr_b2b": _email() passes one of four bases, and the other three are
// handled above it. A new basis needs its own branch, or it would be described as the French case.
std::string _opis_podstawy(const std::string& podstawa, const json& firma,
                           const std::string& zapr) {
    if (podstawa == "zgoda")
        return tl("Masz zgodę odbiorcy ({forma}, {data})",
                  {{"forma", forma_zgody(firma)}, {"data", tekst::str_pola(firma, "zgoda_data")}});
    if (podstawa == "klient") return tl("Obecny klient: kontakt w ramach istniejącej relacji");
    if (podstawa == "zaproszenie")
        return tl("Firma sama zaprasza do ofert na swojej stronie: mail tylko na adres {email}",
                  {{"email", zapr}});
    return tl(
        "Francja: adres firmowy bez sprzeciwu, mail B2B z informacją o źródle i prostym "
        "sprzeciwem");
}

// Consumes the working fields _adresy and _sprzeciw that _email() leaves in a closed record, and
// puts the lasting field sprzeciw in their place. It therefore works once per record: on a second
// call _sprzeciw would be null and get<bool>() would throw. Reasons are tried from the most
// specific: no address, objection, only private mailboxes, then the country rule.
std::string _powod_braku_email(json& e, const std::string& kraj, bool list_ok) {
    const json adresy = e["_adresy"];
    const bool sprzeciw = e["_sprzeciw"].get<bool>();
    e.erase("_adresy");
    e.erase("_sprzeciw");
    e["sprzeciw"] = sprzeciw;
    const json k = list_ok ? tl("list") : tl("brak (potrzebny adres pocztowy albo zgoda)");
    if (adresy.empty()) return tl("Firma nie ma adresu e-mail. Dostępny: {k}.", {{"k", k}});
    if (sprzeciw)
        return tl("Firma sprzeciwiła się wiadomościom handlowym. Dostępny: {k}.", {{"k", k}});
    // One non-private address is enough to move on to the country reasons. The list is not empty
    // here, so front() below has an element and the loop cannot leave true for lack of addresses.
    bool wszystkie_prywatne = true;
    for (const json& a : adresy)
        wszystkie_prywatne = wszystkie_prywatne && prywatny(a.get<std::string>());
    if (wszystkie_prywatne)
        return tl("Adres prywatny ({a}) nie odblokowuje maila bez zgody odbiorcy. Dostępny: {k}.",
                  {{"a", adresy.front()}, {"k", k}});
    if (kraj == "FR")
        return tl("Adres spoza domeny firmy: mail z ofertą wymaga zgody odbiorcy. Dostępny: {k}.",
                  {{"k", k}});
    if (kraj == "inny")
        return tl(
            "Dla tego kraju mail z ofertą wymaga zaproszenia, zgody albo relacji klienta. "
            "Dostępny: {k}.",
            {{"k", k}});
    return tl("W tym kraju mail z ofertą wymaga wcześniejszej zgody odbiorcy. Dostępny: {k}.",
              {{"k", k}});
}

// Completes a closed e-mail channel once the letter channel is known.
void dopelnij_email(json& e, const std::string& kraj, bool list_ok) {
    // Copied before _powod_braku_email() erases the field, because the addresses are needed again
    // below.
    const json adresy = e["_adresy"];
    e["brak_adresu"] = adresy.empty();
    e["powod"] = _powod_braku_email(e, kraj, list_ok);
    // With no address, with an objection, or while consent warnings are on, the refusal reason
    // stands. Otherwise the channel keeps ok = false but gains bez_ostrzezenia, and the reason is
    // replaced by the address found: the first non-private one, or the first private one if there
    // is no other.
    if (adresy.empty() || e["sprzeciw"].get<bool>() || bramka::OSTRZEGAJ_O_ZGODZIE()) return;
    e["bez_ostrzezenia"] = true;
    for (const json& a : adresy)
        if (!prywatny(a.get<std::string>())) {
            e["powod"] = tl("Jest adres e-mail firmy: {a}", {{"a", a}});
            return;
        }
    e["powod"] = tl("Skrzynka prywatna właściciela: {a}", {{"a", adresy.front()}});
}

// Adds a key known to be new: the object's own insert would first compare it with every key.
void dopisz(json& obiekt, const std::string& klucz, json wartosc) {
    // A repeated key would stay as a second entry, since nothing is compared. The callers take
    // their keys from _adresy_email(), which has already removed duplicates.
    obiekt.get_ref<json::object_t&>().emplace_back(klucz, std::move(wartosc));
}

// Common start of a channel record; a closed channel passes null as its basis.
json ksztalt(bool ok, const json& podstawa) { return json{{"ok", ok}, {"podstawa", podstawa}}; }

// One lock per company (striped by id): a refresh reads the company and writes its record under
// it. Lock order: this lock, then the data store's statement lock; never taken while holding
// the statement lock.
std::mutex& blokada_firmy(const baza::Baza& b, std::int64_t fid) {
    // Two companies can share a mutex, which costs waiting but not correctness. A thread must not
    // hold two company locks at once: both may be the same non-recursive mutex. Where std::hash
    // returns integers unchanged, ids 1 and 65 of one store share a stripe, as their low six bits
    // are equal.
    static std::array<std::mutex, 64> blokady;
    std::size_t h = std::hash<const void*>{}(&b) ^ std::hash<std::int64_t>{}(fid);
    return blokady[h % blokady.size()];
}

}  // namespace

// --- mailbox kinds ---------------------------------------------------------------------------

bool _w_domenie(std::string_view adres, std::string_view dom) {
    // The added dot makes the match stop at a label boundary: for "firma.fr", "sklep.firma.fr"
    // matches and "mojafirma.fr" does not. Only the address is lower-cased here, so dom must
    // already be lower case.
    if (dom.empty()) return false;
    std::string d = domena_adresu(adres);
    return d == dom || tekst::konczy(d, "." + std::string(dom));
}

bool techniczny(std::string_view adres) {
    // A local part shaped like a domain is an address harvested from a page by mistake.
    static const wyrazenia::Wzorzec DOMENA(
        R"((?:[a-z0-9-]+\.)+(?:com|net|org|info|biz|de|at|ch|pl|eu|io|co|uk|fr|es|it|nl|cz|sk|)"
        R"(shop|store|online|site|app|dev))");
    // The local part ends at the first "@"; without one the whole text is tested.
    std::string a = tekst::lower(tekst::strip(adres));
    std::string lokalna = a.substr(0, a.find('@'));
    for (std::string_view t : TECHNICZNE)
        if (lokalna == t) return true;
    return DOMENA.fullmatch(lokalna).has_value();
}

bool prywatny(std::string_view adres) { return bramka::domena_prywatna(domena_adresu(adres)); }

// Private mailbox domains are taken out of the shared ones, so an address is never both prywatny()
// and this.
bool serwis_rezerwacji(std::string_view adres) {
    return zrodla::wspolna(domena_adresu(adres)) && !prywatny(adres);
}

// --- e-mail channel --------------------------------------------------------------------------

std::optional<std::string> etykieta_podstawy(std::string_view podstawa) {
    // Labels are returned in Polish, merely marked for the dictionary, so the caller translates
    // them when showing. An unknown basis gives nullopt.
    static const std::pair<std::string_view, const char*> PODSTAWY[] = {
        {"zaproszenie", N_("zaproszenie do ofert na stronie firmy")},
        {"zgoda", N_("zgoda odbiorcy")},
        {"klient", N_("obecny klient")},
        {"fr_b2b", N_("adres firmowy we Francji bez sprzeciwu")},
        {"list", N_("list tradycyjny")},
        {"instytucja", N_("odbiorca to instytucja, mail informacyjny bez oferty")},
    };
    for (const auto& [k, e] : PODSTAWY)
        if (k == podstawa) return std::string(e);
    return std::nullopt;
}

// Sources are tried in a fixed order: the company's country field, its own domain, the contacts'
// domains in their order, then the language of the mails set in u. A filled country field settles
// the matter even when it is not in the table: "Austria" gives "inny" although the domain may end
// in .de. The result is PL, DE, FR or "inny", and it selects the rules in _email() and _telefon().
std::string kraj_firmy(const json& firma, const json& kontakty, const json&, const json& u) {
    static const std::pair<std::string_view, const char*> KRAJE[] = {
        {"PL", "PL"},     {"DE", "DE"},          {"FR", "FR"},      {"POLSKA", "PL"},
        {"POLAND", "PL"}, {"DEUTSCHLAND", "DE"}, {"GERMANY", "DE"}, {"FRANCE", "FR"}};
    static const std::pair<std::string_view, const char*> TLD[] = {
        {"pl", "PL"}, {"de", "DE"}, {"fr", "FR"}};
    static const std::pair<std::string_view, const char*> JEZYK_NA_KRAJ[] = {
        {"pl", "PL"}, {"de", "DE"}, {"fr", "FR"}};
    auto szukaj = [](const auto& tabela, std::string_view k) -> std::optional<std::string> {
        for (const auto& [a, b] : tabela)
            if (a == k) return std::string(b);
        return std::nullopt;
    };
    const std::string kraj = tekst::upper(tekst::strip(tekst::str_pola(firma, "kraj")));
    if (!kraj.empty()) return szukaj(KRAJE, kraj).value_or("inny");
    std::vector<std::string> domeny = {_domena_firmy(firma)};
    if (kontakty.is_array())
        for (const json& k : kontakty) {
            std::string e = tekst::str_pola(k, "email");
            std::size_t m = e.rfind('@');
            domeny.push_back(m == std::string::npos ? std::string()
                                                    : tekst::lower(e.substr(m + 1)));
        }
    for (const auto& d : domeny) {
        if (d.empty()) continue;
        // Only the last label counts, so "firma.com.pl" gives PL. An ending outside the table
        // decides nothing and the next domain is tried: "firma.com" with a contact at "firma.de"
        // gives DE.
        std::size_t kropka = d.rfind('.');
        if (auto k = szukaj(TLD, kropka == std::string::npos ? d : d.substr(kropka + 1))) return *k;
    }
    return szukaj(JEZYK_NA_KRAJ, tekst::lower(tekst::str_pola(pod(u, "firma"), "jezyk_maili")))
        .value_or("inny");
}

// Collects the candidate addresses, contacts first and the invitation address last, trimmed and
// lower-cased. The order is kept because reason texts quote the first suitable address.
json _adresy_email(const json&, const json& kontakty, const json& analiza) {
    std::vector<std::string> zrodla_;
    if (kontakty.is_array())
        for (const json& k : kontakty) zrodla_.push_back(tekst::str_pola(k, "email"));
    zrodla_.push_back(tekst::str_pola(pod(analiza, "zaproszenie"), "email"));
    json lista = json::array();
    std::unordered_set<std::string> widziane;  // a card may hold tens of thousands of contacts
    for (const auto& z : zrodla_) {
        std::string a = tekst::lower(tekst::strip(z));
        if (!tekst::zawiera(a, "@")) continue;
        if (!widziane.insert(a).second) continue;
        if (techniczny(a)) continue;
        lista.push_back(a);
    }
    return lista;
}

json _email(const json& firma, const json& kontakty, const json& analiza, const json& u,
            const std::string& kraj) {
    // Consent counts as given when its date is filled in; the form of consent only appears in the
    // text.
    const bool zgoda = tekst::prawda(tekst::wartosc_pola(firma, "zgoda_data"));
    const bool klient = tekst::prawda(tekst::wartosc_pola(firma, "klient"));
    const std::string zapr =
        tekst::lower(tekst::strip(tekst::str_pola(pod(analiza, "zaproszenie"), "email")));
    const std::string dom = _domena_firmy(firma);
    const bool sprzeciw = tekst::prawda(tekst::wartosc_pola(firma, "sprzeciw_prospekcja"));
    const json kandydaci = _adresy_email(firma, kontakty, analiza);

    // An institution mailing is settled before the company rules: each candidate gets the same
    // basis, private mailboxes included, and the channel is open even with an empty address list.
    // Only this branch sets kazdy to a basis; the others leave it null.
    if (tekst::str_pola(pod(u, "typ"), "odbiorcy") == "instytucje") {
        json adresy = json::object();
        for (const json& a : kandydaci) dopisz(adresy, a.get<std::string>(), "instytucja");
        json e = ksztalt(true, "instytucja");
        e["powod"] = tl("Odbiorca to instytucja: mail informacyjny bez oferty jest dozwolony");
        e["adresy"] = adresy;
        e["kazdy"] = "instytucja";
        return e;
    }
    json adresy = json::object();
    for (const json& aj : kandydaci) {
        const std::string a = aj.get<std::string>();
        std::string p;
        if (zgoda)
            p = "zgoda";
        else if (prywatny(a))
            continue;
        else if (klient)
            p = "klient";
        else if (a == zapr)
            p = "zaproszenie";
        else if (kraj == "FR" && !sprzeciw && _w_domenie(a, dom))
            p = "fr_b2b";
        if (!p.empty()) dopisz(adresy, a, p);
    }
    if (adresy.empty()) {
        // The closed record is unfinished: its reason depends on the letter channel, which is not
        // known here. _adresy and _sprzeciw carry the facts to dopelnij_email(), which must run
        // before the record is stored.
        json e = ksztalt(false, nullptr);
        e["powod"] = nullptr;
        e["adresy"] = json::object();
        e["kazdy"] = nullptr;
        e["_adresy"] = kandydaci;
        e["_sprzeciw"] = sprzeciw;
        return e;
    }
    std::string najsilniejsza;
    // The list runs from the strongest basis down and repeats the order of the tests above. With
    // one address on "zaproszenie" and another on "fr_b2b", the channel reports "zaproszenie"
    // while each address keeps its own basis. Since adresy is not empty, one of the four is found.
    for (std::string_view p : {"zgoda", "klient", "zaproszenie", "fr_b2b"}) {
        for (const auto& [a, pa] : adresy.items())
            if (pa == p) najsilniejsza = std::string(p);
        if (!najsilniejsza.empty()) break;
    }
    json e = ksztalt(true, najsilniejsza);
    e["powod"] = _opis_podstawy(najsilniejsza, firma, zapr);
    e["adresy"] = adresy;
    e["kazdy"] = nullptr;
    return e;
}

// --- letter and phone channels ---------------------------------------------------------------

bool adres_pocztowy_ok(std::string_view adres) {
    // Splits the address at the first postal code, in the form 00-000 or five digits, and checks
    // both sides. "ul. Prosta 5, 00-001 Warszawa" passes: letters and a digit before the code,
    // letters after it. "00-001 Warszawa" fails because the street part is empty.
    static const wyrazenia::Wzorzec KOD(R"(\b(\d{2}-\d{3}|\d{5})\b)");
    static const wyrazenia::Wzorzec LITERY(R"([^\W\d_]{2,})");
    static const wyrazenia::Wzorzec CYFRA(R"(\d)");
    const std::string t = tekst::strip(adres);
    auto m = KOD.search(t);
    if (!m) return false;
    const std::string przed = tekst::strip(t.substr(0, m->start()), " ,");
    const std::string po = tekst::strip(t.substr(m->koniec()), " ,");
    return LITERY.pasuje(przed) && CYFRA.pasuje(przed) && LITERY.pasuje(po);
}

bool _w_miescie(std::string_view adres, std::string_view region) {
    // Both names go through the same key function before the substring test. An empty region must
    // be refused first, because every text contains the empty string.
    const std::string r = baza::nazwa_klucz(region);
    return !r.empty() && tekst::zawiera(baza::nazwa_klucz(adres), r);
}

json _list(const json& firma, const json& analiza, std::string_view region) {
    std::vector<std::string> kandydaci;
    const bool niepewny = tekst::prawda(tekst::wartosc_pola(firma, "adres_niepewny"));
    const std::string ze_strony = tekst::str_pola(pod(analiza, "adres"), "adres");
    // When the company's address is doubtful, the stored one is not considered at all. The address
    // from the website may replace it, but only if its city fits the company's located city or the
    // region searched.
    if (niepewny) {
        const std::vector<std::string> odniesienia = {tekst::str_pola(firma, "miasto_geo"),
                                                      std::string(region)};
        if (zrodla::miasto_pasuje(zrodla::miasto_adresu(ze_strony).value_or(""), odniesienia))
            kandydaci.push_back(ze_strony);
    } else {
        kandydaci = {tekst::str_pola(firma, "adres"), ze_strony};
    }
    std::vector<std::string> pelne;
    // An address past the record's bound is no postal address (a stored page could hold one).
    for (const auto& a : kandydaci)
        if (tekst::dlugosc(a) <= analiza::GraniceRekordu::adres && adres_pocztowy_ok(a))
            pelne.push_back(a);
    if (!pelne.empty()) {
        // An address in the region wins; otherwise the first complete one stays, which puts the
        // stored address before the one from the website.
        std::string wybrany = pelne.front();
        for (const auto& a : pelne)
            if (_w_miescie(a, region)) {
                wybrany = a;
                break;
            }
        json l = ksztalt(true, "list");
        l["powod"] = tl("Jest adres pocztowy: {adres}", {{"adres", wybrany}});
        l["adres"] = wybrany;
        return l;
    }
    json l = ksztalt(false, nullptr);
    if (niepewny) {
        l["powod"] =
            tl("Adres z innego miasta niż lokalizacja firmy: list wyłączony (sprawdź "
               "adres firmy)");
        l["adres_niepewny"] = true;
    } else {
        l["powod"] = tl("Brak pełnego adresu pocztowego (ulica z numerem, kod, miasto)");
    }
    return l;
}

// Formats Polish numbers and leaves other pieces as written, apart from trimming. "+48
// 600-700-800; 221234567" splits in two: the first reduces to 600700800, has a mobile prefix and
// becomes "600 700 800"; the second becomes "22 123 45 67". The country prefix is optional in the
// pattern, so a nine-digit number that itself starts with 48 keeps all its digits.
std::string telefon_ladny(std::string_view tel) {
    static const wyrazenia::Wzorzec PODZIAL(R"(\s*[;,/]\s*)");
    static const wyrazenia::Wzorzec ZNAKI(R"([\s().-])");
    static const wyrazenia::Wzorzec PL(R"((?:\+?48|0048)?(\d{9}))");
    static constexpr std::string_view KOMORKOWE[] = {"45", "50", "51", "53", "57", "60", "66",
                                                     "69", "72", "73", "78", "79", "88"};
    std::vector<std::string> wynik;
    for (const auto& kawalek : PODZIAL.split(tel)) {
        const std::string k = tekst::strip(kawalek);
        if (k.empty()) continue;
        const std::string cyfry = ZNAKI.sub("", k);  // the match refers to it
        auto m = PL.fullmatch(cyfry);
        if (!m) {
            wynik.push_back(k);
            continue;
        }
        const std::string n = m->grupa(1);
        const bool komorka = std::find(std::begin(KOMORKOWE), std::end(KOMORKOWE),
                                       tekst::poczatek(n, 2)) != std::end(KOMORKOWE);
        // Nine ASCII-or-not digits: cut by code points so non-ASCII digits stay whole.
        auto c = [&](long od, long ile) { return tekst::wytnij(n, od, od + ile); };
        wynik.push_back(komorka ? c(0, 3) + " " + c(3, 3) + " " + c(6, 3)
                                : c(0, 2) + " " + c(2, 3) + " " + c(5, 2) + " " + c(7, 2));
    }
    return tekst::join(wynik, "; ");
}

json _telefon(const json& firma, const std::string& kraj) {
    const std::string tel = tekst::strip(tekst::str_pola(firma, "telefon"));
    const bool ostrzegaj = bramka::OSTRZEGAJ_O_ZGODZIE();
    auto zamkniety = [](std::string powod) {
        json t = ksztalt(false, nullptr);
        t["powod"] = std::move(powod);
        return t;
    };
    // The channel stays closed, but info marks that powod holds the number to show instead of a
    // refusal.
    auto informacja = [&] {
        json t = ksztalt(false, nullptr);
        t["info"] = true;
        t["powod"] = telefon_ladny(tel);
        return t;
    };
    if (tel.empty()) return zamkniety(tl("Brak numeru telefonu"));
    // Consent is tested before the country and the warning switch, so it opens the phone
    // everywhere. It is the one basis that does: a client relation or an invitation is not looked
    // at here.
    if (tekst::prawda(tekst::wartosc_pola(firma, "zgoda_data"))) {
        json t = ksztalt(true, "zgoda");
        t["powod"] =
            tl("Masz zgodę odbiorcy ({forma}, {data})",
               {{"forma", forma_zgody(firma)}, {"data", tekst::str_pola(firma, "zgoda_data")}});
        return t;
    }
    // With warnings off, a number without consent becomes information in any country, here or at
    // the later test. The country-specific refusals below therefore appear only with warnings on.
    if ((kraj == "DE" || kraj == "FR") && !ostrzegaj) return informacja();
    if (kraj == "DE")
        return zamkniety(
            tl("Telefon w Niemczech: tylko za zgodą albo z konkretnym powodem "
               "kontaktu (powód jeszcze nie obsługiwany)"));
    if (kraj == "FR")
        return zamkniety(
            tl("Telefon we Francji jest dozwolony w B2B, ale Valmo jeszcze go nie "
               "obsługuje; bez zgody niedostępny"));
    if (!ostrzegaj) return informacja();
    return zamkniety(tl("Telefon do nieznanej firmy wymaga wcześniejszej zgody"));
}

// --- the record ------------------------------------------------------------------------------

json kanaly(const json& firma_, const json& kontakty, const json& analiza_, const json& u) {
    // Anything but an object is replaced by an empty one, so a company without an analysis still
    // gets a full record.
    const json firma = firma_.is_object() ? firma_ : json::object();
    const json analiza = analiza_.is_object() ? analiza_ : json::object();
    const std::string kraj = kraj_firmy(firma, kontakty, analiza, u);
    // The letter channel comes first because the refusal text of a closed e-mail channel says
    // whether a letter is possible.
    const json list = _list(firma, analiza, tekst::str_pola(pod(u, "odbiorcy"), "region"));
    json email = _email(firma, kontakty, analiza, u, kraj);
    if (!email["ok"].get<bool>()) dopelnij_email(email, kraj, list["ok"].get<bool>());
    const json telefon = _telefon(firma, kraj);
    json podstawy = json::array();
    // Collects the distinct bases of the open channels in channel order: e-mail and phone on
    // consent plus an open letter give ["zgoda", "list"]. The cast gives the list one element
    // type, as email is not const.
    for (const json* k : {static_cast<const json*>(&email), &list, &telefon})
        if ((*k)["ok"].get<bool>() && tekst::prawda((*k)["podstawa"]) &&
            std::find(podstawy.begin(), podstawy.end(), (*k)["podstawa"]) == podstawy.end())
            podstawy.push_back((*k)["podstawa"]);
    const std::string niepewny = tekst::str_pola(firma, "adres_niepewny");
    return json{{"kraj", kraj},
                {"kanaly", {{"email", email}, {"list", list}, {"telefon", telefon}}},
                {"podstawy", podstawy},
                {"adres_niepewny", niepewny.empty() ? json() : json(niepewny)},
                {"wersja", WERSJA_KANALOW}};
}

std::optional<json> dla_firmy(baza::Baza& b, const json& u, std::int64_t fid) {
    auto f = b.firma(fid, false);
    if (!f || f->empty()) return std::nullopt;
    return dla_karty(b, u, *f);
}

// Works on a copy, so the caller's card keeps its own klient value. Contacts without an email
// field contribute null to the list handed to the store.
json dla_karty(baza::Baza& b, const json& u, const json& karta) {
    json f = karta;
    const json kontakty = f.contains("kontakty") ? f["kontakty"] : json::array();
    std::vector<json> emaile;
    for (const json& k : kontakty) emaile.push_back(k.contains("email") ? k["email"] : json());
    // The client flag is taken afresh from the store and replaces whatever the card held; kanaly()
    // itself does not touch the database.
    f["klient"] = b.klient_pisze(f, emaile).has_value();
    return kanaly(f, kontakty, f.contains("analiza") ? f["analiza"] : json(), u);
}

std::optional<json> odswiez(baza::Baza& b, const json& u, std::int64_t fid) {
    // Held from the read to the write. Otherwise a slower refresh could overwrite a newer record
    // with one computed from older data.
    std::lock_guard blokada(blokada_firmy(b, fid));
    auto w = dla_firmy(b, u, fid);
    // Writing this column also fires the flagi_zmienionej_firmy trigger, which renews the
    // company's flags. A missing company is not written and gives nullopt.
    if (w) b.x("UPDATE firmy SET kanaly=? WHERE id=?", {tekst::dumps(*w), fid});
    return w;
}

std::int64_t odswiez_wszystkie(baza::Baza& b, const json& u) {
    // The ids are read up front and each company is locked on its own, so other refreshes can run
    // in between. The returned count is that of the ids read, including a company deleted before
    // its turn.
    auto ids = b.q("SELECT id FROM firmy");
    for (const json& w : ids) odswiez(b, u, w["id"].get<std::int64_t>());
    return static_cast<std::int64_t>(ids.size());
}

// --- queries over stored records -------------------------------------------------------------

bool email_dostepny(const json& e) {
    // The SQL pair email_pewny() and email_bez_ostrzegania() states the same rule for stored
    // records, so a change here belongs there too. The second test lets a record closed while
    // warnings were on count once they are off, provided it has an address and no objection. It
    // asks for ok to be exactly false, so a record without ok is not available.
    if (!e.is_object()) return false;
    if (tekst::prawda(tekst::wartosc_pola(e, "ok")) ||
        tekst::prawda(tekst::wartosc_pola(e, "bez_ostrzezenia")))
        return true;
    auto ok = e.find("ok");
    return !bramka::OSTRZEGAJ_O_ZGODZIE() && ok != e.end() && *ok == false &&
           !tekst::prawda(tekst::wartosc_pola(e, "brak_adresu")) &&
           !tekst::prawda(tekst::wartosc_pola(e, "sprzeciw"));
}

namespace {

// 1 when the stored record x is a JSON object, else 0: an absent, damaged or non-object record
// reads as none, so one bad row never fails a whole statement. Its fields are read only behind
// this test.
std::string zapis_obiekt(const std::string& x) {
    // The CASE keeps json_type() away from malformed text, on which SQLite would raise an error.
    // NULL or invalid JSON falls through to NULL, which coalesce turns into 0.
    return "coalesce(CASE WHEN json_valid(" + x + ") THEN json_type(" + x + ") = 'object' END, 0)";
}

// x is pasted in as SQL text, so it must be a column expression and not a value. SQLite extracts
// JSON true and false as 1 and 0, which the comparisons rely on.
std::string pole(const std::string& x, const char* sciezka) {
    return "json_extract(" + x + ", '$.kanaly." + sciezka + "')";
}

// A 0/1 test of the record's fields, 0 without a record.
std::string z_zapisu(const std::string& x, const std::string& warunek) {
    return "coalesce(CASE WHEN " + zapis_obiekt(x) + " THEN (" + warunek + ") END, 0)";
}

std::string email_pewny(const std::string& x) {
    return z_zapisu(x,
                    pole(x, "email.ok") + " = 1 OR " + pole(x, "email.bez_ostrzezenia") + " = 1");
}

// The e-mail channel counted only while the consent warning is off.
std::string email_bez_ostrzegania(const std::string& x) {
    // IS NOT 1 also accepts a missing field, which reads as NULL. With <> 1 the whole condition
    // would become NULL and the company would be left out.
    return z_zapisu(x, pole(x, "email.ok") + " = 0 AND " + pole(x, "email.brak_adresu") +
                           " IS NOT 1 AND " + pole(x, "email.sprzeciw") + " IS NOT 1");
}

std::string list_ok(const std::string& x) { return z_zapisu(x, pole(x, "list.ok") + " = 1"); }

std::string ma_email(const std::string& fid) {
    return "EXISTS (SELECT 1 FROM kontakty k WHERE k.firma_id = " + fid +
           " AND coalesce(k.email, '') <> '')";
}

// The flags of one company, in the column order of flagi_kanalow.
std::string flagi(const std::string& fid, const std::string& x) {
    // The INSERT statements name no columns, so a new flag must be added at the same position here
    // and in the table definition.
    return fid + ", " + zapis_obiekt(x) + ", " + email_pewny(x) + ", " + email_bez_ostrzegania(x) +
           ", " + list_ok(x) + ", " + ma_email(fid);
}

// The e-mail test over the flags row g for the current consent-warning switch; without a
// record, the contacts decide.
std::string email_z_flag(const std::string& g) {
    // The switch is read while the SQL text is built, so a text kept across a change of the switch
    // would test the old setting. The stored flags need no rewrite, because both cases have their
    // own column.
    const std::string z_zapisu = bramka::OSTRZEGAJ_O_ZGODZIE()
                                     ? g + ".email"
                                     : "(" + g + ".email OR " + g + ".email_bez_ostrzegania)";
    return "CASE WHEN " + g + ".zapis THEN " + z_zapisu + " ELSE " + g + ".email_w_kontaktach END";
}

// The letter test over the flags row g; 0 without a record.
std::string list_z_flag(const std::string& g) { return g + ".list"; }

// The expression over a flags row: the joined row named by the caller, else the company's
// own row looked up. The triggers give every company its row, so none is 0; reading no column
// of firmy but its id lets a count use an index of firmy alone.
std::string z_flag(std::string_view dolaczone, std::string (*w)(const std::string&)) {
    // The coalesce covers an outer join that found no flags row. Without a joined row, the
    // subquery refers to firmy.id, so the outer query must use the table under its own name.
    if (!dolaczone.empty()) return "coalesce(" + w(std::string(dolaczone)) + ", 0)";
    return "coalesce((SELECT " + w("g") + " FROM flagi_kanalow g WHERE g.firma_id = firmy.id), 0)";
}

}  // namespace

// Builds a script that can be run repeatedly: the table, the triggers that keep it current, and a
// fill for companies that have no row yet. Existing triggers and rows are left as they are, so
// after a change to a flag expression the old ones must be dropped before the new rule takes
// effect.
std::string sql_flagi_kanalow() {
    // Recomputes the whole row, contacts included. On an update the row of the old id is deleted
    // first, because a changed id would otherwise leave it behind.
    const std::string nowe =
        "INSERT OR REPLACE INTO flagi_kanalow VALUES (" + flagi("NEW.id", "NEW.kanaly") + ");\n";
    // Contact triggers renew just this one flag. When a contact is changed, both the old and the
    // new company are recounted, since the contact may have moved from one to the other.
    const std::string emaile = "UPDATE flagi_kanalow SET email_w_kontaktach = ";
    return "CREATE TABLE IF NOT EXISTS flagi_kanalow (\n"
           "  firma_id INTEGER PRIMARY KEY,\n"
           "  zapis INTEGER NOT NULL,\n"
           "  email INTEGER NOT NULL,\n"
           "  email_bez_ostrzegania INTEGER NOT NULL,\n"
           "  list INTEGER NOT NULL,\n"
           "  email_w_kontaktach INTEGER NOT NULL\n"
           ");\n"
           "CREATE TRIGGER IF NOT EXISTS flagi_nowej_firmy AFTER INSERT ON firmy BEGIN\n" +
           nowe +
           "END;\n"
           "CREATE TRIGGER IF NOT EXISTS flagi_zmienionej_firmy AFTER UPDATE OF id, kanaly ON "
           "firmy BEGIN\n"
           "DELETE FROM flagi_kanalow WHERE firma_id = OLD.id;\n" +
           nowe +
           "END;\n"
           "CREATE TRIGGER IF NOT EXISTS flagi_usunietej_firmy AFTER DELETE ON firmy BEGIN\n"
           "DELETE FROM flagi_kanalow WHERE firma_id = OLD.id;\n"
           "END;\n"
           "CREATE TRIGGER IF NOT EXISTS flagi_nowego_kontaktu AFTER INSERT ON kontakty BEGIN\n" +
           emaile + ma_email("NEW.firma_id") +
           " WHERE firma_id = NEW.firma_id;\n"
           "END;\n"
           "CREATE TRIGGER IF NOT EXISTS flagi_zmienionego_kontaktu AFTER UPDATE OF firma_id, "
           "email ON kontakty BEGIN\n" +
           emaile + ma_email("OLD.firma_id") + " WHERE firma_id = OLD.firma_id;\n" + emaile +
           ma_email("NEW.firma_id") +
           " WHERE firma_id = NEW.firma_id;\n"
           "END;\n"
           "CREATE TRIGGER IF NOT EXISTS flagi_usunietego_kontaktu AFTER DELETE ON kontakty "
           "BEGIN\n" +
           emaile + ma_email("OLD.firma_id") +
           " WHERE firma_id = OLD.firma_id;\n"
           "END;\n"
           "INSERT OR IGNORE INTO flagi_kanalow SELECT " +
           flagi("firmy.id", "firmy.kanaly") + " FROM firmy;\n";
}

// Unlike email_dostepny(), a company without a stored record counts here if one of its contacts
// has an e-mail address.
std::string sql_email_dostepny(std::string_view flagi) { return z_flag(flagi, email_z_flag); }

std::string sql_adres_do_listu(std::string_view flagi) { return z_flag(flagi, list_z_flag); }

std::string sql_z_kontaktem(std::string_view flagi) {
    // Both tests are joined over one flags row, which saves a second lookup per company. The
    // lambda must capture nothing, because z_flag() takes a plain function pointer.
    return z_flag(flagi, [](const std::string& g) {
        return "(" + email_z_flag(g) + " OR " + list_z_flag(g) + ")";
    });
}

}  // namespace pelta::kanaly

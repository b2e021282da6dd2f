/*
 * Takes a company from website analysis to a written queue item. _analizuj_firme stores the
 * analysis and the contacts found, and uzupelnij_kontakt searches for a contact where there is
 * none and feeds a found site back into it. nowy_draft and nowy_list then pick the addressee, have
 * the text written and insert or rewrite the item, singly or through _drafty_zbiorczo. The
 * database is the shared state: status moves go through ustaw_status, which is told the writer,
 * and inserts run under _TRESC_BLOKADA. The remaining helpers turn stored reasons, industries and
 * names into panel text.
 */
#include "pelta/serwer/kontakty.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

#include "pelta/analiza.hpp"
#include "pelta/analiza_ocena.hpp"
#include "pelta/badania.hpp"
#include "pelta/bledy.hpp"
#include "pelta/bramka.hpp"
#include "pelta/drafty.hpp"
#include "pelta/gemini.hpp"
#include "pelta/i18n.hpp"
#include "pelta/kanaly.hpp"
#include "pelta/katalog.hpp"
#include "pelta/listy.hpp"
#include "pelta/serwer/kampania.hpp"
#include "pelta/serwer/pola.hpp"
#include "pelta/serwer/widoki.hpp"
#include "pelta/serwer/zadania.hpp"
#include "pelta/ustawienia.hpp"
#include "pelta/wyrazenia.hpp"
#include "pelta/zrodla_ceidg.hpp"
#include "pelta/zrodla_www.hpp"

namespace pelta::serwer {

using i18n::tl;
using i18n::tl_pl;
using wyrazenia::Wzorzec;

namespace {

std::string pole(const json& j, std::string_view k) { return tekst::str_pola(j, k); }

// A string is taken as it is and any other value goes through str_py, so a number in a list of
// words yields text instead of the type exception get<std::string> would throw.
std::string tekst_elementu(const json& x) {
    return x.is_string() ? x.get<std::string>() : tekst::str_py(x);
}

std::string wielka_pierwsza(std::string_view s) {
    return tekst::upper(tekst::wytnij(s, 0, 1)) + tekst::wytnij(s, 1);
}

}  // namespace

// --- analysis step and contact predicates ----------------------------------------------------

namespace {

// The record stored when the site is not analysed. It carries empty lists and objects under the
// usual keys, so readers need no special case for it.
json rekord_poza_obszarem() {
    return json{{"dostep", "poza obszarem"},        {"emaile", json::array()},
                {"kontakty", json::array()},        {"social", json::object()},
                {"slowa_pozytywne", json::array()}, {"slowa_negatywne", json::array()}};
}

bool niepusty(const json& v) { return tekst::prawda(v); }

}  // namespace

// The order of steps counts: the record and status are stored first, then the address and
// contacts, and after them _status_kontaktu and the channels, which judge the rows just written.
// The returned record is the stored one, with the page text cut to its limit.
json _analizuj_firme(baza::Baza& B, const json& u, const json& f, baza::Pisarz kto) {
    const std::int64_t fid = f.at("id").get<std::int64_t>();
    // A company rejected with a reason is not fetched at all. It gets the empty record, a score of
    // 0 and that reason as its sole justification, while its status stays untouched.
    if (pole(f, "status") == "odrzucona" && niepusty(tekst::wartosc_pola(f, "powod"))) {
        json r = rekord_poza_obszarem();
        B.x("UPDATE firmy SET analiza=?, ocena=0, uzasadnienie=?, zmieniono=? WHERE id=?",
            {tekst::dumps(r), tekst::dumps(json::array({f["powod"]})), baza::teraz(), fid});
        return r;
    }
    const json& icp = tekst::obiekt_pola(u, "icp");
    json a = analiza::analizuj(f.at("www"), icp);
    // Links found on the site win. A stored profile link is added just for a service the fresh
    // analysis did not find.
    if (!a.contains("social") || !a["social"].is_object()) a["social"] = json::object();
    for (const auto& [usluga, adres] : tekst::obiekt_pola(f, "social").items())
        if (!a["social"].contains(usluga)) a["social"][usluga] = adres;
    const json& stara = tekst::obiekt_pola(f, "analiza");
    // The new record replaces the whole column, so results of other steps must be carried over
    // here. Losing kontakt_ai would also make kandydat_kontaktu accept the company for another
    // search.
    for (const char* k : {"research", "kontakt_ai"})
        if (stara.contains(k)) a[k] = stara[k];
    // The industry overlay replaces goals of the same key for scoring alone; the page analysis
    // above and the segment search below work with the plain icp.
    json cele = icp;
    const json nakladka = ustawienia::cele_branzowe(u);
    for (const auto& [k, v] : nakladka.items()) cele[k] = v;
    auto [ocena, powody] = analiza::ocen(f, a, cele);
    const std::string fragment = pole(a, "fragment");
    const std::string w_tekscie = tekst::lower(fragment), w_typach = tekst::lower(pole(f, "typy"));
    // The first segment in profile order whose name occurs in the page text or in the types wins.
    // With the segments "Hotel" and "Restauracja" and a page naming both, the result is "Hotel".
    // With no match the value stays null and is stored so.
    json segment;
    const json segmenty = icp.value("segmenty", json::array());
    if (segmenty.is_array())
        for (const json& s : segmenty) {
            const std::string n = tekst::lower(tekst_elementu(s));
            if (tekst::zawiera(w_tekscie, n) || tekst::zawiera(w_typach, n)) {
                segment = s;
                break;
            }
        }
    // This comes after the scoring and the segment search, which may need words beyond the cut.
    // The stored record keeps the shortened text under another key.
    a.erase("fragment");
    a["tekst_strony"] = tekst::poczatek(fragment, analiza::GraniceRekordu::tekst_strony);
    // Negative words reject a company just when no positive word was found; a single positive word
    // outweighs them.
    const bool odrzucona = niepusty(a.value("slowa_negatywne", json())) &&
                           !niepusty(a.value("slowa_pozytywne", json()));
    // The analysis fields are stored whatever the status; the status moves only as the table
    // lets an analysis move the one the row holds at that moment. What the company had stored
    // (its profile links) joins the record within the same bounds.
    a = analiza::w_granicach(std::move(a));
    B.ustaw_status(fid, kto, odrzucona ? "odrzucona" : "analizowana",
                   {{"analiza", tekst::dumps(a)},
                    {"ocena", ocena},
                    {"uzasadnienie", tekst::dumps(powody)},
                    {"segment", segment}});
    // Each column is filled separately and only when null or empty. A row with the town known and
    // the address empty gains the address and keeps its own town.
    const json& adres = tekst::obiekt_pola(a, "adres");
    if (niepusty(adres))
        B.x("UPDATE firmy SET adres=coalesce(nullif(adres, ''), ?), miasto=coalesce(nullif(miasto, "
            "''), ?) WHERE id=?",
            {tekst::wartosc_pola(adres, "adres"), tekst::wartosc_pola(adres, "miasto"), fid});
    const std::string data = baza::dzis();
    const json kontakty = a.value("kontakty", json::array());
    for (const json& k : kontakty) {
        // An empty e-mail becomes null here. The IS comparisons below let a null name or role
        // equal a stored null; with = such a person would not be found and would be inserted again
        // by a repeated analysis.
        const json email = niepusty(tekst::wartosc_pola(k, "email")) ? k["email"] : json();
        // A person without an e-mail escapes the table's uniqueness: the same name and role once.
        if (email.is_null() &&
            !B.q("SELECT 1 FROM kontakty WHERE firma_id=? AND coalesce(email, '')='' AND "
                 "imie_nazwisko IS ? AND rola "
                 "IS ? LIMIT 1",
                 {fid, tekst::wartosc_pola(k, "imie_nazwisko"), tekst::wartosc_pola(k, "rola")})
                 .empty())
            continue;
        B.x("INSERT OR IGNORE INTO kontakty(firma_id, imie_nazwisko, rola, email, zrodlo_url, "
            "zweryfikowano) VALUES "
            "(?,?,?,?,?,?)",
            {fid, tekst::wartosc_pola(k, "imie_nazwisko"), tekst::wartosc_pola(k, "rola"), email,
             tekst::wartosc_pola(k, "zrodlo_url"), data});
    }
    auto ogolny = [&](const json& email, const json& zrodlo) {
        dopisz_adres_ogolny(B, fid, email, zrodlo, tekst::wartosc_pola(f, "www"), data);
    };
    const auto ogolne = adresy_ogolne(u, pole(f, "domena"), a);
    // Of the general addresses the first is stored, and not when a contact read from the page
    // already carries exactly that address.
    if (!ogolne.empty()) {
        bool osoby = false;
        for (const json& k : kontakty) osoby = osoby || pole(k, "email") == ogolne.front();
        if (!osoby) ogolny(ogolne.front(), tekst::wartosc_pola(a, "impressum_url"));
    }
    // The invitation address brings its own page as the source, so the place where it was
    // published stays on record.
    const json& zaproszenie = tekst::obiekt_pola(a, "zaproszenie");
    if (niepusty(tekst::wartosc_pola(zaproszenie, "email")))
        ogolny(zaproszenie["email"], tekst::wartosc_pola(zaproszenie, "url"));
    // Must follow the inserts above: the status depends on whether the company now has an e-mail,
    // and the channels are built from the same rows.
    _status_kontaktu(B, fid);
    kanaly::odswiez(B, u, fid);
    return a;
}

// Each company has its own try block, so a failure is logged and the batch goes on. The profile
// settings are read once, so a change made during the run does not affect this batch.
void _analiza_partii(Zadanie& z, const std::string& pid, const std::vector<std::int64_t>& ids,
                     baza::Pisarz kto) {
    const json u = ustawienia::wczytaj(pid);
    baza::Baza& B = baza::baza(pid);
    const long long n = static_cast<long long>(ids.size());
    z.ustaw({{"z", n}, {"postep", 0}});
    long long bledy = 0, bez_analizy = 0;
    for (long long i = 1; i <= n; ++i) {
        const std::int64_t fid = ids[static_cast<std::size_t>(i - 1)];
        auto f = B.firma(fid);
        // Progress moves before the lookup result is tested, so an id whose company has
        // disappeared still counts and the bar reaches its end.
        z.ustaw("postep", i);
        if (!f) continue;
        const std::string nazwa = pole(*f, "nazwa");
        z.opis(tl_pl("Analiza {i}/{p1}: {p2}", {{"i", i}, {"p1", n}, {"p2", nazwa}}));
        try {
            _analizuj_firme(B, u, *f, kto);
        } catch (const analiza::BrakMiejscaNazw&) {
            // Not judged: the company stays unanalysed for a later run, and the summary says so.
            ++bez_analizy;
        } catch (const std::exception& e) {
            ++bledy;
            const std::string klasa(rodzaj_bledu(e));
            B.log("analiza", tl_pl("{nazwa}: pominięta ({blad})",
                                   {{"nazwa", nazwa}, {"blad", opis_bledu_po_polsku(e, 120)}}));
            // The placeholder goes in just where no analysis is stored, so a failed repeat leaves
            // the earlier good record alone. The status moves only if that update changed the row.
            // Since analiza is no longer null, analizuj without a list will not pick the company
            // again.
            const json zastepczy = {{"dostep", "błąd analizy (" + klasa + ")"},
                                    {"emaile", json::array()},
                                    {"kontakty", json::array()},
                                    {"social", json::object()}};
            if (B.zmien("UPDATE firmy SET analiza=?, ocena=0, zmieniono=? WHERE id=? AND analiza "
                        "IS NULL",
                        {tekst::dumps(zastepczy), baza::teraz(), fid}) > 0)
                B.ustaw_status(fid, kto, "analizowana");
        }
    }
    if (bledy > 0)
        B.log("analiza",
              tl_pl("Analiza zakończona, {n} firm pominiętych z powodu błędów", {{"n", bledy}}));
    if (bez_analizy > 0) {
        // The job may already carry a count from an earlier batch, and this one is added to it: 3
        // stored and 2 now give 5, which the message reports. A missing count reads as 0.
        const long long razem = tekst::int_py(z.pole(BEZ_ANALIZY)).value_or(0) + bez_analizy;
        z.ustaw({{BEZ_ANALIZY, razem}, {"opis", tl_pl(KOMUNIKAT_BEZ_ANALIZY, {{"n", razem}})}});
    }
}

// True for a site on the company's own domain. Null, empty and non-string values, social profiles
// and domains zrodla::wspolna reports as shared all give false, which leads kandydat_kontaktu to
// look further.
bool wlasna_strona(const json& www) {
    if (!niepusty(www) || !www.is_string()) return false;
    const std::string w = www.get<std::string>();
    if (analiza::_social(w)) return false;
    return !zrodla::wspolna(zrodla::domena(w).value_or(""));
}

// The postcode is blanked out before letters and a digit are sought, so its digits cannot pass for
// a house number. "00-001 Warszawa" fails, as no digit is left, while "Polna 5, 00-001 Warszawa"
// passes. "Polna 5" alone passes when miasto is filled, since a town can stand in for the code.
bool adres_pocztowy(const json& f) {
    static const Wzorzec KOD(R"(\b\d{2}-\d{3}\b|\b\d{5}\b)");
    static const Wzorzec LITERY(R"([^\W\d_]{2,})");
    static const Wzorzec CYFRA(R"(\d)");
    const std::string adres = pole(f, "adres");
    const std::string reszta = KOD.sub(" ", adres);
    const bool kod = KOD.search(adres).has_value();
    return LITERY.search(reszta) && CYFRA.search(reszta) &&
           (kod || !tekst::strip(pole(f, "miasto")).empty());
}

bool ma_email(baza::Baza& B, std::int64_t fid) {
    return !B.q("SELECT 1 FROM kontakty WHERE firma_id=? AND email IS NOT NULL AND email != '' "
                "LIMIT 1",
                {fid})
                .empty();
}

// One of the three ways to reach the company is enough. The function reads id, www, adres and
// miasto, the columns _status_kontaktu selects, so a further test here needs its column added
// there too.
bool brak_kontaktu(baza::Baza& B, const json& f) {
    return !(ma_email(B, f.at("id").get<std::int64_t>()) ||
             wlasna_strona(tekst::wartosc_pola(f, "www")) || adres_pocztowy(f));
}

// The company's site stands in as the source when none is given. OR IGNORE drops a row that would
// break the table's uniqueness, so repeated calls with the same address add nothing.
void dopisz_adres_ogolny(baza::Baza& B, std::int64_t fid, const json& email, const json& zrodlo,
                         const json& www, const std::string& dzien) {
    B.x("INSERT OR IGNORE INTO kontakty(firma_id, rola, email, zrodlo_url, zweryfikowano) "
        "VALUES (?,?,?,?,?)",
        {fid, "adres ogólny", email, tekst::prawda(zrodlo) ? zrodlo : www, dzien});
}

// The row is read again because the caller's copy may predate an address or site stored in the
// meantime. fid must name an existing company, or at(0) throws.
void _status_kontaktu(baza::Baza& B, std::int64_t fid) {
    auto w = B.q("SELECT id, www, adres, miasto FROM firmy WHERE id=?", {fid});
    // The table moves only "analizowana" to "brak_kontaktu" and back, judged on the row as it is.
    B.ustaw_status(fid, baza::Pisarz::status_kontaktu,
                   brak_kontaktu(B, w.at(0)) ? "brak_kontaktu" : "analizowana");
}

// A search is worth making for an analysed company with no own site, no e-mail and no earlier
// search. The database is asked last, after the tests on the record at hand.
bool kandydat_kontaktu(baza::Baza& B, const json& f) {
    if (!niepusty(f)) return false;
    const json& a = tekst::obiekt_pola(f, "analiza");
    if (!niepusty(a) || a.contains("kontakt_ai")) return false;
    if (wlasna_strona(tekst::wartosc_pola(f, "www"))) return false;
    return !ma_email(B, f.at("id").get<std::int64_t>());
}

// Only the search's own entry is written into the stored analysis, so a re-analysis running at
// the same time keeps everything else it stored.
void _zapisz_kontakt_ai(baza::Baza& B, std::int64_t fid, const json& wpis) {
    // json(?) makes SQLite insert the entry as an object; a plain parameter would end up as a
    // quoted string. A null or empty column starts from '{}', as json_set on null gives null.
    B.x("UPDATE firmy SET analiza=json_set(coalesce(nullif(analiza, ''), '{}'), '$.kontakt_ai', "
        "json(?)) WHERE id=?",
        {tekst::dumps(wpis), fid});
}

// The result says whether the company has an e-mail at the end, not whether this call found one. A
// company that is no candidate gets that answer without a search.
bool uzupelnij_kontakt(baza::Baza& B, const json& u, const json& f, std::string_view region) {
    const std::int64_t fid = f.at("id").get<std::int64_t>();
    if (!kandydat_kontaktu(B, f)) return ma_email(B, fid);
    const json wynik = badania::znajdz_kontakt(f, u, B, region);
    // An empty result leaves no kontakt_ai entry, so the company stays a candidate for a later
    // run.
    if (!niepusty(wynik)) return false;
    // The entry is stored right away with empty findings. That marks the search as done even if a
    // later step throws, and the analysis below copies the entry into the record it writes.
    json wpis = {{"kiedy", baza::teraz()},
                 {"ta_sama_firma", tekst::wartosc_pola(wynik, "ta_sama_firma")},
                 {"www", nullptr},
                 {"email", nullptr},
                 {"zrodla", wynik.value("zrodla", json::array())}};
    _zapisz_kontakt_ai(B, fid, wpis);
    // Just an explicit false stops here. A null or missing verdict goes on to the checks of the
    // site and the address.
    if (wpis["ta_sama_firma"] == false) {
        wpis["powod"] = i18n::tl_pl("wyniki wyszukiwarki nie dotyczą na pewno tej firmy");
        _zapisz_kontakt_ai(B, fid, wpis);
        return false;
    }
    const std::string nazwa = pole(f, "nazwa");
    json strona;
    const std::string www = pole(wynik, "www");
    if (!www.empty()) {
        const std::string dom = zrodla::domena(www).value_or("");
        // A site is taken over when no other company holds its domain and the domain is not
        // excluded. Otherwise strona stays null, and the e-mail candidate is still judged without
        // it.
        const bool zajeta =
            !B.q("SELECT 1 FROM firmy WHERE domena=? AND id != ?", {dom, fid}).empty();
        if (!zajeta && !B.wykluczona(json{{"domena", dom}, {"nazwa", ""}})) strona = www;
    }
    json emaile_strony;
    if (!strona.is_null()) {
        // www is about to be overwritten. If it held a social profile, the link moves to social
        // first, unless a link for that service is already there.
        const std::string stary = pole(f, "www");
        if (!stary.empty())
            if (auto usluga = analiza::_social(stary)) {
                json social = tekst::obiekt_pola(f, "social");
                if (!social.contains(*usluga)) social[*usluga] = stary;
                B.x("UPDATE firmy SET social=? WHERE id=?", {tekst::dumps(social), fid});
            }
        B.x("UPDATE firmy SET www=?, domena=?, zmieniono=? WHERE id=?",
            {strona, zrodla::domena(strona.get<std::string>()).value_or(""), baza::teraz(), fid});
        // Read again so the analysis gets the new www and domain along with the kontakt_ai entry
        // stored above; the caller's f has none of these.
        auto karta = B.firma(fid);
        wpis["www"] = strona;
        try {
            const json a = _analizuj_firme(B, u, *karta, baza::Pisarz::analiza_kontaktu);
            // An analysed site gives an array, perhaps empty, while a failed analysis or no site
            // leaves null. sprawdz_email is handed that difference.
            emaile_strony =
                niepusty(tekst::wartosc_pola(a, "emaile")) ? a["emaile"] : json::array();
        } catch (const std::exception& e) {
            B.log("analiza", tl_pl("{nazwa}: analiza znalezionej strony nieudana ({rodzaj})",
                                   {{"nazwa", nazwa}, {"rodzaj", std::string(rodzaj_bledu(e))}}));
            emaile_strony = nullptr;
        }
    }
    const json kandydat = tekst::obiekt_pola(wynik, "email_kandydat");
    // zrodlo has two meanings: with an address it is the source, without one it is the reason for
    // the refusal. The exclusion check below keeps to this by writing its reason there.
    auto [email, zrodlo] = badania::sprawdz_email(kandydat, wynik.value("zrodla", json::array()),
                                                  strona, emaile_strony);
    // The name is passed empty, so the address itself is what gets tested against the exclusion
    // list.
    if (email && B.wykluczona(json{{"nazwa", ""}}, {json(*email)})) {
        email.reset();
        zrodlo = "adres na liście wykluczeń";
    }
    if (email) {
        B.x("INSERT OR IGNORE INTO kontakty(firma_id, rola, email, zrodlo_url, zweryfikowano) "
            "VALUES (?,?,?,?,?)",
            {fid, "adres ogólny", *email, zrodlo, baza::dzis()});
        wpis["email"] = *email;
        wpis["email_zrodlo"] = zrodlo;
    } else if (niepusty(tekst::wartosc_pola(kandydat, "email"))) {
        wpis["powod"] = i18n::tl_pl("adres odrzucony: {zrodlo}", {{"zrodlo", zrodlo}});
        B.log("research", tl_pl("{nazwa}: adres z wyszukiwarki odrzucony ({zrodlo})",
                                {{"nazwa", nazwa}, {"zrodlo", zrodlo}}));
    }
    // The analysis may have stored the record with the early form of the entry, so the finished
    // one is written over it. Status and channels are refreshed again because the e-mail was
    // inserted after _analizuj_firme did so.
    _zapisz_kontakt_ai(B, fid, wpis);
    _status_kontaktu(B, fid);
    kanaly::odswiez(B, u, fid);
    return ma_email(B, fid);
}

// --- addressee -------------------------------------------------------------------------------

const json* wybierz_kontakt(const json& f, const json& u) {
    // The returned pointer points into f, so f must outlive it and its contacts must not be
    // changed meanwhile.
    const json& kontakty = f.at("kontakty");
    std::vector<const json*> posortowane;
    for (const json& k : kontakty) posortowane.push_back(&k);
    // Non-private addresses move ahead of private ones. The sort is stable, so within both groups
    // the stored order decides.
    std::stable_sort(posortowane.begin(), posortowane.end(), [](const json* a, const json* b) {
        return !kanaly::prywatny(pole(*a, "email")) && kanaly::prywatny(pole(*b, "email"));
    });
    std::vector<std::string> role;
    const json& lista_rol = tekst::obiekt_pola(u, "icp").value("role_kontaktu", json::array());
    if (lista_rol.is_array())
        for (const json& r : lista_rol) role.push_back(tekst::lower(tekst_elementu(r)));
    // A role matches when a wanted one occurs anywhere inside it, without regard to case:
    // "właściciel" also accepts "współwłaściciel". With no roles in the profile nothing matches,
    // and the first condition below cannot hold.
    auto w_roli = [&](const json& k) {
        const std::string rola = tekst::lower(pole(k, "rola"));
        for (const auto& r : role)
            if (tekst::zawiera(rola, r)) return true;
        return false;
    };
    // The conditions are tried in turn over all contacts, so a better kind wins even from the end
    // of the list. Take a named person without e-mail, then a general address, then a named owner
    // with e-mail, none of them private: with the owner's role wanted the third is chosen, without
    // roles the second. The first would win just if nobody had an e-mail.
    const std::function<bool(const json&)> warunki[] = {
        [&](const json& k) {
            return !pole(k, "imie_nazwisko").empty() && !pole(k, "email").empty() && w_roli(k);
        },
        [](const json& k) { return !pole(k, "email").empty(); },
        [](const json& k) { return !pole(k, "imie_nazwisko").empty(); },
    };
    for (const auto& warunek : warunki)
        for (const json* k : posortowane)
            if (warunek(*k)) return k;
    return nullptr;
}

std::pair<const json*, std::string> wybierz_adres(const json& f, const json& u,
                                                  const json& dozwolone,
                                                  std::optional<std::int64_t> kontakt_id) {
    const json& kontakty = f.at("kontakty");
    // A given id is a choice, whatever its value: one that names no contact chooses none.
    const bool wybrany = kontakt_id.has_value();
    const json* k = nullptr;
    if (wybrany) {
        for (const json& c : kontakty)
            if (c.at("id") == *kontakt_id) {
                k = &c;
                break;
            }
    } else {
        k = wybierz_kontakt(f, u);
    }
    // No contact is a normal result here; nowy_draft turns it into a refusal that names the
    // company.
    if (!k) return {nullptr, ""};
    std::string email = pole(*k, "email");
    // A contact without an e-mail borrows the first one found among the company's contacts. The
    // contact returned stays the chosen person, so name and address may come from different rows.
    if (email.empty())
        for (const json& c : kontakty)
            if (!pole(c, "email").empty()) {
                email = pole(c, "email");
                break;
            }
    // The allowed addresses may come as an object keyed by address, as nowy_draft passes them, or
    // as an array. Anything else allows nothing.
    auto dozwolony = [&](const std::string& e) {
        return dozwolone.is_object()
                   ? dozwolone.contains(e)
                   : dozwolone.is_array() &&
                         std::find(dozwolone.begin(), dozwolone.end(), e) != dozwolone.end();
    };
    // An automatic choice gives way to the first contact with an allowed address, and the person
    // changes with it. An explicit choice is kept as it is, and so is the automatic one when the
    // allowed list is empty or no contact is on it.
    if (!wybrany && tekst::prawda(dozwolone) && !dozwolony(email))
        for (const json& c : kontakty)
            if (!pole(c, "email").empty() && dozwolony(pole(c, "email")))
                return {&c, pole(c, "email")};
    return {k, email};
}

// Just a stored boolean false counts as unconfirmed. A company without research, or with a null
// verdict, is not treated as doubtful.
bool niepotwierdzona(const json& f) {
    const json& r = tekst::obiekt_pola(tekst::obiekt_pola(f, "analiza"), "research");
    auto it = r.find("ta_sama_firma");
    return it != r.end() && it->is_boolean() && !it->get<bool>();
}

// --- justification sentences -----------------------------------------------------------------

namespace {

using Budowniczy = std::function<std::string(const wyrazenia::Dopasowanie&)>;

// One row of the table: a pattern for the stored reason and the builder of the sentence shown for
// it.
struct Wiersz {
    std::unique_ptr<Wzorzec> wzorzec;
    Budowniczy zdanie;
};

// The text is looked up when the sentence is needed, not when the table is built, so a static
// table does not fix the language of its first use.
Budowniczy stale(const char* klucz) {
    return [klucz](const wyrazenia::Dopasowanie&) { return tl(klucz); };
}

// The first capture group fills the placeholder called nazwa, so a pattern used with this builder
// must have a group and the key must contain that placeholder.
Budowniczy z_polem(const char* klucz, const char* nazwa) {
    return [klucz, nazwa](const wyrazenia::Dopasowanie& m) {
        return tl(klucz, {{nazwa, m.grupa(1)}});
    };
}

json slowa_grupy(const std::string& g) {
    json slowa = json::array();
    for (const auto& s : tekst::split(g, ",")) slowa.push_back(tekst::strip(s));
    return ustawienia::pelne_slowa(slowa);
}

// Row order is part of the behaviour. The first matching row wins, and the industry row must stay
// at the front, because uzasadnienie_ludzkie uses the front row to recognise industry reasons. The
// table is built once, on first use.
const std::vector<Wiersz>& UZASADNIENIE() {
    static const std::vector<Wiersz> t = [] {
        const std::pair<const char*, Budowniczy> wiersze[] = {
            {"branża zgodna|firma znaleziona w Google Maps dla branży|nazwa firmy wskazuje na "
             "branżę|ta sama grupa branż|branża z profilu tylko jako",
             stale(i18n::N_("Branża pasuje do Twojej oferty"))},
            {"sygnały trafności: (.+)",
             [](const wyrazenia::Dopasowanie& m) { return _zdanie_slow(slowa_grupy(m.grupa(1))); }},
            {"jest (?:adres )?e-?mail: .+|jest adres e-mail", stale(i18n::N_("Ma adres e-mail"))},
            {"jest telefon", stale(i18n::N_("Ma numer telefonu"))},
            {"jest adres pocztowy", stale(i18n::N_("Jest adres do listu"))},
            {"osoba decyzyjna w Impressum: (.+)",
             z_polem(i18n::N_("Znamy osobę decyzyjną: {o}"), "o")},
            {"imienny e-mail tej osoby", stale(i18n::N_("Jest imienny adres e-mail tej osoby"))},
            {"e-mail w domenie firmy|adres e-mail na domenie firmy",
             stale(i18n::N_("Adres e-mail jest na domenie firmy"))},
            {"strona na HTTPS|strona aktualizowana",
             stale(i18n::N_("Strona firmy wygląda na aktualną"))},
            {"profile: (.+)",
             z_polem(i18n::N_("Firma jest w mediach społecznościowych ({p})"), "p")},
            {"opinie Google|aktywna firma: .+ opinii Google",
             stale(i18n::N_("Ma opinie klientów w Google"))},
            {"dyskwalifikatory: (.+)",
             z_polem(i18n::N_("Na stronie są słowa, które mogą wykluczać firmę ({s})"), "s")},
            {"instytucja publiczna",
             stale(i18n::N_("Wygląda na instytucję publiczną, a nie firmę"))},
            {"adres firmy w innym mieście",
             stale(i18n::N_("Adres firmy jest z innego miasta niż jej położenie na mapie"))},
            {"brak własnej strony www|brak strony w rejestrze i na mapie",
             stale(i18n::N_("Firma nie ma własnej strony"))},
            {"zamiast strony tylko profil",
             stale(i18n::N_("Zamiast strony ma tylko profil w mediach społecznościowych"))},
            {"strona nie działa", stale(i18n::N_("Strona firmy nie działa"))},
            {"strona bez wersji na telefon", stale(i18n::N_("Strona źle wygląda na telefonie"))},
            {"brak HTTPS", stale(i18n::N_("Przeglądarka oznacza stronę jako niezabezpieczoną"))},
            {"strona z kreatora", stale(i18n::N_("Strona jest zrobiona w prostym kreatorze"))},
            {"stara technologia", stale(i18n::N_("Strona jest w przestarzałej technologii"))},
            {"strona (?:dawno )?nieaktualizowana",
             stale(i18n::N_("Strona dawno nie była aktualizowana"))},
            {"strona w dobrym stanie technicznym", stale(i18n::N_("Strona jest w dobrym stanie"))},
            {"kontakt tylko telefoniczn", stale(i18n::N_("Do firmy można się dodzwonić"))},
        };
        std::vector<Wiersz> w;
        w.reserve(std::size(wiersze));
        for (const auto& [wzor, zdanie] : wiersze)
            w.push_back(Wiersz{std::make_unique<Wzorzec>(wzor, wyrazenia::IGNORECASE), zdanie});
        return w;
    }();
    return t;
}

}  // namespace

json uzasadnienie_ludzkie(const json& lista, bool bez_branzy) {
    // Stored reasons open with their points, written with a plus, a hyphen or a minus sign. "+10
    // jest telefon" loses "+10 ", matches the phone row and comes out as its sentence about having
    // a phone number.
    static const Wzorzec PUNKTY(R"(^[+\-−]\d+\s+)");
    static const Wzorzec NOTKA_STRONY("strona: |strony nie da się ocenić", wyrazenia::IGNORECASE);
    static const Wzorzec KODY(R"(\s*\((?:PKD|OpenStreetMap|CEIDG)[^)]*\))");
    json wynik = json::array();
    if (!lista.is_array()) return wynik;
    const auto& tabela = UZASADNIENIE();
    for (const json& p : lista) {
        const std::string pozycja = tekst::strip(PUNKTY.sub("", tekst_elementu(p), 1));
        std::string zdanie;
        bool znany = false;
        for (const Wiersz& w : tabela)
            if (auto m = w.wzorzec->match(pozycja)) {
                zdanie = w.zdanie(*m);
                znany = true;
                break;
            }
        // A reason missing from the table is still shown, translated, without a bracketed registry
        // note and with a capital first letter. Notes about the page itself are left out.
        if (!znany) {
            if (NOTKA_STRONY.match(pozycja)) continue;
            zdanie = wielka_pierwsza(i18n::tl_zapisany(KODY.sub("", pozycja)));
        }
        // The front row stands for the industry reasons, which the caller may not want repeated
        // next to an industry label.
        if (bez_branzy && tabela.front().wzorzec->match(pozycja)) continue;
        // Several reasons share one sentence, such as "strona na HTTPS" and "strona
        // aktualizowana", so a sentence already in the list is not added twice.
        if (!zdanie.empty() && std::find(wynik.begin(), wynik.end(), zdanie) == wynik.end())
            wynik.push_back(zdanie);
    }
    return wynik;
}

// The value may be JSON text from a raw row or an array parsed earlier. Unreadable text and empty
// values give an empty array.
json _lista_uzasadnienia(const json& f) {
    json v = f.is_object() && f.contains("uzasadnienie") ? f["uzasadnienie"] : json();
    if (v.is_string() && !v.get<std::string>().empty())
        return tekst::loads(v.get<std::string>()).value_or(json::array());
    return tekst::prawda(v) ? v : json::array();
}

// With a general address the reason about the person's own e-mail would mislead, so it is dropped.
// This happens on the stored wording, before translation, so it works whatever the panel language.
json _tl_uzasadnienie(const json& f, bool bez_branzy, bool adres_ogolny) {
    json lista = _lista_uzasadnienia(f);
    if (adres_ogolny && lista.is_array()) {
        json zostaja = json::array();
        for (const json& p : lista)
            if (!tekst::zawiera(tekst::lower(tekst_elementu(p)), "imienny e-mail tej osoby"))
                zostaja.push_back(p);
        lista = std::move(zostaja);
    }
    return uzasadnienie_ludzkie(lista, bez_branzy);
}

// The sentence has a singular and a plural form, chosen by the number of words; an empty list
// takes the singular one.
std::string _zdanie_slow(const json& slowa) {
    std::vector<std::string> s;
    if (slowa.is_array())
        for (const json& w : slowa) s.push_back(tekst_elementu(w));
    const char* klucz =
        s.size() > 1 ? i18n::N_("Na stronie firmy są słowa pasujące do wybranych branż ({s})")
                     : i18n::N_("Na stronie firmy są słowa pasujące do wybranej branży ({s})");
    return tl(klucz, {{"s", tekst::join(s, ", ")}});
}

// The reason is stored in Polish and translated on a copy. A record without a reason comes back
// unchanged.
json _tl_research(const json& r) {
    if (!r.is_object() || !tekst::prawda(tekst::wartosc_pola(r, "powod"))) return r;
    json nowy = r;
    nowy["powod"] = i18n::tl_zapisany(tekst_elementu(r["powod"]));
    return nowy;
}

// --- industry --------------------------------------------------------------------------------

std::string _bez_znakow(const json& t) {
    // Keeps just a-z and 0-9 of what _bez_ogonkow gives, so "a-b c" and "abc" become the same key.
    // The result is plain ASCII, which is why nazwy_firmy may use size() as its length in
    // characters.
    std::string wynik;
    for (char c : ustawienia::_bez_ogonkow(t.is_null() ? "" : tekst_elementu(t)))
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) wynik += c;
    return wynik;
}

// Sources are tried from the surest to the vaguest: the main type against the profile's
// industries, the same type against the catalogue, then catalogue words in the company name and
// page title. The first hit ends the search.
std::optional<std::string> nazwa_branzy(const json& typy, const json& u, const json& f) {
    static const Wzorzec PKD(R"(\d{4}[a-z])");
    std::string glowny;
    // The main type is the first non-empty entry: " , 4322Z, abc" gives "4322z". That fits four
    // digits and a letter, so it is compared as the code "4322Z"; anything else is compared as a
    // map tag.
    for (const auto& k : tekst::split(typy.is_string() ? typy.get<std::string>() : "", ",")) {
        std::string c = tekst::lower(tekst::strip(k));
        if (!c.empty()) {
            glowny = c;
            break;
        }
    }
    const std::string pkd = PKD.fullmatch(glowny) ? tekst::upper(glowny) : "";
    auto pasuje = [&](const json& b) {
        if (!pkd.empty()) {
            // An industry with codes of its own is judged by those alone. Codes are derived from
            // its name just when it has none.
            json kody = tekst::prawda(tekst::wartosc_pola(b, "pkd"))
                            ? b["pkd"]
                            : ustawienia::pkd_dla(json::array({b.at("nazwa")}));
            for (const json& k : kody)
                if (tekst::upper(tekst_elementu(k)) == pkd) return true;
            return false;
        }
        for (const json& t : ustawienia::tagi_osm(b))
            if (tekst::lower(tekst_elementu(t)) == glowny) return true;
        return false;
    };
    if (!glowny.empty()) {
        if (tekst::prawda(u)) {
            try {
                for (const json& b : ustawienia::branze_profilu(u))
                    if (pasuje(b)) return b.at("nazwa").get<std::string>();
            } catch (const std::exception&) {  // an odd profile shape leaves the catalogue
            }
        }
        for (const json& b : ustawienia::KATALOG_BRANZ())
            if (pasuje(b)) return b.at("nazwa").get<std::string>();
    }
    // Without a company record there is no name or title to search, so an unmatched type ends with
    // no industry.
    if (!tekst::prawda(f)) return std::nullopt;
    const std::string szukany = ustawienia::_bez_ogonkow(
        pole(f, "nazwa") + " " + pole(tekst::obiekt_pola(f, "analiza"), "tytul"));
    for (const json& b : ustawienia::KATALOG_BRANZ())
        for (const auto& w : ustawienia::slowa_tekstu(pole(b, "nazwa"))) {
            // Generic words would tie a company to almost any industry, so they are skipped. The
            // others are compared by stem, which lets inflected forms match, and the earliest
            // catalogue entry wins.
            if (ustawienia::ogolne_slowo(ustawienia::_bez_ogonkow(w))) continue;
            if (tekst::zawiera(szukany, ustawienia::_rdzen(w))) return pole(b, "nazwa");
        }
    return std::nullopt;
}

std::optional<std::string> branza_ze_slow(const json& lista) {
    // search is used because the points in front of the reason are not stripped here. The first
    // reason with signal words decides, even when its word list turns out empty.
    static const Wzorzec SYGNALY("sygnały trafności: (.+)", wyrazenia::IGNORECASE);
    if (!lista.is_array()) return std::nullopt;
    for (const json& p : lista) {
        const std::string t = tekst_elementu(p);
        auto m = SYGNALY.search(t);
        if (!m) continue;
        std::vector<std::string> slowa;
        for (const json& s : slowa_grupy(m->grupa(1)))
            slowa.push_back(wielka_pierwsza(tekst_elementu(s)));
        std::string wynik = tekst::join(slowa, ", ");
        if (wynik.empty()) return std::nullopt;
        return wynik;
    }
    return std::nullopt;
}

// --- display names ---------------------------------------------------------------------------

json nazwy_firmy(const json& f) {
    // There are two ways to split a name. Either it ends with a listed first name and a surname,
    // and the rest is the trade name, or it is nothing but a person's name, and the trade name is
    // sought on the page with the help of the domain. If both fail, both values are null.
    static const Wzorzec NAZWISKO(R"([^\W\d_]{2,}(?:-[^\W\d_]{2,})?)");
    static const Wzorzec IMIE(R"([^\W\d_]{2,})");
    static const Wzorzec SEPARATOR_TYTULU(R"(\s+[|\-–—·:]\s+|\s*\|\s*)");
    static const Wzorzec SLOWO_OPISU(R"([^\s,;:!?()\"„”]+)");
    static const std::string PRZYCIECIE = " -\u2013\u2014|,;:/";
    const json brak = {{"handlowa", nullptr}, {"wlasciciel", nullptr}};
    const std::vector<std::string> slowa = tekst::split(tekst::zamien(pole(f, "nazwa"), "\"", " "));
    const std::string nazwa = tekst::join(slowa, " ");
    const std::size_t n = slowa.size();
    // At least three words are required, so something remains for the trade name. "Foto Studio"
    // followed by a listed first name and a surname gives "Foto Studio" and the person as owner.
    // If trimming dashes and commas leaves nothing, the second way is tried.
    if (n >= 3 && listy::IMIONA().count(tekst::lower(slowa[n - 2])) &&
        NAZWISKO.fullmatch(slowa[n - 1]) && IMIE.fullmatch(slowa[n - 2])) {
        std::string handlowa = tekst::strip(
            tekst::join(std::vector<std::string>(slowa.begin(), slowa.end() - 2), " "), PRZYCIECIE);
        if (!handlowa.empty())
            return json{{"handlowa", handlowa}, {"wlasciciel", slowa[n - 2] + " " + slowa[n - 1]}};
    }
    const std::string domena = pole(f, "domena");
    if (!zrodla::samo_imie_nazwisko(nazwa) || domena.empty()) return brak;
    // The path is cut off, the last label dropped and the one before it taken:
    // "shop.example.com/x" becomes shop, example, com, and "example" remains.
    auto etykiety = tekst::split(domena.substr(0, domena.find('/')), ".");
    if (!etykiety.empty()) etykiety.pop_back();
    const std::string etykieta = etykiety.empty() ? "" : _bez_znakow(etykiety.back());
    // A label under six characters would turn up inside unrelated titles too easily, since the
    // test below accepts containment in either direction.
    if (tekst::dlugosc(etykieta) < 6) return brak;
    const json& a = tekst::obiekt_pola(f, "analiza");
    // The first title part that contains the label, or is contained in it, becomes the trade name.
    // Parts with a key under six characters or a text over 60 are skipped as too vague or too long
    // for a name.
    for (const auto& s : SEPARATOR_TYTULU.split(pole(a, "tytul"))) {
        const std::string klucz = _bez_znakow(s);
        const std::string goly = tekst::strip(s);
        if (klucz.size() >= 6 &&
            (tekst::zawiera(klucz, etykieta) || tekst::zawiera(etykieta, klucz)) &&
            tekst::dlugosc(goly) <= 60)
            return json{{"handlowa", goly}, {"wlasciciel", nazwa}};
    }
    const std::vector<std::string> wyrazy = SLOWO_OPISU.findall(pole(a, "opis"));
    // The description is searched for one to four neighbouring words that together spell exactly
    // the label, shorter runs first. Writing the bound as i + dl <= size avoids an unsigned
    // subtraction that would wrap when there are fewer words than dl.
    for (std::size_t dl = 1; dl <= 4; ++dl)
        for (std::size_t i = 0; i + dl <= wyrazy.size(); ++i) {
            std::vector<std::string> ciag(wyrazy.begin() + i, wyrazy.begin() + i + dl);
            bool wielkie = true;
            for (const auto& w : ciag) {
                const std::string p = tekst::wytnij(w, 0, 1);
                // The first character must differ from its lower case and equal its upper case, so
                // a digit or a symbol does not count as a capital.
                wielkie = wielkie && p != tekst::lower(p) && p == tekst::upper(p);
            }
            if (wielkie && _bez_znakow(tekst::join(ciag, "")) == etykieta)
                return json{{"handlowa", tekst::rstrip(tekst::join(ciag, " "), ".,")},
                            {"wlasciciel", nazwa}};
        }
    return brak;
}

json nazwy_wiersza(const json& r) {
    // Accepts a raw row with the analysis as JSON text as well as a record with it parsed.
    // Unreadable text counts as no analysis, which leaves just the split of the name itself.
    json a = r.is_object() && r.contains("analiza") ? r["analiza"] : json();
    if (a.is_string()) a = tekst::loads(a.get<std::string>()).value_or(json());
    return nazwy_firmy(json{{"nazwa", tekst::wartosc_pola(r, "nazwa")},
                            {"domena", tekst::wartosc_pola(r, "domena")},
                            {"analiza", a}});
}

// Both names are computed before cel is written, so cel and r may be the same object, as
// firma_pozycji passes them. Both keys are set in every case, with null where no name was found.
void dopisz_nazwy(json& cel, const json& r) {
    const json nazwy = nazwy_wiersza(r);
    cel["handlowa"] = nazwy.value("handlowa", json());
    cel["wlasciciel"] = nazwy.value("wlasciciel", json());
}

// No value means the company does not exist. A company without a trade name gives its stored name,
// which may be empty.
std::optional<std::string> nazwa_wyswietlana(baza::Baza& B, std::int64_t fid) {
    auto w = B.q("SELECT nazwa, domena, analiza FROM firmy WHERE id=?", {fid});
    if (w.empty()) return std::nullopt;
    const json h = nazwy_wiersza(w.front());
    if (tekst::prawda(h["handlowa"])) return h["handlowa"].get<std::string>();
    return pole(w.front(), "nazwa");
}

// Both doubts can apply at once and are then joined with a semicolon. No doubt gives no value
// instead of an empty text.
std::optional<std::string> ostrzezenie_firmy(const json& f) {
    std::vector<std::string> uwagi;
    if (niepotwierdzona(f)) uwagi.push_back(tl("nie udało się potwierdzić firmy w sieci"));
    const std::string niepewny = pole(f, "adres_niepewny");
    if (!niepewny.empty()) uwagi.push_back(i18n::tl_zapisany(niepewny));
    if (uwagi.empty()) return std::nullopt;
    return tekst::join(uwagi, "; ");
}

// --- queue items -----------------------------------------------------------------------------

std::string znaczniki_aktywnych(baza::Parametry& a) {
    // The statuses are appended to a and the matching placeholders returned, so the parameters of
    // earlier placeholders must already be in a. zapytanie_aktywnych puts fid in first for that
    // reason.
    a.insert(a.end(), AKTYWNE.begin(), AKTYWNE.end());
    return baza::znaczniki(AKTYWNE.size());
}

std::mutex& _TRESC_BLOKADA() {
    // One lock serves all profiles. It joins the check for an open item and the insert into one
    // step, and keeps another holder from inserting before wstaw reads the new id. Here it is
    // taken after the text is written, so slow writing does not hold others up.
    static std::mutex m;
    return m;
}

namespace {

// The open-item query of a company and its parameters, without an ORDER BY.
std::pair<std::string, baza::Parametry> zapytanie_aktywnych(std::int64_t fid) {
    std::string sql = "SELECT id FROM drafty WHERE firma_id=? AND status IN (";
    baza::Parametry p = {fid};
    sql += znaczniki_aktywnych(p);
    return {sql + ")", p};
}

}  // namespace

std::optional<std::int64_t> _aktywna_pozycja(baza::Baza& B, std::int64_t fid) {
    auto [sql, p] = zapytanie_aktywnych(fid);
    auto w = B.q(sql + " ORDER BY id DESC LIMIT 1", p);
    if (w.empty()) return std::nullopt;
    return w.front()["id"].get<std::int64_t>();
}

void _oznacz_ponowienie(baza::Baza& B, std::int64_t fid, std::string_view autor) {
    // The bracket is left open on purpose of matching, so any continuation of the label counts.
    // Such a company is marked for a repeat, with the time of the mark.
    if (tekst::zaczyna(autor, "szablon (ponowienie"))
        B.x("UPDATE firmy SET wzbogacono='do_ponowienia', wzbogacono_o=? WHERE id=?",
            {baza::teraz(), fid});
}

namespace {

struct Wejscie {
    json u;
    baza::Baza* B;
    json f;
    json w;
};

// A missing company ends in a KeyError before anything is written. A missing channel record leaves
// w an empty object, so later lookups find no allowed address and no usable letter channel instead
// of failing on null.
Wejscie wczytaj_firme(std::string_view pid, std::int64_t fid) {
    Wejscie we{ustawienia::wczytaj(pid), &baza::baza(pid), json(), json::object()};
    auto f = we.B->firma(fid);
    if (!f || !f->is_object() || !f->contains("kontakty"))
        throw KeyError(tl("Nie ma takiej firmy"));
    we.f = std::move(*f);
    auto w = kanaly::dla_firmy(*we.B, we.u, fid);
    if (w && tekst::prawda(*w)) we.w = std::move(*w);
    return we;
}

// The company and analysis records the writers see: the channel record's address doubt, and for
// a company the research did not confirm no business types and no research findings.
std::pair<json, json> dla_pisarza(const json& f, const json& w) {
    json fp = f;
    fp["adres_niepewny"] = tekst::wartosc_pola(w, "adres_niepewny");
    json a = tekst::prawda(tekst::wartosc_pola(f, "analiza")) ? f["analiza"] : json::object();
    // The whole analysis is replaced, not just its research part, so the stored page text does not
    // reach the writer either.
    if (niepotwierdzona(f)) {
        fp["typy"] = "";
        a = json{{"research", json::object()}};
    }
    return {fp, a};
}

// A company the writer makes no item for (excluded; rejected, except for the customer-named
// companies task) is refused before any text is written.
void bez_odmowy(baza::Pisarz kto, const json& f, const std::string& nazwa) {
    // This early test saves writing a text that would be refused. It does not settle the matter:
    // wstaw and przepisz test the company again inside their own statement.
    if (baza::odmowa_pozycji(kto, baza::stan_firmy(f)))
        throw ValueError(
            tl("{p0}: pominięta, firma jest wykluczona albo odrzucona (status zmienisz w karcie "
               "firmy)",
               {{"p0", nazwa}}));
}

// The company becomes "draft" as the table lets the writer move the status it holds now.
void po_zapisie(baza::Baza& B, std::int64_t fid, baza::Pisarz kto, const std::string& autor) {
    B.ustaw_status(fid, kto, "draft");
    _oznacz_ponowienie(B, fid, autor);
}

// Inserts a queue item of company fid (the columns and their values) and gives its id. The row
// goes in unless the company's state, tested in the same statement, makes the writer refuse it
// (an exclusion or rejection made while the text was written); else the refusal. The caller
// holds _TRESC_BLOKADA, so the company's newest item is the one just inserted.
std::int64_t wstaw(baza::Baza& B, std::int64_t fid, const char* kolumny, baza::Parametry w,
                   baza::Pisarz kto, const std::string& nazwa) {
    std::string sql = std::string("INSERT INTO drafty(") + kolumny + ") SELECT " +
                      baza::znaczniki(w.size()) + " WHERE ";
    // The placeholders were counted before this call, so whatever it adds to w follows the column
    // values and matches the placeholders of the condition.
    sql += baza::warunek_pozycji(kto, fid, w);
    if (B.zmien(sql, w) == 0)
        throw ValueError(tl("{p0}: pominięta, w trakcie pisania firmę wykluczono albo odrzucono",
                            {{"p0", nazwa}}));
    return B.ile("SELECT max(id) n FROM drafty WHERE firma_id=?", {fid});
}

// A rewrite changes a waiting item only, and only while its subject, text, addressee and label
// are as the rewrite found them and the company's state still lets the writer rewrite it: a
// hand edit made meanwhile stands. When the guard refuses, nothing else is touched.
bool przepisz(baza::Baza& B, std::int64_t did, const std::optional<json>& stara,
              const drafty::Mail& nowa, baza::Pisarz kto, std::int64_t fid) {
    auto dawna = [&](const char* k) { return stara ? (*stara)[k] : json(); };
    // The order follows the statement below: the three new values, the id, then the five old ones.
    // The condition's own parameters come last.
    baza::Parametry a = {nowa.temat,     nowa.tresc,     nowa.autor,        did,
                         dawna("temat"), dawna("tresc"), dawna("do_email"), dawna("do_adres"),
                         dawna("autor")};
    // IS treats two nulls as equal. With = an item with a null in any of these columns could not
    // be rewritten at all.
    std::string sql =
        "UPDATE drafty SET temat=?, tresc=?, autor=? WHERE id=? AND status='do_akceptacji' AND "
        "temat IS ? AND tresc IS ? AND do_email IS ? AND do_adres IS ? AND autor IS ? AND ";
    sql += baza::warunek_pozycji(kto, fid, a);
    return B.zmien(sql, a) > 0;
}

// An id of 0 counts as no item, just as the callers treat it when they choose between rewriting
// and inserting.
std::optional<json> pozycja(baza::Baza& B, std::optional<std::int64_t> did) {
    if (!did || !*did) return std::nullopt;
    auto r = B.q(
        "SELECT kontakt_id, do_email, do_adres, do_nazwa, temat, tresc, autor FROM drafty WHERE "
        "id=?",
        {*did});
    if (r.empty()) return std::nullopt;
    return r.front();
}

// The addressee of a stored letter: its contact (NULL: none) under the name the item carries, so
// the greeting agrees with do_nazwa; a general letter when that name is empty.
json adresat_listu(const json& f, const json& stara) {
    const std::string nazwa = pole(stara, "do_nazwa");
    if (!stara["kontakt_id"].is_number_integer() || nazwa.empty()) return json::object();
    // The object starts with the id alone, so a contact deleted since then still yields an
    // addressee under the name stored on the item.
    json k = {{"id", stara["kontakt_id"]}};
    for (const json& c : f["kontakty"])
        if (c.at("id") == stara["kontakt_id"]) k = c;
    k["imie_nazwisko"] = nazwa;
    return k;
}

// The address text behind a stored recipient block: the first of the candidates whose address
// lines end the block, else the block without its person and name lines.
std::string adres_bloku(const std::string& blok, const std::string& osoba,
                        const std::vector<std::string>& kandydaci) {
    for (const auto& c : kandydaci)
        if (!c.empty() && tekst::konczy(blok, tekst::join(listy::adres_linie(c), "\n"))) return c;
    auto linie = tekst::split(blok, "\n");
    // Example: person, company, street, town with osoba equal to the first line. od becomes 1,
    // three lines remain, so od becomes 2 and "street, town" is returned. Company, street, town
    // without a person gives the same. A block of two lines is taken as pure address and kept
    // whole.
    std::size_t od = !osoba.empty() && !linie.empty() && linie[0] == osoba ? 1 : 0;
    if (linie.size() - od > 2) ++od;
    return tekst::join(std::vector<std::string>(linie.begin() + static_cast<long>(od), linie.end()),
                       ", ");
}

}  // namespace

// With did the item's text is replaced, without it a new item is inserted. Refusals are thrown
// before drafty::utworz runs where possible, and the guarded statements catch what changes while
// it works. The company moves to "draft" just after a successful write.
Pozycja nowy_draft(std::string_view pid, std::int64_t fid, std::optional<std::int64_t> kontakt_id,
                   bool tylko_dopuszczalny, std::optional<std::int64_t> did, baza::Pisarz kto) {
    Wejscie we = wczytaj_firme(pid, fid);
    baza::Baza& B = *we.B;
    const json& dozwolone = tekst::obiekt_pola(
        tekst::obiekt_pola(tekst::obiekt_pola(we.w, "kanaly"), "email"), "adresy");
    // A text written anew goes to the item's own addressee, so text and recipient agree.
    const auto stara = pozycja(B, did);
    // An explicit contact from the caller wins over the one stored on the item.
    if (stara && !kontakt_id && (*stara)["kontakt_id"].is_number_integer())
        kontakt_id = (*stara)["kontakt_id"].get<std::int64_t>();
    auto [k, email] = wybierz_adres(we.f, we.u, dozwolone, kontakt_id);
    const std::string nazwa = pole(we.f, "nazwa");
    bez_odmowy(kto, we.f, nazwa);
    if (!k)
        throw ValueError(
            tl("{p0}: brak kontaktu (dodaj osobę albo adres w karcie)", {{"p0", nazwa}}));
    // The address on the item can be edited by hand and so differ from the contact's; the
    // rewritten text must still suit the address it will be sent to.
    if (stara && (*stara)["do_email"].is_string()) email = (*stara)["do_email"].get<std::string>();
    // The address is tested before the text is written, so no writing is spent on a mail the
    // gateway would hold back for its address.
    if (tylko_dopuszczalny) {
        auto powody = bramka::adres_dopuszczalny(email, B, we.u, nazwa, fid);
        if (!powody.empty())
            throw ValueError(
                tl("{p0}: pominięta, adres {email} nie przejdzie kontroli zgodności ({powod})",
                   {{"p0", nazwa},
                    {"email", email.empty() ? "?" : email},
                    {"powod", tekst::join(powody, "; ")}}));
    }
    auto [f_maila, a_maila] = dla_pisarza(we.f, we.w);
    json kontakt = *k;
    kontakt["email"] = email;
    const drafty::Mail m = drafty::utworz(f_maila, a_maila, kontakt, we.u);
    Pozycja p;
    if (did && *did) {
        p.id = *did;
        p.przepisana = przepisz(B, *did, stara, m, kto, fid);
        // The item changed or left the queue meanwhile. Returning here keeps the company's status
        // and its repeat mark as they were.
        if (!p.przepisana) return p;
    } else {
        // The allowed addresses are keyed in lower case, so the address is lowered before the
        // lookup. An address not listed there stores a null basis.
        const std::string klucz = tekst::lower(email);
        const json podstawa = dozwolone.contains(klucz) ? dozwolone[klucz] : json();
        std::lock_guard blokada(_TRESC_BLOKADA());
        // Under this flag an open item found now is returned with nowa false and the fresh text is
        // dropped. Without the flag, as firma_draft calls it, a further item is added beside an
        // open one.
        if (tylko_dopuszczalny)
            if (auto jest = _aktywna_pozycja(B, fid)) return {*jest, false};
        p = {wstaw(B, fid,
                   "firma_id, kontakt_id, do_email, do_nazwa, temat, tresc, utworzono, autor, "
                   "podstawa",
                   {fid, (*k)["id"], email, tekst::w_jednej_linii(pole(*k, "imie_nazwisko")),
                    m.temat, m.tresc, baza::teraz(), m.autor, podstawa},
                   kto, nazwa),
             true};
    }
    po_zapisie(B, fid, kto, m.autor);
    return p;
}

// The letter counterpart of nowy_draft, with two differences: it needs a usable postal address in
// place of an e-mail, and a missing person is no obstacle, since a general letter can be written.
Pozycja nowy_list(std::string_view pid, std::int64_t fid, std::optional<std::int64_t> kontakt_id,
                  std::optional<std::int64_t> did, baza::Pisarz kto) {
    Wejscie we = wczytaj_firme(pid, fid);
    baza::Baza& B = *we.B;
    const json& kanal = tekst::obiekt_pola(tekst::obiekt_pola(we.w, "kanaly"), "list");
    const std::string nazwa = pole(we.f, "nazwa");
    bez_odmowy(kto, we.f, nazwa);
    // Nothing but a stored true passes. A company without a channel record has an empty object
    // here and is refused too.
    if (!(kanal.contains("ok") && kanal["ok"] == true))
        throw ValueError(tl("{p0}: brak pełnego adresu pocztowego (ulica z numerem, kod, miasto)",
                            {{"p0", nazwa}}));
    const auto stara = pozycja(B, did);
    const json* k = nullptr;
    if (kontakt_id) {
        for (const json& c : we.f["kontakty"])
            if (c.at("id") == *kontakt_id) {
                k = &c;
                break;
            }
    } else {
        k = wybierz_kontakt(we.f, we.u);
    }
    // A contact without a name cannot be greeted, so it is treated as no contact. The item then
    // stores a null kontakt_id.
    json kontakt = k && !pole(*k, "imie_nazwisko").empty() ? *k : json::object();
    std::string adres = pole(kanal, "adres"), blok;
    auto [f_listu, a_listu] = dla_pisarza(we.f, we.w);
    // A text written anew goes to the item's own addressee and address block.
    if (stara) {
        // On a rewrite the stored addressee replaces the one chosen above, even when the caller
        // passed a contact. The stored block is passed on as well, so text and envelope keep the
        // same recipient.
        kontakt = adresat_listu(we.f, *stara);
        blok = pole(*stara, "do_adres");
        if (!blok.empty())
            adres = adres_bloku(
                blok, pole(kontakt, "imie_nazwisko"),
                {adres, pole(we.f, "adres"),
                 pole(tekst::obiekt_pola(tekst::obiekt_pola(we.f, "analiza"), "adres"), "adres")});
    }
    f_listu["handlowa"] = nazwy_firmy(we.f)["handlowa"];
    const drafty::List l =
        drafty::utworz_list(f_listu, a_listu, kontakt, we.u, adres, std::nullopt, blok);
    Pozycja p;
    if (did && *did) {
        p.id = *did;
        p.przepisana = przepisz(B, *did, stara, {l.temat, l.tekst, l.autor}, kto, fid);
        if (!p.przepisana) return p;
    } else {
        std::lock_guard blokada(_TRESC_BLOKADA());
        // Unlike nowy_draft, this looks for an open item in every case, so a letter is not added
        // beside another open item.
        if (auto jest = _aktywna_pozycja(B, fid)) return {*jest, false};
        p = {wstaw(B, fid,
                   "firma_id, kontakt_id, rodzaj, do_adres, do_nazwa, temat, tresc, utworzono, "
                   "autor, podstawa",
                   {fid, kontakt.empty() ? json() : kontakt["id"], "list", l.adres_odbiorcy,
                    tekst::w_jednej_linii(pole(kontakt, "imie_nazwisko")), l.temat, l.tekst,
                    baza::teraz(), l.autor, "list"},
                   kto, nazwa),
             true};
    }
    po_zapisie(B, fid, kto, l.autor);
    return p;
}

// Many refusals already open with the company name. "A: pominięta" for company A stays as it is,
// while a refusal without that opening gets "A: " put in front.
std::string linia_odmowy(const std::string& nazwa, std::string_view odmowa) {
    const std::string polska = i18n::po_polsku(odmowa), glowa = nazwa + ": ";
    return tekst::zaczyna(polska, glowa) ? polska : glowa + polska;
}

// --- bulk messages ---------------------------------------------------------------------------

void ustaw_opis(Zadanie& z, const std::vector<std::string>& fragmenty) {
    // The fragments and the text made from them are set in one call, so they describe the same
    // state.
    z.ustaw({{"opis_tl", fragmenty}, {"opis", i18n::rozwin(fragmenty)}});
}

// Polish counts with three forms, for example 1 mail, 3 maile, 5 maili, so the word cannot be
// joined to the number by hand.
std::string maili_pl(long long n) {
    return i18n::mnoga_pl(n, "{n} mail", "{n} maile", "{n} maili");
}

std::string wiadomosci_pl(long long n) {
    return i18n::mnoga_pl(n, "{n} wiadomość", "{n} wiadomości", "{n} wiadomości");
}

// Works through the companies one after another and counts each as prepared or skipped. A
// ValueError, the type used for refusals, counts as a skip; any exception of another kind leaves
// the loop and ends the batch.
void _drafty_zbiorczo(Zadanie& z, const std::string& pid, const std::vector<std::int64_t>& ids) {
    baza::Baza& B = baza::baza(pid);
    const json u = ustawienia::wczytaj(pid);
    const long long n = static_cast<long long>(ids.size());
    zapisz_poczatek(z, n);
    z.ustaw("z", n);
    const Bramka g{bramka::adres_dopuszczalny, kanaly::dla_firmy};
    long long gotowe = 0, pominiete = 0, listy_ = 0;
    for (long long i = 1; i <= n; ++i) {
        const std::int64_t fid = ids[static_cast<std::size_t>(i - 1)];
        auto f = B.firma(fid);
        // An id that names no company is skipped like a company that cannot be written to.
        if (!f || !f->is_object() || !f->contains("nazwa")) {
            ++pominiete;
            z.ustaw("postep", i);
            continue;
        }
        const std::string nazwa = pole(*f, "nazwa");
        z.opis(tl_pl("Mail {i}/{p1}: {p2}", {{"i", i}, {"p1", n}, {"p2", nazwa}}));
        auto [sql, p] = zapytanie_aktywnych(fid);
        // A quick look that avoids writing a text for nothing. An item that appears while the text
        // is written is caught later, under the lock, and comes back with nowa false.
        if (!B.q(sql, p).empty()) {
            ++pominiete;
        } else {
            try {
                // Anything but "list", no kind at all included, goes to nowy_draft, whose refusals
                // then count as skipped.
                const bool list =
                    rodzaj_pozycji(B, u, fid, true, g) == std::optional<std::string>("list");
                const Pozycja p = list ? nowy_list(pid, fid, std::nullopt, std::nullopt,
                                                   baza::Pisarz::pozycja_zbiorcza)
                                       : nowy_draft(pid, fid, std::nullopt, true, std::nullopt,
                                                    baza::Pisarz::pozycja_zbiorcza);
                // An item another task wrote for the company meanwhile is not this task's.
                if (!p.nowa) {
                    ++pominiete;
                } else {
                    ++gotowe;
                    // Letters are counted within gotowe, not on top of it: five prepared items
                    // with two letters among them read as five, including two letters.
                    listy_ += list;
                }
            } catch (const ValueError&) {
                ++pominiete;
            }
        }
        z.ustaw("postep", i);
    }
    z.ustaw({{"przygotowano", gotowe}, {"pominieto", pominiete}});
    // The later fragments carry their own leading space or comma, so the parts join into one
    // sentence whichever of them are present.
    std::vector<std::string> fragmenty = {
        i18n::tl_pl("Do zatwierdzenia: {co}", {{"co", wiadomosci_pl(gotowe)}})};
    if (listy_ > 0)
        fragmenty.push_back(i18n::tl_pl(" (w tym listów do druku: {n})", {{"n", listy_}}));
    if (pominiete > 0)
        fragmenty.push_back(
            i18n::tl_pl(", pominięto {n} (mail już jest albo brak kontaktu)", {{"n", pominiete}}));
    ustaw_opis(z, fragmenty);
}

Odpowiedz firmy_drafty(const Zapytanie& z) {
    std::vector<std::int64_t> ids;
    std::unordered_set<std::int64_t> widziane;  // the list is as long as the request makes it
    // Repeated ids are dropped before the limits are tested, with the first occurrence keeping its
    // place: 4, 4, 7 counts as two companies.
    for (const std::int64_t id :
         pola::lista_ids(z.cialo, "ids").value_or(std::vector<std::int64_t>{}))
        if (widziane.insert(id).second) ids.push_back(id);
    if (ids.empty()) return blad(400, tl("Zaznacz firmy, dla których mam przygotować wiadomości."));
    if (ids.size() > MAKS_ZAZNACZONYCH)
        return blad(400, tl("Zaznacz najwyżej {n} firm naraz.", {{"n", MAKS_ZAZNACZONYCH}}));
    // No value means no known limit, and the test is skipped. Otherwise the whole selection must
    // fit, even though some companies may be skipped later.
    const auto zostalo = gemini::zostalo_wiadomosci();
    if (zostalo && static_cast<long long>(ids.size()) > *zostalo)
        return blad(
            400,
            tl("Zaznaczono {a} firm, a w pakiecie zostało {b} wiadomości. Zaznacz mniej firm albo "
               "doładuj pakiet.",
               {{"a", ids.size()}, {"b", *zostalo}}));
    // The ids are captured by copy, so the job does not depend on this function's local list.
    std::string id = zadanie(z.profil, "maile", [ids](Zadanie& t, const std::string& pid) {
        _drafty_zbiorczo(t, pid, ids);
    });
    return json_odpowiedz({{"zadanie", id}, {"liczba", ids.size()}});
}

Odpowiedz analizuj(const Zapytanie& z) {
    // No list, or an empty one: every company not yet analysed.
    std::vector<std::int64_t> ids =
        pola::lista_ids(z.cialo, "ids").value_or(std::vector<std::int64_t>{});
    // Companies left out for BrakMiejscaNazw still have a null analysis and are picked up here,
    // while those that failed with another error hold a placeholder and must be named in the list.
    if (ids.empty())
        for (const json& w : baza::baza(z.profil).q("SELECT id FROM firmy WHERE analiza IS NULL"))
            ids.push_back(w["id"].get<std::int64_t>());
    std::string id = zadanie(z.profil, "analiza", [ids](Zadanie& t, const std::string& pid) {
        zapisz_poczatek(t, static_cast<long long>(ids.size()));
        _analizuj(t, pid, ids, baza::Pisarz::analiza_partii);
    });
    return json_odpowiedz({{"zadanie", id}});
}

Odpowiedz firma_draft(const Zapytanie& z) {
    // A missing or null kontakt_id leaves the choice to wybierz_adres; any other value goes
    // through id_pola. The false passed below skips the early address test, so the card can create
    // a mail that the gateway judges later.
    std::optional<std::int64_t> kontakt;
    if (z.cialo.is_object() && z.cialo.contains("kontakt_id") && !z.cialo["kontakt_id"].is_null())
        kontakt = pola::id_pola(z.cialo["kontakt_id"], "kontakt_id");
    return json_odpowiedz({{"draft", nowy_draft(z.profil, pola::id_sciezki(z), kontakt, false,
                                                std::nullopt, baza::Pisarz::pozycja_karty)
                                         .id}});
}

}  // namespace pelta::serwer

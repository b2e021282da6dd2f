// What the panel shows about enrichment: company counts, the status bar of a profile and the
// summary of the town it writes to. Runs on request threads; reads the worker state as copies.
#include <set>
#include <string>
#include <vector>

#include "pelta/bramka.hpp"
#include "pelta/gemini.hpp"
#include "pelta/kanaly.hpp"
#include "pelta/katalog.hpp"
#include "pelta/serwer/kontakty.hpp"
#include "pelta/ustawienia.hpp"
#include "pelta/wzbogacanie.hpp"
#include "pelta/zrodla.hpp"

namespace pelta::wzbogacanie {

using baza::Baza;
using baza::Parametry;

namespace {

// Starts with AND and holds one placeholder, so it can only follow an existing WHERE condition,
// and the search id must be pushed at the matching place in the parameter list.
const char* const Z_SZUKANIA = " AND id IN (SELECT firma_id FROM szukania_firmy WHERE szukanie=?)";

// SQL gives NULL for a sum over no rows; that, like any value that does not convert to an integer,
// counts as 0.
long long liczba(const json& v) { return tekst::int_py(v).value_or(0); }

// The keys set here decide which counts the callers fill: "gotowe" and "czeka" exist only when one
// search is being counted.
json puste(bool z_szukaniem) {
    json w = {{"razem", 0},     {"wzbogacono", 0}, {"z_emailem", 0},
              {"z_adresem", 0}, {"z_trescia", 0},  {"z_kontaktem", 0}};
    if (z_szukaniem) {
        w["gotowe"] = 0;
        w["czeka"] = 0;
    }
    return w;
}

// Counts every figure in one aggregate query, where each sum adds up the 1s of a comparison. The
// LEFT JOIN keeps companies without a row in flagi_kanalow, so they still count in "razem".
json jednym_zapytaniem(Baza& B, std::optional<std::int64_t> szukanie) {
    Parametry a;
    std::string sql = "SELECT count(*) razem, sum(wzbogacono = 'gotowe') wz, sum(";
    sql += kanaly::sql_email_dostepny("fk");
    sql += " = 1) ze, sum(";
    sql += kanaly::sql_adres_do_listu("fk");
    sql += " = 1) za, sum(id IN (SELECT firma_id FROM drafty WHERE status IN (";
    // This call writes the placeholders and appends their values to the parameters in one go. The
    // search id is pushed later because its placeholder comes last in the text.
    sql += serwer::znaczniki_aktywnych(a);
    sql += "))) zt, sum(";
    sql += kanaly::sql_z_kontaktem("fk");
    sql +=
        " = 1) zk, sum(id IN (SELECT firma_id FROM drafty WHERE status = 'do_akceptacji')) go, "
        "sum(wzbogacono = 'czeka') cz FROM firmy LEFT JOIN flagi_kanalow fk ON fk.firma_id = "
        "firmy.id WHERE ";
    sql += _w_zakresie();
    if (szukanie) {
        sql += Z_SZUKANIA;
        a.push_back(*szukanie);
    }
    auto w = B.q(sql, a);
    // An aggregate without GROUP BY returns a row even when no company matches; its sums are then
    // NULL and become 0 below.
    const json r = w.empty() ? json::object() : w.front();
    static const std::pair<const char*, const char*> KOLUMNY[] = {
        {"razem", "razem"},  {"wzbogacono", "wz"},  {"z_emailem", "ze"}, {"z_adresem", "za"},
        {"z_trescia", "zt"}, {"z_kontaktem", "zk"}, {"gotowe", "go"},    {"czeka", "cz"}};
    json s = puste(szukanie.has_value());
    // The query always computes "go" and "cz", but they are dropped here unless the result was
    // created for a search.
    for (const auto& [klucz, kolumna] : KOLUMNY)
        if (s.contains(klucz)) s[klucz] = liczba(r.value(kolumna, json()));
    return s;
}

// Duplicate rows collapse in the set, and a missing or NULL firma_id is skipped.
std::set<std::int64_t> ids(const baza::Wiersze& w) {
    std::set<std::int64_t> s;
    for (const json& r : w)
        if (auto n = tekst::int_py(r.value("firma_id", json()))) s.insert(*n);
    return s;
}

// The "kanaly" member of a stored channel record, or null when there is no usable one.
json czesc_kanalow(const json& kolumna) {
    // Empty text, unparsable JSON, a record that is not an object and a non-empty "kanaly" of
    // another type all give null. A missing or empty "kanaly" gives an empty object. The caller
    // treats both the same and falls back to the contacts.
    const std::string t = tekst::str_lub_pusty(kolumna);
    if (t.empty()) return nullptr;
    auto r = tekst::loads(t);
    if (!r || !r->is_object()) return nullptr;
    json k = tekst::wartosc_pola(*r, "kanaly");
    if (!tekst::prawda(k)) return json::object();
    return k.is_object() ? k : json(nullptr);
}

// Counts company by company, because the town match and the address check are C++ functions that
// the SQL cannot apply. Contacts and open items are first gathered into sets, so the main loop
// needs no query per company.
json po_firmie(Baza& B, const std::string& region, const json& u,
               std::optional<std::int64_t> szukanie) {
    // With null settings no address check is possible: names are not loaded and every non-empty
    // contact address counts.
    const bool z_ustawieniami = !u.is_null();
    std::map<std::int64_t, std::string> nazwy;
    if (z_ustawieniami)
        for (const json& r : B.q("SELECT id, nazwa FROM firmy"))
            nazwy[r["id"].get<std::int64_t>()] = tekst::str_lub_pusty(r["nazwa"]);
    std::set<std::int64_t> z_emailem;
    for (const json& r :
         B.q("SELECT firma_id, email FROM kontakty WHERE email IS NOT NULL AND email != ''")) {
        const std::int64_t fid = r["firma_id"].get<std::int64_t>();
        if (z_ustawieniami) {
            // A contact whose company is not in the name map is checked with an empty name instead
            // of failing.
            auto n = nazwy.find(fid);
            if (!bramka::adres_kontaktowy(tekst::str_lub_pusty(r["email"]), u,
                                          n == nazwy.end() ? "" : n->second))
                continue;
        }
        z_emailem.insert(fid);
    }
    Parametry a;
    std::string sql = "SELECT DISTINCT firma_id FROM drafty WHERE status IN (";
    sql += serwer::znaczniki_aktywnych(a);
    sql += ")";
    const auto z_trescia = ids(B.q(sql, a));

    json s = puste(szukanie.has_value());
    std::set<std::int64_t> do_akceptacji;
    Parametry p;
    std::string firmy = "SELECT id, miasto, adres, wzbogacono, kanaly FROM firmy WHERE ";
    firmy += _w_zakresie();
    if (szukanie) {
        // Loaded only for a search, since only then does the result have a "gotowe" count to fill.
        do_akceptacji =
            ids(B.q("SELECT DISTINCT firma_id FROM drafty WHERE status='do_akceptacji' "
                    "AND firma_id IN (SELECT firma_id FROM szukania_firmy WHERE "
                    "szukanie=?)",
                    {*szukanie}));
        firmy += Z_SZUKANIA;
        p.push_back(*szukanie);
    }
    for (const json& r : B.q(firmy, p)) {
        const std::int64_t fid = r["id"].get<std::int64_t>();
        auto miasto = zrodla::miasto_adresu(tekst::str_lub_pusty(r["adres"]),
                                            tekst::str_lub_pusty(r["miasto"]));
        // Only a company whose town is known and does not match is left out; one with no
        // recognisable town stays in the counts.
        if (miasto && !miasto->empty() && !zrodla::miasto_pasuje(*miasto, {region})) continue;
        const json k = czesc_kanalow(r["kanaly"]);
        bool email = false, list = false;
        // A non-empty channel record decides alone, even if it says no e-mail while the contacts
        // hold an address. Without one, e-mail comes from the contacts and the letter channel
        // stays false.
        if (k.is_object() && !k.empty()) {
            email = kanaly::email_dostepny(tekst::wartosc_pola(k, "email"));
            list = tekst::wartosc_pola(tekst::wartosc_pola(k, "list"), "ok") == json(true);
        } else {
            email = z_emailem.count(fid) > 0;
        }
        const std::string etap = tekst::str_lub_pusty(r["wzbogacono"]);
        // The key must already be in the result: reading a number from a key that was just created
        // as null would throw. That is why "gotowe" and "czeka" are added under the same condition
        // that created them.
        auto dodaj = [&](const char* klucz, bool tak) {
            if (tak) s[klucz] = s[klucz].get<long long>() + 1;
        };
        dodaj("razem", true);
        dodaj("wzbogacono", etap == "gotowe");
        dodaj("z_emailem", email);
        dodaj("z_adresem", list);
        dodaj("z_trescia", z_trescia.count(fid) > 0);
        // A company with both channels adds one to "z_emailem", one to "z_adresem" and only one
        // here, so this figure can be less than the sum of the other two.
        dodaj("z_kontaktem", email || list);
        if (szukanie) {
            dodaj("gotowe", do_akceptacji.count(fid) > 0);
            dodaj("czeka", etap == "czeka");
        }
    }
    return s;
}

// Why an idle worker prepares nothing: "porcja" (what was ordered is prepared), "kanal" (no
// company without an open item has a channel the settings let it write to), "prog" (those that
// have one score below the threshold) or "nowe" (every company is done).
std::string bez_pracy(Baza& B, const json& u, std::optional<long long> reszta) {
    // Only an order that is present and used up ends here; with no value for the remainder the
    // companies are examined.
    if (reszta && *reszta == 0) return "porcja";
    // The threshold goes in first because its placeholder, in the select list, precedes those of
    // the item statuses in the subquery.
    Parametry a{min_ocena(u)};
    std::string kanal = "(";
    kanal +=
        ustawienia::listy_wlaczone(u) ? kanaly::sql_z_kontaktem() : kanaly::sql_email_dostepny();
    kanal += " = 1)";
    std::string sql = "SELECT count(*) n, sum(" + kanal + ") k, sum(" + kanal +
                      " AND ocena >= ?) p FROM firmy WHERE " + _w_zakresie() +
                      " AND id NOT IN (SELECT firma_id FROM drafty WHERE status IN (";
    sql += serwer::znaczniki_aktywnych(a);
    sql += "))";
    const auto w = B.q(sql, a);
    // Each count is a subset of the one before, so the first zero names the narrowest obstacle:
    // with n=5, k=3, p=0 the answer is "prog". A company without a score fails the comparison and
    // is not in p.
    if (w.empty() || liczba(w.front()["n"]) == 0) return "nowe";
    if (liczba(w.front()["k"]) == 0) return "kanal";
    if (liczba(w.front()["p"]) == 0) return "prog";
    return "nowe";
}

}  // namespace

// Without a region the settings are not used and channels come from flagi_kanalow; with one, they
// come from each company's stored record or its contacts.
json statystyki(Baza& B, std::optional<std::string> region, const json& u,
                std::optional<std::int64_t> szukanie) {
    if (!region || region->empty()) return jednym_zapytaniem(B, szukanie);
    return po_firmie(B, *region, u, szukanie);
}

// Limited to the current search when there is one, otherwise taken over all companies; the scope
// condition of the other counts is not applied.
long long _czeka_firm(Baza& B) {
    auto szukanie = B.biezace_szukanie();
    std::string sql = "SELECT count(*) n FROM firmy WHERE wzbogacono='czeka'";
    Parametry a;
    if (szukanie) {
        sql += Z_SZUKANIA;
        a.push_back(*szukanie);
    }
    auto w = B.q(sql, a);
    return w.empty() ? 0 : liczba(w.front()["n"]);
}

json pasek(std::string_view pid, Baza& B, const json& u) {
    // One copy serves the whole answer, so the working flag, the waiting text and the idle test
    // below describe the same moment.
    const StanProfilu st = stan(pid);
    // Has to come before the order's stored values are read further down.
    inicjuj_zlecenie(B);
    const auto zostalo_pakietu = gemini::zostalo_wiadomosci();
    const bool pakiet_pusty = zostalo_pakietu && *zostalo_pakietu <= 0;
    std::string kod;
    // The code stays empty unless the worker waits. It is derived from the limits at the time of
    // this request, not stored with the waiting text.
    if (!st.czeka.empty())
        kod = !gemini::limit().empty() || pakiet_pusty ? "pakiet" : "wyszukiwanie";

    // Called without a search, so the result has no "czeka" count and the key is free for the
    // waiting text set below.
    json w = statystyki(B, std::nullopt, u);
    w["wlaczone"] = wlaczone(u);
    w["pracuje"] = st.pracuje;
    w["czeka"] = st.czeka;
    w["czeka_kod"] = kod;
    const auto budzet = gemini::zostalo_wiadomosci();
    w["budzet_firm"] = budzet ? json(*budzet) : json(nullptr);
    const auto wiad = gemini::wiadomosci();
    w["wiadomosci"] = wiad ? *wiad : json(nullptr);
    const auto zlecono = B.stale(ZLECONO);
    const auto przygotowano = B.stale(PRZYGOTOWANO).value_or(0);
    // Computed from the two values just read, so the ordered, prepared and remaining figures in
    // the answer belong together.
    const auto reszta = zostalo(zlecono, przygotowano);
    w["przygotowanie"] = {{"ile", ile_wiadomosci(u)},
                          {"zlecono", zlecono ? json(*zlecono) : json(nullptr)},
                          {"przygotowano", przygotowano},
                          {"zostalo", reszta ? json(*reszta) : json(nullptr)},
                          {"czeka_firm", _czeka_firm(B)}};
    // Only an idle worker that is switched on and waits for nothing has a reason to give.
    const bool bezczynny = w["wlaczone"].get<bool>() && !st.pracuje && st.czeka.empty();
    w["bez_pracy"] = bezczynny ? bez_pracy(B, u, reszta) : "";
    w["prog"] = min_ocena(u);
    return w;
}

// An empty town widens the summary to the whole profile; null is returned when no company is
// counted.
json podsumowanie_miasta(Baza& B, const json& u) {
    const std::string miasto =
        tekst::strip(tekst::str_pola(tekst::wartosc_pola(u, "odbiorcy"), "region"));
    json s = statystyki(B, miasto.empty() ? std::nullopt : std::optional<std::string>(miasto), u);
    if (s["razem"].get<long long>() == 0) return nullptr;

    long long w_rejestrze = 0;
    if (!miasto.empty()) {
        // The lookup uses the lower-cased town, while the answer returns it as written in the
        // settings.
        auto w = B.q("SELECT sum(razem) n FROM pokrycia WHERE miasto=?", {tekst::lower(miasto)});
        if (!w.empty()) w_rejestrze = liczba(w.front()["n"]);
    }
    // Reached with no town, no coverage rows or a zero total. The substitute counts every company
    // with the source "ceidg", whatever its town.
    if (w_rejestrze == 0) {
        auto w = B.q("SELECT count(*) n FROM firmy WHERE zrodlo='ceidg'");
        w_rejestrze = w.empty() ? 0 : liczba(w.front()["n"]);
    }
    std::vector<std::string> branze;
    for (const json& b : ustawienia::branze_profilu(u)) {
        // Only the first three trades are named: of five, the last two are left out.
        if (branze.size() == 3) break;
        branze.push_back(tekst::str_pola(b, "nazwa"));
    }
    return {{"miasto", miasto},
            {"branze", tekst::join(branze, ", ")},
            {"w_rejestrze", w_rejestrze},
            {"aktywnych", s["razem"]},
            {"z_emailem", s["z_emailem"]},
            {"z_adresem", s["z_adresem"]},
            {"z_trescia", s["z_trescia"]},
            {"z_kontaktem", s["z_kontaktem"]}};
}

}  // namespace pelta::wzbogacanie

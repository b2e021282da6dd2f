/*
 * Runs a campaign from the profile's settings to finished queue items, inside one background task.
 * Industries are searched one by one in Places, on the map and in the CEIDG register, and the ids
 * gathered in nowe_ are then analysed. From the analysed companies above the score threshold come
 * the candidates in kand_, with the kind of message for each in rodzaje_; the contact search may
 * append more before the items are written and the summary composed. The phases share the fields
 * of one object and depend on running in that order. The free functions at the top make the choice
 * and the ordering without that object, taking the database and the gateway calls as arguments.
 */
#include "pelta/serwer/kampania.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "pelta/badania.hpp"
#include "pelta/bledy.hpp"
#include "pelta/bramka.hpp"
#include "pelta/czas.hpp"
#include "pelta/gemini.hpp"
#include "pelta/i18n.hpp"
#include "pelta/kanaly.hpp"
#include "pelta/katalog.hpp"
#include "pelta/serwer/kontakty.hpp"
#include "pelta/serwer/zadania.hpp"
#include "pelta/ustawienia.hpp"
#include "pelta/wzbogacanie.hpp"
#include "pelta/zrodla.hpp"
#include "pelta/zrodla_ceidg.hpp"

namespace pelta::serwer {

using i18n::tl;
using i18n::tl_pl;
using tekst::tylko_tekst_pola;
using tekst::wartosc_pola;

// The cheap question comes first: when ma_email says no, neither the card nor the gateway is
// touched.
bool mail_mozliwy(baza::Baza& B, const json& u, std::int64_t fid, const Bramka& g) {
    if (!ma_email(B, fid)) return false;
    auto karta = B.firma(fid);
    if (!karta) return false;
    // A name that is missing, null or not a string becomes an empty string, so the rules are still
    // asked instead of get throwing.
    std::string nazwa =
        karta->value("nazwa", json("")).is_string() ? (*karta)["nazwa"].get<std::string>() : "";
    // The two branches differ in value category, so the conditional yields a temporary copy;
    // binding it to a const reference keeps it alive to the end of the function.
    const json& kontakty = karta->contains("kontakty") ? (*karta)["kontakty"] : json::array();
    for (const auto& k : kontakty) {
        if (!k.contains("email") || !k["email"].is_string() ||
            k["email"].get<std::string>().empty())
            continue;
        if (g.adres_dopuszczalny(k["email"].get<std::string>(), B, u, nazwa, fid).empty())
            return true;
    }
    return false;
}

// Mail wins whenever one address passes. The channel record is computed only after mail has failed
// and letters are on, so a company with a usable e-mail never becomes a letter.
std::optional<std::string> rodzaj_pozycji(baza::Baza& B, const json& u, std::int64_t fid,
                                          bool listy_wl, const Bramka& g) {
    if (mail_mozliwy(B, u, fid, g)) return "mail";
    if (!listy_wl) return std::nullopt;
    auto r = g.dla_firmy(B, u, fid);
    if (!r || !r->is_object()) return std::nullopt;
    const json* ok = &*r;
    // Walks down to kanaly.list.ok one key at a time. A missing key or a level that is not an
    // object means no letter, and at the end only a boolean true counts, not 1 or a text.
    for (const char* k : {"kanaly", "list", "ok"}) {
        if (!ok->is_object() || !ok->contains(k)) return std::nullopt;
        ok = &(*ok)[k];
    }
    if (ok->is_boolean() && ok->get<bool>()) return "list";
    return std::nullopt;
}

// Each kind has its own counter, so a full mail cap does not stop later letters. An id with no
// kind in rodzaje is dropped, which wybierz relies on. With caps of one mail and one letter, ids 1
// (mail), 2 (mail), 3 (list) and 4 (no kind) give 1 and 3.
std::vector<std::int64_t> _pulap(const std::vector<std::int64_t>& kand,
                                 const std::map<std::int64_t, std::string>& rodzaje,
                                 long long maks_maili, long long maks_listow) {
    long long maile = 0, listy = 0;
    std::vector<std::int64_t> w;
    for (auto id : kand) {
        auto it = rodzaje.find(id);
        std::string r = it == rodzaje.end() ? "" : it->second;
        if (r == "list" && listy < maks_listow) {
            ++listy;
            w.push_back(id);
        } else if (r == "mail" && maile < maks_maili) {
            ++maile;
            w.push_back(id);
        }
    }
    return w;
}

std::vector<std::int64_t> kolejnosc_kandydatow(baza::Baza& B, std::string_view sql,
                                               const baza::Parametry& par) {
    const auto biezace = B.biezace_szukanie();
    const auto wiersze = B.q(sql, par);
    // Membership is read into sets up front, so the sort keys need no query per row.
    std::unordered_set<std::int64_t> w_szukaniu, z_kontaktem;
    // With no current search the set stays empty, all rows tie on the first key and the contact
    // decides.
    if (biezace)
        for (const auto& r :
             B.q("SELECT firma_id FROM szukania_firmy WHERE szukanie=?", {*biezace}))
            w_szukaniu.insert(r["firma_id"].get<std::int64_t>());
    for (const auto& r : B.q("SELECT id FROM firmy WHERE " + kanaly::sql_z_kontaktem() + " = 1"))
        z_kontaktem.insert(r["id"].get<std::int64_t>());

    struct Kandydat {
        std::int64_t id;
        bool szukanie, kontakt;
        json ocena;  // as stored: an absent score never shares a run with a score of 0
        // Negated so that an ascending comparison puts the better score first: 80 becomes -80 and
        // precedes -60. A score that is not a number sorts as 0.
        double klucz_oceny;
        // Points into wiersze, which must stay unchanged and alive for as long as the candidates
        // are used.
        const json* wiersz;
    };
    std::vector<Kandydat> k;
    k.reserve(wiersze.size());
    for (const auto& w : wiersze) {
        const std::int64_t id = w["id"].get<std::int64_t>();
        const json ocena = tekst::wartosc_pola(w, "ocena");
        k.push_back({id, w_szukaniu.count(id) > 0, z_kontaktem.count(id) > 0, ocena,
                     ocena.is_number() ? -ocena.get<double>() : 0.0, &w});
    }
    // The sort has to be stable: rows equal on all three keys keep the order of the SQL, and that
    // order decides which industry starts a round below.
    std::stable_sort(k.begin(), k.end(), [](const Kandydat& a, const Kandydat& b) {
        if (a.szukanie != b.szukanie) return a.szukanie;
        if (a.kontakt != b.kontakt) return a.kontakt;
        return a.klucz_oceny < b.klucz_oceny;
    });

    // The industry key looks the catalogue up; rows share few type lists, so each is named once.
    std::unordered_map<std::string, std::string> klucze;
    // Returns a reference into klucze. Elements of an unordered_map do not move on a rehash, so it
    // stays valid while further keys are added.
    auto klucz = [&klucze](const json& w) -> const std::string& {
        const json typy = tekst::wartosc_pola(w, "typy");
        auto [it, nowy] = klucze.try_emplace(typy.dump());
        if (nowy) it->second = wzbogacanie::klucz_branzy(typy);
        return it->second;
    };
    std::vector<std::int64_t> wynik;
    wynik.reserve(k.size());
    // Takes one run [od, do_) at a time. The score is compared as stored, so neighbours with 0 and
    // with no score sort as equals but still fall into separate runs.
    for (std::size_t od = 0; od < k.size();) {
        std::size_t do_ = od;
        while (do_ < k.size() && k[do_].szukanie == k[od].szukanie &&
               k[do_].kontakt == k[od].kontakt && k[do_].ocena == k[od].ocena)
            ++do_;
        // Industries in the order of their first row; each gives one id per round.
        std::vector<std::vector<std::int64_t>> branze;
        std::unordered_map<std::string, std::size_t> numer;
        for (std::size_t i = od; i < do_; ++i) {
            // numer maps an industry to its place in branze; try_emplace offers the next free
            // index and keeps the old one for an industry already met.
            auto [it, nowa] = numer.try_emplace(klucz(*k[i].wiersz), branze.size());
            if (nowa) branze.emplace_back();
            branze[it->second].push_back(k[i].id);
        }
        // Earlier runs have already put exactly od ids into wynik, so the run is used up when the
        // size reaches do_. For ids 1, 2, 3 of industry A and 4 of industry B the rounds give 1,
        // 4, then 2, then 3; an industry that has run out is passed over.
        for (std::size_t runda = 0; wynik.size() < do_; ++runda)
            for (const auto& b : branze)
                if (runda < b.size()) wynik.push_back(b[runda]);
        od = do_;
    }
    return wynik;
}

// --- the campaign task -----------------------------------------------------------------------

const char* const KOMUNIKAT_MAPA_CZESCIOWO = i18n::N_(
    "Mapa odpowiedziała częściowo: część obszaru nie została sprawdzona, więc wyników może być "
    "mniej niż zwykle. Możesz powtórzyć szukanie na mapie.");
const char* const UWAGA_CEIDG = i18n::N_(
    "CEIDG daje adresy pocztowe i status firm, rzadko e-mail. Firmy tylko z adresem trafiają do "
    "kanału list.");

namespace {

// Register requests of one campaign, shared out over its industries.
constexpr long LIMIT_CEIDG_KAMPANII = 24;
// Below this many register requests left today the campaign stops asking the register.
constexpr long long MALO_CEIDG = 5;
// Map attempts per industry when the register is not used.
constexpr int OSM_PROBY_BRANZY = 3;
// Companies with a site analysed in one slice.
constexpr std::size_t ANALIZA_PORCJA = 25;

// Anything but an array gives an empty list, so callers can hand over a setting that may be
// absent.
std::vector<std::string> teksty(const json& lista) {
    std::vector<std::string> w;
    if (lista.is_array())
        for (const auto& x : lista) w.push_back(tekst::str_py(x));
    return w;
}

// One campaign run: the state its three phases share. Only the task's own thread touches it;
// each write of the record is one locked step, so a reader never sees a half-made entry.
class Kampania {
  public:
    // Checks and converts the settings for the whole run. It throws before any phase starts, so a
    // refused campaign opens no search. u_ is read once, which keeps the decisions made here on
    // the same settings even if the profile is edited meanwhile.
    Kampania(Zadanie& z, const std::string& pid, const json& p)
        : z_(z), pid_(pid), u_(ustawienia::wczytaj(pid)), B_(baza::baza(pid)) {
        ponow_osm_ = p.is_object() && wartosc_pola(p, "ponow") == "osm";
        o_ = wartosc_pola(u_, "odbiorcy");
        // Trimmed, so a region of spaces only counts as missing and needs a circle instead.
        region_ = tekst::strip(tekst::str_lub_pusty(wartosc_pola(o_, "region")));
        obszar_ = zrodla::obszar_ok(wartosc_pola(o_, "obszar"));
        if (region_.empty() && obszar_.is_null()) throw ValueError(tl("Podaj miasto albo region"));
        if (obszar_.is_null())
            gdzie_ = region_;
        else
            gdzie_ =
                tl_pl("{r} + {km} km", {{"r", region_.empty() ? tl_pl("punkt na mapie") : region_},
                                        {"km", obszar_["km"]}});
        branze_ = ustawienia::branze_profilu(u_);
        if (!branze_.is_array() || branze_.empty())
            throw ValueError(tl("Wybierz co najmniej jedną branżę albo wpisz własną"));
        // Values that cannot be read as a whole number fall back to a threshold of 40, 30 mails
        // and 10 letters. A negative letter cap becomes 0.
        prog_ = tekst::int_py(wartosc_pola(o_, "min_ocena")).value_or(40);
        maks_ = tekst::int_py(wartosc_pola(o_, "maks_maili")).value_or(30);
        maks_listow_ = std::max(0LL, tekst::int_py(wartosc_pola(o_, "maks_listow")).value_or(10));
        listy_wl_ = ustawienia::listy_wlaczone(u_);
        // A total replaces the two separate caps. Each kind may then fill it alone and przytnij
        // cuts the sum: with 20 set, up to 20 mails and 20 letters pass the first cut, but 20
        // items remain. With letters off their cap is 0.
        if (!wartosc_pola(o_, "ile_wiadomosci").is_null()) {
            razem_max_ = wzbogacanie::ile_wiadomosci(u_);
            maks_ = *razem_max_;
            maks_listow_ = listy_wl_ ? *razem_max_ : 0;
        }
    }

    // When napisz returns false the summary is skipped, because it would overwrite the block's
    // text in the record's description.
    void uruchom() {
        szukaj();
        analizuj();
        wybierz();
        szukaj_kontaktow();
        if (!napisz()) return;
        podsumuj();
    }

  private:
    Zadanie& z_;
    const std::string pid_;
    const json u_;
    baza::Baza& B_;
    // Binds the real gateway functions; the free functions above see only these two calls.
    const Bramka g_{bramka::adres_dopuszczalny, kanaly::dla_firmy};
    bool ponow_osm_ = false;
    json o_, obszar_, branze_;
    std::string region_, gdzie_;
    // The full list is kept here because each change writes the whole array into the record.
    json ostrzezenia_ = json::array();

    // search phase
    std::int64_t szukanie_ = 0;
    // Ids in the order they were added. The search fills it, analizuj adds older unanalysed
    // companies and filters it, and podsumuj counts over the result.
    std::vector<std::int64_t> nowe_;
    // Shared by the register calls of all industries through a pointer, so requests add up over
    // the run. A null pozostalo means the remaining number is not known yet.
    json stan_ceidg_ = {{"zapytan", 0}, {"pozostalo", nullptr}};
    // Once true, the remaining industries skip the map.
    bool osm_padl_ = false;
    int osm_udane_ = 0, osm_z_rzedu_ = 0;
    std::vector<std::string> osm_nieudane_;
    std::optional<std::string> ostatni_osm_;

    // analysis and queue filling
    long long prog_, maks_, maks_listow_;
    // Set only when the profile gives one total for both kinds; empty means the two caps apply
    // separately.
    std::optional<long long> razem_max_;
    bool listy_wl_;
    std::vector<std::int64_t> kand_;
    std::map<std::int64_t, std::string> rodzaje_;
    long long gotowe_ = 0, gotowe_listy_ = 0, niepewne_ = 0;

    bool ostrzezono(const std::string& kod) const {
        return std::any_of(ostrzezenia_.begin(), ostrzezenia_.end(),
                           [&](const json& o) { return o["kod"] == kod; });
    }
    // One warning per kod: the first text stays and later ones are dropped, so a problem met in
    // several industries shows once. ponow, when given, names the phase the campaign can repeat.
    void ostrzez(const std::string& kod, const std::string& tekst, const std::string& ponow = {}) {
        if (ostrzezono(kod)) return;
        json w = {{"kod", kod}, {"tekst", tekst}};
        if (!ponow.empty()) w["ponow"] = ponow;
        ostrzezenia_.push_back(std::move(w));
        z_.ustaw("ostrzezenia", ostrzezenia_);
    }
    bool bez_draftu(std::int64_t fid) { return !_aktywna_pozycja(B_, fid); }
    // True on an explicit limit flag or when fewer than MALO_CEIDG requests are left: 4 stops, 5
    // does not. An unknown or unreadable remainder does not stop, since the fallback equals the
    // bound.
    bool limit_ceidg() const {
        const json& zostalo = wartosc_pola(stan_ceidg_, "pozostalo");
        return tekst::prawda(wartosc_pola(stan_ceidg_, "limit")) ||
               (!zostalo.is_null() && tekst::int_py(zostalo).value_or(MALO_CEIDG) < MALO_CEIDG);
    }
    // The class writes its log entries only through here, so each text passes bez_sekretow with
    // the settings first. Keep new entries on this path.
    void log(const char* typ, const std::string& opis) { B_.log(typ, bez_sekretow(opis, u_)); }

    // --- search ------------------------------------------------------------------------------

    void szukaj() {
        ostrzezenia_ = json::array();
        z_.ustaw({{"ostrzezenia", ostrzezenia_}, {"etap", "szukam"}});
        // A map retry adds to the current search, so what it finds stands beside the earlier
        // results in kolejnosc_kandydatow. If there is no current search, even a retry opens a new
        // one.
        auto biezace = ponow_osm_ ? B_.biezace_szukanie() : std::nullopt;
        szukanie_ = biezace ? *biezace : B_.nowe_szukanie();
        const std::size_t n = branze_.size();
        for (std::size_t i = 1; i <= n; ++i) {
            szukaj_branzy(branze_[i - 1], i, n);
            // No pause after the last industry, nor in a map retry.
            if (i < n && !ponow_osm_) czas::spij(PRZERWA_BRANZ);
        }
        po_szukaniu();
    }

    // Places is asked first and the map only when Places brought nothing, whether it was
    // unavailable, failed or came back empty. The register then works on that list, except in a
    // map retry.
    void szukaj_branzy(const json& b, std::size_t i, std::size_t n) {
        const std::string nazwa = tekst::str_lub_pusty(wartosc_pola(b, "nazwa"));
        const std::string places = tekst::str_lub_pusty(wartosc_pola(b, "places"));
        const json pola = {{"i", i}, {"p1", n}, {"p2", nazwa}, {"region", gdzie_}};
        const std::string opis = tl_pl("Szukam {i}/{p1}: {p2} · {region}", pola);
        z_.opis(opis);
        json firmy = json::array();

        if (!ponow_osm_ && _places_dostepne(u_, B_)) {
            // With a circle the phrase leaves out the region, because the circle is passed as its
            // own argument.
            const std::string fraza = obszar_.is_null() ? places + " " + region_ : places;
            try {
                firmy = _z_places(u_, B_, fraza, 60, obszar_);
            } catch (const std::exception& e) {
                // A Places error costs only this source: it is logged and the empty list sends the
                // industry on to the map.
                log("szukaj", linia_places(nazwa, e));
                firmy = json::array();
            }
        }
        if (firmy.empty() && !osm_padl_) firmy = z_mapy(b, nazwa, pola);
        if (!ponow_osm_) firmy = z_rejestru(b, nazwa, places, opis, firmy, n);
        for (const auto& f : firmy) {
            // Copied so that the search id can be added; it ties the company to this run's search.
            // Only companies for which dodaj_firme returns an id enter nowe_.
            json r = f;
            r["szukanie"] = szukanie_;
            if (auto id = B_.dodaj_firme(r)) nowe_.push_back(*id);
        }
    }

    json z_mapy(const json& b, const std::string& nazwa, const json& pola) {
        const auto tagi = teksty(ustawienia::tagi_osm(b));
        std::vector<std::string> slowa = teksty(wartosc_pola(b, "osm_slowa"));
        // Without tags and words the industry's own name becomes the search word, so the query is
        // never left without a criterion.
        if (slowa.empty() && tagi.empty()) slowa = {nazwa};
        z_.ustaw({{"etap", "szukam"},
                  {"opis",
                   tl_pl("Szukam {i}/{p1}: {p2} · {region} · mapa OpenStreetMap (czasem odpowiada "
                         "kilka minut)",
                         pola)}});
        // With the register on, an industry gets a single map attempt; otherwise up to
        // OSM_PROBY_BRANZY, with OSM_PRZERWA_BRANZY seconds between them.
        const int proby = _ceidg_wlaczone(u_) ? 1 : OSM_PROBY_BRANZY;
        for (int proba = 0; proba < proby; ++proba) {
            try {
                auto w = zrodla::osm(region_, tagi, slowa, 150, obszar_);
                B_.licz("osm", 1);
                ++osm_udane_;
                osm_z_rzedu_ = 0;
                // A partial answer still counts as a success and its companies are used. The
                // warning carries "osm", the value of ponow that the constructor recognises as a
                // map retry.
                if (w.czesciowo) {
                    log("szukaj", tl(KOMUNIKAT_MAPA_CZESCIOWO) + " (" + nazwa + ")");
                    ostrzez("osm_czesciowo", tl(KOMUNIKAT_MAPA_CZESCIOWO), "osm");
                }
                return w.firmy;
            } catch (const zrodla::OsmBlad& e) {
                log("szukaj", tl_pl("{blad} ({nazwa}, próba {n}/{z}; {szczegoly})",
                                    {{"blad", e.what()},
                                     {"nazwa", nazwa},
                                     {"n", std::to_string(proba + 1)},
                                     {"z", std::to_string(proby)},
                                     {"szczegoly", e.szczegoly()}}));
                ostatni_osm_ = e.what();
                // Only the last failed attempt goes past this point, so an industry is counted as
                // failed once, not once per attempt.
                if (proba + 1 < proby) {
                    czas::spij(OSM_PRZERWA_BRANZY);
                    continue;
                }
                osm_nieudane_.push_back(nazwa);
                // With single attempts one failed industry is enough to give up the map; with
                // three attempts it takes two industries in a row. A success in between resets the
                // count.
                if (++osm_z_rzedu_ >= (proby == 1 ? 1 : 2)) osm_padl_ = true;
            } catch (const std::exception& e) {
                // Other errors are not retried and do not enter osm_nieudane_, so they neither
                // switch the map off nor lead to the closing map warning.
                log("szukaj", "OpenStreetMap (" + nazwa + "): " + e.what());
                break;
            }
        }
        return json::array();
    }

    // Returns the list to store for the industry. At the limit that is the incoming list
    // unchanged, so results of Places or the map are not lost.
    json z_rejestru(const json& b, const std::string& nazwa, const std::string& places,
                    const std::string& opis, const json& firmy, std::size_t n) {
        if (limit_ceidg()) {
            // The log is written before ostrzez records the kod; the other way round the check
            // would always find it and nothing would be logged.
            if (!ostrzezono("ceidg_limit")) log("szukaj", tl(zrodla::KOMUNIKAT_LIMIT_CEIDG));
            ostrzez("ceidg_limit", tl(zrodla::KOMUNIKAT_LIMIT_CEIDG));
            return firmy;
        }
        // z_mapy may have left its own map text in the record, so the general progress text is put
        // back.
        z_.opis(opis);
        OpcjeCeidg oc;
        oc.obszar = obszar_;
        oc.kody = wartosc_pola(b, "pkd");
        // The campaign's 24 requests are split evenly: 5 industries get 4 each, while 30 would get
        // 0 and are raised to 1. The circle budget below is shared the same way, with a floor of
        // 500.
        oc.limit = std::max<long>(1, LIMIT_CEIDG_KAMPANII / static_cast<long>(n));
        oc.stan = &stan_ceidg_;
        oc.kolo_maks = std::max<long>(500, KOLO_MAKS_KAMPANII / static_cast<long>(n));
        oc.szukanie = szukanie_;
        // No dictionary key joins a name and a progress text: the record keeps both as fragments,
        // so the progress part is read in the reader's language.
        oc.opis = [this, nazwa](const std::string& t) {
            z_.ustaw({{"opis", nazwa + ": " + i18n::tl_zapisany(t)},
                      {"opis_tl", json::array({nazwa + ": ", t})}});
        };
        json wynik = _z_ceidg(u_, B_, json(region_), {nazwa, places}, firmy, oc);
        const json& blad = wartosc_pola(stan_ceidg_, "blad_ceidg");
        // The state outlives the call, so an error of an earlier industry may still be in it;
        // ostrzez drops the repeat by its kod.
        if (tekst::prawda(blad))
            ostrzez(tekst::str_lub_pusty(wartosc_pola(blad, "kod")),
                    tekst::str_lub_pusty(wartosc_pola(blad, "tekst")));
        // Catches a limit reached during this very call. As the warning now exists, the next
        // industry returns at the top without logging again.
        if (limit_ceidg()) {
            log("szukaj", tl(zrodla::KOMUNIKAT_LIMIT_CEIDG));
            ostrzez("ceidg_limit", tl(zrodla::KOMUNIKAT_LIMIT_CEIDG));
        }
        return wynik;
    }

    void po_szukaniu() {
        bool z_rejestru_firm = false;
        if (!nowe_.empty()) {
            // Looks at no more than the first 500 new ids, which bounds the number of placeholders
            // in the statement.
            const std::size_t k = std::min<std::size_t>(500, nowe_.size());
            z_rejestru_firm = !B_.q("SELECT 1 FROM firmy WHERE zrodlo='ceidg' AND id IN (" +
                                        baza::znaczniki(k) + ") LIMIT 1",
                                    baza::Parametry(nowe_.begin(), nowe_.begin() + k))
                                   .empty();
        }
        // The user is warned only when no map query succeeded and the register supplied none of
        // the new companies checked. Otherwise there are results to work with and the silent
        // industries are only logged.
        if (!osm_nieudane_.empty() && osm_udane_ == 0 && ostatni_osm_ && !z_rejestru_firm)
            ostrzez("osm", *ostatni_osm_, "osm");
        else if (!osm_nieudane_.empty())
            log("szukaj", tl_pl("Mapa nie odpowiedziała dla branż: {branze} (reszta wyników jest)",
                                {{"branze", tekst::join(osm_nieudane_, ", ")}}));
        z_.ustaw("ceidg_zapytan", wartosc_pola(stan_ceidg_, "zapytan"));
        // The coverage downloads of this run settle once their companies were checked.
        B_.odblokuj_rozliczenia();
    }

    // --- analysis ----------------------------------------------------------------------------

    void analizuj() {
        // The set keeps an older company from entering twice when this run's search has just added
        // it.
        std::unordered_set<std::int64_t> jest(nowe_.begin(), nowe_.end());
        // Older companies join only while in scope: one the user excluded or rejected is neither
        // analysed, written to nor counted by the run.
        for (const auto& w : B_.q("SELECT id FROM firmy WHERE analiza IS NULL AND status NOT IN "
                                  "('odrzucona','wykluczona') ORDER BY id LIMIT 300"))
            if (jest.insert(w["id"].get<std::int64_t>()).second)
                nowe_.push_back(w["id"].get<std::int64_t>());
        // nowe_ itself is replaced, so companies filtered out here are missing from the analysis
        // and from the figures in podsumuj.
        nowe_ = bez_czekajacych_na_geo(B_, nowe_);
        // A failed address check is logged and the campaign goes on with the list as it is.
        try {
            sprawdz_adresy(B_, nowe_, region_, obszar_);
        } catch (const std::exception& e) {
            log("szukaj",
                tl_pl("sprawdzanie adresów pominięte ({blad})", {{"blad", opis_bledu(e, 120)}}));
        }
        z_.ustaw(
            {{"etap", "strony"},
             {"opis", tl_pl("Nowych firm: {p0}. Analizuję ich strony", {{"p0", nowe_.size()}})}});
        if (nowe_.empty()) return;

        std::unordered_set<std::int64_t> www;
        // The ids travel as one JSON array in a single parameter, so the length of the list does
        // not change the statement.
        for (const auto& w :
             B_.q("SELECT id FROM firmy WHERE id IN (SELECT value FROM json_each(?)) "
                  "AND coalesce(www,'')<>''",
                  {tekst::dumps(json(nowe_))}))
            www.insert(w["id"].get<std::int64_t>());
        std::vector<std::int64_t> bez_strony, ze_strona;
        for (auto id : nowe_) (www.count(id) ? ze_strona : bez_strony).push_back(id);
        // Companies without a site are handled in one call; slicing and the early stop below
        // concern only those with a site.
        if (!bez_strony.empty()) _analizuj(z_, pid_, bez_strony, baza::Pisarz::analiza_kampanii);

        // Aims at three good companies per mail, but at least 10: a cap of 30 gives 90, a cap of 2
        // gives 10.
        const long long potrzeba = std::max(10LL, 3 * maks_);
        std::unordered_set<std::int64_t> z_adresem;
        for (const auto& w :
             B_.q("SELECT DISTINCT firma_id FROM kontakty WHERE coalesce(email,'')<>''"))
            z_adresem.insert(w["firma_id"].get<std::int64_t>());
        // Companies with a known e-mail move to the front, both groups keeping their order, so an
        // early stop leaves out those without one first.
        std::stable_partition(ze_strona.begin(), ze_strona.end(),
                              [&](std::int64_t id) { return z_adresem.count(id) > 0; });
        // The count is taken anew before each slice and covers the whole database, so good
        // companies from earlier runs can end the loop before the first slice.
        for (std::size_t s = 0; s < ze_strona.size(); s += ANALIZA_PORCJA) {
            auto w = B_.q(
                "SELECT count(*) n FROM firmy WHERE status='analizowana' AND ocena >= ? AND "
                "coalesce(www,'')<>''",
                {prog_});
            if (w[0]["n"].get<long long>() >= potrzeba) break;
            // The last slice may be shorter: 60 sites give 0-25, 25-50 and 50-60.
            const auto koniec = ze_strona.begin() +
                                static_cast<long>(std::min(s + ANALIZA_PORCJA, ze_strona.size()));
            _analizuj(z_, pid_,
                      std::vector<std::int64_t>(ze_strona.begin() + static_cast<long>(s), koniec),
                      baza::Pisarz::analiza_kampanii);
        }
    }

    // --- candidates --------------------------------------------------------------------------

    void przytnij() {
        // Caps per kind come first, then the total. Both cuts keep the order, so the lowest placed
        // candidates go. It runs again after the contact search, which appends to kand_.
        kand_ = _pulap(kand_, rodzaje_, maks_, listy_wl_ ? maks_listow_ : 0);
        if (razem_max_ && static_cast<long long>(kand_.size()) > *razem_max_)
            kand_.resize(static_cast<std::size_t>(*razem_max_));
    }

    void wybierz() {
        // Orders the total if one is set, otherwise mails plus letters, for example 30 + 10 = 40.
        // A map retry orders nothing.
        if (!ponow_osm_)
            wzbogacanie::zlec_porcje(
                B_, razem_max_ ? *razem_max_ : maks_ + (listy_wl_ ? maks_listow_ : 0));
        kand_ = kolejnosc_kandydatow(B_,
                                     "SELECT id, typy, ocena FROM firmy WHERE status='analizowana' "
                                     "AND ocena >= ? ORDER BY ocena DESC",
                                     {prog_});
        // Skipped companies stay in kand_ for the moment; they just get no entry in rodzaje_, and
        // przytnij then drops them. Without that call they would reach napisz.
        for (auto fid : kand_) {
            if (!bez_draftu(fid)) continue;
            auto f = B_.firma(fid);
            if (f && niepotwierdzona(*f)) continue;
            if (auto r = rodzaj_pozycji(B_, u_, fid, listy_wl_, g_)) rodzaje_[fid] = *r;
        }
        przytnij();
    }

    // Whatever is not marked as a letter counts as a mail, including an id with no kind.
    long long maili() const {
        return std::count_if(kand_.begin(), kand_.end(), [&](std::int64_t id) {
            auto it = rodzaje_.find(id);
            return it == rodzaje_.end() || it->second != "list";
        });
    }
    // A full letter cap alone does not count as full, since a found contact can still add a mail.
    bool pelno() const {
        return maili() >= maks_ ||
               (razem_max_ && static_cast<long long>(kand_.size()) >= *razem_max_);
    }

    void szukaj_kontaktow() {
        if (pelno() || !badania::kontakt_mozliwy(u_, B_)) return;
        std::unordered_set<std::int64_t> wybrane(kand_.begin(), kand_.end());
        std::vector<std::int64_t> bez;
        // Companies marked brak_kontaktu are included here, unlike in wybierz, because a found
        // address can make them usable again.
        for (const auto& w : B_.q("SELECT id FROM firmy WHERE status IN ('analizowana', "
                                  "'brak_kontaktu') AND ocena >= ? ORDER BY ocena DESC",
                                  {prog_})) {
            const std::int64_t fid = w["id"].get<std::int64_t>();
            if (wybrane.count(fid)) continue;
            auto f = B_.firma(fid);
            if (f && kandydat_kontaktu(B_, *f) && bez_draftu(fid)) bez.push_back(fid);
        }
        const std::size_t n = bez.size();
        z_.ustaw({{"z", n}, {"postep", 0}});
        for (std::size_t i = 1; i <= n; ++i) {
            // Asked before each company: every success adds a candidate, and the possibility of
            // searching can end midway.
            if (pelno() || !badania::kontakt_mozliwy(u_, B_)) break;
            const std::int64_t fid = bez[i - 1];
            // Read again instead of kept from the first loop, because earlier searches may take
            // long and the card can change or vanish meanwhile.
            auto f = B_.firma(fid);
            if (!f) continue;
            const std::string nazwa = tylko_tekst_pola(*f, "nazwa");
            z_.ustaw({{"postep", i},
                      {"opis", tl_pl("Szukam kontaktu {i}/{p1}: {p2}",
                                     {{"i", i}, {"p1", n}, {"p2", nazwa}})},
                      {"etap", "kontakty"}});
            try {
                // A found contact is not enough: status and score are checked afresh in the
                // database, and only a company now analysed and at or above the threshold joins.
                if (uzupelnij_kontakt(B_, u_, *f, region_) &&
                    !B_.q("SELECT 1 FROM firmy WHERE id=? AND status='analizowana' AND ocena >= ?",
                          {fid, prog_})
                         .empty()) {
                    // If no channel can be named the company is entered as a mail; with no kind at
                    // all, przytnij would drop it.
                    rodzaje_[fid] = rodzaj_pozycji(B_, u_, fid, listy_wl_, g_).value_or("mail");
                    kand_.push_back(fid);
                }
            } catch (const std::exception& e) {
                log("research", tl_pl("{nazwa}: szukanie kontaktu pominięte ({blad})",
                                      {{"nazwa", nazwa}, {"blad", opis_bledu(e, 120)}}));
            }
        }
        przytnij();
    }

    // --- research and queue items ------------------------------------------------------------

    // False when the model quota stopped the run (the record then holds the block's text).
    bool napisz() {
        const std::size_t n = kand_.size();
        z_.ustaw({{"z", n}, {"postep", 0}});
        for (std::size_t i = 1; i <= n; ++i) {
            const std::int64_t fid = kand_[i - 1];
            auto f = B_.firma(fid);
            z_.ustaw("postep", i);
            if (!f) continue;
            // Checked before each company, so items already written stay and the rest are not
            // begun. A block without a code is recorded as "ai".
            if (std::string blokada = gemini::limit(); !blokada.empty()) {
                std::string kod = gemini::limit_kod();
                z_.ustaw({{"opis", blokada}, {"limit", kod.empty() ? "ai" : kod}});
                return false;
            }
            const bool list = rodzaje_[fid] == "list";
            const std::string nazwa = tylko_tekst_pola(*f, "nazwa");
            const json pola = {{"i", i}, {"p1", n}, {"p2", nazwa}};
            z_.ustaw({{"etap", "tresci"},
                      {"opis", list ? tl_pl("Research i list {i}/{p1}: {p2}", pola)
                                    : tl_pl("Research i mail {i}/{p1}: {p2}", pola)}});
            // An error costs one company, not the run. A ValueError is logged as a refusal with
            // its own message, and its handler must stay ahead of the general one.
            try {
                napisz_firme(fid, *f, nazwa, list);
            } catch (const ValueError& e) {
                log("maile", linia_odmowy(nazwa, e.what()));
            } catch (const std::exception& e) {
                log("maile", tl_pl("{nazwa}: pominięta ({blad})",
                                   {{"nazwa", nazwa}, {"blad", opis_bledu(e, 120)}}));
            }
        }
        return true;
    }

    void napisz_firme(std::int64_t fid, const json& f, const std::string& nazwa, bool list) {
        json a = wartosc_pola(f, "analiza").is_object() ? f["analiza"] : json::object();
        // Research is done once per company and stored at once, so it survives a failure in the
        // writing step and a later run reuses it.
        if (!a.contains("research")) {
            a["research"] = badania::zbadaj(f, u_, B_);
            B_.x("UPDATE firmy SET analiza=? WHERE id=?", {tekst::dumps(a), fid});
        }
        const json& r = a["research"];
        // Only an explicit true rejects the company; a missing or null answer lets it continue.
        // The new status also takes it out of later candidate queries, which ask for analizowana.
        if (wartosc_pola(r, "zamknieta") == true) {
            B_.ustaw_status(fid, baza::Pisarz::research_kampanii, "odrzucona");
            log("research",
                tl_pl("{nazwa}: według sprawdzenia w sieci firma jest zamknięta, pominięta",
                      {{"nazwa", nazwa}}));
            return;
        }
        // Only an explicit false holds the company back. Its status stays as it is, so it can
        // still be written to by hand.
        if (wartosc_pola(r, "ta_sama_firma") == false) {
            ++niepewne_;
            log("research",
                tl_pl("{nazwa}: nie udało się potwierdzić firmy w sieci, mail czeka na ręczny "
                      "wybór w bazie firm",
                      {{"nazwa", nazwa}}));
            return;
        }
        const auto kto = baza::Pisarz::pozycja_kampanii;
        const Pozycja p = list ? nowy_list(pid_, fid, std::nullopt, std::nullopt, kto)
                               : nowy_draft(pid_, fid, std::nullopt, true, std::nullopt, kto);
        // An open item another task wrote for the company meanwhile is neither the campaign's
        // nor one more message of the batch.
        if (!p.nowa) return;
        ++(list ? gotowe_listy_ : gotowe_);
        wzbogacanie::policzono(B_);
    }

    // --- summary -----------------------------------------------------------------------------

    void podsumuj() {
        // Each sentence is a list of fragments rather than one joined text, so the record can keep
        // the translatable parts apart.
        std::vector<std::vector<std::string>> zdania;
        std::string uwaga;
        // Depends on the candidates, not on the items written: if all candidates were refused or
        // failed, the remark is left out even though the count is 0.
        if (kand_.empty())
            uwaga = listy_wl_ ? tl_pl(" (brak nowych firm z kontaktem powyżej progu oceny)")
                              : tl_pl(" (brak nowych firm z e-mailem powyżej progu oceny)");
        zdania.push_back(
            {tl_pl("Gotowe: {m} do zatwierdzenia", {{"m", maili_pl(gotowe_)}}), uwaga, "."});
        if (gotowe_listy_ > 0)
            zdania.push_back(
                {tl_pl("Listy do druku: {n} (firmy bez e-maila, tylko z adresem pocztowym).",
                       {{"n", gotowe_listy_}})});

        long long z_mailem = 0, tylko_adres = 0, bez_kontaktu = 0;
        bool z_rejestru = false;
        for (auto fid : nowe_) {
            // Cards are read again, so a company rejected during research is counted by its
            // present status. An id no longer in the database yields an empty card.
            const json karta = B_.firma(fid).value_or(json::object());
            const json status = wartosc_pola(karta, "status");
            const bool brak = status == "brak_kontaktu";
            bez_kontaktu += brak;
            // Rejected (outside the circle, say) or excluded: no message goes there.
            const bool poza = status == "odrzucona" || status == "wykluczona";
            // Each company falls into one group at most, with mail first: one having both an
            // e-mail and a postal address counts as mail only. That is why the two numbers can be
            // added below.
            if (!poza && mail_mozliwy(B_, u_, fid, g_))
                ++z_mailem;
            else if (!poza && !brak && adres_pocztowy(karta))
                ++tylko_adres;
            z_rejestru = z_rejestru || wartosc_pola(karta, "zrodlo") == "ceidg";
        }
        if (!nowe_.empty() && (z_mailem > 0 || tylko_adres > 0)) {
            zdania.push_back({tl_pl("Firmy z e-mailem: {a}, tylko z adresem pocztowym (list): {b}.",
                                    {{"a", z_mailem}, {"b", tylko_adres}})});
            zdania.push_back(
                {tl_pl("Firm z kontaktem (e-mail albo adres do listu): {a} z {b} wszystkich.",
                       {{"a", z_mailem + tylko_adres}, {"b", nowe_.size()}})});
        }
        if (!nowe_.empty() && wzbogacanie::wlaczone(u_))
            zdania.push_back({tl_pl(
                "Resztę firm program wzbogaca w tle: szuka kontaktów i dopisuje treść do maili do "
                "zatwierdzenia (postęp na ekranie Szukaj).")});
        // The note appears only if the register is switched on with a plain true and at least one
        // company of this run came from it.
        if (wartosc_pola(wartosc_pola(u_, "zrodla"), "ceidg") == true && z_rejestru)
            zdania.push_back({tl_pl(UWAGA_CEIDG)});
        if (niepewne_ > 0)
            zdania.push_back({tl_pl(
                "Firmy niepotwierdzone w sieci (maile przygotujesz ręcznie w bazie firm): {n}.",
                {{"n", niepewne_}})});
        if (const auto n = tekst::int_py(z_.pole(BEZ_ANALIZY)); n && *n > 0)
            zdania.push_back({tl_pl(KOMUNIKAT_BEZ_ANALIZY, {{"n", *n}}), "."});
        if (bez_kontaktu > 0)
            zdania.push_back(
                {tl_pl("Pominięte firmy bez kontaktu (bez e-maila, strony i adresu): {n}.",
                       {{"n", bez_kontaktu}})});

        std::vector<std::string> fragmenty;
        // The space between sentences is a fragment of its own, so the sentences keep their exact
        // text: {a, b} and {c} become a, b, space, c.
        for (std::size_t i = 0; i < zdania.size(); ++i) {
            if (i) fragmenty.push_back(" ");
            fragmenty.insert(fragmenty.end(), zdania[i].begin(), zdania[i].end());
        }
        ustaw_opis(z_, fragmenty);
    }
};

}  // namespace

void _kampania(Zadanie& z, const std::string& pid, const json& p) {
    zapisz_poczatek(z);
    // The object is a temporary that lives until uruchom returns, so no state passes from one
    // campaign to the next except through the database.
    Kampania(z, pid, p).uruchom();
}

Odpowiedz kampania(const Zapytanie& z) {
    // The body is copied, and the lambda holds its own copy, because the task can outlive the
    // request. Complaints about the settings arise inside the task, not in this answer.
    const json p = z.cialo;
    std::string id = zadanie(z.profil, "kampania",
                             [p](Zadanie& t, const std::string& pid) { _kampania(t, pid, p); });
    return json_odpowiedz({{"zadanie", id}});
}

}  // namespace pelta::serwer

/*
 * Turns a pasted customer list into e-mail drafts waiting for approval, one row at a time, inside
 * a background task. The request handler checks the text's size and starts the task; the task
 * parses the rows and passes each to a function that stores or finds the company, fills in its
 * site, analysis, contact and research, and creates the draft. That function answers with nothing
 * on success or with a reason for skipping, and the task gathers the reasons into its closing
 * description. The profile's store carries the state between steps, so the company card is read
 * again after steps that may change it.
 */
#include "pelta/serwer/zadania_lista.hpp"

#include <iostream>
#include <vector>

#include "pelta/badania.hpp"
#include "pelta/bledy.hpp"
#include "pelta/drafty.hpp"
#include "pelta/gemini.hpp"
#include "pelta/i18n.hpp"
#include "pelta/serwer/kontakty.hpp"
#include "pelta/serwer/zadania.hpp"
#include "pelta/ustawienia.hpp"
#include "pelta/zrodla.hpp"
#include "pelta/zrodla_www.hpp"

namespace pelta::serwer {

using i18n::tl;
using i18n::tl_pl;

namespace {

std::string pole(const json& j, std::string_view k) { return tekst::str_pola(j, k); }

// Gives an empty object when the card holds no analysis object, so callers can use contains and
// value without checking the type first.
json analiza_karty(const json& f) {
    return f.is_object() && f.contains("analiza") && f["analiza"].is_object() ? f["analiza"]
                                                                              : json::object();
}

}  // namespace

// Tries the map places first and falls back to the web look-up when there is no key, no allowance,
// no hit with a site, or an error.
json _znajdz_strone(const json& w, const json& u, baza::Baza& B) {
    const std::string klucz = pole(tekst::wartosc_pola(u, "klucze"), "google_places");
    const auto limit =
        tekst::int_py(tekst::wartosc_pola(tekst::wartosc_pola(u, "limity"), "places_miesiecznie"));
    // The request about to be made is counted in: with a limit of 100, a usage of 99 still passes
    // and 100 does not. Without a readable limit the places are not asked at all.
    if (!klucz.empty() && limit && B.zuzycie("places") + 1 <= *limit) {
        try {
            std::vector<std::string> czesci;
            for (const char* k : {"nazwa", "miasto"})
                if (!pole(w, k).empty()) czesci.push_back(pole(w, k));
            std::string jezyk = pole(tekst::wartosc_pola(u, "firma"), "jezyk_maili");
            const json wyniki = zrodla::places(
                tekst::join(czesci, " "), klucz, 1, [&B](long n) { B.licz("places", n); },
                jezyk.empty() ? "de" : jezyk);
            if (wyniki.is_array() && !wyniki.empty() && !pole(wyniki[0], "www").empty())
                return wyniki[0];
        } catch (const std::exception& e) {
            // A failed places search is only journalled; control then falls through to the web
            // look-up below.
            B.log("lista", linia_places(pole(w, "nazwa"), e));
        }
    }
    return badania::znajdz_strone(tekst::wartosc_pola(w, "nazwa"), tekst::wartosc_pola(w, "miasto"),
                                  u, B);
}

// Returns none once a draft exists, otherwise the translated reason the row was skipped. Errors
// not caught here reach the caller's loop, which turns them into a reason too.
std::optional<std::string> _firma_z_listy(const std::string& pid, const json& u, baza::Baza& B,
                                          const json& w) {
    const std::string www = pole(w, "www"), email = pole(w, "email");
    // The source id comes from the row alone: its www, else name and city, such as "Foo|Bonn". A
    // site found later fills www but leaves this id as it is, so the same row gives the same id on
    // the next run.
    json r = {{"zrodlo", "lista"},
              {"zrodlo_id", !www.empty() ? www : pole(w, "nazwa") + "|" + pole(w, "miasto")},
              {"nazwa", pole(w, "nazwa")},
              {"miasto", pole(w, "miasto")},
              {"adres", pole(w, "adres")},
              {"telefon", pole(w, "telefon")},
              {"www", www},
              {"zapytanie", "lista"}};
    const std::vector<json> skrzynki =
        email.empty() ? std::vector<json>{} : std::vector<json>{json(email)};
    const std::string R1 = tl("firma jest na Twojej liście wykluczeń");
    // Checked before the site search, so an excluded company or mailbox costs no request.
    if (B.wykluczona(r, skrzynki)) return R1;
    if (www.empty()) {
        const json znaleziony = _znajdz_strone(w, u, B);
        // Only non-empty values of the hit replace those of the row. With no hit, a row that has
        // an e-mail goes on without a site.
        if (tekst::prawda(znaleziony)) {
            for (const char* k :
                 {"nazwa", "adres", "miasto", "kraj", "telefon", "www", "ocena_google", "lat",
                  "lon", "geo", "opinie_google", "typy", "mapa"})
                if (znaleziony.contains(k) && tekst::prawda(znaleziony[k])) r[k] = znaleziony[k];
        } else if (email.empty()) {
            return tl("nie znaleziono strony firmy; dopisz w wierszu adres www albo e-mail");
        }
    }
    std::int64_t fid = 0;
    if (auto id = B.dodaj_firme(r)) {
        fid = *id;
    } else {
        // No new id was given, so the company may be stored already. If it is not found either,
        // the exclusion check runs again because r may now carry a site the first check did not
        // see.
        auto znana = _firma_listy(B, r);
        if (!znana) return B.wykluczona(r) ? R1 : tl("nie udało się dodać firmy");
        fid = *znana;
        if (!B.q("SELECT 1 FROM firmy WHERE id=? AND status='wykluczona'", {fid}).empty())
            return R1;
    }
    // Stops a repeated row before analysis, research and a second draft.
    if (_aktywna_pozycja(B, fid))
        return tl("mail do tej firmy już czeka na zatwierdzenie albo został wysłany");
    json karta = *B.firma(fid);
    if (!pole(karta, "www").empty() && !tekst::prawda(tekst::wartosc_pola(karta, "analiza"))) {
        try {
            // A failed analysis does not end the row: the e-mail from the list or a contact found
            // later can still lead to a draft.
            _analizuj_firme(B, u, karta, baza::Pisarz::analiza_listy);
        } catch (const std::exception& e) {
            B.log("lista", tl_pl("{nazwa}: analiza strony nieudana ({rodzaj})",
                                 {{"nazwa", pole(karta, "nazwa")},
                                  {"rodzaj", std::string(rodzaj_bledu(e))}}));
        }
    }
    std::optional<std::int64_t> kontakt;
    if (!email.empty()) {
        // Read again, since the analysis may just have stored the addresses compared below.
        karta = *B.firma(fid);
        const json a = analiza_karty(karta);
        std::string zrodlo(drafty::ZRODLO_LISTA);
        const json emaile = a.value("emaile", json::array());
        if (emaile.is_array() &&
            std::find(emaile.begin(), emaile.end(), json(email)) != emaile.end()) {
            // An address the analysis also found on the site is credited to the impressum page, or
            // to the site itself when that is missing; otherwise the list stays its source.
            zrodlo = pole(a, "impressum_url");
            if (zrodlo.empty()) zrodlo = pole(karta, "www");
        }
        B.x("INSERT OR IGNORE INTO kontakty(firma_id, rola, email, zrodlo_url, zweryfikowano) "
            "VALUES (?,?,?,?,?)",
            {fid, "adres ogólny", email, zrodlo, baza::dzis()});
        // The insert is ignored when it conflicts with a stored row, so the id is looked up rather
        // than taken from the insert.
        auto k = B.q("SELECT id FROM kontakty WHERE firma_id=? AND email=?", {fid, email});
        if (!k.empty()) kontakt = k[0]["id"].get<std::int64_t>();
    }
    karta = *B.firma(fid);
    // Looks for a contact only when the list row supplied none.
    if (!kontakt && kandydat_kontaktu(B, karta)) {
        uzupelnij_kontakt(B, u, karta);
        karta = *B.firma(fid);
    }
    const std::string R6 = tl("nie znaleziono adresu e-mail na stronie; dopisz go w wierszu listy");
    if (!kontakt && !ma_email(B, fid)) {
        _status_kontaktu(B, fid);
        auto w2 = B.q("SELECT id, www, adres, miasto FROM firmy WHERE id=?", {fid});
        if (brak_kontaktu(B, w2.at(0)))
            return tl(
                "brak kontaktu: nie znaleziono e-maila, strony ani adresu firmy; dopisz e-mail w "
                "wierszu listy");
        return R6;
    }
    json a = analiza_karty(karta);
    // Research is kept inside the analysis and reused on later runs. The update rewrites the whole
    // column, so a must come from the latest read of the card.
    if (!a.contains("research")) {
        a["research"] = badania::zbadaj(karta, u, B);
        B.x("UPDATE firmy SET analiza=? WHERE id=?", {tekst::dumps(a), fid});
    }
    // Only a JSON true counts as closed; a missing value or a text does not.
    if (tekst::wartosc_pola(a["research"], "zamknieta") == true) {
        B.ustaw_status(fid, baza::Pisarz::research_listy, "odrzucona");
        return tl("według sprawdzenia w sieci firma jest zamknięta");
    }
    try {
        nowy_draft(pid, fid, kontakt, false, std::nullopt, baza::Pisarz::pozycja_listy);
    } catch (const ValueError&) {
        return R6;
    }
    return std::nullopt;
}

void _lista(Zadanie& z, const std::string& pid, const std::string& tekst_listy) {
    const json u = ustawienia::wczytaj(pid);
    baza::Baza& B = baza::baza(pid);
    json wiersze = zrodla::z_listy(tekst_listy);
    // Thrown before the start line is written, so an empty list leaves no opened entry in the
    // journal.
    if (!wiersze.is_array() || wiersze.empty())
        throw ValueError(tl("Na liście nie ma żadnej firmy"));
    const bool uciete = wiersze.size() > MAKS_LISTA;
    const std::size_t n = std::min(wiersze.size(), MAKS_LISTA);
    zapisz_poczatek(z, static_cast<long long>(n));
    z.ustaw({{"z", n}, {"postep", 0}});
    long long gotowe = 0;
    // Each skipped row as fragments: the name as it is, the reason in Polish (the journal line
    // keeps the reason as it was shown).
    std::vector<std::vector<std::string>> pominiete;
    for (std::size_t i = 1; i <= n; ++i) {
        const json& w = wiersze[i - 1];
        // Asked before each row. A block ends the loop with a single nameless entry: if it comes
        // at row 4 of 10, progress stays at 3 and rows 4 to 10 add just one to the skipped count.
        if (std::string blokada = gemini::limit(); !blokada.empty()) {
            pominiete.push_back({i18n::po_polsku(blokada)});
            break;
        }
        z.opis(tl_pl("Firma {i}/{p1}: {p2}", {{"i", i}, {"p1", n}, {"p2", pole(w, "nazwa")}}));
        std::optional<std::string> powod;
        try {
            powod = _firma_z_listy(pid, u, B, w);
        } catch (const std::exception& e) {
            std::cerr << "lista: " << rodzaj_bledu(e) << ": " << tekst::na_konsole(e.what())
                      << std::endl;
            // One row's failure becomes its skip reason, cut to 120 code points, and the loop goes
            // on.
            powod = opis_bledu_po_polsku(e, 120);
        }
        if (powod && !powod->empty()) {
            pominiete.push_back({pole(w, "nazwa") + ": ", i18n::po_polsku(*powod)});
            // Stored in Polish like the summary, read in the language of whoever reads it.
            B.log("lista", i18n::zapisz_opis(pominiete.back()));
        } else {
            ++gotowe;
        }
        z.ustaw("postep", i);
    }
    // Polish fragments, shown in the language of whoever reads the record or its journal line.
    std::vector<std::string> czesci = {
        tl_pl("Gotowe: {n} maili czeka na zatwierdzenie.", {{"n", gotowe}})};
    if (!pominiete.empty()) {
        czesci.insert(czesci.end(), {" ", tl_pl("Pominięte ({n}):", {{"n", pominiete.size()}})});
        // With 7 skipped rows the text gives the count 7, the first five reasons and then "; ...".
        for (std::size_t i = 0; i < std::min<std::size_t>(5, pominiete.size()); ++i) {
            czesci.push_back(i == 0 ? " " : "; ");
            czesci.insert(czesci.end(), pominiete[i].begin(), pominiete[i].end());
        }
        if (pominiete.size() > 5) czesci.push_back("; ...");
    }
    if (uciete)
        czesci.insert(czesci.end(),
                      {" ", tl_pl("Wzięto pierwsze {n} firm z listy, resztę uruchom osobno.",
                                  {{"n", MAKS_LISTA}})});
    ustaw_opis(z, czesci);
}

// A value that is not a string is converted to text; a missing or empty one becomes an empty list,
// which the task itself rejects. The size check runs first, so an oversized list registers no
// task.
Odpowiedz lista(const Zapytanie& z) {
    std::string t =
        z.cialo.is_object() && z.cialo.contains("tekst") && tekst::prawda(z.cialo["tekst"])
            ? (z.cialo["tekst"].is_string() ? z.cialo["tekst"].get<std::string>()
                                            : tekst::str_py(z.cialo["tekst"]))
            : "";
    if (tekst::dlugosc(t) > 500000)
        throw ValueError(tl("Lista jest za duża. Podziel ją na mniejsze części."));
    // The text is captured by value because the task's thread may outlive this request. The type
    // is a heavy one, so the start is refused with a ValueError while another heavy task of the
    // profile runs.
    std::string id = zadanie(z.profil, "lista",
                             [t](Zadanie& zad, const std::string& pid) { _lista(zad, pid, t); });
    return json_odpowiedz({{"zadanie", id}});
}

}  // namespace pelta::serwer

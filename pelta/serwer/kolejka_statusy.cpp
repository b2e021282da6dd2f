/*
 * Lists queue items of one status or status group for the panel. drafty_lista takes the status
 * from the query, kolejka widens it through statusy_grupy into the values of one IN query, and
 * each row then gets its company, contact and gateway result attached before it joins the list.
 * Rows waiting for approval run the gateway anew, so that listing costs more than the others,
 * which reuse a readable stored result.
 */
#include "pelta/serwer/kolejka_statusy.hpp"

#include <cstdint>

#include "pelta/baza.hpp"
#include "pelta/i18n.hpp"
#include "pelta/serwer/kolejka.hpp"
#include "pelta/serwer/kontakty.hpp"
#include "pelta/serwer/zadania.hpp"
#include "pelta/tekst.hpp"
#include "pelta/ustawienia.hpp"

namespace pelta::serwer {

namespace {

json firma_pozycji(baza::Baza& b, const json& fid) {
    // The analysis is fetched because the trade name and owner are derived from it, then erased so
    // the large record does not travel with each listed item. A missing company gives an empty
    // object, not null.
    const auto w =
        b.q("SELECT id, nazwa, domena, analiza, miasto, www, ocena, segment FROM firmy WHERE id=?",
            {fid});
    if (w.empty()) return json::object();
    json f = w.front();
    dopisz_nazwy(f, f);
    f.erase("analiza");
    return f;
}

// The stored result of the gateway, or a fresh run when the item waits for approval, has none
// stored, or the stored text is not readable.
json bramka_pozycji(std::string_view pid, const json& d) {
    if (tekst::str_pola(d, "status") != "do_akceptacji") {
        const std::string zapisana = tekst::str_pola(d, "bramka");
        if (!zapisana.empty())
            if (auto w = tekst::loads(zapisana)) return std::move(*w);
    }
    return sprawdz_draft(pid, d);
}

}  // namespace

std::vector<std::string> statusy_grupy(std::string_view status) {
    if (status == "wyslane") return {"wyslany", "wyslany_test"};
    if (status == "zaplanowane") return {"zaplanowany", "zatrzymany"};
    if (status == "listy") return {"do_druku", "wydrukowany"};
    return {std::string(status)};
}

json kolejka(const std::string& pid, std::string_view status) {
    baza::Baza& b = baza::baza(pid);
    const std::vector<std::string> statusy = statusy_grupy(status);
    baza::Parametry wartosci(statusy.begin(), statusy.end());
    // The sort key is the first non-null of print, approval, send and plan time, so an approved
    // letter printed later sorts by its printing. The id breaks ties, newest first.
    const auto wiersze =
        b.q("SELECT * FROM drafty WHERE status IN (" + baza::znaczniki(statusy.size()) +
                ") ORDER BY coalesce(wydrukowano, zaakceptowano, wyslano, plan) DESC, id DESC "
                "LIMIT " +
                std::to_string(KOLEJKA_LIMIT),
            wartosci);
    json lista = json::array();
    // A mail that may have gone out says so, and why it counts as sent: a contact of its
    // company only while the first-contact block is on.
    const bool blokuje = tekst::prawda(tekst::wartosc_pola(
        tekst::wartosc_pola(ustawienia::wczytaj(pid), "zasady"), "blokuj_ponowny_kontakt_firmy"));
    const std::string liczy =
        blokuje ? i18n::tl(
                      "Liczy się jako wysłany: kolejny pierwszy kontakt z tą firmą jest "
                      "zablokowany, a mail wlicza się do dziennego limitu.")
                : i18n::tl("Liczy się jako wysłany: mail wlicza się do dziennego limitu.");
    for (json d : wiersze) {
        const std::string st = tekst::str_pola(d, "status");
        const std::string blad = tekst::str_pola(d, "blad");
        // d is a copy of the row, so the longer text exists in the answer alone and the stored
        // error stays as it was.
        if ((st == "zatrzymany" || st == "odrzucony") && baza::blad_niepewny(blad))
            d["blad"] = i18n::tl(blad) + " " + liczy;
        json firma = firma_pozycji(b, d.value("firma_id", json()));
        json kontakt = kontakt_draftu(b, d);
        // The right side reads the stored gateway text from d before this assignment replaces it
        // with the parsed result.
        d["bramka"] = bramka_pozycji(pid, d);
        d["firma"] = std::move(firma);
        d["kontakt"] = std::move(kontakt);
        lista.push_back(std::move(d));
    }
    return lista;
}

Odpowiedz drafty_lista(const Zapytanie& z) {
    auto i = z.parametry.find("status");
    return json_odpowiedz(kolejka(z.profil, i == z.parametry.end() ? "do_akceptacji" : i->second));
}

}  // namespace pelta::serwer

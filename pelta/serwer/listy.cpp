/*
 * Turns the letters waiting in a profile's queue into one print file and records them as printed.
 * The route settles the format, eksport_listow collects the items, has the file written and marks
 * the letters, and the route wraps the bytes as a download. The writer runs before the marking, so
 * its failure leaves the queue as it was.
 */
#include "pelta/serwer/listy.hpp"

#include "pelta/czas.hpp"
#include "pelta/i18n.hpp"
#include "pelta/listy_druk.hpp"
#include "pelta/serwer/kontakty.hpp"

namespace pelta::serwer {

namespace {

// Accepts true, the integer 1 and the three texts below; anything else, such as 2, "TRUE" or null,
// counts as false and gives the ordinary export, which marks letters.
bool _ponownie(const json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer()) return v.get<long long>() == 1;
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        return s == "1" || s == "True" || s == "true";
    }
    return false;
}

}  // namespace

json listy_do_eksportu(baza::Baza& b, bool ponownie) {
    // A letter without an approval time sorts by its creation time, and id settles equal times, so
    // the order is fixed.
    const auto wiersze = ponownie
                             ? b.q("SELECT * FROM drafty WHERE rodzaj='list' AND status IN (?,?) "
                                   "ORDER BY coalesce(zaakceptowano, utworzono), id",
                                   {"do_druku", "wydrukowany"})
                             : b.q("SELECT * FROM drafty WHERE rodzaj='list' AND status IN (?) "
                                   "ORDER BY coalesce(zaakceptowano, utworzono), id",
                                   {"do_druku"});
    json pozycje = json::array();
    for (const auto& d : wiersze) {
        std::string n;
        // Without a company id, or when the store gives no name, the row's own do_nazwa is used.
        if (d["firma_id"].is_number_integer())
            n = nazwa_wyswietlana(b, d["firma_id"].get<std::int64_t>()).value_or("");
        if (n.empty()) n = tekst::str_lub_pusty(d["do_nazwa"]);
        pozycje.push_back({{"id", d["id"]},
                           {"nazwa", n},
                           {"adres", tekst::str_lub_pusty(d["do_adres"])},
                           {"tresc", tekst::str_lub_pusty(d["tresc"])}});
    }
    return pozycje;
}

PlikListow eksport_listow(std::string_view pid, std::string_view format, bool ponownie) {
    baza::Baza& b = baza::baza(pid);
    const json pozycje = listy_do_eksportu(b, ponownie);
    if (pozycje.empty())
        throw ValueError(i18n::tl("Nie ma listów do druku. Zatwierdź listy w kolejce."));
    listy::Eksport e = listy::eksport(format, pozycje);
    // A repeat export also holds letters still in "do_druku", but leaves them waiting for the next
    // ordinary one.
    if (!ponownie) {
        // The whole file is marked with its journal line at once: a failure or the program's end
        // part-way leaves every letter waiting and no line, never letters printed unrecorded.
        std::vector<std::int64_t> ids;
        // The ids come from the exported items, so a letter approved while the file was being
        // written is not marked.
        for (const auto& p : pozycje) ids.push_back(p["id"].get<std::int64_t>());
        b.oznacz_wydrukowane(ids, "Listy do druku (" + tekst::upper(format) +
                                      "): " + std::to_string(pozycje.size()));
    }
    return {std::move(e.dane), std::move(e.mime), std::move(e.rozszerzenie),
            static_cast<int>(pozycje.size()), std::move(e.ostrzezenie)};
}

Odpowiedz listy_eksport(const Zapytanie& z) {
    const json f = tekst::wartosc_pola(z.cialo, "format");
    const std::string format = tekst::prawda(f) ? tekst::str_py(f) : "pdf";
    // An unknown format is refused before the queue is read.
    if (listy::format_eksportu(format) == nullptr) {
        throw ValueError(i18n::tl("Format pliku: pdf, docx albo csv"));
    }
    PlikListow p =
        eksport_listow(z.profil, format, _ponownie(tekst::wartosc_pola(z.cialo, "ponownie")));
    Odpowiedz o = plik_dane(std::move(p.dane), std::move(p.mime),
                            "listy-" + czas::lokalnie("%Y-%m-%d") + "." + p.rozszerzenie);
    // Header values carry ASCII only; the panel decodes the text.
    if (p.ostrzezenie)
        o.naglowki.emplace_back("X-Ostrzezenie", tekst::quote(i18n::tl(*p.ostrzezenie), ""));
    return o;
}

}  // namespace pelta::serwer

#include "pelta/serwer/firma.hpp"

#include <string>

#include "pelta/baza.hpp"
#include "pelta/bledy.hpp"
#include "pelta/i18n.hpp"
#include "pelta/kanaly.hpp"
#include "pelta/serwer/pola.hpp"
#include "pelta/ustawienia.hpp"
#include "pelta/wyrazenia.hpp"
#include "pelta/zrodla_www.hpp"

namespace pelta::serwer {

using i18n::tl;

namespace {

std::int64_t id_firmy(const Zapytanie& z) { return pola::id_sciezki(z); }

// Nothing is written under an id that names no company: a later company would inherit it.
void firma_istnieje(baza::Baza& b, std::int64_t id) {
    if (b.q("SELECT 1 FROM firmy WHERE id=?", {id}).empty())
        throw ValueError(tl("Nie ma takiej firmy"));
}

// The answer points into the argument, which a temporary would leave dangling.
const json* podane(json&&, const char*) = delete;
// A body value that is present and not empty (truthy), or none.
const json* podane(const json& cialo, const char* klucz) {
    if (!cialo.is_object() || !cialo.contains(klucz) || !tekst::prawda(cialo[klucz]))
        return nullptr;
    return &cialo[klucz];
}

std::string tekst_wartosci(const json& v) {
    return v.is_string() ? v.get<std::string>() : tekst::str_py(v);
}

// A value stored as sent: null stays null, anything else as its text.
json jako_tekst(const json& v) { return v.is_null() ? json() : json(tekst_wartosci(v)); }

}  // namespace

Odpowiedz firma_status(const Zapytanie& z) {
    if (!z.cialo.is_object() || !z.cialo.contains("status")) pola::brak("status");
    const json& status = z.cialo["status"];
    baza::baza(z.profil).ustaw_status(id_firmy(z), baza::Pisarz::trasa_statusu, jako_tekst(status));
    return json_odpowiedz({{"ok", true}});
}

Odpowiedz firma_zgoda(const Zapytanie& z) {
    static const wyrazenia::Wzorzec DATA(R"([0-9]{4}-[0-9]{2}-[0-9]{2})");
    const std::int64_t id = id_firmy(z);
    const std::string data = tekst::strip(tekst::str_pola(z.cialo, "data"));
    if (!data.empty() && !DATA.fullmatch(data))
        throw ValueError(tl("Podaj datę zgody w formacie RRRR-MM-DD"));
    const std::string forma = tekst::poczatek(tekst::strip(tekst::str_pola(z.cialo, "forma")), 200);
    if (!data.empty() && forma.empty())
        throw ValueError(tl("Podaj formę zgody (np. mail, formularz, rozmowa)"));
    baza::Baza& b = baza::baza(z.profil);
    if (b.zmien("UPDATE firmy SET zgoda_data=?, zgoda_forma=?, zmieniono=? WHERE id=?",
                {data.empty() ? json() : json(data), data.empty() ? json() : json(forma),
                 baza::teraz(), id}) == 0)
        throw ValueError(tl("Nie ma takiej firmy"));
    b.log("zgoda", "Firma " + std::to_string(id) + ": " +
                       (data.empty() ? std::string("zgoda cofnięta")
                                     : "zgoda " + data + " (" + forma + ")"));
    auto rekord = kanaly::odswiez(b, ustawienia::wczytaj(z.profil), id);
    return json_odpowiedz({{"ok", true}, {"kanaly", rekord ? *rekord : json()}});
}

Odpowiedz firma_kontakt(const Zapytanie& z) {
    const std::int64_t id = id_firmy(z);
    const json& c = z.cialo;
    for (const char* k : {"imie_nazwisko", "rola", "email", "zrodlo_url"})
        if (c.is_object() && c.contains(k) && c[k].is_structured())
            pola::zly_rodzaj(k, pola::Rodzaj::tekst);
    // On one line: a line break would stay in every mail header and greeting made from it.
    const json* podana = podane(c, "imie_nazwisko");
    const std::string osoba = podana ? tekst::w_jednej_linii(tekst_wartosci(*podana)) : "";
    const json rola = c.is_object() && c.contains("rola") ? jako_tekst(c["rola"]) : json();
    const std::string email = tekst::lower(tekst::strip(tekst::str_pola(c, "email")));
    pola::najwyzej(email, "email", zrodla::MAKS_EMAIL);
    const json* zrodlo = podane(c, "zrodlo_url");
    baza::Baza& b = baza::baza(z.profil);
    firma_istnieje(b, id);
    // One address once per card, whatever its letter case; persons without one may be many.
    if (!email.empty())
        for (const json& k : b.q("SELECT email FROM kontakty WHERE firma_id=?", {id}))
            if (tekst::lower(tekst::str_lub_pusty(k["email"])) == email)
                throw ValueError(tl("Ten adres jest już na karcie firmy"));
    b.x("INSERT INTO kontakty(firma_id, imie_nazwisko, rola, email, zrodlo_url, zweryfikowano) "
        "VALUES (?,?,?,?,?,?)",
        {id, osoba.empty() ? json() : json(osoba), rola, email,
         zrodlo ? tekst_wartosci(*zrodlo) : std::string("dodane ręcznie"), baza::dzis()});
    kanaly::odswiez(b, ustawienia::wczytaj(z.profil), id);
    return json_odpowiedz({{"ok", true}});
}

}  // namespace pelta::serwer

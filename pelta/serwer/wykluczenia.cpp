/*
 * Turns a pasted customer list or a single value into rows of the wykluczenia table and carries
 * those rows over to the stored companies and their drafts. Both ways of adding keep the same
 * order: entries are written first, zastosuj_wykluczenia then marks the matching companies, and
 * kanaly::odswiez_wszystkie runs last, when entries and statuses are both in place. A pasted list
 * is first gathered in memory by Wpisy, so one row of the file cannot insert what another already
 * did.
 */
#include "pelta/serwer/wykluczenia.hpp"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pelta/baza.hpp"
#include "pelta/bledy.hpp"
#include "pelta/bramka.hpp"
#include "pelta/i18n.hpp"
#include "pelta/kanaly.hpp"
#include "pelta/serwer/pola.hpp"
#include "pelta/ustawienia.hpp"
#include "pelta/zrodla.hpp"
#include "pelta/zrodla_www.hpp"

namespace pelta::serwer {

using i18n::tl;

namespace {

constexpr std::size_t MAKS_LISTY = 500000;

// The reason comes from a closed set: a missing or unknown one is stored as "ręcznie", so a
// request cannot write free text into the column.
std::string powod_z(const json& cialo) {
    const std::string p = tekst::str_pola(cialo, "powod");
    for (std::string_view dozwolony : {"klient", "klient_pisze", "pisalem", "inne"})
        if (p == dozwolony) return p;
    return "ręcznie";
}

// Entries in the order first met; a repeated entry keeps its first display name.
class Wpisy {
  public:
    void dodaj(const std::string& wartosc, json nazwa = nullptr) {
        if (widziane_.insert(wartosc).second) lista_.emplace_back(wartosc, std::move(nazwa));
    }
    const std::vector<std::pair<std::string, json>>& lista() const { return lista_; }

  private:
    std::set<std::string> widziane_;
    std::vector<std::pair<std::string, json>> lista_;
};

std::int64_t liczba_wpisow(baza::Baza& b) {
    // count(*) without GROUP BY gives one row even for an empty table, so front() has something to
    // read.
    return b.q("SELECT count(*) n FROM wykluczenia").front()["n"].get<std::int64_t>();
}

}  // namespace

std::int64_t dodaj_wykluczenia(baza::Baza& b, std::string_view tekst_, std::string_view powod) {
    Wpisy wpisy;
    for (const json& w : zrodla::z_listy(tekst_)) {
        const std::string nazwa = w.value("nazwa", ""), www = w.value("www", ""),
                          email = w.value("email", "");
        std::string d;
        if (!www.empty()) {
            d = zrodla::domena(www).value_or("");
            if (!d.empty() && !zrodla::wspolna(d)) wpisy.dodaj(d);
        }
        const std::size_t malpa = email.find('@');
        const std::string m = malpa == std::string::npos ? std::string() : email.substr(malpa + 1);
        if (!email.empty()) {
            wpisy.dodaj(email);
            if (!bramka::domena_prywatna(m)) wpisy.dodaj(m);
        }
        // d and m are kept from the steps above for this test: a name that merely repeats the
        // row's own domain gets no name key.
        if (!nazwa.empty() && nazwa != d && nazwa != m) {
            const std::string k = baza::nazwa_klucz(nazwa);
            if (!k.empty())
                wpisy.dodaj("nazwa:" + k,
                            tekst::poczatek(tekst::join(tekst::split(nazwa), " "), 200));
        }
    }
    // Counting before and after leaves out rows that only met a conflict: with 10 rows stored and
    // 3 entries of which 1 is known, 12 - 10 gives 2.
    const std::int64_t przed = liczba_wpisow(b);
    // COALESCE fills in a display name only where the stored row has none.
    for (const auto& [wartosc, nazwa] : wpisy.lista())
        b.x("INSERT INTO wykluczenia(wartosc, powod, dodano, nazwa) VALUES (?,?,?,?) ON "
            "CONFLICT(wartosc) DO UPDATE SET nazwa=COALESCE(wykluczenia.nazwa, excluded.nazwa)",
            {wartosc, std::string(powod), baza::teraz(), nazwa});
    return liczba_wpisow(b) - przed;
}

std::int64_t zastosuj_wykluczenia(baza::Baza& b) {
    std::int64_t n = 0;
    for (const json& w :
         b.q("SELECT id FROM firmy WHERE status NOT IN ('wyslana', 'wykluczona')")) {
        const std::int64_t id = w["id"].get<std::int64_t>();
        auto karta = b.firma(id);
        // The ids were read in one go, so a company may be gone by the time its card is loaded.
        if (!karta) continue;
        std::vector<json> emaile;
        for (const json& k : (*karta)["kontakty"])
            emaile.push_back(k.contains("email") && !k["email"].is_null() ? k["email"] : json(""));
        if (!b.wykluczona(*karta, emaile)) continue;
        // The status moves as the table lets the list pass move the one the row holds now (a
        // mail sent meanwhile stands); the company's waiting items are withdrawn either way.
        if (b.ustaw_status(id, baza::Pisarz::przebieg_listy, "wykluczona")) ++n;
        b.x("UPDATE drafty SET status='odrzucony', plan=NULL WHERE firma_id=? AND status IN "
            "('do_akceptacji','zaplanowany','zatrzymany')",
            {id});
    }
    return n;
}

Odpowiedz wykluczenia_lista(const Zapytanie& z) {
    json wpisy = json::array();
    for (auto& w : baza::baza(z.profil).q("SELECT * FROM wykluczenia ORDER BY dodano DESC"))
        wpisy.push_back(std::move(w));
    return json_odpowiedz(std::move(wpisy));
}

Odpowiedz wykluczenia_dodaj(const Zapytanie& z) {
    baza::Baza& b = baza::baza(z.profil);
    const std::string powod = powod_z(z.cialo);
    const std::string lista = tekst::str_pola(z.cialo, "tekst");
    if (!lista.empty()) {
        if (tekst::dlugosc(lista) > MAKS_LISTY)
            throw ValueError(tl("Lista jest za duża. Podziel ją na mniejsze części."));
        const std::int64_t dodano = dodaj_wykluczenia(b, lista, powod);
        const std::int64_t w_bazie = zastosuj_wykluczenia(b);
        kanaly::odswiez_wszystkie(b, ustawienia::wczytaj(z.profil));
        return json_odpowiedz({{"ok", true}, {"dodano", dodano}, {"w_bazie", w_bazie}});
    }
    const std::string wartosc = tekst::lower(tekst::strip(pola::tekst(z.cialo, "wartosc")));
    // Unlike the list path, a value entered again takes the new reason and time, which moves it up
    // in the newest-first list. Its display name is left as it was.
    b.x("INSERT INTO wykluczenia(wartosc, powod, dodano) VALUES (?,?,?) ON CONFLICT(wartosc) DO "
        "UPDATE SET powod=excluded.powod, dodano=excluded.dodano",
        {wartosc, powod, baza::teraz()});
    const std::int64_t w_bazie = zastosuj_wykluczenia(b);
    kanaly::odswiez_wszystkie(b, ustawienia::wczytaj(z.profil));
    return json_odpowiedz({{"ok", true}, {"w_bazie", w_bazie}});
}

Odpowiedz wykluczenia_usun(const Zapytanie& z) {
    baza::Baza& b = baza::baza(z.profil);
    // The value is compared as sent, without the trimming and lower-casing of the add route, so
    // the caller passes it as the list returned it. Deleting nothing still answers ok.
    b.x("DELETE FROM wykluczenia WHERE wartosc=?", {tekst::str_pola(z.cialo, "wartosc")});
    kanaly::odswiez_wszystkie(b, ustawienia::wczytaj(z.profil));
    return json_odpowiedz({{"ok", true}});
}

}  // namespace pelta::serwer

#include "pelta/serwer/porcje.hpp"

#include <algorithm>

#include "pelta/baza.hpp"
#include "pelta/bledy.hpp"
#include "pelta/i18n.hpp"
#include "pelta/ustawienia.hpp"
#include "pelta/wzbogacanie.hpp"

namespace pelta::serwer {

using i18n::tl;

Odpowiedz przygotuj_kolejne(const Zapytanie& z) {
    const json u = ustawienia::wczytaj(z.profil);
    const json podane = tekst::wartosc_pola(z.cialo, "n");
    // A whole number beyond 64 bits still lies on one side of the clamp.
    std::optional<long long> n =
        tekst::prawda(podane) ? tekst::int_w_granicach(podane, 1, wzbogacanie::MAKS_WIADOMOSCI)
                              : wzbogacanie::ile_wiadomosci(u);
    if (!n) throw ValueError(tl("Liczba wiadomości musi być liczbą całkowitą"));
    const long long ile = std::clamp(*n, 1LL, wzbogacanie::MAKS_WIADOMOSCI);
    baza::Baza& B = baza::baza(z.profil);
    wzbogacanie::zlec_porcje(B, ile);
    // Companies finished under settings that have since changed are part of what is ordered.
    wzbogacanie::wznow_zakonczone(B, u);
    return json_odpowiedz({{"ok", true}, {"n", ile}});
}

}  // namespace pelta::serwer

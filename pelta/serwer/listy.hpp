#pragma once
// The print export of approved letters: print items from the queue, the file in the chosen
// format, the letters marked printed, and the panel route that offers the file as a download.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pelta/baza.hpp"
#include "pelta/serwer/obsluga.hpp"

namespace pelta::serwer {

// Print items {id, nazwa, adres, tresc} of the letters waiting for print (and, with ponownie,
// of those printed before), oldest approval first.
json listy_do_eksportu(baza::Baza& b, bool ponownie = false);

struct PlikListow {
    std::string dane, mime, rozszerzenie;
    int liczba = 0;
    std::optional<std::string> ostrzezenie;  // Polish, as the writer gives it
};

// The file of the profile's letters; without ponownie the exported letters still waiting for
// print become "wydrukowany" with one time stamp and the journal gets one line. Throws
// ValueError (translated) when there is no letter; a writer's error changes nothing.
PlikListow eksport_listow(std::string_view pid, std::string_view format, bool ponownie = false);

// POST /api/listy/eksport {format, ponownie}: the file as a download "listy-YYYY-MM-DD.ext";
// the writer's warning, translated and percent-encoded, in the header X-Ostrzezenie.
Odpowiedz listy_eksport(const Zapytanie& z);

}  // namespace pelta::serwer

#pragma once
// Paper letters: postal address lines, the recipient block and company names made readable for
// print. Pure text functions; none of them fails on empty input.
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pelta::listy {

// The line between a letter's text and its privacy footer; the print export splits there.
inline constexpr std::string_view SEPARATOR_STOPKI = "\n\n--\n";

// The letters that words of names and addresses are made of: ASCII and the nine Polish letters
// in both cases, as the body of a character class.
inline constexpr std::string_view LIT = "A-Za-zĄĆĘŁŃÓŚŹŻąćęłńóśźż";

// The 159 Polish first names in lower case.
const std::set<std::string>& IMIONA();

// The address as print lines: the street line, then postcode and town (whichever order the
// input had); without a postcode the non-empty comma parts. Empty input gives no lines.
std::vector<std::string> adres_linie(std::string_view adres);
// The town after the postcode of the last address line; "" without a postcode.
std::string miejscowosc(std::string_view adres);
// A line written mostly in capitals in normal writing; any other line unchanged.
std::string ladny_adres(std::string_view adres);
// The recipient block: the person (as given), the readable company name, the address lines;
// empty lines left out, joined by "\n".
std::string adres_odbiorcy(std::string_view nazwa, std::string_view osoba, std::string_view adres);
// The non-empty trimmed lines of a multi-line address joined with ", ".
std::string adres_w_linii(std::string_view adres);
// A register, map or site name in the form printed on a letter: typographic quotes, normal
// writing for long words in capitals, lower-case legal forms, a person's name capitalised.
std::string ladna_nazwa(std::string_view nazwa);

}  // namespace pelta::listy

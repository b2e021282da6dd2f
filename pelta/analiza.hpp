#pragma once
// Reading a company's own web site: the detection tables and text patterns, the HTML page
// parser, e-mail and postal-address extraction, offer invitations and legal-notice persons,
// and the site analysis record. Every table and pattern is built once and only read; every
// operation keeps nothing between calls. analizuj never raises for what a site does.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pelta/analiza_siec.hpp"
#include "pelta/html.hpp"
#include "pelta/tekst.hpp"
#include "pelta/wyrazenia.hpp"

namespace pelta::analiza {

struct Wiersz {
    const char* fragment;
    const char* nazwa;
};
extern const Wiersz SOCIAL[9];
extern const Wiersz TECH[10];
extern const Wiersz ANALITYKA[7];
extern const Wiersz KREATORY[14];
extern const Wiersz STARE[5];
extern const char* const PLIKI[13];
// The role pattern text (one group: the title found); compiled by its users.
extern const char* const ROLE;

const wyrazenia::Wzorzec& EMAIL();
const wyrazenia::Wzorzec& ADRES();
const std::vector<const wyrazenia::Wzorzec*>& ZAPROSZENIE();

// The inflection-tolerant stem of one word, lower case.
std::string _rdzen_slowa(std::string_view s);

// The HTML page parser: links with their texts, the visible text pieces, meta declarations
// (the title under "_title") and the addresses the markup carries.
class _Parser : public html::Odbiorca {
  public:
    std::vector<std::pair<std::string, std::string>> linki;
    std::vector<std::string> tekst;
    std::vector<std::pair<std::string, std::string>> meta;  // in order of first declaration
    std::vector<std::string> maile;

    void feed(std::string_view dane);
    // The meta value under klucz, or "".
    std::string meta_wartosc(std::string_view klucz) const;

    void poczatek(std::string_view tag, const html::Atrybuty& attrs) override;
    void koniec(std::string_view tag) override;
    void dane(std::string_view d) override;

  private:
    // The value under klucz in meta, added empty at the end when new.
    std::string& miejsce_meta(const std::string& klucz);
    std::unordered_map<std::string, std::size_t> indeks_meta_;  // key -> position in meta
    std::optional<std::pair<std::string, std::string>> a_;
    int pomin_ = 0;
    bool tytul_ = false;
};

// E-mail addresses of a text, normalised, lower case, in first-seen order, without file names
// and functional mailboxes.
std::vector<std::string> _emaile(std::string_view tekst);
// The address hidden in a data-cfemail value, lower case; "" when it cannot be decoded.
std::string _cfemail(std::string_view kod);
// The first postal address {adres, miasto} of a text, or null.
json adres_ze_strony(std::string_view tekst);

// The invitation to send offers {email, cytat, url, data, html} found in a page, or null.
// data "" means today's local date.
json zaproszenie_ze_strony(std::string_view tekst, std::string_view url = "",
                           std::string_view html = "", std::string_view data = "");
// At most 4 persons {imie_nazwisko, rola} named with a managing role on a legal-notice page.
json osoby_z_impressum(std::string_view tekst);

// The social network whose host the address belongs to, or none.
std::optional<std::string> _social(std::string_view url);

// The record's e-mail addresses: the first MAKS_EMAILI, then up to MAKS_EMAILI more at the
// site's domain; none longer than a mail path may be (zrodla::email_w_granicach).
inline constexpr std::size_t MAKS_EMAILI = 100;

// The site analysis record of a company's web address (www may be null or empty). BrakMiejscaNazw
// when the task's name lookups were all held by a stalled name service: nothing is known then.
json analizuj(const json& www, const json& profil_icp, int maks_podstron = 3);

}  // namespace pelta::analiza

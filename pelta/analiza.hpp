#pragma once
// Reading a company's own web site: the detection tables and text patterns, the HTML page
// parser, e-mail and postal-address extraction, offer invitations and legal-notice persons,
// and the site analysis record. Every table and pattern is built once and only read; every
// operation keeps nothing between calls. analizuj never raises for what a site does.
#include <functional>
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
// The same handed one by one, repeats included, to wez, until it answers false: a caller that
// keeps a bounded part needs no copy of every address of a large page.
void _emaile(std::string_view tekst, const std::function<bool(std::string)>& wez);
// The address hidden in a data-cfemail value, lower case; "" when it cannot be decoded.
std::string _cfemail(std::string_view kod);
// The first postal address {adres, miasto} of a text whose town fits its bound, or null.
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

// The bounds of the site analysis record and of every column filled from it, in code points:
// whatever a page holds, the record stays small. Names and labels are cut; a page address or a
// town past its bound is no address and is dropped.
struct GraniceRekordu {
    static constexpr std::size_t nazwa = 200;          // a name, a label, a role, a reason
    static constexpr std::size_t adres_strony = 2000;  // a page address (longer: dropped)
    static constexpr std::size_t miasto = 60;          // a town, one or two words (longer: dropped)
    static constexpr std::size_t adres = 200;          // a postal address line
    static constexpr std::size_t tytul = 160, opis = 300, cytat = 400, html = 2000;
    static constexpr std::size_t fragment = 4000, tekst_strony = 3000;
    static constexpr std::size_t etykiet = 16;    // technology, analytics, old technology, facts
    static constexpr std::size_t kontaktow = 16;  // persons: four from each of four pages
    static constexpr std::size_t profili = 16;    // profile links, one per network
    static constexpr std::size_t slow = 200;      // the profile's keywords found on the site
};

// Whether a page address fits the record.
bool adres_strony_w_granicach(std::string_view url);
// Whether a town read from a page is one: at most GraniceRekordu::miasto code points.
bool miasto_w_granicach(std::string_view miasto);
// The record (or one stored before the bounds) with every text and list within its bound; keys
// the site reader does not write (research, the AI contact) are left as they are.
json w_granicach(json rekord);
// A company row's address columns (adres, miasto) cut to their bounds for showing, so a row
// stored before the bounds reads as small as a new one.
void adres_firmy_w_granicach(json& firma);

// The site analysis record of a company's web address (www may be null or empty). BrakMiejscaNazw
// when the task's name lookups were all held by a stalled name service: nothing is known then.
json analizuj(const json& www, const json& profil_icp, int maks_podstron = 3);

}  // namespace pelta::analiza

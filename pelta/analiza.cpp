/*
 * Builds one JSON record about a company from its web site. analizuj fetches the home page, checks
 * that it may and can be read, then picks a few contact and legal subpages on the same domain and
 * runs a _Parser over each page it got. The parser's text, links, meta values and addresses go to
 * the extractors for e-mails, postal address, persons, invitation and social profiles, and the
 * joined HTML is searched with the fragment tables. Matching works on byte offsets while windows
 * and limits count characters, which is why Punkty converts between them. w_granicach comes last
 * and brings the finished record within GraniceRekordu.
 */
#include "pelta/analiza.hpp"

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <unordered_set>

#include "pelta/bramka.hpp"
#include "pelta/czas.hpp"
#include "pelta/i18n.hpp"
#include "pelta/kanaly.hpp"
#include "pelta/katalog.hpp"
#include "pelta/zrodla.hpp"
#include "pelta/zrodla_www.hpp"

namespace pelta::analiza {

using wyrazenia::Wzorzec;

const Wiersz SOCIAL[9] = {
    {"facebook.com", "Facebook"}, {"instagram.com", "Instagram"},
    {"linkedin.com", "LinkedIn"}, {"xing.com", "XING"},
    {"youtube.com", "YouTube"},   {"tiktok.com", "TikTok"},
    {"pinterest.", "Pinterest"},  {"x.com/", "X"},
    {"twitter.com", "X"},
};

// Fragments are looked for in the joined, lower-cased HTML of the pages read, so a new row must be
// in lower case or it can't match.
const Wiersz TECH[10] = {
    {"wp-content", "WordPress"},
    {"cdn.shopify.com", "Shopify"},
    {"jimdo", "Jimdo"},
    {"wix.com", "Wix"},
    {"typo3", "TYPO3"},
    {"joomla", "Joomla"},
    {"squarespace", "Squarespace"},
    {"webflow", "Webflow"},
    {"shopware", "Shopware"},
    {"ionos", "IONOS MyWebsite"},
};

const Wiersz ANALITYKA[7] = {
    {"googletagmanager.com", "Google Tag Manager"},
    {"gtag(", "Google Analytics"},
    {"connect.facebook.net", "Meta Pixel"},
    {"hotjar", "Hotjar"},
    {"usercentrics", "Usercentrics (CMP)"},
    {"cookiebot", "Cookiebot (CMP)"},
    {"borlabs", "Borlabs Cookie (CMP)"},
};

// The first matching row wins, so order counts. A site on wixsite.com whose generator says
// "Wix.com" fits two rows and gets the free-domain label because that row stands first. These are
// matched with the site's address and generator, not with the page body.
const Wiersz KREATORY[14] = {
    {"wixsite.com", "Wix (darmowa domena)"},
    {"wix.com", "Wix"},
    {"business.site", "Google Business Site"},
    {"sites.google.com", "Google Sites"},
    {"weebly", "Weebly"},
    {"blogspot.", "Blogger"},
    {"wordpress.com", "WordPress.com"},
    {"webwave", "WebWave"},
    {"strikingly", "Strikingly"},
    {"site123", "SITE123"},
    {"simplesite", "SimpleSite"},
    {"mozello", "Mozello"},
    {"jimdo", "Jimdo"},
    {"webnode", "Webnode"},
};

// Two fragments may share a label: the names go into a set, so a page with both Flash fragments
// reports Flash once.
const Wiersz STARE[5] = {
    {"jquery-1.", "jQuery 1.x"},
    {"jquery/1.", "jQuery 1.x"},
    {".swf", "Flash"},
    {"shockwave-flash", "Flash"},
    {"<frameset", "ramki HTML (frameset)"},
};

const char* const PLIKI[13] = {".png", ".jpg", ".jpeg", ".gif", ".webp", ".svg", ".avif",
                               ".bmp", ".ico", ".css",  ".js",  ".pdf",  ".mp4"};

// The whole list is one capturing group and the inner ones don't capture. osoby_z_impressum
// appends its own group and reads the role as group 1 and the names as group 2; a further
// capturing group here would shift them.
const char* const ROLE =
    "(Geschäftsführer(?:in)?|Geschäftsführung|Inhaber(?:in)?|Vertreten "
    "durch|Vertretungsberechtigt(?:e|er)?(?: "
    "Geschäftsführer)?|Vorstand|CEO|Managing Director|Właściciel(?:ka)?|Prezes(?: "
    "Zarządu)?|Dyrektor|Kierownik|"
    "Administrador(?:a)?(?: [úu]nic[oa])?|Gerente|Director(?:a)? "
    "[Gg]eneral|Propietari[oa]|Titular|Gérante?|"
    "Directeur(?: de la publication| général)?|Directrice(?: de la publication| "
    "générale)?|Président(?:e)?|"
    "Responsable de la publication)";

namespace {

// Ranges for pasting inside a character class by literal concatenation. They are split around the
// multiplication and division signs, which sit among the accented letters.
#define DUZE "A-ZÀ-ÖØ-ÞĄĆĘŁŃÓŚŹŻ"
#define MALE "a-zß-öø-ÿąćęłńóśźż"

// The bare word "at" needs a space on both sides, so the letters inside a word such as "kontakt
// at" are told apart from the marker itself.
const Wzorzec& MALPA() {
    static const Wzorzec w(R"(\s*(\(at\)|\[at\]| at )\s*)");
    return w;
}
const Wzorzec& KROPKA() {
    static const Wzorzec w(R"(\s*(\(dot\)|\[dot\])\s*)");
    return w;
}

// Code points of a text before byte offsets asked in growing order: each count goes on from
// the last one, so the offsets of all matches of a scan cost one pass over the text.
class Punkty {
  public:
    // Keeps a view, not a copy: the text must outlive this object and stay unchanged.
    explicit Punkty(std::string_view s) : s_(s) {}
    // Characters before a byte offset that falls between characters. In "łódź" the offset 4 gives
    // 2, since the first two letters take two bytes each.
    std::size_t przed(std::size_t bajt) {
        // An offset before the last one starts the count over from the front: still right, but it
        // costs another pass.
        if (bajt < bajt_) bajt_ = punkt_ = 0;
        punkt_ += tekst::dlugosc(s_.substr(bajt_, bajt - bajt_));
        bajt_ = bajt;
        return punkt_;
    }

  private:
    std::string_view s_;
    std::size_t bajt_ = 0, punkt_ = 0;
};

// Today's date in local time as YYYY-MM-DD, ten characters and the closing NUL in the buffer. It
// stands in when the caller of zaproszenie_ze_strony gives no date.
std::string dzisiaj() {
    time_t t = static_cast<time_t>(czas::teraz());
    tm lokalny{};
    localtime_r(&t, &lokalny);
    char bufor[16];
    strftime(bufor, sizeof bufor, "%Y-%m-%d", &lokalny);
    return bufor;
}

// These tags put a line break into the page text where others put a space. The person pattern
// reads up to the end of a line, so a missing block tag would run the next paragraph into a name.
// The comparison is exact, in lower case.
bool jest_blok(std::string_view tag) {
    static const char* BLOKI[] = {"br", "p",  "div", "li",      "tr",      "h1",
                                  "h2", "h3", "h4",  "address", "section", "footer"};
    for (const char* b : BLOKI)
        if (tag == b) return true;
    return false;
}

}  // namespace

// A plain "." takes no blanks around it, so a full stop ending a sentence never joins the next
// word to the address; only the written-out dot markers may stand between blanks.
const Wzorzec& EMAIL() {
    static const Wzorzec w(
        R"((?<![A-Za-z0-9._%+-])[A-Za-z0-9._%+-]+\s*(?:@|\(at\)|\[at\]| at )\s*[A-Za-z0-9.-]+(?:\.|\s*(?:\(dot\)|\[dot\])\s*)[A-Za-z]{2,})");
    return w;
}

// Group 1 is the street, 2 the postcode, 3 the town. "Hauptstraße 12, 01067 Dresden" gives
// "Hauptstraße 12", "01067" and "Dresden". The first alternative takes the house number before the
// street, the second after it; the postcode is five digits or the form 00-000.
const Wzorzec& ADRES() {
    static const Wzorzec w(
        R"(((?:\d{1,4}[a-z]?,?\s+[)" MALE DUZE R"('. \-]{3,40}?)|(?:[)" DUZE MALE R"(][)" MALE DUZE
        R"('. \-]{2,45}?\s\d{1,4}[a-zA-Z]?(?:\s?/\s?\d{1,4})?))\s*[,\n]?\s*(\d{2}-\d{3}|\d{5})\s+([)" DUZE
        R"(][)" MALE R"(\-]+(?:[ \-][)" DUZE R"(][)" MALE R"(\-]+)?))");
    return w;
}

// Phrases that invite offers in Polish, German and French. The caller folds white space first, so
// a phrase may run over a line break in the page. The list holds pointers, so a new pattern has to
// be static as well.
const std::vector<const Wzorzec*>& ZAPROSZENIE() {
    static const Wzorzec z1(
        R"(\b(?:oferty|propozycje)\s+(?:współpracy|handlowe|biznesowe|cenowe)\b.{0,80}?\b(?:kierować|przesyłać|przysyłać|wysyłać|nadsyłać|składać)\b)",
        wyrazenia::IGNORECASE);
    static const Wzorzec z2(R"(\bzapraszamy\s+do\s+(?:składania|przesyłania|nadsyłania)\s+ofert\b)",
                            wyrazenia::IGNORECASE);
    static const Wzorzec z3(
        R"(\b(?:Angebote|Kooperationsangebote|Geschäftsangebote|Lieferantenangebote|Werbeangebote)\b.{0,80}?\bbitte\b.{0,60}?\b(?:an|senden|richten|schicken|per)\b)",
        wyrazenia::IGNORECASE);
    static const Wzorzec z4(
        R"(\bbitte\b.{0,40}?\b(?:Angebote|Kooperationsangebote)\b.{0,50}?\b(?:an|senden|richten|schicken|per)\b)",
        wyrazenia::IGNORECASE);
    static const Wzorzec z5(
        R"(\b(?:envoyez|adressez|transmettez|faites\s+parvenir)\s+(?:nous\s+)?(?:vos\s+)?(?:offres|propositions)\b)",
        wyrazenia::IGNORECASE);
    static const Wzorzec z6(
        R"(\b(?:offres|propositions)\s+(?:commerciales\s+|de\s+collaboration\s+|de\s+partenariat\s+)?(?:sont\s+)?(?:à|a)\s+(?:adresser|envoyer)\b)",
        wyrazenia::IGNORECASE);
    static const std::vector<const Wzorzec*> w = {&z1, &z2, &z3, &z4, &z5, &z6};
    return w;
}

// Lowered before the stem is taken, because analizuj looks for the result in lower-cased site
// text.
std::string _rdzen_slowa(std::string_view s) {
    return ustawienia::_rdzen_z_ogonkami(tekst::lower(s));
}

// --- the page parser --------------------------------------------------------------------------

void _Parser::feed(std::string_view dane) { html::czytaj(dane, *this); }

// A missing key and an empty value both give an empty string, which lets analizuj fall back from
// one meta name to another with a plain empty() test.
std::string _Parser::meta_wartosc(std::string_view klucz) const {
    auto it = indeks_meta_.find(std::string(klucz));
    return it == indeks_meta_.end() ? std::string() : meta[it->second].second;
}

// Finds or adds the value of a key; indeks_meta_ holds positions in meta, which keeps page order.
// Use the reference at once: the next new key may move the vector's storage. On a repeated key
// poczatek overwrites the value, while a title is appended to.
std::string& _Parser::miejsce_meta(const std::string& klucz) {
    auto [it, nowy] = indeks_meta_.try_emplace(klucz, meta.size());
    if (nowy) meta.emplace_back(klucz, std::string());
    return meta[it->second].second;
}

void _Parser::poczatek(std::string_view tag, const html::Atrybuty& attrs) {
    // Only five attributes are read; the last of a name wins, so one pass keeps each one's last
    // value and a tag with any number of attributes costs one look at each.
    enum { CFEMAIL, HREF, NAME, PROPERTY, CONTENT, ILE };
    static constexpr std::string_view CZYTANE[ILE] = {"data-cfemail", "href", "name", "property",
                                                      "content"};
    const std::string* wartosci[ILE] = {};
    // Stands for an attribute that is absent or has no value. It is static because atr hands out
    // references to it.
    static const std::string pusta;
    for (const auto& [n, w] : attrs)
        for (int i = 0; i < ILE; ++i)
            if (n == CZYTANE[i]) wartosci[i] = w ? &*w : &pusta;
    auto atr = [&](int i) -> const std::string& { return wartosci[i] ? *wartosci[i] : pusta; };
    // Read on any tag, not just on links. A broken code adds an empty string to maile; analizuj
    // later takes only entries that match the e-mail pattern in full.
    if (const std::string& cf = atr(CFEMAIL); !cf.empty()) maile.push_back(_cfemail(cf));
    if (tag == "title") {
        tytul_ = true;
    } else if (tag == "script" || tag == "style" || tag == "noscript") {
        ++pomin_;
    } else if (tag == "a") {
        const std::string& href = atr(HREF);
        if (!href.empty()) {
            // The link stays open in a_ while dane gathers its text, and reaches linki only at the
            // closing tag.
            a_ = std::make_pair(href, std::string());
            if (tekst::zaczyna(tekst::lower(href), "mailto:")) {
                std::string adres = tekst::wytnij(href, 7);
                adres = adres.substr(0, adres.find('?'));
                maile.push_back(tekst::lower(tekst::strip(tekst::unquote(adres))));
            }
        }
    } else if (tag == "meta") {
        // Social tags such as og:title usually carry property instead of name, so property is read
        // when name is empty.
        const std::string& n = atr(NAME).empty() ? atr(PROPERTY) : atr(NAME);
        if (!n.empty()) miejsce_meta(tekst::lower(n)) = atr(CONTENT);
    }
    // Even an inline tag leaves a space, or the words of neighbouring cells or elements would grow
    // together. tekst_strony folds the surplus later.
    tekst.emplace_back(jest_blok(tag) ? "\n" : " ");
}

void _Parser::koniec(std::string_view tag) {
    tekst.emplace_back(" ");
    if (tag == "title") {
        tytul_ = false;
    } else if (tag == "script" || tag == "style" || tag == "noscript") {
        // Held at zero: after a stray closing tag a negative depth would let the text of the next
        // script through as page text.
        pomin_ = std::max(0, pomin_ - 1);
    } else if (tag == "a" && a_) {
        // A moved-from optional still holds a value, so without the reset a second closing tag
        // would add an empty link.
        linki.push_back(std::move(*a_));
        a_.reset();
    }
}

void _Parser::dane(std::string_view d) {
    // Text inside script, style and noscript is lost to the title and to link texts too, not just
    // to the page text.
    if (pomin_ > 0) return;
    // Appended in place: a title read in many pieces is not copied once per piece.
    if (tytul_) miejsce_meta("_title").append(d);
    tekst.emplace_back(d);
    if (a_) a_->second.append(d);
}

// --- extraction -------------------------------------------------------------------------------

void _emaile(std::string_view t, const std::function<bool(std::string)>& wez) {
    static const Wzorzec OBRAZ(R"(@\d+x\.)");
    // Match by match: a page of countless addresses is never held as a list of them.
    for (std::size_t od = 0; od < t.size();) {
        const auto m = EMAIL().search(t, od);
        if (!m) break;
        // The next search starts behind this match and at least one byte further on, so the loop
        // always moves forward.
        od = std::max(m->koniec(), od + 1);
        std::string e = MALPA().sub("@", m->grupa(0));
        e = KROPKA().sub(".", e);
        // The pattern allows blanks around a plain at sign, which the marker patterns don't
        // remove: "info @ firma.de" is closed up here. Only spaces go; an address with other white
        // space left in it is refused by EmaileRekordu.
        e = tekst::zamien(e, " ", "");
        e = tekst::lower(tekst::strip(e, "."));
        if (!zrodla::email_w_granicach(e)) continue;
        bool plik = false;
        for (const char* p : PLIKI) plik = plik || tekst::konczy(e, p);
        if (plik) continue;
        std::size_t kropka = e.rfind('.');
        if (tekst::dlugosc(kropka == std::string::npos ? e : e.substr(kropka + 1)) > 12) continue;
        if (OBRAZ.pasuje(e)) continue;
        if (kanaly::techniczny(e)) continue;
        // The receiver gets repeats too and may return false to end the scan early.
        if (!wez(std::move(e))) return;
    }
}

// The list form: without repeats, in the order of first appearance.
std::vector<std::string> _emaile(std::string_view t) {
    std::vector<std::string> wynik;
    std::unordered_set<std::string> widziane;
    _emaile(t, [&](std::string e) {
        // insert stores its own copy, so e can still be moved into the result afterwards.
        if (widziane.insert(e).second) wynik.push_back(std::move(e));
        return true;
    });
    return wynik;
}

// Decodes hex pairs in which the first byte is the key and the others are XORed with it: "2a4b"
// has the key 2a, and 4b XOR 2a is 61, the letter a. White space may stand between pairs but not
// inside one. An odd digit at the end or a character that isn't hex makes the whole result empty.
std::string _cfemail(std::string_view kod) {
    std::string bajty;
    std::size_t i = 0;
    auto bialy = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    while (i < kod.size()) {
        if (bialy(kod[i])) {
            ++i;
            continue;
        }
        if (i + 1 >= kod.size()) return "";
        int a = hex(kod[i]), b = hex(kod[i + 1]);
        if (a < 0 || b < 0) return "";
        bajty += static_cast<char>(a * 16 + b);
        i += 2;
    }
    // One byte is a key with nothing after it.
    if (bajty.size() < 2) return "";
    unsigned char klucz = static_cast<unsigned char>(bajty[0]);
    std::string w;
    // Each decoded byte is written as a code point, so values from 0x80 up become two-byte UTF-8
    // and the result stays valid text.
    for (std::size_t k = 1; k < bajty.size(); ++k)
        tekst::dopisz_punkt(w, static_cast<unsigned char>(bajty[k]) ^ klucz);
    return tekst::lower(w);
}

json adres_ze_strony(std::string_view t) {
    // Words of phone, tax and bank lines, whose digits can pass for a postcode: in "Fax 12, 34567
    // Berlin" the street part would be "Fax 12", so that match is skipped.
    static const Wzorzec STOP(R"((?i)\b(tel|fax|nip|vat|ust|regon|krs|hrb|iban|konto)\b)");
    static const Wzorzec BIALE(R"(\s+)");
    for (const auto& m : ADRES().finditer(t)) {
        std::string ulica = tekst::strip(BIALE.sub(" ", m.grupa(1)), " ,.-");
        // A rejected match doesn't end the search; the next one on the page gets its turn. A town
        // over the limit is refused rather than cut.
        if (STOP.pasuje(ulica) || !miasto_w_granicach(m.grupa(3))) continue;
        return json{{"adres", ulica + ", " + m.grupa(2) + " " + m.grupa(3)},
                    {"miasto", m.grupa(3)}};
    }
    return nullptr;
}

json zaproszenie_ze_strony(std::string_view tekst_strony, std::string_view url,
                           std::string_view html, std::string_view data) {
    static const Wzorzec BIALE(R"(\s+)");
    // After this a phrase broken over lines can match and the quote comes out as one line.
    const std::string T = BIALE.sub(" ", tekst_strony);
    // The windows below are measured in characters, so they are cut from this form and no letter
    // is split. T serves the matching, and punkty turns its byte offsets into positions here.
    const std::u32string Tp = tekst::na_punkty(T);
    std::string html_male;
    bool html_male_gotowe = false;
    // The order of the patterns outranks the order on the page: a later pattern is tried only when
    // no match of the earlier ones had an address nearby.
    for (const Wzorzec* w : ZAPROSZENIE()) {
        Punkty punkty(T);
        for (const auto& m : w->finditer(T)) {
            long S = static_cast<long>(punkty.przed(m.start())),
                 E = static_cast<long>(punkty.przed(m.koniec()));
            // The window reaches 200 characters to either side. With S = 50 and E = 90 it starts
            // at 0 and is 290 long; past the end of the text substr shortens it.
            long od = std::max(0L, S - 200);
            std::string W = tekst::z_punktow(Tp.substr(od, E + 200 - od));
            std::vector<std::string> A = _emaile(W);
            if (A.empty()) continue;
            // Lowered because _emaile gives lower-case addresses, whose local part is looked up in
            // the window.
            std::u32string Wm = tekst::na_punkty(tekst::lower(W));
            std::string wybrany;
            long najblizej = -1;
            for (const auto& a : A) {
                std::u32string lokalna = tekst::na_punkty(a.substr(0, a.find('@')));
                std::size_t p = Wm.find(lokalna);
                long poz = p == std::u32string::npos ? -1 : static_cast<long>(p);
                // E - od is where the phrase ends inside the window. If that is 260 and two
                // addresses stand at 100 and 275, the distances are 160 and 15 and the second
                // wins; on a tie the first stays.
                long odl = std::labs(poz - (E - od));
                if (najblizej < 0 || odl < najblizej) {
                    najblizej = odl;
                    wybrany = a;
                }
            }
            long od_c = std::max(0L, S - 60);
            std::string cytat = tekst::strip(tekst::z_punktow(Tp.substr(od_c, E + 140 - od_c)));
            std::string fraza = m.grupa(0);
            // The page is lowered only when a match with an address has been found, so pages
            // without one are spared the work.
            if (!html_male_gotowe) {
                html_male = tekst::lower(html);
                html_male_gotowe = true;
            }
            // The phrase comes from the page text, where tags are gone, so in the HTML it may be
            // interrupted. The first 25 characters are tried, then its first word; if neither is
            // found the evidence stays empty.
            std::string K = tekst::lower(tekst::poczatek(fraza, 25));
            std::size_t P = html_male.find(K);
            if (P == std::string::npos) {
                auto slowa = tekst::split(fraza);
                if (!slowa.empty()) P = html_male.find(tekst::lower(slowa.front()));
            }
            std::string dowod;
            if (P != std::string::npos) {
                // The position is found in the lowered copy but the piece is cut from the page as
                // it came, from 600 characters before to 1400 after.
                long Pp = static_cast<long>(Punkty(html_male).przed(P));
                dowod = tekst::poczatek(tekst::wytnij(html, std::max(0L, Pp - 600), Pp + 1400),
                                        GraniceRekordu::html);
            }
            return json{{"email", wybrany},
                        {"cytat", tekst::poczatek(cytat, GraniceRekordu::cytat)},
                        {"url", std::string(url)},
                        {"data", data.empty() ? dzisiaj() : std::string(data)},
                        {"html", dowod}};
        }
    }
    return nullptr;
}

json osoby_z_impressum(std::string_view t) {
    // The names may stand on the role's own line or on the next one. Group 2 takes 3 to 160
    // characters and stops at the line end.
    static const Wzorzec OSOBA((std::string(ROLE) + R"(\s*[:\-]?\s*\n?\s*([^\n]{3,160}))").c_str());
    // Register, tax and contact details often follow the names on the same line; the text is cut
    // at the first of these words before it is split into names.
    static const Wzorzec STOP(
        "(Registergericht|Handelsregister|USt|Umsatzsteuer|Telefon|Tel\\.|E-Mail|Sitz|"
        "Amtsgericht|HRB|HRA|CIF|NIF|"
        "SIRET|SIREN|RCS|Teléfono|Téléphone|Capital|Correo)");
    static const Wzorzec PODZIAL(",| und | sowie | y | et |;|/");
    static const Wzorzec TYTUL(R"(^(Herr|Frau|Dipl\.-\w+\.?|Dr\.|Prof\.)\s+)");
    static const Wzorzec FORMA(
        R"(^(Herr|Frau|Pan|Pani|mgr|inż\.|D\.|Dña?\.|Don|Doña|Sr\.|Sra\.|M\.|Mme|Monsieur|Madame)\s+)");
#define WIELKA "[A-ZÄÖÜĄĆĘŁŃÓŚŹŻÁÉÍÓÚÑÇÈÊÀÂÎÔÛ]"
#define MALA "[a-zäöüßąćęłńóśźżáéíóúñçèêëàâîïôûü']"
    // Two to four words, each a capital followed by small letters, with hyphenated parts and
    // particles such as "de la" allowed. As the whole piece must match, single words, words in
    // capitals and anything with digits are refused.
    static const Wzorzec NAZWISKO(WIELKA MALA "+(?:-" WIELKA "?" MALA
                                              "+)*(?:\\s+(?:de |del |de la |du |le )?" WIELKA MALA
                                              "+(?:-" WIELKA "?" MALA "+)*){1,3}");
#undef WIELKA
#undef MALA
    // Beginnings of roles that are kept as the page writes them; "Propietari" covers both endings.
    static const char* ROLE_DOSLOWNE[] = {
        "Właścicielka",  "Właściciel", "Prezes",     "Dyrektor",   "Kierownik",
        "Administrador", "Gerente",    "Director",   "Propietari", "Titular",
        "Gérant",        "Directeur",  "Directrice", "Président",  "Responsable"};
    json wynik = json::array();
    std::unordered_set<std::string> imiona;
    // Only the first four persons are kept, so the search ends once it holds them.
    for (std::size_t od = 0; wynik.size() < 4;) {
        const auto m = OSOBA.search(t, od);
        if (!m) break;
        // The next search starts behind the captured names, so a role word inside them doesn't
        // open a match of its own.
        od = m->koniec();
        std::string R = m->grupa(1), L = m->grupa(2);
        if (auto s = STOP.search(L)) L = L.substr(0, s->start());
        for (const std::string& kawalek : PODZIAL.split(L)) {
            std::string p = tekst::strip(kawalek, " .:");
            p = TYTUL.sub("", p, 1);
            p = FORMA.sub("", p, 1);
            // One line can name more persons than there is room for, so the limit of four is
            // checked here as well as in the outer loop.
            if (wynik.size() == 4) break;
            // Only a piece that passed as a name is remembered; a failed insert means the person
            // is already listed.
            if (!NAZWISKO.fullmatch(p) || !imiona.insert(p).second) continue;
            // The fallback for roles not kept literally: "Vorstand" or "CEO" is recorded as
            // Geschäftsführer, "Inhaberin" as Inhaber.
            std::string rola = "Geschäftsführer";
            bool doslowna = false;
            for (const char* r : ROLE_DOSLOWNE) doslowna = doslowna || tekst::zaczyna(R, r);
            if (doslowna)
                rola = R;
            else if (tekst::zaczyna(R, "Inhaber"))
                rola = "Inhaber";
            wynik.push_back(json{{"imie_nazwisko", p}, {"rola", rola}});
        }
    }
    return wynik;
}

std::optional<std::string> _social(std::string_view url) {
    static const Wzorzec KRAJ(R"((?:^|\.)pinterest\.[a-z.]+$)");
    std::string u(url);
    // Without a scheme the splitter would not see a host, so "facebook.com/firma" gets one first.
    if (!tekst::zawiera(u, "://")) u = "https://" + u;
    auto c = urlsplit(u);
    if (!c) return std::nullopt;
    std::string host = host_url(*c);
    for (const auto& w : SOCIAL) {
        std::string k = tekst::strip(w.fragment, "./");
        if (host == k || tekst::konczy(host, "." + k)) return std::string(w.nazwa);
        if (k.find('.') == std::string::npos && KRAJ.search(host)) return std::string(w.nazwa);
    }
    return std::nullopt;
}

// --- bounds of the record ----------------------------------------------------------------------

bool adres_strony_w_granicach(std::string_view url) {
    return tekst::dlugosc(url) <= GraniceRekordu::adres_strony;
}

bool miasto_w_granicach(std::string_view miasto) {
    return tekst::dlugosc(miasto) <= GraniceRekordu::miasto;
}

namespace {

using G = GraniceRekordu;

// Null and other values that aren't text are left alone, so fields not filled in pass through.
void utnij(json& v, std::size_t n) {
    if (v.is_string()) v = tekst::poczatek(v.get_ref<const std::string&>(), n);
}
// A shortened address would lead somewhere else, so one that is too long becomes null.
void adres_lub_nic(json& v) {
    if (v.is_string() && !adres_strony_w_granicach(v.get_ref<const std::string&>())) v = nullptr;
}
void rozmiar(json& v, std::size_t n) {
    if (v.is_array() && v.size() > n) v.erase(v.begin() + static_cast<std::ptrdiff_t>(n), v.end());
}
// A list of texts: at most n of them, each cut to znakow.
void teksty(json& v, std::size_t n, std::size_t znakow) {
    if (!v.is_array()) return;
    rozmiar(v, n);
    for (auto& x : v) utnij(x, znakow);
}

}  // namespace

// Applies the limits by key and leaves keys it doesn't know unchanged. Values are replaced while
// iterating but no key of r is added or removed, so the iterator stays valid. A field of an
// unexpected type is mostly passed on as it is.
json w_granicach(json r) {
    if (!r.is_object()) return r;
    for (auto it = r.begin(); it != r.end(); ++it) {
        const std::string& k = it.key();
        json& v = it.value();
        if (k == "dostep" || k == "rejestr" || k == "kreator") {
            utnij(v, G::nazwa);
        } else if (k == "technologia" || k == "analityka" || k == "stara_technologia" ||
                   k == "fakty") {
            teksty(v, G::etykiet, G::nazwa);
        } else if (k == "slowa_pozytywne" || k == "slowa_negatywne") {
            teksty(v, G::slow, G::nazwa);
        } else if (k == "emaile") {
            if (!v.is_array()) continue;
            // Twice MAKS_EMAILI is what EmaileRekordu can gather at the most: the first addresses
            // plus those of the site's own domain.
            json w = json::array();
            for (const auto& e : v)
                if (e.is_string() && zrodla::email_w_granicach(e.get_ref<const std::string&>()) &&
                    w.size() < 2 * MAKS_EMAILI)
                    w.push_back(e);
            v = std::move(w);
        } else if (k == "social") {
            if (!v.is_object()) continue;
            // Profiles with an address that is too long are dropped, and the rest is kept up to
            // the limit in key order.
            json w = json::object();
            for (const auto& [s, u] : v.items())
                if (u.is_string() && adres_strony_w_granicach(u.get_ref<const std::string&>()) &&
                    w.size() < G::profili)
                    w[tekst::poczatek(s, G::nazwa)] = u;
            v = std::move(w);
        } else if (k == "impressum_url") {
            adres_lub_nic(v);
        } else if (k == "kontakty") {
            rozmiar(v, G::kontaktow);
            if (v.is_array())
                for (auto& o : v) {
                    if (!o.is_object()) continue;
                    for (const char* pole : {"imie_nazwisko", "rola"})
                        if (o.contains(pole)) utnij(o[pole], G::nazwa);
                    if (o.contains("zrodlo_url")) adres_lub_nic(o["zrodlo_url"]);
                    // A bad mailbox costs only the mailbox; the person stays in the list.
                    if (o.contains("email") && o["email"].is_string() &&
                        !zrodla::email_w_granicach(o["email"].get_ref<const std::string&>()))
                        o["email"] = nullptr;
                }
        } else if (k == "zaproszenie") {
            if (!v.is_object()) continue;
            if (v.contains("url")) adres_lub_nic(v["url"]);
            // Ten is the length of a YYYY-MM-DD date.
            for (auto [pole, n] : {std::pair<const char*, std::size_t>{"email", zrodla::MAKS_EMAIL},
                                   {"cytat", G::cytat},
                                   {"data", 10},
                                   {"html", G::html}})
                if (v.contains(pole)) utnij(v[pole], n);
        } else if (k == "adres") {
            if (!v.is_object()) continue;
            const json& m = tekst::wartosc_pola(v, "miasto");
            if (m.is_string() && !miasto_w_granicach(m.get_ref<const std::string&>())) {
                // An address without a usable town is dropped whole. The assignment destroys the
                // object m refers to, so nothing may read m after it.
                v = nullptr;
                continue;
            }
            if (v.contains("adres")) utnij(v["adres"], G::adres);
        } else if (k == "tytul") {
            utnij(v, G::tytul);
        } else if (k == "opis") {
            utnij(v, G::opis);
        } else if (k == "fragment") {
            utnij(v, G::fragment);
        } else if (k == "tekst_strony") {
            utnij(v, G::tekst_strony);
        }
    }
    return r;
}

// For a company's own fields: the town is cut to the limit here, while in an analysis record a
// town that is too long removes the address.
void adres_firmy_w_granicach(json& f) {
    if (!f.is_object()) return;
    if (f.contains("adres")) utnij(f["adres"], G::adres);
    if (f.contains("miasto")) utnij(f["miasto"], G::miasto);
}

// --- the site analysis ------------------------------------------------------------------------

namespace {

// Non-white-space characters outside tags and script and style elements, counted up to
// limit: one pass, with the failed searches for closing tags remembered.
std::size_t widoczne_znaki(std::string_view h, std::size_t limit) {
    std::size_t ile = 0, i = 0, n = h.size();
    // Where a search for the closing tag last failed. A later search from that point on must fail
    // too, so a page full of unclosed script tags isn't scanned to its end again for each one.
    std::size_t bez_konca[2] = {std::string_view::npos, std::string_view::npos};  // script, style
    bool bez_nawiasu = false;
    std::string male;
    auto koniec_elementu = [&](std::size_t od, int rodzaj) -> std::size_t {
        const char* nazwa = rodzaj == 0 ? "</script>" : "</style>";
        if (bez_konca[rodzaj] != std::string_view::npos && od >= bez_konca[rodzaj])
            return std::string_view::npos;
        std::size_t dl = std::strlen(nazwa);
        for (std::size_t p = h.find("</", od); p != std::string_view::npos;
             p = h.find("</", p + 1)) {
            if (p + dl > n) break;
            if (tekst::lower_ascii(h.substr(p, dl)) == nazwa) return p + dl;
        }
        bez_konca[rodzaj] = od;
        return std::string_view::npos;
    };
    while (i < n && ile < limit) {
        if (h[i] == '<') {
            for (int r = 0; r < 2; ++r) {
                std::string_view nazwa = r == 0 ? "script" : "style";
                if (i + 1 + nazwa.size() <= n &&
                    tekst::lower_ascii(h.substr(i + 1, nazwa.size())) == nazwa) {
                    std::size_t za = i + 1 + nazwa.size();
                    std::size_t dl = 0;
                    // The name has to end here, so "<scripted>" is no script. Four bytes are
                    // enough for the longest UTF-8 character.
                    bool granica =
                        za >= n || !tekst::znak_slowa(tekst::na_punkty(h.substr(za, 4)).front());
                    (void)dl;
                    if (granica) {
                        // If the element is never closed, just its opening tag is passed over
                        // below and the text behind it counts as visible.
                        std::size_t k = koniec_elementu(za, r);
                        if (k != std::string_view::npos) {
                            i = k;
                            // A continue would act on the inner loop over the two names; the jump
                            // goes on with the outer scan behind the element.
                            goto dalej;
                        }
                    }
                }
            }
            // "<>" is no tag and its characters are counted. Once no closing bracket is left,
            // later opening ones count as text without another search.
            if (!bez_nawiasu && i + 1 < n && h[i + 1] != '>') {
                std::size_t g = h.find('>', i + 1);
                if (g != std::string_view::npos) {
                    i = g + 1;
                    continue;
                }
                bez_nawiasu = true;
            }
        }
        {
            std::size_t d = 1;
            unsigned char c = static_cast<unsigned char>(h[i]);
            char32_t p = c;
            if (c >= 0x80) {
                // A character of several bytes counts once: "é" adds one and moves two bytes. A
                // broken byte decodes to U+FFFD and moves one byte, since the three bytes of that
                // sign's own encoding would jump over real text.
                std::u32string u = tekst::na_punkty(h.substr(i, std::min<std::size_t>(4, n - i)));
                p = u.empty() ? 0xFFFD : u.front();
                d = tekst::z_punktow(std::u32string(1, p)).size();
                if (p == 0xFFFD) d = 1;
            }
            if (!tekst::bialy(p)) ++ile;
            i += d;
        }
    dalej:;
    }
    return ile;
}

// Blanks are folded first, then line breaks with nothing but white space between them, so "A", two
// empty lines and "B" end up on neighbouring lines.
std::string tekst_strony(const _Parser& p) {
    static const Wzorzec POZIOME(R"([ \t\r]+)");
    static const Wzorzec LINIE(R"(\n\s*\n+)");
    std::string t;
    for (const auto& k : p.tekst) t += k;
    return LINIE.sub("\n", POZIOME.sub(" ", t));
}

std::vector<std::string> posortowane(std::set<std::string> s) { return {s.begin(), s.end()}; }

json lista(const std::vector<std::string>& v) {
    json w = json::array();
    for (const auto& s : v) w.push_back(s);
    return w;
}

// The addresses the record keeps, gathered in page order: the first MAKS_EMAILI, then up to
// MAKS_EMAILI more at the site's domain or its subdomains, because readers look for the site's
// own mailboxes in the whole list. Only kept addresses are remembered, so a page of countless
// addresses costs one look at each. Longer than a mail path may be, a text is no address.
class EmaileRekordu {
  public:
    explicit EmaileRekordu(std::string dom) : dom_(std::move(dom)) {}
    void dopisz(const std::string& m) {
        const bool pierwsze = lista_.size() < MAKS_EMAILI;
        // The cheap refusal comes first: when the general places are taken, an address outside the
        // site's domain costs just this test.
        if (!pierwsze && (z_domeny_ == MAKS_EMAILI || !kanaly::_w_domenie(m, dom_))) return;
        // The insert stands last on purpose, so that refused addresses don't fill the set.
        if (!zrodla::email_w_granicach(m) || !tekst::zawiera(m, "@") || biale(m) ||
            kanaly::techniczny(m) || !zachowane_.insert(m).second)
            return;
        if (!pierwsze) ++z_domeny_;
        lista_.push_back(m);
    }
    const std::vector<std::string>& lista() const { return lista_; }
    // Whether no further address can be kept.
    bool pelne() const { return lista_.size() >= MAKS_EMAILI && z_domeny_ == MAKS_EMAILI; }

  private:
    static bool biale(const std::string& m) {
        for (char32_t c : tekst::na_punkty(m))
            if (tekst::bialy(c)) return true;
        return false;
    }
    const std::string dom_;
    std::vector<std::string> lista_;
    std::unordered_set<std::string> zachowane_;
    std::size_t z_domeny_ = 0;
};

// A missing profile, a missing key or a value that is no list gives no words; entries that aren't
// text are skipped.
std::vector<std::string> slowa_profilu(const json& icp, const char* klucz) {
    std::vector<std::string> w;
    if (!icp.is_object() || !icp.contains(klucz) || !icp[klucz].is_array()) return w;
    for (const auto& s : icp[klucz])
        if (s.is_string()) w.push_back(s.get<std::string>());
    return w;
}

}  // namespace

json analizuj(const json& www, const json& profil_icp, int maks_podstron) {
    // These keys are there on every normal return, also when the site can't be read. Others, such
    // as https, mobile, tytul and kreator, are added further down, so a reader must expect them to
    // be absent unless dostep is "ok".
    json r = {{"www", www},
              {"dostep", nullptr},
              {"fakty", json::array()},
              {"social", json::object()},
              {"technologia", json::array()},
              {"analityka", json::array()},
              {"emaile", json::array()},
              {"kontakty", json::array()},
              {"zaproszenie", nullptr},
              {"impressum_url", nullptr},
              {"rejestr", nullptr},
              {"slowa_pozytywne", json::array()},
              {"slowa_negatywne", json::array()},
              {"rok_na_stronie", nullptr}};
    std::string adres = www.is_string() ? www.get<std::string>() : "";
    if (adres.empty()) {
        r["dostep"] = "brak strony";
        return r;
    }
    if (!tekst::zawiera(adres, "://")) adres = "https://" + adres;
    // A social profile given as the company's site is recorded without being fetched.
    if (auto s = _social(adres)) {
        r["dostep"] = "tylko profil w mediach społecznościowych";
        r["social"] = json{{*s, adres}};
        return r;
    }
    std::string koncowy, html_glowny;
    try {
        std::tie(koncowy, html_glowny) = pobierz(adres);
    } catch (const BrakMiejscaNazw&) {
        throw;  // nothing was learnt of the site: the caller leaves it for a later run
    } catch (const std::exception& e) {
        r["dostep"] = powod_bledu(e);
        return r;
    }
    // Counting stops at 50, so a large page costs little here. A nearly empty page that contains
    // the word "refresh" goes on, since it may just forward the visitor.
    if (widoczne_znaki(html_glowny, 50) < 50 &&
        !tekst::zawiera(tekst::lower(html_glowny), "refresh")) {
        r["dostep"] =
            i18n::tl_pl(i18n::N_("strona pusta albo budowana tylko skryptem, sprawdź ręcznie"));
        return r;
    }
    // Asked for the address pobierz gave back, not for the one typed in; the same rules then
    // decide on the subpages.
    const roboty::Reguly reguly = _robots(koncowy);
    if (!reguly.can_fetch(zrodla::UA, koncowy)) {
        r["dostep"] = i18n::tl_pl(i18n::N_("robots.txt zabrania"));
        return r;
    }
    r["dostep"] = "ok";
    r["https"] = tekst::zaczyna(koncowy, "https://");
    r["adres"] = nullptr;

    std::vector<std::pair<std::string, std::string>> strony = {{koncowy, html_glowny}};
    _Parser glowny;
    glowny.feed(html_glowny);
    static const Wzorzec KANDYDAT(
        "impressum|imprint|legal|l[eé]gales|kontakt|contact|team|über|ueber|about|o-nas|o nas|o "
        "firmie|qui[eé]nes "
        "somos|nosotros|qui sommes|[aà] propos");
    static const Wzorzec PRAWNA("impressum|imprint|aviso[ -]legal|mentions[ -]l[eé]gales");
    const auto dom = zrodla::domena(koncowy);
    std::vector<std::pair<int, std::string>> kandydaci;
    std::unordered_set<std::string> cele;
    for (const auto& [href, tekst_linku] : glowny.linki) {
        auto cel = urljoin(koncowy, href);
        // A page whose address the record could not keep is not read.
        if (!cel || !adres_strony_w_granicach(*cel)) continue;
        if (zrodla::domena_linku(*cel) != dom) continue;
        if (!KANDYDAT.pasuje(tekst::lower(href + " " + tekst_linku))) continue;
        // Legal pages get 0 and the other candidates 1, so they sort to the front and survive the
        // cut below.
        int priorytet = PRAWNA.pasuje(tekst::lower(href + tekst_linku)) ? 0 : 1;
        if (cele.insert(*cel).second) kandydaci.emplace_back(priorytet, *cel);
    }
    // Sorted by priority, then by address. With room for two, /impressum (0) comes first, and of
    // /about and /kontakt (both 1) /about takes the second place. A negative limit counts as zero.
    std::sort(kandydaci.begin(), kandydaci.end());
    if (static_cast<int>(kandydaci.size()) > std::max(0, maks_podstron))
        kandydaci.resize(static_cast<std::size_t>(std::max(0, maks_podstron)));
    for (const auto& [pr, cel] : kandydaci) {
        if (!reguly.can_fetch(zrodla::UA, cel)) continue;
        // A subpage that fails to load is left out and the record stays "ok"; no other candidate
        // takes its place.
        try {
            strony.push_back(pobierz(cel));
        } catch (const BrakMiejscaNazw&) {
            throw;
        } catch (const std::exception&) {
        }
    }

    static const Wzorzec STRONA_PRAWNA("impressum|imprint|aviso-legal|mentions-legales");
    static const Wzorzec ROLA(ROLE);
    static const Wzorzec REJESTR(R"(\b(HR[AB])\s*[:.]?\s*(\d{2,7}\s?[A-Z]?))");
    std::string tekst_witryny;
    json adres_pocztowy = nullptr;
    EmaileRekordu zebrane(dom.value_or(""));
    for (std::size_t i = 0; i < strony.size(); ++i) {
        const auto& [url, kod] = strony[i];
        // The home page was parsed for its links already; a parse gives the same fields again.
        _Parser podstrona;
        if (i > 0) podstrona.feed(kod);
        const _Parser& p = i == 0 ? glowny : podstrona;
        std::string t = tekst_strony(p);
        tekst_witryny += "\n" + t;
        for (const auto& [href, _] : p.linki) {
            // A profile link is shown as a link: only http(s) ones, or ones without a scheme.
            auto czesci = urlsplit(href);
            if (czesci && !czesci->schemat.empty() && czesci->schemat != "http" &&
                czesci->schemat != "https")
                continue;
            auto s = _social(href);
            // The first link to each network is kept, and links with "share" in them are taken for
            // buttons that share the page rather than for profiles.
            if (!s || tekst::zawiera(tekst::lower(href), "share") || r["social"].contains(*s) ||
                !adres_strony_w_granicach(href))
                continue;
            r["social"][*s] = href;
        }
        // A subpage also counts as legal when its text names a role; the home page counts by its
        // address alone.
        bool prawna = STRONA_PRAWNA.pasuje(tekst::lower(url)) || (i > 0 && ROLA.pasuje(t));
        if (prawna) {
            if (r["impressum_url"].is_null() && adres_strony_w_granicach(url))
                r["impressum_url"] = url;
            for (json osoba : osoby_z_impressum(t)) {
                osoba["zrodlo_url"] = url;
                r["kontakty"].push_back(std::move(osoba));
            }
            // An address on a legal page replaces one found elsewhere before, while the line for
            // other pages fills in only when nothing is there yet.
            if (json a = adres_ze_strony(t); !a.is_null()) adres_pocztowy = a;
            if (auto m = REJESTR.search(t))
                r["rejestr"] = m->grupa(1) + " " + tekst::strip(m->grupa(2));
        }
        if (adres_pocztowy.is_null()) adres_pocztowy = adres_ze_strony(t);
        // Addresses from tags come before those in the text and so get the first places. The full
        // match is needed because an attribute can hold anything, including nothing.
        for (const auto& m : p.maile)
            if (EMAIL().fullmatch(m)) zebrane.dopisz(m);
        _emaile(t, [&](std::string m) {
            zebrane.dopisz(m);
            return !zebrane.pelne();
        });
        // The first page with an invitation settles it. The raw HTML goes along so that a piece of
        // it can be kept as evidence.
        if (r["zaproszenie"].is_null()) r["zaproszenie"] = zaproszenie_ze_strony(t, url, kod);
    }
    const std::vector<std::string>& emaile = zebrane.lista();
    r["emaile"] = lista(emaile);

    std::string polaczony = strony.front().second;
    for (std::size_t i = 1; i < strony.size(); ++i)
        polaczony += (i > 1 ? " " : "") + strony[i].second;
    polaczony = tekst::lower(polaczony);
    const std::string generator = glowny.meta_wartosc("generator");
    const std::string generator_maly = tekst::lower(generator);

    std::set<std::string> tech, analityka, stare;
    for (const auto& w : TECH)
        if (tekst::zawiera(polaczony, w.fragment)) tech.insert(w.nazwa);
    // The generator "WordPress 6.4" adds "WordPress", which merges in the set with the name found
    // through the table.
    if (auto slowa = tekst::split(generator); !slowa.empty())
        tech.insert(tekst::poczatek(slowa.front(), GraniceRekordu::nazwa));
    for (const auto& w : ANALITYKA)
        if (tekst::zawiera(polaczony, w.fragment)) analityka.insert(w.nazwa);
    r["technologia"] = lista(posortowane(tech));
    r["analityka"] = lista(posortowane(analityka));
    r["mobile"] =
        tekst::zawiera(tekst::lower(glowny.meta_wartosc("viewport")), "width=device-width");
    json kreator = nullptr;
    const std::string adres_maly = tekst::lower(koncowy);
    for (const auto& w : KREATORY)
        if (tekst::zawiera(adres_maly, w.fragment) || tekst::zawiera(generator_maly, w.fragment)) {
            kreator = w.nazwa;
            break;
        }
    for (const auto& w : STARE)
        if (tekst::zawiera(polaczony, w.fragment)) stare.insert(w.nazwa);
    std::vector<std::string> stara = posortowane(stare);
    static const Wzorzec WERSJA(R"((wordpress|joomla!?)\s+(\d+))");
    // WordPress before 5 and Joomla before 4 count as old. "WordPress 4.9.8" gives 4 and is listed
    // under its full generator text, cut before " -" where there is one.
    if (auto m = WERSJA.match(generator_maly)) {
        auto nr = tekst::int_py(std::string_view(m->grupa(2)));
        bool stary = nr && ((m->grupa(1) == "wordpress" && *nr < 5) ||
                            (tekst::zaczyna(m->grupa(1), "joomla") && *nr < 4));
        if (stary)
            stara.push_back(
                tekst::poczatek(generator.substr(0, generator.find(" -")), GraniceRekordu::nazwa));
    }
    // Takes the second year of a range, so "© 2009-2021" gives 2021; the highest year across the
    // pages is kept.
    static const Wzorzec ROK(R"((?:©|&copy;|copyright)\s*(?:\d{4}\s*\W\s*)?(20\d{2}))");
    json rok = nullptr;
    for (const auto& y : ROK.findall(polaczony)) {
        int v = std::atoi(y.c_str());
        if (rok.is_null() || v > rok.get<int>()) rok = v;
    }
    r["rok_na_stronie"] = rok;
    // The social title is preferred to the title element, but the plain description to the social
    // one.
    std::string tytul = glowny.meta_wartosc("og:title");
    if (tytul.empty()) tytul = glowny.meta_wartosc("_title");
    std::string opis = glowny.meta_wartosc("description");
    if (opis.empty()) opis = glowny.meta_wartosc("og:description");

    const std::string male_witryny = tekst::lower(tekst_witryny);
    // A wanted word counts when its stem occurs in the site text, an unwanted one only when it
    // occurs as typed.
    for (const auto& s : slowa_profilu(profil_icp, "slowa_pozytywne"))
        if (tekst::zawiera(male_witryny, _rdzen_slowa(s))) r["slowa_pozytywne"].push_back(s);
    for (const auto& s : slowa_profilu(profil_icp, "slowa_negatywne"))
        if (tekst::zawiera(male_witryny, tekst::lower(s))) r["slowa_negatywne"].push_back(s);

    for (auto& osoba : r["kontakty"]) {
        json email = nullptr;
        auto slowa = tekst::split(osoba["imie_nazwisko"].get<std::string>());
        // Up to five letters of the last word of the name: for "Anna Kowalska" the key "kowal"
        // finds a.kowalska@ at the site's own domain. The first such address is taken; subdomains
        // don't count, and without a known domain no one gets a mailbox.
        std::string klucz = slowa.empty() ? "" : tekst::poczatek(tekst::lower(slowa.back()), 5);
        for (const auto& e : emaile) {
            if (!dom) break;
            if (tekst::zawiera(e.substr(0, e.find('@')), klucz) && tekst::konczy(e, "@" + *dom)) {
                email = e;
                break;
            }
        }
        osoba["email"] = email;
    }
    r["adres"] = adres_pocztowy;
    r["kreator"] = kreator;
    r["stara_technologia"] = lista(stara);
    // White space is folded before the cut, so line breaks and indents in the title don't use up
    // its room.
    r["tytul"] = tekst::poczatek(tekst::zwin_biale(tytul), GraniceRekordu::tytul);
    r["opis"] = tekst::poczatek(opis, GraniceRekordu::opis);
    r["fragment"] = tekst::poczatek(tekst_witryny, GraniceRekordu::fragment);
    // Has to stay the last step, since the fields filled in above are partly unlimited until here.
    return w_granicach(std::move(r));
}

}  // namespace pelta::analiza

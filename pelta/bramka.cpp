/*
 * Decides whether a mail or a letter may go out by running a series of rules that append entries
 * (rule, verdict, text, level) to one JSON list. sprawdz does this for a mail and sprawdz_list for
 * a letter; both wrap the text in a Widok and share the word search, the sender check and the
 * foreign-content entry. adres_dopuszczalny runs the address rules alone. The rule on earlier
 * mails reads a side table of domains that the triggers from sql_domeny_draftow keep in step with
 * the items, so that schema must exist before the checks run.
 */
#include "pelta/bramka.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <limits>
#include <set>

#include "pelta/baza.hpp"
#include "pelta/i18n.hpp"
#include "pelta/kanaly.hpp"
#include "pelta/wysylka_plan.hpp"
#include "pelta/zrodla_www.hpp"

namespace pelta::bramka {

using i18n::N_;
using i18n::tl;

// Three kinds of entry, told apart by their dots in domena_prywatna: a full domain ("gmail.com")
// must match whole, a name with a dot at its end ("gmx.") takes the endings allowed there, and a
// name without a dot ("bluewin") is compared with the first label. The size is written out, so
// after removing an entry lower it too: a slot left over would be a null pointer, from which no
// string_view may be made.
const char* const PRYWATNE[30] = {
    "gmail.com",      "googlemail.com", "wp.pl",      "o2.pl",      "onet.pl",   "onet.eu",
    "op.pl",          "poczta.onet.pl", "interia.pl", "interia.eu", "poczta.fm", "tlen.pl",
    "gazeta.pl",      "vp.pl",          "go2.pl",     "icloud.com", "web.de",    "t-online.de",
    "protonmail.com", "bluewin",        "gmx.",       "yahoo.",     "outlook.",  "hotmail.",
    "live.",          "aol.",           "mail.",      "proton.",    "zoho.",     "yandex.",
};

namespace {

// Off until _ustaw_ostrzeganie turns it on; atomic, so one thread may switch it while another is
// running a check.
std::atomic<bool> ostrzeganie{false};

// Cuts after the last "@", while przed_malpa cuts before the first: "a@b@c" gives the domain "c"
// and the local part "a". Without an "@" the domain is empty, which regula_domeny reports as a
// failure.
std::string po_malpie(const std::string& email) {
    std::size_t m = email.rfind('@');
    return m == std::string::npos ? std::string() : email.substr(m + 1);
}

// Without an "@" find gives npos and the whole text comes back as the local part.
std::string przed_malpa(const std::string& email) { return email.substr(0, email.find('@')); }

// Finds a word anywhere in the text, also inside a longer word, which is why the lists below can
// hold stems. An empty list finds nothing.
template <typename Slowa>
bool zawiera_ktores(std::string_view tekst_, const Slowa& slowa) {
    for (std::string_view s : slowa)
        if (tekst::zawiera(tekst_, s)) return true;
    return false;
}

// Whether s, without its leading white space, begins with p; reads no further than that.
bool zaczyna_po_bialych(std::string_view s, std::string_view p) {
    std::size_t od = 0;
    // Goes one UTF-8 character at a time: bytes of the form 10xxxxxx continue the character before
    // them, so a white space of several bytes is skipped whole and not split.
    while (od < s.size()) {
        std::size_t n = 1;
        while (od + n < s.size() && (static_cast<unsigned char>(s[od + n]) & 0xC0) == 0x80) ++n;
        // A piece that does not decode to exactly one code point ends the skipping, just as the
        // first character that is not white space does.
        const std::u32string c = tekst::na_punkty(s.substr(od, n));
        if (c.size() != 1 || !tekst::bialy(c[0])) break;
        od += n;
    }
    return tekst::zaczyna(s.substr(od), p);
}

// A message text as stored (line ends as LF) and in every other order its lines are drawn in.
// What a rule looks for counts only when it is there in each, so a run drawn backwards cannot
// show a rule words that the reader does not see.
class Widok {
  public:
    // The stored order goes in first, and tekst() and niski() rely on that place. The empty
    // default lets a Mail exist before sprawdz gives it its text.
    explicit Widok(const std::string& t_ = "") {
        const std::string t = tekst::linie_lf(t_);
        wersje_.push_back({t, tekst::lower(t)});
        for (std::string& r : tekst::porzadki_wizualne(t)) {
            // The lower-cased copy has to be made before r is moved from in the next line.
            std::string l = tekst::lower(r);
            wersje_.push_back({std::move(r), std::move(l)});
        }
    }
    const std::string& tekst() const { return wersje_.front().tekst; }
    const std::string& niski() const { return wersje_.front().niski; }
    // test(text, lower-cased text) holds for every version.
    bool widac(const std::function<bool(const std::string&, const std::string&)>& test) const {
        // The constructor puts in at least one version, so the loop cannot pass for want of
        // anything to test.
        for (const Wersja& w : wersje_)
            if (!test(w.tekst, w.niski)) return false;
        return true;
    }
    // A text taken from the data (a name, a street) stands whole in every version, within its
    // first n code points: its own occurrence drawn, so a name in right-to-left letters counts
    // in the order it is drawn in.
    bool dane(const std::string& igla,
              std::size_t n = std::numeric_limits<std::size_t>::max()) const {
        return tekst::widoczne(tekst(), igla, n);
    }
    // One of the lower-case words stands in the lower-cased text of every version, within its
    // first n code points when n is given.
    template <typename Slowa>
    bool ktores(const Slowa& slowa, std::optional<std::size_t> n = std::nullopt) const {
        // Each version needs one of the words, but it need not be the same word in each. The cut
        // is made separately in every version, since the first n code points differ with the order
        // of the lines.
        return widac([&](const std::string&, const std::string& niski) {
            return zawiera_ktores(n ? tekst::poczatek(niski, *n) : niski, slowa);
        });
    }

  private:
    struct Wersja {
        std::string tekst, niski;
    };
    std::vector<Wersja> wersje_;
};

// Compared with lower-cased text, so entries must be lower case. A stem such as "estimad" covers
// both "estimado" and "estimada".
constexpr std::string_view POWITANIA_MAILA[] = {"sehr geehrte", "guten tag", "szanowni",
                                                "dzień dobry",  "dear",      "buenos días",
                                                "estimad",      "bonjour",   "madame"};
constexpr std::string_view POWITANIA_LISTU[] = {
    "sehr geehrte", "guten tag", "szanowni", "dzień dobry", "dear", "estimad", "madame", "bonjour"};
constexpr std::string_view RODO[] = {
    "datenschutz",           "art. 14", "dsgvo", "rodo", "privacy", "rgpd", "protección de datos",
    "protection des données"};
// Stems again: "rezygn" is found in "rezygnacja" and in "rezygnuję". One hit is enough, in
// whatever language the rest of the mail is written.
constexpr std::string_view REZYGNACJA[] = {
    "abbestellen", "abmelden",      "keine weiteren", "unsubscribe", "wypisz",          "rezygn",
    "baja",        "darse de baja", "désinscri",      "désabonn",    "ne plus recevoir"};
constexpr std::string_view SPRZECIW_LISTU[] = {"sprzeciw", "widerspruch", "object",    "oposi",
                                               "oponer",   "opposer",     "opposition"};

// Local ISO time as naive seconds, so differences follow the wall clock as written; none for
// any other text and for a date that does not exist (2026-02-31 is not 3 March).
std::optional<double> sekundy_iso(std::string_view s) { return wysylka::z_iso(s); }

// The seconds already stand for local wall-clock time, so they are split with gmtime_r;
// localtime_r would add the zone offset a second time and move the hour that the sending-time rule
// compares.
std::tm rozbij(double s) {
    std::time_t t = static_cast<std::time_t>(std::floor(s));
    std::tm tm{};
    gmtime_r(&t, &tm);
    return tm;
}

}  // namespace

// Expects a lower-case domain, as the comparisons are exact; the callers lower-case the address
// first. An empty domain matches no entry and so counts as not private.
bool domena_prywatna(std::string_view dom) {
    for (std::string_view e : PRYWATNE) {
        // With the entry "gmx.", the domains "gmx", "gmx.de" and "gmx.co.uk" are private.
        // "gmx.firma.de" is not: two labels remain and the first is neither "co" nor "com", so it
        // is taken for somebody's own domain.
        if (tekst::konczy(e, ".")) {
            std::string_view nazwa = e.substr(0, e.size() - 1);
            if (dom == nazwa) return true;
            if (!tekst::zaczyna(dom, e)) continue;
            auto etykiety = tekst::split(dom.substr(e.size()), ".");
            // An empty label, as in "gmx." or "gmx..de", rules the match out.
            bool pelne = true;
            for (const auto& l : etykiety) pelne = pelne && !l.empty();
            if (pelne && (etykiety.size() == 1 ||
                          (etykiety.size() == 2 && (etykiety[0] == "co" || etykiety[0] == "com"))))
                return true;
        } else if (e.find('.') == std::string_view::npos) {
            // Compares the first label alone, so "bluewin.ch" matches whatever follows the name.
            if (dom.substr(0, dom.find('.')) == e) return true;
        } else if (dom == e) {
            return true;
        }
    }
    return false;
}

// Built once, at the first call. The last label must be 2 to 24 letters, so an address at a bare
// IP number fails, as does a domain without a dot.
const wyrazenia::Wzorzec& EMAIL_OK() {
    // ASCII classes on purpose: a Unicode domain fails, its punycode form passes.
    static const wyrazenia::Wzorzec w(
        R"(^[a-zA-Z0-9._%+'-]+@[a-zA-Z0-9-]+(?:\.[a-zA-Z0-9-]+)*\.[a-zA-Z]{2,24}$)");
    return w;
}

// Read by krok_podstawy for a mail that has neither a legal basis nor a recorded objection; when
// it is off, such a mail gets no entry about its basis.
bool OSTRZEGAJ_O_ZGODZIE() { return ostrzeganie.load(); }
void _ustaw_ostrzeganie(bool wlaczone) { ostrzeganie.store(wlaczone); }

// Returns the dictionary key, not the translation: N_ just marks the text, and the caller passes
// it through tl. An unknown code gives nullopt, so that opis_wykluczenia can show the code itself.
std::optional<std::string> etykieta_powodu(std::string_view powod) {
    static const std::pair<std::string_view, const char*> TABELA[] = {
        {"klient", N_("Twój klient")},         {"klient_pisze", N_("Twój klient (wolno pisać)")},
        {"pisalem", N_("Już do nich pisano")}, {"inne", N_("Inne")},
        {"ręcznie", N_("Dodane ręcznie")},
    };
    for (const auto& [k, e] : TABELA)
        if (k == powod) return std::string(e);
    return std::nullopt;
}

// Untranslated like etykieta_powodu; for a code outside the table krok_podstawy prints the code.
std::optional<std::string> opis_podstawy(std::string_view podstawa) {
    static const std::pair<std::string_view, const char*> TABELA[] = {
        {"zaproszenie", N_("zaproszenie do ofert na stronie firmy")},
        {"zgoda", N_("zgoda odbiorcy")},
        {"klient", N_("obecny klient")},
        {"fr_b2b", N_("adres firmowy we Francji bez sprzeciwu")},
        {"instytucja", N_("instytucja, mail informacyjny bez oferty")},
    };
    for (const auto& [k, e] : TABELA)
        if (k == podstawa) return std::string(e);
    return std::nullopt;
}

// --- rule results ----------------------------------------------------------------------------

Dodaj dodaj_do(json& wyniki) {
    // The returned function keeps a reference to the list, so the list must outlive it and must
    // not be moved while rules still run. Entries stand in the order of the calls, and that is the
    // order in which a reader gets them.
    return [&wyniki](std::string_view regula, bool ok, const std::string& opis,
                     std::string_view poziom) {
        wyniki.push_back(json{{"regula", regula}, {"ok", ok}, {"opis", opis}, {"poziom", poziom}});
    };
}

// Changes the list in place and returns the same list. Running it twice does no harm to the texts:
// after the first pass the verdict is true, so the note is not appended again.
json& _bez_regul_na_zywo(json& wyniki) {
    // Rules about who is written to and when. The names must match those the rules pass to dodaj,
    // or a rule would go on blocking in test mode.
    static constexpr std::string_view NA_ZYWO[] = {"nazwany_kontakt", "adresat", "pora",
                                                   "limit_dzienny"};
    for (json& w : wyniki) {
        const std::string& r = w.at("regula").get_ref<const std::string&>();
        if (std::find(std::begin(NA_ZYWO), std::end(NA_ZYWO), r) == std::end(NA_ZYWO)) continue;
        // Set on passing entries as well, so the mark tells which rules belong to real sending and
        // not which of them failed.
        w["na_zywo"] = true;
        if (w.at("ok").get<bool>()) continue;
        // A failed "pora" entry, for example, becomes ok with the level INFO, and its text keeps
        // the original finding with the note behind it.
        w["ok"] = true;
        w["poziom"] = INFO;
        w["opis"] = w.at("opis").get<std::string>() + " " +
                    tl("(dotyczy wysyłki prawdziwej, w trybie testowym nie blokuje)");
    }
    return wyniki;
}

// Looks at the verdicts and not at the levels: a warning is stored with ok true and does not stop
// the message. An empty list passes.
bool przechodzi(const json& wyniki) {
    for (const json& w : wyniki)
        if (!w.at("ok").get<bool>()) return false;
    return true;
}

// Picks by level whatever the verdict, since the consent warning is an entry that passes. Entries
// without a level are left out.
std::vector<std::string> ostrzezenia(const json& wyniki) {
    std::vector<std::string> t;
    for (const json& w : wyniki) {
        auto it = w.find("poziom");
        if (it != w.end() && *it == OSTRZEZENIE) t.push_back(w.at("opis").get<std::string>());
    }
    return t;
}

// --- sent-mail queries -----------------------------------------------------------------------

namespace {

// The day of the send time as the day's count compares it; its index is built on this very
// expression, which the planner must find written alike.
constexpr const char* DZIEN_WYSLANIA = "substr(wyslano, 1, 10)";

// The text after the last "@" of the address x lower-cased by SQLite (ASCII only, as its LIKE
// compares): rtrim with every other character of the text cuts back to that "@".
std::string domena_adresu_sql(const std::string& x) {
    const std::string l = "lower(" + x + ")";
    return "substr(" + l + ", length(rtrim(" + l + ", replace(" + l + ", '@', ''))) + 1)";
}

// The labels of that domain as a JSON list: a quoted JSON text holds no "." of its own outside
// the text, so every "." is a label boundary.
std::string etykiety_sql(const std::string& x) {
    // 'example.com' is quoted to "example.com", the dot is replaced by "," in its quotes, and the
    // brackets make it ["example","com"], which json_each turns into one row per label with its
    // position as the key.
    return "'[' || replace(json_quote(" + domena_adresu_sql(x) + "), '.', '\",\"') || ']'";
}

// Inserts the domain of the address x of item id and every text after one of its dots (the
// domain's parents), so that "the domain is f or ends with .f" is one equality on f. An address
// without "@" gets no row. A label's text starts after the labels before it and their dots.
// zrodlo names the table the columns come from ("" inside a trigger).
std::string wstaw_domeny(const std::string& id, const std::string& x, const std::string& zrodlo) {
    // For 'a.example.com' the sums of the labels before, each with its dot, are none, 2 and 10, so
    // the texts start at 1, 3 and 11: 'a.example.com', 'example.com' and 'com'. The first label
    // has an empty window and a NULL sum, which coalesce makes 0. The partition by item keeps the
    // sums apart when many items are read at once, and OR IGNORE lets the statement run again over
    // rows already there.
    return "INSERT OR IGNORE INTO domeny_draftow(domena, draft_id) SELECT substr(" +
           domena_adresu_sql(x) + ", 1 + coalesce(sum(length(e.value) + 1) OVER (PARTITION BY " +
           id + " ORDER BY e.key ROWS BETWEEN UNBOUNDED PRECEDING AND 1 PRECEDING), 0)), " + id +
           " FROM " + zrodlo + "json_each(" + etykiety_sql(x) + ") e WHERE instr(" + x +
           ", '@') > 0;\n";
}

}  // namespace

// Serves the queries below: the day's count, the letters of a company and the items being sent. It
// can be run at each start, as existing indexes are left alone.
std::string sql_indeksy_draftow() {
    return std::string("CREATE INDEX IF NOT EXISTS drafty_dzien_wyslania ON drafty(") +
           DZIEN_WYSLANIA +
           ", status);\n"
           "CREATE INDEX IF NOT EXISTS drafty_firma ON drafty(firma_id);\n"
           "CREATE INDEX IF NOT EXISTS drafty_status ON drafty(status);\n";
}

// Several statements in one text, to be run in this order: the table first, then the triggers that
// write to it, and last a fill from the items that were there before the triggers. Running it
// again adds missing rows but removes none; removal is the work of the triggers.
std::string sql_domeny_draftow() {
    const std::string usun = "DELETE FROM domeny_draftow WHERE draft_id = OLD.id;\n";
    // The key starts with the domain, so a search by domain reads the item ids straight from the
    // key. Clearing the rows of one item needs the second index, on draft_id.
    return "CREATE TABLE IF NOT EXISTS domeny_draftow (\n"
           "  domena TEXT NOT NULL,\n"
           "  draft_id INTEGER NOT NULL,\n"
           "  PRIMARY KEY (domena, draft_id)\n"
           ") WITHOUT ROWID;\n"
           "CREATE INDEX IF NOT EXISTS domeny_draftow_draft ON domeny_draftow(draft_id);\n"
           // A REPLACE of an item fires no delete trigger: the insert clears the id first.
           "CREATE TRIGGER IF NOT EXISTS domeny_nowego_draftu AFTER INSERT ON drafty BEGIN\n"
           "DELETE FROM domeny_draftow WHERE draft_id = NEW.id;\n" +
           wstaw_domeny("NEW.id", "NEW.do_email", "") +
           "END;\n"
           // Likewise an UPDATE OR REPLACE onto another item's id: both ids are cleared.
           "CREATE TRIGGER IF NOT EXISTS domeny_zmienionego_draftu AFTER UPDATE OF id, do_email "
           "ON drafty BEGIN\n"
           "DELETE FROM domeny_draftow WHERE draft_id IN (OLD.id, NEW.id);\n" +
           wstaw_domeny("NEW.id", "NEW.do_email", "") +
           "END;\n"
           "CREATE TRIGGER IF NOT EXISTS domeny_usunietego_draftu AFTER DELETE ON drafty BEGIN\n" +
           usun + "END;\n" + wstaw_domeny("drafty.id", "drafty.do_email", "drafty, ");
}

// Takes one parameter, the day as "YYYY-MM-DD", the same ten characters the expression cuts from
// the send time.
std::string _sql_liczby_dnia() {
    return "SELECT count(*) n FROM drafty WHERE " + baza::sql_wyslany() + " AND " + DZIEN_WYSLANIA +
           " = ?";
}

// Counts items in the status 'wysylanie' whatever their day.
std::string _sql_w_drodze() { return "SELECT count(*) n FROM drafty WHERE status='wysylanie'"; }

// One statement for both counts, so both see the same state of the database: an item that passes
// from being sent to sent between two separate queries could be missed or counted twice. Its one
// parameter is the day.
std::string _sql_w_drodze_i_dnia() {
    return "SELECT (" + _sql_w_drodze() + ") + (" + _sql_liczby_dnia() + ") n";
}

// Parameters are the company id, then the id of the item to leave out. A NULL company id equals
// nothing in SQL, so it finds no letters.
std::string _sql_listow_firmy() {
    return "SELECT id FROM drafty WHERE firma_id=? AND rodzaj='list' AND status IN "
           "('do_druku', 'wydrukowany') AND id != ?";
}

// Takes form domain parameters and after them the id to leave out. Parent domains have rows of
// their own in the side table, so plain equality also finds mails sent to subdomains.
std::string _sql_maili_do_domeny(std::size_t form) {
    return "SELECT id FROM drafty WHERE " + baza::sql_wyslany() +
           " AND id IN (SELECT draft_id FROM domeny_draftow WHERE domena IN (" +
           baza::znaczniki(form) + ")) AND id != ? ORDER BY id";
}

// Returns the ids in ascending order. A mail sent to an address at a.example.com is found when
// asked for example.com, because the side table holds that parent for it as well.
std::vector<std::int64_t> _maile_do_domeny(baza::Baza& b, std::string_view dom,
                                           std::int64_t bez_id) {
    const std::set<std::string> formy = zrodla::formy_domeny(dom, false);
    std::vector<std::int64_t> ids;
    // Without any form there is nothing to compare, so the database is not asked.
    if (formy.empty()) return ids;
    // The order follows the placeholders in _sql_maili_do_domeny: the domains first, the id to
    // leave out last.
    baza::Parametry p(formy.begin(), formy.end());
    p.push_back(bez_id);
    for (const json& w : b.q(_sql_maili_do_domeny(formy.size()), p))
        ids.push_back(w.at("id").get<std::int64_t>());
    return ids;
}

// --- address rules ---------------------------------------------------------------------------

namespace {

// Adds one entry. The branches are tried in order: a domain that is not private, then the
// company's name in the mailbox if the settings allow that, then the general allowance for
// provider mailboxes.
void regula_domeny(const std::string& email, const std::string& dom, const json& u,
                   std::string_view firma, const Dodaj& dodaj) {
    if (!domena_prywatna(dom)) {
        // An empty domain gets here because it matches no private entry, and it is what makes this
        // rule fail.
        dodaj("domena_firmowa", !dom.empty(),
              tl("Domena odbiorcy firmowa albo instytucji (nie prywatna skrzynka): {p0}",
                 {{"p0", dom.empty() ? std::string("brak") : dom}}),
              BLOKADA);
    } else if (tekst::prawda(tekst::wartosc_pola(tekst::obiekt_pola(u, "zasady"),
                                                 "firmowe_skrzynki_u_dostawcow")) &&
               _nazwa_firmy_w_adresie(przed_malpa(email), firma)) {
        // The level stays BLOKADA although the entry passes; the allowance below uses INFO, so a
        // reader can tell a mailbox matched by name from one that still needs a look.
        dodaj("domena_firmowa", true,
              tl("Skrzynka firmy u dostawcy poczty ({email}): dopuszczona w Ustawieniach, nazwa "
                 "firmy w adresie",
                 {{"email", email}}),
              BLOKADA);
    } else if (_skrzynka_jdg(u)) {
        dodaj(
            "domena_firmowa", true,
            tl("Skrzynka u dostawcy poczty ({email}): w małej firmie to często adres właściciela. "
               "Sprawdź, czy firma podaje go jako kontakt.",
               {{"email", email}}),
            INFO);
    }
}

// The text of a failed exclusion entry: the listed value and its reason's label.
std::string opis_wykluczenia(const json& wpis) {
    // A reason without a label is shown as its code, and an empty one leaves the brackets empty.
    const std::string powod = tekst::str_pola(wpis, "powod");
    return tl("Na liście wykluczeń: {w} ({p})",
              {{"w", tekst::str_pola(wpis, "wartosc")},
               {"p", powod.empty() ? std::string() : tl(etykieta_powodu(powod).value_or(powod))}});
}

// The recipient, its domain and the company's name entry on the list; then the company's own
// status, the trace an exclusion leaves on a company whatever entry made it.
void regula_wykluczen(const std::string& email, const std::string& dom, baza::Baza& b,
                      std::string_view firma, std::optional<std::int64_t> firma_id,
                      const Dodaj& dodaj) {
    // A set, because the same value can be reached in two ways: the address itself is usually also
    // local part + "@" + one of the domain forms. Each value then gets one placeholder.
    std::set<std::string> wartosci;
    const std::set<std::string> formy = zrodla::formy_domeny(dom);
    const std::string lokalna = przed_malpa(email);
    for (const auto& f : formy) {
        wartosci.insert(f);
        wartosci.insert(lokalna + "@" + f);
    }
    // Added on its own so that the exact address is looked up even when the domain yields no
    // forms.
    wartosci.insert(email);
    // A name that leaves an empty key is skipped; otherwise a bare "nazwa:" would be looked up for
    // every such company.
    if (const std::string k = baza::nazwa_klucz(firma); !k.empty()) wartosci.insert("nazwa:" + k);
    baza::Parametry p(wartosci.begin(), wartosci.end());
    // Entries with the reason 'klient_pisze' mark clients who may be written to, so they are left
    // out here and do not block.
    auto wiersze =
        b.q("SELECT wartosc, powod FROM wykluczenia WHERE powod != 'klient_pisze' AND "
            "wartosc IN (" +
                baza::znaczniki(p.size()) + ")",
            p);
    // One entry is enough to block. The query sets no order, so with several hits do not count on
    // which of them is named.
    if (!wiersze.empty()) {
        dodaj("wykluczenia", false, opis_wykluczenia(wiersze.front()), BLOKADA);
        return;
    }
    // Asked after the list, whose entry can also give the reason. Without a company id this step
    // is skipped.
    if (firma_id &&
        !b.q("SELECT 1 FROM firmy WHERE id=? AND status='wykluczona'", {*firma_id}).empty()) {
        dodaj("wykluczenia", false, tl("Firma jest wykluczona (status w bazie firm)"), BLOKADA);
        return;
    }
    dodaj("wykluczenia", true, tl("Odbiorca i domena poza listą wykluczeń"), BLOKADA);
}

void regula_ponownego(const std::string& dom, baza::Baza& b, std::optional<std::int64_t> draft_id,
                      const Dodaj& dodaj) {
    // When there is no item yet, 0 is passed as the id to leave out. For an existing item its own
    // id is passed, so it does not count as its own earlier contact.
    const bool byl = !_maile_do_domeny(b, dom, draft_id.value_or(0)).empty();
    dodaj("ponowny_kontakt", !byl,
          byl ? tl("Do tej firmy już wysłano mail (ponowny kontakt zablokowany)")
              : tl("Pierwszy kontakt z tą firmą"),
          BLOKADA);
}

}  // namespace

// Compares words of at least four letters from the company's name with the local part, by their
// first six characters. "Müller Steinmetz GmbH" yields "müller", spelled "mueller" as well, so the
// local part "info.mueller" matches; the other two words are in STOP. The local part has to be
// lower case already.
bool _nazwa_firmy_w_adresie(std::string_view lokalna, std::string_view firma) {
    static const wyrazenia::Wzorzec SLOWO("[a-zäöüßąćęłńóśźż]{4,}");
    // Legal forms and trade words that many companies share: a match on one of them would say
    // nothing about whose mailbox it is.
    static const std::set<std::string> STOP = {"gmbh",   "natursteine", "naturstein", "steinmetz",
                                               "firma",  "salon",       "sklep",      "studio",
                                               "usługi", "uslugi"};
    for (const std::string& s : SLOWO.findall(tekst::lower(firma))) {
        if (STOP.count(s)) continue;
        // Cutting to six lets a shortened name match: "kowalski" is looked for as "kowals". The
        // cut counts code points, so a letter of two bytes is not split.
        std::string szesc = tekst::poczatek(s, 6);
        std::string ascii = szesc;
        // Done after the cut, so the spelled-out form can be longer than six letters and still
        // stands for the same beginning of the name.
        for (auto [z, na] : {std::pair{"ä", "ae"}, {"ö", "oe"}, {"ü", "ue"}, {"ß", "ss"}})
            ascii = tekst::zamien(ascii, z, na);
        if (tekst::zawiera(lokalna, ascii) || tekst::zawiera(lokalna, szesc)) return true;
    }
    return false;
}

// Says yes whatever the settings hold. Both callers ask it after the domain has proved private, so
// it decides about provider mailboxes alone.
bool _skrzynka_jdg(const json&) { return true; }

// Expects the address stripped and lower-cased, and dom taken from it. A failure does not end the
// run: the later rules still add their entries, so the user sees all problems at once. The
// settings must hold "zasady" with the repeat-contact switch, because at() throws on a missing
// key.
void _reguly_adresu(const std::string& email, const std::string& dom, const json& u, baza::Baza& b,
                    std::string_view firma, std::optional<std::int64_t> draft_id,
                    std::optional<std::int64_t> firma_id, const Dodaj& dodaj) {
    dodaj("adres", EMAIL_OK().match(email).has_value(), tl("Poprawny adres e-mail odbiorcy"),
          BLOKADA);
    const bool techniczny = kanaly::techniczny(email);
    dodaj("adres_techniczny", !techniczny,
          techniczny ? tl("Adres techniczny albo funkcyjny ({email}) nie jest kontaktem handlowym",
                          {{"email", email}})
                     : tl("Adres odbiorcy nie jest techniczny ani funkcyjny (abuse@, noreply@, "
                          "iod@, press@...)"),
          BLOKADA);
    regula_domeny(email, dom, u, firma, dodaj);
    regula_wykluczen(email, dom, b, firma, firma_id, dodaj);
    if (tekst::prawda(u.at("zasady").at("blokuj_ponowny_kontakt_firmy")))
        regula_ponownego(dom, b, draft_id, dodaj);
}

// A quick test of the address alone that needs no database, so exclusions and earlier mails play
// no part in it. It cleans the address itself, so callers may pass it as typed.
bool adres_kontaktowy(std::string_view email_, const json& u, std::string_view) {
    const std::string email = tekst::lower(tekst::strip(email_));
    if (!EMAIL_OK().match(email) || kanaly::techniczny(email)) return false;
    if (!domena_prywatna(po_malpie(email))) return true;
    return _skrzynka_jdg(u);
}

// An empty result means that the address may be used; otherwise it holds the texts of the failed
// rules in rule order.
std::vector<std::string> adres_dopuszczalny(std::string_view email_, baza::Baza& b, const json& u,
                                            std::string_view firma,
                                            std::optional<std::int64_t> firma_id) {
    const std::string email = tekst::lower(tekst::strip(email_));
    std::vector<std::string> nieudane;
    // No item id is passed, so every earlier mail to the domain counts as a repeat. The callback
    // ignores the rule names and levels and keeps the text of each failure.
    _reguly_adresu(email, po_malpie(email), u, b, firma, std::nullopt, firma_id,
                   [&](std::string_view, bool ok, const std::string& opis, std::string_view) {
                       if (!ok) nieudane.push_back(opis);
                   });
    return nieudane;
}

// --- mail rule set ---------------------------------------------------------------------------

namespace {

// What the mail steps share, filled in by sprawdz before the first step runs; the steps take it as
// const.
struct Mail {
    std::string email, dom, lokalna;
    Widok tresc;
    double chwila = 0;  // naive seconds of the check's local time
};

// Looks for a legal basis in order: one for this very address, then the one for every address
// ("kazdy"). The objection is read when neither is there, and the consent warning comes last. With
// no basis, no objection and the warning switched off, no entry is added.
void krok_podstawy(const std::string& email, const json& kanaly, const Dodaj& dodaj) {
    // Since one arm of the ?: is a temporary, the result is a copy that the reference keeps alive.
    // Anything that is not an object becomes null or an empty object, so the lookups below need no
    // checks of their own.
    const json& g = kanaly.is_object() && kanaly.contains("kanaly") ? kanaly["kanaly"] : json();
    const json& e = g.is_object() && g.contains("email") && g["email"].is_object() ? g["email"]
                                                                                   : json::object();
    json podstawa;
    if (e.contains("adresy") && e["adresy"].is_object() && e["adresy"].contains(email))
        podstawa = e["adresy"][email];
    // An entry for the address that is null or otherwise empty does not count, and the general one
    // is tried.
    if (!tekst::prawda(podstawa)) podstawa = e.contains("kazdy") ? e["kazdy"] : json();
    if (tekst::prawda(podstawa)) {
        std::string kod = tekst::str_py(podstawa);
        dodaj("podstawa_prawna", true,
              tl("Podstawa prawna maila: {p}", {{"p", tl(opis_podstawy(kod).value_or(kod))}}),
              BLOKADA);
    } else if (tekst::prawda(tekst::wartosc_pola(e, "sprzeciw"))) {
        dodaj("sprzeciw", false,
              tl("Firma sprzeciwiła się wiadomościom handlowym (wpis w rejestrze). Mail "
                 "zablokowany."),
              BLOKADA);
    } else if (OSTRZEGAJ_O_ZGODZIE()) {
        // The warning names the letter as another way when the channel data say that a letter is
        // possible.
        const json& l = g.is_object() && g.contains("list") ? g["list"] : json();
        const std::string k = tekst::prawda(tekst::wartosc_pola(l, "ok"))
                                  ? tl("list tradycyjny")
                                  : tl("brak (potrzebny adres pocztowy albo zgoda)");
        // Stored as passed with the level OSTRZEZENIE: przechodzi lets it through and ostrzezenia
        // shows it to the user.
        dodaj("podstawa_prawna", true,
              tl("W tym kraju mail z ofertą do nieznanej firmy wymaga wcześniejszej zgody odbiorcy "
                 "(PL: art. 398 PKE / DE: § 7 UWG). Wysyłasz na własną odpowiedzialność. Dostępne "
                 "kanały bez zgody: {k}.",
                 {{"k", k}}),
              OSTRZEZENIE);
    }
}

// Adds one entry: "nazwany_kontakt" when the settings demand a named person, otherwise "adresat".
// _bez_regul_na_zywo knows both names.
void krok_adresata(const Mail& m, const json& kontakt, const json& u, const Dodaj& dodaj) {
    const json& icp = u.at("icp");
    const json& zasady = u.at("zasady");
    bool funkcyjna = false;
    if (icp.contains("skrzynki_funkcyjne") && icp["skrzynki_funkcyjne"].is_array())
        for (const json& f : icp["skrzynki_funkcyjne"]) {
            if (!f.is_string()) continue;
            const std::string& s = f.get_ref<const std::string&>();
            // The listed name must be the whole local part or be followed by a separator: "info"
            // takes "info", "info.berlin" and "info-de", but not "informatik".
            for (std::string_view kon : {"", ".", "-", "_"})
                funkcyjna =
                    funkcyjna || (kon.empty() ? m.lokalna == s
                                              : tekst::zaczyna(m.lokalna, s + std::string(kon)));
        }
    const std::string osoba = tekst::str_pola(kontakt, "imie_nazwisko");
    const std::string rola = tekst::str_pola(kontakt, "rola");
    // A role counts only with a name beside it. It is enough that the role contains one from the
    // profile, so "Senior Manager" fits "manager".
    const bool nazwany = !osoba.empty();
    bool rola_ok = false;
    if (nazwany)
        for (const json& r : icp.at("role_kontaktu"))
            rola_ok = rola_ok || tekst::zawiera(tekst::lower(rola), tekst::lower(tekst::str_py(r)));
    if (tekst::prawda(zasady.at("wymagaj_nazwanego_kontaktu"))) {
        dodaj("nazwany_kontakt", rola_ok,
              nazwany
                  ? tl("Nazwana osoba w roli decyzyjnej: {o} ({r})", {{"o", osoba}, {"r", rola}})
                  : tl("Brak nazwanej osoby decyzyjnej (sam adres info@ nie wystarcza w tym "
                       "profilu)"),
              BLOKADA);
        // In this mode functional and general mailboxes are not considered at all.
        return;
    }
    // The contact must be marked as a general address and be the very address of this mail;
    // m.email is lower-cased already, so the contact's address is lower-cased to match.
    const bool ogolny =
        rola == "adres ogólny" && tekst::lower(tekst::str_pola(kontakt, "email")) == m.email;
    const bool ok =
        rola_ok || (tekst::prawda(tekst::wartosc_pola(zasady, "dopuszczaj_skrzynki_funkcyjne")) &&
                    (funkcyjna || ogolny));
    // Follows the order of strength: a person, then a functional mailbox, then a general address.
    // An address that is both functional and general is described as functional.
    std::string a;
    if (rola_ok)
        a = osoba + " (" + rola + ")";
    else if (ok && ogolny && !funkcyjna)
        a = tl("ogólny adres firmy ({email})", {{"email", m.email}});
    else if (ok)
        a = tl("skrzynka funkcyjna ({l}@)", {{"l", m.lokalna}});
    else
        a = tl("ani osoba w roli z profilu, ani skrzynka funkcyjna z listy w profilu");
    dodaj("adresat", ok, tl("Adresat: {a}", {{"a", a}}), BLOKADA);
}

// With a named contact, the text must either open with "dzień dobry" or hold the surname within
// its first 200 code points. Without a name, any listed greeting within the first 120 will do.
void krok_zwrotu(const Mail& m, const json& kontakt, const Dodaj& dodaj) {
    const std::string osoba = tekst::str_pola(kontakt, "imie_nazwisko");
    if (!osoba.empty()) {
        // The last word is taken as the surname: "Anna Maria Nowak" gives "Nowak".
        auto slowa = tekst::split(osoba);
        // A name of blanks only has no surname; then only the Polish opening counts.
        const std::string nazwisko = slowa.empty() ? std::string() : slowa.back();
        auto po_polsku = [](const std::string& niski) {
            return zaczyna_po_bialych(niski, "dzień dobry");
        };
        // Read from the stored order and used just to choose the wording of the entry; the verdict
        // below asks every version of the text.
        const bool pl = po_polsku(m.tresc.niski());
        const bool ok = m.tresc.widac([&](const std::string&, const std::string& niski) {
            return po_polsku(niski);
        }) || (!nazwisko.empty() && m.tresc.dane(nazwisko, 200));
        dodaj("zwrot", ok,
              pl ? tl("Zwrot grzecznościowy na początku maila")
                 : tl("Zwrot grzecznościowy z nazwiskiem odbiorcy ({nazwisko}) na początku maila",
                      {{"nazwisko", nazwisko}}),
              BLOKADA);
        return;
    }
    const bool ok = m.tresc.ktores(POWITANIA_MAILA, 120);
    dodaj("zwrot", ok, tl("Zwrot grzecznościowy na początku maila"), BLOKADA);
}

// Adds three entries: the age of the contact's verification, the day's count and the sending time.
// All three measure against m.chwila and not the system clock, so a check for a given moment gives
// a consistent answer.
void krok_limitow(const Mail& m, const json& kontakt, baza::Baza& b, const json& u,
                  const Dodaj& dodaj) {
    const json& limity = u.at("limity");
    // A setting that cannot be read as a number counts as 0. For the daily limit that means no
    // mail passes, and for the hours an empty range, so again none does.
    const long long dni = tekst::int_py(limity.at("swiezosc_kontaktu_dni")).value_or(0);
    // An unreadable verification time fails this contact's freshness, not the whole check.
    const auto sprawdzono = sekundy_iso(tekst::str_pola(kontakt, "zweryfikowano"));
    // The limit itself is included: with 30 days, a contact verified exactly 30 * 86400 = 2592000
    // seconds before still passes.
    dodaj("swiezosc", sprawdzono && *sprawdzono >= m.chwila - dni * 86400,
          tl("Kontakt sprawdzony w ciągu {p0} dni", {{"p0", limity.at("swiezosc_kontaktu_dni")}}),
          BLOKADA);

    const std::tm t = rozbij(m.chwila);
    // Sized to the formats with the closing zero: "2026-03-02" needs 10 + 1 and "02.03 09:15"
    // needs 11 + 1. A longer format needs a larger buffer.
    char dzien[11], pora[12];
    std::strftime(dzien, sizeof dzien, "%Y-%m-%d", &t);
    std::strftime(pora, sizeof pora, "%d.%m %H:%M", &t);
    // Counts mails already sent on the day of the check; those still being sent are not part of
    // this number.
    auto w = b.q(_sql_liczby_dnia(), {std::string(dzien)});
    const long long dzis = w.empty() ? 0 : tekst::int_py(w.front()["n"]).value_or(0);
    const long long cap = tekst::int_py(limity.at("maili_dziennie")).value_or(0);
    // Strictly less, because this mail is to be added: with a limit of 20, 19 sent lets it through
    // and 20 stops it.
    dodaj("limit_dzienny", dzis < cap,
          tl("Dzienny limit: wysłano {dzis} z {p1}",
             {{"dzis", dzis}, {"p1", limity.at("maili_dziennie")}}),
          BLOKADA);

    const json& godziny = limity.at("godziny_wysylki");
    const long long od = tekst::int_py(godziny.at(0)).value_or(0);
    const long long do_ = tekst::int_py(godziny.at(1)).value_or(0);
    // tm_wday counts from Sunday as 0, so 1 to 5 is Monday to Friday. With the setting off, every
    // day will do.
    const bool dzien_ok =
        !tekst::prawda(limity.at("tylko_dni_robocze")) || (t.tm_wday >= 1 && t.tm_wday <= 5);
    // The closing hour is left out: with 8 and 17, mails pass from 8:00 to 16:59.
    dodaj("pora", dzien_ok && od <= t.tm_hour && t.tm_hour < do_,
          tl("Wysyłka w dzień roboczy {od}:00-{do}:00 (teraz {p2})",
             {{"od", od}, {"do", do_}, {"p2", std::string(pora)}}),
          BLOKADA);
}

// The sender's name and the street part of the address must stand in the text as written.
std::pair<bool, std::string> naglowek_nadawcy(const json& u, const Widok& tekst_) {
    // The street part is what stands before the first comma of the address, or all of it when
    // there is none; the town may thus be laid out differently in the footer.
    const json& f = u.at("firma");
    const std::string nazwa = tekst::str_pola(f, "nazwa"), adres = tekst::str_pola(f, "adres");
    // A missing name or address fails the check before the text is searched, and the hint sends
    // the user to the settings instead of to the text.
    const bool braki = nazwa.empty() || adres.empty();
    const bool ok = !braki && tekst_.dane(nazwa) && tekst_.dane(adres.substr(0, adres.find(',')));
    return {ok, braki ? tl(" (uzupełnij w Ustawieniach)") : std::string()};
}

std::string pierwsze_cztery(const std::vector<std::string>& l) {
    // The min keeps the end of the range inside a shorter list.
    std::vector<std::string> c(l.begin(),
                               l.begin() + static_cast<long>(std::min<std::size_t>(4, l.size())));
    return tekst::join(c, ", ");
}

// A part of the message outside its text that the recipient reads, under its label (a
// dictionary text with the field {l}), with what the scan found there.
struct Czesc {
    // An untranslated dictionary key marked with N_; dodaj_obce translates it when it fills in
    // {l}.
    const char* etykieta;
    std::vector<std::string> obce;
};

// The foreign-content entry of both rule sets: a text the scan could not read named first and in
// words, then what the labelled parts hold, then the text's items; the first four of them, so
// the writer knows what to change.
void dodaj_obce(const std::vector<std::string>& tresc, const std::vector<Czesc>& czesci,
                const std::string& czysto, const Dodaj& dodaj) {
    bool nieczytelna = false;
    std::vector<std::string> znalezione;
    // Takes the marker of an unreadable text out of the list and remembers it, so that the marker
    // itself does not reach the user. A null label means that the item is shown bare.
    auto dolacz = [&](const std::vector<std::string>& obce_, const char* etykieta) {
        for (const std::string& o : obce_) {
            if (o == NIECZYTELNA)
                nieczytelna = true;
            else
                znalezione.push_back(etykieta ? tl(etykieta, {{"l", o}}) : o);
        }
    };
    // The labelled parts go before the text's own items, so that a long list from the text does
    // not push them out of the four shown.
    for (const Czesc& c : czesci) dolacz(c.obce, c.etykieta);
    dolacz(tresc, nullptr);
    // Put at the very front for the same reason. It also makes the list non-empty, so a text that
    // could not be scanned fails the rule.
    if (nieczytelna)
        znalezione.insert(znalezione.begin(),
                          tl("treść jest za długa albo zbyt złożona, by ją sprawdzić"));
    dodaj("obce_linki", znalezione.empty(),
          znalezione.empty()
              ? czysto
              : tl("Obce linki, adresy albo telefony w treści (usuń albo sprawdź): {l}",
                   {{"l", pierwsze_cztery(znalezione)}}),
          BLOKADA);
}

// Constants are set before a language is chosen, so they hold the key and the translation is left
// to the moment of use.
constexpr const char* ADRES_ODBIORCY = N_("adres odbiorcy: {l}");
constexpr const char* NAZWA_ODBIORCY = N_("nazwa odbiorcy: {l}");

}  // namespace

// Runs all mail rules and returns their entries; whether the mail may go is for przechodzi to say.
// The company, limit and rule settings are read with at(), so incomplete settings end in an
// exception and not in a skipped rule.
json sprawdz(const json& draft, const json& kontakt, baza::Baza& b, const json& u,
             const std::optional<std::string>& teraz, std::string_view firma,
             const std::optional<json>& kanaly, const json& karta) {
    Mail m;
    m.email = tekst::lower(tekst::strip(tekst::str_pola(draft, "do_email")));
    m.dom = po_malpie(m.email);
    m.tresc = Widok(tekst::str_pola(draft, "tresc"));
    m.lokalna = przed_malpa(m.email);
    // A given moment replaces the current one, which lets a check be made for a planned sending
    // time; an empty text counts as none given.
    const std::string chwila = teraz && !teraz->empty() ? *teraz : baza::teraz();
    m.chwila = sekundy_iso(chwila).value_or(0);

    json wyniki = json::array();
    const Dodaj dodaj = dodaj_do(wyniki);
    // Without channel data the legal basis is not judged and the list has no entry for it.
    if (kanaly) krok_podstawy(m.email, *kanaly, dodaj);
    // An item not saved yet has no integer id; then no item is left out of the search for earlier
    // mails.
    std::optional<std::int64_t> id;
    if (draft.contains("id") && draft["id"].is_number_integer())
        id = draft["id"].get<std::int64_t>();
    _reguly_adresu(m.email, m.dom, u, b, firma, id,
                   tekst::int_py(tekst::wartosc_pola(draft, "firma_id")), dodaj);
    krok_adresata(m, kontakt, u, dodaj);
    krok_zwrotu(m, kontakt, dodaj);
    krok_limitow(m, kontakt, b, u, dodaj);

    auto [nadawca_ok, dopisek] = naglowek_nadawcy(u, m.tresc);
    dodaj("nadawca", nadawca_ok,
          tl("Stopka z pełną nazwą nadawcy (firmy albo instytucji) i adresem") + dopisek, BLOKADA);
    // The recipient's display name travels in the To header, which the recipient reads too.
    const std::string odbiorca = m.dom.empty() ? std::string() : m.email;
    const std::string zrodlo = tekst::str_pola(kontakt, "zrodlo_url");
    // A copy, so that filling in the name leaves the caller's card unchanged. The name passed in
    // is used when the card has none, so the scan of the display name knows whom the mail is for.
    json firma_odbiorcy = karta.is_object() ? karta : json::object();
    if (tekst::str_pola(firma_odbiorcy, "nazwa").empty()) firma_odbiorcy["nazwa"] = firma;
    dodaj_obce(obce(m.tresc.tekst() + "\n" + tekst::str_pola(draft, "temat"), u, odbiorca, zrodlo),
               {{NAZWA_ODBIORCY,
                 obce_odbiorcy(tekst::str_pola(draft, "do_nazwa"), u, odbiorca, firma_odbiorcy)}},
               tl("Tylko Twoje linki i adresy w treści"), dodaj);
    dodaj("rodo", m.tresc.ktores(RODO),
          tl("Informacja RODO (art. 14): skąd mamy dane i jak się sprzeciwić"), BLOKADA);
    const json& zasady = u.at("zasady");
    // The rule is on unless the settings turn it off: a missing key counts as required. contains
    // comes first, as [] on a const object must not be used with a missing key.
    if (!zasady.contains("wymagaj_rezygnacji") || tekst::prawda(zasady["wymagaj_rezygnacji"]))
        dodaj("rezygnacja", m.tresc.ktores(REZYGNACJA),
              tl("Możliwość rezygnacji z kolejnych wiadomości"), BLOKADA);
    // Has to stay last, since it rewrites entries already in the list; a rule added after it would
    // still block in test mode.
    if (u.contains("tryb_testowy") && tekst::prawda(u["tryb_testowy"])) _bez_regul_na_zywo(wyniki);
    return wyniki;
}

// --- letter rule set -------------------------------------------------------------------------

namespace {

// A company without name, domain and site has no exclusion key: the data store is not asked.
void list_wykluczenia(const json& firma, baza::Baza& b, const Dodaj& dodaj) {
    // Stays empty when the store finds no entry or is not asked, and the rule then passes.
    std::optional<json> wpis;
    if (tekst::prawda(tekst::wartosc_pola(firma, "nazwa")) ||
        tekst::prawda(tekst::wartosc_pola(firma, "domena")) ||
        tekst::prawda(tekst::wartosc_pola(firma, "www")))
        wpis = b.wykluczona(firma);
    dodaj("wykluczenia", !wpis, wpis ? opis_wykluczenia(*wpis) : tl("Firma poza listą wykluczeń"),
          BLOKADA);
}

// Another letter of the company approved or printed; the item itself never counts.
void list_ponowny(const json& draft, baza::Baza& b, const Dodaj& dodaj) {
    // A missing or empty id becomes 0, so that the query still gets its second parameter.
    const json id = draft.contains("id") && tekst::prawda(draft["id"]) ? draft["id"] : json(0);
    const bool byl =
        !b.q(_sql_listow_firmy(), {draft.contains("firma_id") ? draft["firma_id"] : json(), id})
             .empty();
    dodaj("ponowny_kontakt", !byl,
          byl ? tl("Do tej firmy już przygotowano list (ponowny kontakt tym samym kanałem "
                   "zablokowany)")
              : tl("Pierwszy list do tej firmy"),
          BLOKADA);
}

}  // namespace

// The counterpart of sprawdz for a letter: there is no mail address, daily limit or sending hour
// to judge, and the test mode is not consulted. The sender, data-protection and foreign-content
// checks are the same as for a mail.
json sprawdz_list(const json& draft, const json& firma_, baza::Baza& b, const json& u,
                  const std::optional<json>& kanaly) {
    // A caller may pass just the company's name; it is wrapped so that the steps below can read it
    // as a field.
    const json firma = firma_.is_object() ? firma_ : json{{"nazwa", firma_}};
    const Widok tresc(tekst::str_pola(draft, "tresc"));
    // Blank lines are dropped first, so an empty line at the end of the address block does not
    // count as the town.
    std::vector<std::string> linie;
    for (const auto& l : tekst::splitlines(tekst::str_pola(draft, "do_adres")))
        if (std::string s = tekst::strip(l); !s.empty()) linie.push_back(s);
    // The last two lines are taken as street and town: from name, street and town come "street,
    // town". With fewer than two lines the check gets an empty text.
    const std::string adres =
        linie.size() >= 2 ? linie[linie.size() - 2] + ", " + linie.back() : std::string();

    json wyniki = json::array();
    const Dodaj dodaj = dodaj_do(wyniki);
    dodaj("adres_pocztowy", kanaly::adres_pocztowy_ok(adres),
          tl("Kompletny adres pocztowy odbiorcy (ulica z numerem, kod, miasto)"), BLOKADA);
    if (kanaly) {
        const json& g =
            kanaly->is_object() && kanaly->contains("kanaly") ? (*kanaly)["kanaly"] : json();
        // A missing basis blocks a letter, whereas a mail may pass with a warning.
        const bool ok = g.is_object() && g.contains("list") &&
                        tekst::prawda(tekst::wartosc_pola(g["list"], "ok"));
        dodaj("podstawa_prawna", ok,
              ok ? tl("Podstawa prawna: list tradycyjny (jest adres pocztowy firmy)")
                 : tl("Brak podstawy do listu: firma nie ma pełnego adresu pocztowego"),
              BLOKADA);
    }
    list_wykluczenia(firma, b, dodaj);
    if (tekst::prawda(u.at("zasady").at("blokuj_ponowny_kontakt_firmy")))
        list_ponowny(draft, b, dodaj);
    // The limit is 1200 code points against 120 in a mail, because the sender's header is part of
    // the letter's text and may stand before the greeting.
    dodaj("zwrot", tresc.ktores(POWITANIA_LISTU, 1200),
          tl("Zwrot grzecznościowy na początku listu"), BLOKADA);
    auto [nadawca_ok, dopisek] = naglowek_nadawcy(u, tresc);
    dodaj("nadawca", nadawca_ok, tl("Nagłówek z pełną nazwą nadawcy i adresem") + dopisek, BLOKADA);
    // The address block and the name are printed on the letter and exported with it.
    dodaj_obce(obce(tresc.tekst() + "\n" + tekst::str_pola(draft, "temat"), u, "", ""),
               {{ADRES_ODBIORCY, obce_odbiorcy(tekst::str_pola(draft, "do_adres"), u, "", firma)},
                {NAZWA_ODBIORCY, obce_odbiorcy(tekst::str_pola(draft, "do_nazwa"), u, "", firma)}},
               tl("Tylko Twoje linki, adresy i telefony w treści"), dodaj);
    dodaj("rodo", tresc.ktores(RODO),
          tl("Informacja RODO (art. 14): skąd mamy adres i kto jest administratorem"), BLOKADA);
    // Required of every letter, with no setting to turn it off, unlike the opt-out line of a mail.
    dodaj("sprzeciw", tresc.ktores(SPRZECIW_LISTU),
          tl("Prawo sprzeciwu wobec dalszej korespondencji w stopce listu"), BLOKADA);
    return wyniki;
}

}  // namespace pelta::bramka

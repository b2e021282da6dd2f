/*
 * Carries the rows of drafty from the approval queue to a sent mail or a printed letter, and
 * serves the cards, lists and HTTP answers built on them. An item waits as 'do_akceptacji';
 * sprawdz_draft judges it, and approval then sends it, gives it a time slot as 'zaplanowany' or,
 * for a letter, marks it 'do_druku'. A detached thread takes due items, one per client profile and
 * pass, judges them again and sends them through wyslij_teraz. The status column is the shared
 * state between requests and that thread: status updates name the status they expect, so whichever
 * comes second changes nothing. The send gap per profile is kept in memory under a mutex.
 */
#include "pelta/serwer/kolejka.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "pelta/baza.hpp"
#include "pelta/bledy.hpp"
#include "pelta/bramka.hpp"
#include "pelta/czas.hpp"
#include "pelta/drafty.hpp"
#include "pelta/i18n.hpp"
#include "pelta/kanaly.hpp"
#include "pelta/profile.hpp"
#include "pelta/serwer/kontakty.hpp"
#include "pelta/serwer/pola.hpp"
#include "pelta/serwer/widoki.hpp"
#include "pelta/serwer/zadania.hpp"
#include "pelta/ustawienia.hpp"
#include "pelta/wysylka.hpp"
#include "pelta/wzbogacanie.hpp"
#include "pelta/zrodla.hpp"

namespace pelta::serwer {

using i18n::tl;

namespace {

std::string txt(const json& d, std::string_view k) { return tekst::str_pola(d, k); }

// Gives 0 when the id is missing or cannot be read as a number; sprawdz_draft takes 0 as "no
// stored row" and then skips its UPDATE.
std::int64_t id_z(const json& d) { return tekst::int_py(d.value("id", json())).value_or(0); }

bool list_(const json& d) { return txt(d, "rodzaj") == "list"; }

std::string adres(const json& d) { return tekst::lower(tekst::strip(txt(d, "do_email"))); }

// The failed rule names in result order.
std::vector<std::string> nieudane(const json& wyn) {
    std::vector<std::string> n;
    for (const json& r : wyn)
        if (!tekst::prawda(r.value("ok", json()))) n.push_back(txt(r, "regula"));
    return n;
}

// True for an empty list as well, since all_of holds on no elements. It therefore means "nothing
// here forbids scheduling"; a caller that must tell a clean result from a waiting one has to test
// for empty first, as tura_profilu does.
bool tylko_czekaj(const std::vector<std::string>& n) {
    return std::all_of(n.begin(), n.end(), [](const std::string& r) { return czekaj(r); });
}

// Current local time plus 15 minutes, as stored in drafty.plan.
std::string za_kwadrans() {
    return wysylka::iso(wysylka::lokalnie(czas::teraz()) + wysylka::PRZESUNIECIE_S);
}

// Uses the same filter as nieudane but returns the descriptions, which go into the answer to the
// user, while the rule names serve decisions and the journal.
std::vector<std::string> opisy_nieudanych(const json& wyn) {
    std::vector<std::string> o;
    for (const json& r : wyn)
        if (!tekst::prawda(r.value("ok", json()))) o.push_back(txt(r, "opis"));
    return o;
}

json jako_json(const std::vector<std::string>& v) {
    json a = json::array();
    for (const auto& s : v) a.push_back(s);
    return a;
}

}  // namespace

bool czekaj(std::string_view regula) {
    return std::find(std::begin(CZEKAJ), std::end(CZEKAJ), regula) != std::end(CZEKAJ);
}

// --- gateway check and confirmation ----------------------------------------------------------

json sprawdz_draft(std::string_view pid, const json& d) {
    // Judges one item with fresh settings and company data and returns the list of rule results.
    // It also writes: the basis for contact (podstawa) is brought up to date in the row when it
    // has changed, so even a view that calls this can update drafty. The status is left to the
    // callers.
    baza::Baza& b = baza::baza(pid);
    const json u = ustawienia::wczytaj(pid);
    const json fid = d.value("firma_id", json());
    const std::int64_t f = tekst::int_py(fid).value_or(0);
    // One read of the company serves its channel record and the rules; its queue items are
    // not read, however many it has.
    const std::optional<json> karta = b.firma(f, false);
    // A missing company becomes an empty object. No channel record is then read, the rules still
    // run, and the basis of a mail is left as stored.
    const json firma = karta && !karta->empty() ? *karta : json::object();
    std::optional<json> kanaly;
    if (!firma.empty()) kanaly = kanaly::dla_karty(b, u, firma);
    const std::int64_t id = id_z(d);
    if (list_(d)) {
        json wyn = bramka::sprawdz_list(d, firma, b, u, kanaly);
        // Written only when the stored basis differs, so repeated checks of the same letter cost
        // no further writes.
        if (id && txt(d, "podstawa") != "list")
            b.x("UPDATE drafty SET podstawa='list' WHERE id=?", {id});
        return wyn;
    }
    json wyn = bramka::sprawdz(d, kontakt_draftu(b, d), b, u, std::nullopt,
                               tekst::str_pola(firma, "nazwa"), kanaly, firma);
    if (id && kanaly) {
        const json& e = (*kanaly)["kanaly"]["email"];
        json podstawa = nullptr;
        const json& adresy = e.value("adresy", json::object());
        auto i = adresy.is_object() ? adresy.find(adres(d)) : adresy.end();
        if (adresy.is_object() && i != adresy.end() && tekst::prawda(*i))
            podstawa = *i;
        else
            podstawa = e.value("kazdy", json());
        // Comparing first avoids a write on each view of the card. The item passed in is const, so
        // the caller's copy keeps the old value until the row is read again.
        const json stara = d.value("podstawa", json());
        if (podstawa != stara) b.x("UPDATE drafty SET podstawa=? WHERE id=?", {podstawa, id});
    }
    return wyn;
}

bool potwierdzone(const json& d) {
    // A confirmation holds for one recipient: it is accepted only if the email saved in it equals
    // the item's current address, so changing the address after confirming asks the question
    // again. Empty text is parsed as "null" and, like broken JSON or an empty object, counts as
    // not confirmed.
    const std::string p = txt(d, "potwierdzenie");
    auto r = tekst::loads(p.empty() ? "null" : p);
    if (!r || r->is_null() || (r->is_object() && r->empty())) return false;
    return r->is_object() && txt(*r, "email") == adres(d);
}

bool wymaga_potwierdzenia(const json& u, const json& d, const json& wyn) {
    // All three must hold: the gateway gave a warning, the profile is in live mode, and this
    // recipient has not been confirmed. In test mode no question is asked.
    return !bramka::ostrzezenia(wyn).empty() && !tekst::prawda(u.value("tryb_testowy", json())) &&
           !potwierdzone(d);
}

void zapisz_potwierdzenie(baza::Baza& b, json& d, const json& wyn) {
    // Keeps what the user agreed to: the time, the normalised address that potwierdzone compares
    // later, the warnings joined into one text, and the question that was shown.
    json rekord = {{"data", baza::teraz()},
                   {"email", adres(d)},
                   {"tekst", tekst::join(bramka::ostrzezenia(wyn), " ")},
                   {"pytanie", POTWIERDZENIE_TEKST}};
    const std::string t = tekst::dumps(rekord);
    // The item in hand is updated along with the table, so the code that runs next with the same
    // object already sees the confirmation.
    d["potwierdzenie"] = t;
    b.x("UPDATE drafty SET potwierdzenie=? WHERE id=?", {t, id_z(d)});
}

// --- sending one item ------------------------------------------------------------------------

std::string wyslij_teraz(std::string_view pid, const json& d, const json& wyn, baza::Pisarz kto) {
    // Claims the row, sends the mail and records the outcome, in that order. The caller must have
    // judged the item already; wyn is only stored here, not checked. Every refusal and every
    // failed send leaves as a ValueError, and after a failed send the row and the journal have
    // been updated before the throw. The returned text describes the successful send.
    const json u = ustawienia::wczytaj(pid);
    baza::Baza& b = baza::baza(pid);
    if (list_(d))
        throw ValueError(
            tl("List tradycyjny nie jest wysyłany pocztą elektroniczną: wyeksportuj go do druku"));
    const std::int64_t id = id_z(d);
    // The claim sends the row that was gated: the item must still hold the address, subject and
    // text the gateway saw. In live mode the same statement counts the day's sent and in-flight
    // mails, so concurrent approvals and the sender never pass the daily cap between them.
    std::string sql =
        "UPDATE drafty SET status='wysylanie' WHERE id=? AND status=? AND coalesce(do_email,'')=? "
        "AND coalesce(temat,'')=? AND coalesce(tresc,'')=?";
    // The order follows the placeholders, and the first five values are used again below to find
    // out why a claim failed. The expected status comes from the item itself, so the same code
    // serves an item awaiting approval and a scheduled one. In the SQL, coalesce lets a NULL
    // column match an empty text.
    baza::Parametry p = {id, txt(d, "status"), txt(d, "do_email"), txt(d, "temat"),
                         txt(d, "tresc")};
    const bool na_zywo = !tekst::prawda(u.value("tryb_testowy", json()));
    long long cap = 0;
    const std::string dzien = baza::dzis();
    if (na_zywo) {
        // A limit that cannot be read becomes 0, and no count is below 0, so nothing is sent in
        // live mode. With a limit of 40, 38 mails sent and 1 in flight, 39 < 40 lets the claim
        // through; the next one meets 40 < 40 and is refused. The day is pushed before the limit
        // because its placeholder sits inside the count.
        cap = tekst::int_py(u.at("limity").value("maili_dziennie", json())).value_or(0);
        sql += " AND (" + bramka::_sql_w_drodze_i_dnia() + ") < ?";
        p.push_back(dzien);
        p.push_back(cap);
    }
    if (b.zmien(sql, p) == 0) {
        // No row changed, which in live mode has two possible causes. The query repeats the
        // claim's conditions without the limit: if the row still matches, the limit was what
        // stopped it, otherwise the item was changed or taken by someone else.
        if (na_zywo) {
            auto w = b.q(
                "SELECT count(*) n FROM drafty WHERE id=? AND status=? AND coalesce(do_email,'')=? "
                "AND coalesce(temat,'')=? AND coalesce(tresc,'')=?",
                {p[0], p[1], p[2], p[3], p[4]});
            if (!w.empty() && tekst::int_py(w.front()["n"]).value_or(0) > 0) {
                // The claim counted the mails in flight beside those sent: the text names both.
                auto n = b.q("SELECT (" + bramka::_sql_liczby_dnia() + ") dzis, (" +
                                 bramka::_sql_w_drodze() + ") w_drodze",
                             {dzien});
                const json dzis = n.empty() ? json(0) : n.front()["dzis"];
                const json w_drodze = n.empty() ? json(0) : n.front()["w_drodze"];
                const json pola = {
                    {"dzis", dzis}, {"p1", u["limity"]["maili_dziennie"]}, {"n", w_drodze}};
                if (tekst::int_py(w_drodze).value_or(0) > 0)
                    throw ValueError(
                        tl("Dzienny limit: wysłano {dzis} z {p1}, w trakcie wysyłki: {n}", pola));
                throw ValueError(tl("Dzienny limit: wysłano {dzis} z {p1}", pola));
            }
        }
        throw ValueError(tl("Ten mail jest już wysyłany albo zmienił status"));
    }
    std::pair<std::string, std::string> wynik;
    try {
        // The row now stands at 'wysylanie', which the approval, hold and reject statements do not
        // look for. Both failure branches and the success path below must therefore give it
        // another status, or the user could no longer move it.
        wynik = wysylka::wyslij(d, u, pid);
    } catch (const std::exception& e) {
        // Counted from the stored number of attempts, so the total carries on across retries made
        // by the background sender.
        const long long proba = tekst::int_py(d.value("proby", json())).value_or(0) + 1;
        if (wysylka::wynik_nieznany(e)) {
            // The server may hold the mail: another attempt could deliver it a second time.
            b.x("UPDATE drafty SET status='zatrzymany', proby=?, blad=?, plan=NULL, wyslano=? "
                "WHERE id=?",
                {proba, baza::WYSYLKA_NIEPOTWIERDZONA, baza::teraz(), id});
            b.log("wysylka", "Draft " + std::to_string(id) + " do " + txt(d, "do_email") +
                                 ": próba " + std::to_string(proba) + "/" +
                                 std::to_string(PROBY_WYSYLKI) +
                                 " bez odpowiedzi po końcu danych (mail mógł wyjść), "
                                 "przeniesiony do zatrzymanych");
            throw ValueError(tl(baza::WYSYLKA_NIEPOTWIERDZONA));
        }
        const std::string opis = wysylka::opis_bledu(e, u.value("nadawca", json::object()));
        // While attempts remain, the item goes to 'zaplanowany' a quarter of an hour ahead, even
        // if it came from a single approval, and the background sender makes the next try. Were
        // the limit 3, attempts 1 and 2 would reschedule it and attempt 3 would stop it with no
        // plan.
        if (proba >= PROBY_WYSYLKI)
            b.x("UPDATE drafty SET status='zatrzymany', proby=?, blad=?, plan=NULL WHERE id=?",
                {proba, opis, id});
        else
            b.x("UPDATE drafty SET status='zaplanowany', proby=?, blad=?, plan=? WHERE id=?",
                {proba, opis, za_kwadrans(), id});
        b.log("wysylka", "Draft " + std::to_string(id) + " do " + txt(d, "do_email") + ": próba " +
                             std::to_string(proba) + "/" + std::to_string(PROBY_WYSYLKI) +
                             " nieudana. " + opis);
        throw ValueError(opis);
    }
    const std::string teraz = baza::teraz();
    // The final status is the one the sender returned. The gateway result that allowed the mail is
    // stored with it, and the plan and the error of an earlier attempt are cleared.
    b.x("UPDATE drafty SET status=?, wyslano=?, bramka=?, plan=NULL, blad=NULL WHERE id=?",
        {wynik.first, teraz, tekst::dumps(wyn), id});
    // The company moves to 'wyslana' only after the mail's own row is settled, and kto tells which
    // path, single, bulk or background, made the change. An item without a readable company id
    // skips this step.
    if (auto fid = tekst::int_py(d.value("firma_id", json()))) b.ustaw_status(*fid, kto, "wyslana");
    b.log("wysylka",
          "Draft " + std::to_string(id) + " do " + txt(d, "do_email") + ": " + wynik.second);
    return wynik.second;
}

// --- approval --------------------------------------------------------------------------------

std::pair<bool, json> akceptuj_list(std::string_view pid, const json& d) {
    // Shared by single and bulk approval. The first value returned is the gateway's verdict; the
    // second holds the rule results the caller needs for its answer.
    baza::Baza& b = baza::baza(pid);
    const json wyn = sprawdz_draft(pid, d);
    const std::int64_t id = id_z(d);
    if (!bramka::przechodzi(wyn)) {
        // A blocked letter keeps its status, so it stays in the queue with the fresh result stored
        // beside it.
        b.x("UPDATE drafty SET bramka=? WHERE id=?", {tekst::dumps(wyn), id});
        b.log("bramka",
              "Zablokowano list " + std::to_string(id) + ": " + tekst::join(nieudane(wyn), "; "));
        return {false, wyn};
    }
    // The status condition keeps a second approval from changing the row again, and the journal
    // entry is written only when the row did move.
    if (b.zmien("UPDATE drafty SET status='do_druku', zaakceptowano=?, bramka=?, podstawa='list', "
                "plan=NULL WHERE id=? AND status='do_akceptacji'",
                {baza::teraz(), tekst::dumps(wyn), id}) > 0)
        b.log("akceptacja", "List " + std::to_string(id) + " zaakceptowany do druku");
    return {true, wyn};
}

json akceptuj(std::string_view pid, std::int64_t did, bool potwierdzam) {
    baza::Baza& b = baza::baza(pid);
    const json u = ustawienia::wczytaj(pid);
    auto w = b.q("SELECT * FROM drafty WHERE id=?", {did});
    // Checked before the gateway runs, so an item already sent, scheduled or rejected is refused
    // without further work.
    if (w.empty() || txt(w.front(), "status") != "do_akceptacji")
        throw ValueError(tl("Ten mail nie czeka na zatwierdzenie"));
    json d = w.front();
    if (list_(d)) {
        auto [ok, wyn] = akceptuj_list(pid, d);
        return {{"wyslano", false}, {"do_druku", ok}, {"bramka", wyn}};
    }
    const json wyn = sprawdz_draft(pid, d);
    // This path sends at once and goes by the gateway's own pass verdict. The bulk path differs:
    // it lets an item through when its failures are all waiting rules, because there the sending
    // comes later.
    if (!bramka::przechodzi(wyn)) {
        b.x("UPDATE drafty SET bramka=? WHERE id=?", {tekst::dumps(wyn), did});
        b.log("bramka",
              "Zablokowano draft " + std::to_string(did) + ": " + tekst::join(nieudane(wyn), "; "));
        return {{"wyslano", false}, {"bramka", wyn}};
    }
    if (wymaga_potwierdzenia(u, d, wyn)) {
        // Approval with warnings takes two calls. The first returns the warnings and leaves the
        // item in the queue; the second, with potwierdzam set, runs the gateway again, stores the
        // consent and goes on to send.
        if (!potwierdzam)
            return {{"wyslano", false},
                    {"do_potwierdzenia", true},
                    {"ostrzezenia", jako_json(bramka::ostrzezenia(wyn))},
                    {"bramka", wyn}};
        zapisz_potwierdzenie(b, d, wyn);
    }
    // A refused or failed send throws, so "wyslano": true is reached only after the mail has been
    // sent and recorded.
    std::string opis = wyslij_teraz(pid, d, wyn, baza::Pisarz::wysylka_pojedyncza);
    return {{"wyslano", true}, {"opis", opis}, {"bramka", wyn}};
}

json akceptuj_zbiorczo(std::string_view pid, const std::vector<std::int64_t>& ids, bool potwierdzam,
                       const wysylka::Losowanie& los) {
    // Sorts each id into one outcome: scheduled, sent in test mode, passed for print, held back
    // with reasons, or waiting for confirmation. There is no transaction around the batch, so
    // items handled before an exception stay handled.
    const json u = ustawienia::wczytaj(pid);
    baza::Baza& b = baza::baza(pid);
    // The times already promised to other items are handed to the slot planner, so that new ones
    // can be spaced around them. One unreadable plan stops the batch here, before any of its items
    // has been touched.
    std::vector<double> plany;
    for (const json& r : b.q("SELECT plan FROM drafty WHERE status='zaplanowany' AND plan IS NOT "
                             "NULL")) {
        auto t = wysylka::z_iso(txt(r, "plan"));
        if (!t)
            throw ValueError(
                tl("Nieprawidłowy zapisany czas wysyłki: {plan}", {{"plan", txt(r, "plan")}}));
        plany.push_back(*t);
    }
    wysylka::Sloty sloty(wysylka::lokalnie(czas::teraz()), plany, wysylka::odstep(u));
    const bool test = tekst::prawda(u.value("tryb_testowy", json()));
    long long zaplanowane = 0, wyslane_test = 0, do_druku = 0;
    json zatrzymane = json::array(), do_potw = json::array();
    for (std::int64_t id : ids) {
        auto w = b.q("SELECT * FROM drafty WHERE id=? AND status='do_akceptacji'", {id});
        // An unknown id, or one that has left the queue, is skipped without an entry in the
        // answer. An id given twice is skipped the second time if the first pass moved the item
        // on.
        if (w.empty()) continue;
        json d = w.front();
        const std::string firma =
            nazwa_wyswietlana(b, tekst::int_py(d.value("firma_id", json())).value_or(0))
                .value_or("");
        if (list_(d)) {
            auto [ok, wyn] = akceptuj_list(pid, d);
            if (ok)
                ++do_druku;
            else
                zatrzymane.push_back(
                    {{"id", id}, {"firma", firma}, {"powody", jako_json(opisy_nieudanych(wyn))}});
            continue;
        }
        const json wyn = sprawdz_draft(pid, d);
        // Failures that only call for waiting do not hold the item back: it gets a slot, and the
        // sender judges it again when the slot comes. One failure of another kind is enough to
        // keep it in the queue with its reasons.
        if (!tylko_czekaj(nieudane(wyn))) {
            b.x("UPDATE drafty SET bramka=? WHERE id=?", {tekst::dumps(wyn), id});
            zatrzymane.push_back(
                {{"id", id}, {"firma", firma}, {"powody", jako_json(opisy_nieudanych(wyn))}});
            continue;
        }
        if (wymaga_potwierdzenia(u, d, wyn)) {
            if (!potwierdzam) {
                do_potw.push_back({{"id", id},
                                   {"firma", firma},
                                   {"ostrzezenia", jako_json(bramka::ostrzezenia(wyn))}});
                continue;
            }
            zapisz_potwierdzenie(b, d, wyn);
        }
        // Test mode needs no spacing, so the item goes through wyslij_teraz at once. A ValueError
        // is turned into a reason for that one item and the loop goes on; other exceptions end the
        // batch.
        if (test) {
            try {
                wyslij_teraz(pid, d, wyn, baza::Pisarz::wysylka_zbiorcza);
                ++wyslane_test;
            } catch (const ValueError& e) {
                zatrzymane.push_back({{"id", id}, {"firma", firma}, {"powody", {e.what()}}});
            }
            continue;
        }
        // The slot is reported as taken only after the UPDATE has changed the row. If another
        // request moved the item in the meantime, the slot is not counted as used.
        const double slot = sloty.nastepny(los);
        if (b.zmien("UPDATE drafty SET status='zaplanowany', plan=?, bramka=? WHERE id=? AND "
                    "status='do_akceptacji'",
                    {wysylka::iso(slot), tekst::dumps(wyn), id}) > 0) {
            sloty.zaplanowany();
            ++zaplanowane;
        }
    }
    b.log("akceptacja", "Zaakceptowano zbiorczo " + std::to_string(zaplanowane) +
                            ", zapis testowy " + std::to_string(wyslane_test) + ", do druku " +
                            std::to_string(do_druku) + ", zatrzymanych przez bramkę " +
                            std::to_string(zatrzymane.size()) + ", czeka na potwierdzenie " +
                            std::to_string(do_potw.size()));
    return {{"zaplanowane", zaplanowane},
            {"wyslane_test", wyslane_test},
            {"do_druku", do_druku},
            {"zatrzymane", zatrzymane},
            {"do_potwierdzenia", do_potw}};
}

// --- background sender -----------------------------------------------------------------------

namespace {

std::mutex _nastepna_blokada;
// For each profile id, the earliest moment of its next live send, on the scale of czas::teraz.
// Access needs _nastepna_blokada. The map lives in memory, so after a restart the first due item
// goes without waiting for a gap.
std::map<std::string, double> _NASTEPNA;
// Pause between sender passes in seconds. It is atomic because the sender thread reads it while
// another thread may set it.
std::atomic<double> _przerwa{5.0};

void tura_profilu(const std::string& pid, const wysylka::Losowanie& los) {
    // One turn of one profile: takes at most one due item, judges it again and then sends it,
    // returns it to the queue, delays it or stops it. The other due items wait for later passes,
    // which gives the gap between mails its effect.
    baza::Baza& b = baza::baza(pid);
    const json u = ustawienia::wczytaj(pid);
    const bool test = tekst::prawda(u.value("tryb_testowy", json()));
    if (!test) {
        std::lock_guard l(_nastepna_blokada);
        // A profile without an entry reads as 0 and may send right away. If the last turn at 1000
        // drew a gap of 120, turns before 1120 end here without touching the database rows.
        auto i = _NASTEPNA.find(pid);
        if (czas::teraz() < (i == _NASTEPNA.end() ? 0.0 : i->second)) return;
    }
    // The plan is compared as text. ISO times starting with a year such as 2030 sort before
    // "9999", so in test mode each scheduled item with a plan is due at once. A NULL plan does not
    // match in either mode.
    auto w =
        b.q("SELECT * FROM drafty WHERE status='zaplanowany' AND plan <= ? ORDER BY plan "
            "LIMIT 1",
            {test ? std::string("9999") : baza::teraz()});
    if (w.empty()) return;
    const json d = w.front();
    const std::int64_t id = id_z(d);
    // The approval may be hours old and may have let through waiting rules, so the gateway decides
    // again on the row as it stands now.
    const json wyn = sprawdz_draft(pid, d);
    const std::vector<std::string> zle = nieudane(wyn);
    // Each update holds only while the item is still scheduled: an item the user held, rejected
    // or sent meanwhile is left as the user left it.
    if (zle.empty()) {
        // All rules pass, but there is a warning the user has not confirmed for this recipient,
        // for instance one that appeared after scheduling. Nobody can be asked in the background,
        // so the item goes back for approval.
        if (wymaga_potwierdzenia(u, d, wyn)) {
            if (b.zmien("UPDATE drafty SET status='do_akceptacji', plan=NULL, bramka=? WHERE id=? "
                        "AND status='zaplanowany'",
                        {tekst::dumps(wyn), id}) > 0)
                b.log("bramka", "Draft " + std::to_string(id) +
                                    " wrócił do kolejki: do potwierdzenia ostrzeżenia (wysyłka "
                                    "bez zgody odbiorcy wymaga świadomej decyzji)");
            return;
        }
        {
            // The gap is drawn and stored before the send, so a failed attempt also makes the
            // profile wait. The inner block releases the mutex before the mail goes out; otherwise
            // a slow mail server would hold up every other user of the map.
            auto [od, do_] = wysylka::odstep(u);
            std::lock_guard l(_nastepna_blokada);
            _NASTEPNA[pid] = test ? 0.0 : czas::teraz() + static_cast<double>(los(od, do_));
        }
        try {
            wyslij_teraz(pid, d, wyn, baza::Pisarz::wysylka_w_tle);
        } catch (const ValueError&) {
            // Recorded on the item and in the journal already.
        }
        return;
    }
    // Waiting rules put the item off by a quarter of an hour and leave it scheduled. No gap is
    // stored, so the next pass can take another due item of this profile, as this one is no longer
    // the earliest.
    if (tylko_czekaj(zle)) {
        b.zmien("UPDATE drafty SET plan=? WHERE id=? AND status='zaplanowany'",
                {za_kwadrans(), id});
        return;
    }
    // At least one failed rule will not pass by waiting, so the item is stopped until the user
    // holds or rejects it.
    if (b.zmien("UPDATE drafty SET status='zatrzymany', bramka=? WHERE id=? AND "
                "status='zaplanowany'",
                {tekst::dumps(wyn), id}) > 0) {
        // Sorted on a copy, so the journal lists the same set of rules in the same order whatever
        // order the gateway gave.
        std::vector<std::string> s = zle;
        std::sort(s.begin(), s.end());
        b.log("bramka",
              "Zatrzymano zaplanowany draft " + std::to_string(id) + ": " + tekst::join(s, ", "));
    }
}

}  // namespace

void przebieg_wysylacza(const wysylka::Losowanie& los) {
    // Profiles are handled one after another in the calling thread, so a slow send in one delays
    // those after it.
    for (const json& p : profile::lista()) {
        const std::string pid = txt(p, "id");
        // One broken profile must not stop the sending of every other client.
        try {
            tura_profilu(pid, los);
        } catch (const std::exception& e) {
            std::cerr << "wysylacz: profil " << pid << ": " << tekst::na_konsole(e.what())
                      << std::endl;
        }
    }
}

// Zero or a negative value falls back to 5 seconds, which keeps the sender loop from spinning
// without a pause. A new value applies after the sleep already under way.
void _ustaw_przerwe_wysylacza(double sekundy) { _przerwa = sekundy > 0 ? sekundy : 5.0; }

void _zapomnij_odstepy() {
    // After this, the next live turn of each profile is no longer held back by an earlier gap.
    std::lock_guard l(_nastepna_blokada);
    _NASTEPNA.clear();
}

void uruchom_wysylacza() {
    // However many times this is called, one thread is started. It is detached and loops without
    // end, so nothing joins it.
    static std::once_flag raz;
    std::call_once(raz, [] {
        std::thread([] {
            for (;;) {
                // An exception that left the thread's function would terminate the whole process,
                // so both known and unknown types are caught here and the loop carries on.
                try {
                    przebieg_wysylacza();
                } catch (const std::exception& e) {
                    std::cerr << "wysylacz: " << tekst::na_konsole(e.what()) << std::endl;
                } catch (...) {
                    std::cerr << "wysylacz: nieznany blad" << std::endl;
                }
                // The pause starts when a pass has ended, so the time between two passes is the
                // pause plus the length of the pass.
                czas::spij(_przerwa.load());
            }
        }).detach();
    });
}

// --- edits and rewrites ----------------------------------------------------------------------

bool zapisz_zmiany(baza::Baza& b, std::int64_t did, const json& c) {
    // Returns whether the row was changed. An id with no row is treated as a mail while the fields
    // are checked; the UPDATE then matches nothing and the result is false.
    auto w = b.q("SELECT rodzaj FROM drafty WHERE id=?", {did});
    const json d = w.empty() ? json::object() : w.front();
    // The whole body is checked before anything is written, so a refused edit changes nothing.
    const std::string tresc = pola::tekst(c, "tresc");
    const std::string temat = pola::tekst(c, "temat");
    // A letter is edited by its postal address and a mail by its email address; the same choice
    // picks the column in the UPDATE below, and the two must agree.
    const std::string adres = pola::tekst(c, list_(d) ? "do_adres" : "do_email");
    std::string do_;
    if (list_(d)) {
        // Each line of the postal address is trimmed and blank ones are dropped: "  Rynek 1 ", an
        // empty line and "Opole " are stored as the two lines "Rynek 1" and "Opole".
        std::vector<std::string> linie;
        for (const auto& l : tekst::splitlines(adres))
            if (auto s = tekst::strip(l); !s.empty()) linie.push_back(s);
        do_ = tekst::join(linie, "\n");
    } else {
        do_ = tekst::lower(tekst::strip(adres));
        // Measured after trimming, so surrounding spaces do not count towards the limit.
        pola::najwyzej(do_, "do_email", zrodla::MAKS_EMAIL);
    }
    // One statement: the label is judged on the text it replaces, and nothing changes once the
    // item has left the queue.
    return b.zmien(std::string("UPDATE drafty SET temat=?, tresc=?, ") +
                       (list_(d) ? "do_adres" : "do_email") +
                       "=?, autor=CASE WHEN substr(coalesce(autor, ''), 1, 7)='szablon' AND tresc "
                       "IS NOT ? THEN 'ręcznie poprawiony szablon' ELSE autor END WHERE id=? AND "
                       "status='do_akceptacji'",
                   {temat, tresc, do_, tresc, did}) > 0;
}

namespace {
std::int64_t czekajace(baza::Baza& b) {
    // A count without grouping returns one row even when nothing matches, so taking the first row
    // needs no check.
    auto w = b.q("SELECT count(*) n FROM drafty WHERE status='do_akceptacji'");
    return tekst::int_py(w.front()["n"]).value_or(0);
}
}  // namespace

json popraw_draft(std::string_view pid, std::int64_t did, const std::string& uwaga) {
    const json u = ustawienia::wczytaj(pid);
    baza::Baza& b = baza::baza(pid);
    auto w = b.q("SELECT * FROM drafty WHERE id=? AND status='do_akceptacji'", {did});
    if (w.empty())
        throw ValueError(tl("Ta pozycja nie czeka już na zatwierdzenie. Odśwież kolejkę."));
    const json d = w.front();
    const json f = b.firma(tekst::int_py(d["firma_id"]).value_or(0)).value_or(json::object());
    json a = f.value("analiza", json());
    // A company without an analysis, or with one that is not an object, is passed on as an empty
    // object, so the rewriting functions get the same type in each case.
    if (!a.is_object()) a = json::object();
    json k = kontakt_draftu(b, d);
    // A mail tail built anew names the address the item goes to, as the writer's did.
    if (!list_(d) && d.value("do_email", json()).is_string()) k["email"] = d["do_email"];
    auto [temat, tresc] =
        list_(d) ? drafty::popraw_list(txt(d, "temat"), txt(d, "tresc"), uwaga, f, a, k, u)
                 : drafty::popraw(txt(d, "temat"), txt(d, "tresc"), uwaga, f, a, k, u);
    // The item may have been approved or rejected while the new text was being written. The status
    // condition then drops the rewrite, and the user gets the same message as for an item that was
    // gone at the start.
    if (b.zmien("UPDATE drafty SET temat=?, tresc=?, autor='gemini (poprawiony)' WHERE id=? AND "
                "status='do_akceptacji'",
                {temat, tresc, did}) == 0)
        throw ValueError(tl("Ta pozycja nie czeka już na zatwierdzenie. Odśwież kolejkę."));
    b.log("poprawka", "Draft " + std::to_string(did) + ": " + tekst::poczatek(uwaga, 80));
    // Read again so that the card, and the gateway result on it, reflect the text as stored.
    return karta(pid, b.q("SELECT * FROM drafty WHERE id=?", {did}).front(), czekajace(b));
}

json napisz_z_ai(std::string_view pid, std::int64_t did) {
    baza::Baza& b = baza::baza(pid);
    auto w = b.q("SELECT * FROM drafty WHERE id=? AND status='do_akceptacji'", {did});
    // Only items whose author label begins with 'szablon' qualify. A template corrected by hand
    // carries another label, so the user's own wording is not overwritten here.
    if (w.empty() || !tekst::zaczyna(txt(w.front(), "autor"), "szablon"))
        throw ValueError(tl("Ta pozycja nie jest z szablonu"));
    const json& d = w.front();
    const std::int64_t fid = tekst::int_py(d["firma_id"]).value_or(0);
    const auto k = tekst::int_py(d.value("kontakt_id", json()));
    const std::optional<std::int64_t> kontakt = k ? std::optional<std::int64_t>(*k) : std::nullopt;
    // The existing id is passed along, and the row is read back under that same id afterwards, so
    // the rewrite keeps its place in the queue.
    if (list_(d))
        nowy_list(pid, fid, kontakt, did, baza::Pisarz::przepisanie_ai);
    else
        nowy_draft(pid, fid, kontakt, false, did, baza::Pisarz::przepisanie_ai);
    const json nowy = b.q("SELECT * FROM drafty WHERE id=?", {did}).front();
    // The label shows whether the rewrite worked: if it still begins with 'szablon', the text came
    // from a template again. The error quotes up to 160 characters of that label.
    if (tekst::zaczyna(txt(nowy, "autor"), "szablon"))
        throw ValueError(
            tl("AI nie odpowiedziało: {p0}", {{"p0", tekst::poczatek(txt(nowy, "autor"), 160)}}));
    return karta(pid, nowy, czekajace(b));
}

// --- views -----------------------------------------------------------------------------------

json karta(std::string_view pid, const json& d, std::int64_t pozostalo) {
    // Gathers what the approval screen shows for one item. The count of waiting items comes from
    // the caller. The gateway runs here too, so building a card can update the item's stored
    // basis.
    baza::Baza& b = baza::baza(pid);
    const std::int64_t fid = tekst::int_py(d.value("firma_id", json())).value_or(0);
    const json f = b.firma(fid).value_or(json::object());
    json firma = json::object();
    // Absent values are filled in as null, so the answer has the same keys for each company.
    for (const char* k :
         {"id", "nazwa", "miasto", "adres", "www", "telefon", "ocena", "opinie_google",
          "ocena_google", "typy", "zrodlo", "lat", "lon", "geo", "zgoda_data", "zgoda_forma"})
        firma[k] = f.value(k, json());
    const json a = f.value("analiza", json());
    const json u = ustawienia::wczytaj(pid);
    std::optional<std::string> branza = nazwa_branzy(f.value("typy", json()), u, f);
    const std::optional<std::string> ze_slow = branza_ze_slow(_lista_uzasadnienia(f));
    json kontakt = kontakt_draftu(b, d);
    // The trade is taken from the company's types first and from the words of its rationale
    // second; this flag is set only when both fail. It and the flag for a mail contact without a
    // name are handed to the text of the rationale.
    const bool bez_branzy = !branza && !ze_slow;
    const bool adres_ogolny = !list_(d) && txt(kontakt, "imie_nazwisko").empty();
    if (!branza) branza = ze_slow;
    firma["branza"] = branza ? json(*branza) : json();
    firma["uzasadnienie"] = _tl_uzasadnienie(f, bez_branzy, adres_ogolny);
    firma["research"] = _tl_research(a.is_object() ? a.value("research", json()) : json());
    const json nazwy = nazwy_firmy(f);
    firma["handlowa"] = nazwy.value("handlowa", json());
    firma["wlasciciel"] = nazwy.value("wlasciciel", json());
    const auto ostrzezenie = ostrzezenie_firmy(f);
    firma["ostrzezenie"] = ostrzezenie ? json(*ostrzezenie) : json();
    firma["kanaly"] = kanaly::dla_firmy(b, ustawienia::wczytaj(pid), fid).value_or(json());
    kontakt["zrodlo_nazwa"] =
        zrodlo_kontaktu(kontakt.value("zrodlo_url", json()), f.value("domena", json()));
    return {{"draft", d},
            {"firma", firma},
            {"kontakt", kontakt},
            {"bramka", sprawdz_draft(pid, d)},
            {"pozostalo", pozostalo},
            {"wysylka", wysylka::kiedy_wyjdzie(pid)}};
}

json nastepny(std::string_view pid) {
    baza::Baza& b = baza::baza(pid);
    // Highest company score first, then the lowest id. Both queue lists use the same order, so the
    // card offered next is the one at their top.
    auto w =
        b.q("SELECT d.* FROM drafty d JOIN firmy f ON f.id = d.firma_id WHERE "
            "d.status='do_akceptacji' ORDER BY f.ocena DESC, d.id LIMIT 1");
    const std::int64_t n = czekajace(b);
    if (w.empty()) return {{"draft", nullptr}, {"pozostalo", 0}};
    return karta(pid, w.front(), n);
}

json karta_draftu(std::string_view pid, std::int64_t did) {
    baza::Baza& b = baza::baza(pid);
    auto w = b.q("SELECT * FROM drafty WHERE id=? AND status='do_akceptacji'", {did});
    // An item that has left the queue, perhaps through another tab, is answered with the next
    // waiting one in place of an error.
    if (w.empty()) return nastepny(pid);
    return karta(pid, w.front(), czekajace(b));
}

json do_akceptacji(std::string_view pid) {
    json lista = json::array();
    for (json r : baza::baza(pid).q(
             "SELECT d.id, d.do_email, d.rodzaj, f.nazwa, f.domena, f.analiza, f.miasto, f.ocena "
             "FROM drafty d JOIN firmy f ON f.id = d.firma_id WHERE d.status='do_akceptacji' "
             "ORDER BY f.ocena DESC, d.id")) {
        // The names are added while the analysis and domain are still in the row; the two bulky or
        // internal columns are removed afterwards so that they do not go out in the list.
        dopisz_nazwy(r, r);
        r.erase("analiza");
        r.erase("domena");
        lista.push_back(std::move(r));
    }
    return lista;
}

std::optional<std::string> branza_firmy(const json& typy, const json& u, const json& d) {
    // Finds the trade in the same two steps as karta, but from a joined queue row, where company
    // columns carry the prefix f_ and the analysis is still JSON text. Missing or broken text
    // counts as an empty analysis.
    const std::string t = txt(d, "f_analiza");
    auto a = tekst::loads(t.empty() ? "null" : t);
    const json analiza = a && a->is_object() ? *a : json::object();
    if (auto b = nazwa_branzy(typy, u,
                              json{{"nazwa", d.value("f_nazwa", json())}, {"analiza", analiza}}))
        return b;
    return branza_ze_slow(_lista_uzasadnienia({{"uzasadnienie", d.value("f_uzas", json())}}));
}

json kolejka_lista(std::string_view pid, long long limit, long long offset) {
    const json u = ustawienia::wczytaj(pid);
    json lista = json::array();
    std::string sql =
        "SELECT d.*, f.nazwa AS f_nazwa, f.miasto AS f_miasto, f.ocena AS f_ocena, f.typy AS "
        "f_typy, f.domena AS f_domena, f.analiza AS f_analiza, f.uzasadnienie AS f_uzas FROM "
        "drafty d JOIN firmy f ON f.id = d.firma_id WHERE d.status='do_akceptacji' ORDER BY "
        "f.ocena DESC, d.id";
    baza::Parametry a;
    // A negative limit means the whole queue, and the query then takes no parameters.
    if (limit >= 0) {
        sql += " LIMIT ? OFFSET ?";
        a = {limit, offset};
    }
    for (const json& r : baza::baza(pid).q(sql, a)) {
        // The joined row holds all columns of drafty, so it can be judged directly. This runs once
        // per listed item and accounts for most of the cost of a long list.
        const json wyn = sprawdz_draft(pid, r);
        std::string rodzaj = txt(r, "rodzaj");
        if (rodzaj.empty()) rodzaj = "mail";
        std::string do_;
        // A postal address is shown on one line, its parts joined with commas. Items without a
        // kind have been set to "mail" above and show their email address.
        if (rodzaj == "list")
            do_ = tekst::join(tekst::splitlines(txt(r, "do_adres")), ", ");
        else
            do_ = txt(r, "do_email");
        const json nazwy = nazwy_wiersza(
            {{"nazwa", r["f_nazwa"]}, {"domena", r["f_domena"]}, {"analiza", r["f_analiza"]}});
        const auto branza = branza_firmy(r["f_typy"], u, r);
        // "blokada" follows the test used by bulk approval, so an item that fails only waiting
        // rules is not shown as blocked. "ostrzezenie" reports a warning even when the user has
        // already confirmed it.
        lista.push_back({{"id", r["id"]},
                         {"rodzaj", rodzaj},
                         {"nazwa", r["f_nazwa"]},
                         {"handlowa", nazwy.value("handlowa", json())},
                         {"wlasciciel", nazwy.value("wlasciciel", json())},
                         {"miasto", r["f_miasto"]},
                         {"ocena", r["f_ocena"]},
                         {"temat", txt(r, "temat")},
                         {"branza", branza ? json(*branza) : json()},
                         {"do", do_},
                         {"ostrzezenie", !bramka::ostrzezenia(wyn).empty()},
                         {"blokada", !tylko_czekaj(nieudane(wyn))}});
    }
    return lista;
}

// --- company map point -----------------------------------------------------------------------

json wspolrzedne(std::string_view pid, std::int64_t fid) {
    // Finds a map point for a company and remembers it, trying the street address first, then name
    // with town, then the town. The geo column records how exact the point is and whether a search
    // is finished.
    baza::Baza& b = baza::baza(pid);
    auto w = b.q("SELECT id, nazwa, adres, miasto, lat, lon, geo FROM firmy WHERE id=?", {fid});
    if (w.empty()) throw ValueError(tl("Nie ma takiej firmy"));
    const json& f = w.front();
    const std::string geo = txt(f, "geo");
    const bool ma_punkt = !f["lat"].is_null();
    auto punkt = [](const json& lat, const json& lon, std::string_view g) {
        return json{{"lat", lat}, {"lon", lon}, {"geo", g}};
    };
    // A finished search is answered from the row: 'brak' means that nothing was found, and a point
    // with a label other than the two town ones is exact enough. A point marked 'miejscowosc' or
    // 'miasto' goes on, since the address may still give a better one.
    if (geo == "brak" || (ma_punkt && geo != "miejscowosc" && geo != "miasto"))
        return json{{"lat", f["lat"]}, {"lon", f["lon"]}, {"geo", f["geo"]}};
    const std::optional<json> miasto_pkt =
        ma_punkt ? std::optional<json>(punkt(f["lat"], f["lon"], "miasto")) : std::nullopt;
    const json brak = punkt(nullptr, nullptr, "brak");
    // A failed request stores nothing: the town point as the register gave it, or nothing.
    auto po_bledzie = [&] { return miasto_pkt ? punkt(f["lat"], f["lon"], "miejscowosc") : brak; };
    const std::string adres_ = txt(f, "adres"), miasto = txt(f, "miasto"), nazwa = txt(f, "nazwa");
    // An address without a digit has no house number, so it could not lead to anything more exact
    // than the place and is not looked up.
    if (!adres_.empty() &&
        std::any_of(adres_.begin(), adres_.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        std::optional<std::pair<double, double>> znaleziony;
        try {
            znaleziony = wzbogacanie::punkt_z_geocache(b, adres_);
        } catch (const baza::DatabaseError&) {
            // Must come before the general handler, which would turn a database failure into an
            // ordinary failed lookup and hide it.
            throw;
        } catch (const std::exception&) {
            return po_bledzie();
        }
        if (znaleziony) {
            b.x("UPDATE firmy SET lat=?, lon=?, geo=? WHERE id=?",
                {znaleziony->first, znaleziony->second, "adres", fid});
            return punkt(znaleziony->first, znaleziony->second, "adres");
        }
        // The address gave nothing, but the town point is known: its coordinates stay, the label
        // alone changes, and no further search is made.
        if (miasto_pkt) {
            b.x("UPDATE firmy SET geo='miasto' WHERE id=?", {fid});
            return *miasto_pkt;
        }
    }
    std::vector<std::pair<std::string, std::string>> zapytania;
    // Used when there is no point yet. For "Alfa" in "Opole" the queries are "Alfa, Opole",
    // labelled 'nazwa', and then "Opole", labelled 'miasto', so the more exact one is tried first.
    if (!miasto.empty() && !miasto_pkt) {
        std::vector<std::string> czesci;
        for (const auto& c : {nazwa, miasto})
            if (!c.empty()) czesci.push_back(c);
        zapytania.emplace_back(tekst::join(czesci, ", "), "nazwa");
        zapytania.emplace_back(miasto, "miasto");
    }
    // The name alone is searched only when neither town nor address is known; with either of them
    // present, a bare name could match a place elsewhere.
    if (miasto.empty() && adres_.empty()) zapytania.emplace_back(nazwa, "nazwa");
    json wynik = miasto_pkt ? *miasto_pkt : brak;
    for (const auto& [q, etykieta] : zapytania) {
        json trafienia;
        try {
            trafienia = zrodla::geokoduj(q, nullptr, nullptr, i18n::aktualny());
        } catch (const std::exception&) {
            // Leaves before the UPDATE, so a network failure is not stored as 'brak' and a later
            // call tries again.
            return miasto_pkt ? po_bledzie() : wynik;
        }
        if (trafienia.is_array() && !trafienia.empty()) {
            // The first query with a hit decides, and its label says how exact the point is.
            wynik = punkt(trafienia[0]["lat"], trafienia[0]["lon"], etykieta);
            break;
        }
    }
    // An empty result is stored as well: 'brak' makes the next call return at once without asking
    // the geocoder.
    b.x("UPDATE firmy SET lat=?, lon=?, geo=? WHERE id=?",
        {wynik["lat"], wynik["lon"], wynik["geo"], fid});
    return wynik;
}

// --- routes ----------------------------------------------------------------------------------

namespace {

std::int64_t id_sciezki(const Zapytanie& z) { return pola::id_sciezki(z); }

bool potwierdzam(const Zapytanie& z) {
    // Only a JSON true confirms a warning; a text such as "nie" confirms nothing.
    return z.cialo.is_object() && z.cialo.value("potwierdzam", json()) == true;
}

}  // namespace

Odpowiedz kolejka_nastepny(const Zapytanie& z) { return json_odpowiedz(nastepny(z.profil)); }

Odpowiedz kolejka_krotka(const Zapytanie& z) { return json_odpowiedz(do_akceptacji(z.profil)); }

// With limit, one page: the gateway check of every waiting item at once takes seconds at
// thousands of items.
Odpowiedz kolejka_filtry(const Zapytanie& z) {
    if (!z.parametry.count("limit")) return json_odpowiedz(kolejka_lista(z.profil));
    const long long limit = liczba_parametru_w(z.parametry, "limit", 1, 1000);
    // A negative offset is raised to 0, so -5 gives the first page.
    const long long offset = std::max(liczba_parametru(z.parametry, "offset", 0), 0LL);
    return json_odpowiedz(kolejka_lista(z.profil, limit, offset));
}

Odpowiedz kolejka_karta(const Zapytanie& z) {
    return json_odpowiedz(karta_draftu(z.profil, id_sciezki(z)));
}

Odpowiedz firma_geo(const Zapytanie& z) {
    return json_odpowiedz(wspolrzedne(z.profil, id_sciezki(z)));
}

Odpowiedz draft_zapisz(const Zapytanie& z) {
    const std::string& pid = z.profil;
    baza::Baza& b = baza::baza(pid);
    const std::int64_t id = id_sciezki(z);
    // The result is kept until the row has been looked up, so that an id that does not exist and
    // an item that has left the queue get different messages.
    const bool zapisane = zapisz_zmiany(b, id, z.cialo);
    auto w = b.q("SELECT * FROM drafty WHERE id=?", {id});
    if (w.empty()) throw ValueError(tl("Nie ma takiej pozycji w kolejce"));
    // A tab that shows an item the queue has moved on must not show a saved edit.
    if (!zapisane)
        throw ValueError(tl("Ta pozycja nie czeka już na zatwierdzenie. Odśwież kolejkę."));
    // The gateway judges the row just read back, so the answer shows the effect of the edit.
    return json_odpowiedz({{"ok", true}, {"bramka", sprawdz_draft(pid, w.front())}});
}

Odpowiedz draft_ok(const Zapytanie& z) {
    const std::string& pid = z.profil;
    const std::int64_t id = id_sciezki(z);
    // Edits sent along with the approval are saved first, so that the gateway and the mail use the
    // new text. The item then takes the bulk path with a single id: in live mode it is scheduled,
    // not sent at once as in draft_akceptuj. If it has already left the queue, neither step
    // changes it.
    if (tekst::prawda(z.cialo.value("tresc", json()))) zapisz_zmiany(baza::baza(pid), id, z.cialo);
    return json_odpowiedz(akceptuj_zbiorczo(pid, {id}, potwierdzam(z)));
}

Odpowiedz draft_popraw(const Zapytanie& z) {
    std::string uwaga = tekst::strip(tekst::str_pola(z.cialo, "uwaga"));
    // A blank remark is replaced with a general request for better and shorter style, so the
    // rewrite has an instruction to follow.
    if (uwaga.empty()) uwaga = "Popraw styl, krócej i naturalniej.";
    return json_odpowiedz(popraw_draft(z.profil, id_sciezki(z), uwaga));
}

Odpowiedz draft_ai(const Zapytanie& z) {
    return json_odpowiedz(napisz_z_ai(z.profil, id_sciezki(z)));
}

Odpowiedz draft_akceptuj(const Zapytanie& z) {
    json o = akceptuj(z.profil, id_sciezki(z), potwierdzam(z));
    // The text is present only when a mail was sent. The journal already holds it as the sender
    // returned it; the translation affects this answer alone.
    if (o.contains("opis")) o["opis"] = i18n::tl_zapisany(o["opis"]);
    return json_odpowiedz(std::move(o));
}

Odpowiedz draft_odrzuc(const Zapytanie& z) {
    // A mail in flight or already sent is not in the list of statuses and stays as it is; the
    // answer is the same either way. A letter marked 'do_druku' has to be returned to the queue
    // with draft_wstrzymaj before it can be rejected.
    baza::baza(z.profil).zmien(
        "UPDATE drafty SET status='odrzucony', plan=NULL WHERE id=? AND status IN "
        "('do_akceptacji','zaplanowany','zatrzymany')",
        {id_sciezki(z)});
    return json_odpowiedz({{"ok", true}});
}

Odpowiedz draft_wstrzymaj(const Zapytanie& z) {
    // Puts the item back for approval with the attempt count at zero, so a later send has its full
    // number of tries. The stored confirmation is not cleared, so the same recipient need not be
    // confirmed again.
    baza::baza(z.profil).zmien(
        "UPDATE drafty SET status='do_akceptacji', plan=NULL, proby=0, blad=NULL, "
        "zaakceptowano=NULL WHERE id=? AND status IN ('zaplanowany','zatrzymany','do_druku')",
        {id_sciezki(z)});
    return json_odpowiedz({{"ok", true}});
}

Odpowiedz drafty_akceptuj(const Zapytanie& z) {
    const auto lista = pola::lista_ids(z.cialo, "ids");
    // A request from which no id list can be read is refused, so it is not answered as a bulk
    // approval of nothing.
    if (!lista) throw ValueError(tl("Podaj listę pozycji do zatwierdzenia"));
    return json_odpowiedz(akceptuj_zbiorczo(z.profil, *lista, potwierdzam(z)));
}

}  // namespace pelta::serwer

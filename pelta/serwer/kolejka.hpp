#pragma once
// The approval queue: the gateway check of a queue item and the confirmation of its warnings,
// sending one item, single, letter and batch approval, the background sender, edits and AI
// rewrites, and the queue views with the approval card. Every status change is one guarded
// statement, so a transition happens whole or not at all and a mail is sent at most once.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pelta/serwer/obsluga.hpp"
#include "pelta/tekst.hpp"
#include "pelta/wysylka_plan.hpp"

namespace pelta::baza {
class Baza;
enum class Pisarz;
}  // namespace pelta::baza

namespace pelta::serwer {

// Gateway rules whose failure only makes a mail wait.
inline constexpr std::string_view CZEKAJ[] = {"limit_dzienny", "pora"};
bool czekaj(std::string_view regula);
// Failed attempts after which a mail is stopped.
inline constexpr int PROBY_WYSYLKI = 3;
// The question the user answers by confirming warnings; stored in Polish.
inline constexpr const char* POTWIERDZENIE_TEKST =
    "Ten mail wymaga zgody odbiorcy według prawa kraju. Potwierdzam, że mam podstawę do wysyłki "
    "albo biorę za nią odpowiedzialność.";

// --- gateway check and confirmation ----------------------------------------------------------

// The gateway result of queue item row d (letter or mail rules); keeps drafty.podstawa current.
json sprawdz_draft(std::string_view pid, const json& d);
// Warnings present, live mode, and no proof for the item's current address.
bool wymaga_potwierdzenia(const json& u, const json& d, const json& wyn);
// Stores the proof of a confirmation on the row and in d.
void zapisz_potwierdzenie(baza::Baza& b, json& d, const json& wyn);
// A stored proof that names the item's current address.
bool potwierdzone(const json& d);

// --- sending and approval --------------------------------------------------------------------

// Sends row d (as the caller gated it, with result wyn) now: claims it, sends or writes the test
// file, records the outcome. The claim holds only while address, subject and text are those of
// d and, in live mode, while the day's sent and in-flight mails stay below the daily cap.
// A sent mail makes its company "wyslana" as the data store's table lets the sender kto move the
// status the company holds then (an exclusion or rejection stands). Returns the send's text;
// every refusal or failure is a ValueError with a panel text.
std::string wyslij_teraz(std::string_view pid, const json& d, const json& wyn, baza::Pisarz kto);
// Single approval of item did: a mail is sent at once, a letter approved for printing.
json akceptuj(std::string_view pid, std::int64_t did, bool potwierdzam);
// Letter approval of row d: (approved, gateway result).
std::pair<bool, json> akceptuj_list(std::string_view pid, const json& d);
// Batch approval: mails scheduled (sent at once in test mode), letters approved for printing.
json akceptuj_zbiorczo(std::string_view pid, const std::vector<std::int64_t>& ids, bool potwierdzam,
                       const wysylka::Losowanie& los = wysylka::losuj);

// --- background sender -----------------------------------------------------------------------

// One pass over every profile: at most one due mail each. A failure in one profile's turn is
// printed and the pass goes on with the next profile.
void przebieg_wysylacza(const wysylka::Losowanie& los = wysylka::losuj);
// Starts the sender thread (once per process): a pass, then the pause, forever.
void uruchom_wysylacza();
// For tests: the pause between passes (5 s when 0 or less).
void _ustaw_przerwe_wysylacza(double sekundy);
// For tests: forgets the per-profile spacing of the sender.
void _zapomnij_odstepy();

// --- edits and rewrites ----------------------------------------------------------------------

// Hand edits of subject, text and address (do_email of a mail, the lines of do_adres of a
// letter; each required) while the item waits. True when saved; false when the item no longer
// waits or does not exist (nothing changed). A malformed body is refused naming its field.
bool zapisz_zmiany(baza::Baza& b, std::int64_t did, const json& c);
// AI rewrite after a note; the fresh approval card.
json popraw_draft(std::string_view pid, std::int64_t did, const std::string& uwaga);
// Rewrite from the start of a template item by the item creation step; the fresh card.
json napisz_z_ai(std::string_view pid, std::int64_t did);

// --- views -----------------------------------------------------------------------------------

json karta(std::string_view pid, const json& d, std::int64_t pozostalo);
json nastepny(std::string_view pid);
json karta_draftu(std::string_view pid, std::int64_t did);
json do_akceptacji(std::string_view pid);
// Every waiting item, or with limit >= 0 the page of limit items from offset in the same
// order: only the page's items get the gateway check.
json kolejka_lista(std::string_view pid, long long limit = -1, long long offset = 0);
// The industry label of a queue-filter row (keys f_nazwa, f_analiza, f_uzas).
std::optional<std::string> branza_firmy(const json& typy, const json& u, const json& d);

// The company's map point {lat, lon, geo}: the stored one when exact enough, else found once by
// its street address (through the shared geocoding cache) or its name and town, and stored.
json wspolrzedne(std::string_view pid, std::int64_t fid);

// --- routes ----------------------------------------------------------------------------------

Odpowiedz kolejka_nastepny(const Zapytanie& z);
Odpowiedz kolejka_krotka(const Zapytanie& z);
Odpowiedz kolejka_filtry(const Zapytanie& z);
Odpowiedz kolejka_karta(const Zapytanie& z);
Odpowiedz firma_geo(const Zapytanie& z);
Odpowiedz draft_zapisz(const Zapytanie& z);
Odpowiedz draft_ok(const Zapytanie& z);
Odpowiedz draft_popraw(const Zapytanie& z);
Odpowiedz draft_ai(const Zapytanie& z);
Odpowiedz draft_akceptuj(const Zapytanie& z);
Odpowiedz draft_odrzuc(const Zapytanie& z);
Odpowiedz draft_wstrzymaj(const Zapytanie& z);
Odpowiedz drafty_akceptuj(const Zapytanie& z);

}  // namespace pelta::serwer

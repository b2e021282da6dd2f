// The schedule arithmetic: local time texts, the planned times of a batch and the send-time
// forecast over sending hours, working days, the daily limit and the mails already planned.
#include <gtest/gtest.h>

#include "pelta/baza.hpp"
#include "pelta/bledy.hpp"
#include "pelta/i18n.hpp"
#include "pelta/ustawienia.hpp"
#include "pelta/wysylka_plan.hpp"
#include "tests/test_profile_srodowisko.hpp"

namespace pelta::wysylka {
namespace {

// A text that z_iso refuses makes value() throw, so a mistyped time in a table fails its test
// instead of being used as a number.
double t(const char* s) { return z_iso(s).value(); }

TEST(CzasLokalny, TekstyIsoWObieStrony) {
    EXPECT_EQ(iso(t("2026-03-04T10:15:40")), "2026-03-04T10:15:40");
    // A space is accepted in place of the T, and the fraction is cut rather than rounded: 40.75 s
    // still prints as :40.
    EXPECT_EQ(iso(t("2026-03-04 10:15:40.75")), "2026-03-04T10:15:40");
    EXPECT_EQ(iso_minuta(t("2026-03-04T10:15:59")), "2026-03-04T10:15");
    EXPECT_EQ(iso(t("2026-03-04")), "2026-03-04T00:00:00");
    // One second past the last second of a leap day must roll over day and month together.
    EXPECT_EQ(iso(t("2024-02-29T23:59:59") + 1), "2024-03-01T00:00:00");
    EXPECT_EQ(iso(t("1969-12-31T23:00:00")), "1969-12-31T23:00:00");
    // Four shifts take 23:30 to 00:30, so this pins PRZESUNIECIE_S to 900 s. The sum crosses
    // midnight but ends before the spring clock change later that night.
    EXPECT_EQ(iso(t("2026-03-28T23:30:00") + PRZESUNIECIE_S * 4), "2026-03-29T00:30:00");
    // A date alone is valid, but once an hour is given the minutes must follow. Impossible days
    // and months, hour 24, a foreign separator and a zone suffix give no value instead of being
    // adjusted to a nearby time.
    for (const char* zly : {"", "2026-02-30", "2026-13-01T10:00", "2026-03-04T24:00",
                            "2026-03-04X10:00", "2026-03-04T10", "2026-03-04T10:00:00Z", "jutro"})
        EXPECT_FALSE(z_iso(zly)) << zly;
}

TEST(SlotyZbiorcze, PierwszyDwieSekundyPotemOdstep) {
    // These stand in for the random draw and return one end of the range, which makes the planned
    // times exact.
    auto minimum = [](long long a, long long) { return a; };
    auto maksimum = [](long long, long long b) { return b; };
    double teraz = t("2026-03-04T09:00:00");
    struct Wiersz {
        const char* nazwa;
        std::vector<double> zaplanowane;
        std::pair<long long, long long> odstep;
        Losowanie los;
        std::vector<const char*> plany;  // three mails, each really scheduled
    } wiersze[] = {
        {"nic w planie",
         {},
         {45, 120},
         minimum,
         {"2026-03-04T09:00:02", "2026-03-04T09:00:47", "2026-03-04T09:01:32"}},
        {"nic w planie, najdłuższy odstęp",
         {},
         {45, 120},
         maksimum,
         {"2026-03-04T09:00:02", "2026-03-04T09:02:02", "2026-03-04T09:04:02"}},
        {"mail za 10 minut",
         {t("2026-03-04T09:10:00")},
         {45, 120},
         minimum,
         {"2026-03-04T09:10:45", "2026-03-04T09:11:30", "2026-03-04T09:12:15"}},
        {"plan w przeszłości",
         {t("2026-03-03T12:00:00")},
         {45, 120},
         minimum,
         {"2026-03-04T09:00:45", "2026-03-04T09:01:30", "2026-03-04T09:02:15"}},
        {"odstęp zero",
         {},
         {0, 0},
         losuj,
         {"2026-03-04T09:00:02", "2026-03-04T09:00:02", "2026-03-04T09:00:02"}},
    };
    // With an empty plan the first mail goes 2 s after now, so the shortest gap then gives
    // 09:00:02, 09:00:47 and 09:01:32. Any mail already planned makes the first one wait a drawn
    // gap, counted from the later of that plan and now: a plan at 09:10:00 gives 09:10:45, and
    // yesterday's plan gives 09:00:45. The zero-gap row uses the real draw, which must cope with
    // equal bounds.
    for (const Wiersz& r : wiersze) {
        SCOPED_TRACE(r.nazwa);
        Sloty s(teraz, r.zaplanowane, r.odstep);
        for (const char* p : r.plany) {
            // nastepny only proposes a time. The zaplanowany call after it confirms that the mail
            // was scheduled, and from then on the drawn gap applies.
            EXPECT_EQ(iso(s.nastepny(r.los)), p);
            s.zaplanowany();
        }
    }
    // A mail whose scheduling did not take keeps the 2-second step for the next one.
    Sloty s(teraz, {}, {45, 120});
    // This proposal, 09:00:02, is left unconfirmed, so the next one comes 2 s later at 09:00:04
    // and not a 45 s gap later at 09:00:47.
    s.nastepny(minimum);
    EXPECT_EQ(iso(s.nastepny(minimum)), "2026-03-04T09:00:04");
    for (int i = 0; i < 200; ++i) {
        // Both bounds belong to the range. The draws are random, so the loop checks only the
        // limits and not particular values.
        long long v = losuj(45, 120);
        EXPECT_GE(v, 45);
        EXPECT_LE(v, 120);
    }
}

TEST(SlotyZbiorcze, OdstepZUstawien) {
    EXPECT_EQ(odstep(json{{"limity", {{"odstep_sekund", {10, 20}}}}}),
              (std::pair<long long, long long>{10, 20}));
    // A pair stored in the wrong order is swapped, so the draw gets its lower bound first.
    EXPECT_EQ(odstep(json{{"limity", {{"odstep_sekund", {30, 5}}}}}),
              (std::pair<long long, long long>{5, 30}));
    EXPECT_EQ(odstep(json::object()), (std::pair<long long, long long>{45, 120}));
}

class Prognoza : public ::testing::Test {
  protected:
    // The error text compared below is Polish, so the language is set before each test.
    void SetUp() override { i18n::ustaw(std::string_view("pl")); }
    // Complete live-mode settings, built anew on each call; a row that needs something else
    // changes a single limit.
    static json u() {
        return {{"tryb_testowy", false},
                {"nadawca", {{"email", "jan@firma.pl"}}},
                {"limity",
                 {{"godziny_wysylki", {8, 17}},
                  {"maili_dziennie", 5},
                  {"odstep_sekund", {45, 120}},
                  {"tylko_dni_robocze", true}}}};
    }
    // Builds the whole expected answer, so a missing or extra key fails the comparison too. The
    // default z of 5 matches maili_dziennie in u(); nr is the place the new mail would take in
    // that day's count.
    static json slot(const char* kiedy, bool dzis, bool jutro, bool zaraz, int nr, int z = 5,
                     bool dzien_limit = false) {
        return {{"test", false},  {"kiedy", kiedy},          {"dzis", dzis},
                {"jutro", jutro}, {"zaraz", zaraz},          {"nr", nr},
                {"z", z},         {"adres", "jan@firma.pl"}, {"dzien_limit", dzien_limit}};
    }
};

// 2026-03-04 is a Wednesday.
TEST_F(Prognoza, GodzinyDniLimitIPlanyWDniu) {
    // The change is made in a fresh copy of the settings, so one row cannot affect another.
    auto zmien = [](const char* klucz, json v) {
        json w = u();
        w["limity"][klucz] = std::move(v);
        return w;
    };
    // Five plans on Thursday use up its limit of 5. Asked on Wednesday evening, the forecast must
    // skip to Friday, and dzien_limit stays false because it marks only a limit reached today.
    std::vector<std::string> piec(5, "2026-03-05T09:00:00");
    struct Wiersz {
        const char* nazwa;
        json u;
        const char* teraz;
        std::vector<std::string> wyslane;
        std::vector<std::string> plany;
        json oczekiwana;
    } wiersze[] = {
        {"środa przed oknem",
         u(),
         "2026-03-04T06:30:00",
         {},
         {},
         slot("2026-03-04T08:00", true, false, false, 1)},
        {"środa w oknie",
         u(),
         "2026-03-04T10:15:40",
         {},
         {},
         slot("2026-03-04T10:15", true, false, true, 1)},
        {"środa po oknie",
         u(),
         "2026-03-04T18:00:00",
         {},
         {},
         slot("2026-03-05T08:00", false, true, false, 1)},
        {"piątek po oknie",
         u(),
         "2026-03-06T18:00:00",
         {},
         {},
         slot("2026-03-09T08:00", false, false, false, 1)},
        {"sobota",
         u(),
         "2026-03-07T10:00:00",
         {},
         {},
         slot("2026-03-09T08:00", false, false, false, 1)},
        {"po planach dnia z odstępem",
         u(),
         "2026-03-04T09:00:00",
         {"2026-03-04T08:10:00"},
         {"2026-03-04T10:00:00", "2026-03-04T10:02:00"},
         slot("2026-03-04T10:03", true, false, false, 4)},
        {"limit dziś",
         u(),
         "2026-03-04T11:00:00",
         {"2026-03-04T08:00:00", "2026-03-04T08:30:00", "2026-03-04T09:00:00"},
         {"2026-03-04T12:00:00", "2026-03-04T12:05:00"},
         slot("2026-03-05T08:00", false, true, false, 1, 5, true)},
        {"limit późniejszego dnia bez znacznika",
         u(),
         "2026-03-04T18:00:00",
         {},
         piec,
         slot("2026-03-06T08:00", false, false, false, 1)},
        {"plan przesuwa poza okno",
         u(),
         "2026-03-04T09:00:00",
         {},
         {"2026-03-04T16:59:30"},
         slot("2026-03-05T08:00", false, true, false, 1)},
        {"plan z dnia minionego",
         u(),
         "2026-03-04T06:30:00",
         {},
         {"2026-03-03T10:00:00"},
         slot("2026-03-04T08:00", true, false, false, 1)},
        {"brak odstępu to 40 s",
         zmien("odstep_sekund", json::array()),
         "2026-03-04T09:00:00",
         {},
         {"2026-03-04T10:00:30"},
         slot("2026-03-04T10:01", true, false, false, 2)},
        {"odstęp zero",
         zmien("odstep_sekund", {0, 0}),
         "2026-03-04T09:00:00",
         {},
         {"2026-03-04T10:00:30"},
         slot("2026-03-04T10:00", true, false, false, 2)},
        {"limit zero to jeden",
         zmien("maili_dziennie", 0),
         "2026-03-04T09:00:00",
         {},
         {},
         slot("2026-03-04T09:00", true, false, true, 1, 1)},
        {"weekend gdy wszystkie dni",
         zmien("tylko_dni_robocze", false),
         "2026-03-07T10:00:00",
         {},
         {},
         slot("2026-03-07T10:00", true, false, true, 1)},
        {"okno puste",
         zmien("godziny_wysylki", {9, 9}),
         "2026-03-04T06:30:00",
         {},
         {},
         {{"test", false}, {"kiedy", nullptr}, {"adres", "jan@firma.pl"}, {"z", 5}}},
        {"okno od godziny 24",
         zmien("godziny_wysylki", {24, 24}),
         "2026-03-04T06:30:00",
         {},
         {},
         {{"test", false}, {"kiedy", nullptr}, {"adres", "jan@firma.pl"}, {"z", 5}}},
        {"okno do północy",
         zmien("godziny_wysylki", {22, 24}),
         "2026-03-04T23:59:10",
         {},
         {},
         slot("2026-03-04T23:59", true, false, true, 1)},
    };
    for (const Wiersz& r : wiersze) {
        SCOPED_TRACE(r.nazwa);
        // One mail sent and two planned today make the new one number 4. Its time follows the last
        // plan, 10:02:00, by a gap between the bounds: the midpoint of 45 and 120 gives 10:03:22,
        // shown as 10:03. A plan at 16:59:30 pushes even the shortest gap past 17:00, so the mail
        // moves to 08:00 the next working day and its number restarts at 1. A window that holds no
        // time gives a null kiedy and leaves out the day fields.
        EXPECT_EQ(prognoza(r.u, t(r.teraz), r.wyslane, r.plany), r.oczekiwana);
    }
}

TEST_F(Prognoza, TrybTestowyIZlyPlan) {
    json w = u();
    w["tryb_testowy"] = true;
    // Test mode answers before the stored times are read: neither "x" nor "zły" is a date, yet
    // nothing is thrown.
    EXPECT_EQ(prognoza(w, t("2026-03-04T09:00:00"), {"x"}, {"zły"}),
              (json{{"test", true}, {"adres", "jan@firma.pl"}}));
    try {
        // In live mode an unreadable plan stops the forecast with an error for the user instead of
        // being skipped, which would understate the day's count.
        prognoza(u(), t("2026-03-04T09:00:00"), {}, {"2026-03-04 jutro"});
        ADD_FAILURE() << "forecast made";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "Zapisany czas wysyłki nie jest poprawną datą i godziną.");
    }
}

class PrognozaProfilu : public testy::SrodowiskoProfili {};

// The forecast reads real sends of today and the scheduled mails from the profile's store;
// test sends, other statuses and earlier days count nowhere.
TEST_F(PrognozaProfilu, CzytaWyslaneIZaplanowaneZBazy) {
    i18n::ustaw(std::string_view("pl"));
    zapisz_profil("p", json::object());
    // The default limits: hours [8, 17], 5 a day, spacing [45, 120], working days only.
    ustawienia::zapisz({{"tryb_testowy", false}, {"nadawca", {{"email", "jan@firma.pl"}}}}, "p");
    baza::Baza& b = baza::baza("p");
    // A null pointer here stands for an SQL NULL in that column.
    struct Wiersz {
        const char* status;
        const char* wyslano;
        const char* plan;
    } wiersze[] = {
        {"wyslany", "2026-03-04T08:10:00", nullptr},
        {"wyslany_test", "2026-03-04T08:20:00", nullptr},
        {"wyslany", "2026-03-03T16:00:00", nullptr},
        {"zaplanowany", nullptr, "2026-03-04T10:00:00"},
        {"zaplanowany", nullptr, "2026-03-04T10:02:00"},
        {"zatrzymany", nullptr, "2026-03-04T11:00:00"},
    };
    // The pointer is tested first because building a JSON string from a null char pointer is
    // undefined behaviour.
    for (const Wiersz& r : wiersze)
        b.x("INSERT INTO drafty (status, wyslano, plan) VALUES (?, ?, ?)",
            {r.status, r.wyslano ? json(r.wyslano) : json(nullptr),
             r.plan ? json(r.plan) : json(nullptr)});
    // Only the 08:10 send and the two zaplanowany rows count, which gives number 4 and 10:03. Had
    // the zatrzymany row at 11:00 counted, the number would be 5 and the time after 11:00.
    EXPECT_EQ(kiedy_wyjdzie("p", t("2026-03-04T09:00:00")), (json{{"test", false},
                                                                  {"kiedy", "2026-03-04T10:03"},
                                                                  {"dzis", true},
                                                                  {"jutro", false},
                                                                  {"zaraz", false},
                                                                  {"nr", 4},
                                                                  {"z", 5},
                                                                  {"adres", "jan@firma.pl"},
                                                                  {"dzien_limit", false}}));
    // Only the mode is saved here, yet the address is still expected below, so saving must keep
    // the stored keys it is not given.
    ustawienia::zapisz({{"tryb_testowy", true}}, "p");
    // No time is passed, and the result cannot depend on the clock because test mode returns no
    // time.
    EXPECT_EQ(kiedy_wyjdzie("p"), (json{{"test", true}, {"adres", "jan@firma.pl"}}));
}

}  // namespace
}  // namespace pelta::wysylka

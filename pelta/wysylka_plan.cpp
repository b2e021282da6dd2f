/*
 * Works out when mails may leave: it converts times, spaces out send slots and forecasts the next
 * one. Times are handled as naive seconds, meaning local clock time counted from 1970 as if it
 * were UTC, so day and hour follow from plain division. lokalnie brings a real epoch time into
 * that form, z_iso and iso translate to and from text. kiedy_wyjdzie gathers settings and database
 * rows and passes them to prognoza, which itself reads no clock or database. Do not mix epoch
 * values with naive ones.
 */
#include "pelta/wysylka_plan.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <map>
#include <random>

#include "pelta/baza.hpp"
#include "pelta/bledy.hpp"
#include "pelta/czas.hpp"
#include "pelta/i18n.hpp"
#include "pelta/ustawienia.hpp"

namespace pelta::wysylka {

namespace {

namespace ch = std::chrono;
constexpr double DZIEN_S = 86400;

// Rounds down, so one second before 1970 is day -1; a plain cast would give day 0.
long long _dzien(double naiwne) { return static_cast<long long>(std::floor(naiwne / DZIEN_S)); }

ch::year_month_day _data(long long dzien) {
    return ch::year_month_day{ch::sys_days{ch::days{dzien}}};
}

std::string _cyfry(long long v, int szerokosc) {
    std::string s = std::to_string(v);
    return s.size() < static_cast<std::size_t>(szerokosc)
               ? std::string(static_cast<std::size_t>(szerokosc) - s.size(), '0') + s
               : s;
}

// Yields the same ten characters that open a text made by iso, which is why prognoza can look up
// sent mails by it.
std::string _data_tekst(long long dzien) {
    ch::year_month_day d = _data(dzien);
    return _cyfry(static_cast<int>(d.year()), 4) + "-" +
           _cyfry(static_cast<unsigned>(d.month()), 2) + "-" +
           _cyfry(static_cast<unsigned>(d.day()), 2);
}

// 0 = Sunday ... 6 = Saturday; 1970-01-01 was a Thursday.
int _dzien_tygodnia(long long dzien) { return static_cast<int>(((dzien % 7) + 7 + 4) % 7); }

// Digits from s at i, exactly n of them.
std::optional<int> _liczba(std::string_view s, std::size_t i, std::size_t n) {
    if (i + n > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t k = i; k < i + n; ++k) {
        if (s[k] < '0' || s[k] > '9') return std::nullopt;
        v = v * 10 + (s[k] - '0');
    }
    return v;
}

std::optional<std::pair<double, double>> _para_liczb(const json& u, const char* klucz) {
    const json* l = nullptr;
    if (u.is_object() && u.contains("limity") && u["limity"].is_object() &&
        u["limity"].contains(klucz))
        l = &u["limity"][klucz];
    // A missing, malformed or boolean pair gives no value at all, so callers fall back to their
    // own defaults for both numbers together.
    if (!l || !l->is_array() || l->size() != 2) return std::nullopt;
    std::optional<double> a = tekst::float_py((*l)[0]), b = tekst::float_py((*l)[1]);
    if (!a || !b || (*l)[0].is_boolean() || (*l)[1].is_boolean()) return std::nullopt;
    return std::pair{*a, *b};
}

}  // namespace

double lokalnie(double epoka) {
    std::time_t s = static_cast<std::time_t>(std::floor(epoka));
    std::tm tm{};
    ::localtime_r(&s, &tm);
    // Adds the offset in force at that moment, summer time included: two hours east of UTC, epoch
    // 0 becomes 7200 and reads as 02:00.
    return epoka + static_cast<double>(tm.tm_gmtoff);
}

std::optional<double> z_iso(std::string_view s) {
    auto r = _liczba(s, 0, 4), m = _liczba(s, 5, 2), d = _liczba(s, 8, 2);
    // The digit checks come first: d exists only when the text has ten characters, so s[4] and
    // s[7] are not read past the end.
    if (!r || !m || !d || s[4] != '-' || s[7] != '-') return std::nullopt;
    ch::year_month_day data{ch::year{*r}, ch::month{static_cast<unsigned>(*m)},
                            ch::day{static_cast<unsigned>(*d)}};
    // Refuses dates that do not exist, such as 30 February.
    if (!data.ok()) return std::nullopt;
    double w = static_cast<double>(ch::sys_days{data}.time_since_epoch().count()) * DZIEN_S;
    // Each accepted length returns at its own step: date alone (midnight), with minutes, with
    // seconds, or with one to nine decimals. "1970-01-02 01:30" gives 86400 + 3600 + 1800 = 91800.
    // A zone suffix is refused, as the result would no longer be local.
    if (s.size() == 10) return w;
    if (s[10] != 'T' && s[10] != ' ') return std::nullopt;
    auto g = _liczba(s, 11, 2), mi = _liczba(s, 14, 2);
    if (!g || !mi || s.size() < 16 || s[13] != ':' || *g > 23 || *mi > 59) return std::nullopt;
    w += *g * 3600.0 + *mi * 60.0;
    if (s.size() == 16) return w;
    auto se = _liczba(s, 17, 2);
    if (s[16] != ':' || !se || *se > 59) return std::nullopt;
    w += *se;
    if (s.size() == 19) return w;
    if (s[19] != '.' || s.size() == 20 || s.size() > 29) return std::nullopt;
    double ulamek = 0, skala = 0.1;
    for (std::size_t i = 20; i < s.size(); ++i, skala /= 10) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        ulamek += (s[i] - '0') * skala;
    }
    return w + ulamek;
}

std::string iso(double naiwne) {
    long long s = static_cast<long long>(std::floor(naiwne));
    long long dzien = _dzien(naiwne);
    // Stays between 0 and 86399 for negative times as well: -1 lies on day -1, and -1 + 86400
    // gives 23:59:59.
    long long w_dniu = s - dzien * 86400;
    return _data_tekst(dzien) + "T" + _cyfry(w_dniu / 3600, 2) + ":" + _cyfry(w_dniu / 60 % 60, 2) +
           ":" + _cyfry(w_dniu % 60, 2);
}

// Seconds are cut off, not rounded: 08:00:59 becomes 08:00.
std::string iso_minuta(double naiwne) { return iso(naiwne).substr(0, 16); }

std::pair<long long, long long> odstep(const json& u) {
    std::optional<std::pair<double, double>> p = _para_liczb(u, "odstep_sekund");
    if (!p) return {45, 120};
    long long a = static_cast<long long>(p->first), b = static_cast<long long>(p->second);
    // A pair entered the wrong way round is put in order, so 120 and 45 give 45 to 120.
    return {std::min(a, b), std::max(a, b)};
}

long long losuj(long long a, long long b) {
    // One generator per thread, seeded at its first use, so threads need no lock. Both bounds can
    // be drawn, and they are sorted because the distribution requires the lower one first.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return std::uniform_int_distribution<long long>(std::min(a, b), std::max(a, b))(generator);
}

Sloty::Sloty(double teraz, const std::vector<double>& zaplanowane,
             std::pair<long long, long long> odstep)
    : slot_(teraz), byl_plan_(!zaplanowane.empty()), odstep_(odstep) {
    // Starts from the latest planned time, or from now when all plans lie in the past, so new
    // slots queue behind existing ones.
    for (double p : zaplanowane) slot_ = std::max(slot_, p);
}

double Sloty::nastepny(const Losowanie& los) {
    // Moves slot_ forward on each call, so the slots add up. Sending hours and the daily limit are
    // not considered here.
    slot_ += zaplanowane_ > 0 || byl_plan_ ? static_cast<double>(los(odstep_.first, odstep_.second))
                                           : PIERWSZY_ODSTEP_S;
    return slot_;
}

json prognoza(const json& u, double teraz, const std::vector<std::string>& wyslane,
              const std::vector<std::string>& plany) {
    std::string adres;
    if (u.is_object() && u.contains("nadawca") && u["nadawca"].is_object())
        adres = tekst::str_py(u["nadawca"].value("email", json("")));
    // A null address comes out of str_py as the word None and must not be displayed.
    if (adres == "None") adres = "";
    if (u.is_object() && tekst::prawda(u.value("tryb_testowy", json(false))))
        return {{"test", true}, {"adres", adres}};

    const json& limity = u.is_object() && u.contains("limity") ? u["limity"] : json::object();
    auto godziny = _para_liczb(u, "godziny_wysylki").value_or(std::pair{8.0, 17.0});
    long long limit = 5;
    if (limity.is_object() && limity.contains("maili_dziennie"))
        limit = tekst::int_py(limity["maili_dziennie"]).value_or(5);
    // A limit of zero or less counts as one mail a day.
    limit = std::max(1LL, limit);
    double odstep_s = 40;
    if (limity.is_object() && limity.contains("odstep_sekund") &&
        tekst::prawda(limity["odstep_sekund"])) {
        double suma = 0;
        for (const json& v : limity["odstep_sekund"]) suma += tekst::float_py(v).value_or(0);
        // The forecast uses the middle of the range where sending draws at random: 45 and 120 give
        // 82.5 seconds.
        odstep_s = suma / 2;
    }
    bool robocze =
        limity.is_object() && tekst::prawda(limity.value("tylko_dni_robocze", json(true)));

    std::map<std::string, long long, std::less<>> wyslane_dnia;
    for (const std::string& w : wyslane) ++wyslane_dnia[w.substr(0, 10)];
    std::map<long long, std::vector<double>> plany_dnia;
    for (const std::string& p : plany) {
        std::optional<double> t = z_iso(p);
        if (!t)
            throw ValueError(i18n::tl("Zapisany czas wysyłki nie jest poprawną datą i godziną."));
        plany_dnia[_dzien(*t)].push_back(*t);
    }

    long long dzis = _dzien(teraz);
    bool limit_dzis = false;
    for (int i = 0; i < DNI_PROGNOZY; ++i) {
        long long dzien = dzis + i;
        int tydzien = _dzien_tygodnia(dzien);
        if (robocze && (tydzien == 0 || tydzien == 6)) continue;
        // A window that starts at hour 24 has no time of day, so no slot.
        if (godziny.first >= 24) continue;
        double okno = static_cast<double>(dzien) * DZIEN_S + std::floor(godziny.first) * 3600;
        // Today's window cannot start before now; later days start at the full opening hour, 8.5
        // being taken as 8.
        double baza = i == 0 ? std::max(teraz, okno) : okno;
        auto wd = wyslane_dnia.find(_data_tekst(dzien));
        const std::vector<double>& pd = plany_dnia[dzien];
        // Sent and planned mails both use up the day's limit, but only planned ones push the
        // candidate time back.
        long long ile =
            (wd == wyslane_dnia.end() ? 0 : wd->second) + static_cast<long long>(pd.size());
        double kandydat =
            pd.empty() ? baza : std::max(baza, *std::max_element(pd.begin(), pd.end())) + odstep_s;
        if (ile >= limit && i == 0) {
            // Remembers that today was full, so a slot found on a later day can report the reason.
            // Full later days are just passed over.
            limit_dzis = true;
        } else if (std::floor((kandydat - static_cast<double>(dzien) * DZIEN_S) / 3600) <
                       godziny.second &&
                   _dzien(kandydat) == dzien && ile < limit) {
            return {{"test", false},
                    {"kiedy", iso_minuta(kandydat)},
                    {"dzis", i == 0},
                    {"jutro", i == 1},
                    {"zaraz", i == 0 && kandydat - teraz < 120},
                    {"nr", ile + 1},
                    {"z", limit},
                    {"adres", adres},
                    {"dzien_limit", limit_dzis}};
        }
    }
    // Reached when no day in the range has a free slot, for example with an opening hour of 24.
    return {{"test", false}, {"kiedy", nullptr}, {"adres", adres}, {"z", limit}};
}

json kiedy_wyjdzie(std::string_view pid, std::optional<double> teraz_) {
    json u = ustawienia::wczytaj(pid);
    // Test mode returns before the database is opened; prognoza ignores the time and the lists in
    // that case.
    if (tekst::prawda(u.value("tryb_testowy", json(false)))) return prognoza(u, 0, {}, {});
    double teraz = teraz_ ? *teraz_ : lokalnie(czas::teraz());
    baza::Baza& b = baza::baza(pid);
    auto teksty = [](const baza::Wiersze& w, const char* kolumna) {
        std::vector<std::string> t;
        for (const json& r : w)
            if (r[kolumna].is_string()) t.push_back(r[kolumna].get<std::string>());
        return t;
    };
    std::vector<std::string> wyslane =
        teksty(b.q("SELECT wyslano FROM drafty WHERE (status='wyslany' OR " + baza::sql_niepewny() +
                       ") AND wyslano >= ?",
                   {iso(teraz).substr(0, 10)}),
               "wyslano");
    std::vector<std::string> plany = teksty(
        b.q("SELECT plan FROM drafty WHERE status='zaplanowany' AND plan IS NOT NULL"), "plan");
    return prognoza(u, teraz, wyslane, plany);
}

}  // namespace pelta::wysylka

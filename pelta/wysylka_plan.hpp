#pragma once
// The pure arithmetic of the send schedule: naive local times (wall-clock seconds counted as if
// the local clock were UTC, so adding 15 minutes never meets a zone shift), the spacing between
// scheduled mails, the planned times of a batch approval and the send-time forecast. Only
// kiedy_wyjdzie reads the store and the clock; the rest take the times and stored values in.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pelta/tekst.hpp"

namespace pelta::wysylka {

// Delay of a retry or of a mail that only waits for the sending hours or the daily limit.
inline constexpr double PRZESUNIECIE_S = 15 * 60;
// Spacing of the first mail of a batch when the schedule holds nothing.
inline constexpr double PIERWSZY_ODSTEP_S = 2;
// Days the forecast looks ahead, today included.
inline constexpr int DNI_PROGNOZY = 14;

// Naive local seconds of an epoch time, by the machine's zone at that moment.
double lokalnie(double epoka);
// Naive seconds of an ISO 8601 local date and time ("YYYY-MM-DD", then optionally "T" or a blank
// and "HH:MM", ":SS", ".ffffff"); none when the text is not one.
std::optional<double> z_iso(std::string_view s);
// "YYYY-MM-DDTHH:MM:SS" (fractions cut off) and "YYYY-MM-DDTHH:MM".
std::string iso(double naiwne);
std::string iso_minuta(double naiwne);

// [least, most] seconds of limity.odstep_sekund; [45, 120] when it is no pair of numbers.
std::pair<long long, long long> odstep(const json& u);

// A uniform whole number from a to b, both included.
using Losowanie = std::function<long long(long long, long long)>;
long long losuj(long long a, long long b);

// Planned times of a batch approval: the running slot starts at the latest of now and the
// planned times already stored (naive seconds).
class Sloty {
  public:
    Sloty(double teraz, const std::vector<double>& zaplanowane,
          std::pair<long long, long long> odstep);
    // The planned time of the next mail of the batch: 2 s on while nothing was planned before and
    // no mail of this batch entered the schedule, else a random spacing on.
    double nastepny(const Losowanie& los = losuj);
    // Counts a mail that really entered the schedule.
    void zaplanowany() { ++zaplanowane_; }

  private:
    double slot_;
    bool byl_plan_;
    int zaplanowane_ = 0;
    std::pair<long long, long long> odstep_;
};

// The send forecast for a mail approved at naive time `teraz`: `wyslane` the wyslano times of
// real sends from today on, `plany` the planned times of scheduled mails (ISO texts). Returns
// {"test", "adres"} in test mode, the nine-key slot form, or the no-slot form. Throws ValueError
// (translated) for a stored planned time that is no date and time.
json prognoza(const json& u, double teraz, const std::vector<std::string>& wyslane,
              const std::vector<std::string>& plany);

// The send forecast of profile pid (the active one when empty) at naive local time teraz_ (now
// when none), from its settings, today's real sends and the scheduled mails; reads only. A
// test-mode profile runs no query.
json kiedy_wyjdzie(std::string_view pid = {}, std::optional<double> teraz_ = std::nullopt);

}  // namespace pelta::wysylka

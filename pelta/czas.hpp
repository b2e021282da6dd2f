#pragma once
// The one clock of the program: wall time, monotonic time and sleeping. Every module reads
// time and waits through here, so tests drive time instead of waiting for it.
#include <functional>
#include <string>

namespace pelta::czas {

// Seconds since the epoch, with fraction.
double teraz();
// Seconds on a clock that never goes back; only differences mean anything.
double monotoniczny();
// Blocks the calling thread for s seconds (nothing for s <= 0).
void spij(double s);
// The current local time, whole seconds, in strftime form (at most 63 bytes).
std::string lokalnie(const char* format);

// A replacement clock for tests; an empty member keeps the real one.
struct Zegar {
    std::function<double()> teraz;
    std::function<double()> monotoniczny;
    std::function<void(double)> spij;
};
// Replaces the clock for the whole process; _przywroc restores the real one.
void _ustaw(Zegar z);
void _przywroc();

}  // namespace pelta::czas

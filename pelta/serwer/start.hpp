#pragma once
// The program's start-up: the command line, the port taken or handed over to a running
// instance, the crash recovery, the banner and the browser, then serving.
#include <string_view>

#include "pelta/serwer/http.hpp"

namespace pelta::serwer {

inline constexpr std::string_view OPCJA_BEZ_PRZEGLADARKI = "--bez-przegladarki";

struct Argumenty {
    int port = DOMYSLNY_PORT;
    bool otworz = true;
};
// The command line: the port is the first argument unless it is the option; the browser opens
// unless the option stands anywhere. Throws ValueError (translated) when the first argument is
// neither a whole number nor the option.
Argumenty argumenty(int argc, const char* const* argv);

// The start-up: raises the soft descriptor limit to the hard one, binds the port, or hands over
// to a running instance (prints its line, returns 0) or reports the taken port (returns 1).
// Once bound it prints the banner and serves until the process ends. Throws ValueError for an
// unusable port.
int uruchom(int port = DOMYSLNY_PORT, bool otworz = true);

}  // namespace pelta::serwer

#pragma once
// Package values read by the whole system, computed once on first use.
#include <filesystem>
#include <optional>
#include <string>

namespace pelta {

inline constexpr const char* WERSJA = "0.4.5";

// Install root: the folder that holds pelta/, found upward from the executable, links resolved.
const std::filesystem::path& KORZEN();
// Data folder: $LOCALAPPDATA/Valmo/dane when that variable is set and not empty, else
// KORZEN()/dane. Computing it creates nothing. Read anew each call so tests can point it away.
std::filesystem::path DANE();
// The one TLS trust rule of every outgoing connection: the CA bundle pelta/cacert.pem beside the
// program, alone, when it is a regular file; none means the system's default store. Looked at
// anew each call, so a bundle put in place later is honoured.
std::optional<std::filesystem::path> PAKIET_CA();

}  // namespace pelta

/*
 * Finds the program's own folders and CA bundle; PAKIET_CA and the fallback of DANE rest on the
 * root that KORZEN works out once.
 */
#include "pelta/pelta.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace pelta {

namespace fs = std::filesystem;

namespace {

// When no folder on the way up holds pelta/panel, the starting folder itself becomes the root.
fs::path _szukaj_korzenia() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    fs::path start = ec ? fs::current_path() : exe.parent_path();
    for (fs::path p = start; !p.empty(); p = p.parent_path()) {
        if (fs::is_directory(p / "pelta" / "panel", ec)) return fs::canonical(p, ec);
        // The file system root is its own parent, so without this the loop would not end.
        if (p == p.parent_path()) break;
    }
    return fs::canonical(start, ec);
}

}  // namespace

const fs::path& KORZEN() {
    static const fs::path korzen = _szukaj_korzenia();
    return korzen;
}

fs::path DANE() {
    const char* lad = std::getenv("LOCALAPPDATA");
    if (lad && *lad) return fs::path(lad) / "Valmo" / "dane";
    return KORZEN() / "dane";
}

std::optional<fs::path> PAKIET_CA() {
    static const fs::path pakiet = KORZEN() / "pelta" / "cacert.pem";
    std::error_code ec;
    if (fs::is_regular_file(pakiet, ec)) return pakiet;
    return std::nullopt;
}

}  // namespace pelta

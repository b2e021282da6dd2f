#pragma once
// The one layer for our own files: whole-file reads that tell a missing file from one that
// cannot be read, atomic replacement, folders with a mode, and one fault hook by step.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelta/bledy.hpp"

namespace pelta::pliki {

// An I/O failure other than "the file is not there"; `kod` is the errno value. Its text names
// the step only, never the path, so it can reach the user.
class BladPliku : public OSError {
  public:
    BladPliku(std::string_view krok, int kod);
    int kod() const noexcept { return kod_; }
    std::string_view rodzaj() const noexcept override { return "OSError"; }

  private:
    int kod_;
};

// A file of ours exists but cannot be read, as the user sees it: the raiser gives a translated
// text that names no path. Never taken for a missing file.
PELTA_RODZINA_BLEDOW(BladOdczytu, ValueError);

// Steps of reading and writing, as the fault hook sees them.
enum class Krok {
    otwarcie,         // open() of a file for reading
    odczyt,           // read()
    otwarcie_zapisu,  // open() of the temporary sibling
    zapis,            // write()
    fsync,            // fsync() of the written file
    zamkniecie,       // close() of the written file
    zamiana,          // rename() (or the no-replace link) over the target
    fsync_folderu,    // fsync() of the folder after the rename
    folder,           // mkdir()
};
inline constexpr int LICZBA_KROKOW = 9;

// The whole file; none when it does not exist (ENOENT, or a missing folder on the way).
// Throws BladPliku for any other failure, so "cannot be read" is never taken as "absent".
std::optional<std::string> czytaj(const std::filesystem::path& p);

// The names (without ".json") of the regular *.json files directly in the folder, not hidden
// ones; empty for a missing folder. Throws BladPliku when the folder cannot be listed.
std::vector<std::string> nazwy_json(const std::filesystem::path& folder);

struct Zapis {
    mode_t tryb = 0600;
    // Attempts at the rename with a pause between them, taken while the rename is refused
    // (EACCES, EPERM, EBUSY: a reader may hold the target open).
    int proby = 1;
    double przerwa = 0.0;
    // Put in place only when no file stands at the target yet; throws BladPliku(EEXIST)
    // otherwise, and the standing file is left untouched.
    bool bez_zastepowania = false;
};

// Writes dane to a temporary sibling of its own (the target's name, ".tmp" and a random suffix,
// made only where no file stands, so concurrent writers of one target never share one) with
// the mode, syncs it, moves it over the target and syncs the folder: a reader sees the old file
// whole or the new one whole. Missing parent folders are created 0700. Throws BladPliku; the
// temporary file is removed on failure.
void zapisz(const std::filesystem::path& p, std::string_view dane, const Zapis& jak = {});

// Whether a file name is that of a temporary sibling of ours: ending in ".tmp", or in ".tmp"
// and the eight-hex-digit suffix zapisz gives it.
bool tymczasowy(std::string_view nazwa);
// Removes the regular files directly in the folder whose names are temporaries of ours (left by
// a write the process did not finish); nothing else is touched, a missing folder is nothing to
// do. Returns how many were removed; a file that cannot be removed is left.
int usun_tymczasowe(const std::filesystem::path& folder);

// Makes every file and folder the process creates private to the user (umask 077); called first
// thing at start.
void tylko_wlasciciel();

// Creates the folder and its missing parents with the mode (existing ones keep theirs).
// Throws BladPliku.
void utworz_folder(const std::filesystem::path& p, mode_t tryb = 0700);

// For tests: called before every step with the path it acts on; a non-zero return is the
// errno that step fails with (and the write cleans up after itself). An exception thrown by the
// hook stands for the process ending at that step: it passes through and nothing is cleaned
// up. An empty function removes the hook.
using Awaria = std::function<int(Krok, const std::filesystem::path&)>;
void _ustaw_awarie(Awaria a);

}  // namespace pelta::pliki

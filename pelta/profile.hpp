#pragma once
// Client profiles: one folder per profile under the data folder, the one active profile kept in
// a small text file, profiles made from templates beside the program. The file system is the
// only state: every call looks at the disk as it is.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelta/tekst.hpp"

namespace pelta::profile {

// The profiles folder (DANE()/profile), the active-profile file and the folders beside the
// program: example profiles (KORZEN()/profile) and templates (KORZEN()/profile/szablony).
std::filesystem::path FOLDER();
std::filesystem::path AKTYWNY();
std::filesystem::path PRZYKLADY();
std::filesystem::path SZABLONY();

// An id made from a name: lower-cased, Polish and German letters folded, other runs of signs
// made one "-", trimmed of "-", cut to 40 characters; "profil" when nothing is left.
std::string slug(std::string_view tekst);

// Every profile folder, sorted by lower-cased name: {"id", "nazwa", "typ"} read from its stored
// settings as they are (no defaults). Creates the profiles folder (0700) when missing; throws
// pliki::BladOdczytu when it cannot be listed.
json lista();

// The active profile id. Falls back to the first listed profile when the file is missing, empty
// or names no profile, and creates "Mój profil" from "firma-b2b" when there is none; throws
// ValueError when that template is missing, and pliki::BladOdczytu (translated, no path) when
// the active-profile file, the profile list or the template exists but cannot be read.
std::string aktywny();
// For tests: how many times aktywny() has been called in this process. Every read of "the
// active profile" goes through aktywny(), the implicit ones of folder(), the settings and the
// data store included.
long long _odczyty_aktywnego() noexcept;

// The folder of profile pid (the active profile when empty or absent, created when missing).
// ValueError "Nie ma takiego profilu" unless pid fully matches [a-z0-9-]{1,60} and its folder
// exists.
std::filesystem::path folder(std::string_view pid = {});

// Makes pid the active profile; ValueError "Nie ma takiego profilu" unless pid fully matches
// [a-z0-9-]{1,60} and its folder exists.
void ustaw_aktywny(const json& pid);

// Template entries: {"id", ...opis_szablonu} per templates-folder file, sorted by lower-cased
// name; empty when the folder is absent. Throws pliki::BladOdczytu when a template cannot be
// read, the parse error when one is not JSON.
json szablony();

// Whether a listed profile already bears this name (trimmed, lower-cased).
bool nazwa_zajeta(const json& nazwa);

// Creates a profile from template szablon (text naming a template file), makes it active and
// returns {"id", "nazwa", "duplikat_nazwy"}. ValueError "Nie ma takiego szablonu profilu" or
// "Podaj nazwę profilu"; a template that cannot be read leaves no folder behind. dodatki (an
// example profile's document) is merged over the template; secrets are stored protected.
json utworz(const json& nazwa, const json& szablon, const json& jezyk = nullptr,
            const json& dodatki = nullptr);

// Start-up: removes the temporaries that unfinished writes of an earlier run left in the data
// folder and in every profile folder with its graphics and test-mail folders; no other file is
// touched. Returns how many were removed.
int usun_tymczasowe();

// For tests: the folder to use instead of KORZEN()/profile (empty restores it).
void _ustaw_pliki_programu(const std::filesystem::path& katalog);

}  // namespace pelta::profile

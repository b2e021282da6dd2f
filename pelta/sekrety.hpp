#pragma once
// Protection of stored secrets (mailbox password, service keys). On this platform: AES-256-GCM
// with a random per-user key kept outside the data folder, in $XDG_CONFIG_HOME/valmo/klucz (else
// ~/.config/valmo/klucz, mode 0600), so a copied data folder does not carry its key.
#include <filesystem>
#include <string>
#include <string_view>

namespace pelta::sekrety {

// Prefix of values protected here; values protected by the Windows user key carry "dpapi:".
inline constexpr std::string_view PREFIKS = "aesgcm:";
inline constexpr std::string_view PREFIKS_DPAPI = "dpapi:";

// The key file (not created by this call).
std::filesystem::path plik_klucza();

// The protected form of tekst; empty text stays empty. Always protects, also a text that looks
// protected already. Creates the key on first use; throws ValueError (translated) when the key
// cannot be created or read, never returning the text in clear.
std::string szyfruj(std::string_view tekst);

// The clear text of a stored value: an unprefixed value unchanged; a protected value that cannot
// be opened here (other key, damaged, "dpapi:" from another system) gives "".
std::string odszyfruj(std::string_view tekst);

// Whether a stored value already carries a protection prefix followed by valid Base64.
bool chroniony(std::string_view tekst);

}  // namespace pelta::sekrety

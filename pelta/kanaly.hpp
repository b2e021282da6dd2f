#pragma once
// Contact-channel rules: the mailbox kinds every part of the system applies to an address.
#include <string_view>

namespace pelta::kanaly {

// True for a technical or functional mailbox that never takes a sales message: its local part
// (trimmed, lower case, before the first "@") is one of the fixed technical names, or has the
// shape of a domain name with a common ending. Never throws.
bool techniczny(std::string_view adres);
// True for a mailbox at a free-mail provider: the lower-cased domain (after the last "@", or the
// whole text) begins with an entry of bramka::PRYWATNE or equals one without its trailing dots.
bool prywatny(std::string_view adres);
// True for a mailbox of a booking or catalogue platform: a shared-platform domain that is not
// free mail.
bool serwis_rezerwacji(std::string_view adres);

}  // namespace pelta::kanaly

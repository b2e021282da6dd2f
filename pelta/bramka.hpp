#pragma once
// Compliance gateway values that other subsystems read: the free-mail provider list and the
// functional-mailbox test.
#include <string_view>

namespace pelta::bramka {

// The 30 free-mail providers: a whole domain, or a provider name ending with "." that stands for
// that name under any top-level domain.
extern const char* const PRYWATNE[30];

// The 15 functional mailbox names (abuse, noreply, rodo, ...).
extern const char* const TECHNICZNE[15];

// True for a technical or functional mailbox: its local part (trimmed, lower case) is one of
// TECHNICZNE or is itself shaped like a domain name.
bool techniczny(std::string_view adres);

}  // namespace pelta::bramka

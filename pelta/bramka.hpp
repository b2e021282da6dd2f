#pragma once
// Compliance gateway values that other subsystems read: the free-mail provider list.
namespace pelta::bramka {

// The 30 free-mail providers: a whole domain, or a provider name ending with "." that stands for
// that name under any top-level domain.
extern const char* const PRYWATNE[30];

}  // namespace pelta::bramka

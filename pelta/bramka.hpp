#pragma once
// Compliance gateway values that other subsystems read: the free-mail provider list and the
// phone-number pattern of the text scan.
namespace pelta::bramka {

// The 30 free-mail providers: a whole domain, or a provider name ending with "." that stands for
// that name under any top-level domain.
extern const char* const PRYWATNE[30];

// The phone-number pattern of the text scan, as a pattern text (compiled without flags).
inline constexpr const char* _TELEFON =
    R"((?<![\w.,])(?:(?:\+|00|0)\d[\d \t\-/()]{5,}\d|[1-9]\d{2}[ -]\d{3}[ -]\d{3})(?![.,]?\d))";

}  // namespace pelta::bramka

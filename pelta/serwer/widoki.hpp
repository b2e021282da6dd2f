#pragma once
// The company list's reading of a company's site addresses: which found mailboxes count as the
// company's own, best first, and why a company has no contact.
#include <string>
#include <vector>

#include "pelta/tekst.hpp"

namespace pelta::serwer {

// The addresses of a.emaile that count as the company's general mailboxes, best first: at the
// company's domain dom, free mail, or (for profiles writing to institutions) a functional name
// of icp.skrzynki_funkcyjne at another domain; platform mailboxes dropped. Never throws.
std::vector<std::string> adresy_ogolne(const json& u, const std::string& dom, const json& a);
// The translated reason why the company (a row with domena and adres_niepewny) has no contact,
// from its site analysis an and channel record kn (null when none).
std::string powod_braku_kontaktu(const json& f, const json& an, const json& kn);

}  // namespace pelta::serwer

#pragma once
// Contact-channel rules: which mailboxes never take a sales message.
#include <string_view>

namespace pelta::kanaly {

// True for a technical or functional mailbox that never takes a sales message: its local part
// (trimmed, lower case, before the first "@") is one of the fixed technical names, or has the
// shape of a domain name with a common ending. Never throws.
bool techniczny(std::string_view adres);

}  // namespace pelta::kanaly

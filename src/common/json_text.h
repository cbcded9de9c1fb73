#pragma once

#include <string>
#include <string_view>

namespace velmorin {

// Appends `text` as a JSON string (RFC 8259, section 7), exactly as the Json type writes it:
// quotation mark and reverse solidus escaped, control characters as \b \f \n \r \t or \u00XX,
// everything else as it is. `text` must be valid UTF-8.
void append_json_string(std::string& out, std::string_view text);

} // namespace velmorin

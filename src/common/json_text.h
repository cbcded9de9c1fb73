#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmorin {

// A value already written as JSON text, so that a reply of many records is never built as a
// tree first. The text is the blocks one after another; a long text is written block by block,
// so it is never copied to grow, nor held in one allocation of its whole size.
struct JsonText {
    // How much a block holds before the next one is started.
    static constexpr std::size_t BLOCK_SIZE = 1 << 20;

    JsonText() = default;
    explicit JsonText(std::string text) { blocks.push_back(std::move(text)); }

    // The block to append the next piece to: a new one once the last is about full.
    std::string& tail();
    std::string joined() const;

    std::vector<std::string> blocks;
};

// Appends `text` as a JSON string (RFC 8259, section 7), exactly as the Json type writes it:
// quotation mark and reverse solidus escaped, control characters as \b \f \n \r \t or \u00XX,
// everything else as it is. `text` must be valid UTF-8.
void append_json_string(std::string& out, std::string_view text);

} // namespace velmorin

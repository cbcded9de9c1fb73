#include "common/json_text.h"

#include <cstdint>
#include <cstring>

namespace velmorin {

namespace {

bool needs_escape(unsigned char c)
{
    return c < 0x20 || c == '"' || c == '\\';
}

// Whether any of eight bytes may need an escape: never misses one, and may also flag a byte
// after one that does (a borrow carries into it), so a flagged word is looked at byte by byte.
bool word_may_need_escape(std::uint64_t word)
{
    constexpr std::uint64_t ONES = 0x0101010101010101ull;
    constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ull;
    auto has_zero_byte = [](std::uint64_t bytes) { return (bytes - ONES) & ~bytes & HIGH_BITS; };
    std::uint64_t below_space = (word - 0x20 * ONES) & ~word & HIGH_BITS;
    return (below_space | has_zero_byte(word ^ ('"' * ONES)) | has_zero_byte(word ^ ('\\' * ONES))) != 0;
}

} // namespace

std::string& JsonText::tail()
{
    // Room for a typical record: a larger one makes its block grow past the size.
    constexpr std::size_t ROOM = 4096;
    if (blocks.empty() || blocks.back().size() + ROOM > BLOCK_SIZE) {
        blocks.emplace_back().reserve(BLOCK_SIZE);
    }
    return blocks.back();
}

std::string JsonText::joined() const
{
    std::size_t size = 0;
    for (const auto& block : blocks)
        size += block.size();
    std::string text;
    text.reserve(size);
    for (const auto& block : blocks)
        text += block;
    return text;
}

void append_json_string(std::string& out, std::string_view text)
{
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    std::size_t plain_from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Texts are long runs of plain characters: skip them eight at a time.
        while (i + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, sizeof word);
            if (word_may_need_escape(word))
                break;
            i += 8;
        }
        if (i == text.size())
            break;
        auto c = static_cast<unsigned char>(text[i]);
        if (!needs_escape(c))
            continue;
        // Copy the run of plain characters before this one in one go.
        out.append(text, plain_from, i - plain_from);
        plain_from = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += HEX[c >> 4];
            out += HEX[c & 0xf];
        }
    }
    out.append(text, plain_from, text.size() - plain_from);
    out += '"';
}

} // namespace velmorin

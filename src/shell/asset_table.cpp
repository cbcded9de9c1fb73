/*
 * Finds embedded page files by exact key and turns request URL paths into files. serve_asset trims
 * and percent-decodes the path, then tries up to four candidate names. Each name goes through
 * to_key and a binary search in the sorted table. A match is served either as its stored Brotli
 * stream or as a decompressed copy kept in DecompressedAssets. The bytes handed out are views into
 * the table or into those copies, so both must outlive the ServedAsset. asset_media_type picks a
 * content type by the key's suffix.
 */
#include "shell/asset_table.h"

#include <algorithm>
#include <array>
#include <brotli/decode.h>
#include <glib.h>
#include <memory>

namespace velmorin {

const EmbeddedAsset* find_asset_entry(const EmbeddedAssetTable& table, std::string_view key)
{
    // lower_bound needs the entries sorted by key; it stops at the first entry not less than the
    // key, and the equality test below turns a neighbour into null.
    auto it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
        [](const EmbeddedAsset& entry, std::string_view wanted) { return entry.key < wanted; });
    if (it == table.entries.end() || it->key != key)
        return nullptr;
    return &*it;
}

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stream)
{
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!decoder)
        return std::nullopt;

    std::string output;
    // The compressed size is only a starting capacity; append grows the string past it.
    output.reserve(stream.size());
    std::array<std::uint8_t, 4096> work{};
    const std::uint8_t* next_in = stream.data();
    std::size_t available_in = stream.size();
    // Each pass decodes into the 4096-byte buffer and appends what came out; NEEDS_MORE_OUTPUT
    // means the buffer filled. For example, 10000 decompressed bytes take passes of 4096, 4096 and
    // 1808.
    for (;;) {
        std::uint8_t* next_out = work.data();
        std::size_t available_out = work.size();
        auto state = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        output.append(reinterpret_cast<const char*>(work.data()), work.size() - available_out);
        if (state == BROTLI_DECODER_RESULT_SUCCESS)
            return available_in == 0 ? std::optional(std::move(output)) : std::nullopt;
        if (state == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
            continue;
        // An error, or a stream that ends early.
        return std::nullopt;
    }
}

std::optional<std::string> find_asset(const EmbeddedAssetTable& table, std::string_view key)
{
    const auto* entry = find_asset_entry(table, key);
    if (!entry)
        return std::nullopt;
    // Decompresses on every call; DecompressedAssets keeps its copies instead.
    return brotli_decompress(entry->brotli);
}

std::span<const std::string_view> script_hashes(const EmbeddedAssetTable& table, std::string_view)
{
    // A one-element span over the table's own field, so it lives as long as the table; the page
    // key plays no part.
    if (table.script_hash.empty())
        return {};
    return { &table.script_hash, 1 };
}

namespace {

// "a\b//c" -> "/a/b/c": the path's components joined by "/"; a backslash separates them too.
std::string to_key(std::string_view path)
{
    std::string key;
    std::size_t start = 0;
    // Running while start <= size takes a last component with no separator after it; an empty path
    // adds nothing and becomes "/".
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start) {
            key += '/';
            key += path.substr(start, end - start);
        }
        start = end + 1;
    }
    return key.empty() ? "/" : key;
}

std::string percent_decode(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' not followed by two hex digits stays literal. A decoded "%2F" becomes a real "/",
        // which to_key then splits on.
        if (text[i] == '%' && i + 2 < text.size() && g_ascii_isxdigit(text[i + 1])
            && g_ascii_isxdigit(text[i + 2])) {
            // Two hex digits make one byte: "%41" gives 4 * 16 + 1 = 65.
            bytes += static_cast<char>(
                g_ascii_xdigit_value(text[i + 1]) * 16 + g_ascii_xdigit_value(text[i + 2]));
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    // Invalid UTF-8 sequences become replacement characters.
    gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    // g_utf8_make_valid returns a newly allocated string, so it is copied and then released with
    // g_free.
    std::string result(valid);
    g_free(valid);
    return result;
}

} // namespace

const std::string* DecompressedAssets::find(const EmbeddedAsset& entry)
{
    // The map is keyed by views of the table's keys. A stream that fails is stored as empty too,
    // so it is decoded only once.
    auto it = m_copies.find(entry.key);
    if (it == m_copies.end())
        it = m_copies.emplace(entry.key, brotli_decompress(entry.brotli)).first;
    return it->second ? &*it->second : nullptr;
}

Result<ServedAsset> serve_asset(const EmbeddedAssetTable& table, std::string_view url_path,
    AssetEncoding wanted, DecompressedAssets& copies)
{
    std::string_view trimmed = url_path;
    // Only one trailing slash goes, so "docs/" is looked up as "docs".
    if (trimmed.ends_with('/'))
        trimmed.remove_suffix(1);
    std::string path = percent_decode(trimmed);
    // Both "" and "/" arrive here empty and name the root page.
    if (path.empty())
        path = "index.html";
    else if (path.front() == '/')
        path.erase(0, 1);

    // "docs" tries "/docs", "/docs.html", "/docs/index.html", then "/index.html". The last makes
    // any unmatched path fall back to the root page.
    for (const std::string& candidate :
        { path, path + ".html", path + "/index.html", std::string("index.html") }) {
        std::string key = to_key(candidate);
        const auto* entry = find_asset_entry(table, key);
        if (!entry)
            continue;
        // The stored stream is handed out as it is, without checking that it decodes.
        if (wanted == AssetEncoding::Brotli)
            return ServedAsset{ key,
                std::string_view(reinterpret_cast<const char*>(entry->brotli.data()), entry->brotli.size()),
                AssetEncoding::Brotli };
        // A stream that does not decompress counts as absent.
        if (const auto* bytes = copies.find(*entry))
            return ServedAsset{ key, *bytes, AssetEncoding::Identity };
    }
    // Reached only when no candidate, not even index.html, gave a file; the message names the
    // decoded path.
    return Error{ "asset not found: " + path };
}

std::string_view asset_media_type(std::string_view key)
{
    static constexpr std::pair<std::string_view, std::string_view> TYPES[] = {
        { ".html", "text/html; charset=utf-8" },
        { ".js", "text/javascript; charset=utf-8" },
        { ".mjs", "text/javascript; charset=utf-8" },
        { ".css", "text/css; charset=utf-8" },
        { ".json", "application/json" },
        { ".svg", "image/svg+xml" },
        { ".png", "image/png" },
        { ".jpg", "image/jpeg" },
        { ".jpeg", "image/jpeg" },
        { ".webp", "image/webp" },
        { ".ico", "image/x-icon" },
        { ".mp3", "audio/mpeg" },
        { ".wav", "audio/wav" },
        { ".woff2", "font/woff2" },
        { ".woff", "font/woff" },
        { ".txt", "text/plain; charset=utf-8" },
    };
    // Matching is by suffix and case-sensitive: "A.PNG" gets application/octet-stream.
    for (const auto& [extension, type] : TYPES) {
        if (key.ends_with(extension))
            return type;
    }
    return "application/octet-stream";
}

} // namespace velmorin

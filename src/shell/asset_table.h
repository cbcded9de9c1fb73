#pragma once

// The page's files, stored Brotli-compressed in the executable and served by the bridge.

#include "common/result.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmorin {

struct EmbeddedAsset {
    // The path as the page addresses it, beginning with "/".
    std::string_view key;
    // One Brotli stream.
    std::span<const std::uint8_t> brotli;
};

struct EmbeddedAssetTable {
    // Sorted by key, so a lookup is a binary search.
    std::span<const EmbeddedAsset> entries;
    // "'sha256-BASE64'" of the page's script; empty when the table holds no script.
    std::string_view script_hash;
};

// The table generated from the built page at build time (empty when no page was built).
const EmbeddedAssetTable& embedded_asset_table();

// The entry with exactly this key, or null.
const EmbeddedAsset* find_asset_entry(const EmbeddedAssetTable& table, std::string_view key);
// The decompressed bytes of the entry with exactly this key; none when there is no such entry
// or its stream does not decompress.
std::optional<std::string> find_asset(const EmbeddedAssetTable& table, std::string_view key);
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stream);

// The global script hash followed by the page's own hashes (there are none).
std::span<const std::string_view> script_hashes(const EmbeddedAssetTable& table, std::string_view page_key);

enum class AssetEncoding { Identity, Brotli };

// Decompressed copies of a table's entries, each made on first use and kept: a client that
// does not take Brotli costs one decompression per file, not one per request. One thread.
class DecompressedAssets {
public:
    // Null when the entry's stream does not decompress.
    const std::string* find(const EmbeddedAsset& entry);

private:
    std::map<std::string_view, std::optional<std::string>> m_copies;
};

struct ServedAsset {
    std::string key;
    // The stored stream for Brotli, the decompressed bytes otherwise; they live as long as the
    // table and the copies.
    std::string_view bytes;
    AssetEncoding encoding = AssetEncoding::Identity;
};

// Turns a request's URL path into a file of the table: the path itself, then with ".html",
// then with "/index.html", then "index.html". Fails with "asset not found: PATH".
Result<ServedAsset> serve_asset(const EmbeddedAssetTable& table, std::string_view url_path,
    AssetEncoding wanted, DecompressedAssets& copies);

// The media type for a key, by its extension.
std::string_view asset_media_type(std::string_view key);

} // namespace velmorin

#pragma once

// The update document served at the configured address:
//   {"version": "1.2.0", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "BASE64"}}}
// `pub_date` may be absent; `signature` is the package's minisign signature file, Base64-encoded.

#include "common/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace velmorin {

constexpr std::string_view UPDATE_PLATFORM = "linux-x86_64";

struct OfferedRelease {
    std::string version;
    std::string notes;
    std::string url;
    // The text of the minisign signature file.
    std::string signature;
};

// The release to offer: newer than `current_version` and with an HTTPS package for
// `platform`; none when there is nothing to offer. A document that is not JSON, lacks a field
// or has a field of the wrong type is an error naming it.
Result<std::optional<OfferedRelease>> read_update_document(
    std::string_view text, std::string_view current_version, std::string_view platform = UPDATE_PLATFORM);

} // namespace velmorin

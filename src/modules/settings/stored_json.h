#pragma once

#include "common/json.h"
#include "common/result.h"
#include "modules/files/atomic_file.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmorin {

// One JSON text of the program's own files, read strictly: one value with nothing but
// whitespace around it and no byte-order mark. Unlike parse_json_without_duplicate_keys, a
// repeated name is no error here: it keeps its later value (stats.json's maps and unknown
// members rely on that), and the names repeated in the top-level object are listed for the
// record readers, which refuse a known key given twice.
struct StoredJson {
    // Members sorted by name: the readers look members up, and a stored map can be long.
    nlohmann::json value;
    std::vector<std::string> repeated_keys;
};

Result<StoredJson> parse_stored_json(std::string_view text);

// The bytes of a stored file that is there but did not read as its record, and why.
struct UnreadableFile {
    std::string bytes;
    std::string reason;
};

// A record as its file gave it: the defaults when the file is missing or did not read, and then
// the bytes of one that is there, for the next rewrite to keep.
template <typename Record> struct StoredRecord {
    Record record;
    std::optional<UnreadableFile> unreadable;
};

template <typename Record>
StoredRecord<Record> read_stored_record(
    const std::filesystem::path& file, Result<Record> (*parse)(std::string_view text))
{
    StoredRecord<Record> stored;
    auto text = read_whole_file(file);
    if (!text)
        return stored;
    auto record = parse(*text);
    if (!record) {
        stored.unreadable = UnreadableFile{ std::move(*text), record.error().message };
        return stored;
    }
    stored.record = std::move(*record);
    return stored;
}

// Before a rewrite replaces a file that did not read, its bytes go beside it as NAME.corrupt
// (.corrupt.1, .2 ... when taken, so no earlier copy is lost) and one line on standard error
// says so: the defaults read in its place may have cost the user every setting or count. Fails
// when they could not be kept; the file must then stay as it is. Nothing to keep succeeds.
[[nodiscard]] Result<void> keep_unreadable_file(
    const std::filesystem::path& file, const std::optional<UnreadableFile>& unreadable);

} // namespace velmorin

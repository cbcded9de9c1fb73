#pragma once

// A file of the program's own that is read, changed and written back whole (the settings, the
// statistics, the licence choices). Only a file that is not there reads as none; one that is
// there and did not read is kept before the first rewrite takes its name.

#include "common/result.h"
#include "modules/files/atomic_file.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmorin {

// A stored file that is there but did not read as its record, and why. `bytes` when it was read
// and did not parse; none when it could not be read at all (no permission, a folder, a loop of
// links, an input/output error), where only the file itself can be kept.
struct UnreadableFile {
    std::optional<std::string> bytes;
    std::string reason;
};

// A record as its file gave it: the defaults when the file is missing or did not read, and then
// what is there, for the next rewrite to keep.
template <typename Record> struct StoredRecord {
    Record record;
    std::optional<UnreadableFile> unreadable;
};

template <typename Record>
StoredRecord<Record> read_stored_record(
    const std::filesystem::path& file, Result<Record> (*parse)(std::string_view text))
{
    StoredRecord<Record> stored;
    auto text = read_file_if_present(file);
    if (!text) {
        stored.unreadable = UnreadableFile{ std::nullopt, text.error().message };
        return stored;
    }
    if (!*text)
        return stored;
    auto record = parse(**text);
    if (!record) {
        stored.unreadable = UnreadableFile{ std::move(**text), record.error().message };
        return stored;
    }
    stored.record = std::move(*record);
    return stored;
}

// Before a rewrite replaces a file that did not read, it is kept beside it as NAME.corrupt
// (.corrupt.1, .2 ... when taken, so no earlier copy is lost) and one line on standard error says
// so: the defaults read in its place may have cost the user every setting or count. A file that
// was read keeps its bytes there, unless a copy there holds them already; one that could not be
// read is moved there whole, which needs no permission to read it. Fails when it could not be
// kept; the file must then stay as it is and not be rewritten. Nothing to keep succeeds.
[[nodiscard]] Result<void> keep_unreadable_file(
    const std::filesystem::path& file, const std::optional<UnreadableFile>& unreadable);

// Replaces the stored file whole with `bytes` (write_file_atomically), keeping first what did
// not read (keep_unreadable_file). A damaged file's bytes are copied aside only once the new
// content is ready beside it, so a rewrite that is refused (a read-only or append-only file or
// folder, a full disk) keeps no copy and leaves the file as it is.
[[nodiscard]] Result<void> replace_stored_file(const std::filesystem::path& file,
    const std::optional<UnreadableFile>& unreadable, std::string_view bytes);

} // namespace velmorin

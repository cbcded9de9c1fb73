#pragma once

#include "common/result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmorin {

// An image as the clipboard hands it over: 8-bit RGBA, rows top to bottom, no padding.
struct ClipboardImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba; // width x height x 4 bytes

    bool operator==(const ClipboardImage&) const = default;
};

// What the clipboard holds, as a paste saves it to put it back later: its text, else its image,
// else nothing.
struct ClipboardSnapshot {
    std::optional<std::string> text;
    std::optional<ClipboardImage> image;
};

// The text is read first; only a clipboard without text is asked for an image. Failures leave
// the snapshot empty.
template <typename ReadText, typename ReadImage>
ClipboardSnapshot read_snapshot(ReadText read_text, ReadImage read_image)
{
    ClipboardSnapshot snapshot;
    if (auto text = read_text()) {
        snapshot.text = std::move(*text);
        return snapshot;
    }
    if (auto image = read_image())
        snapshot.image = std::move(*image);
    return snapshot;
}

// A read the clipboard has begun: calling it waits for the snapshot, within the layer's own
// deadlines. Once only.
using PendingClipboardRead = std::function<ClipboardSnapshot()>;

// A write the clipboard has begun: calling it waits for the outcome, within the layer's own
// deadline, so the caller can do other work while the desktop answers.
using PendingClipboardWrite = std::function<Result<void>()>;

// The desktop's clipboard. Every operation may fail (another program may hold it, there may
// be no display); callers retry where it matters. Any thread may call these.
class Clipboard {
public:
    virtual ~Clipboard() = default;

    // The clipboard's plain text; an error when it offers none.
    virtual Result<std::string> read_text() = 0;
    // The clipboard's image (PNG preferred, else any image format it offers); an error when
    // it offers none or the data cannot be decoded.
    virtual Result<ClipboardImage> read_image() = 0;
    // Replaces the clipboard's content by this text alone.
    virtual Result<void> write_text(std::string_view text) = 0;
    // Begins the same; where the layer has nothing to overlap, the write is done at once.
    virtual PendingClipboardWrite start_write_text(std::string_view text)
    {
        auto written = write_text(text);
        return [written] { return written; };
    }
    // Begins reading a snapshot; where the layer has nothing to overlap, it is read at once.
    virtual PendingClipboardRead start_read_snapshot()
    {
        auto snapshot = std::make_shared<ClipboardSnapshot>(
            read_snapshot([this] { return read_text(); }, [this] { return read_image(); }));
        return [snapshot] { return std::move(*snapshot); };
    }
    // Replaces the clipboard's content by this image (also offered as PNG).
    virtual Result<void> write_image(const ClipboardImage& image) = 0;
    virtual Result<void> empty() = 0;
    // How many times the clipboard has changed hands so far: a read taken while the count
    // stays the same still holds. None where changes cannot be seen, so nothing read earlier
    // may be trusted.
    virtual std::optional<std::uint64_t> change_count() { return std::nullopt; }
};

} // namespace velmorin

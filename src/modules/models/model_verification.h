#pragma once

// What a model file must be before it is used: its format's magic first, its size within
// bounds, and its bytes matching the checksum published for it or announced by its host.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmorin {

enum class ModelFormat {
    Gguf, // language models
    Ggml, // speech models
};

// The format's first four bytes: "GGUF", or the ggml loader's uint32 0x67676d6c as stored
// (little-endian), "lmgg".
std::string_view model_magic(ModelFormat format);
// The format's name in messages.
std::string_view model_format_name(ModelFormat format);

// Whether the file (links followed) starts with the format's magic; false when unreadable.
bool starts_with_magic(const std::filesystem::path& file, ModelFormat format);

// Whether a file with no published checksum needs the SHA-256 its host announces.
enum class AnnouncedSha256 {
    // The model host announces one for each of its large files: a file without it is refused.
    Required,
    // A mirror may announce none; then the magic and the size are all that is checked.
    IfAnnounced,
};

struct ModelCheck {
    ModelFormat format;
    // SHA-1 in lower-case hex, as published beside the file; when absent the SHA-256 that the
    // host announces in "X-Linked-Etag" is used.
    std::optional<std::string_view> sha1;
    // Most bytes the file may have, with or without an announced length.
    std::uint64_t max_bytes;
    AnnouncedSha256 announced_sha256 = AnnouncedSha256::Required;
};

// The SHA-256 an "X-Linked-Etag" value announces, lower-cased: only a value (quotes and a weak
// mark aside) of exactly 64 hex digits; the 40-hex git ids of small files are not one.
std::optional<std::string> announced_sha256(std::string_view etag);

enum class DigestKind { Sha1, Sha256 };

// A digest computed over bytes as they arrive.
class StreamDigest {
public:
    explicit StreamDigest(DigestKind kind);
    ~StreamDigest();
    StreamDigest(const StreamDigest&) = delete;
    StreamDigest& operator=(const StreamDigest&) = delete;

    void update(const char* data, std::size_t size);
    // Lower-case hex; the digest takes no more bytes afterwards.
    std::string hex();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace velmorin

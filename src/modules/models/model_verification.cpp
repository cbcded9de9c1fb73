/*
 * Checks a model file's leading bytes, parses SHA-256 values announced by hosts, and computes
 * digests as bytes arrive through GLib's GChecksum, which StreamDigest holds in its Impl and frees
 * on destruction.
 */
#include "modules/models/model_verification.h"

#include <array>
#include <fstream>
#include <glib.h>

namespace velmorin {

std::string_view model_magic(ModelFormat format)
{
    return format == ModelFormat::Gguf ? "GGUF" : "lmgg";
}

std::string_view model_format_name(ModelFormat format)
{
    return format == ModelFormat::Gguf ? "GGUF" : "ggml";
}

bool starts_with_magic(const std::filesystem::path& file, ModelFormat format)
{
    std::ifstream in(file, std::ios::binary);
    std::array<char, 4> head{};
    // A file that cannot be opened, or that has fewer than four bytes, fails the read and so
    // counts as not starting with the magic.
    if (!in.read(head.data(), head.size()))
        return false;
    return std::string_view(head.data(), head.size()) == model_magic(format);
}

std::optional<std::string> announced_sha256(std::string_view etag)
{
    // The weak mark is removed before the quotes, so W/"…" and "…" both reduce to the bare digits.
    // Upper-case digits are lowered so the result compares directly with hex().
    if (etag.starts_with("W/"))
        etag.remove_prefix(2);
    if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"')
        etag = etag.substr(1, etag.size() - 2);
    if (etag.size() != 64)
        return std::nullopt;
    std::string digest;
    for (char c : etag) {
        if (!g_ascii_isxdigit(c))
            return std::nullopt;
        digest += g_ascii_tolower(c);
    }
    return digest;
}

struct StreamDigest::Impl {
    GChecksum* checksum;
};

StreamDigest::StreamDigest(DigestKind kind)
    : m_impl(std::make_unique<Impl>(
        Impl{ g_checksum_new(kind == DigestKind::Sha1 ? G_CHECKSUM_SHA1 : G_CHECKSUM_SHA256) }))
{
}

StreamDigest::~StreamDigest()
{
    g_checksum_free(m_impl->checksum);
}

void StreamDigest::update(const char* data, std::size_t size)
{
    g_checksum_update(m_impl->checksum, reinterpret_cast<const guchar*>(data), static_cast<gssize>(size));
}

std::string StreamDigest::hex()
{
    // GLib keeps ownership of the returned string, and it is copied into the std::string before
    // the function returns.
    return g_checksum_get_string(m_impl->checksum);
}

} // namespace velmorin

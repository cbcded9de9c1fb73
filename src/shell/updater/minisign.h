#pragma once

// minisign signatures (https://jedisct1.github.io/minisign/), checked with libsodium.

#include "common/result.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmorin {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// The public key as the manifest keeps it: the key file's text (an "untrusted comment:" line,
// then the key line), Base64-encoded as a whole.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view encoded_key_file);

// The signature file: an untrusted comment, the signature line (algorithm "Ed" or "ED", key
// id, 64 bytes), the trusted comment, and the global signature over the signature and the
// trusted comment.
struct MinisignSignature {
    // "ED": the signature is over the file's BLAKE2b-512 hash rather than the file.
    bool prehashed = false;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};
Result<MinisignSignature> parse_minisign_signature(std::string_view signature_file);

// The trusted comment, once the signature's key id is the key's and the global signature over
// the signature and the comment verifies. The signed file is not looked at.
Result<std::string> verified_trusted_comment(std::string_view signature_file, const MinisignPublicKey& key);

// Checks `file` against the text of its signature file: the signature's key id must be the
// key's, the signature must verify over the file (pure Ed25519, or over the file's BLAKE2b-512
// hash for the prehashed form), and the global signature over the trusted comment must verify.
// Gives the trusted comment.
Result<std::string> verify_minisign_signature(
    const std::filesystem::path& file, std::string_view signature_file, const MinisignPublicKey& key);
// The same for bytes in memory.
Result<std::string> verify_minisign_signature(
    std::string_view content, std::string_view signature_file, const MinisignPublicKey& key);

// True when one tab-separated field of the trusted comment is exactly "file:NAME", which
// `minisign -S` writes for a file of that name.
bool trusted_comment_names_file(std::string_view trusted_comment, std::string_view file_name);

} // namespace velmorin

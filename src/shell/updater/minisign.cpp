/*
 * Parses minisign public keys and signature files and checks them with libsodium's Ed25519. A
 * check parses the signature and requires its key id to be the key's. It then verifies the
 * signature over the bytes, or over their BLAKE2b-512 hash in the prehashed form, and last the
 * global signature over the signature and the trusted comment. Bytes come through a ByteSource
 * callback, so a file on disk and a string in memory take one path.
 */
#include "shell/updater/minisign.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <sodium.h>
#include <string>
#include <vector>

namespace velmorin {

namespace {

// Cap on the bytes held in memory for the unhashed form, which must verify over the whole file:
// 512u << 20 is 512 MiB.
constexpr std::size_t MAX_LEGACY_FILE = 512u << 20;

std::optional<std::string> base64_decode(std::string_view text)
{
    // Base64 output is never longer than its input, so text.size() bytes suffice; the string is
    // then trimmed to the decoded length. Invalid Base64 gives nullopt.
    std::string bytes(text.size(), '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
            text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL)
        != 0)
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        // Dropping a CR makes CRLF text split like LF text. A trailing newline adds no empty line,
        // because the loop stops once the rest is empty: "a\r\nb\n" gives "a" and "b".
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool ensure_sodium()
{
    // A function-local static runs sodium_init once, even across threads; a failure is remembered,
    // and every later call returns false.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Hands the signed bytes to `take` piece by piece; false when they cannot be read (or `take`
// refuses more).
using TakeBytes = std::function<bool(const unsigned char*, std::size_t)>;
using ByteSource = std::function<bool(const TakeBytes&)>;

ByteSource file_source(const std::filesystem::path& path)
{
    // Captures path by reference, so the source must run while the caller's path still lives, as
    // it does inside one verify_minisign_signature call.
    return [&path](const TakeBytes& take) {
        std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
        if (!file)
            return false;
        std::vector<unsigned char> buffer(1 << 16);
        for (;;) {
            std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
            if (got > 0 && !take(buffer.data(), got))
                return false;
            // A short read means end of file or an error, and ferror tells which. An empty file
            // never calls take and still succeeds.
            if (got < buffer.size())
                return !std::ferror(file.get());
        }
    };
}

Result<MinisignSignature> signature_by(std::string_view signature_file, const MinisignPublicKey& key)
{
    if (!ensure_sodium())
        return Error{ "libsodium failed to start" };
    auto parsed = parse_minisign_signature(signature_file);
    if (!parsed)
        return parsed.error();
    if (parsed->key_id != key.key_id)
        return Error{ "The update was signed with another key." };
    return parsed;
}

// The global signature over the signature and the trusted comment.
Result<void> verify_trusted_comment(const MinisignSignature& parsed, const MinisignPublicKey& key)
{
    // The global signature covers the 64 signature bytes followed by the trusted comment text,
    // without the algorithm or the key id.
    std::string signed_comment(parsed.signature.begin(), parsed.signature.end());
    signed_comment += parsed.trusted_comment;
    if (crypto_sign_verify_detached(parsed.global_signature.data(),
            reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
            key.key.data())
        != 0)
        return Error{ "The update's trusted comment does not match its signature." };
    return {};
}

Result<std::string> verify_signed_bytes(
    const ByteSource& read, std::string_view signature_file, const MinisignPublicKey& key)
{
    auto parsed = signature_by(signature_file, key);
    if (!parsed)
        return parsed.error();

    // 1. The signature over the file, or over its BLAKE2b-512 hash.
    std::vector<unsigned char> message;
    bool read_all = false;
    if (parsed->prehashed) {
        crypto_generichash_state state;
        // Prehashed ("ED"): the bytes stream into a 64-byte BLAKE2b hash, and that hash is the
        // signed message, so no size cap applies.
        crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
        read_all = read([&](const unsigned char* data, std::size_t size) {
            crypto_generichash_update(&state, data, size);
            return true;
        });
        message.resize(crypto_generichash_BYTES_MAX);
        crypto_generichash_final(&state, message.data(), message.size());
    } else {
        read_all = read([&](const unsigned char* data, std::size_t size) {
            message.insert(message.end(), data, data + size);
            // Once the gathered bytes pass MAX_LEGACY_FILE, returning false stops the source,
            // which reports a failed read.
            return message.size() <= MAX_LEGACY_FILE;
        });
    }
    if (!read_all)
        return Error{ "The downloaded update could not be read for its signature check." };
    // The file's signature is checked before the trusted comment, so a package mismatch is
    // reported ahead of a comment mismatch.
    if (crypto_sign_verify_detached(parsed->signature.data(), message.data(), message.size(), key.key.data())
        != 0)
        return Error{ "The update's signature does not match the package." };

    // 2. The trusted comment.
    if (auto verified = verify_trusted_comment(*parsed, key); !verified)
        return verified.error();
    return std::move(parsed->trusted_comment);
}

} // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view encoded_key_file)
{
    const Error invalid{ "The update signing key is not a valid minisign public key." };
    auto key_file = base64_decode(encoded_key_file);
    if (!key_file)
        return invalid;
    // The key line is the last line that is neither empty nor a comment.
    std::string_view key_line;
    for (auto line : lines_of(*key_file)) {
        if (!line.empty() && !line.starts_with("untrusted comment:"))
            key_line = line;
    }
    auto key = base64_decode(key_line);
    // A key is 42 bytes: "Ed", an 8-byte key id at offset 2 and a 32-byte Ed25519 key at offset
    // 10. When no key line is found, the empty key_line is rejected here too.
    if (!key || key->size() != 42 || key->compare(0, 2, "Ed") != 0)
        return invalid;
    MinisignPublicKey parsed;
    std::copy_n(key->begin() + 2, 8, parsed.key_id.begin());
    std::copy_n(key->begin() + 10, 32, parsed.key.begin());
    return parsed;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view signature_file)
{
    const Error malformed{ "The update signature is malformed." };
    constexpr std::string_view TRUSTED = "trusted comment: ";
    auto lines = lines_of(signature_file);
    // The lines are taken by position: untrusted comment, signature, trusted comment, global
    // signature. Any lines after the fourth are ignored.
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(TRUSTED))
        return malformed;
    auto signature = base64_decode(lines[1]);
    auto global_signature = base64_decode(lines[3]);
    // 74 bytes are the 2-byte algorithm, the 8-byte key id and the 64-byte signature, matching the
    // offsets copied below.
    if (!signature || signature->size() != 74 || !global_signature || global_signature->size() != 64)
        return malformed;
    const std::string_view algorithm = std::string_view(*signature).substr(0, 2);
    if (algorithm != "Ed" && algorithm != "ED")
        return Error{ "The update signature uses an unknown algorithm." };
    MinisignSignature parsed;
    parsed.prehashed = algorithm == "ED";
    std::copy_n(signature->begin() + 2, 8, parsed.key_id.begin());
    std::copy_n(signature->begin() + 10, 64, parsed.signature.begin());
    // Kept exactly as written after the prefix, because this text is what the global signature
    // covers.
    parsed.trusted_comment = lines[2].substr(TRUSTED.size());
    std::copy_n(global_signature->begin(), 64, parsed.global_signature.begin());
    return parsed;
}

Result<std::string> verified_trusted_comment(std::string_view signature_file, const MinisignPublicKey& key)
{
    auto parsed = signature_by(signature_file, key);
    if (!parsed)
        return parsed.error();
    if (auto verified = verify_trusted_comment(*parsed, key); !verified)
        return verified.error();
    return std::move(parsed->trusted_comment);
}

Result<std::string> verify_minisign_signature(
    const std::filesystem::path& file, std::string_view signature_file, const MinisignPublicKey& key)
{
    return verify_signed_bytes(file_source(file), signature_file, key);
}

Result<std::string> verify_minisign_signature(
    std::string_view content, std::string_view signature_file, const MinisignPublicKey& key)
{
    return verify_signed_bytes(
        [content](const TakeBytes& take) {
            // An empty string never calls take, so it counts as a complete, empty message rather
            // than a failed read.
            return content.empty()
                || take(reinterpret_cast<const unsigned char*>(content.data()), content.size());
        },
        signature_file, key);
}

bool trusted_comment_names_file(std::string_view trusted_comment, std::string_view file_name)
{
    const std::string wanted = "file:" + std::string(file_name);
    for (;;) {
        auto end = trusted_comment.find('\t');
        // Fields are compared whole: in "timestamp:1\tfile:a.tar.gz" the name "a.tar.gz" matches
        // the second field, while "a.tar" matches none.
        if (trusted_comment.substr(0, end) == wanted)
            return true;
        if (end == std::string_view::npos)
            return false;
        trusted_comment.remove_prefix(end + 1);
    }
}

} // namespace velmorin

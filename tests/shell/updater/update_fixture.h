#pragma once

// Real pieces for the updater's tests besides the loopback HTTPS server
// (support/https/https_server.h): minisign key pairs made with Debian's minisign, and .tar.gz
// packages written with libarchive (tar_writer.h).

#include "shell/updater/tar_writer.h"
#include "support/https/https_server.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmorin::test_support {

struct MinisignKeyPair {
    std::filesystem::path public_key;
    std::filesystem::path secret_key;
    // The public key file, Base64-encoded as a whole: the manifest's form.
    std::string pubkey_setting;
};
MinisignKeyPair make_minisign_keys(const std::filesystem::path& folder, const std::string& name);

enum class SignatureForm { Prehashed, Legacy };
// The signature file's text for `file`; without `trusted_comment`, minisign's own (timestamp,
// file name).
std::string minisign_sign(const std::filesystem::path& file, const MinisignKeyPair& keys,
    SignatureForm form = SignatureForm::Prehashed,
    const std::optional<std::string>& trusted_comment = std::nullopt);

std::string base64(std::string_view bytes);

// Everything below a folder: relative path -> kind, bytes or link target, and mode.
std::map<std::string, std::string> folder_snapshot(const std::filesystem::path& folder);

} // namespace velmorin::test_support

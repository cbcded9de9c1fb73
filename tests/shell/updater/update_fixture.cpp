/*
 * Helpers for the updater's tests: Base64 through libsodium, minisign key pairs and signatures
 * made by running the minisign tool, and a snapshot of a folder tree to compare before and after
 * an update. minisign_sign signs with the secret key file of a pair from make_minisign_keys. The
 * pair's pubkey_setting is its public key file, encoded whole, for the settings.
 */
#include "shell/updater/update_fixture.h"

#include "support/wait_until.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sstream>
#include <sys/stat.h>

namespace velmorin::test_support {

namespace fs = std::filesystem;

namespace {

// Returns the file's bytes unchanged; a file that cannot be opened gives an empty string.
std::string read_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

std::string base64(std::string_view bytes)
{
    // The encoded length counts the closing NUL, so the string is cut back to strlen afterwards: 3
    // bytes give 5, cut to 4.
    std::string encoded(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
        bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    encoded.resize(std::strlen(encoded.c_str()));
    return encoded;
}

MinisignKeyPair make_minisign_keys(const fs::path& folder, const std::string& name)
{
    fs::create_directories(folder);
    MinisignKeyPair keys{ folder / (name + ".pub"), folder / (name + ".key"), "" };
    // -W makes the secret key without a password, so signing later needs no input; -f allows
    // writing over existing key files.
    run_tool("/usr/bin/minisign",
        { "-G", "-f", "-W", "-p", keys.public_key.string(), "-s", keys.secret_key.string() });
    keys.pubkey_setting = base64(read_bytes(keys.public_key));
    return keys;
}

std::string minisign_sign(const fs::path& file, const MinisignKeyPair& keys, SignatureForm form,
    const std::optional<std::string>& trusted_comment)
{
    auto signature = file;
    signature += ".minisig";
    std::vector<std::string> arguments
        = { "-S", "-s", keys.secret_key.string(), "-m", file.string(), "-x", signature.string() };
    if (trusted_comment) {
        arguments.emplace_back("-t");
        arguments.push_back(*trusted_comment);
    }
    if (form == SignatureForm::Legacy)
        arguments.insert(arguments.begin() + 1, "-l");
    run_tool("/usr/bin/minisign", arguments);
    return read_bytes(signature);
}

std::map<std::string, std::string> folder_snapshot(const fs::path& folder)
{
    std::map<std::string, std::string> snapshot;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        auto name = fs::relative(entry.path(), folder).generic_string();
        // lstat does not follow a link, so a link's own mode is recorded; & 07777 keeps the
        // permission, setuid, setgid and sticky bits.
        struct stat info { };
        ::lstat(entry.path().c_str(), &info);
        std::string mode = " mode " + std::to_string(info.st_mode & 07777);
        if (entry.is_symlink())
            snapshot[name] = "link " + fs::read_symlink(entry.path()).string() + mode;
        else if (entry.is_directory())
            snapshot[name] = "folder" + mode;
        else
            snapshot[name] = "file " + read_bytes(entry.path()) + mode;
    }
    return snapshot;
}

} // namespace velmorin::test_support

#pragma once

// Real pieces for the updater's tests: a test certificate authority and a loopback HTTPS
// server made with openssl, minisign key pairs made with Debian's minisign, and .tar.gz
// packages written with libarchive (tar_writer.h).

#include "shell/updater/tar_writer.h"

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

// Runs a program with arguments (no shell); fails the test on a non-zero exit.
std::string run_tool(const std::filesystem::path& program, const std::vector<std::string>& arguments,
    const std::filesystem::path& working_directory = {});

// A certificate authority and a certificate for 127.0.0.1 signed by it.
struct TestCertificates {
    std::filesystem::path ca_file;
    std::filesystem::path server_certificate;
    std::filesystem::path server_key;
};
TestCertificates make_test_certificates(const std::filesystem::path& folder);

struct MinisignKeyPair {
    std::filesystem::path public_key;
    std::filesystem::path secret_key;
    // The public key file, Base64-encoded as a whole: the manifest's form.
    std::string pubkey_setting;
};
MinisignKeyPair make_minisign_keys(const std::filesystem::path& folder, const std::string& name);

enum class SignatureForm { Prehashed, Legacy };
// The signature file's text for `file`.
std::string minisign_sign(const std::filesystem::path& file, const MinisignKeyPair& keys,
    SignatureForm form = SignatureForm::Prehashed, const std::string& trusted_comment = "velmorin release");

std::string base64(std::string_view bytes);

// One HTTPS server on 127.0.0.1 with a port of its own, serving fixed bodies by path.
class HttpsServer {
public:
    explicit HttpsServer(const TestCertificates& certificates);
    ~HttpsServer();

    // `announced_length`: announce this length instead of the true one.
    void serve(const std::string& path, std::string bytes,
        std::optional<std::size_t> announced_length = std::nullopt);
    std::string url(const std::string& path) const;
    int requests() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// Everything below a folder: relative path -> kind, bytes or link target, and mode.
std::map<std::string, std::string> folder_snapshot(const std::filesystem::path& folder);

} // namespace velmorin::test_support

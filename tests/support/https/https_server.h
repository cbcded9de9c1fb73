#pragma once

// A test certificate authority and a loopback HTTPS server made with openssl and
// cpp-httplib, for the program's HTTPS clients.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmorin::test_support {

// Runs a program with arguments (no shell); fails the test on a non-zero exit.
std::string run_tool(const std::filesystem::path& program, const std::vector<std::string>& arguments,
    const std::filesystem::path& working_directory = {});

// A certificate authority and a certificate for 127.0.0.1 and localhost signed by it.
struct TestCertificates {
    std::filesystem::path ca_file;
    std::filesystem::path server_certificate;
    std::filesystem::path server_key;
};
TestCertificates make_test_certificates(const std::filesystem::path& folder);

// One HTTPS server on 127.0.0.1 with a port of its own, serving fixed answers by path.
class HttpsServer {
public:
    explicit HttpsServer(const TestCertificates& certificates);
    ~HttpsServer();

    // `announced_length`: announce this length instead of the true one.
    void serve(const std::string& path, std::string bytes,
        std::optional<std::size_t> announced_length = std::nullopt);
    // A "302 Found" to `location`, with further headers ("Name: value" each).
    void redirect(
        const std::string& path, const std::string& location, const std::vector<std::string>& headers = {});
    std::string url(const std::string& path) const;
    int requests() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace velmorin::test_support

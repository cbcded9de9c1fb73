/*
 * Builds a throwaway certificate authority and server certificate by running openssl, and runs a
 * cpp-httplib HTTPS server on a loopback port that answers GET requests from a table of fixed
 * answers keyed by path. The constructor installs one handler for every path, binds, starts the
 * listen loop on its own thread and waits until it runs. Serve and redirect fill the table under a
 * mutex while the server thread reads it, and the destructor stops the loop before joining the
 * thread.
 */
#include "support/https/https_server.h"

#include "platform/child_process.h"
#include "support/wait_until.h"

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <httplib.h>
#include <map>
#include <mutex>
#include <thread>

namespace velmorin::test_support {

namespace fs = std::filesystem;

std::string run_tool(
    const fs::path& program, const std::vector<std::string>& arguments, const fs::path& working_directory)
{
    auto child = spawn_child({ .program = program,
        .arguments = arguments,
        .environment = inherited_environment(),
        .working_directory = working_directory });
    // A child that could not be started fails the test and yields no output.
    if (!child) {
        ADD_FAILURE() << child.error().message;
        return {};
    }
    int status = (*child)->wait();
    // A non-zero exit fails the test and shows the tool's error output, but its standard output is
    // still returned.
    EXPECT_EQ(status, 0) << program << " failed:\n" << (*child)->stderr_text();
    return (*child)->stdout_text();
}

TestCertificates make_test_certificates(const fs::path& folder)
{
    fs::create_directories(folder);
    // The CA key, the signing request and the extension file are written beside these as work
    // files.
    TestCertificates made{ folder / "ca.pem", folder / "server.pem", folder / "server.key" };
    const fs::path openssl = "/usr/bin/openssl";
    // Makes a self-signed CA with a P-256 key that is left unencrypted (-nodes), valid for two
    // days.
    run_tool(openssl,
        { "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
            (folder / "ca.key").string(), "-out", made.ca_file.string(), "-days", "2", "-subj",
            "/CN=Velmorin Test CA" });
    run_tool(openssl,
        { "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
            made.server_key.string(), "-out", (folder / "server.csr").string(), "-subj", "/CN=127.0.0.1" });
    const auto extensions = folder / "server.ext";
    std::ofstream(extensions) << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    run_tool(openssl,
        { "x509", "-req", "-in", (folder / "server.csr").string(), "-CA", made.ca_file.string(), "-CAkey",
            (folder / "ca.key").string(), "-CAcreateserial", "-out", made.server_certificate.string(),
            "-days", "2", "-extfile", extensions.string() });
    return made;
}

// The handler and the server thread reach this through a raw pointer. It stays alive behind the
// unique_ptr until the destructor has joined that thread.
struct HttpsServer::Impl {
    struct Body {
        std::string bytes;
        std::optional<std::size_t> announced_length;
        std::optional<std::string> location;
        std::vector<std::string> headers;
    };

    httplib::SSLServer server;
    std::thread thread;
    int port = 0;
    std::mutex mutex;
    std::map<std::string, Body> bodies;
    std::atomic<int> requests{ 0 };

    explicit Impl(const TestCertificates& certificates)
        : server(certificates.server_certificate.c_str(), certificates.server_key.c_str())
    {
    }
};

HttpsServer::HttpsServer(const TestCertificates& certificates)
    : m_impl(std::make_unique<Impl>(certificates))
{
    auto* impl = m_impl.get();
    EXPECT_TRUE(impl->server.is_valid());
    impl->server.Get(".*", [impl](const httplib::Request& request, httplib::Response& response) {
        // The count is taken before the lookup, so requests that end in 404 count too.
        ++impl->requests;
        std::lock_guard lock(impl->mutex);
        auto it = impl->bodies.find(request.path);
        if (it == impl->bodies.end()) {
            response.status = 404;
            return;
        }
        // Each header is split at its first colon, with the value starting at the first non-space
        // after it: "Cache-Control: no-store" gives "Cache-Control" and "no-store". Headers are
        // set before the redirect check, so a redirect carries them.
        for (const auto& header : it->second.headers) {
            auto colon = header.find(':');
            response.set_header(
                header.substr(0, colon), header.substr(header.find_first_not_of(' ', colon + 1)));
        }
        if (it->second.location) {
            response.status = 302;
            response.set_header("Location", *it->second.location);
            return;
        }
        // The provider owns its own copy of the bytes, so the answer stays whole after the lock is
        // released or serve replaces the entry.
        auto body = std::make_shared<std::string>(it->second.bytes);
        // With bytes "hello" and an announced length of 10, the response announces 10 but sends 5
        // bytes, so the client sees a cut-off body.
        response.set_content_provider(it->second.announced_length.value_or(body->size()),
            "application/octet-stream", [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                // Everything from the offset on, whatever length was announced.
                if (offset < body->size())
                    sink.write(body->data() + offset, body->size() - offset);
                return true;
            });
    });
    // The system picks a free port on 127.0.0.1. A failed bind gives a value that is not positive,
    // which fails the next check.
    impl->port = impl->server.bind_to_any_port("127.0.0.1");
    EXPECT_GT(impl->port, 0);
    impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
    // A stop before the loop runs would be lost, and the loop would never end.
    EXPECT_TRUE(wait_until([impl] { return impl->server.is_running(); }));
}

HttpsServer::~HttpsServer()
{
    // Stops the loop first, or listen_after_bind would never return and join would wait forever.
    m_impl->server.stop();
    m_impl->thread.join();
}

void HttpsServer::serve(
    const std::string& path, std::string bytes, std::optional<std::size_t> announced_length)
{
    std::lock_guard lock(m_impl->mutex);
    // A later serve or redirect of the same path replaces the earlier answer, along with its
    // headers and location.
    m_impl->bodies[path] = Impl::Body{ std::move(bytes), announced_length, std::nullopt, {} };
}

void HttpsServer::redirect(
    const std::string& path, const std::string& location, const std::vector<std::string>& headers)
{
    std::lock_guard lock(m_impl->mutex);
    // The bytes stay empty because the handler answers a location with 302 before any body is
    // sent.
    m_impl->bodies[path] = Impl::Body{ {}, std::nullopt, location, headers };
}

std::string HttpsServer::url(const std::string& path) const
{
    return "https://127.0.0.1:" + std::to_string(m_impl->port) + path;
}

int HttpsServer::requests() const
{
    return m_impl->requests.load();
}

} // namespace velmorin::test_support

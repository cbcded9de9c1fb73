#include "shell/updater/update_fixture.h"

#include "platform/child_process.h"
#include "support/wait_until.h"

#include <fstream>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace velmorin::test_support {

namespace fs = std::filesystem;

namespace {

std::string read_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

std::string run_tool(
    const fs::path& program, const std::vector<std::string>& arguments, const fs::path& working_directory)
{
    auto child = spawn_child({ .program = program,
        .arguments = arguments,
        .environment = inherited_environment(),
        .working_directory = working_directory });
    if (!child) {
        ADD_FAILURE() << child.error().message;
        return {};
    }
    int status = (*child)->wait();
    EXPECT_EQ(status, 0) << program << " failed:\n" << (*child)->stderr_text();
    return (*child)->stdout_text();
}

TestCertificates make_test_certificates(const fs::path& folder)
{
    fs::create_directories(folder);
    TestCertificates made{ folder / "ca.pem", folder / "server.pem", folder / "server.key" };
    const fs::path openssl = "/usr/bin/openssl";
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

std::string base64(std::string_view bytes)
{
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
    run_tool("/usr/bin/minisign",
        { "-G", "-f", "-W", "-p", keys.public_key.string(), "-s", keys.secret_key.string() });
    keys.pubkey_setting = base64(read_bytes(keys.public_key));
    return keys;
}

std::string minisign_sign(
    const fs::path& file, const MinisignKeyPair& keys, SignatureForm form, const std::string& trusted_comment)
{
    auto signature = file;
    signature += ".minisig";
    std::vector<std::string> arguments = { "-S", "-s", keys.secret_key.string(), "-m", file.string(), "-x",
        signature.string(), "-t", trusted_comment };
    if (form == SignatureForm::Legacy)
        arguments.insert(arguments.begin() + 1, "-l");
    run_tool("/usr/bin/minisign", arguments);
    return read_bytes(signature);
}

struct HttpsServer::Impl {
    struct Body {
        std::string bytes;
        std::optional<std::size_t> announced_length;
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
        ++impl->requests;
        std::lock_guard lock(impl->mutex);
        auto it = impl->bodies.find(request.path);
        if (it == impl->bodies.end()) {
            response.status = 404;
            return;
        }
        auto body = std::make_shared<std::string>(it->second.bytes);
        response.set_content_provider(it->second.announced_length.value_or(body->size()),
            "application/octet-stream", [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                // Everything from the offset on, whatever length was announced.
                if (offset < body->size())
                    sink.write(body->data() + offset, body->size() - offset);
                return true;
            });
    });
    impl->port = impl->server.bind_to_any_port("127.0.0.1");
    EXPECT_GT(impl->port, 0);
    impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
    // A stop before the loop runs would be lost, and the loop would never end.
    EXPECT_TRUE(wait_until([impl] { return impl->server.is_running(); }));
}

HttpsServer::~HttpsServer()
{
    m_impl->server.stop();
    m_impl->thread.join();
}

void HttpsServer::serve(
    const std::string& path, std::string bytes, std::optional<std::size_t> announced_length)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->bodies[path] = Impl::Body{ std::move(bytes), announced_length };
}

std::string HttpsServer::url(const std::string& path) const
{
    return "https://127.0.0.1:" + std::to_string(m_impl->port) + path;
}

int HttpsServer::requests() const
{
    return m_impl->requests.load();
}

std::map<std::string, std::string> folder_snapshot(const fs::path& folder)
{
    std::map<std::string, std::string> snapshot;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        auto name = fs::relative(entry.path(), folder).generic_string();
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

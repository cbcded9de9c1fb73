#include "shell/updater/update_fixture.h"
#include "shell/updater/updater.h"
#include "support/recording_event_sink.h"
#include "support/temp_home.h"

#include <future>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace velmorin;
using namespace velmorin::test_support;
namespace fs = std::filesystem;

namespace {

const std::string NO_UPDATER_SETTINGS = R"({"active":true,"endpoints":[],"pubkey":""})";

std::set<std::string> names_in(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

std::string second_line(const std::string& text)
{
    auto start = text.find('\n') + 1;
    return text.substr(start, text.find('\n', start) - start);
}

// Keys and certificates are made once: openssl and minisign are real but not fast.
struct Credentials {
    TempHome home;
    TestCertificates certificates;
    MinisignKeyPair release_keys;
    MinisignKeyPair other_keys;
};

const Credentials& credentials()
{
    static const Credentials* made = [] {
        auto* credentials = new Credentials;
        credentials->certificates = make_test_certificates(credentials->home.root() / "tls");
        credentials->release_keys = make_minisign_keys(credentials->home.root() / "keys", "release");
        credentials->other_keys = make_minisign_keys(credentials->home.root() / "keys", "other");
        return credentials;
    }();
    return *made;
}

// An installed program at version 1.1.9 in HOME/apps/velmorin, whose updater.json points at
// a loopback HTTPS server with a test CA and the release key.
class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::chmod(home.root().c_str(), 0755);
        apps = home.root() / "apps";
        program_dir = apps / "velmorin";
        program_file = program_dir / "velmorin";
        write_file(program_file, "the program at 1.1.9");
        ::chmod(program_file.c_str(), 0755);
        write_file(program_dir / "THIRD_PARTY_NOTICES.txt", "notices 1.1.9");
        write_file(program_dir / "bin" / "llama-server", "side program");
        write_file(program_dir / "updater.json",
            Json{ { "endpoints", { server.url("/latest.json") } },
                { "pubkey", credentials().release_keys.pubkey_setting },
                { "ca_file", credentials().certificates.ca_file.string() } }
                .dump());
        before = folder_snapshot(program_dir);
    }

    Updater make_updater()
    {
        return Updater({ NO_UPDATER_SETTINGS, program_file, "1.1.9" }, events,
            [this](const fs::path& file) { installed_program = file; });
    }

    // Publishes a release: the document at /latest.json and the package beside it.
    void publish(const std::string& version, const std::string& package_bytes, const std::string& signature,
        std::optional<std::size_t> announced_length = std::nullopt)
    {
        server.serve("/velmorin.tar.gz", package_bytes, announced_length);
        server.serve("/latest.json",
            Json{ { "version", version }, { "notes", "- Faster start" },
                { "pub_date", "2025-01-01T00:00:00Z" },
                { "platforms",
                    { { "linux-x86_64",
                        { { "url", server.url("/velmorin.tar.gz") },
                            { "signature", base64(signature) } } } } } }
                .dump());
    }

    // What the page does: a check that finds the release, then its install.
    Result<void> check_and_install()
    {
        auto updater = make_updater();
        auto found = updater.check();
        if (!found)
            return found.error();
        if (!*found)
            return Error{ "no release offered" };
        return updater.install(**found);
    }

    // Writes the package and its signature by the release key.
    std::pair<std::string, std::string> signed_package(const std::vector<TarEntry>& entries,
        const MinisignKeyPair& keys, SignatureForm form = SignatureForm::Prehashed)
    {
        auto archive = home.root() / "release" / "velmorin.tar.gz";
        fs::create_directories(archive.parent_path());
        if (auto written = write_tar_gz(archive, entries); !written)
            ADD_FAILURE() << written.error().message;
        auto signature = minisign_sign(archive, keys, form);
        return { read_file(archive), signature };
    }

    static std::vector<TarEntry> release_entries()
    {
        return {
            { "./", TarEntry::Kind::Folder, "", 0755 },
            { "./velmorin", TarEntry::Kind::File, "the program at 1.2.0", 0755 },
            { "./THIRD_PARTY_NOTICES.txt", TarEntry::Kind::File, "notices 1.2.0" },
            { "./bin", TarEntry::Kind::Folder, "", 0755 },
            { "./bin/llama-server", TarEntry::Kind::File, "side program 1.2.0", 0755 },
            { "./bin/notices", TarEntry::Kind::Symlink, "../THIRD_PARTY_NOTICES.txt" },
            { "./bin/velmorin", TarEntry::Kind::Hardlink, "./velmorin" },
        };
    }

    void expect_unchanged()
    {
        EXPECT_EQ(folder_snapshot(program_dir), before);
        EXPECT_EQ(names_in(apps), std::set<std::string>{ "velmorin" });
        EXPECT_FALSE(installed_program);
    }

    TempHome home;
    HttpsServer server{ credentials().certificates };
    RecordingEventSink events;
    fs::path apps;
    fs::path program_dir;
    fs::path program_file;
    std::map<std::string, std::string> before;
    std::optional<fs::path> installed_program;
};

TEST_F(UpdaterTest, OffersOnlyANewerReleaseWithAnHttpsPackageForThisPlatform)
{
    struct Case {
        std::string version;
        std::string platform;
        std::string scheme;
        bool offered;
    };
    const Case cases[] = {
        { "1.2.0", "linux-x86_64", "https", true },
        { "1.1.10", "linux-x86_64", "https", true },
        { "2.0.0-beta.1", "linux-x86_64", "https", true },
        { "1.1.9", "linux-x86_64", "https", false },
        { "1.1.8", "linux-x86_64", "https", false },
        { "1.1.9-rc.1", "linux-x86_64", "https", false },
        { "1.1.9+build.7", "linux-x86_64", "https", false },
        { "1.2.0", "windows-x86_64", "https", false },
        { "1.2.0", "linux-x86_64", "http", false },
    };
    auto updater = make_updater();
    for (const auto& c : cases) {
        auto url = c.scheme + "://127.0.0.1/velmorin.tar.gz";
        server.serve("/latest.json",
            Json{ { "version", c.version }, { "notes", "Line one\nLine two" },
                { "platforms", { { c.platform, { { "url", url }, { "signature", base64("sig") } } } } } }
                .dump());
        auto found = updater.check();
        ASSERT_TRUE(found) << c.version << ": " << found.error().message;
        EXPECT_EQ(found->has_value(), c.offered) << c.version << " " << c.platform << " " << c.scheme;
        if (c.offered && *found) {
            EXPECT_EQ((*found)->version, c.version);
            EXPECT_EQ((*found)->notes, "Line one\nLine two");
        }
    }

    // Through the command: the page's shape, or null.
    server.serve("/latest.json",
        Json{ { "version", "1.2.0" }, { "notes", "" },
            { "platforms",
                { { "linux-x86_64",
                    { { "url", "https://127.0.0.1/p.tar.gz" }, { "signature", base64("sig") } } } } } }
            .dump());
    std::promise<CommandReply> replied;
    CommandCall call;
    call.name = "plugin:updater|check";
    call.reply = [&](CommandReply reply) { replied.set_value(reply); };
    ASSERT_TRUE(updater.handle(std::move(call)));
    auto reply = replied.get_future().get();
    EXPECT_EQ(reply.value, (Json{ { "available", true }, { "version", "1.2.0" }, { "body", "" } }));
}

TEST_F(UpdaterTest, MalformedOrOversizedDocumentsFailNamingWhatIsWrong)
{
    const Json platforms{ { "linux-x86_64",
        { { "url", "https://127.0.0.1/p" }, { "signature", base64("s") } } } };
    struct Case {
        std::string body;
        std::string message;
    };
    const Case cases[] = {
        { "{\"version\": \"1.2.0\",", "The update document is not valid JSON." },
        { "[]", "The update document is not a JSON object." },
        { Json{ { "notes", "" }, { "platforms", platforms } }.dump(),
            "The update document has no \"version\"." },
        { Json{ { "version", 2 }, { "notes", "" }, { "platforms", platforms } }.dump(),
            "The update document has \"version\" that is not a text." },
        { Json{ { "version", "1.2" }, { "notes", "" }, { "platforms", platforms } }.dump(),
            "The update document has an invalid \"version\" (1.2)." },
        { Json{ { "version", "1.2.0" }, { "platforms", platforms } }.dump(),
            "The update document has no \"notes\"." },
        { Json{ { "version", "1.2.0" }, { "notes", "" }, { "pub_date", 5 }, { "platforms", platforms } }
                .dump(),
            "The update document has \"pub_date\" that is not a text." },
        { Json{ { "version", "1.2.0" }, { "notes", "" } }.dump(),
            "The update document has no \"platforms\"." },
        { Json{ { "version", "1.2.0" }, { "notes", "" }, { "platforms", Json::array() } }.dump(),
            "The update document has \"platforms\" that is not an object." },
        { Json{ { "version", "1.2.0" }, { "notes", "" },
              { "platforms", { { "linux-x86_64", { { "signature", base64("s") } } } } } }
                .dump(),
            "The update document has no \"url\" for linux-x86_64." },
        { Json{ { "version", "1.2.0" }, { "notes", "" },
              { "platforms", { { "linux-x86_64", { { "url", "https://127.0.0.1/p" } } } } } }
                .dump(),
            "The update document has no \"signature\" for linux-x86_64." },
        { Json{ { "version", "1.2.0" }, { "notes", "" },
              { "platforms",
                  { { "linux-x86_64", { { "url", "https://127.0.0.1/p" }, { "signature", "%%%" } } } } } }
                .dump(),
            "The update document has a \"signature\" for linux-x86_64 that is not Base64." },
        { std::string((1 << 20) + 1, ' '), "The update document is too large." },
    };
    auto updater = make_updater();
    for (const auto& c : cases) {
        server.serve("/latest.json", c.body);
        auto found = updater.check();
        ASSERT_FALSE(found) << c.message;
        EXPECT_EQ(found.error().message, c.message);
    }
}

TEST_F(UpdaterTest, WithoutAnEndpointNothingIsFetched)
{
    fs::remove(program_dir / "updater.json");
    auto updater = make_updater();
    auto found = updater.check();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message, "Updates are not configured in this build.");
    EXPECT_EQ(server.requests(), 0);
}

TEST_F(UpdaterTest, AnUntrustedCertificateIsRefused)
{
    write_file(program_dir / "updater.json",
        Json{ { "endpoints", { server.url("/latest.json") } },
            { "pubkey", credentials().release_keys.pubkey_setting } }
            .dump());
    server.serve("/latest.json", "{}");
    auto found = make_updater().check();
    ASSERT_FALSE(found);
    EXPECT_TRUE(found.error().message.starts_with("The update document could not be fetched:"))
        << found.error().message;
}

TEST_F(UpdaterTest, ASignedReleaseReplacesTheProgramsFolderInOneStep)
{
    auto [package, signature] = signed_package(release_entries(), credentials().release_keys);
    ASSERT_EQ(second_line(signature).substr(0, 2), "RU"); // "ED": prehashed
    publish("1.2.0", package, signature);
    auto installed = check_and_install();
    ASSERT_TRUE(installed) << installed.error().message;

    EXPECT_EQ(read_file(program_file), "the program at 1.2.0");
    EXPECT_EQ(read_file(program_dir / "bin" / "notices"), "notices 1.2.0");
    EXPECT_EQ(fs::read_symlink(program_dir / "bin" / "notices"), "../THIRD_PARTY_NOTICES.txt");
    EXPECT_EQ(fs::hard_link_count(program_dir / "bin" / "velmorin"), 2u);
    EXPECT_EQ(fs::status(program_file).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_FALSE(fs::exists(program_dir / "updater.json"));
    // The old folder waits beside it for the new program to remove; no download is left.
    EXPECT_EQ(folder_snapshot(apps / ".velmorin.update"), before);
    EXPECT_EQ(names_in(apps), (std::set<std::string>{ "velmorin", ".velmorin.update" }));

    auto progress = events.named("updater-progress");
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(
        progress.front().payload, (Json{ { "event", "Started" }, { "contentLength", package.size() } }));
    EXPECT_EQ(progress.back().payload, (Json{ { "event", "Finished" } }));
    std::size_t received = 0;
    for (std::size_t i = 1; i + 1 < progress.size(); ++i) {
        EXPECT_EQ(progress[i].payload["event"], "Progress");
        received += progress[i].payload["chunkLength"].get<std::size_t>();
    }
    EXPECT_EQ(received, package.size());

    // What the new program does when it starts.
    write_file(apps / ".velmorin.download-abc123", "partial");
    remove_update_leftovers(program_file);
    EXPECT_EQ(names_in(apps), std::set<std::string>{ "velmorin" });
}

TEST_F(UpdaterTest, TheLegacySignatureFormVerifiesToo)
{
    auto [package, signature]
        = signed_package(release_entries(), credentials().release_keys, SignatureForm::Legacy);
    // "Ed" (pure Ed25519) rather than "ED" (prehashed) in front of the key id.
    ASSERT_EQ(second_line(signature).substr(0, 2), "RW");
    publish("1.2.0", package, signature);
    auto installed = check_and_install();
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ(read_file(program_file), "the program at 1.2.0");
}

TEST_F(UpdaterTest, EveryBadPackageIsRefusedAndChangesNothing)
{
    const auto& good = credentials().release_keys;
    const auto outside = home.root() / "outside";
    auto with = [](std::vector<TarEntry> extra) {
        std::vector<TarEntry> entries{ { "velmorin", TarEntry::Kind::File, "the program at 1.2.0", 0755 } };
        entries.insert(entries.end(), extra.begin(), extra.end());
        return entries;
    };
    struct Case {
        std::string what;
        std::vector<TarEntry> entries;
        const MinisignKeyPair* keys;
        std::function<void(std::string& package, std::string& signature)> spoil;
        std::optional<std::size_t> shorten_announced_by;
        std::string message;
    };
    auto replace_line = [](std::string& text, std::size_t index, const std::string& line) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        lines[index] = line;
        text.clear();
        for (const auto& l : lines)
            text += l + "\n";
    };
    const std::vector<Case> cases = {
        { "signed by another key", with({}), &credentials().other_keys, {}, {},
            "The update was signed with another key." },
        { "tampered package", with({}), &good,
            [](std::string& package, std::string&) { package[package.size() / 2] ^= 1; }, {},
            "The update's signature does not match the package." },
        { "tampered trusted comment", with({}), &good,
            [&](std::string&, std::string& signature) {
                replace_line(signature, 2, "trusted comment: version 9.9.9");
            },
            {}, "The update's trusted comment does not match its signature." },
        { "missing signature", with({}), &good,
            [](std::string&, std::string& signature) { signature.clear(); }, {},
            "The update signature is malformed." },
        { "longer than announced", with({}), &good, {}, 16,
            "The update's signature does not match the package." },
        { "an entry with ..", with({ { "../escaped", TarEntry::Kind::File, "x" } }), &good, {}, {},
            "The update package holds an entry that leads outside its folder: ../escaped" },
        { "an absolute path", with({ { outside.string(), TarEntry::Kind::File, "x" } }), &good, {}, {},
            "The update package holds an entry with an absolute path: " + outside.string() },
        { "a link leading outside",
            with({ { "bin", TarEntry::Kind::Folder, "", 0755 },
                { "bin/out", TarEntry::Kind::Symlink, "../../outside" } }),
            &good, {}, {}, "The update package holds a link that leads outside its folder: bin/out" },
        { "an absolute link", with({ { "passwd", TarEntry::Kind::Symlink, "/etc/passwd" } }), &good, {}, {},
            "The update package holds a link that leads outside its folder: passwd" },
        { "a link stepping back from where another link leads",
            with(
                { { "a/b", TarEntry::Kind::Folder, "", 0755 }, { "a/b/up", TarEntry::Kind::Symlink, "../.." },
                    { "a/b/out", TarEntry::Kind::Symlink, "up/../../outside" } }),
            &good, {}, {}, "The update package holds a link that leads outside its folder: a/b/out" },
        { "a hard link to a link",
            with({ { "a/b", TarEntry::Kind::Folder, "", 0755 },
                { "a/b/link", TarEntry::Kind::Symlink, "../../velmorin" },
                { "copy", TarEntry::Kind::Hardlink, "a/b/link" } }),
            &good, {}, {}, "The update package holds a hard link to something that is not a file: copy" },
        { "a hard link leading outside", with({ { "hard", TarEntry::Kind::Hardlink, "../outside" } }), &good,
            {}, {}, "The update package holds a link that leads outside its folder: hard" },
        { "a device", with({ { "null", TarEntry::Kind::CharacterDevice, "" } }), &good, {}, {},
            "The update package holds an entry that is neither a file, a folder nor a link: null" },
        { "a pipe", with({ { "pipe", TarEntry::Kind::Fifo, "" } }), &good, {}, {},
            "The update package holds an entry that is neither a file, a folder nor a link: pipe" },
        { "no program", { { "README", TarEntry::Kind::File, "x" } }, &good, {}, {},
            "The update package does not hold the program velmorin." },
    };
    for (const auto& c : cases) {
        auto [package, signature] = signed_package(c.entries, *c.keys);
        if (c.spoil)
            c.spoil(package, signature);
        std::optional<std::size_t> announced;
        if (c.shorten_announced_by)
            announced = package.size() - *c.shorten_announced_by;
        publish("1.2.0", package, signature, announced);
        auto installed = check_and_install();
        ASSERT_FALSE(installed) << c.what;
        EXPECT_EQ(installed.error().message, c.message) << c.what;
        expect_unchanged();
        EXPECT_FALSE(fs::exists(outside)) << c.what;
    }
}

TEST_F(UpdaterTest, AnUnwritableFolderAroundTheProgramFailsNamingIt)
{
    auto [package, signature] = signed_package(release_entries(), credentials().release_keys);
    publish("1.2.0", package, signature);
    const OfferedRelease release{ "1.2.0", "", server.url("/velmorin.tar.gz"), signature };
    ::chmod(apps.c_str(), 0555);
    std::string message;
    if (::geteuid() != 0) {
        auto installed = make_updater().install(release);
        ASSERT_FALSE(installed);
        message = installed.error().message;
    } else {
        // Root writes anywhere: the install runs in a child that has become nobody.
        int pipe_ends[2];
        ASSERT_EQ(::pipe(pipe_ends), 0);
        pid_t child = ::fork();
        if (child == 0) {
            ::close(pipe_ends[0]);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(2);
            auto installed = make_updater().install(release);
            std::string text = installed ? "installed" : installed.error().message;
            (void)!::write(pipe_ends[1], text.data(), text.size());
            ::_exit(0);
        }
        ::close(pipe_ends[1]);
        char buffer[512];
        ssize_t got = 0;
        while ((got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0)
            message.append(buffer, static_cast<std::size_t>(got));
        ::close(pipe_ends[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ::chmod(apps.c_str(), 0755);
    EXPECT_EQ(message, "Cannot install the update: the folder " + apps.string() + " is not writable.");
    expect_unchanged();
    EXPECT_EQ(server.requests(), 0);
}

} // namespace

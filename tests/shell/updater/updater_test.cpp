/*
 * Tests the updater end to end against a loopback HTTPS server, real minisign signatures and real
 * .tar.gz packages. It covers the check of the release document, the download and verification of
 * the package, and the one-step swap of the program's folder. It also covers refusals that must
 * leave every file as it was, the removal of leftovers an update record names, and the hand-over
 * to the new program. UpdaterTest builds a fresh program folder for each test, and HandOverTest
 * makes the new program a shell script that reports a port. Credentials are made once and shared
 * by every test in the process.
 */
#include "shell/updater/new_program.h"
#include "shell/updater/update_fixture.h"
#include "shell/updater/update_record.h"
#include "shell/updater/updater.h"
#include "support/loopback_port.h"
#include "support/recording_event_sink.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

#include <csignal>
#include <future>
#include <gtest/gtest.h>
#include <httplib.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace velmorin;
using namespace velmorin::test_support;
namespace fs = std::filesystem;

namespace {

// Built-in settings with no endpoint and an empty key. The tests' endpoint and key come from the
// updater.json in the program's folder; without that file nothing is configured, as
// WithoutAnEndpointNothingIsFetched checks.
const std::string NO_UPDATER_SETTINGS = R"({"active":true,"endpoints":[],"pubkey":""})";

// Lists only the names directly in the folder, so a previous folder, download or unpack folder
// left beside the program's folder shows up here.
std::set<std::string> names_in(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Returns the line after the first newline, which in a signature file is the Base64 signature.
// With no newline at all, find gives npos, npos + 1 wraps to 0, and the text is read from its
// start.
std::string second_line(const std::string& text)
{
    auto start = text.find('\n') + 1;
    return text.substr(start, text.find('\n', start) - start);
}

// Keys and certificates are made once: openssl and minisign are real but not fast.
struct Credentials {
    // Holds the folder the certificates and keys live in, so it must outlive them.
    TempHome home;
    TestCertificates certificates;
    MinisignKeyPair release_keys;
    MinisignKeyPair other_keys;
};

const Credentials& credentials()
{
    // Allocated once and never deleted, so the TempHome's destructor never runs and the files stay
    // for every test in the process; a function-local static is initialised once even if tests run
    // on several threads.
    static const Credentials* made = [] {
        auto* credentials = new Credentials;
        credentials->certificates = make_test_certificates(credentials->home.root() / "tls");
        credentials->release_keys = make_minisign_keys(credentials->home.root() / "keys", "release");
        credentials->other_keys = make_minisign_keys(credentials->home.root() / "keys", "other");
        return credentials;
    }();
    return *made;
}

// An installed program at version 1.1.9 in HOME/apps/velmorin, unpacked from a release package
// (its folder marked as its own), whose updater.json points at a loopback HTTPS server with a
// test CA and the release key.
class UpdaterTest : public ::testing::Test {
protected:
    // Runs before each test. The chmod opens the home root to other users, so a child that has
    // given up root, as in AnUnwritableFolderAroundTheProgramFailsNamingIt, can reach the folders
    // below it.
    void SetUp() override
    {
        ::chmod(home.root().c_str(), 0755);
        apps = home.root() / "apps";
        program_dir = apps / "velmorin";
        program_file = program_dir / "velmorin";
        make_program_folder();
    }

    // Afresh, for tests that install more than once.
    void make_program_folder()
    {
        // Removing all of apps also drops any previous folder or leftover that an earlier install
        // in the same test left beside the program.
        fs::remove_all(apps);
        // Each file's text carries its version, so read_file(program_file) tells which release is
        // in place.
        write_file(program_file, "the program at 1.1.9");
        ::chmod(program_file.c_str(), 0755);
        write_file(program_dir / "THIRD_PARTY_NOTICES.txt", "notices 1.1.9");
        // The marker is an empty file, as in earlier flat releases; without a plain-file marker
        // the folder is not taken as the program's own.
        write_file(program_dir / std::string(RELEASE_MARKER), "");
        write_file(program_dir / "bin" / "llama-server", "side program");
        write_update_settings(program_dir, credentials().certificates.ca_file);
        // The snapshot is taken last, so it includes updater.json; expect_unchanged compares
        // against it, byte for byte and mode for mode.
        before = folder_snapshot(program_dir);
    }

    // Each call builds a new Updater on the same recording sink, so the events of every updater in
    // a test gather in one place; the empty braces give no hand-over steps.
    Updater make_updater() { return Updater(options(), events, {}); }

    // What the new program does once it serves.
    void remove_leftovers() { remove_update_leftovers(record_file, program_file.parent_path()); }

    // In order: the built-in settings, the running program's path, its version 1.1.9 and the
    // record file. HandOverTest copies these and adds a deadline.
    UpdaterOptions options() const { return { NO_UPDATER_SETTINGS, program_file, "1.1.9", record_file }; }

    // Publishes a release: the document at /latest.json and the package beside it. A signature
    // of the package for another version stands for a release replayed under a newer number.
    void publish(const std::string& version, const std::string& package_bytes, const std::string& signature,
        std::optional<std::size_t> announced_length = std::nullopt)
    {
        // announced_length, when set, replaces the true length as the one the server announces.
        // The "longer than announced" case sets it 16 bytes short.
        server.serve("/velmorin.tar.gz", package_bytes, announced_length);
        // The document names the package by its https URL under linux-x86_64 and carries the
        // signature file's whole text in Base64.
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
    Result<SwappedRelease> check_and_install()
    {
        auto updater = make_updater();
        // A failed check yields an error, and an empty optional means no release; only a release
        // offered goes on to install.
        auto found = updater.check();
        if (!found)
            return found.error();
        if (!*found)
            return Error{ "no release offered" };
        return updater.install(**found);
    }

    // Writes the package as the release `version` names it and signs it with the release key,
    // the trusted comment as minisign writes it by default.
    std::pair<std::string, std::string> signed_package(const std::vector<TarEntry>& entries,
        const MinisignKeyPair& keys, SignatureForm form = SignatureForm::Prehashed,
        const std::string& version = "1.2.0")
    {
        // Named by release_package_name because minisign's default trusted comment records the
        // file name, and the updater compares that name with the offered version.
        auto archive = home.root() / "release" / release_package_name(version);
        fs::create_directories(archive.parent_path());
        // A failed write only marks the test as failed and goes on, so the signature is made over
        // whatever file is then there.
        if (auto written = write_tar_gz(archive, entries); !written)
            ADD_FAILURE() << written.error().message;
        // Without a comment of its own, minisign writes a timestamp and this file's name.
        auto signature = minisign_sign(archive, keys, form, std::nullopt);
        return { read_file(archive), signature };
    }

    // Entry 1 must stay the program, since HandOverTest replaces its content with a script.
    // ./bin/velmorin is a hard link to ./velmorin, so after an install both names share one file
    // and hard_link_count gives 2. The marker is empty, and an empty marker is accepted only
    // beside this set of entries.
    static std::vector<TarEntry> release_entries()
    {
        return {
            { "./", TarEntry::Kind::Folder, "", 0755 },
            { "./velmorin", TarEntry::Kind::File, "the program at 1.2.0", 0755 },
            { "./.velmorin-release", TarEntry::Kind::File, "" },
            { "./THIRD_PARTY_NOTICES.txt", TarEntry::Kind::File, "notices 1.2.0" },
            { "./bin", TarEntry::Kind::Folder, "", 0755 },
            { "./bin/llama-server", TarEntry::Kind::File, "side program 1.2.0", 0755 },
            { "./bin/notices", TarEntry::Kind::Symlink, "../THIRD_PARTY_NOTICES.txt" },
            { "./bin/velmorin", TarEntry::Kind::Hardlink, "./velmorin" },
        };
    }

    enum class Layout { OneFolder, Flat };
    // A release as the README's packaging commands make it, from STAGE/velmorin, packed with
    // tar: in its one folder, with a marker that lists what it holds, or flat with an empty
    // marker, as earlier releases were.
    fs::path pack_with_tar(const std::string& version, Layout layout, const fs::path& stage)
    {
        // The stage gets a velmorin folder with the version's files; the package is written beside
        // that folder, not in it.
        const auto folder = stage / "velmorin";
        write_file(folder / "velmorin", "the program at " + version);
        ::chmod((folder / "velmorin").c_str(), 0755);
        write_file(folder / "THIRD_PARTY_NOTICES.txt", "notices " + version);
        write_file(folder / "bin" / "llama-server", "side program " + version);
        const auto archive = stage / release_package_name(version);
        if (layout == Layout::OneFolder) {
            // $0 is the folder, passed after the script. The shell creates the marker before ls
            // runs, so the list ls -A writes names the marker itself as well as velmorin,
            // THIRD_PARTY_NOTICES.txt and bin.
            run_tool("/bin/sh", { "-c", "ls -A \"$0\" > \"$0/.velmorin-release\"", folder.string() });
            // Packed as velmorin/..., so unpacking makes a folder of its own wherever tar -C
            // points.
            run_tool("/usr/bin/tar", { "-C", stage.string(), "-czf", archive.string(), "velmorin" });
        } else {
            write_file(folder / std::string(RELEASE_MARKER), "");
            // Packed from inside the folder as ./..., so unpacking spreads the program's files
            // straight into the target folder.
            run_tool("/usr/bin/tar", { "-C", folder.string(), "-czf", archive.string(), "." });
        }
        return archive;
    }

    // The folder need not be program_dir: the tar test writes the settings into the folder it
    // unpacked.
    void write_update_settings(const fs::path& folder, const fs::path& ca_file)
    {
        write_file(folder / "updater.json",
            Json{ { "endpoints", { server.url("/latest.json") } },
                { "pubkey", credentials().release_keys.pubkey_setting }, { "ca_file", ca_file.string() } }
                .dump());
    }

    // The program's settings name `ca_file`; the test CA is copied to `copied_to` in the
    // program's folder, unless that is empty.
    void name_ca_file(const std::string& ca_file, const std::string& copied_to)
    {
        // An empty copied_to names a CA file without copying one, as in "a folder named as the CA
        // file", where the name is a folder of the user's.
        if (!copied_to.empty()) {
            fs::create_directories((program_dir / copied_to).parent_path());
            fs::copy_file(credentials().certificates.ca_file, program_dir / copied_to);
        }
        write_update_settings(program_dir, ca_file);
    }

    // Nothing in the program's folder has changed, and apps holds no download, unpack folder or
    // previous folder beside it.
    void expect_unchanged()
    {
        EXPECT_EQ(folder_snapshot(program_dir), before);
        EXPECT_EQ(names_in(apps), std::set<std::string>{ "velmorin" });
    }

    // Members are built in declaration order: home comes before record_file, whose initialiser
    // uses home's root, and server needs the shared certificates.
    TempHome home;
    HttpsServer server{ credentials().certificates };
    RecordingEventSink events;
    // Kept outside apps, so make_program_folder's remove_all keeps the record and the chmod of
    // apps does not reach it.
    fs::path record_file = home.root() / "update-record.json";
    fs::path apps;
    fs::path program_dir;
    fs::path program_file;
    // The program's folder as a refused install must leave it; tests that add files to the folder
    // take the snapshot again.
    std::map<std::string, std::string> before;
};

TEST_F(UpdaterTest, OffersOnlyANewerReleaseWithAnHttpsPackageForThisPlatform)
{
    struct Case {
        std::string version;
        std::string platform;
        std::string scheme;
        bool offered;
    };
    // Offered only when newer by semantic version order. 1.1.10 beats 1.1.9 by number, not by
    // text. A prerelease of 2.0.0 is still newer, 1.1.9-rc.1 is older than 1.1.9, and the build
    // metadata in 1.1.9+build.7 does not make it newer.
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
    // One updater serves all cases, so each check must fetch the document again instead of keeping
    // an earlier answer.
    auto updater = make_updater();
    for (const auto& c : cases) {
        // This URL carries no port of the test server, so the package could not be fetched; the
        // check decides without it.
        auto url = c.scheme + "://127.0.0.1/velmorin.tar.gz";
        server.serve("/latest.json",
            Json{ { "version", c.version }, { "notes", "Line one\nLine two" },
                { "platforms", { { c.platform, { { "url", url }, { "signature", base64("sig") } } } } } }
                .dump());
        auto found = updater.check();
        ASSERT_TRUE(found) << c.version << ": " << found.error().message;
        // The check itself succeeded, so only whether a release is offered is compared.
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
    // The reply may come later, so a promise carries it back and get waits for it.
    std::promise<CommandReply> replied;
    CommandCall call;
    call.name = "plugin:updater|check";
    call.reply = [&](CommandReply reply) { replied.set_value(reply); };
    ASSERT_TRUE(updater.handle(std::move(call)));
    auto reply = replied.get_future().get();
    // The notes come back as body, in the shape the page expects: available, version and body.
    EXPECT_EQ(reply.value, (Json{ { "available", true }, { "version", "1.2.0" }, { "body", "" } }));
}

TEST_F(UpdaterTest, MalformedOrOversizedDocumentsFailNamingWhatIsWrong)
{
    // A valid platforms value, so each case below spoils one thing at a time.
    const Json platforms{ { "linux-x86_64",
        { { "url", "https://127.0.0.1/p" }, { "signature", base64("s") } } } };
    struct Case {
        std::string body;
        std::string message;
    };
    // The last body is 1 << 20 plus one spaces, 1048577 bytes.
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
    // One updater for all cases: a failed check must leave it able to check again.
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
    // Without updater.json the built-in settings name no endpoint, so the check fails before any
    // request, as requests() staying 0 shows.
    fs::remove(program_dir / "updater.json");
    auto updater = make_updater();
    auto found = updater.check();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message, "Updates are not configured in this build.");
    EXPECT_EQ(server.requests(), 0);
}

TEST_F(UpdaterTest, AnUntrustedCertificateIsRefused)
{
    // No ca_file: the test CA is not named, so the server's certificate, issued by that CA, is
    // refused.
    write_file(program_dir / "updater.json",
        Json{ { "endpoints", { server.url("/latest.json") } },
            { "pubkey", credentials().release_keys.pubkey_setting } }
            .dump());
    // Any body would do, since the fetch fails on the certificate.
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
    // The package's hard link stays one file under two names.
    EXPECT_EQ(fs::hard_link_count(program_dir / "bin" / "velmorin"), 2u);
    EXPECT_EQ(fs::status(program_file).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    // updater.json belonged to the old folder and is not in the package, so the new folder has
    // none.
    EXPECT_FALSE(fs::exists(program_dir / "updater.json"));
    // The old folder waits beside it for the new program to remove; no download is left.
    const auto previous = installed->previous;
    EXPECT_EQ(previous.parent_path(), apps);
    EXPECT_TRUE(previous.filename().string().starts_with(".velmorin.update-")) << previous;
    // The previous folder is the old one moved whole, every byte and mode as before.
    EXPECT_EQ(folder_snapshot(previous), before);
    // Exactly two names: the new folder and the previous one.
    EXPECT_EQ(names_in(apps), (std::set<std::string>{ "velmorin", previous.filename().string() }));

    // Expected order: Started with the full length, then Progress events whose chunk lengths add
    // up to the package's size, then Finished. At least three events means at least one Progress.
    auto progress = events.named("updater-progress");
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(
        progress.front().payload, (Json{ { "event", "Started" }, { "contentLength", package.size() } }));
    EXPECT_EQ(progress.back().payload, (Json{ { "event", "Finished" } }));
    std::size_t received = 0;
    // Runs from index 1 to size - 2, everything between the first and last events.
    for (std::size_t i = 1; i + 1 < progress.size(); ++i) {
        EXPECT_EQ(progress[i].payload["event"], "Progress");
        received += progress[i].payload["chunkLength"].get<std::size_t>();
    }
    EXPECT_EQ(received, package.size());

    // What the new program does once it serves: the old folder goes only once the program
    // that ran from it has let go of it.
    auto removed = std::async(std::launch::async, [this] { remove_leftovers(); });
    // Still waiting after half a second, while installed still holds the swapped release.
    EXPECT_EQ(removed.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    EXPECT_EQ(folder_snapshot(previous), before);
    // Assigning an error destroys the SwappedRelease in installed, and that is what lets the
    // waiting removal go on.
    installed = Error{ "the old program has ended" };
    // Twenty seconds bounds a slow machine; the removal is expected well before.
    ASSERT_EQ(removed.wait_for(std::chrono::seconds(20)), std::future_status::ready);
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

// Every case must fail with its exact message, leave the program's folder and apps as they were,
// and create nothing at outside.
TEST_F(UpdaterTest, EveryBadPackageIsRefusedAndChangesNothing)
{
    const auto& good = credentials().release_keys;
    const auto outside = home.root() / "outside";
    // A flat minimal package: the program and, added by with, an empty marker, then the case's
    // extra entries.
    const TarEntry program{ "velmorin", TarEntry::Kind::File, "the program at 1.2.0", 0755 };
    auto with = [&](std::vector<TarEntry> extra) {
        std::vector<TarEntry> entries{ program, { ".velmorin-release", TarEntry::Kind::File, "" } };
        entries.insert(entries.end(), extra.begin(), extra.end());
        return entries;
    };
    // The full release plus extras. An empty marker is accepted beside what release_entries holds,
    // so anything more is named in the refusal, as README is below.
    auto with_release = [&](std::vector<TarEntry> extra) {
        auto entries = release_entries();
        entries.insert(entries.end(), extra.begin(), extra.end());
        return entries;
    };
    struct Case {
        std::string what;
        std::vector<TarEntry> entries;
        const MinisignKeyPair* keys;
        // Changes the signed package's bytes or the signature's text after signing.
        std::function<void(std::string& package, std::string& signature)> spoil;
        // When set, the server announces a length this many bytes shorter than the package.
        std::optional<std::size_t> shorten_announced_by;
        std::string message;
    };
    // Splits at newlines, replaces one line and joins them again with a newline after each, the
    // last included; index must be less than the number of lines.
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
    // In the case of the link stepping back, up leads from a/b two levels up to the package's
    // root. Read as text, up/../../outside would only reach a/outside, but followed through up it
    // goes above the root twice, so links are judged by where they lead. A hard link must name a
    // plain file, not a link.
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
        { "no marker", { program }, &good, {}, {},
            "The update package does not hold the file .velmorin-release that marks the program's folder." },
        { "a marker that is a link",
            { program, { ".velmorin-release", TarEntry::Kind::Symlink, "velmorin" } }, &good, {}, {},
            "The update package does not hold the file .velmorin-release that marks the program's folder." },
        { "an empty marker beside more than earlier releases held",
            with_release({ { "README", TarEntry::Kind::File, "" } }), &good, {}, {},
            "The update package's file .velmorin-release does not list exactly what the package holds "
            "(README)." },
        { "a marker that lists what the package lacks",
            { program, { ".velmorin-release", TarEntry::Kind::File, "velmorin\nbin\n.velmorin-release\n" } },
            &good, {}, {},
            "The update package's file .velmorin-release does not list exactly what the package holds "
            "(bin)." },
        { "the release's folder with something beside it",
            { { "velmorin", TarEntry::Kind::Folder, "", 0755 },
                { "velmorin/velmorin", TarEntry::Kind::File, "the program at 1.2.0", 0755 },
                { "velmorin/.velmorin-release", TarEntry::Kind::File, "" },
                { "README", TarEntry::Kind::File, "" } },
            &good, {}, {}, "The update package does not hold the program velmorin." },
    };
    for (const auto& c : cases) {
        // Each case signs its own package, so only spoil makes the signature and the bytes
        // disagree.
        auto [package, signature] = signed_package(c.entries, *c.keys);
        if (c.spoil)
            c.spoil(package, signature);
        std::optional<std::size_t> announced;
        // With 16, the server announces size - 16 bytes: a package 16 bytes longer than announced.
        if (c.shorten_announced_by)
            announced = package.size() - *c.shorten_announced_by;
        publish("1.2.0", package, signature, announced);
        auto installed = check_and_install();
        ASSERT_FALSE(installed) << c.what;
        EXPECT_EQ(installed.error().message, c.message) << c.what;
        expect_unchanged();
        // The absolute path and the escaping links aim at outside, which must not appear.
        EXPECT_FALSE(fs::exists(outside)) << c.what;
    }
}

TEST_F(UpdaterTest, AnUnwritableFolderAroundTheProgramFailsNamingIt)
{
    auto [package, signature] = signed_package(release_entries(), credentials().release_keys);
    publish("1.2.0", package, signature);
    // The release as a check would offer it, built by hand, so install runs without a check first.
    const OfferedRelease release{ "1.2.0", "", server.url("/velmorin.tar.gz"), signature };
    // The record lives in the data folder, which stays writable.
    write_file(record_file, "");
    ::chmod(record_file.c_str(), 0666);
    ::chmod(apps.c_str(), 0555);
    std::string message;
    // Root passes the 0555 mode, so the refusal can only be seen as another user.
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
            // If the user cannot be changed, exit code 2 fails the parent's assertion, so the
            // install never runs as root.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(2);
            auto installed = make_updater().install(release);
            // The child reports through the pipe as text, since a Result cannot cross processes.
            std::string text = installed ? "installed" : installed.error().message;
            (void)!::write(pipe_ends[1], text.data(), text.size());
            ::_exit(0);
        }
        ::close(pipe_ends[1]);
        char buffer[512];
        ssize_t got = 0;
        // Reads until the child's write end closes at _exit; the parent closed its own copy first,
        // or this loop would never end.
        while ((got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0)
            message.append(buffer, static_cast<std::size_t>(got));
        ::close(pipe_ends[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Exit 0 means the install ran as the other user; 2 means the user could not be changed.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ::chmod(apps.c_str(), 0755);
    // The folder's writability is judged before any download, as requests() staying 0 shows.
    EXPECT_EQ(message, "Cannot install the update: the folder " + apps.string() + " is not writable.");
    expect_unchanged();
    EXPECT_EQ(server.requests(), 0);
}

TEST_F(UpdaterTest, AFolderThatIsNotTheProgramsOwnIsNeverReplaced)
{
    // The program copied into a folder of the user's, beside scripts of theirs.
    write_file(program_dir / "backup.sh", "#!/bin/sh\nrsync -a ~ /mnt/backup\n");
    write_file(program_dir / "notes.txt", "the user's notes");
    auto [package, signature] = signed_package(release_entries(), credentials().release_keys);
    publish("1.2.0", package, signature);
    const fs::path marker = program_dir / std::string(RELEASE_MARKER);
    // Three ways the marker is not a plain file: missing, a link to the user's notes, or a folder.
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        { "no marker", [&] { fs::remove(marker); } },
        { "a link as the marker", [&] { fs::create_symlink("notes.txt", marker); } },
        { "a folder as the marker", [&] { fs::create_directory(marker); } },
    };
    for (const auto& [what, make] : cases) {
        // Cleared first, since the previous case left a link or a folder there.
        fs::remove_all(marker);
        make();
        // Taken again each time, so the marker as this case made it is part of what must not
        // change.
        before = folder_snapshot(program_dir);
        const int requests = server.requests();
        auto installed = check_and_install();
        ASSERT_FALSE(installed) << what;
        EXPECT_EQ(installed.error().message,
            "This copy of Velmorin is not in a folder of its own; install the update by hand.")
            << what;
        expect_unchanged();
        // The document only: the package is not fetched.
        EXPECT_EQ(server.requests(), requests + 1) << what;
    }
}

// A user who unpacks the package in a folder of theirs: a release in its one folder makes a
// folder of its own there, and the update replaces that alone. The flat packages of earlier
// releases put the program among the user's files, which the update then refuses to touch.
TEST_F(UpdaterTest, APackageUnpackedWithTarAmongTheUsersFilesLeavesThemWhereTheyAre)
{
    struct Case {
        std::string what;
        Layout layout;
        std::string refusal;
    };
    const Case cases[] = {
        { "in its one folder", Layout::OneFolder, "" },
        { "flat", Layout::Flat,
            "This folder holds files that are not Velmorin's (photos); install the update by hand." },
    };
    // Each case gets its own place, install stage and release stage, suffixed 1 and 2.
    int index = 0;
    for (const auto& c : cases) {
        const auto place = home.root() / ("place-" + std::to_string(++index));
        const auto downloads = place / "Downloads";
        // The user's files are in Downloads before the package is unpacked there.
        write_file(downloads / "thesis.odt", "the thesis");
        write_file(downloads / "photos" / "beach.jpg", "a photo");
        const auto users = folder_snapshot(downloads);
        // The installed program is 1.1.9 in the case's layout; the offered release is always in
        // its one folder.
        const auto unpacked
            = pack_with_tar("1.1.9", c.layout, home.root() / ("installed-" + std::to_string(index)));
        // Unpacked with the real tar: OneFolder makes Downloads/velmorin, while Flat puts
        // velmorin, bin, the notices and the marker straight into Downloads.
        run_tool("/usr/bin/tar", { "-C", downloads.string(), "-xzf", unpacked.string() });
        const auto folder = c.layout == Layout::OneFolder ? downloads / "velmorin" : downloads;
        write_update_settings(folder, credentials().certificates.ca_file);
        // program_file now points at the unpacked program, and options() reads it, so the updater
        // runs as that program.
        program_file = folder / "velmorin";
        const auto at_start = folder_snapshot(downloads);

        const auto release
            = pack_with_tar("1.2.0", Layout::OneFolder, home.root() / ("release-" + std::to_string(index)));
        // Signed with the defaults: prehashed, with minisign's own trusted comment naming the
        // package file.
        publish("1.2.0", read_file(release), minisign_sign(release, credentials().release_keys));
        auto installed = check_and_install();
        if (c.refusal.empty()) {
            ASSERT_TRUE(installed) << c.what << ": " << installed.error().message;
            EXPECT_EQ(read_file(program_file), "the program at 1.2.0") << c.what;
            installed = Error{ "the old program has ended" };
            remove_leftovers();
            // Only the user's two entries and the program's folder: no previous folder is left.
            EXPECT_EQ(names_in(downloads), (std::set<std::string>{ "photos", "thesis.odt", "velmorin" }))
                << c.what;
            // The new folder holds what the release packed, including the marker that ls -A wrote.
            EXPECT_EQ(names_in(folder),
                (std::set<std::string>{ "velmorin", "THIRD_PARTY_NOTICES.txt", "bin", ".velmorin-release" }))
                << c.what;
        } else {
            ASSERT_FALSE(installed) << c.what;
            EXPECT_EQ(installed.error().message, c.refusal) << c.what;
            // Flat: the refusal changes nothing in Downloads, including the unpacked program.
            EXPECT_EQ(folder_snapshot(downloads), at_start) << c.what;
        }
        // The user's files are where they were, as they were, and nothing of the update's is
        // left beside them.
        auto now = folder_snapshot(downloads);
        // now[name] inserts an empty entry for a name that is gone, which then fails the
        // comparison.
        for (const auto& [name, entry] : users)
            EXPECT_EQ(now[name], entry) << c.what << ": " << name;
        // The stages were made under home's root, not in place, so place holds Downloads alone.
        EXPECT_EQ(names_in(place), std::set<std::string>{ "Downloads" }) << c.what;
    }
}

TEST_F(UpdaterTest, TheUsersFilesInTheProgramsFolderStopTheUpdateBeforeAnyDownload)
{
    // A file and a folder of the user's, though the refusal below names only photos.
    write_file(program_dir / "thesis.odt", "the thesis");
    write_file(program_dir / "photos" / "beach.jpg", "a photo");
    before = folder_snapshot(program_dir);
    auto [package, signature] = signed_package(release_entries(), credentials().release_keys);
    publish("1.2.0", package, signature);
    const OfferedRelease release{ "1.2.0", "", server.url("/velmorin.tar.gz"), signature };

    // Installed with no check first; the folder is judged before the package is fetched.
    auto installed = make_updater().install(release);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message,
        "This folder holds files that are not Velmorin's (photos); install the update by hand.");
    expect_unchanged();
    EXPECT_EQ(server.requests(), 0);

    // Once they have gone, the same folder updates.
    fs::remove(program_dir / "thesis.odt");
    fs::remove_all(program_dir / "photos");
    // The same release, now installed, since only the marker's files and updater.json remain.
    installed = make_updater().install(release);
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ(read_file(program_file), "the program at 1.2.0");
}

TEST_F(UpdaterTest, TheUpdateSettingsAndTheFolderOfTheirCaFileAreTheProgramsOwn)
{
    struct Case {
        std::string ca_file;
        std::string copied_to;
        std::string entry;
    };
    // Three ways to name the CA file inside the folder: through a subfolder with ./ in front, two
    // subfolders down, and at the top. entry is the top-level name it makes.
    const Case cases[] = {
        { "./certs/test-ca.pem", "certs/test-ca.pem", "certs" },
        { "certs/tls/test-ca.pem", "certs/tls/test-ca.pem", "certs" },
        { "test-ca.pem", "test-ca.pem", "test-ca.pem" },
    };
    auto [package, signature] = signed_package(release_entries(), credentials().release_keys);
    publish("1.2.0", package, signature);
    for (const auto& c : cases) {
        // Each case starts from a fresh folder, which also clears the previous case's leftovers.
        make_program_folder();
        name_ca_file(c.ca_file, c.copied_to);
        before = folder_snapshot(program_dir);

        auto installed = check_and_install();
        ASSERT_TRUE(installed) << c.ca_file << ": " << installed.error().message;
        // Not carried into the new folder, and gone with the previous one.
        EXPECT_FALSE(fs::exists(program_dir / "updater.json")) << c.ca_file;
        // The CA file's top-level folder, or the file itself, is not carried into the new folder
        // either.
        EXPECT_FALSE(fs::exists(program_dir / c.entry)) << c.ca_file;
        // The previous folder keeps the settings and the CA file until it is removed.
        EXPECT_EQ(folder_snapshot(installed->previous), before) << c.ca_file;
        installed = Error{ "the old program has ended" };
        remove_leftovers();
        EXPECT_EQ(names_in(apps), std::set<std::string>{ "velmorin" }) << c.ca_file;
    }
}

// The folder of a CA file counts as the program's own only while it holds that file alone and
// the settings name it by a plain path inside: removing it must take nothing else with it.
TEST_F(UpdaterTest, AFolderOfTheUsersThatTheCaFileNamesStopsTheUpdate)
{
    struct Case {
        std::string what;
        std::string ca_file;
        std::string copied_to;
        std::string users_file;
        std::string foreign;
    };
    // An absolute path, though it leads to a file inside the folder.
    const auto absolute = (program_dir / "certs" / "test-ca.pem").string();
    // Each case is refused with its top-level entry named. A path through .., out and back, or an
    // absolute path does not count as a plain path inside, even where it reaches the same file. A
    // folder that holds more than the CA file is the user's.
    const Case cases[] = {
        { "a path through ..", "Documents/../Documents/test-ca.pem", "Documents/test-ca.pem",
            "Documents/thesis.odt", "Documents" },
        { "a folder that holds more", "Documents/test-ca.pem", "Documents/test-ca.pem",
            "Documents/thesis.odt", "Documents" },
        { "more two levels down", "certs/tls/test-ca.pem", "certs/tls/test-ca.pem", "certs/thesis.odt",
            "certs" },
        { "a folder named as the CA file", "Documents", "", "Documents/thesis.odt", "Documents" },
        { "a path through .. to a folder that holds the CA file alone", "certs/../certs/test-ca.pem",
            "certs/test-ca.pem", "", "certs" },
        { "a path out of the folder and back", "../velmorin/certs/test-ca.pem", "certs/test-ca.pem", "",
            "certs" },
        { "an absolute path", absolute, "certs/test-ca.pem", "", "certs" },
    };
    auto [package, signature] = signed_package(release_entries(), credentials().release_keys);
    publish("1.2.0", package, signature);
    const OfferedRelease release{ "1.2.0", "", server.url("/velmorin.tar.gz"), signature };
    for (const auto& c : cases) {
        make_program_folder();
        name_ca_file(c.ca_file, c.copied_to);
        if (!c.users_file.empty())
            write_file(program_dir / c.users_file, "the user's");
        before = folder_snapshot(program_dir);

        // Installed without a check, so the refusal comes before any request.
        auto installed = make_updater().install(release);
        ASSERT_FALSE(installed) << c.what;
        EXPECT_EQ(installed.error().message,
            "This folder holds files that are not Velmorin's (" + c.foreign
                + "); install the update by hand.")
            << c.what;
        expect_unchanged();
        EXPECT_EQ(server.requests(), 0) << c.what;
    }
}

TEST_F(UpdaterTest, APreviousFolderThatGainedAFileOfTheUsersStaysWhereTheLogSays)
{
    struct Case {
        std::string saved_as;
        std::string foreign;
    };
    // Saved there while the update ran: beside the program, or beside the CA file in its folder.
    const Case cases[] = {
        { "thesis.odt", "thesis.odt" },
        { "certs/thesis.odt", "certs" },
    };
    auto [package, signature] = signed_package(release_entries(), credentials().release_keys);
    publish("1.2.0", package, signature);
    for (const auto& c : cases) {
        make_program_folder();
        // certs holds the CA file alone and the settings name it plainly, so certs counts as the
        // program's own.
        name_ca_file("certs/test-ca.pem", "certs/test-ca.pem");
        auto installed = check_and_install();
        ASSERT_TRUE(installed) << c.saved_as << ": " << installed.error().message;
        const auto previous = installed->previous;
        // Saved after the swap, in the previous folder, as the user might while the update ran.
        write_file(previous / c.saved_as, "the thesis");
        installed = Error{ "the old program has ended" };

        // The decision shows only on stderr, so stderr is captured around remove_leftovers.
        testing::internal::CaptureStderr();
        remove_leftovers();
        const auto log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(read_file(previous / c.saved_as), "the thesis") << c.saved_as;
        // The old program stays too: nothing is removed from a folder that holds a foreign file.
        EXPECT_EQ(read_file(previous / "velmorin"), "the program at 1.1.9") << c.saved_as;
        // foreign is the top-level entry, so it is certs when the file is inside certs, which then
        // holds more than the CA file.
        EXPECT_EQ(log,
            "updater: the previous version's folder holds files that are not Velmorin's (" + c.foreign
                + "); it stays at " + previous.string() + "\n");
    }
}

TEST_F(UpdaterTest, OnlyWhatAnUpdateRecordedIsRemovedAsItsLeftovers)
{
    // The user's, with the names that updates used to remove.
    write_file(apps / ".velmorin.old" / "notes.txt", "the user's");
    write_file(apps / ".velmorin.update" / "notes.txt", "the user's");
    write_file(apps / ".velmorin.download-abc123", "the user's");
    const auto users = folder_snapshot(apps);
    // What an interrupted update made, as its record says.
    const auto download = apps / ".velmorin.download-0123456789abcdef";
    const auto unpacked = apps / ".velmorin.unpack-0123456789abcdef";
    const auto release = apps / ".velmorin.update-0123456789abcdef";
    write_file(download, "partial");
    write_file(unpacked / "velmorin", "partial");
    // A copy of the program's folder, marker included, standing for the previous folder of an
    // interrupted swap.
    fs::copy(program_dir, release, fs::copy_options::recursive);
    {
        // Opened and written inside a block, so the UpdateRecord is gone before remove_leftovers
        // reads the file.
        auto record = UpdateRecord::open(record_file);
        ASSERT_TRUE(record) << record.error().message;
        // Two lists: what the update made (the download and the unpack folder), and release
        // folders (the previous folder and .velmorin.old).
        ASSERT_TRUE(record->write({ { download, unpacked }, { release, apps / ".velmorin.old" } }));
    }

    // A start removes what the record names...
    remove_leftovers();
    EXPECT_FALSE(fs::exists(download));
    EXPECT_FALSE(fs::exists(unpacked));
    EXPECT_FALSE(fs::exists(release));
    // ...but not a folder of the user's that it names, nor anything else.
    EXPECT_EQ(folder_snapshot(apps), users);

    // An install, and the new program's start after it.
    auto [package, signature] = signed_package(release_entries(), credentials().release_keys);
    publish("1.2.0", package, signature);
    auto installed = check_and_install();
    ASSERT_TRUE(installed) << installed.error().message;
    installed = Error{ "the old program has ended" };
    remove_leftovers();
    // The install's previous folder is gone too, and the user's three entries remain.
    EXPECT_EQ(names_in(apps),
        (std::set<std::string>{
            "velmorin", ".velmorin.old", ".velmorin.update", ".velmorin.download-abc123" }));
    auto now = folder_snapshot(apps);
    for (const auto& [name, entry] : users) {
        // Entries under the program's own folder changed with the install, so only the others are
        // compared.
        if (!name.starts_with("velmorin")) {
            EXPECT_EQ(now[name], entry) << name;
        }
    }
}

// A record names only what the updater makes beside the program's folder, with an update's token:
// anything else it names stays where it is, whatever it holds, and the log says so.
TEST_F(UpdaterTest, ARecordThatNamesAnythingElseLeavesItInPlace)
{
    const auto documents = home.root() / "Documents";
    const auto copy = home.root() / "opt" / "velmorin";
    // Sixteen hexadecimal digits, the same form as the rightful leftover below.
    const auto token = std::string("0123456789abcdef");
    struct Case {
        std::string what;
        std::string list;
        Json entry;
    };
    // list picks which of the record's two lists gets the entry; every entry here is logged and
    // left alone.
    const Case cases[] = {
        { "a folder outside the program's parent", "made", documents.string() },
        { "a release outside the program's parent", "release_folders", copy.string() },
        { "a path through ..", "made",
            (apps / (".velmorin.unpack-" + token) / ".." / ".." / "Documents").string() },
        { "the program's folder", "made", program_dir.string() },
        { "the program's folder as a release folder", "release_folders", program_dir.string() },
        { "a folder of the user's beside it", "made", (apps / "notes").string() },
        { "another program's name", "made", (apps / (".other.download-" + token)).string() },
        { "a token the updater does not make", "made", (apps / ".velmorin.download-abc123").string() },
        { "a release folder's name among what is removed whole", "made",
            (apps / (".velmorin.update-" + token)).string() },
        { "something inside a leftover", "made",
            (apps / (".velmorin.unpack-" + token) / "velmorin").string() },
        { "a relative name", "made", ".velmorin.download-" + token },
        { "not a text", "made", 42 },
    };
    for (const auto& c : cases) {
        // Everything is rebuilt for each case: the user's files and things named like leftovers,
        // all of which must survive.
        make_program_folder();
        fs::remove_all(documents);
        fs::remove_all(copy.parent_path());
        write_file(documents / "thesis.odt", "the thesis");
        fs::create_directories(copy.parent_path());
        fs::copy(program_dir, copy, fs::copy_options::recursive);
        write_file(apps / "notes" / "todo.txt", "the user's");
        write_file(apps / (".other.download-" + token), "another program's");
        write_file(apps / ".velmorin.download-abc123", "the user's");
        write_file(apps / (".velmorin.update-" + token) / "notes.txt", "the user's");
        write_file(apps / (".velmorin.unpack-" + token) / "velmorin", "the user's");
        // Snapshot of everything under home's root, so a removal anywhere shows.
        auto world = folder_snapshot(home.root());
        // Beside it, a leftover the record rightly names, which goes.
        const auto download = apps / ".velmorin.download-fedcba9876543210";
        write_file(download, "partial");
        // A record that names the rightful download; each case adds one more entry.
        Json record{ { "made", Json::array({ download.string() }) }, { "release_folders", Json::array() } };
        record[c.list].push_back(c.entry);
        write_file(record_file, record.dump());

        testing::internal::CaptureStderr();
        remove_leftovers();
        const auto log = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(fs::exists(download)) << c.what;
        auto now = folder_snapshot(home.root());
        // The record file is left out of the comparison, so only the files it names are judged.
        world.erase(record_file.filename().string());
        now.erase(record_file.filename().string());
        EXPECT_EQ(now, world) << c.what;
        // dump() quotes a text entry, so the log shows the entry as JSON: a path in quotes, and 42
        // as it is.
        EXPECT_EQ(log,
            "updater: ignored " + c.entry.dump()
                + " in the update record: it is not a name an update makes beside " + program_dir.string()
                + "\n")
            << c.what;
    }
}

TEST_F(UpdaterTest, OnlyAReleaseSignedForTheOfferedVersionIsInstalled)
{
    struct Case {
        std::string what;
        std::string signed_as;
        std::string offered_as;
    };
    // The trusted comment names velmorin-<signed_as>.tar.gz. 11.2.0 and 1.2.0 each contain the
    // other's text, so only a whole-name match refuses both cases.
    const Case cases[] = {
        { "a downgrade offered as a newer release", "1.0.0", "9.9.9" },
        { "an older release replayed as the next one", "1.1.0", "1.2.0" },
        { "a release whose version holds the offered one", "11.2.0", "1.2.0" },
        { "a release held inside the offered version", "1.2.0", "11.2.0" },
    };
    for (const auto& c : cases) {
        auto [package, signature] = signed_package(
            release_entries(), credentials().release_keys, SignatureForm::Prehashed, c.signed_as);
        // The package file name must be a tab-separated field of minisign's own comment, since the
        // refusal depends on it.
        ASSERT_NE(signature.find("\tfile:velmorin-" + c.signed_as + ".tar.gz"), std::string::npos);
        publish(c.offered_as, package, signature);
        const int requests = server.requests();
        auto installed = check_and_install();
        ASSERT_FALSE(installed) << c.what;
        EXPECT_EQ(installed.error().message,
            "The update's signature is for another release than " + c.offered_as + ".")
            << c.what;
        expect_unchanged();
        // Only the document was fetched: the signature's comment, which the document carries, is
        // judged before the download.
        EXPECT_EQ(server.requests(), requests + 1) << c.what;
    }
}

// The release's program is a script that stands for the new program; `let_go` gives the port
// it is to report.
class HandOverTest : public UpdaterTest {
protected:
    // Writes the shell's process id to pid_file so the test can find and end the process.
    std::string writes_pid() const { return "#!/bin/sh\necho $$ > " + pid_file.string() + "\n"; }
    // What the program does once its bridge listens on `port`.
    static std::string reports(std::uint16_t port)
    {
        // Writes the port and a newline to the descriptor whose number the variable holds; for
        // port 23456 the line is echo 23456 with output sent to that descriptor.
        return "echo " + std::to_string(port) + " >&\"$" + HAND_OVER_FD_VARIABLE + "\"\n";
    }

    // The script becomes the program's content, entry 1, so the installed release runs it.
    Result<SwappedRelease> install_program(const std::string& script)
    {
        auto entries = release_entries();
        entries[1].content = script;
        auto [package, signature] = signed_package(entries, credentials().release_keys);
        publish("1.2.0", package, signature);
        return check_and_install();
    }

    Updater make_updater_with(HandOverSteps steps, std::chrono::milliseconds deadline)
    {
        auto with_deadline = options();
        // Bounds how long the new program has to report before the update is undone.
        with_deadline.hand_over_deadline = deadline;
        return Updater(with_deadline, events, std::move(steps));
    }

    // Steps that only record their order. let_go hands out this fixture's port as the one the new
    // program must report, and take_back and end succeed.
    HandOverSteps recorded_steps()
    {
        HandOverSteps steps;
        steps.let_go = [this]() -> Result<std::uint16_t> {
            calls.push_back("let go");
            return port;
        };
        steps.take_back = [this]() -> Result<void> {
            calls.push_back("take back");
            return {};
        };
        steps.end = [this] { calls.push_back("end"); };
        return steps;
    }

    // The process id the script wrote, once it has.
    pid_t script_pid()
    {
        pid_t pid = 0;
        // pid stays 0 until the file holds a number; if it never does, the expectation fails and 0
        // is returned.
        EXPECT_TRUE(wait_until([&] {
            std::istringstream(read_file(pid_file)) >> pid;
            return pid > 0;
        }));
        return pid;
    }

    // Found free when the fixture is built; the failure test binds its other program to it.
    std::uint16_t port = free_loopback_port();
    fs::path pid_file = home.root() / "new-program.pid";
    std::vector<std::string> calls;
};

TEST_F(HandOverTest, TheOldProgramEndsOnceTheNewOneAnswersAndItsFolderGoesOnlyAfterThat)
{
    // It reports a moment after it starts.
    auto swapped = install_program(writes_pid() + "sleep 1\n" + reports(port) + "exec sleep 600\n");
    ASSERT_TRUE(swapped) << swapped.error().message;
    const auto previous = swapped->previous;

    auto steps = recorded_steps();
    std::future<void> removed;
    steps.end = [&] {
        calls.push_back("end");
        // What the new program does once it serves, while this one has not ended yet.
        removed = std::async(std::launch::async, [this] { remove_leftovers(); });
        EXPECT_EQ(removed.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
        EXPECT_EQ(folder_snapshot(previous), before);
    };
    auto updater = make_updater_with(std::move(steps), std::chrono::seconds(60));
    // hand_over takes the swapped release and, on success, calls only let_go and end, never
    // take_back.
    auto handed = updater.hand_over(std::move(*swapped));
    ASSERT_TRUE(handed) << handed.error().message;
    EXPECT_EQ(calls, (std::vector<std::string>{ "let go", "end" }));

    // The removal finishes once hand_over has returned and the release it took is gone.
    ASSERT_EQ(removed.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(names_in(apps), std::set<std::string>{ "velmorin" });
    // The script is now the program in place.
    EXPECT_EQ(read_file(program_file).substr(0, 9), "#!/bin/sh");

    // Left running by the hand-over: this test is still its parent.
    pid_t pid = script_pid();
    // Signal 0 only checks that the process exists.
    EXPECT_EQ(::kill(pid, 0), 0);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

TEST_F(HandOverTest, ANewProgramThatEndsOrDoesNotReportThePortIsUndone)
{
    struct Case {
        std::string what;
        std::string script;
        std::chrono::milliseconds deadline;
        std::string message;
    };
    // A port different from port that stays in range: 65535 steps down instead of up.
    const std::uint16_t other_port = port == 65535 ? port - 1 : port + 1;
    // The deadline of 1500 ms appears in the message as 2 seconds. Scripts that end at once write
    // no pid file.
    const Case cases[] = {
        { "ends at once", "#!/bin/sh\nexit 3\n", std::chrono::seconds(60),
            "The new version ended before it served (exit code 3). The update was undone." },
        { "killed", writes_pid() + "kill -9 $$\n", std::chrono::seconds(60),
            "The new version ended before it served (signal 9). The update was undone." },
        { "never reports", writes_pid() + "exec sleep 600\n", std::chrono::milliseconds(1500),
            "The new version did not answer within 2 seconds. The update was undone." },
        // As when another program took the port meanwhile and the new one took another.
        { "reports another port", writes_pid() + reports(other_port) + "exec sleep 600\n",
            std::chrono::seconds(60),
            "The new version serves on port " + std::to_string(other_port) + ", not on "
                + std::to_string(port) + ". The update was undone." },
        { "reports something else",
            writes_pid() + "echo ready >&\"$" + std::string(HAND_OVER_FD_VARIABLE) + "\"\nexec sleep 600\n",
            std::chrono::seconds(60),
            "The new version reported something other than the port it serves on. The update was undone." },
    };
    // Another program answers HTTP on the port all along: an answer there is not the new
    // program's.
    httplib::Server other_program;
    // Answers 200 on every path, so the new program's success can come only from its report on the
    // descriptor, not from the port answering.
    other_program.Get(".*", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("{\"status\":\"ok\"}", "application/json");
    });
    // Bound before serving, so the port is taken before the cases run; listen_after_bind then
    // serves on its own thread.
    ASSERT_TRUE(other_program.bind_to_port("127.0.0.1", port));
    std::thread serving([&] { other_program.listen_after_bind(); });
    ASSERT_TRUE(wait_until([&] { return other_program.is_running(); }));
    // Makes sure the other program answers before any case runs.
    httplib::Client probe("127.0.0.1", port);
    auto answer = probe.Get("/");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200);

    for (const auto& c : cases) {
        // Removed so that the previous case's pid is not taken for this one's.
        fs::remove(pid_file);
        calls.clear();
        auto swapped = install_program(c.script);
        ASSERT_TRUE(swapped) << c.what << ": " << swapped.error().message;
        auto updater = make_updater_with(recorded_steps(), c.deadline);
        auto handed = updater.hand_over(std::move(*swapped));
        ASSERT_FALSE(handed) << c.what;
        EXPECT_EQ(handed.error().message, c.message) << c.what;
        // Each failure takes back after letting go, and end is never called.
        EXPECT_EQ(calls, (std::vector<std::string>{ "let go", "take back" })) << c.what;
        // The previous program is back in place; the new folder is gone.
        expect_unchanged();
        // Only scripts that wrote a pid ran long enough to check; their process must no longer
        // exist.
        if (fs::exists(pid_file)) {
            pid_t pid = script_pid();
            EXPECT_NE(::kill(pid, 0), 0) << c.what << ": the new program still runs";
        }
    }
    // stop ends listen_after_bind, and the thread is joined before the server goes out of scope.
    other_program.stop();
    serving.join();
}

TEST_F(HandOverTest, ANewFolderThatGainedAFileStaysWhenTheHandOverFails)
{
    // It saves a file in its folder, then ends before it serves.
    auto swapped = install_program("#!/bin/sh\necho \"the user's notes\" > notes.txt\nexit 3\n");
    ASSERT_TRUE(swapped) << swapped.error().message;
    auto updater = make_updater_with(recorded_steps(), std::chrono::seconds(60));

    testing::internal::CaptureStderr();
    auto handed = updater.hand_over(std::move(*swapped));
    const auto log = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(handed);
    EXPECT_EQ(handed.error().message,
        "The new version ended before it served (exit code 3). The update was undone.");
    // The previous program is back as it was.
    EXPECT_EQ(folder_snapshot(program_dir), before);
    auto names = names_in(apps);
    // The program's folder and one more: the new folder, kept because of the file it gained.
    ASSERT_EQ(names.size(), 2u);
    names.erase("velmorin");
    // The name left is the kept folder, whatever its token.
    const auto kept = apps / *names.begin();
    EXPECT_EQ(read_file(kept / "notes.txt"), "the user's notes\n");
    EXPECT_EQ(read_file(kept / "THIRD_PARTY_NOTICES.txt"), "notices 1.2.0");
    EXPECT_EQ(log,
        "updater: the new version's folder holds files that are not Velmorin's (notes.txt); it stays at "
            + kept.string() + "\n");
}

} // namespace

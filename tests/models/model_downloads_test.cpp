/*
 * Tests the download engine: its pure helpers, for reading a length, finding a disk-space
 * shortfall, computing a progress percent and deciding whether an address is allowed, and
 * start_download run against loopback servers. Each download test builds a server whose handler
 * scripts the answer, starts the download under a key in a fresh TempHome, and waits through
 * finished_download for that key's final event. It then checks the event sequence, the destination
 * and the ".part" file next to it. Success replaces the destination only at the end. The failure
 * cases expect no ".part", the old file unchanged and the key unregistered.
 */
#include "models/download_events.h"
#include "models/model_file_server.h"
#include "modules/models/model_downloads.h"
#include "support/https/https_server.h"
#include "support/loopback_port.h"
#include "support/temp_home.h"

#include <atomic>
#include <future>
#include <glib.h>
#include <gtest/gtest.h>

using namespace velmorin;
using namespace velmorin::test_support;
namespace fs = std::filesystem;

namespace {

// 1,048,576 bytes.
constexpr std::uint64_t MIB = 1'048'576;
// A language model of any size the tests serve, with no checksum of its own, from a mirror.
constexpr ModelCheck GGUF_CHECK{ .format = ModelFormat::Gguf,
    .sha1 = std::nullopt,
    .max_bytes = 1024 * MIB,
    .announced_sha256 = AnnouncedSha256::IfAnnounced };

// The exact bytes serve_body sends for `size`, to compare against the saved file.
std::string pattern_body(std::uint64_t size)
{
    std::string body(size, '\0');
    for (std::uint64_t i = 0; i < size; ++i)
        body[i] = ModelFileConnection::body_byte(i);
    return body;
}

// Reports a fixed free-space figure, or none for an unknown one, so refusals can be tested without
// filling a disk.
class FixedDiskSpace final : public DiskSpace {
public:
    explicit FixedDiskSpace(std::optional<std::uint64_t> available)
        : m_available(available)
    {
    }
    std::optional<std::uint64_t> available_bytes(const fs::path&) const override { return m_available; }

private:
    std::optional<std::uint64_t> m_available;
};

// "/hop/N" redirects N more times, each hop with a small body of its own, then serves `size`
// bytes, without a length when `with_length` is false.
ModelFileServer::Handler hops_then_body(std::uint64_t size, bool with_length)
{
    return [size, with_length](const std::string& path, ModelFileConnection& connection) {
        // The hop count is the last path segment: "/hop/5" answers 302 to "/hop/4", and so on down
        // to "/hop/0", which serves the body.
        int left = std::stoi(path.substr(path.rfind('/') + 1));
        if (left > 0) {
            connection.send(
                response_head("302 Found", "5", "Location: /hop/" + std::to_string(left - 1) + "\r\n")
                + "moved");
            return;
        }
        // An empty length value means no known length for the download.
        if (connection.send(response_head("200 OK", with_length ? std::to_string(size) : "")))
            connection.send_body(size);
    };
}

} // namespace

TEST(ModelDownloads, ContentLengthReadsOnlyAPlainUnsignedNumber)
{
    // A single leading plus and leading zeros are accepted. The largest 64-bit value parses, and
    // one more yields 0. Zero therefore stands both for a real "0" and for anything rejected.
    const std::pair<std::string_view, std::uint64_t> cases[] = {
        { "10485760", 10'485'760 },
        { "+5000000000", 5'000'000'000 },
        { "0", 0 },
        { "007", 7 },
        { "18446744073709551615", 18'446'744'073'709'551'615ULL },
        { "18446744073709551616", 0 },
        { "99999999999999999999", 0 },
        { "-5", 0 },
        { "", 0 },
        { "+", 0 },
        { "12abc", 0 },
        { "1 2", 0 },
        { "++1", 0 },
        { "0x10", 0 },
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(parse_content_length(value), expected) << value;
}

TEST(ModelDownloads, SpaceNeededNeverWrapsAround)
{
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    const struct {
        std::uint64_t total;
        std::uint64_t available;
        std::optional<std::string> refusal;
    } cases[] = {
        { 10 * MIB, 100 * MIB, "Not enough disk space. 210 MB needed, 100 MB free." },
        { 10 * MIB, 210 * MIB, std::nullopt },
        { 10 * MIB, 210 * MIB - 1, "Not enough disk space. 210 MB needed, 209 MB free." },
        { most, 1024 * MIB, "Not enough disk space. 17592186044615 MB needed, 1024 MB free." },
        { most - 1, most - 1, "Not enough disk space. 17592186044615 MB needed, 17592186044415 MB free." },
        { most, most, "Not enough disk space. 17592186044615 MB needed, 17592186044415 MB free." },
        { most - 210 * MIB, most, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(disk_space_shortfall(c.total, c.available), c.refusal) << c.total << " " << c.available;
}

TEST(ModelDownloads, PercentHasOneDecimalAndStopsAtHundred)
{
    const struct {
        std::uint64_t downloaded;
        std::uint64_t total;
        double percent;
    } cases[] = {
        { 1, 3, 33.3 },
        { 2, 3, 66.7 },
        { 1, 2000, 0.1 },
        { 1, 3000, 0.0 },
        { 999, 1000, 99.9 },
        { 9999, 10000, 100.0 },
        { 5, 4, 100.0 },
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(progress_percent(c.downloaded, c.total), c.percent)
            << c.downloaded << "/" << c.total;
    // Dumps as "100.0", not "100", so the value must be a double.
    EXPECT_EQ(Json(progress_percent(1, 1)).dump(), "100.0");
}

TEST(ModelDownloads, SystemDiskSpaceAnswersForRealFoldersOnly)
{
    TempHome home;
    // An existing folder reports some free space, and a missing one reports none.
    EXPECT_GT(system_disk_space()->available_bytes(home.root()).value_or(0), 0u);
    EXPECT_FALSE(system_disk_space()->available_bytes(home.root() / "missing"));
}

TEST(ModelDownloads, BodyArrivesWithThrottledProgressAndReplacesTheFileOnlyAtTheEnd)
{
    // 10,485,760 + 12,345 = 10,498,105 bytes, the figure in the finalizing event.
    const std::uint64_t size = 10 * MIB + 12'345;
    ModelFileServer server(
        [&](const std::string&, ModelFileConnection& connection) { serve_body(connection, size); });
    TempHome home;
    auto destination = home.root() / "models" / "whole.gguf";
    write_file(destination, "old model");
    // A larger leftover from an earlier run must not survive in the new file.
    write_file(fs::path(destination) += ".part", "");
    // A 20 MiB leftover would show through if the new file were written over it without truncating
    // first.
    fs::resize_file(fs::path(destination) += ".part", 20 * MIB);

    const std::string key = "whole.gguf";
    start_download(download_sink(), server.address("/m"), destination, key, GGUF_CHECK);
    auto events = finished_download(key);

    // Start, at least one progress event, finalizing, and complete.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(
        events.front().payload.dump(), R"({"message":"Downloading whole.gguf...","model":"whole.gguf"})");
    EXPECT_EQ(events.back().name, "download-complete");
    EXPECT_EQ(events.back().payload.dump(), R"({"message":"Model whole.gguf ready!","model":"whole.gguf"})");
    auto finalizing = events[events.size() - 2];
    EXPECT_EQ(finalizing.payload.dump(),
        R"({"downloaded":10498105,"model":"whole.gguf","percent":100.0,"phase":"finalizing","total":10498105})");

    // The first block always reports; later ones only after half a point more.
    std::vector<RecordedEvent> progress(events.begin() + 1, events.end() - 2);
    ASSERT_FALSE(progress.empty());
    // After the first event each one adds at least half a point, so at most 200 more can fit in 0
    // to 100.
    EXPECT_LE(progress.size(), 201u);
    // One 65,536-byte block is about 0.624 points of this body.
    const double block_share = 65'536.0 / static_cast<double>(size) * 100.0;
    double last_share = -1.0;
    std::uint64_t last_downloaded = 0;
    for (const auto& event : progress) {
        EXPECT_EQ(event.name, "download-progress");
        EXPECT_EQ(event.payload["phase"], "downloading");
        EXPECT_EQ(event.payload["total"], size);
        auto downloaded = event.payload["downloaded"].get<std::uint64_t>();
        EXPECT_GT(downloaded, last_downloaded);
        double share = static_cast<double>(downloaded) / static_cast<double>(size) * 100.0;
        // At least half a point since the last event, and at most one block more than that.
        EXPECT_GE(share - last_share, 0.5);
        // The first event is measured from 0, since last_share starts at -1 to let it through.
        EXPECT_LT(share - std::max(last_share, 0.0), 0.5 + block_share);
        EXPECT_DOUBLE_EQ(event.payload["percent"].get<double>(), progress_percent(downloaded, size));
        last_share = share;
        last_downloaded = downloaded;
    }
    EXPECT_EQ(read_file(destination), pattern_body(size));
    EXPECT_FALSE(fs::exists(fs::path(destination) += ".part"));
    // A finished download must free its key.
    EXPECT_FALSE(download_registered(key));
}

TEST(ModelDownloads, FiveRedirectsAreFollowedAndOnlyTheFinalLengthCounts)
{
    ModelFileServer server(hops_then_body(10 * MIB, false));
    TempHome home;
    auto destination = home.root() / "ggml-hops.bin";
    // Five hops are followed. The failure test shows that six are refused.
    start_download(download_sink(), server.address("/hop/5"), destination, "hops", GGUF_CHECK);
    auto events = finished_download("hops");

    // No length: no free-space test, no "downloading" events, one finalizing with total 0.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].payload.dump(),
        R"({"downloaded":10485760,"model":"hops","percent":100.0,"phase":"finalizing","total":0})");
    EXPECT_EQ(events[2].name, "download-complete");
    EXPECT_EQ(fs::file_size(destination), 10 * MIB);
}

TEST(ModelDownloads, EveryFailureLeavesNoPartFileAndTheOldFileAsItWas)
{
    enum class Destination { Existing, Folder, UnderAFile };
    struct Case {
        std::string key;
        ModelFileServer::Handler handler;
        std::string path = "/m";
        std::string message;
        bool finalizing = false;
        Destination destination = Destination::Existing;
    };
    const std::string unreachable
        = "Couldn't reach the download server. Check your internet connection and try again.";
    // Each case scripts one failure. A 404 and a sixth redirect both give the "couldn't reach"
    // message. A 5,000,000-byte body is judged only after it is finalized. The 12,000,000-byte
    // promise receives 11 chunks of hex 100000, which is 1,048,576 bytes each, for 11,534,336
    // bytes. A body cut off after 1 MiB is lost mid-download. A folder as destination fails at the
    // rename, with error 21. A file in the path fails when the ".part" file is created, with error
    // 20.
    Case cases[] = {
        { .key = "missing",
            .handler
            = [](const std::string&,
                  ModelFileConnection& c) { c.send(response_head("404 Not Found", "9") + "not found"); },
            .message = unreachable },
        { .key = "six-hops",
            .handler = hops_then_body(10 * MIB, true),
            .path = "/hop/6",
            .message = unreachable },
        { .key = "small",
            .handler = [](const std::string&, ModelFileConnection& c) { serve_body(c, 5'000'000); },
            .message = "Downloaded file for small is suspiciously small (5000000 bytes). Download aborted.",
            .finalizing = true },
        { .key = "short",
            .handler =
                [](const std::string&, ModelFileConnection& c) {
                    // Chunked framing ends the body early while the length promises more.
                    c.send(response_head("200 OK", "12000000", "Transfer-Encoding: chunked\r\n"));
                    for (int i = 0; i < 11; ++i) {
                        c.send("100000\r\n");
                        c.send_body(MIB, static_cast<std::uint64_t>(i) * MIB);
                        c.send("\r\n");
                    }
                    c.send("0\r\n\r\n");
                },
            .message = "Download incomplete for short: received 11534336 bytes, expected 12000000 bytes",
            .finalizing = true },
        { .key = "cut-off",
            .handler =
                [](const std::string&, ModelFileConnection& c) {
                    if (c.send(response_head("200 OK", "20000000")))
                        c.send_body(MIB);
                },
            .message = "The connection was lost during download. Please retry." },
        { .key = "into-folder",
            .handler = [](const std::string&, ModelFileConnection& c) { serve_body(c, 10 * MIB); },
            .message = "Is a directory (os error 21)",
            .finalizing = true,
            .destination = Destination::Folder },
        { .key = "under-file",
            .handler = [](const std::string&, ModelFileConnection& c) { serve_body(c, 10 * MIB); },
            .message = "Not a directory (os error 20)",
            .destination = Destination::UnderAFile },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.key);
        ModelFileServer server(c.handler);
        TempHome home;
        auto destination = home.root() / (c.key + ".bin");
        if (c.destination == Destination::Existing)
            write_file(destination, "old model");
        if (c.destination == Destination::Folder)
            fs::create_directories(destination);
        if (c.destination == Destination::UnderAFile) {
            write_file(home.root() / "plain", "x");
            destination = home.root() / "plain" / (c.key + ".bin");
        }
        start_download(download_sink(), server.address(c.path), destination, c.key, GGUF_CHECK);
        auto events = finished_download(c.key);

        Json error = { { "cancelled", false }, { "message", c.message }, { "model", c.key } };
        EXPECT_EQ(events.back().name, "download-error");
        EXPECT_EQ(events.back().payload, error);
        bool finalized
            = events.size() >= 2 && events[events.size() - 2].payload.value("phase", "") == "finalizing";
        EXPECT_EQ(finalized, c.finalizing);
        // symlink_status also catches a ".part" left as a dangling link.
        EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(destination) += ".part")));
        // A failure must leave an existing model untouched.
        if (c.destination == Destination::Existing) {
            EXPECT_EQ(read_file(destination), "old model");
        }
        if (c.destination == Destination::Folder) {
            EXPECT_TRUE(fs::is_directory(destination));
        }
        EXPECT_FALSE(download_registered(c.key));
    }
}

TEST(ModelDownloads, UnreachableServerIsReportedAsSuch)
{
    TempHome home;
    // A port that nothing listens on, so the connection is refused at once.
    auto port = free_loopback_port();
    start_download(download_sink(), "http://127.0.0.1:" + std::to_string(port) + "/m", home.root() / "x.bin",
        "refused", GGUF_CHECK);
    EXPECT_EQ(finished_download("refused").back().payload["message"],
        "Couldn't reach the download server. Check your internet connection and try again.");
}

TEST(ModelDownloads, FreeSpaceIsTestedAgainstTheLengthAndTheMargin)
{
    const struct {
        std::string key;
        std::string content_length;
        std::optional<std::uint64_t> available;
        std::optional<std::string> refusal; // none: the download completes
    } cases[] = {
        { "space-short", "10485760", 100 * MIB, "Not enough disk space. 210 MB needed, 100 MB free." },
        { "space-plus", "+5000000000", 1024 * MIB, "Not enough disk space. 4968 MB needed, 1024 MB free." },
        { "space-huge", "18446744073709551615", 1024 * MIB,
            "Not enough disk space. 17592186044615 MB needed, 1024 MB free." },
        { "space-exact", "10485760", 210 * MIB, std::nullopt },
        { "space-unknown", "10485760", std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        bool refused = c.refusal.has_value();
        ModelFileServer server([&](const std::string&, ModelFileConnection& connection) {
            // A refused case sends only the head, since the download is expected to stop before
            // the body.
            if (connection.send(response_head("200 OK", c.content_length)) && !refused)
                connection.send_body(10 * MIB);
        });
        TempHome home;
        auto destination = home.root() / "models" / (c.key + ".gguf");
        // Lengths beyond any model's size reach the free-space test too.
        ModelCheck unbounded = GGUF_CHECK;
        // Removes the size bound, so these lengths reach the space test instead of being refused
        // as too large.
        unbounded.max_bytes = std::numeric_limits<std::uint64_t>::max();
        start_download(download_sink(), server.address("/m"), destination, c.key, unbounded,
            { .disk_space = std::make_shared<FixedDiskSpace>(c.available), .ca_file = std::nullopt });
        auto events = finished_download(c.key);
        if (refused) {
            // Start and error, with nothing in between.
            EXPECT_EQ(events.size(), 2u);
            EXPECT_EQ(events.back().payload["message"], *c.refusal);
        } else {
            EXPECT_EQ(events.back().name, "download-complete");
        }
        EXPECT_EQ(fs::exists(destination), !refused);
        EXPECT_FALSE(fs::exists(fs::path(destination) += ".part"));
    }
}

TEST(ModelDownloads, CancelEndsAStalledDownloadAndASecondStartOfTheKeyIsIgnored)
{
    // The server holds its answer until the test has seen the download end: the cancel must
    // not wait for data, nor for the read time-out.
    const struct {
        std::string key;
        bool head_sent;
    } cases[] = {
        { "held-head.gguf", false },
        { "held-body.gguf", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // The handler blocks on this shared future until LetGo fulfils the promise at the end of
        // the iteration.
        std::promise<void> release;
        auto released = release.get_future().share();
        ModelFileServer server([&](const std::string&, ModelFileConnection& connection) {
            // For "held-body", the head and the first MiB go out before the wait, and the rest
            // follows from offset MIB.
            if (c.head_sent
                && (!connection.send(response_head("200 OK", std::to_string(20 * MIB)))
                    || !connection.send_body(MIB)))
                return;
            released.wait_for(std::chrono::seconds(120));
            if (!c.head_sent && !connection.send(response_head("200 OK", std::to_string(20 * MIB))))
                return;
            connection.send_body(19 * MIB, MIB);
        });
        // Lets the server's handler end before the server is joined, also after a failed check.
        struct LetGo {
            std::promise<void>& release;
            ~LetGo() { release.set_value(); }
        } let_go{ release };
        TempHome home;
        auto destination = home.root() / c.key;
        start_download(download_sink(), server.address("/m"), destination, c.key, GGUF_CHECK);

        // The cancel is sent only once the download is known to be waiting: on the head for one
        // case, and in the body for the other.
        const std::string_view awaited = c.head_sent ? "download-progress" : "download-start";
        EXPECT_TRUE(wait_until([&] {
            for (const auto& event : download_events(c.key)) {
                if (event.name == awaited)
                    return true;
            }
            return false;
        }));
        // Same key, other address and destination: the test expects this second start to be
        // ignored, with no second start event and no other.gguf.part.
        start_download(
            download_sink(), server.address("/other"), home.root() / "other.gguf", c.key, GGUF_CHECK);
        // Returns true only while the key is registered, and false again once its thread has
        // ended.
        EXPECT_TRUE(cancel_download_key(c.key));

        auto events = finished_download(c.key);
        EXPECT_EQ(events.back().payload,
            Json({ { "cancelled", true }, { "message", "Download cancelled." }, { "model", c.key } }));
        int starts = 0;
        for (const auto& event : events)
            starts += event.name == "download-start";
        EXPECT_EQ(starts, 1);
        EXPECT_FALSE(fs::exists(destination));
        EXPECT_FALSE(fs::exists(fs::path(destination) += ".part"));
        EXPECT_FALSE(fs::exists(home.root() / "other.gguf.part"));
        EXPECT_FALSE(cancel_download_key(c.key)) << "the entry is gone with its thread";
    }
}

TEST(ModelDownloads, ASinkThatFailsDoesNotStopTheDownload)
{
    struct ThrowingSink final : EventSink {
        // Every emit throws, so no event ever reaches the test.
        void emit(std::string_view, const Json&) override { throw std::runtime_error("no window listens"); }
    };
    static ThrowingSink sink; // outlives the thread that is still emitting after the rename
    ModelFileServer server([](const std::string&, ModelFileConnection& c) { serve_body(c, 10 * MIB); });
    TempHome home;
    auto destination = home.root() / "unheard.bin";
    start_download(sink, server.address("/m"), destination, "unheard", GGUF_CHECK);
    // With no events to watch, the end of the download is seen through the key being freed.
    EXPECT_TRUE(wait_until([&] { return !download_registered("unheard"); }, std::chrono::seconds(60)));
    EXPECT_EQ(fs::file_size(destination), 10 * MIB);
}

namespace {

// Counts the requests of a loopback server that serves a GGUF body of 10 MiB to every path.
struct CountingModelServer {
    // Atomic because the handler counts on the server's thread while the test reads.
    std::atomic<int> requests{ 0 };
    ModelFileServer server{ [this](const std::string&, ModelFileConnection& connection) {
        ++requests;
        serve_body(connection, 10 * MIB);
    } };
};

// Where `address` (a redirect) leads once the download started at `start` has ended.
std::vector<RecordedEvent> download_through(const std::string& start, const std::string& key,
    const std::optional<fs::path>& ca_file, const fs::path& destination)
{
    // Passes the test certificate authority so the local HTTPS server is trusted, along with the
    // real disk-space source.
    start_download(download_sink(), start, destination, key, GGUF_CHECK,
        { .disk_space = system_disk_space(), .ca_file = ca_file });
    return finished_download(key);
}

std::string hex_digest(GChecksumType type, const std::string& bytes)
{
    // GLib returns lowercase hex. g_autofree frees it after it is copied into the returned string.
    g_autofree char* digest
        = g_compute_checksum_for_data(type, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    return digest;
}

} // namespace

TEST(ModelDownloads, RedirectsLeaveHttpsOnlyForTheHostOfAPlainHttpMirror)
{
    TempHome home;
    auto certificates = make_test_certificates(home.root() / "tls");
    HttpsServer site(certificates);
    CountingModelServer plain;
    CountingModelServer other_port;
    // The port is the text after the last colon of the site.
    const auto plain_port = plain.server.site().substr(plain.server.site().rfind(':') + 1);
    const auto other_port_number = other_port.server.site().substr(other_port.server.site().rfind(':') + 1);

    site.serve("/model", pattern_body(10 * MIB));
    site.redirect("/to-https", site.url("/model"));
    site.redirect("/to-http", plain.server.address("/model"));
    // Filled in only after the server exists, which works because the handler reads it only when a
    // request arrives, after the assignment below.
    std::string mirror_port; // set before the first download
    ModelFileServer mirror([&](const std::string& path, ModelFileConnection& connection) {
        if (path == "/model") {
            serve_body(connection, 10 * MIB);
            return;
        }
        // The mirror itself named in full; the same host on another port; the same port under
        // another name.
        const std::string location = path == "/itself" ? "http://127.0.0.1:" + mirror_port + "/model"
            : path == "/same-host"                     ? "http://127.0.0.1:" + other_port_number + "/model"
                                                       : "http://localhost:" + plain_port + "/model";
        connection.send(response_head("302 Found", "0", "Location: " + location + "\r\n"));
    });
    mirror_port = mirror.site().substr(mirror.site().rfind(':') + 1);

    const struct {
        std::string key;
        std::string start;
        bool completes;
    } cases[] = {
        { "https-to-https", site.url("/to-https"), true },
        { "https-to-http", site.url("/to-http"), false },
        { "mirror-itself", mirror.address("/itself"), true },
        { "mirror-other-port", mirror.address("/same-host"), false },
        { "mirror-other-host", mirror.address("/other-host"), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto destination = home.root() / (c.key + ".gguf");
        auto events = download_through(c.start, c.key, certificates.ca_file, destination);
        if (c.completes) {
            EXPECT_EQ(events.back().name, "download-complete");
            EXPECT_EQ(read_file(destination), pattern_body(10 * MIB));
        } else {
            EXPECT_EQ(events.back().name, "download-error");
            auto message = events.back().payload["message"].get<std::string>();
            EXPECT_TRUE(message.starts_with("Refused to download " + c.key + " from http://")) << message;
            EXPECT_TRUE(message.ends_with(": only HTTPS addresses are allowed.")) << message;
            EXPECT_FALSE(fs::exists(destination));
        }
        EXPECT_FALSE(fs::exists(fs::path(destination) += ".part"));
    }
    // The refused hops were never asked.
    EXPECT_EQ(plain.requests.load(), 0);
    EXPECT_EQ(other_port.requests.load(), 0);
}

TEST(ModelDownloads, APlainHttpAddressIsAllowedOnlyOnTheMirrorsHostAndPort)
{
    const HttpHost mirror{ "mirror.example", 80 };
    // Without a port, http gets 80. An HTTPS address has no plain host at all.
    EXPECT_EQ(plain_http_host_of("http://mirror.example/hf")->port, 80);
    EXPECT_EQ(plain_http_host_of("http://mirror.example:8080")->port, 8080);
    EXPECT_FALSE(plain_http_host_of("https://mirror.example/hf"));

    const struct {
        std::string url;
        std::optional<HttpHost> plain_http_host;
        bool allowed;
    } cases[] = {
        { "http://mirror.example/m", mirror, true },
        { "http://mirror.example:80/m", mirror, true },
        { "http://MIRROR.example:0080/m", mirror, true },
        { "http://mirror.example:8080/m", mirror, false },
        { "http://mirror.example:443/m", mirror, false },
        { "http://other.example/m", mirror, false },
        { "http://mirror.example/m", std::nullopt, false },
        { "http://mirror.example:8080/m", HttpHost{ "mirror.example", 8080 }, true },
        { "http://mirror.example/m", HttpHost{ "mirror.example", 8080 }, false },
        { "https://mirror.example:8080/m", mirror, true },
        { "https://elsewhere.example/m", std::nullopt, true },
        { "ftp://mirror.example/m", mirror, false },
        { "not an address", mirror, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(address_allowed(c.url, c.plain_http_host), c.allowed) << c.url;
}

TEST(ModelDownloads, TheFileMustMatchItsPublishedOrAnnouncedChecksum)
{
    const auto body = pattern_body(10 * MIB);
    const auto sha1 = hex_digest(G_CHECKSUM_SHA1, body);
    const auto sha256 = hex_digest(G_CHECKSUM_SHA256, body);
    const auto other_sha256 = hex_digest(G_CHECKSUM_SHA256, "another file");
    // g_ascii_strup returns a new string, which g_autofree releases.
    g_autofree char* upper_sha256 = g_ascii_strup(sha256.c_str(), -1);
    const std::string mismatch = "does not match its published checksum";
    const std::string unannounced = "no checksum";
    constexpr auto required = AnnouncedSha256::Required;
    constexpr auto if_announced = AnnouncedSha256::IfAnnounced;
    const struct {
        std::string key;
        std::optional<std::string> published_sha1;
        AnnouncedSha256 announced_sha256;
        // Sent on the redirect hop, as the model host does.
        std::string linked_etag;
        // Empty: the file is kept.
        std::string refusal;
    } cases[] = {
        { "sha1-match", sha1, required, "", "" },
        { "sha1-mismatch", std::string(40, 'e'), required, "", mismatch },
        { "sha1-over-announced", sha1, required, "\"" + other_sha256 + "\"", "" },
        { "sha256-match", std::nullopt, required, "\"" + sha256 + "\"", "" },
        { "sha256-upper-case", std::nullopt, required, "W/\"" + std::string(upper_sha256) + "\"", "" },
        { "sha256-mismatch", std::nullopt, required, "\"" + other_sha256 + "\"", mismatch },
        { "git-id-is-no-sha256", std::nullopt, required, "\"" + std::string(40, 'a') + "\"", unannounced },
        { "none", std::nullopt, required, "", unannounced },
        { "mirror-sha256-match", std::nullopt, if_announced, "\"" + sha256 + "\"", "" },
        { "mirror-sha256-mismatch", std::nullopt, if_announced, "\"" + other_sha256 + "\"", mismatch },
        { "mirror-git-id", std::nullopt, if_announced, "\"" + std::string(40, 'a') + "\"", "" },
        { "mirror-none", std::nullopt, if_announced, "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        ModelFileServer server([&](const std::string& path, ModelFileConnection& connection) {
            // The digest rides only on the redirect hop, so it must be read there and kept for the
            // body that follows.
            if (path == "/resolve") {
                std::string headers = "Location: /blob\r\n";
                if (!c.linked_etag.empty())
                    headers += "X-Linked-Etag: " + c.linked_etag + "\r\n";
                connection.send(response_head("302 Found", "0", headers));
                return;
            }
            serve_body(connection, 10 * MIB);
        });
        TempHome home;
        auto destination = home.root() / (c.key + ".gguf");
        write_file(destination, "old model");
        ModelCheck check = GGUF_CHECK;
        check.sha1 = c.published_sha1;
        check.announced_sha256 = c.announced_sha256;
        start_download(download_sink(), server.address("/resolve"), destination, c.key, check);
        auto events = finished_download(c.key);
        if (c.refusal.empty()) {
            EXPECT_EQ(events.back().name, "download-complete");
            EXPECT_EQ(read_file(destination), body);
        } else if (c.refusal == mismatch) {
            EXPECT_EQ(events.back().payload["message"],
                "Downloaded file for " + c.key + " does not match its published checksum. Download aborted.");
            // A rejected file leaves the old model in place.
            EXPECT_EQ(read_file(destination), "old model");
        } else {
            // Refused at the head of the answer: no byte of the body was taken.
            EXPECT_EQ(events.back().payload["message"],
                "The download server announced no checksum for " + c.key + ". Download aborted.");
            // Start and error: the refusal comes at the head, before any progress.
            EXPECT_EQ(events.size(), 2u);
            EXPECT_EQ(read_file(destination), "old model");
        }
        EXPECT_FALSE(fs::exists(fs::path(destination) += ".part"));
    }
}

TEST(ModelDownloads, OnlyAModelFileOfItsFormatAndWithinItsSizeIsKept)
{
    const struct {
        std::string key;
        ModelFormat format;
        std::uint64_t max_bytes;
        ModelFileServer::Handler handler;
        std::string message;
    } cases[] = {
        { "zeros", ModelFormat::Gguf, 1024 * MIB,
            [](const std::string&, ModelFileConnection& c) {
                // Long enough that only the first bytes can have refused it.
                if (c.send(response_head("200 OK", std::to_string(300 * MIB))))
                    c.send(std::string(40 * MIB, '\0'));
            },
            "Downloaded file for zeros is not a GGUF model file. Download aborted." },
        { "speech-as-gguf", ModelFormat::Ggml, 1024 * MIB,
            [](const std::string&, ModelFileConnection& c) { serve_body(c, 10 * MIB); },
            "Downloaded file for speech-as-gguf is not a ggml model file. Download aborted." },
        { "unannounced-too-long", ModelFormat::Gguf, 12 * MIB,
            [](const std::string&, ModelFileConnection& c) {
                if (c.send(response_head("200 OK", "")))
                    c.send_body(40 * MIB);
            },
            "Downloaded file for unannounced-too-long is larger than such a model can be (12 MB). Download "
            "aborted." },
        { "announced-too-long", ModelFormat::Gguf, 12 * MIB,
            [](const std::string&, ModelFileConnection& c) { serve_body(c, 13 * MIB); },
            "Downloaded file for announced-too-long is larger than such a model can be (12 MB). Download "
            "aborted." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        ModelFileServer server(c.handler);
        TempHome home;
        auto destination = home.root() / (c.key + ".bin");
        start_download(download_sink(), server.address("/m"), destination, c.key,
            { .format = c.format,
                .sha1 = std::nullopt,
                .max_bytes = c.max_bytes,
                .announced_sha256 = AnnouncedSha256::IfAnnounced });
        auto events = finished_download(c.key);
        EXPECT_EQ(events.back().payload["message"], c.message);
        EXPECT_FALSE(fs::exists(destination));
        EXPECT_FALSE(fs::exists(fs::path(destination) += ".part"));
        // No progress event may report more than the bound, so an over-long body is stopped as it
        // arrives rather than after it has all been taken.
        for (const auto& event : events) {
            if (event.name == "download-progress") {
                EXPECT_LE(event.payload["downloaded"].get<std::uint64_t>(), c.max_bytes);
            }
        }
    }
}

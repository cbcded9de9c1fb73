/*
 * Runs one model download on its own detached thread. start_download registers the key and spawns
 * run_download, which emits download-start, calls fetch_into_place and ends with download-complete
 * or download-error. fetch_into_place streams the body through http_get into a ".part" file. A
 * Transfer supplies the handlers: they read the checksum header, check free space and the format
 * magic, and write, hash and report each block. Only after the length, size and checksum tests and
 * an fsync is the ".part" file renamed onto the destination; PartFileGuard deletes it on every
 * other path.
 */
#include "modules/models/model_downloads.h"

#include "common/result.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <glib.h>
#include <limits>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace velmorin {

namespace {

constexpr long CONNECT_TIMEOUT_SECONDS = 20;
// A read that receives nothing for this long fails.
constexpr long READ_TIMEOUT_SECONDS = 90;
constexpr long MAX_REDIRECTS = 5;
constexpr long READ_BUFFER_BYTES = 65'536;
// A progress event goes out each time the raw share has grown by at least half a percent since the
// last one, so a download with a known length sends at most about 200 of them.
constexpr double PROGRESS_STEP = 0.5;
// Messages divide byte counts by this and truncate.
constexpr std::uint64_t BYTES_PER_MB = 1'048'576;

constexpr std::string_view UNREACHABLE
    = "Couldn't reach the download server. Check your internet connection and try again.";
constexpr std::string_view CONNECTION_LOST = "The connection was lost during download. Please retry.";
constexpr std::string_view CANCELLED = "Download cancelled.";

// Worked example: code 2 on Linux gives "No such file or directory (os error 2)".
std::string system_error_text(int code)
{
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// Owns one descriptor and closes it on destruction; -1 means nothing is owned.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    // Move assignment swaps, so the descriptor held before is closed when the moved-from temporary
    // dies. close_file relies on this by assigning an empty FileDescriptor.
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }

    int get() const { return m_fd; }

private:
    int m_fd = -1;
};

// Loops because write may store fewer bytes than asked. EINTR retries, and any other error stops
// with its text, leaving the earlier bytes in the file.
Result<void> write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        auto written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return Error{ system_error_text(errno) };
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

void emit_progress(const DownloadJob& job, std::uint64_t downloaded, std::uint64_t total, double percent,
    std::string_view phase)
{
    Json payload;
    payload["downloaded"] = downloaded;
    payload["model"] = job.key;
    payload["percent"] = percent;
    payload["phase"] = phase;
    payload["total"] = total;
    emit_quietly(job.events, "download-progress", payload);
}

std::string refused(const DownloadJob& job, std::string_view why)
{
    return "Downloaded file for " + job.key + " " + std::string(why) + ". Download aborted.";
}

// One response body on its way into the ".part" file, checked as it arrives; a handler that
// must stop the transfer notes why in `failure`.
class Transfer {
public:
    // Keeps references to the job and the part path, both locals of fetch_into_place, which also
    // owns the Transfer.
    explicit Transfer(const DownloadJob& job, const fs::path& part_path)
        : m_job(job)
        , m_part_path(part_path)
    {
    }

    HttpGetHandlers handlers()
    {
        HttpGetHandlers handlers;
        // Each handler captures this, so the returned handlers are only usable while the Transfer
        // lives.
        handlers.header = [this](std::string_view name, std::string_view value) { header(name, value); };
        handlers.start = [this](std::optional<std::uint64_t> length) { return begin_body(length); };
        handlers.body = [this](const char* data, std::size_t size) { return body_block(data, size); };
        // Asked about once a second also while no byte arrives, so a cancel ends a request or a
        // body that has stalled at once, not at the next block or the read time-out.
        handlers.stop = [this] {
            // A cancel noticed here keeps any failure recorded earlier, so failure_text reports
            // whichever reason came first.
            if (cancelled() && !m_failure)
                m_failure = std::string(CANCELLED);
            return cancelled();
        };
        return handlers;
    }

    bool cancelled() const { return m_job.cancel->load(); }
    const std::optional<std::string>& failure() const { return m_failure; }
    std::uint64_t total() const { return m_total; }
    std::uint64_t downloaded() const { return m_downloaded; }
    int file() const { return m_file.get(); }
    void close_file() { m_file = FileDescriptor(); }

    // The checksum the bytes must have, when one is known; false when they differ.
    bool digest_matches()
    {
        // No digest exists only when the check had no SHA-1 and tolerated a missing announced
        // SHA-256; then any content passes.
        if (!m_digest)
            return true;
        return m_digest->hex() == m_expected_digest;
    }

private:
    // The host announces a large file's SHA-256 on the hop that redirects to it.
    void header(std::string_view name, std::string_view value)
    {
        // Only the first x-linked-etag header counts, so a later hop cannot replace it. The length
        // test before the case-insensitive compare keeps the 13-byte compare within a shorter
        // name.
        if (m_announced_sha256 || name.size() != 13
            || g_ascii_strncasecmp(name.data(), "x-linked-etag", 13) != 0)
            return;
        m_announced_sha256 = announced_sha256(value);
    }

    // Settles the checksum, tests the free space and creates the ".part" file, once, when the final
    // response's body is about to arrive.
    bool begin_body(std::optional<std::uint64_t> length)
    {
        // A catalogue SHA-1 wins over an announced SHA-256. Speech models always take this branch,
        // since speech_model_check sets sha1.
        if (m_job.check.sha1) {
            m_digest.emplace(DigestKind::Sha1);
            m_expected_digest = std::string(*m_job.check.sha1);
        } else if (m_announced_sha256) {
            m_digest.emplace(DigestKind::Sha256);
            m_expected_digest = *m_announced_sha256;
        } else if (m_job.check.announced_sha256 == AnnouncedSha256::Required) {
            m_failure = "The download server announced no checksum for " + m_job.key + ". Download aborted.";
            return false;
        }
        // A missing length gives total 0, which skips the free-space test, the progress events
        // during the body and the final length comparison.
        m_total = length.value_or(0);
        auto folder = m_job.destination.parent_path();
        if (m_total > 0 && !folder.empty()) {
            // When the free space is unknown, the test is skipped. Otherwise, a 700 MB body with
            // 600 MB free fails before the ".part" file exists.
            if (auto available = m_job.options.disk_space->available_bytes(folder)) {
                if (auto shortfall = disk_space_shortfall(m_total, *available)) {
                    m_failure = *shortfall;
                    return false;
                }
            }
        }
        // O_TRUNC starts the file empty whatever was left there, and mode 0600 makes it readable
        // only by its owner.
        m_file = FileDescriptor(::open(m_part_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (m_file.get() < 0) {
            m_failure = system_error_text(errno);
            return false;
        }
        return true;
    }

    // The first four bytes decide the format before anything more is stored.
    bool magic_holds(const char* data, std::size_t size)
    {
        // m_head gathers only the first magic.size() bytes across blocks, so a magic split over
        // two blocks is still compared as a prefix, and every block after it is full passes.
        auto magic = model_magic(m_job.check.format);
        if (m_head.size() >= magic.size())
            return true;
        m_head.append(data, std::min(size, magic.size() - m_head.size()));
        return m_head == magic.substr(0, m_head.size());
    }

    bool body_block(const char* data, std::size_t size)
    {
        // Tested before writing, so a cancelled download stores no further bytes.
        if (cancelled()) {
            m_failure = std::string(CANCELLED);
            return false;
        }
        if (!magic_holds(data, size)) {
            m_failure = refused(
                m_job, "is not a " + std::string(model_format_name(m_job.check.format)) + " model file");
            return false;
        }
        if (auto written = write_all(m_file.get(), data, size); !written) {
            m_failure = written.error().message;
            return false;
        }
        // Hashed only after the write succeeded, so the digest covers exactly the bytes in the
        // file.
        if (m_digest)
            m_digest->update(data, size);
        m_downloaded += size;
        if (m_total > 0) {
            // Worked example: 5,000,000 of 10,000,000 bytes is 50.0; with the last mark at 49.6,
            // the step is 0.4 and no event goes out. The rounded progress_percent is what the page
            // sees.
            double share = static_cast<double>(m_downloaded) / static_cast<double>(m_total) * 100.0;
            if (share - m_last_mark >= PROGRESS_STEP) {
                emit_progress(
                    m_job, m_downloaded, m_total, progress_percent(m_downloaded, m_total), "downloading");
                m_last_mark = share;
            }
        }
        return true;
    }

    const DownloadJob& m_job;
    const fs::path& m_part_path;
    std::optional<std::string> m_announced_sha256;
    std::optional<StreamDigest> m_digest;
    std::string m_expected_digest;
    std::string m_head;
    std::optional<std::string> m_failure;
    FileDescriptor m_file;
    std::uint64_t m_total = 0;
    std::uint64_t m_downloaded = 0;
    // Starts at -1 so that the first block with a known total always emits an event.
    double m_last_mark = -1.0;
};

// Refused and Stopped use the reason a handler recorded, and fall back to the unreachable text, as
// Request does, when none was recorded.
std::string failure_text(const DownloadJob& job, const Transfer& transfer, const HttpGetError& error)
{
    switch (error.failure) {
    case HttpGetFailure::Address:
        return "Refused to download " + job.key + " from " + error.detail
            + ": only HTTPS addresses are allowed.";
    case HttpGetFailure::TooLarge:
        // Worked example: a max_bytes of 186,122,240 shows as 177 MB, since 177.5 is truncated.
        return refused(job,
            "is larger than such a model can be (" + std::to_string(job.check.max_bytes / BYTES_PER_MB)
                + " MB)");
    case HttpGetFailure::Refused:
    case HttpGetFailure::Stopped:
        if (transfer.failure())
            return *transfer.failure();
        break;
    case HttpGetFailure::LongerThanAnnounced:
    case HttpGetFailure::Lost:
        return std::string(CONNECTION_LOST);
    case HttpGetFailure::Request:
        break;
    }
    return std::string(UNREACHABLE);
}

// Everything from the folder to the rename; the ".part" file, the file handle and the HTTP
// client are gone again when this returns.
Result<void> fetch_into_place(const DownloadJob& job)
{
    auto folder = job.destination.parent_path();
    if (!folder.empty()) {
        std::error_code error;
        fs::create_directories(folder, error);
        if (error)
            return Error{ system_error_text(error.value()) };
    }

    auto part_path = job.destination;
    part_path += ".part";
    {
        std::error_code ignored;
        // A leftover from an earlier run is removed before the guard takes over. The error is
        // ignored because O_TRUNC clears any remainder.
        fs::remove(part_path, ignored);
    }
    // Declared before the Transfer, so it is destroyed after it: the part file's descriptor is
    // closed before the guard removes the file.
    PartFileGuard guard(part_path);

    Transfer transfer(job, part_path);
    HttpGetRequest request{
        .url = job.address,
        .plain_http_host = plain_http_host_of(job.address),
        .ca_file = job.options.ca_file,
        .max_body_bytes = job.check.max_bytes,
        .connect_timeout_seconds = CONNECT_TIMEOUT_SECONDS,
        .stall_timeout_seconds = READ_TIMEOUT_SECONDS,
        .max_redirects = MAX_REDIRECTS,
        .buffer_bytes = READ_BUFFER_BYTES,
    };
    if (auto failure = http_get(request, transfer.handlers()))
        return Error{ failure_text(job, transfer, *failure) };
    // The look before the read that found the end of the body.
    if (transfer.cancelled())
        return Error{ std::string(CANCELLED) };

    // Sent even when a test below then fails, so the page leaves its progress view.
    emit_progress(job, transfer.downloaded(), transfer.total(), 100.0, "finalizing");
    // When a length was announced, the received bytes must equal it exactly.
    if (transfer.total() > 0 && transfer.downloaded() != transfer.total())
        return Error{ "Download incomplete for " + job.key + ": received "
            + std::to_string(transfer.downloaded()) + " bytes, expected " + std::to_string(transfer.total())
            + " bytes" };
    if (transfer.downloaded() < MIN_DOWNLOAD_BYTES)
        return Error{ "Downloaded file for " + job.key + " is suspiciously small ("
            + std::to_string(transfer.downloaded()) + " bytes). Download aborted." };
    if (!transfer.digest_matches())
        return Error{ refused(job, "does not match its published checksum") };
    // fsync before the rename, so the final name never points at data that is not yet on disk. The
    // descriptor is closed before the rename.
    if (::fsync(transfer.file()) != 0)
        return Error{ system_error_text(errno) };
    transfer.close_file();
    if (::rename(part_path.c_str(), job.destination.c_str()) != 0)
        return Error{ system_error_text(errno) };
    // Reached only after a successful rename; every earlier return leaves the guard to delete the
    // part file.
    guard.commit();
    return {};
}

} // namespace

PartFileGuard::~PartFileGuard()
{
    if (m_committed)
        return;
    std::error_code ignored;
    // symlink_status lets a dangling symlink at the part path be found, and remove deletes the
    // link itself, not its target.
    if (fs::exists(fs::symlink_status(m_path, ignored)))
        fs::remove(m_path, ignored);
}

void emit_download_error(EventSink& events, std::string_view key, std::string_view message, bool cancelled)
{
    Json payload;
    payload["cancelled"] = cancelled;
    payload["message"] = message;
    payload["model"] = key;
    emit_quietly(events, "download-error", payload);
}

void run_download(DownloadJob job)
{
    {
        Json payload;
        payload["message"] = "Downloading " + job.key + "...";
        payload["model"] = job.key;
        emit_quietly(job.events, "download-start", payload);
    }
    auto outcome = fetch_into_place(job);
    // Unregistered before the final event, so a listener may start the same key again at once.
    unregister_download(job.key);
    if (!outcome) {
        // The flag picks the message, so a cancel that surfaced as some other failure is still
        // reported as cancelled.
        bool cancelled = job.cancel->load();
        emit_download_error(job.events, job.key, cancelled ? CANCELLED : outcome.error().message, cancelled);
        return;
    }
    Json payload;
    payload["message"] = "Model " + job.key + " ready!";
    payload["model"] = job.key;
    emit_quietly(job.events, "download-complete", payload);
}

void start_download(EventSink& events, std::string address, fs::path destination, std::string key,
    ModelCheck check, DownloadOptions options)
{
    // Null means the key is already downloading, and the running download's own events stay the
    // only ones.
    auto cancel = register_download(key);
    if (!cancel)
        return;
    DownloadJob job{
        .events = events,
        .key = key,
        .address = std::move(address),
        .destination = std::move(destination),
        .cancel = std::move(cancel),
        .check = check,
        .options = std::move(options),
    };
    try {
        // The job moves into the thread and nothing joins it; the registry entry is what shows
        // that it still runs.
        std::thread([job = std::move(job)]() mutable { run_download(std::move(job)); }).detach();
    } catch (const std::system_error& error) {
        // Without its thread the entry would block this key until the program ends.
        unregister_download(key);
        emit_download_error(events, key, error.what(), false);
    }
}

std::optional<std::string> disk_space_shortfall(std::uint64_t total, std::uint64_t available)
{
    // Never summed: a length near the top of the range must not wrap into a small need. The
    // margin is whole MB, so the need in MB is the length's MB plus the margin's.
    static_assert(DOWNLOAD_SPACE_MARGIN % BYTES_PER_MB == 0);
    // Both tests avoid adding total and the margin. With 700 MB to fetch and 600 MB free, the
    // first test fails, and the message asks for 700 plus the margin's MB.
    if (available >= total && available - total >= DOWNLOAD_SPACE_MARGIN)
        return std::nullopt;
    return "Not enough disk space. "
        + std::to_string(total / BYTES_PER_MB + DOWNLOAD_SPACE_MARGIN / BYTES_PER_MB) + " MB needed, "
        + std::to_string(available / BYTES_PER_MB) + " MB free.";
}

double progress_percent(std::uint64_t downloaded, std::uint64_t total)
{
    // Rounded to one decimal, then capped at 100: 999 of 1,000 gives 99.9, and 9,999 of 10,000
    // gives 99.99, which rounds to 100.0. The callers here pass it only a nonzero total.
    double share = static_cast<double>(downloaded) / static_cast<double>(total) * 100.0;
    return std::min(100.0, std::round(share * 10.0) / 10.0);
}

} // namespace velmorin

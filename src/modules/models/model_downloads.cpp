#include "modules/models/model_downloads.h"

#include "common/result.h"
#include "modules/http/curl_handle.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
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
constexpr double PROGRESS_STEP = 0.5;
constexpr std::uint64_t BYTES_PER_MB = 1'048'576;

constexpr std::string_view UNREACHABLE
    = "Couldn't reach the download server. Check your internet connection and try again.";
constexpr std::string_view CONNECTION_LOST = "The connection was lost during download. Please retry.";
constexpr std::string_view CANCELLED = "Download cancelled.";

std::string system_error_text(int code)
{
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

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
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }

    int get() const { return m_fd; }

private:
    int m_fd = -1;
};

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

std::string_view trim_header_space(std::string_view text)
{
    constexpr std::string_view space = " \t\r\n";
    auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

bool is_content_length(std::string_view name)
{
    constexpr std::string_view wanted = "content-length";
    if (name.size() != wanted.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(name[i])) != wanted[i])
            return false;
    }
    return true;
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

// One response body on its way into the ".part" file. libcurl drives it through the header
// and body callbacks; a callback that must stop the transfer notes why in `failure`.
class Transfer {
public:
    explicit Transfer(const DownloadJob& job, const fs::path& part_path)
        : m_job(job)
        , m_part_path(part_path)
    {
    }

    static size_t on_header(char* data, size_t size, size_t count, void* user)
    {
        auto& self = *static_cast<Transfer*>(user);
        std::string_view line(data, size * count);
        return self.header_line(line) ? line.size() : 0;
    }

    static size_t on_body(char* data, size_t size, size_t count, void* user)
    {
        auto& self = *static_cast<Transfer*>(user);
        return self.body_block(data, size * count) ? size * count : CURL_WRITEFUNC_ERROR;
    }

    // libcurl calls this about once a second also while no byte arrives, so a cancel ends a
    // request or a body that has stalled at once, not at the next block or the read time-out.
    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        auto& self = *static_cast<Transfer*>(user);
        if (!self.cancelled())
            return 0;
        if (!self.m_failure)
            self.m_failure = std::string(CANCELLED);
        return 1;
    }

    // Reads the length, tests the free space and creates the ".part" file, once, when the
    // final response's body is about to arrive.
    bool begin_body()
    {
        if (m_body_started)
            return !m_failure;
        m_body_started = true;
        m_total = m_content_length ? parse_content_length(*m_content_length) : 0;
        auto folder = m_job.destination.parent_path();
        if (m_total > 0 && !folder.empty()) {
            if (auto available = m_job.disk_space->available_bytes(folder)) {
                if (auto shortfall = disk_space_shortfall(m_total, *available)) {
                    m_failure = *shortfall;
                    return false;
                }
            }
        }
        m_file = FileDescriptor(::open(m_part_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (m_file.get() < 0) {
            m_failure = system_error_text(errno);
            return false;
        }
        return true;
    }

    bool cancelled() const { return m_job.cancel->load(); }
    bool body_started() const { return m_body_started; }
    const std::optional<std::string>& failure() const { return m_failure; }
    std::uint64_t total() const { return m_total; }
    std::uint64_t downloaded() const { return m_downloaded; }
    int file() const { return m_file.get(); }
    void close_file() { m_file = FileDescriptor(); }

private:
    bool header_line(std::string_view line)
    {
        // Each hop of a redirect chain starts with its own status line; only the last counts.
        if (line.starts_with("HTTP/")) {
            auto code = line.find(' ');
            m_status = code == std::string_view::npos
                ? 0
                : std::atoi(std::string(line.substr(code + 1, 3)).c_str());
            m_content_length.reset();
            return true;
        }
        auto content = trim_header_space(line);
        if (content.empty())
            return m_status < 200 || m_status >= 300 || begin_body();
        auto colon = content.find(':');
        if (colon != std::string_view::npos && !m_content_length
            && is_content_length(content.substr(0, colon)))
            m_content_length = std::string(trim_header_space(content.substr(colon + 1)));
        return true;
    }

    bool body_block(const char* data, std::size_t size)
    {
        if (!begin_body())
            return false;
        if (cancelled()) {
            m_failure = std::string(CANCELLED);
            return false;
        }
        if (auto written = write_all(m_file.get(), data, size); !written) {
            m_failure = written.error().message;
            return false;
        }
        m_downloaded += size;
        if (m_total > 0) {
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
    int m_status = 0;
    std::optional<std::string> m_content_length;
    bool m_body_started = false;
    std::optional<std::string> m_failure;
    FileDescriptor m_file;
    std::uint64_t m_total = 0;
    std::uint64_t m_downloaded = 0;
    double m_last_mark = -1.0;
};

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
        fs::remove(part_path, ignored);
    }
    PartFileGuard guard(part_path);

    CurlHandle curl = new_curl_handle();
    if (!curl)
        return Error{ std::string(UNREACHABLE) };
    Transfer transfer(job, part_path);
    curl_easy_setopt(curl.get(), CURLOPT_URL, job.address.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_SECONDS);
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, READ_TIMEOUT_SECONDS);
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_BUFFERSIZE, READ_BUFFER_BYTES);
    // A proxy's own "200 Connection established" must not pass for the model's response.
    curl_easy_setopt(curl.get(), CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &transfer);

    if (curl_easy_perform(curl.get()) != CURLE_OK) {
        if (transfer.failure())
            return Error{ *transfer.failure() };
        return Error{ std::string(transfer.body_started() ? CONNECTION_LOST : UNREACHABLE) };
    }
    // An empty body never reached the body callback.
    if (!transfer.begin_body())
        return Error{ *transfer.failure() };
    // The look before the read that found the end of the body.
    if (transfer.cancelled())
        return Error{ std::string(CANCELLED) };

    // Sent even when a test below then fails, so the page leaves its progress view.
    emit_progress(job, transfer.downloaded(), transfer.total(), 100.0, "finalizing");
    if (transfer.total() > 0 && transfer.downloaded() != transfer.total())
        return Error{ "Download incomplete for " + job.key + ": received "
            + std::to_string(transfer.downloaded()) + " bytes, expected " + std::to_string(transfer.total())
            + " bytes" };
    if (transfer.downloaded() < MIN_DOWNLOAD_BYTES)
        return Error{ "Downloaded file for " + job.key + " is suspiciously small ("
            + std::to_string(transfer.downloaded()) + " bytes). Download aborted." };
    if (::fsync(transfer.file()) != 0)
        return Error{ system_error_text(errno) };
    transfer.close_file();
    if (::rename(part_path.c_str(), job.destination.c_str()) != 0)
        return Error{ system_error_text(errno) };
    guard.commit();
    return {};
}

} // namespace

PartFileGuard::~PartFileGuard()
{
    if (m_committed)
        return;
    std::error_code ignored;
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
    std::shared_ptr<const DiskSpace> disk_space)
{
    auto cancel = register_download(key);
    if (!cancel)
        return;
    DownloadJob job{
        .events = events,
        .key = key,
        .address = std::move(address),
        .destination = std::move(destination),
        .cancel = std::move(cancel),
        .disk_space = std::move(disk_space),
    };
    try {
        std::thread([job = std::move(job)]() mutable { run_download(std::move(job)); }).detach();
    } catch (const std::system_error& error) {
        // Without its thread the entry would block this key until the program ends.
        unregister_download(key);
        emit_download_error(events, key, error.what(), false);
    }
}

std::uint64_t parse_content_length(std::string_view value)
{
    if (value.starts_with('+'))
        value.remove_prefix(1);
    if (value.empty())
        return 0;
    std::uint64_t number = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            return 0;
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return 0;
        number = number * 10 + digit;
    }
    return number;
}

std::optional<std::string> disk_space_shortfall(std::uint64_t total, std::uint64_t available)
{
    // Never summed: a length near the top of the range must not wrap into a small need. The
    // margin is whole MB, so the need in MB is the length's MB plus the margin's.
    static_assert(DOWNLOAD_SPACE_MARGIN % BYTES_PER_MB == 0);
    if (available >= total && available - total >= DOWNLOAD_SPACE_MARGIN)
        return std::nullopt;
    return "Not enough disk space. "
        + std::to_string(total / BYTES_PER_MB + DOWNLOAD_SPACE_MARGIN / BYTES_PER_MB) + " MB needed, "
        + std::to_string(available / BYTES_PER_MB) + " MB free.";
}

double progress_percent(std::uint64_t downloaded, std::uint64_t total)
{
    double share = static_cast<double>(downloaded) / static_cast<double>(total) * 100.0;
    return std::min(100.0, std::round(share * 10.0) / 10.0);
}

} // namespace velmorin

#pragma once

// Model files fetched over HTTP into place: one thread per download key, a ".part" file beside
// the destination while the body arrives, and the outcome reported only through events.

#include "common/event_sink.h"
#include "modules/http/http_get.h"
#include "modules/models/download_registry.h"
#include "modules/models/model_verification.h"
#include "platform/disk_space.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmorin {

// Room kept free beyond the file itself.
inline constexpr std::uint64_t DOWNLOAD_SPACE_MARGIN = 209'715'200;
// A smaller body is an error page or a stub, not a model.
inline constexpr std::uint64_t MIN_DOWNLOAD_BYTES = 10'485'760;

// What a download may depend on besides its address.
struct DownloadOptions {
    std::shared_ptr<const DiskSpace> disk_space = system_disk_space();
    // Trusted in place of the system's authorities when set.
    std::optional<std::filesystem::path> ca_file;
};

// What one download thread owns.
struct DownloadJob {
    EventSink& events;
    std::string key;
    std::string address;
    std::filesystem::path destination;
    CancelFlag cancel;
    ModelCheck check;
    DownloadOptions options;
};

// Deletes whatever is left at the ".part" path unless the download committed it.
class PartFileGuard {
public:
    explicit PartFileGuard(std::filesystem::path path)
        : m_path(std::move(path))
    {
    }
    ~PartFileGuard();
    PartFileGuard(const PartFileGuard&) = delete;
    PartFileGuard& operator=(const PartFileGuard&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    void commit() { m_committed = true; }

private:
    std::filesystem::path m_path;
    bool m_committed = false;
};

// Registers the key and starts its download thread, then returns. While the key is
// registered it does nothing at all: no thread, no event. The address is HTTPS, or plain HTTP
// when a user named such a mirror; redirects may then stay on that host over plain HTTP, and
// otherwise go to HTTPS addresses only. The file is moved into place only once it passes
// `check`.
void start_download(EventSink& events, std::string address, std::filesystem::path destination,
    std::string key, ModelCheck check, DownloadOptions options = {});

// The download thread's body; ends with "download-complete" or "download-error".
void run_download(DownloadJob job);

// "download-error" with the key, the reason and whether the download was cancelled.
void emit_download_error(EventSink& events, std::string_view key, std::string_view message, bool cancelled);

// The refusal text when `available` bytes cannot hold `total` and the margin.
std::optional<std::string> disk_space_shortfall(std::uint64_t total, std::uint64_t available);

// The share received in percent, to one decimal (halves away from zero), at most 100.
double progress_percent(std::uint64_t downloaded, std::uint64_t total);

} // namespace velmorin

#pragma once

// HTTPS-only requests of the updater, through modules/http/http_get.h: certificate and
// host-name checks on, redirects only to HTTPS, 20 s to connect, a stalled transfer given up
// after a minute.

#include "common/result.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace velmorin {

struct HttpsOptions {
    // Trusted in place of the system's authorities when set.
    std::optional<std::filesystem::path> ca_file;
    // Set from another thread to abandon the transfer.
    const std::atomic<bool>* stop = nullptr;
};

// The body of a GET, refused when it is longer than `limit` bytes.
Result<std::string> fetch_text(const std::string& url, const HttpsOptions& options, std::size_t limit);

struct DownloadObserver {
    // Once, when the body starts (or ends empty): its announced length, if any.
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    // Each piece written to the file.
    std::function<void(std::size_t chunk_length)> chunk;
};

// Streams the body of a GET into `file`, refused when it is longer than `limit` bytes or
// longer than its announced length.
Result<void> download_to_file(const std::string& url, const HttpsOptions& options, std::FILE* file,
    std::uint64_t limit, const DownloadObserver& observer);

} // namespace velmorin

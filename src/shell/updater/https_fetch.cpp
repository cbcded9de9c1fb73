/*
 * Wraps http_get for the updater's two downloads: a small text body gathered into a string, and a
 * package streamed into an open file with progress callbacks. Both go through fetch, which fills
 * the request with the CA file, byte limit and stall timeout, and installs the stop check. It then
 * turns each failure kind into a sentence naming the thing fetched.
 */
#include "shell/updater/https_fetch.h"

#include "modules/http/http_get.h"

namespace velmorin {

namespace {

// Passed to http_get as stall_timeout_seconds.
constexpr long STALL_TIMEOUT_SECONDS = 60;

// `what` names the thing fetched in messages: "The update document", "The update package".
Result<void> fetch(const std::string& url, const HttpsOptions& options, std::uint64_t limit,
    HttpGetHandlers handlers, const std::string& what)
{
    HttpGetRequest request{
        .url = url,
        .plain_http_host = std::nullopt,
        .ca_file = options.ca_file,
        .max_body_bytes = limit,
        .stall_timeout_seconds = STALL_TIMEOUT_SECONDS,
    };
    // A null stop pointer makes this check always false. The lambda captures options by reference,
    // which holds only while http_get runs within this call.
    handlers.stop = [&options] { return options.stop && options.stop->load(); };
    auto failure = http_get(request, handlers);
    if (!failure)
        return {};
    switch (failure->failure) {
    case HttpGetFailure::TooLarge:
        return Error{ what + " is too large." };
    case HttpGetFailure::LongerThanAnnounced:
        return Error{ what + " is longer than announced." };
    case HttpGetFailure::Refused:
        return Error{ what + " could not be stored." };
    case HttpGetFailure::Stopped:
        return Error{ what + " was not fetched: the program is stopping." };
    case HttpGetFailure::Address:
        return Error{ what + " could not be fetched: " + failure->detail + " is not an HTTPS address." };
    // These two kinds carry their own text in detail, which the message below appends.
    case HttpGetFailure::Request:
    case HttpGetFailure::Lost:
        break;
    }
    return Error{ what + " could not be fetched: " + failure->detail };
}

} // namespace

Result<std::string> fetch_text(const std::string& url, const HttpsOptions& options, std::size_t limit)
{
    std::string body;
    HttpGetHandlers handlers;
    handlers.body = [&body](const char* data, std::size_t size) {
        body.append(data, size);
        return true;
    };
    if (auto done = fetch(url, options, limit, std::move(handlers), "The update document"); !done)
        return done.error();
    return body;
}

Result<void> download_to_file(const std::string& url, const HttpsOptions& options, std::FILE* file,
    std::uint64_t limit, const DownloadObserver& observer)
{
    HttpGetHandlers handlers;
    handlers.start = [&observer](std::optional<std::uint64_t> length) {
        if (observer.started)
            observer.started(length);
        return true;
    };
    handlers.body = [&](const char* data, std::size_t size) {
        // A short write returns false so the transfer stops, and the observer hears only of pieces
        // that were written in full.
        if (std::fwrite(data, 1, size, file) != size)
            return false;
        if (observer.chunk)
            observer.chunk(size);
        return true;
    };
    if (auto done = fetch(url, options, limit, std::move(handlers), "The update package"); !done)
        return done;
    // Flushing brings up write errors still buffered in the FILE; the caller's file stays open.
    if (std::fflush(file) != 0)
        return Error::from_errno("write the update package");
    return {};
}

} // namespace velmorin

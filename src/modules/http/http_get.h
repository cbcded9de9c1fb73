#pragma once

// One GET with the safeguards every download of the program shares: certificates and host
// names checked; HTTPS only, except for one host a user named with a plain-HTTP address;
// redirects followed one hop at a time, each new address checked before it is asked; a
// stalled transfer given up; the body counted against a limit and against its announced
// length, also when no length was announced.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace velmorin {

// A host as an address names it, with its port: the address's own, else its scheme's (80, 443).
struct HttpHost {
    std::string name;
    long port = 0;
};

struct HttpGetRequest {
    std::string url;
    // The one host and port that may also be asked over plain HTTP; none: HTTPS only.
    std::optional<HttpHost> plain_http_host;
    // Trusted in place of the system's authorities when set.
    std::optional<std::filesystem::path> ca_file;
    std::uint64_t max_body_bytes = std::numeric_limits<std::uint64_t>::max();
    long connect_timeout_seconds = 20;
    // A transfer that receives nothing for this long fails.
    long stall_timeout_seconds = 60;
    long max_redirects = 5;
    // libcurl's own size when 0.
    long buffer_bytes = 0;
};

struct HttpGetHandlers {
    // Each header of each response, redirects included, as name and trimmed value.
    std::function<void(std::string_view name, std::string_view value)> header;
    // Once, when the final response's body is about to arrive (also when it is empty), with
    // its announced length. False ends the transfer.
    std::function<bool(std::optional<std::uint64_t> content_length)> start;
    // Each block of the final body. False ends the transfer.
    std::function<bool(const char* data, std::size_t size)> body;
    // Asked before each block and about once a second while nothing arrives; true abandons.
    std::function<bool()> stop;
};

enum class HttpGetFailure {
    // No response, a status of 400 or more, a failed secure channel, too many redirects, or
    // a time-out before the body began.
    Request,
    // The address, or a redirect's, is not one the request may reach.
    Address,
    TooLarge,
    LongerThanAnnounced,
    // The connection failed after the body had begun.
    Lost,
    Stopped,
    // `start` or `body` said no.
    Refused,
};

struct HttpGetError {
    HttpGetFailure failure;
    // libcurl's text, or the address refused.
    std::string detail;
};

// Runs the GET; nothing when the whole body was handed over.
std::optional<HttpGetError> http_get(const HttpGetRequest& request, const HttpGetHandlers& handlers);

// Whether `url` may be asked: any HTTPS address, and a plain-HTTP one only on `plain_http_host`
// (the same name, whatever its case, and the same port).
bool address_allowed(const std::string& url, const std::optional<HttpHost>& plain_http_host);

// The host of a plain-HTTP address; none for any other address.
std::optional<HttpHost> plain_http_host_of(const std::string& url);

// Content-Length as the program reads it: an optional "+" and decimal digits within 64 bits;
// anything else (missing, empty, a lone sign, other characters, too large) gives 0.
std::uint64_t parse_content_length(std::string_view value);

} // namespace velmorin

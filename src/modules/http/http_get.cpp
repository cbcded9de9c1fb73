/*
 * Runs one GET through a single libcurl easy handle with automatic redirects off: http_get loops
 * over hops, checks each address with address_allowed, then sets it and performs. A Transfer is
 * the user data of the header, body and progress callbacks; it tracks the current response's
 * status and Content-Length, announces the final body through begin_body once, and records the
 * first failure, which http_get reports ahead of libcurl's own code. Redirect responses hand their
 * headers to the header handler, but their bodies are dropped. After the loop begin_body runs once
 * more, so an empty final body still reaches start.
 */
#include "modules/http/http_get.h"

#include "modules/http/curl_handle.h"

#include <cstdlib>
#include <memory>
#include <strings.h>

namespace velmorin {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

// Copies one part of a parsed address into a std::string and frees libcurl's copy; none when the
// part is absent or cannot be read.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned int flags = 0)
{
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, flags) != CURLUE_OK || !raw)
        return std::nullopt;
    std::unique_ptr<char, CurlTextDeleter> text(raw);
    return std::string(text.get());
}

struct SchemeAndHost {
    std::string scheme;
    HttpHost host;
};

std::optional<SchemeAndHost> scheme_and_host(const std::string& address)
{
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    auto scheme = url_part(url.get(), CURLUPART_SCHEME);
    auto host = url_part(url.get(), CURLUPART_HOST);
    auto port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port)
        return std::nullopt;
    return SchemeAndHost{ *scheme, { *host, std::strtol(port->c_str(), nullptr, 10) } };
}

// The lengths must match first, so "http" never equals "https"; after that strncasecmp compares
// exactly that many bytes, ignoring case.
bool same_text_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Strips spaces, tabs, CR and LF from both ends, so "  Content-Length: 12\r\n" becomes
// "Content-Length: 12". An all-blank line gives an empty view, which header_line reads as the end
// of a header block.
std::string_view trim_header_space(std::string_view text)
{
    constexpr std::string_view space = " \t\r\n";
    auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Every 3xx status counts, 304 included; http_get then asks libcurl for a next address and fails
// when there is none.
bool is_redirect(long status)
{
    return status >= 300 && status < 400;
}

// One GET, all its hops on one libcurl handle. The callbacks note a failure in `failure`
// and stop the transfer.
class Transfer {
public:
    // Only references are kept, so the request and handlers must outlive the transfer; in http_get
    // both are its own arguments.
    Transfer(const HttpGetRequest& request, const HttpGetHandlers& handlers)
        : m_request(request)
        , m_handlers(handlers)
    {
    }

    // libcurl delivers one header line per call; returning any count other than the line's size
    // aborts the transfer, so 0 stops it once header_line has failed.
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user)
    {
        std::string_view line(data, size * count);
        return static_cast<Transfer*>(user)->header_line(line) ? line.size() : 0;
    }

    // CURL_WRITEFUNC_ERROR makes libcurl abort, and http_get then reports the failure body_block
    // already recorded.
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
    {
        return static_cast<Transfer*>(user)->body_block(data, size * count) ? size * count
                                                                            : CURL_WRITEFUNC_ERROR;
    }

    // libcurl keeps calling this even while no data arrives, so a non-zero return lets the stop
    // handler abandon a silent server.
    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        return static_cast<Transfer*>(user)->stopped() ? 1 : 0;
    }

    // Tells `start` about the final response once; false when the transfer must end.
    bool begin_body()
    {
        // Later calls only report whether a failure has been recorded.
        if (m_started)
            return !m_failure;
        m_started = true;
        // A Content-Length of "0" or one that does not parse (e.g. "abc" gives 0) leaves the
        // length unannounced, so start gets none rather than 0.
        if (m_content_length) {
            if (auto length = parse_content_length(*m_content_length); length > 0)
                m_announced = length;
        }
        // An announced length above the limit fails before start is called, so the handler never
        // sees a body that would be refused anyway.
        if (m_announced && *m_announced > m_request.max_body_bytes)
            return fail(HttpGetFailure::TooLarge);
        if (m_handlers.start && !m_handlers.start(m_announced))
            return fail(HttpGetFailure::Refused);
        return true;
    }

    bool started() const { return m_started; }
    const std::optional<HttpGetError>& failure() const { return m_failure; }

private:
    // Keeps only the first failure; returning false lets callers pass the result straight back to
    // a callback.
    bool fail(HttpGetFailure failure, std::string detail = {})
    {
        if (!m_failure)
            m_failure = HttpGetError{ failure, std::move(detail) };
        return false;
    }

    // A yes from the stop handler records Stopped (unless something failed earlier) and tells the
    // caller to abort.
    bool stopped()
    {
        if (!m_handlers.stop || !m_handlers.stop())
            return false;
        fail(HttpGetFailure::Stopped);
        return true;
    }

    bool header_line(std::string_view line)
    {
        // Each response starts with its status line.
        if (line.starts_with("HTTP/")) {
            // The status is the three characters after the first space: "HTTP/1.1 404 Not Found"
            // gives 404 and "HTTP/2 200" gives 200; with no space it is 0. Content-Length is
            // cleared because each response, redirect or interim, brings its own.
            auto code = line.find(' ');
            m_status = code == std::string_view::npos
                ? 0
                : std::atoi(std::string(line.substr(code + 1, 3)).c_str());
            m_content_length.reset();
            return true;
        }
        auto content = trim_header_space(line);
        // At the blank line that ends a header block, only a 2xx response starts the body; an
        // interim, redirect or error block is passed over, so a 2xx with no body still reaches
        // start here.
        if (content.empty())
            return m_status < 200 || m_status >= 300 || begin_body();
        auto colon = content.find(':');
        if (colon == std::string_view::npos)
            return true;
        auto name = trim_header_space(content.substr(0, colon));
        auto value = trim_header_space(content.substr(colon + 1));
        // Only a response's first Content-Length is kept, later duplicates are ignored, yet every
        // header still reaches the header handler.
        if (!m_content_length && same_text_ignoring_case(name, "content-length"))
            m_content_length = std::string(value);
        if (m_handlers.header)
            m_handlers.header(name, value);
        return true;
    }

    // On the final response begin_body has usually run already at the blank line; here it then
    // just returns false when a failure was recorded.
    bool body_block(const char* data, std::size_t size)
    {
        // A redirect's own body is not the one asked for.
        if (is_redirect(m_status))
            return true;
        if (!begin_body() || stopped())
            return false;
        // The running total is checked against the announced length before the limit: with 100
        // announced, a block that takes the total to 101 fails as LongerThanAnnounced even when
        // max_body_bytes is far higher.
        m_received += size;
        if (m_announced && m_received > *m_announced)
            return fail(HttpGetFailure::LongerThanAnnounced);
        if (m_received > m_request.max_body_bytes)
            return fail(HttpGetFailure::TooLarge);
        if (m_handlers.body && !m_handlers.body(data, size))
            return fail(HttpGetFailure::Refused);
        return true;
    }

    const HttpGetRequest& m_request;
    const HttpGetHandlers& m_handlers;
    // Status of the response whose headers are arriving; 0 before the first status line.
    int m_status = 0;
    std::optional<std::string> m_content_length;
    bool m_started = false;
    // Set only when begin_body parsed a positive Content-Length.
    std::optional<std::uint64_t> m_announced;
    std::uint64_t m_received = 0;
    std::optional<HttpGetError> m_failure;
};

} // namespace

bool address_allowed(const std::string& url, const std::optional<HttpHost>& plain_http_host)
{
    auto parts = scheme_and_host(url);
    if (!parts)
        return false;
    if (same_text_ignoring_case(parts->scheme, "https"))
        return true;
    return plain_http_host && same_text_ignoring_case(parts->scheme, "http")
        && same_text_ignoring_case(parts->host.name, plain_http_host->name)
        && parts->host.port == plain_http_host->port;
}

// The host and effective port of an http address, in the form address_allowed expects; https and
// unparseable addresses give none.
std::optional<HttpHost> plain_http_host_of(const std::string& url)
{
    auto parts = scheme_and_host(url);
    if (!parts || !same_text_ignoring_case(parts->scheme, "http"))
        return std::nullopt;
    return parts->host;
}

std::optional<HttpGetError> http_get(const HttpGetRequest& request, const HttpGetHandlers& handlers)
{
    CurlHandle handle = new_curl_handle();
    if (!handle)
        return HttpGetError{ HttpGetFailure::Request, "libcurl is unavailable" };
    CURL* curl = handle.get();
    Transfer transfer(request, handlers);
    char error_text[CURL_ERROR_SIZE] = {};
    // Redirects are followed below, hop by hop, so that each address is checked first.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // A second guard beside address_allowed: without a plain-HTTP host, libcurl itself refuses
    // http.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, request.plain_http_host ? "http,https" : "https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (request.ca_file)
        curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file->c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, request.connect_timeout_seconds);
    // A transfer that runs below one byte a second for stall_timeout_seconds fails, which gives
    // the stall time-out.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, request.stall_timeout_seconds);
    // Keeps libcurl from using signals, which matters when handles run on several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // A status of 400 or above becomes a libcurl error; begin_body never runs for such a response,
    // so it is reported as Request.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    if (request.buffer_bytes > 0)
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, request.buffer_bytes);
    // A proxy's own "200 Connection established" must not pass for the response.
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    // All three callbacks get the Transfer as user data; it lives on this stack frame through
    // every perform.
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    // The progress callback is called only with this set to 0.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);

    std::string url = request.url;
    // hop counts the redirects followed so far: with max_redirects 5, the sixth redirect response
    // fails because hop is then 5; with 0, the first one does.
    for (long hop = 0;; ++hop) {
        if (!address_allowed(url, request.plain_http_host))
            return HttpGetError{ HttpGetFailure::Address, url };
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // Cleared before each hop so a message left from an earlier hop is not reported for this
        // one.
        error_text[0] = '\0';
        CURLcode code = curl_easy_perform(curl);
        // A failure the callbacks recorded takes precedence, since libcurl's code would only say
        // that a callback aborted.
        if (transfer.failure())
            return transfer.failure();
        // Lost once begin_body has run, Request otherwise; libcurl's error text is preferred to
        // the generic text for its code.
        if (code != CURLE_OK)
            return HttpGetError{ transfer.started() ? HttpGetFailure::Lost : HttpGetFailure::Request,
                error_text[0] ? error_text : curl_easy_strerror(code) };
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (!is_redirect(status))
            break;
        char* next = nullptr;
        // CURLINFO_REDIRECT_URL is the new address libcurl resolved from the response, available
        // even though it did not follow it.
        if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || !next)
            return HttpGetError{ HttpGetFailure::Request, "a redirect without a new address" };
        if (hop >= request.max_redirects)
            return HttpGetError{ HttpGetFailure::Request, "too many redirects" };
        // The new address goes back through address_allowed at the top of the loop, so a redirect
        // from https to plain http on another host is refused.
        url = next;
    }
    // An empty body never reached the body callback.
    if (!transfer.begin_body())
        return transfer.failure();
    return std::nullopt;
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
        // Testing before each step keeps number * 10 + digit within 64 bits:
        // "18446744073709551615" parses, while "18446744073709551616" gives 0.
        if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return 0;
        number = number * 10 + digit;
    }
    return number;
}

} // namespace velmorin

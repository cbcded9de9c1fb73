/*
 * Judges an HTTP request head before its body is read. It checks Host and Origin against the
 * bridge's own page, finds the calling window by its bearer secret, and checks how the body is
 * framed and how large it is. The request is then sorted into a command, an event stream or an
 * asset, or refused with a status and text. Helpers decode a command's name, read a call's
 * arguments as JSON or raw bytes, and read Accept-Encoding for brotli.
 */
#include "shell/bridge_requests.h"

#include <charconv>
#include <cstdint>
#include <glib.h>

namespace velmorin {

namespace {

// Compares without an early exit, so the time taken does not tell how much of a guess was right.
bool same_secret(std::string_view a, std::string_view b)
{
    // Only a length mismatch ends early; for equal lengths every byte is compared.
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

RequestVerdict refused(unsigned status, std::string text)
{
    RequestVerdict verdict;
    verdict.status = status;
    verdict.text = std::move(text);
    return verdict;
}

std::string_view trimmed(std::string_view text)
{
    // Only spaces and tabs are trimmed; an all-blank input gives an empty view.
    auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    // The size check comes first, so the comparison never reads past the shorter view.
    return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// "q=0", "q=0.", "q=0.000": the coding is refused (RFC 9110, 12.4.2).
bool zero_quality(std::string_view parameters)
{
    while (!parameters.empty()) {
        auto end = parameters.find(';');
        auto parameter = trimmed(parameters.substr(0, end));
        parameters = end == std::string_view::npos ? std::string_view() : parameters.substr(end + 1);
        // Parameters other than q are skipped. The first q parameter found decides the result.
        if (parameter.size() < 2 || (parameter[0] != 'q' && parameter[0] != 'Q') || parameter[1] != '=')
            continue;
        auto value = parameter.substr(2);
        // "q=0.5" gives value "0.5", which starts with '0', but the '5' after it is not in "0." so
        // the result is false. "q=0.000" is true, and "q=1" is false at once.
        if (value.empty() || value[0] != '0')
            return false;
        return value.find_first_not_of("0.", 1) == std::string_view::npos;
    }
    return false;
}

} // namespace

RequestVerdict judge_request(const RequestHead& head, std::span<const BridgeWindow> windows,
    std::string_view host, std::string_view origin)
{
    // A foreign page is refused before any secret is looked at.
    if (!from_own_page(head.host, head.origin, host, origin))
        return refused(403, "forbidden");
    const bool command = head.path.starts_with("/ipc/");
    const bool events = head.path == "/events";
    const BridgeWindow* window = calling_window(head.authorization, windows);
    // Only /ipc/ and /events need a secret; assets are served without one.
    if ((command || events) && !window)
        return refused(401, "unauthorized");

    std::optional<std::uint64_t> length;
    if (head.content_length) {
        length = content_length_count(*head.content_length);
        if (!length)
            return refused(400, "the body length is not a count");
    }
    // Without a count the body is chunked or runs until the connection ends; only chunks are read.
    // The value is compared as the HTTP server reads it: "chunked " is not chunked to it.
    if (head.transfer_encoding && !equal_ignoring_case(*head.transfer_encoding, "chunked"))
        return refused(400, "the body length is not a count");
    // A GET with Content-Length "0" passes, but with "5" it gets a 400. Any Transfer-Encoding that
    // got this far is chunked, and so counts as a body.
    const bool body_follows = head.transfer_encoding || length.value_or(0) > 0;
    if (body_follows && !(command && head.method == "POST"))
        return refused(400, "no request body is taken here");
    // An empty optional compares below any number, so only a declared length is capped here.
    if (length > MAX_REQUEST_BODY)
        return refused(413, "request body too large");

    RequestVerdict verdict;
    if (command && head.method == "POST") {
        verdict.kind = RequestVerdict::Kind::Command;
        verdict.window = window;
        // substr(5) drops "/ipc/": "/ipc/open%20file" becomes "open file".
        verdict.command = command_name(head.path.substr(5));
        verdict.body_follows = body_follows;
        return verdict;
    }
    if (events && head.method == "GET") {
        verdict.kind = RequestVerdict::Kind::Events;
        verdict.window = window;
        return verdict;
    }
    if (head.method == "GET" || head.method == "HEAD") {
        verdict.kind = RequestVerdict::Kind::Asset;
        return verdict;
    }
    // Reached by a POST /events, a POST outside /ipc/, or any other method on a command path
    // without a body.
    return refused(405, "method not allowed");
}

bool from_own_page(std::optional<std::string_view> host_header, std::optional<std::string_view> origin_header,
    std::string_view host, std::string_view origin)
{
    // A missing Host compares unequal and is refused; a missing Origin is accepted.
    return host_header == host && (!origin_header || origin_header == origin);
}

const BridgeWindow* calling_window(
    std::optional<std::string_view> authorization, std::span<const BridgeWindow> windows)
{
    if (!authorization || !authorization->starts_with("Bearer "))
        return nullptr;
    // 7 is the length of "Bearer "; the scheme must match exactly. The first window with a
    // matching secret wins.
    auto secret = authorization->substr(7);
    for (const auto& window : windows) {
        if (same_secret(window.secret, secret))
            return &window;
    }
    return nullptr;
}

std::string command_name(std::string_view encoded_name)
{
    std::string encoded(encoded_name);
    gchar* decoded = g_uri_unescape_string(encoded.c_str(), nullptr);
    // g_uri_unescape_string returns null on a malformed escape such as a lone '%', and then the
    // name is kept as sent.
    std::string name = decoded ? decoded : encoded;
    g_free(decoded);
    return name;
}

void read_call_arguments(std::string_view body, CommandCall& call)
{
    call.arguments = Json::object();
    call.bytes_payload = false;
    if (body.empty())
        return;
    // With exceptions off, bad JSON yields a discarded value instead of throwing.
    call.arguments = Json::parse(body.begin(), body.end(), nullptr, false);
    // Not JSON: the call came as raw bytes.
    if (call.arguments.is_discarded()) {
        call.arguments = Json::object();
        call.bytes_payload = true;
    }
}

bool accepts_brotli(std::optional<std::string_view> accept_encoding)
{
    if (!accept_encoding)
        return false;
    std::string_view list = *accept_encoding;
    while (!list.empty()) {
        auto end = list.find(',');
        auto item = list.substr(0, end);
        list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
        auto parameters = item.find(';');
        auto coding = trimmed(item.substr(0, parameters));
        // The first "br" item decides: "gzip, br;q=0" gives false, and "br" gives true.
        if (equal_ignoring_case(coding, "br"))
            return parameters == std::string_view::npos || !zero_quality(item.substr(parameters + 1));
    }
    return false;
}

std::optional<std::uint64_t> content_length_count(std::string_view header)
{
    std::uint64_t count = 0;
    const char* end = header.data() + header.size();
    // A leading sign, space or empty value is refused. "stop != end" refuses trailing text such as
    // "12 ". The cap keeps the count within a signed 64-bit range.
    if (header.empty() || header.front() < '0' || header.front() > '9')
        return std::nullopt;
    auto [stop, error] = std::from_chars(header.data(), end, count);
    if (error != std::errc() || stop != end || count > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    return count;
}

} // namespace velmorin

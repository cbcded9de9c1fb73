#include "shell/bridge_requests.h"

#include <charconv>
#include <cstdint>
#include <libsoup/soup.h>

namespace velmorin {

namespace {

// Compares without an early exit, so the time taken does not tell how much of a guess was right.
bool same_secret(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace

bool from_own_page(std::optional<std::string_view> host_header, std::optional<std::string_view> origin_header,
    std::string_view host, std::string_view origin)
{
    return host_header == host && (!origin_header || origin_header == origin);
}

const BridgeWindow* calling_window(
    std::optional<std::string_view> authorization, std::span<const BridgeWindow> windows)
{
    if (!authorization || !authorization->starts_with("Bearer "))
        return nullptr;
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
    std::string header(*accept_encoding);
    GSList* acceptable = soup_header_parse_quality_list(header.c_str(), nullptr);
    bool found = false;
    for (GSList* item = acceptable; item; item = item->next) {
        if (g_ascii_strcasecmp(static_cast<const char*>(item->data), "br") == 0)
            found = true;
    }
    soup_header_free_list(acceptable);
    return found;
}

std::optional<std::uint64_t> content_length_count(std::string_view header)
{
    std::uint64_t count = 0;
    const char* end = header.data() + header.size();
    if (header.empty() || header.front() < '0' || header.front() > '9')
        return std::nullopt;
    auto [stop, error] = std::from_chars(header.data(), end, count);
    if (error != std::errc() || stop != end || count > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    return count;
}

} // namespace velmorin

#pragma once

// What the bridge reads from a request before it acts on it, as plain functions of the
// request's texts: the Host and Origin check, the caller's secret, the command name in the
// path, the arguments in the body and the encodings the caller accepts.

#include "common/command_call.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmorin {

struct BridgeWindow {
    std::string label;
    std::string secret;
};

// Another web page or a DNS-rebound name must not reach us through the browser: Host must be
// our own address and a present Origin our own origin.
bool from_own_page(std::optional<std::string_view> host_header, std::optional<std::string_view> origin_header,
    std::string_view host, std::string_view origin);

// The window whose secret the Authorization header carries as "Bearer SECRET"; null for none.
const BridgeWindow* calling_window(
    std::optional<std::string_view> authorization, std::span<const BridgeWindow> windows);

// The command name of "/ipc/NAME", its percent escapes decoded; the name as sent when it does
// not decode (a bad escape, or an escaped NUL).
std::string command_name(std::string_view encoded_name);

// A call's arguments from the request body: its JSON value; an empty object for no body; for a
// body that is not JSON, an empty object with `bytes_payload` set.
void read_call_arguments(std::string_view body, CommandCall& call);

// The count a Content-Length header gives: decimal digits only, as HTTP writes it, below 2^63;
// nothing for any other text. libsoup's own reading takes "-1", and wraps 2^63 and more to
// negative lengths, which it reads for ever.
std::optional<std::uint64_t> content_length_count(std::string_view header);

// Whether an Accept-Encoding header lists "br".
bool accepts_brotli(std::optional<std::string_view> accept_encoding);

} // namespace velmorin

#pragma once

// What the bridge reads from a request before it acts on it, as plain functions of the
// request's texts: the Host and Origin check, the caller's secret, what the request may carry,
// the command name in the path, the arguments in the body and the encodings the caller accepts.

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

// The largest request body taken. The largest body a command needs is save_config's whole
// settings record, under a kilobyte; the rest leaves room for long texts in the settings.
constexpr std::size_t MAX_REQUEST_BODY = 1024 * 1024;

// A request's head as it arrived: the path with its escapes, without its query.
struct RequestHead {
    std::string_view method;
    std::string_view path;
    std::optional<std::string_view> host;
    std::optional<std::string_view> origin;
    std::optional<std::string_view> authorization;
    std::optional<std::string_view> content_length;
    std::optional<std::string_view> transfer_encoding;
};

// What becomes of a request once its head is in, before any of its body is read.
struct RequestVerdict {
    enum class Kind { Refuse, Asset, Command, Events };
    Kind kind = Kind::Refuse;
    // Refuse: the status and the error text the answer carries as a JSON string.
    unsigned status = 0;
    std::string text;
    // Command and Events: the calling window.
    const BridgeWindow* window = nullptr;
    // Command: its name, decoded, and whether a body follows the head.
    std::string command;
    bool body_follows = false;
};

RequestVerdict judge_request(const RequestHead& head, std::span<const BridgeWindow> windows,
    std::string_view host, std::string_view origin);

// Another web page or a DNS-rebound name must not reach us through the browser: Host must be
// our own address and a present Origin our own origin.
bool from_own_page(std::optional<std::string_view> host_header, std::optional<std::string_view> origin_header,
    std::string_view host, std::string_view origin);

// The window whose secret the Authorization header carries as "Bearer SECRET"; null for none.
// Compared in constant time.
const BridgeWindow* calling_window(
    std::optional<std::string_view> authorization, std::span<const BridgeWindow> windows);

// The command name of "/ipc/NAME", its percent escapes decoded; the name as sent when it does
// not decode (a bad escape, or an escaped NUL).
std::string command_name(std::string_view encoded_name);

// A call's arguments from the request body: its JSON value; an empty object for no body; for a
// body that is not JSON, an empty object with `bytes_payload` set.
void read_call_arguments(std::string_view body, CommandCall& call);

// The count a Content-Length header gives: decimal digits only, as HTTP writes it, below 2^63;
// nothing for any other text.
std::optional<std::uint64_t> content_length_count(std::string_view header);

// Whether an Accept-Encoding header lists "br" with a quality above zero.
bool accepts_brotli(std::optional<std::string_view> accept_encoding);

} // namespace velmorin

#pragma once

// Blocking HTTP/1.1 requests to servers on 127.0.0.1, through libcurl.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmorin {

struct HttpReply {
    enum class Outcome {
        Answered, // a status line and the whole body arrived
        TransportFailed, // refused, reset, timed out
        BodyFailed, // the body could not be read or was over the limit
    };
    Outcome outcome = Outcome::TransportFailed;
    long status = 0;
    std::string body;
    // libcurl's description when the outcome is a failure.
    std::string error;
};

struct HttpRequest {
    std::string url;
    // Empty: GET. Otherwise POST with this body.
    std::string post_body;
    std::vector<std::string> headers;
    // The whole exchange; zero means no limit.
    std::chrono::milliseconds total_timeout{ 0 };
    std::chrono::milliseconds connect_timeout{ 30'000 };
    // Bodies above this fail with BodyFailed; zero: the body is not read at all.
    std::size_t max_body = 0;
};

HttpReply http_exchange(const HttpRequest& request);

// Whether nothing listens on 127.0.0.1:port right now (a connection is refused).
bool loopback_port_free(std::uint16_t port);

} // namespace velmorin

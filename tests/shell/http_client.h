#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmorin::test_support {

struct HttpResponse {
    long status = 0;
    std::string body;
    // Header names in lower case.
    std::map<std::string, std::string> headers;
};

// One blocking request over loopback; the body is returned as it arrived (no decoding).
HttpResponse http_request(const std::string& method, const std::string& url,
    const std::vector<std::string>& headers = {}, const std::string& body = {});

// A GET whose body keeps arriving (an event stream), read on a thread of its own.
class StreamingGet {
public:
    StreamingGet(std::string url, std::vector<std::string> headers);
    ~StreamingGet();

    // Waits until the text received so far contains `needle`.
    bool wait_for(const std::string& needle, int timeout_seconds = 10);
    std::string text() const;
    long status() const { return m_status.load(); }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_text;
    std::atomic<long> m_status{ 0 };
    std::atomic<bool> m_stop{ false };
    std::thread m_thread;
};

// One TCP connection to 127.0.0.1 driven by hand: for requests a client library would not send
// (nothing at all, a head without its end, a body that never ends).
class RawConnection {
public:
    explicit RawConnection(std::uint16_t port);
    // `prepare` sets what must be set before the connect (options, a bound address).
    RawConnection(std::uint16_t port, const std::function<void(int socket)>& prepare);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return m_fd >= 0; }
    int descriptor() const { return m_fd; }
    // All of `bytes`, or false once the peer no longer takes them.
    bool send(std::string_view bytes);
    // Waits until the peer has closed its end (it reads the end of the stream or a reset).
    bool closed_within(std::chrono::milliseconds timeout);
    // The status of the next response, once its head has arrived (0: none in time). Reads and
    // keeps the body of a response that gives its Content-Length.
    long read_response(std::chrono::milliseconds timeout);
    // Reads until what has arrived holds `needle`.
    bool wait_for_text(const std::string& needle, std::chrono::milliseconds timeout);
    // Whatever has been read so far.
    const std::string& received() const { return m_received; }

private:
    enum class Read { Data, Closed, TimedOut };
    // Waits until `deadline` for bytes, and keeps what comes.
    Read read_more(std::chrono::steady_clock::time_point deadline);

    int m_fd = -1;
    std::string m_received;
    std::size_t m_consumed = 0;
};

} // namespace velmorin::test_support

#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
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

} // namespace velmorin::test_support

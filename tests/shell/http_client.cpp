/*
 * HTTP helpers for the bridge tests: libcurl for well-formed requests, plain POSIX sockets for
 * partial or malformed ones. http_request makes one blocking request and collects the status, body
 * and lower-cased headers through curl callbacks. StreamingGet runs a long GET on its own thread,
 * appending each arrival under a mutex and waking waiters through a condition variable; its
 * destructor ends the transfer through a flag that the progress callback polls. RawConnection
 * connects with a bounded wait, then reads into one buffer that read_response consumes one
 * response at a time.
 */
#include "shell/http_client.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace velmorin::test_support {

namespace {

// curl may call this many times per body, and each call appends its piece. Returning the full size
// tells curl the data was taken; any other count aborts the transfer.
size_t append_body(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

size_t append_header(char* data, size_t size, size_t count, void* target)
{
    // curl passes one header line at a time, CRLF included. The status line has no colon, so it is
    // skipped.
    std::string line(data, size * count);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(
            name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        // "Content-Type:  text/html\r\n" is stored as "content-type" mapped to "text/html". A
        // repeated header keeps its last value.
        value.erase(value.find_last_not_of("\r\n ") + 1);
        (*static_cast<std::map<std::string, std::string>*>(target))[name] = value;
    }
    return size * count;
}

curl_slist* header_list(const std::vector<std::string>& headers)
{
    curl_slist* list = nullptr;
    for (const auto& header : headers)
        list = curl_slist_append(list, header.c_str());
    return list;
}

} // namespace

HttpResponse http_request(const std::string& method, const std::string& url,
    const std::vector<std::string>& headers, const std::string& body)
{
    HttpResponse response;
    CURL* curl = curl_easy_init();
    curl_slist* list = header_list(headers);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method == "POST") {
        // curl does not copy POSTFIELDS, so body must live until perform returns, which it does
        // here. The explicit size keeps bodies with zero bytes whole.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, append_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    // "*" turns proxies off for every host, so a proxy set in the environment cannot divert
    // loopback requests.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // On a transport failure or timeout the status stays 0, which the tests read as "no response".
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return response;
}

StreamingGet::StreamingGet(std::string url, std::vector<std::string> headers)
{
    m_thread = std::thread([this, url = std::move(url), headers = std::move(headers)] {
        CURL* curl = curl_easy_init();
        curl_slist* list = header_list(headers);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(
            curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* self) -> size_t {
                auto* stream = static_cast<StreamingGet*>(self);
                {
                    std::lock_guard lock(stream->m_mutex);
                    stream->m_text.append(data, size * count);
                }
                // Notified after the lock is released, so a woken waiter can take the lock at
                // once.
                stream->m_changed.notify_all();
                return size * count;
            });
        // Checked about every second, and on every arrival: lets the destructor end the transfer.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(
            curl, CURLOPT_XFERINFOFUNCTION,
            +[](void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
                // A nonzero return aborts the transfer, so perform returns soon after m_stop is
                // set.
                return static_cast<StreamingGet*>(self)->m_stop.load() ? 1 : 0;
            });
        curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        // Atomic, because status() reads it from other threads. It stays 0 if no response came.
        m_status = status;
        curl_slist_free_all(list);
        curl_easy_cleanup(curl);
        m_changed.notify_all();
    });
}

StreamingGet::~StreamingGet()
{
    m_stop = true;
    // Joining before the members are destroyed keeps the callbacks, which use this, from touching
    // a destroyed object.
    m_thread.join();
}

bool StreamingGet::wait_for(const std::string& needle, int timeout_seconds)
{
    std::unique_lock lock(m_mutex);
    // The predicate is checked before waiting and after each wake-up, so text already present
    // returns at once. False means the timeout passed without a match.
    return m_changed.wait_for(lock, std::chrono::seconds(timeout_seconds),
        [&] { return m_text.find(needle) != std::string::npos; });
}

std::string StreamingGet::text() const
{
    std::lock_guard lock(m_mutex);
    return m_text;
}

RawConnection::RawConnection(std::uint16_t port)
    : RawConnection(port, [](int) {})
{
}

RawConnection::RawConnection(std::uint16_t port, const std::function<void(int socket)>& prepare)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return;
    // Runs while the socket is still blocking and before connect.
    prepare(m_fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A server that no longer accepts leaves a connect waiting for minutes: ten seconds tell.
    int flags = ::fcntl(m_fd, F_GETFL);
    ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
    bool connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // A non-blocking connect normally reports EINPROGRESS. Writability within ten seconds ends the
    // wait, and SO_ERROR then tells whether the connection succeeded or was refused.
    if (!connected && errno == EINPROGRESS) {
        pollfd ready{ m_fd, POLLOUT, 0 };
        int error = 0;
        socklen_t size = sizeof error;
        connected = ::poll(&ready, 1, 10'000) == 1
            && ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    ::fcntl(m_fd, F_SETFL, flags);
    // A failed connect leaves m_fd at -1, so connected() reports false and the destructor closes
    // nothing.
    if (!connected) {
        ::close(m_fd);
        m_fd = -1;
    }
}

RawConnection::~RawConnection()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool RawConnection::send(std::string_view bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the test process. A partial send leaves the rest for the next round.
        ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

RawConnection::Read RawConnection::read_more(std::chrono::steady_clock::time_point deadline)
{
    auto left
        = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{ m_fd, POLLIN, 0 };
    // The time left is recomputed on each call, so repeated reads share one deadline. A poll error
    // counts as a timeout.
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
        return Read::TimedOut;
    char buffer[4096];
    ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
    // An orderly end and a reset both count as closed. Other recv errors return Data with nothing
    // appended, and the caller simply reads again.
    if (got == 0 || (got < 0 && errno == ECONNRESET))
        return Read::Closed;
    if (got > 0)
        m_received.append(buffer, static_cast<std::size_t>(got));
    return Read::Data;
}

bool RawConnection::closed_within(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto read = read_more(deadline);
        if (read != Read::Data)
            return read == Read::Closed;
    }
}

bool RawConnection::wait_for_text(const std::string& needle, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Only what may hold a new match is searched again: a long reply is read in linear time.
    std::size_t from = m_consumed;
    while (m_received.find(needle, from) == std::string::npos) {
        // The search restarts needle.size() - 1 bytes before the old end, since a match may
        // straddle old and new bytes. With a 5-byte needle and 100 bytes received, the next search
        // starts at 96.
        from = std::max(from, m_received.size() - std::min(m_received.size(), needle.size() - 1));
        if (read_more(deadline) != Read::Data)
            return false;
    }
    return true;
}

long RawConnection::read_response(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // m_consumed skips responses already returned, so successive calls read successive
        // responses from one connection.
        std::string_view rest = std::string_view(m_received).substr(m_consumed);
        auto head_end = rest.find("\r\n\r\n");
        if (head_end != std::string_view::npos) {
            std::string head(rest.substr(0, head_end));
            std::transform(
                head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
            std::size_t length = 0;
            if (auto at = head.find("\r\ncontent-length:"); at != std::string::npos)
                length = std::stoul(head.substr(at + 17));
            // Returns only once the whole body given by Content-Length has arrived. Without that
            // header the length is 0, and the head alone suffices.
            if (rest.size() >= head_end + 4 + length) {
                m_consumed += head_end + 4 + length;
                // The three digits after "http/1.1 " are the status, so "HTTP/1.1 413 ..." gives
                // 413. Any other start gives 0.
                return head.starts_with("http/1.1 ") ? std::stol(head.substr(9, 3)) : 0;
            }
        }
        if (read_more(deadline) != Read::Data)
            return 0;
    }
}

} // namespace velmorin::test_support

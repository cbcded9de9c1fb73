#include "modules/llm_server/loopback_http.h"

#include "modules/http/curl_handle.h"

#include <arpa/inet.h>
#include <cerrno>
#include <curl/curl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmorin {

namespace {

// A listener on loopback takes a connection at once; this only bounds a stuck one.
constexpr int PORT_PROBE_TIMEOUT_MS = 500;

struct BodySink {
    std::string* body;
    std::size_t limit;
    bool over_limit = false;
};

size_t collect_body(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<BodySink*>(user);
    const size_t bytes = size * count;
    if (sink->limit == 0)
        return bytes; // not wanted
    if (sink->body->size() + bytes > sink->limit) {
        sink->over_limit = true;
        return 0; // makes libcurl stop with a write error
    }
    sink->body->append(data, bytes);
    return bytes;
}

struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

} // namespace

HttpReply http_exchange(const HttpRequest& request)
{
    HttpReply reply;
    CurlHandle curl = new_curl_handle();
    if (!curl) {
        reply.error = "could not create an HTTP client";
        return reply;
    }
    std::unique_ptr<curl_slist, HeaderListDeleter> headers;
    for (const auto& header : request.headers)
        headers.reset(curl_slist_append(headers.release(), header.c_str()));

    BodySink sink{ &reply.body, request.max_body };
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    // Time-outs by signal would hit whichever thread gets the signal.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // A proxy from the environment must never see loopback traffic (or the key it carries).
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    if (headers)
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    if (!request.post_body.empty()) {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.post_body.data());
        curl_easy_setopt(
            handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.post_body.size()));
    }
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);

    CURLcode code = curl_easy_perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
    if (code == CURLE_OK) {
        reply.outcome = HttpReply::Outcome::Answered;
        return reply;
    }
    reply.error = error_text[0] ? error_text : curl_easy_strerror(code);
    if (sink.over_limit) {
        reply.outcome = HttpReply::Outcome::BodyFailed;
        reply.error = "the reply body exceeds " + std::to_string(request.max_body) + " bytes";
    } else if (reply.status != 0 && (code == CURLE_RECV_ERROR || code == CURLE_PARTIAL_FILE)) {
        reply.outcome = HttpReply::Outcome::BodyFailed;
    } else {
        reply.outcome = HttpReply::Outcome::TransportFailed;
    }
    return reply;
}

bool loopback_port_free(std::uint16_t port)
{
    // Asked by connecting, not by binding: a server ended in the middle of a connection leaves
    // that connection closing on the port for a minute, and one that took the port with
    // SO_REUSEPORT alone (llama-server does) fails every bind meanwhile, though nothing listens.
    // Nothing is sent on the connection.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return true; // cannot tell; the server's own bind will decide
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int error = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    if (error == EINPROGRESS) {
        pollfd connecting{ fd, POLLOUT, 0 };
        if (::poll(&connecting, 1, PORT_PROBE_TIMEOUT_MS) == 1) {
            socklen_t length = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        } else {
            error = ETIMEDOUT; // a listener too busy to take the connection is still a listener
        }
    }
    // With nothing listening, a port in the ephemeral range can connect to itself.
    sockaddr_in local{};
    socklen_t local_length = sizeof local;
    bool to_itself = error == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) == 0
        && local.sin_port == address.sin_port;
    ::close(fd);
    if (error == 0)
        return to_itself;
    return error != ETIMEDOUT;
}

} // namespace velmorin

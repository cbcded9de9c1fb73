#pragma once

// A loopback HTTP server whose answers a test writes byte for byte, so it can lie about
// lengths, cut bodies off, chain redirects or hold a body back until the test lets it go.

#include <arpa/inet.h>
#include <functional>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace velmorin::test_support {

class ModelFileConnection {
public:
    explicit ModelFileConnection(int fd)
        : m_fd(fd)
    {
    }

    // False once the client has gone away.
    bool send(std::string_view bytes)
    {
        while (!bytes.empty()) {
            auto sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // `count` bytes of the pattern body_byte() describes, starting at `offset`.
    bool send_body(std::uint64_t count, std::uint64_t offset = 0, std::string_view magic = GGUF_MAGIC)
    {
        std::string block;
        while (count > 0) {
            std::size_t size = count < 65'536 ? static_cast<std::size_t>(count) : 65'536;
            block.resize(size);
            for (std::size_t i = 0; i < size; ++i)
                block[i] = body_byte(offset + i, magic);
            if (!send(block))
                return false;
            offset += size;
            count -= size;
        }
        return true;
    }

    // A model file's magic, then letters.
    static char body_byte(std::uint64_t index, std::string_view magic = GGUF_MAGIC)
    {
        return index < magic.size() ? magic[index] : static_cast<char>('a' + index * 7 % 26);
    }

    static constexpr std::string_view GGUF_MAGIC = "GGUF";
    static constexpr std::string_view GGML_MAGIC = "lmgg";

private:
    int m_fd;
};

class ModelFileServer {
public:
    // Called once per request with the path asked for; the connection closes afterwards.
    using Handler = std::function<void(const std::string& path, ModelFileConnection&)>;

    explicit ModelFileServer(Handler handler)
        : m_handler(std::move(handler))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_listener, 16) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("model file server: no loopback socket");
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }

    ~ModelFileServer()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }

    ModelFileServer(const ModelFileServer&) = delete;
    ModelFileServer& operator=(const ModelFileServer&) = delete;

    std::string site() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::string address(std::string_view path) const { return site() + std::string(path); }

private:
    void serve()
    {
        for (;;) {
            int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                auto got = ::recv(client, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            // "GET /path HTTP/1.1"
            auto start = request.find(' ');
            auto end = request.find(' ', start + 1);
            std::string path = start == std::string::npos ? "" : request.substr(start + 1, end - start - 1);
            ModelFileConnection connection(client);
            m_handler(path, connection);
            ::shutdown(client, SHUT_RDWR);
            ::close(client);
        }
    }

    Handler m_handler;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::thread m_thread;
};

// The head of a plain answer; `content_length` empty leaves the header out.
inline std::string response_head(
    std::string_view status, std::string_view content_length, std::string_view extra_headers = "")
{
    std::string head = "HTTP/1.1 " + std::string(status) + "\r\nConnection: close\r\n";
    if (!content_length.empty())
        head += "Content-Length: " + std::string(content_length) + "\r\n";
    return head + std::string(extra_headers) + "\r\n";
}

// Serves `size` pattern bytes with their length.
inline void serve_body(ModelFileConnection& connection, std::uint64_t size,
    std::string_view magic = ModelFileConnection::GGUF_MAGIC)
{
    if (connection.send(response_head("200 OK", std::to_string(size))))
        connection.send_body(size, 0, magic);
}

} // namespace velmorin::test_support

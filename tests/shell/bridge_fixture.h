#pragma once

// A bridge on its own loop thread with two windows, for the bridge's tests.

#include "shell/bridge.h"
#include "shell/brotli_text.h"
#include "shell/http_client.h"
#include "shell/loop_thread.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace velmorin::test_support {

inline const std::string PAGE = "<!doctype html><title>page</title>";
inline const std::string SCRIPT = "console.log('hi')";
inline const std::vector<std::uint8_t> PAGE_BR = brotli_compress(PAGE);
inline const std::vector<std::uint8_t> SCRIPT_BR = brotli_compress(SCRIPT);
// A script the size of the page's own, which costs the server milliseconds to decompress.
inline std::string large_script()
{
    std::string text;
    for (unsigned i = 0; text.size() < 2'000'000; i = i * 1103515245u + 12345u)
        text += "let v" + std::to_string(i % 100'003) + " = " + std::to_string(i) + ";\n";
    return text;
}
inline const std::vector<std::uint8_t> LARGE_SCRIPT_BR = brotli_compress(large_script());
inline const EmbeddedAsset ASSETS[] = {
    { "/assets/app.js", SCRIPT_BR },
    { "/assets/large.js", LARGE_SCRIPT_BR },
    { "/index.html", PAGE_BR },
};
inline const EmbeddedAssetTable TABLE{ ASSETS, "" };
inline const std::string LISTING = R"([{"text":"a \"b\"\n</script> नमस्ते"},{"text":"c"}])";

// A bridge on its own loop thread with two windows and a program that knows two commands.
class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        BridgeHandlers handlers;
        handlers.program_command = [this](CommandCall call) {
            if (call.name == "echo") {
                calls.push_back(call.window_label);
                call.reply(CommandReply::success(call.arguments));
                return true;
            }
            if (call.name == "listing") {
                // In blocks, as a long text is written; they go out one after another.
                JsonText listing;
                listing.blocks = { LISTING.substr(0, 20), "", LISTING.substr(20) };
                call.reply(CommandReply::success(std::move(listing)));
                return true;
            }
            if (call.name == "large") {
                // A long history's worth of reply, made anew for each call.
                JsonText large;
                large.blocks = { "\"", std::string(LARGE_REPLY_BYTES, 'x'), "\"" };
                call.reply(CommandReply::success(std::move(large)));
                ++large_replies;
                return true;
            }
            if (call.name == "fail") {
                call.reply(CommandReply::failure("It failed."));
                return true;
            }
            return false;
        };
        handlers.plugin_command = [this](CommandCall call) {
            if (call.name == "plugin:window|is_maximized") {
                call.reply(CommandReply::success(call.window_label == "main"));
                return true;
            }
            // Answers later, from a thread of its own.
            if (call.name == "plugin:updater|check") {
                workers.emplace_back(
                    [reply = std::move(call.reply)] { reply(CommandReply::success("later")); });
                return true;
            }
            return false;
        };
        bridge = loop.run([&] {
                         return Bridge::start(TABLE, ui_access_rules(), std::move(handlers),
                             { "main", "ruridi-pill" }, 0, connection_limits(), peer_owners());
                     })
                     .value();
        main_key = bridge->window_secret("main");
        pill_key = bridge->window_secret("ruridi-pill");
        base = "http://127.0.0.1:" + std::to_string(bridge->port());
    }

    void TearDown() override
    {
        for (auto& worker : workers)
            worker.join();
        loop.run([&] { bridge.reset(); });
    }

    virtual ConnectionLimits connection_limits() const { return {}; }
    // Who holds a connection's other end; none: the kernel.
    virtual std::shared_ptr<PeerOwners> peer_owners() const { return {}; }

    // A request head as a browser on our page sends it.
    std::string head(const std::string& request_line, const std::vector<std::string>& headers = {}) const
    {
        std::string text = request_line + "\r\nHost: 127.0.0.1:" + std::to_string(bridge->port()) + "\r\n";
        for (const auto& header : headers)
            text += header + "\r\n";
        return text + "\r\n";
    }

    // The main window's `echo` command, whole, as the page sends it.
    std::string command_request() const
    {
        return head("POST /ipc/echo HTTP/1.1", { "Authorization: Bearer " + main_key, "Content-Length: 2" })
            + "{}";
    }

    // A command on a connection of its own: its status, once answered within `timeout` (0: not).
    long command_within(std::chrono::milliseconds timeout)
    {
        RawConnection connection(bridge->port());
        connection.send(command_request());
        return connection.read_response(timeout);
    }

    HttpResponse call(const std::string& name, const std::string& body, const std::string& key,
        std::vector<std::string> headers = {})
    {
        headers.push_back("Authorization: Bearer " + key);
        headers.push_back("Content-Type: application/json");
        return http_request("POST", base + "/ipc/" + name, headers, body);
    }

    LoopThread loop;
    std::unique_ptr<Bridge> bridge;
    std::string main_key;
    std::string pill_key;
    std::string base;
    static constexpr std::size_t LARGE_REPLY_BYTES = 8 * 1024 * 1024;
    std::vector<std::string> calls; // touched only on the loop thread
    std::atomic<int> large_replies{ 0 };
    std::vector<std::thread> workers; // touched only on the loop thread
};

} // namespace velmorin::test_support

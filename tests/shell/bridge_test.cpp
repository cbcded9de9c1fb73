/*
 * Exercises a running bridge through real HTTP over loopback. Each window holds a 64-digit secret
 * that authorises both its command calls and its event stream, and commands reach the program
 * tagged with the calling window's label. Page files are served plain or Brotli-compressed, and
 * events fan out to every open stream. The BridgeTest fixture supplies the bridge, the loop, the
 * two secrets, the base URL and the recorded calls; the subclasses change only the connection
 * limits. Requests that must be refused are also sent by hand over raw sockets, to check that they
 * are answered and closed before their bodies are read.
 */
#include "shell/bridge_fixture.h"
#include "support/wait_until.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace velmorin;
using namespace velmorin::test_support;
using namespace std::chrono_literals;

namespace {

// A 64-digit lower-case hex secret carries 256 bits. The two windows must not share one, or a call
// could not be told apart by window.
TEST_F(BridgeTest, WindowSecretsAre64LowerCaseHexDigitsAndDiffer)
{
    for (const auto& key : { main_key, pill_key }) {
        EXPECT_EQ(key.size(), 64u);
        EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    EXPECT_NE(main_key, pill_key);
    // The label and secret sit in the fragment after "#", which browsers keep to themselves and do
    // not send to the server.
    EXPECT_EQ(loop.run([&] { return bridge->window_url("main"); }), base + "/#label=main&key=" + main_key);
}

TEST_F(BridgeTest, CommandsReachTheProgramAsTheCallingWindow)
{
    // Quotes, line breaks, a closing script tag and Devanagari travel unchanged.
    Json arguments = { { "text", "say \"hi\"\n</script> नमस्ते" } };
    auto reply = call("echo", arguments.dump(), main_key);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(Json::parse(reply.body), arguments);
    EXPECT_EQ(call("echo", "{}", pill_key).status, 200);
    // Read through loop.run so the read happens on the loop's thread. It lists, in order, the
    // label of the window each secret belongs to.
    EXPECT_EQ(loop.run([&] { return calls; }), (std::vector<std::string>{ "main", "ruridi-pill" }));

    auto failed = call("fail", "{}", main_key);
    EXPECT_EQ(failed.status, 400);
    // A failing command answers 400 with its error message as a JSON string.
    EXPECT_EQ(Json::parse(failed.body), "It failed.");

    // A reply the program wrote as JSON text goes out as that very text.
    auto listing = call("listing", "{}", main_key);
    EXPECT_EQ(listing.status, 200);
    EXPECT_EQ(listing.headers["content-type"], "application/json");
    // Compared byte for byte rather than as parsed JSON, so any reformatting of the program's text
    // would show.
    EXPECT_EQ(listing.body, LISTING);
}

TEST_F(BridgeTest, RefusesCallsWithoutAValidSecretOrFromAForeignPage)
{
    struct Case {
        const char* what;
        std::string key;
        std::vector<std::string> headers;
        long status;
    };
    // Missing or wrong secrets get 401. A Host or Origin other than the bridge's own address and
    // port gets 403, even with the right secret. Changing only the last digit checks that the
    // whole secret is compared, not just a prefix.
    const Case cases[] = {
        { "no secret", "", {}, 401 },
        { "wrong secret", std::string(64, 'a'), {}, 401 },
        { "a secret with one digit changed", main_key.substr(0, 63) + (main_key.back() == '0' ? "1" : "0"),
            {}, 401 },
        { "foreign Host", main_key, { "Host: evil.example:80" }, 403 },
        { "Host with another port", main_key, { "Host: 127.0.0.1:1" }, 403 },
        { "foreign Origin", main_key, { "Origin: http://evil.example" }, 403 },
        { "our own Origin", main_key, { "Origin: " + base }, 200 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(call("echo", "{}", c.key, c.headers).status, c.status) << c.what;
    // Page requests carry no secret, but a foreign Host is still refused.
    EXPECT_EQ(http_request("GET", base + "/", { "Host: evil.example" }).status, 403);
    // Only the own-Origin case reached a handler, so each refusal stopped its call before the
    // program saw it.
    EXPECT_EQ(loop.run([&] { return calls.size(); }), 1u);
}

TEST_F(BridgeTest, UnknownAndRefusedCommandsGetTheirTexts)
{
    struct Case {
        std::string encoded;
        long status;
        Json body;
    };
    // Command names arrive percent-encoded: "%7C" becomes "|" and "%20" a space. Matching is
    // case-sensitive, so "Echo" is unknown. Plugin commands are checked against the access rules
    // first: refused ones report "not allowed by ACL", and allowed ones without a handler report
    // "not found".
    const Case cases[] = {
        { "Echo", 400, "Command Echo not found" },
        { "echo%20", 400, "Command echo  not found" },
        { "plugin:window%7Cminimize", 400, "Command plugin:window|minimize not allowed by ACL" },
        { "plugin:process%7Crestart", 400, "Command plugin:process|restart not allowed by ACL" },
        { "plugin:shell%7Cexecute", 400, "Command plugin:shell|execute not allowed by ACL" },
        { "plugin:global-shortcut%7Cregister", 400,
            "Command plugin:global-shortcut|register not allowed by ACL" },
        { "plugin:window%7Cis_maximized", 200, true },
        { "plugin:updater%7Ccheck", 200, "later" },
        // Allowed, but not something this shell offers.
        { "plugin:tray%7Cset_title", 400, "Command plugin:tray|set_title not found" },
    };
    for (const auto& c : cases) {
        auto reply = call(c.encoded, "{}", main_key);
        EXPECT_EQ(reply.status, c.status) << c.encoded;
        // The third argument asks parse not to throw, so a body that is not JSON shows up as a
        // mismatch for its case rather than ending the test.
        EXPECT_EQ(Json::parse(reply.body, nullptr, false), c.body) << c.encoded;
    }
    // The maximized state is asked per window: the pill window answers false where the main one
    // answered true.
    EXPECT_EQ(Json::parse(call("plugin:window%7Cis_maximized", "{}", pill_key).body), false);
}

TEST_F(BridgeTest, ServesPageFilesCompressedWhenTheClientAcceptsBrotli)
{
    auto plain = http_request("GET", base + "/");
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.body, PAGE);
    EXPECT_EQ(plain.headers["content-type"], "text/html; charset=utf-8");
    EXPECT_EQ(plain.headers.count("content-encoding"), 0u);

    // With "br" among the accepted encodings, the file goes out as its stored Brotli bytes,
    // unchanged.
    auto compressed = http_request("GET", base + "/assets/app.js", { "Accept-Encoding: gzip, br" });
    EXPECT_EQ(compressed.headers["content-encoding"], "br");
    EXPECT_EQ(compressed.body, std::string(SCRIPT_BR.begin(), SCRIPT_BR.end()));

    // "q=0" marks Brotli as refused, so the plain script is sent even though gzip is accepted.
    auto refused = http_request("GET", base + "/assets/app.js", { "Accept-Encoding: br;q=0, gzip" });
    EXPECT_EQ(refused.body, SCRIPT);

    // A path that names no file gets the page.
    EXPECT_EQ(http_request("GET", base + "/images/missing.png").body, PAGE);
}

TEST_F(BridgeTest, EveryWindowsStreamReceivesEveryEventInOrder)
{
    // The event stream needs a secret, just as a command does.
    EXPECT_EQ(http_request("GET", base + "/events").status, 401);

    StreamingGet main_stream(base + "/events", { "Authorization: Bearer " + main_key });
    StreamingGet pill_stream(base + "/events", { "Authorization: Bearer " + pill_key });
    // Events emitted before both streams are registered would be missed, so the test waits for the
    // count first.
    ASSERT_TRUE(wait_until([&] { return bridge->event_stream_count() == 2; }));

    // Emitted from another thread, as the workers do.
    std::thread worker([&] {
        bridge->emit("config-updated", Json{ { "theme", "light" } });
        bridge->emit("hotkey-pressed", nullptr);
    });
    worker.join();
    // Each event is one block: an "event:" line, a "data:" line with the JSON payload, and a blank
    // line. A null payload is written as "null".
    const std::string expected = "event: config-updated\ndata: {\"theme\":\"light\"}\n\n"
                                 "event: hotkey-pressed\ndata: null\n\n";
    for (auto* stream : { &main_stream, &pill_stream }) {
        // ASSERT stops at the first stream that times out, printing what that stream did receive.
        ASSERT_TRUE(stream->wait_for(expected)) << stream->text();
        EXPECT_EQ(stream->text(), expected);
    }
}

TEST_F(BridgeTest, StoppingListeningFreesThePortAndKeepsTheOpenStreams)
{
    StreamingGet stream(base + "/events", { "Authorization: Bearer " + main_key });
    ASSERT_TRUE(wait_until([&] { return bridge->event_stream_count() == 1; }));
    // Closes only the listening side. The stream opened above stays connected.
    loop.run([&] { bridge->stop_listening(); });

    // A new bridge asking for the same port gets it, which shows the port was freed.
    auto next
        = loop.run([&] { return Bridge::start(TABLE, ui_access_rules(), {}, {}, bridge->port()); }).value();
    EXPECT_EQ(next->port(), bridge->port());
    // The old bridge still emits to the stream it kept.
    bridge->emit("updater-progress", Json{ { "event", "Finished" } });
    EXPECT_TRUE(stream.wait_for("data: {\"event\":\"Finished\"}\n\n")) << stream.text();
    loop.run([&] { next.reset(); });
}

TEST_F(BridgeTest, RefusedRequestsAreAnsweredBeforeTheirBodyIsReadAndEndTheirConnection)
{
    const std::string auth = "Authorization: Bearer " + main_key;
    // One byte over MAX_REQUEST_BODY.
    const std::string over = std::string(MAX_REQUEST_BODY + 1, ' ');
    // A chunked body that passes the limit only in its second chunk.
    auto chunk = [](const std::string& data) {
        char size[32];
        // HTTP/1.1 chunked coding: the size in hex, CRLF, the data, CRLF.
        std::snprintf(size, sizeof size, "%zx\r\n", data.size());
        return size + data + "\r\n";
    };
    // Each half is under the limit, but two together exceed it. With a limit of 100, for example,
    // two chunks of 51 make 102.
    const std::string half(MAX_REQUEST_BODY / 2 + 1, ' ');
    struct Case {
        const char* what;
        std::string request;
        long status;
    };
    // Host, Origin and secret are checked from the head alone, giving 403 or 401. A declared
    // Content-Length over the limit gives 413 up front. A chunked body can only be measured as it
    // comes, so it is cut off with no response, seen as status 0.
    const Case cases[] = {
        { "a foreign Host with a large body",
            "POST /ipc/echo HTTP/1.1\r\nHost: evil.example\r\nContent-Length: " + std::to_string(over.size())
                + "\r\n\r\n" + over,
            403 },
        { "a foreign Origin with a large body",
            head("POST /ipc/echo HTTP/1.1",
                { auth, "Origin: http://evil.example", "Content-Length: " + std::to_string(over.size()) })
                + over,
            403 },
        { "no secret", head("POST /ipc/echo HTTP/1.1", { "Content-Length: 2" }) + "{}", 401 },
        { "no secret for the events", head("GET /events HTTP/1.1"), 401 },
        { "the right secret and a body over the limit",
            head("POST /ipc/echo HTTP/1.1", { auth, "Content-Length: " + std::to_string(over.size()) })
                + over,
            413 },
        // Only counted as it arrives: the connection ends there, unanswered.
        { "the right secret and a chunked body over the limit",
            head("POST /ipc/echo HTTP/1.1", { auth, "Transfer-Encoding: chunked" }) + chunk(half)
                + chunk(half) + "0\r\n\r\n",
            0 },
    };
    for (const auto& c : cases) {
        // A fresh connection for each case, since each refusal is expected to end its connection.
        RawConnection connection(bridge->port());
        ASSERT_TRUE(connection.connected());
        connection.send(c.request);
        // read_response gives 0 when no complete response arrives before the connection ends or
        // the time runs out.
        EXPECT_EQ(connection.read_response(20s), c.status) << c.what << "\n" << connection.received();
        EXPECT_TRUE(connection.closed_within(20s)) << c.what;
    }
    // No refused request reached a handler.
    EXPECT_TRUE(loop.run([&] { return calls.empty(); }));

    // Within the limit a chunked body is a command's arguments as any other.
    RawConnection accepted(bridge->port());
    // The JSON is split across chunks in the middle of a value, so it parses only after the chunks
    // are joined again.
    accepted.send(head("POST /ipc/echo HTTP/1.1", { auth, "Transfer-Encoding: chunked" }) + chunk(R"({"a":)")
        + chunk("1}") + "0\r\n\r\n");
    EXPECT_EQ(accepted.read_response(20s), 200);
    EXPECT_NE(accepted.received().find(R"({"a":1})"), std::string::npos) << accepted.received();
}

class BridgeConnectionsTest : public BridgeTest {
protected:
    // Quiet connections get one second here, so the closes below come quickly.
    ConnectionLimits connection_limits() const override { return { 1s, 6 }; }
};

TEST_F(BridgeConnectionsTest, QuietConnectionsCloseInTimeAndStreamsStay)
{
    StreamingGet stream(base + "/events", { "Authorization: Bearer " + main_key });
    ASSERT_TRUE(wait_until([&] { return bridge->event_stream_count() == 1; }));
    // Nothing but a stream outlives its answer.
    RawConnection answered(bridge->port());
    answered.send(head("GET / HTTP/1.1"));
    ASSERT_EQ(answered.read_response(20s), 200);
    // Even an answered HTTP/1.1 request, which would otherwise stay open, is told "Connection:
    // close" and then closed.
    EXPECT_NE(answered.received().find("Connection: close\r\n"), std::string::npos) << answered.received();
    EXPECT_TRUE(answered.closed_within(20s));

    // One connection sends nothing and one sends a head without its ending blank line. Both are
    // closed once their quiet time passes.
    RawConnection silent(bridge->port());
    RawConnection unfinished(bridge->port());
    unfinished.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    EXPECT_TRUE(silent.closed_within(20s));
    EXPECT_TRUE(unfinished.closed_within(20s));

    // Quiet for well over the time the others had.
    std::this_thread::sleep_for(3s);
    // After three seconds of silence, three times the quiet time, the stream must still deliver.
    bridge->emit("history-updated", nullptr);
    EXPECT_TRUE(stream.wait_for("event: history-updated\n")) << stream.text();
}

class BridgeCapTest : public BridgeTest {
protected:
    // Quiet connections get a full minute here, so a close within the test comes from the cap, not
    // the timeout.
    ConnectionLimits connection_limits() const override { return { 60s, 6 }; }
};

TEST_F(BridgeCapTest, TheOldestQuietConnectionMakesRoomForANewOne)
{
    StreamingGet stream(base + "/events", { "Authorization: Bearer " + main_key });
    ASSERT_TRUE(wait_until([&] { return bridge->event_stream_count() == 1; }));
    std::vector<std::unique_ptr<RawConnection>> quiet;
    // Twelve idle connections, twice the six given, leave no free room when the command call below
    // connects.
    for (int i = 0; i < 12; ++i)
        quiet.push_back(std::make_unique<RawConnection>(bridge->port()));

    // Answered long before any quiet connection's time is up.
    auto asked = std::chrono::steady_clock::now();
    auto reply = call("echo", "{}", main_key);
    EXPECT_EQ(reply.status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 20s);
    // The first quiet connection, the oldest, is the one closed to make room.
    EXPECT_TRUE(quiet.front()->closed_within(20s));
    bridge->emit("history-updated", nullptr);
    // The stream, though opened before all of them, was not taken as the oldest quiet connection.
    EXPECT_TRUE(stream.wait_for("event: history-updated\n")) << stream.text();
}

} // namespace

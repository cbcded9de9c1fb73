/*
 * Drives the licence commands through the dispatcher the way the page calls them, and checks how
 * the notices file is looked up. Each call builds a fresh sink and dispatcher with no recording
 * state and no server, so decisions carry from one call to the next only through the files under
 * the temporary home.
 */
#include "lib/dispatcher.h"
#include "lib/licence_commands.h"
#include "modules/models/model_licences.h"
#include "support/recording_event_sink.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

using namespace velmorin;
using velmorin::test_support::TempHome;

namespace {

// Runs one command and returns its reply; the expectations fail, tagged with the name, if the
// dispatcher does not find the command or if the reply callback runs other than exactly once.
CommandReply call(std::string name, Json args = Json::object())
{
    test_support::RecordingEventSink events;
    AppHandle app{ events, nullptr, nullptr };
    Dispatcher dispatcher(app);
    CommandReply reply;
    int replies = 0;
    EXPECT_TRUE(dispatcher.invoke_handler({ name, std::move(args), false, "main",
        [&](CommandReply r) {
            reply = std::move(r);
            ++replies;
        } }))
        << name;
    EXPECT_EQ(replies, 1);
    return reply;
}

} // namespace

TEST(LicenceCommands, DecisionsRoundTripThroughTheDispatcher)
{
    TempHome home;
    // An empty file resized to a large length in the models folder is what the first status
    // reports as installed and still pending a decision.
    auto model = home.home() / ".velmorin" / "models" / "llama-3-8b.gguf";
    test_support::write_file(model, "");
    std::filesystem::resize_file(model, 52'428'800);

    EXPECT_EQ(call("get_model_licence_status").value.dump(),
        R"({"accepted":[],"declined":[],"pending_installed":["llama-3-8b.gguf"],"notice_due":true})");
    EXPECT_EQ(call("mark_licence_notice_seen").value, nullptr);
    EXPECT_EQ(call("decline_model_licence", { { "modelName", "llama-3-8b.gguf" } }).value, nullptr);
    EXPECT_EQ(call("accept_model_licence", { { "modelName", "gemma-2-2b.gguf" } }).value, nullptr);
    // After the notice is marked seen and both decisions are stored, each model sits in its own
    // list, pending is empty and notice_due is false.
    EXPECT_EQ(call("get_model_licence_status").value.dump(),
        R"({"accepted":["gemma-2-2b.gguf"],"declined":["llama-3-8b.gguf"],"pending_installed":[],"notice_due":false})");

    // A model that needs no acceptance is refused with an error reply that names the model.
    auto refused = call("accept_model_licence", { { "modelName", "phi-3-mini.gguf" } });
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.value, "phi-3-mini.gguf does not require licence acceptance.");
    // A misspelled key is refused, and the message names the key the command expects.
    auto missing = call("decline_model_licence", { { "model", "gemma-2-2b.gguf" } });
    EXPECT_EQ(missing.value,
        "invalid args `modelName` for command `decline_model_licence`: command "
        "decline_model_licence missing required key modelName");
    // With AI polish on but no registered server, the warm-up is skipped and the call succeeds.
    EXPECT_EQ(call("warm_llm").value, nullptr);
}

TEST(LicenceCommands, NoticesFileMustBeARegularFile)
{
    TempHome home;
    auto expected = "THIRD_PARTY_NOTICES.txt was not found in the Velmorin install folder.";
    auto missing = open_notices_file(home.root());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, expected);
    // A folder at the notices path gets the same message as no path at all.
    std::filesystem::create_directories(home.root() / "THIRD_PARTY_NOTICES.txt");
    auto folder = open_notices_file(home.root());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message, expected);
}

/*
 * Calls the two hardware commands through the dispatcher with an unused argument, and compares
 * each reply with what the library functions report on this machine.
 */
#include "lib/dispatcher.h"
#include "modules/models/hardware_recommendation.h"
#include "support/recording_event_sink.h"

#include <gtest/gtest.h>

using namespace velmorin;

// Both commands answer from this machine, whatever arguments come along, and never fail.
TEST(HardwareCommands, AnswerFromThisMachineThroughTheDispatcher)
{
    test_support::RecordingEventSink events;
    AppHandle app{ events, nullptr, nullptr };
    Dispatcher dispatcher(app);
    auto call = [&](std::string name) {
        std::optional<CommandReply> reply;
        EXPECT_TRUE(dispatcher.invoke_handler({ std::move(name), Json{ { "ignored", 1 } }, false, "main",
            [&](CommandReply r) { reply = std::move(r); } }));
        // Falls back to a failure reply if the callback never ran.
        return reply.value_or(CommandReply::failure("no reply"));
    };

    auto recommendation = call("get_hardware_recommendation");
    ASSERT_TRUE(recommendation.ok()) << recommendation.value;
    EXPECT_EQ(recommendation.value, hardware_recommendation_to_json(recommend_hardware()));
    // The keys must appear in exactly this written order, which is not alphabetical.
    std::vector<std::string> keys;
    for (const auto& [key, value] : recommendation.value.items())
        keys.push_back(key);
    EXPECT_EQ(keys,
        (std::vector<std::string>{
            "profile", "whisper_model", "llm_model", "reason", "specs_summary", "use_gpu" }));

    auto gpu = call("check_gpu_availability");
    ASSERT_TRUE(gpu.ok()) << gpu.value;
    auto probe = detect_gpu();
    // The GPU reply is a two-element array: the dedicated flag, then the description.
    EXPECT_EQ(gpu.value, Json::array({ probe.dedicated, probe.description }));
    EXPECT_TRUE(events.events().empty());
}

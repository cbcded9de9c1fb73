#pragma once

// The events of downloads that run on threads of their own.

#include "modules/models/download_registry.h"
#include "support/recording_event_sink.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

namespace velmorin::test_support {

// A download thread holds the sink until its final event, so every test of the program shares
// this one, which outlives them all, and tells its downloads apart by key.
inline RecordingEventSink& download_sink()
{
    static RecordingEventSink events;
    return events;
}

inline std::vector<RecordedEvent> download_events(std::string_view key, std::size_t from = 0)
{
    std::vector<RecordedEvent> found;
    auto events = download_sink().events();
    for (std::size_t i = from; i < events.size(); ++i) {
        if (events[i].payload.value("model", "") == key)
            found.push_back(std::move(events[i]));
    }
    return found;
}

// Every event of the key's download once its final event has arrived; from the sink's event
// `from` on, when the key was downloaded before.
inline std::vector<RecordedEvent> finished_download(std::string_view key, std::size_t from = 0)
{
    auto is_final = [](const RecordedEvent& event) {
        return event.name == "download-complete" || event.name == "download-error";
    };
    EXPECT_TRUE(wait_until(
        [&] {
            auto events = download_events(key, from);
            return !events.empty() && is_final(events.back());
        },
        std::chrono::seconds(60)))
        << key;
    return download_events(key, from);
}

inline bool download_registered(const std::string& key)
{
    if (!register_download(key))
        return true;
    unregister_download(key);
    return false;
}

} // namespace velmorin::test_support

// The sound server's sources and sinks as the capture thread and the device list see them.
#include "fake_audio_devices.h"
#include "modules/audio/capture.h"
#include "modules/audio/device_list.h"
#include "platform/linux/pulse_endpoints.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace velmorin;
using testing::ElementsAre;

namespace {

PulseEndpoint endpoint(std::uint32_t index, std::string name, std::optional<std::string> description,
    bool monitor = false, std::uint8_t channels = 2, std::uint32_t rate = 48000)
{
    // The fields are index, server name, description, monitor flag, channel count and rate.
    return { index, std::move(name), std::move(description), monitor, channels, rate };
}

// A laptop with a USB headset: two sinks with their monitors, two microphones, one of which
// shares its description with a sink, and one source without a description.
PulseSnapshot laptop()
{
    PulseSnapshot snapshot;
    // Indexes skip numbers, so the tests depend on order and names rather than on consecutive
    // indexes.
    snapshot.sources = {
        endpoint(0, "alsa_output.pci.analog-stereo.monitor", "Monitor of Built-in Audio Analog Stereo", true),
        endpoint(1, "alsa_input.pci.analog-stereo", "Built-in Audio Analog Stereo", false, 2, 44100),
        endpoint(4, "alsa_output.usb.headset.monitor", "Monitor of USB Headset", true),
        endpoint(5, "alsa_input.usb.headset-mono", "USB Headset", false, 1, 16000),
        endpoint(7, "alsa_input.usb.second-headset-mono", "USB Headset", false, 1, 48000),
        endpoint(9, "nameless", std::nullopt, false, 1, 8000),
    };
    snapshot.sinks = {
        endpoint(0, "alsa_output.pci.analog-stereo", "Built-in Audio Analog Stereo"),
        endpoint(3, "alsa_output.usb.headset", "USB Headset"),
    };
    snapshot.default_source = "alsa_input.usb.headset-mono";
    snapshot.default_sink = "alsa_output.usb.headset";
    return snapshot;
}

} // namespace

TEST(PulseSources, MicrophonesByDescriptionInTheServersOrderThenTheSinks)
{
    // devices_of puts the non-monitor sources first in the server's order as input-only devices,
    // then the sinks as output-only devices. The id is the server name and the name is the
    // description. Each keeps its own channels and rate, and monitor sources are dropped.
    auto devices = devices_of(laptop());
    std::vector<std::tuple<std::string, std::optional<std::string>, int, int, unsigned>> seen;
    for (const AudioDevice& d : devices)
        seen.emplace_back(d.id, d.name, d.max_input_channels, d.max_output_channels, d.default_sample_rate);
    EXPECT_THAT(seen,
        ElementsAre(std::tuple("alsa_input.pci.analog-stereo", "Built-in Audio Analog Stereo", 2, 0, 44100u),
            std::tuple("alsa_input.usb.headset-mono", "USB Headset", 1, 0, 16000u),
            std::tuple("alsa_input.usb.second-headset-mono", "USB Headset", 1, 0, 48000u),
            std::tuple("nameless", std::nullopt, 1, 0, 8000u),
            std::tuple("alsa_output.pci.analog-stereo", "Built-in Audio Analog Stereo", 0, 2, 48000u),
            std::tuple("alsa_output.usb.headset", "USB Headset", 0, 2, 48000u)));

    // The list the page shows: sorted, each once, the nameless source and the monitors left out.
    test_support::FakeAudioDevices fake;
    fake.devices = devices;
    testing::internal::CaptureStdout();
    // "USB Headset" comes from two sources and a sink but appears once, and the nameless source
    // gives no entry.
    EXPECT_THAT(list_input_devices(fake), ElementsAre("Built-in Audio Analog Stereo", "USB Headset"));
    // The printed list is read only to keep it out of the test output.
    testing::internal::GetCapturedStdout();
}

TEST(PulseSources, TheDefaultsAreTheServersUnlessTheSourceIsAMonitorOrGone)
{
    struct Case {
        const char* name;
        std::string default_source;
        std::string default_sink;
        std::optional<std::string> input;
        std::optional<std::string> output;
    };
    // A monitor named as the default source gives no default input, while the sink default still
    // resolves. Names that match nothing give no default on either side.
    const Case cases[] = {
        { "both set", "alsa_input.usb.headset-mono", "alsa_output.usb.headset", "alsa_input.usb.headset-mono",
            "alsa_output.usb.headset" },
        { "a monitor as the default source", "alsa_output.pci.analog-stereo.monitor",
            "alsa_output.pci.analog-stereo", std::nullopt, "alsa_output.pci.analog-stereo" },
        { "defaults that name nothing listed", "gone", "", std::nullopt, std::nullopt },
    };
    for (const Case& c : cases) {
        PulseSnapshot snapshot = laptop();
        snapshot.default_source = c.default_source;
        snapshot.default_sink = c.default_sink;
        auto input = default_input_of(snapshot);
        auto output = default_output_of(snapshot);
        EXPECT_EQ(input ? std::optional(input->id) : std::nullopt, c.input) << c.name;
        EXPECT_EQ(output ? std::optional(output->id) : std::nullopt, c.output) << c.name;
        // Any default returned has channels in its own direction.
        EXPECT_TRUE(!input || input->max_input_channels > 0) << c.name;
        EXPECT_TRUE(!output || output->max_output_channels > 0) << c.name;
    }
}

TEST(PulseSources, TheSettingMatchesADescriptionByteForByteFirstMicrophoneFirst)
{
    test_support::FakeAudioDevices fake;
    fake.devices = devices_of(laptop());
    fake.default_input = default_input_of(laptop());
    struct Case {
        std::string setting;
        std::optional<std::string> id;
    };
    // The match is exact on the description: case and a trailing space both matter. A monitor's
    // description is not a microphone, and the sink sharing a description has no inputs. The empty
    // setting picks the source without a description, and "Default" resolves through
    // default_input_of.
    const Case cases[] = {
        { "USB Headset", "alsa_input.usb.headset-mono" }, // the first of two, never the sink
        { "usb headset", std::nullopt },
        { "USB Headset ", std::nullopt },
        { "Monitor of USB Headset", std::nullopt },
        { "alsa_input.usb.headset-mono", std::nullopt }, // the server's own name is no description
        { "", "nameless" },
        { "Default", "alsa_input.usb.headset-mono" },
    };
    for (const Case& c : cases) {
        auto chosen = choose_input_device(fake, c.setting);
        ASSERT_TRUE(chosen) << c.setting;
        EXPECT_EQ(*chosen ? std::optional((*chosen)->id) : std::nullopt, c.id) << '"' << c.setting << '"';
    }
}

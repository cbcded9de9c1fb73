/*
 * Tests that the embedded chime decodes as a short 44.1 kHz stereo clip, and how play_sound
 * chooses an output. It plays the decoded sound, scaled by the gain, on the default output. If
 * that refuses, it tries the other outputs in list order. It stays silent when there is no default
 * output, when every output refuses, or when the bytes are not an MP3.
 */
#include "fake_audio_devices.h"
#include "modules/audio/chime.h"
#include "platform/mp3_decoder.h"
#include "sounds/chime_mp3.h"

#include <gtest/gtest.h>

using namespace velmorin;
using test_support::FakeAudioDevices;
using test_support::make_device;

TEST(Chime, TheEmbeddedSoundDecodesAsAShortStereoClip)
{
    auto sound = decode_mp3(sounds::CHIME_MP3);
    ASSERT_TRUE(sound) << sound.error().message;
    EXPECT_EQ(sound->sample_rate, 44100u);
    EXPECT_EQ(sound->channels, 2);
    // Samples are interleaved, so the duration is the count divided by rate × channels.
    double seconds = double(sound->samples.size()) / (44100.0 * 2);
    EXPECT_GT(seconds, 0.8);
    EXPECT_LT(seconds, 1.0);
}

TEST(Chime, PlaysScaledOnTheDefaultOutputOrTheFirstOtherThatOpens)
{
    auto decoded = decode_mp3(sounds::CHIME_MP3);
    ASSERT_TRUE(decoded);

    struct Case {
        const char* name;
        bool has_default;
        std::set<int> refusing;
        std::vector<int> played; // device indexes
    };
    // Device 0 has no output channels and is never tried. Without a default output nothing plays,
    // even though outputs exist.
    const Case cases[] = {
        { "default output", true, {}, { 2 } },
        { "default refuses: next output in the system's order", true, { 2 }, { 3 } },
        { "every output refuses: silence", true, { 2, 3, 4 }, {} },
        { "no default output: silence", false, {}, {} },
    };
    for (const Case& c : cases) {
        FakeAudioDevices devices;
        devices.devices = { make_device(0, "Mic", 1), make_device(2, "Speakers", 0, 2),
            make_device(3, "HDMI", 0, 2), make_device(4, "Headset", 1, 2) };
        if (c.has_default)
            devices.default_output = devices.devices[1];
        devices.refusing = c.refusing;
        play_sound(devices, sounds::CHIME_MP3, CHIME_GAIN);

        std::vector<int> played;
        for (const auto& [index, buffer] : devices.played) {
            played.push_back(index);
            ASSERT_EQ(buffer.samples.size(), decoded->samples.size());
            // Every 997th sample is checked against the decoded sample scaled by 0.55, which is
            // what CHIME_GAIN produces.
            for (std::size_t i = 0; i < buffer.samples.size(); i += 997)
                ASSERT_FLOAT_EQ(buffer.samples[i], decoded->samples[i] * 0.55f) << c.name;
        }
        EXPECT_EQ(played, c.played) << c.name;
    }
}

TEST(Chime, BytesThatAreNotAnMp3StaySilent)
{
    FakeAudioDevices devices;
    devices.default_output = make_device(0, "Speakers", 0, 2);
    const unsigned char noise[] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    // Undecodable bytes reach no device, and the call returns without failing.
    play_sound(devices, noise, CHIME_GAIN);
    EXPECT_TRUE(devices.played.empty());
}

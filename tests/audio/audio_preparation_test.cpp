/*
 * Tests audio preparation: resampling to 16 kHz, trimming silence around voiced frames, the path
 * `prepare_recording` picks by rate and length, and WAV writing. The WAV tests cover sample
 * conversion, overwriting and permissions, and the temporary-file guard and its failures. The
 * helpers build input from frames of constant level, so the expected kept ranges are whole frames;
 * the cases count a frame as 480 samples.
 */
#include "modules/audio/audio_preparation.h"
#include "modules/files/data_folders.h"
#include "support/full_disk.h"
#include "support/temp_home.h"

#include <cstring>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <regex>

using namespace velmorin;
using test_support::FullDisk;
using test_support::read_file;
using test_support::TempHome;
using testing::ElementsAreArray;

namespace {

// Frames of constant amplitude: each frame's level is its value.
std::vector<float> frames_of(const std::vector<float>& levels, std::size_t last_frame_length = SILENCE_FRAME)
{
    // Every frame fills SILENCE_FRAME samples except the last, which may be shorter to test a
    // trailing partial frame.
    std::vector<float> samples;
    for (std::size_t i = 0; i < levels.size(); ++i)
        samples.insert(samples.end(), i + 1 == levels.size() ? last_frame_length : SILENCE_FRAME, levels[i]);
    return samples;
}

std::vector<float> with_voiced(
    std::size_t count, float background, std::vector<std::pair<std::size_t, float>> voiced)
{
    // All frames take the background level, then the listed frames are overwritten. Frame indexes
    // must be below `count`.
    std::vector<float> levels(count, background);
    for (auto [frame, level] : voiced)
        levels[frame] = level;
    return levels;
}

} // namespace

TEST(Resampling, LengthsAndInterpolatedValues)
{
    struct Case {
        std::uint32_t rate;
        std::vector<float> input;
        std::vector<float> expected;
    };
    // At 8 kHz each input sample becomes two, and the last is repeated: {0,1} gives {0,0.5,1,1}.
    // At 48 kHz every third sample is kept (indexes 0 and 3 give 0 and 9). Three samples at 32 kHz
    // give one, and rate 0 gives nothing.
    const Case cases[] = {
        { 8000, { 0.0f, 1.0f }, { 0.0f, 0.5f, 1.0f, 1.0f } },
        { 48000, { 0, 3, 6, 9, 12, 15 }, { 0, 9 } },
        { 32000, { 0.25f, -0.25f, 0.5f }, { 0.25f } },
        { 0, { 1, 2, 3 }, {} },
    };
    for (const Case& c : cases)
        EXPECT_THAT(resample_to_16k(c.input, c.rate), ElementsAreArray(c.expected)) << c.rate;

    struct Length {
        std::uint32_t rate;
        std::size_t in;
        std::size_t out;
    };
    // Output lengths are floored: 1600 × 16000 / 48000 is 533.3, giving 533, and one sample at
    // 22050 Hz gives 0.
    for (Length l : { Length{ 48000, 1600, 533 }, Length{ 44100, 44100, 16000 }, Length{ 22050, 1, 0 },
             Length{ 11025, 11025, 16000 } })
        EXPECT_EQ(resample_to_16k(std::vector<float>(l.in, 0.1f), l.rate).size(), l.out) << l.rate;
}

TEST(SilenceTrimming, KeepsFourFramesAroundTheVoicedOnes)
{
    struct Case {
        const char* name;
        std::vector<float> samples;
        std::size_t kept_start; // in samples of the input
        std::size_t kept_length;
        double speech_seconds;
    };
    // Four frames are kept on each side of the voiced ones, clipped at the ends: a voiced frame 50
    // keeps frames 46 to 54, nine frames. Speech time is the voiced frames' time, or the whole
    // length when none is voiced, never below 0.5 s. For example 3 × 480 samples is 0.09 s,
    // reported as 0.5.
    const Case cases[] = {
        { "pure silence is kept whole", std::vector<float>(16000, 0.0f), 0, 16000, 1.0 },
        { "short silence reports half a second", std::vector<float>(3 * 480, 0.0f), 0, 1440, 0.5 },
        { "one voiced frame in 100", frames_of(with_voiced(100, 0.0f, { { 50, 0.5f } })), 46 * 480, 9 * 480,
            0.5 },
        { "voiced first frame starts at sample 0", frames_of(with_voiced(20, 0.0f, { { 0, 0.5f } })), 0,
            5 * 480, 0.5 },
        { "voiced short last frame ends at the last sample",
            frames_of(with_voiced(21, 0.0f, { { 20, 0.5f } }), 100), 16 * 480, 4 * 480 + 100, 0.5 },
        // Noise 0.01 puts the threshold at 0.022: 0.02 is not voiced, 0.03 is.
        { "noise floor sets the threshold",
            frames_of(with_voiced(40, 0.01f, { { 10, 0.03f }, { 30, 0.02f } })), 6 * 480, 9 * 480, 0.5 },
        // Twenty voiced frames around a pause of five: only the voiced ones count.
        { "voiced frames across a pause", frames_of([] {
             std::vector<float> levels(40, 0.01f);
             for (std::size_t f = 10; f < 20; ++f)
                 levels[f] = 0.03f;
             for (std::size_t f = 25; f < 35; ++f)
                 levels[f] = 0.03f;
             return levels;
         }()),
            6 * 480, 33 * 480, 0.6 },
        // A quiet room: 2.2 x 0.001 is below the 0.006 floor, so 0.005 is not speech.
        { "threshold never below 0.006", frames_of(with_voiced(40, 0.001f, { { 20, 0.005f } })), 0, 40 * 480,
            1.2 },
    };
    for (const Case& c : cases) {
        TrimmedAudio trimmed = trim_silence(c.samples);
        ASSERT_EQ(trimmed.samples.size(), c.kept_length) << c.name;
        EXPECT_TRUE(
            std::equal(trimmed.samples.begin(), trimmed.samples.end(), c.samples.begin() + c.kept_start))
            << c.name;
        EXPECT_DOUBLE_EQ(trimmed.speech_seconds, c.speech_seconds) << c.name;
    }
}

TEST(AudioPreparation, ChoosesThePathByRateAndLength)
{
    struct Case {
        const char* name;
        std::uint32_t rate;
        std::vector<float> samples;
        std::size_t prepared;
        double speech_seconds;
    };
    std::vector<float> voiced_at_16k = frames_of(with_voiced(100, 0.0f, { { 50, 0.5f } }));
    // 1600 samples at 48 kHz become 533, under two 480-sample frames, so they are kept whole. 2880
    // samples become 960, two silent frames that are all kept.
    const Case cases[] = {
        // 533 samples are fewer than two frames: kept whole although loud.
        { "short clip at 48 kHz", 48000, std::vector<float>(1600, 0.5f), 533, 0.5 },
        { "two frames at 48 kHz are trimmed", 48000, std::vector<float>(2880, 0.0f), 960, 0.5 },
        { "16 kHz is trimmed as it is", 16000, voiced_at_16k, 9 * 480, 0.5 },
        { "44.1 kHz second of silence", 44100, std::vector<float>(44100, 0.0f), 16000, 1.0 },
    };
    for (const Case& c : cases) {
        TrimmedAudio prepared = prepare_recording(c.samples, c.rate);
        EXPECT_EQ(prepared.samples.size(), c.prepared) << c.name;
        EXPECT_DOUBLE_EQ(prepared.speech_seconds, c.speech_seconds) << c.name;
    }
}

TEST(WavFile, PlainHeaderAndSymmetricTruncatedSamples)
{
    TempHome home;
    auto path = home.root() / "out.wav";
    const std::vector<float> samples = { 1.5f, -1.5f, 0.5f, -0.5f, 0.0f, 1.0f, -1.0f, 0.00002f };
    ASSERT_TRUE(write_wav(path, samples));
    std::string bytes = read_file(path);

    // The file is a fixed 44-byte header followed by 16-bit samples, so eight samples make 60
    // bytes.
    const unsigned char header[44]
        = { 'R', 'I', 'F', 'F', 52, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
              0x80, 0x3e, 0, 0, 0x00, 0x7d, 0, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a', 16, 0, 0, 0 };
    ASSERT_EQ(bytes.size(), 44u + 16u);
    EXPECT_EQ(std::memcmp(bytes.data(), header, 44), 0);

    std::vector<std::int16_t> written(samples.size());
    std::memcpy(written.data(), bytes.data() + 44, samples.size() * 2);
    // Samples are clamped to ±1, scaled by 32767 and truncated toward zero. So 1.5 gives 32767 and
    // -1.5 gives -32767, never -32768; 0.5 gives 16383; 0.00002 gives 0.
    EXPECT_THAT(
        written, ElementsAreArray<std::int16_t>({ 32767, -32767, 16383, -16383, 0, 32767, -32767, 0 }));
}

TEST(WavFile, ALongRecordingIsWrittenWholeOverAnOldFileAndMadePrivate)
{
    TempHome home;
    auto path = home.root() / "long.wav";
    // The old file's 300000 bytes exceed the new 44 + 200006, so an exact size shows the file was
    // truncated. Its 0644 mode must end as 0600.
    test_support::write_file(path, std::string(300000, 'x'));
    std::filesystem::permissions(path, std::filesystem::perms(0644));
    std::vector<float> samples(100003);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(int(i % 2001) - 1000) / 1000.0f;
    ASSERT_TRUE(write_wav(path, samples));

    std::string bytes = read_file(path);
    ASSERT_EQ(bytes.size(), 44u + 2 * samples.size());
    std::vector<std::int16_t> written(samples.size());
    std::memcpy(written.data(), bytes.data() + 44, samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(written[i], std::int16_t(samples[i] * 32767.0f)) << "sample " << i;
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
        std::filesystem::perms(0600));
}

TEST(WavFile, TemporaryRecordingLivesAsLongAsItsGuard)
{
    TempHome home;
    std::filesystem::path path;
    {
        auto wav = write_temp_wav(std::vector<float>(100, 0.25f));
        ASSERT_TRUE(wav) << wav.error().message;
        path = wav->path();
        EXPECT_EQ(path.parent_path(), data_dir() / "temp");
        EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex("audio_[0-9]+\\.wav")));
        // 100 samples make a 44-byte header plus 200 bytes. The file must be gone once the guard
        // leaves the scope.
        EXPECT_EQ(std::filesystem::file_size(path), 44u + 200u);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

namespace {

// A recording larger than one write buffer fails with the reason and leaves nothing in `temp`
// but what was there.
void expect_recording_not_saved(std::string_view reason, std::string_view kept_file = "")
{
    // 40000 samples make 80000 bytes. The error message must equal the system's error text, and
    // `temp` may hold only `kept_file`.
    auto wav = write_temp_wav(std::vector<float>(40000, 0.25f));
    ASSERT_FALSE(wav);
    EXPECT_EQ(wav.error().message, reason);
    auto temp = data_dir() / "temp";
    if (!std::filesystem::is_directory(temp))
        return;
    for (const auto& entry : std::filesystem::directory_iterator(temp))
        EXPECT_EQ(entry.path().filename(), kept_file);
}

} // namespace

TEST(WavFile, ATemporaryRecordingWithAFileWhereItsFolderBelongsFails)
{
    TempHome home;
    // A regular file where the `temp` folder belongs must cause "Not a directory" and stay
    // unchanged.
    test_support::write_file(data_dir() / "temp", "in the way");
    expect_recording_not_saved("Not a directory");
    EXPECT_EQ(read_file(data_dir() / "temp"), "in the way");
}

TEST(WavFile, ATemporaryRecordingOnAFullDiskFailsAndLeavesNoFile)
{
    TempHome home;
    // The test is skipped when no full-disk mount can be made. The "filler" file left by `fill` is
    // the only entry allowed to remain.
    FullDisk disk(data_dir() / "temp");
    if (!disk.mounted())
        GTEST_SKIP() << disk.refusal();
    disk.fill();
    expect_recording_not_saved("No space left on device", "filler");
}

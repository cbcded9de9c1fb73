// Stand-in for the speech engine that listens: it speaks the real engine's command line, reads
// the 16 kHz mono 16-bit WAV it is given, and answers the fixed phrase below only when the
// recording holds at least half a second of voiced audio; otherwise it answers nothing, as the
// engine does for silence. A transcript from it therefore proves the audio reached the engine.
// It prints how much it heard on standard error.

#include "fake_whisper.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

namespace {

constexpr const char* PHRASE = "The listening engine heard you speak.";
constexpr std::uint32_t RATE = 16000;
// 20 ms frames; a frame is voiced when its RMS level is above about -34 dBFS.
constexpr size_t FRAME = RATE / 50;
constexpr double VOICED_RMS = 0.02;
constexpr double ENOUGH_SECONDS = 0.5;

std::uint32_t little_endian(const std::string& bytes, size_t at, size_t width)
{
    std::uint32_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value |= std::uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

// The samples of a PCM WAV file in the engine's input format, or none.
std::optional<std::vector<std::int16_t>> read_speech_wav(const std::string& bytes)
{
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return std::nullopt;
    bool format_ok = false;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        std::string id = bytes.substr(at, 4);
        size_t body = at + 8;
        // A recording too long for the 32-bit length field keeps the largest value: read what is there.
        size_t size = std::min<size_t>(little_endian(bytes, at + 4, 4), bytes.size() - body);
        if (id == "fmt " && size >= 16) {
            format_ok = little_endian(bytes, body, 2) == 1 && little_endian(bytes, body + 2, 2) == 1
                && little_endian(bytes, body + 4, 4) == RATE && little_endian(bytes, body + 14, 2) == 16;
        } else if (id == "data") {
            if (!format_ok)
                return std::nullopt;
            std::vector<std::int16_t> samples(size / 2);
            std::memcpy(samples.data(), bytes.data() + body, samples.size() * 2);
            return samples;
        }
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

double voiced_seconds(const std::vector<std::int16_t>& samples)
{
    size_t voiced = 0;
    for (size_t start = 0; start + FRAME <= samples.size(); start += FRAME) {
        double energy = 0;
        for (size_t i = start; i < start + FRAME; ++i) {
            double value = samples[i] / 32768.0;
            energy += value * value;
        }
        if (std::sqrt(energy / FRAME) > VOICED_RMS)
            ++voiced;
    }
    return double(voiced * FRAME) / RATE;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string model = fake_whisper::option(arguments, "-m");
    if (model.empty() || !std::filesystem::is_regular_file(model)) {
        std::fprintf(
            stderr, "whisper_init_from_file_with_params_no_state: failed to open '%s'\n", model.c_str());
        return 2;
    }
    std::string wav = fake_whisper::option(arguments, "-f");
    auto samples = read_speech_wav(fake_whisper::read_all(wav));
    if (!samples) {
        std::fprintf(stderr, "error: failed to read audio file '%s'\n", wav.c_str());
        return 2;
    }
    double heard = voiced_seconds(*samples);
    std::fprintf(
        stderr, "listening stand-in: %.2f s voiced of %.2f s\n", heard, double(samples->size()) / RATE);
    if (heard >= ENOUGH_SECONDS)
        std::printf("\n %s\n", PHRASE);
    return 0;
}

#include "modules/audio/audio_preparation.h"

#include "modules/files/atomic_file.h"
#include "modules/files/data_folders.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace velmorin {

std::vector<float> resample_to_16k(std::span<const float> samples, std::uint32_t rate)
{
    if (rate == 0)
        return {};
    const double ratio = double(SPEECH_SAMPLE_RATE) / double(rate);
    const std::size_t n = samples.size();
    const auto length = static_cast<std::size_t>(double(n) * ratio);
    std::vector<float> output(length);
    for (std::size_t i = 0; i < length; ++i) {
        double position = double(i) / ratio;
        auto k = static_cast<std::size_t>(position);
        double fraction = position - double(k);
        if (k + 1 < n)
            output[i] = static_cast<float>((1.0 - fraction) * samples[k] + fraction * samples[k + 1]);
        else
            output[i] = k < n ? samples[k] : 0.0f;
    }
    return output;
}

TrimmedAudio trim_silence(std::vector<float> samples)
{
    const std::size_t m = samples.size();
    const double whole_duration = std::max(double(m) / SPEECH_SAMPLE_RATE, 0.5);
    std::vector<float> levels;
    for (std::size_t start = 0; start < m; start += SILENCE_FRAME) {
        std::size_t end = std::min(start + SILENCE_FRAME, m);
        float sum = 0.0f;
        for (std::size_t i = start; i < end; ++i)
            sum += samples[i] * samples[i];
        levels.push_back(std::sqrt(sum / static_cast<float>(end - start)));
    }
    if (levels.empty())
        return { std::move(samples), whole_duration };

    std::vector<float> sorted = levels;
    std::sort(sorted.begin(), sorted.end());
    std::size_t quietest = std::max<std::size_t>(sorted.size() * 15 / 100, 1);
    float noise = 0.0f;
    for (std::size_t i = 0; i < quietest; ++i)
        noise += sorted[i];
    noise /= static_cast<float>(quietest);
    const float threshold = std::max(2.2f * noise, 0.006f);

    std::size_t voiced = 0;
    std::size_t first = 0;
    std::size_t last = 0;
    for (std::size_t frame = 0; frame < levels.size(); ++frame) {
        if (levels[frame] > threshold) {
            if (voiced == 0)
                first = frame;
            last = frame;
            ++voiced;
        }
    }
    if (voiced == 0)
        return { std::move(samples), whole_duration };

    // Four frames of margin on each side; the frame index is unsigned, so stop at 0.
    std::size_t start = (first >= 4 ? first - 4 : 0) * SILENCE_FRAME;
    std::size_t end = std::min(std::min(last + 5, levels.size()) * SILENCE_FRAME, m);
    // In place: fresh memory for a copy costs more than the copy itself.
    samples.resize(end);
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(start));
    return { std::move(samples), std::max(double(voiced) * 0.03, 0.5) };
}

TrimmedAudio prepare_recording(std::vector<float> samples, std::uint32_t rate)
{
    if (rate == SPEECH_SAMPLE_RATE)
        return trim_silence(std::move(samples));
    std::vector<float> resampled = resample_to_16k(samples, rate);
    if (resampled.size() >= 2 * SILENCE_FRAME)
        return trim_silence(std::move(resampled));
    double duration = std::max(double(resampled.size()) / SPEECH_SAMPLE_RATE, 0.5);
    return { std::move(resampled), duration };
}

namespace {

void put_u16(std::string& out, std::uint16_t value)
{
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>(value >> 8);
}

void put_u32(std::string& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((value >> shift) & 0xff);
}

std::int16_t to_pcm16(float sample)
{
    // Symmetric range: -32768 never occurs; the cast truncates toward zero.
    return static_cast<std::int16_t>(std::clamp(sample * 32767.0f, -32767.0f, 32767.0f));
}

// The step that failed and the system's error number.
struct WavFailure {
    const char* step;
    int code;
};

std::optional<WavFailure> write_wav_file(const fs::path& path, std::span<const float> samples)
{
    // A recording is the user's alone, like everything in the data folder; a file left there
    // under the same name is made so too.
    int fd = open_private_file(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
    if (fd < 0)
        return WavFailure{ "create", errno };
    std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* open) { ::close(*open); });
    if (::fchmod(fd, PRIVATE_FILE_MODE) != 0)
        return WavFailure{ "make private", errno };

    const std::uint64_t data_bytes = std::uint64_t(samples.size()) * 2;
    // The RIFF length fields hold 32 bits; a longer recording keeps the largest value.
    auto field = [](std::uint64_t value) {
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, 0xffffffff));
    };
    std::string header;
    header += "RIFF";
    put_u32(header, field(data_bytes + 36));
    header += "WAVEfmt ";
    put_u32(header, 16);
    put_u16(header, 1);
    put_u16(header, 1);
    put_u32(header, SPEECH_SAMPLE_RATE);
    put_u32(header, SPEECH_SAMPLE_RATE * 2);
    put_u16(header, 2);
    put_u16(header, 16);
    header += "data";
    put_u32(header, field(data_bytes));

    // Through a buffer on the stack: fresh heap pages for the whole file would cost more than
    // the few extra writes.
    std::array<char, 32768> chunk;
    std::size_t used = header.copy(chunk.data(), header.size());
    for (float sample : samples) {
        if (used + 2 > chunk.size()) {
            if (!write_fully(fd, { chunk.data(), used }))
                return WavFailure{ "write", errno };
            used = 0;
        }
        auto bits = std::bit_cast<std::uint16_t>(to_pcm16(sample));
        chunk[used++] = static_cast<char>(bits & 0xff);
        chunk[used++] = static_cast<char>(bits >> 8);
    }
    if (!write_fully(fd, { chunk.data(), used }))
        return WavFailure{ "write", errno };
    closer.release();
    if (::close(fd) != 0)
        return WavFailure{ "write", errno };
    return std::nullopt;
}

} // namespace

Result<void> write_wav(const fs::path& path, std::span<const float> samples)
{
    if (auto failed = write_wav_file(path, samples))
        return Error::from_errno(std::string(failed->step) + " " + path.string(), failed->code);
    return {};
}

TempWav::~TempWav()
{
    if (m_path.empty())
        return;
    std::error_code ignored;
    fs::remove(m_path, ignored);
}

Result<TempWav> write_temp_wav(std::span<const float> samples)
{
    fs::path folder = temp_dir();
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto milliseconds = std::max<std::int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count(), 0);
    // The guard comes first: a file that could not be written whole goes with it.
    TempWav wav(folder / ("audio_" + std::to_string(milliseconds) + ".wav"));
    auto failed = write_wav_file(wav.path(), samples);
    if (!failed)
        return wav;
    // The folder is made quietly; where it is still missing, making it again tells why.
    if (failed->code == ENOENT && ::mkdir(folder.c_str(), PRIVATE_FOLDER_MODE) != 0)
        failed->code = errno;
    return Error{ std::strerror(failed->code) };
}

} // namespace velmorin

/*
 * Implements AudioDevices over PortAudio on Linux, with one process-wide PortAudioDevices that
 * serialises every PortAudio call behind a single mutex. Before listing, it re-initialises the
 * library whenever no stream is open, and stamps each listed device with a generation number so
 * that a device from an older listing can be found again by name and channel counts. Input streams
 * own their callback context and hand closing back to the owner, which keeps a count of open
 * streams. play blocks its caller until the sound completes or a timeout passes, with completion
 * signalled from PortAudio's thread through a condition variable.
 */
#include "platform/audio_devices.h"

#include <algorithm>
#include <alsa/asoundlib.h>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <dlfcn.h>
#include <mutex>
#include <portaudio.h>

namespace velmorin {

namespace {

// Used as a floor on the suggested input latency, so the device never buffers less than this.
constexpr double INPUT_LATENCY_SECONDS = 0.1;
// Frames per input buffer are sample_rate divided by this: 48000 Hz gives 2400 frames, that is 50
// ms per callback.
constexpr std::uint32_t INPUT_PACKETS_PER_SECOND = 20;

// Joins the action that failed with PortAudio's own text for the code.
Error pa_error(std::string_view what, PaError code)
{
    return Error{ std::string(what) + ": " + Pa_GetErrorText(code) };
}

// ALSA reports every plugin it cannot load on each initialisation; none of it concerns us.
void quiet_alsa_messages(const char*, int, const char*, int, const char*, ...) { }

// Owned on the heap by the input stream, so the address given to Pa_OpenStream stays put for as
// long as the stream is open; channels turn a frame count into a sample count.
struct InputContext {
    InputCallback callback;
    int channels = 0;
};

// Runs on PortAudio's audio thread. A null input buffer is passed on as an empty span rather than
// a null pointer with a length. The span counts interleaved floats: 2400 frames of stereo give
// 4800.
int on_input(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
    PaStreamCallbackFlags, void* user)
{
    auto& context = *static_cast<InputContext*>(user);
    if (!input)
        frames = 0;
    context.callback(std::span<const float>(static_cast<const float*>(input), frames * context.channels));
    return paContinue;
}

// Lives on play's stack; the mutex and condition variable carry the finished flag from PortAudio's
// thread to the thread waiting in play.
struct PlaybackContext {
    const PcmBuffer* buffer = nullptr;
    std::size_t position = 0;
    std::mutex mutex;
    std::condition_variable finished_changed;
    bool finished = false;
};

// Copies up to frames × channels samples from the current position and zero-fills the rest of the
// buffer. Once every sample has been copied it returns paComplete, so PortAudio stops the stream
// and calls on_playback_finished. For example, with 1000 mono samples and 256 frames per call, the
// fourth call copies 232 samples, zeroes 24 and completes.
int on_output(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
    PaStreamCallbackFlags, void* user)
{
    auto& context = *static_cast<PlaybackContext*>(user);
    auto* out = static_cast<float*>(output);
    std::size_t wanted = frames * context.buffer->channels;
    std::size_t left = context.buffer->samples.size() - context.position;
    std::size_t count = std::min(wanted, left);
    std::copy_n(context.buffer->samples.data() + context.position, count, out);
    std::fill(out + count, out + wanted, 0.0f);
    context.position += count;
    return context.position >= context.buffer->samples.size() ? paComplete : paContinue;
}

// The flag is set under the mutex, so the waiter's predicate check cannot miss it between testing
// and sleeping.
void on_playback_finished(void* user)
{
    auto& context = *static_cast<PlaybackContext*>(user);
    std::lock_guard lock(context.mutex);
    context.finished = true;
    context.finished_changed.notify_all();
}

// Printer handed to the JACK library in place of its own.
void ignore_jack_message(const char*) { }

// PortAudio's JACK host prints several lines at every initialisation when no JACK server runs,
// which is every 3 s while no microphone is found. The JACK client library, when PortAudio was
// built with it, takes replacement printers; looked up at run time so nothing else depends on it.
void quiet_jack_messages()
{
    using Printer = void (*)(const char*);
    using SetPrinter = void (*)(Printer);
    // RTLD_DEFAULT searches every object already loaded; when the JACK library is absent, dlsym
    // returns null and that setter is skipped.
    for (const char* setter : { "jack_set_error_function", "jack_set_info_function" }) {
        if (auto set = reinterpret_cast<SetPrinter>(::dlsym(RTLD_DEFAULT, setter)))
            set(ignore_jack_message);
    }
}

// PortAudio promises no thread safety, so every call into it goes through this one lock. It
// fixes its device list when it initialises; while no stream is open we initialise it again
// before each listing, so that a device plugged in later is found.
class PortAudioDevices final : public AudioDevices {
public:
    // The handlers are installed once, before any Pa_Initialize, so even the first initialisation
    // prints nothing.
    PortAudioDevices()
    {
        snd_lib_error_set_handler(quiet_alsa_messages);
        quiet_jack_messages();
    }

    // Refreshes first, so the returned devices carry the current generation and indexes.
    Result<std::vector<AudioDevice>> list_devices() override
    {
        std::lock_guard lock(m_mutex);
        if (auto ready = refresh_locked(); !ready)
            return ready.error();
        return devices_locked();
    }

    Result<std::optional<AudioDevice>> default_input_device() override
    {
        return default_device(Pa_GetDefaultInputDevice);
    }

    Result<std::optional<AudioDevice>> default_output_device() override
    {
        return default_device(Pa_GetDefaultOutputDevice);
    }

    // Does not re-initialise; the device is resolved against the library as it stands. The channel
    // count is capped at two: a device reporting 32 input channels yields 2, while one reporting 1
    // yields 1.
    Result<InputConfig> default_input_config(const AudioDevice& device) override
    {
        std::lock_guard lock(m_mutex);
        auto index = resolve_locked(device);
        if (!index)
            return index.error();
        const PaDeviceInfo* info = Pa_GetDeviceInfo(*index);
        if (info->maxInputChannels <= 0)
            return Error{ "the device does not capture" };
        // A capture device may report dozens of channels (ALSA's "default"); a microphone has
        // one or two.
        return InputConfig{
            .channels = static_cast<std::uint16_t>(std::min(info->maxInputChannels, 2)),
            .sample_rate = rate_of(*info),
        };
    }

    Result<std::unique_ptr<InputStream>> open_input_stream(
        const AudioDevice& device, InputConfig config, InputCallback callback) override;

    Result<void> play(const AudioDevice& device, const PcmBuffer& buffer) override;

    // Called from the stream's destructor and from play. Dropping the count to zero lets the next
    // listing re-initialise the library.
    void close_stream(PaStream* stream)
    {
        std::lock_guard lock(m_mutex);
        Pa_CloseStream(stream);
        --m_open_streams;
    }

    // Started under the same lock, as every PortAudio call is.
    Result<void> start_stream(PaStream* stream)
    {
        std::lock_guard lock(m_mutex);
        if (PaError code = Pa_StartStream(stream); code != paNoError)
            return pa_error("start the stream", code);
        return {};
    }

private:
    // The negated comparison also catches NaN. Rates that are non-positive, NaN or above 1e7
    // become 0, which open_input_stream refuses. Otherwise the rate is rounded: 44100.4 gives
    // 44100.
    static std::uint32_t rate_of(const PaDeviceInfo& info)
    {
        if (!(info.defaultSampleRate > 0) || info.defaultSampleRate > 1e7)
            return 0;
        return static_cast<std::uint32_t>(std::lround(info.defaultSampleRate));
    }

    // Re-initialising would tear down open streams, so an initialised library is kept while any
    // stream is open. Otherwise it is terminated and started again, and each successful start
    // bumps the generation, which makes indexes from earlier listings stale. If the start fails,
    // m_initialized stays false and resolve_locked answers "no audio backend".
    Result<void> refresh_locked()
    {
        if (m_open_streams > 0 && m_initialized)
            return {};
        if (m_initialized)
            Pa_Terminate();
        m_initialized = false;
        if (PaError code = Pa_Initialize(); code != paNoError)
            return pa_error("initialise PortAudio", code);
        m_initialized = true;
        ++m_generation;
        return {};
    }

    // A null info still yields a device carrying its index and generation, with the other fields
    // left at their defaults. Channel counts are clamped into the uint16_t range.
    AudioDevice device_locked(PaDeviceIndex index) const
    {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
        AudioDevice device;
        device.index = index;
        device.generation = m_generation;
        if (!info)
            return device;
        if (info->name)
            device.name = info->name;
        device.max_input_channels = static_cast<std::uint16_t>(std::clamp(info->maxInputChannels, 0, 0xffff));
        device.max_output_channels
            = static_cast<std::uint16_t>(std::clamp(info->maxOutputChannels, 0, 0xffff));
        device.default_sample_rate = rate_of(*info);
        return device;
    }

    // The devices of the default host API only (ALSA), as OSS or JACK would list the same
    // hardware again under other names.
    Result<std::vector<AudioDevice>> devices_locked() const
    {
        // A negative count, or later a negative host index, is a PortAudio error code and is
        // reported as such.
        PaDeviceIndex count = Pa_GetDeviceCount();
        if (count < 0)
            return pa_error("list the audio devices", count);
        PaHostApiIndex host = Pa_GetDefaultHostApi();
        if (host < 0)
            return pa_error("find the default audio host", host);
        std::vector<AudioDevice> devices;
        for (PaDeviceIndex index = 0; index < count; ++index) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
            if (info && info->hostApi == host)
                devices.push_back(device_locked(index));
        }
        return devices;
    }

    // which is either Pa_GetDefaultInputDevice or Pa_GetDefaultOutputDevice. paNoDevice becomes an
    // empty optional, not an error.
    Result<std::optional<AudioDevice>> default_device(PaDeviceIndex (*which)())
    {
        std::lock_guard lock(m_mutex);
        if (auto ready = refresh_locked(); !ready)
            return ready.error();
        PaDeviceIndex index = which();
        if (index == paNoDevice)
            return std::optional<AudioDevice>();
        return std::optional<AudioDevice>(device_locked(index));
    }

    enum class Direction { Input, Output };

    // 32-bit floats at the device's default buffer size.
    Result<PaStreamParameters> stream_parameters_locked(
        const AudioDevice& device, int channels, Direction direction)
    {
        // Uses the device's high-latency default for the chosen direction; the input path later
        // raises it to its own floor.
        auto index = resolve_locked(device);
        if (!index)
            return index.error();
        const PaDeviceInfo* info = Pa_GetDeviceInfo(*index);
        return PaStreamParameters{
            .device = *index,
            .channelCount = channels,
            .sampleFormat = paFloat32,
            .suggestedLatency
            = direction == Direction::Input ? info->defaultHighInputLatency : info->defaultHighOutputLatency,
            .hostApiSpecificStreamInfo = nullptr,
        };
    }

    // A device from an older listing is looked up again by its name and channel counts.
    Result<PaDeviceIndex> resolve_locked(const AudioDevice& device)
    {
        // The fast path takes the stored index when its generation is current and the index lies
        // within the device count.
        if (!m_initialized)
            return Error{ "no audio backend" };
        if (device.generation == m_generation && device.index >= 0 && device.index < Pa_GetDeviceCount())
            return device.index;
        auto devices = devices_locked();
        if (!devices)
            return devices.error();
        auto same = [&](const AudioDevice& other) {
            return other.name == device.name && other.max_input_channels == device.max_input_channels
                && other.max_output_channels == device.max_output_channels;
        };
        // A device matching on index as well as identity is preferred over the first identity
        // match. With two identical microphones at 3 and 5, a stale device at 5 stays at 5 while 5
        // still matches.
        auto found = std::find_if(devices->begin(), devices->end(),
            [&](const AudioDevice& other) { return other.index == device.index && same(other); });
        if (found != devices->end())
            return found->index;
        found = std::find_if(devices->begin(), devices->end(), same);
        if (found == devices->end())
            return Error{ "the device is no longer present" };
        return found->index;
    }

    // Guards every PortAudio call and the three fields below. m_open_streams holds off
    // re-initialisation, and m_generation counts successful initialisations.
    std::mutex m_mutex;
    bool m_initialized = false;
    int m_open_streams = 0;
    std::uint64_t m_generation = 0;
};

// The owner is the process-wide object from system_audio_devices, which is never deleted, so the
// reference outlives the stream.
class PortAudioInputStream final : public InputStream {
public:
    PortAudioInputStream(PortAudioDevices& owner, std::unique_ptr<InputContext> context)
        : m_owner(owner)
        , m_context(std::move(context))
    {
    }
    // Closes through the owner, so the lock is taken and the open-stream count drops. A stream
    // that never opened is skipped.
    ~PortAudioInputStream() override
    {
        if (m_stream)
            m_owner.close_stream(m_stream);
    }

    Result<void> start() override { return m_owner.start_stream(m_stream); }

    // Gives Pa_OpenStream a place to write the handle it creates.
    PaStream** stream_slot() { return &m_stream; }
    InputContext* context() { return m_context.get(); }

private:
    PortAudioDevices& m_owner;
    std::unique_ptr<InputContext> m_context;
    PaStream* m_stream = nullptr;
};

Result<std::unique_ptr<InputStream>> PortAudioDevices::open_input_stream(
    const AudioDevice& device, InputConfig config, InputCallback callback)
{
    // A device without channels or rate would leave the callback dividing by zero.
    if (config.channels == 0)
        return Error{ "the device reports 0 channels" };
    if (config.sample_rate == 0)
        return Error{ "the device reports a rate of 0 Hz" };

    // Held across resolving and opening, so no listing can re-initialise the library in between.
    std::lock_guard lock(m_mutex);
    auto parameters = stream_parameters_locked(device, config.channels, Direction::Input);
    if (!parameters)
        return parameters.error();
    auto context = std::make_unique<InputContext>(InputContext{ std::move(callback), config.channels });
    // The stream and its context exist before the open, so the context's address can be passed as
    // callback data.
    auto stream = std::make_unique<PortAudioInputStream>(*this, std::move(context));
    // The microphone stays open for the whole run: large packets keep its idle cost low (the
    // level meter and a recording need no finer grain than 50 ms).
    parameters->suggestedLatency = std::max(parameters->suggestedLatency, INPUT_LATENCY_SECONDS);
    // Frames per buffer come from INPUT_PACKETS_PER_SECOND, for example 48000 / 20 = 2400.
    PaError code = Pa_OpenStream(stream->stream_slot(), &*parameters, nullptr, config.sample_rate,
        config.sample_rate / INPUT_PACKETS_PER_SECOND, paNoFlag, on_input, stream->context());
    if (code != paNoError) {
        *stream->stream_slot() = nullptr;
        return pa_error("open the input stream", code);
    }
    // Counted only after a successful open, matching the decrement in close_stream.
    ++m_open_streams;
    return std::unique_ptr<InputStream>(std::move(stream));
}

// Blocks the caller until the sound has played or the timeout passes.
Result<void> PortAudioDevices::play(const AudioDevice& device, const PcmBuffer& buffer)
{
    if (buffer.channels == 0 || buffer.sample_rate == 0)
        return Error{ "nothing to play" };
    // The context is on this stack, so the stream is closed before every return that follows a
    // successful open.
    PlaybackContext context;
    context.buffer = &buffer;
    PaStream* stream = nullptr;
    {
        std::lock_guard lock(m_mutex);
        auto parameters = stream_parameters_locked(device, buffer.channels, Direction::Output);
        if (!parameters)
            return parameters.error();
        PaError code = Pa_OpenStream(&stream, nullptr, &*parameters, buffer.sample_rate,
            paFramesPerBufferUnspecified, paNoFlag, on_output, &context);
        if (code != paNoError)
            return pa_error("open the output stream", code);
        ++m_open_streams;
        // Set before starting, so a very short sound cannot finish before the callback is in
        // place.
        Pa_SetStreamFinishedCallback(stream, on_playback_finished);
        // Closed and uncounted inline, because close_stream would take m_mutex, which is already
        // held here.
        if (code = Pa_StartStream(stream); code != paNoError) {
            Pa_CloseStream(stream);
            --m_open_streams;
            return pa_error("start the output stream", code);
        }
    }
    {
        // A stream that stalls (its server went away) is given up after the sound's length
        // and a generous margin.
        auto length = std::chrono::milliseconds(
            buffer.samples.size() * 1000 / (std::size_t(buffer.sample_rate) * buffer.channels));
        // The predicate covers spurious wake-ups and a finish that happened before the wait began.
        // The wait length is samples × 1000 / (rate × channels), truncated, plus 5 s: 48000 mono
        // samples at 48000 Hz give 1000 ms, so up to 6 s.
        std::unique_lock lock(context.mutex);
        context.finished_changed.wait_for(
            lock, length + std::chrono::seconds(5), [&] { return context.finished; });
    }
    // Called after the lock scope ends, since close_stream takes m_mutex itself.
    close_stream(stream);
    return {};
}

} // namespace

// Allocated once and never freed, so it outlives every stream and static destructor that may still
// reach it.
AudioDevices& system_audio_devices()
{
    static PortAudioDevices* devices = new PortAudioDevices;
    return *devices;
}

} // namespace velmorin

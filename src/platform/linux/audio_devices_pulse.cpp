/*
 * Implements AudioDevices over the PulseAudio client library through PulseConnection. Each query
 * opens a short-lived connection and reads a server snapshot under one 800 ms deadline. A capture
 * stream keeps its own connection for its lifetime, and each playback opens a connection, plays
 * one buffer until it drains or times out, then tears everything down. Stream callbacks run on the
 * connection's loop thread and signal waiting threads through wake, while code touching a stream
 * holds PulseConnection::Lock.
 */
#include "platform/audio_devices.h"
#include "platform/linux/pulse_connection.h"

#include <algorithm>
#include <chrono>

namespace velmorin {

namespace {

using namespace std::chrono_literals;

// Connecting and listing together stay under this, so a command that lists the devices answers
// within a second whatever the server does.
constexpr auto SERVER_DEADLINE = 800ms;
// The microphone stays open for the whole run: large packets keep its idle cost low (the level
// meter and a recording need no finer grain).
constexpr pa_usec_t CAPTURE_FRAGMENT_USEC = 50'000;
// A playback whose server stalls is given up after the sound's length and this margin.
constexpr auto PLAYBACK_MARGIN = 5s;

// An absolute point on the steady clock, so connecting and every later wait share a single budget.
PulseDeadline deadline_in(std::chrono::steady_clock::duration span)
{
    return std::chrono::steady_clock::now() + span;
}

// One deadline covers both opening the connection and reading the snapshot.
Result<PulseSnapshot> snapshot_now()
{
    auto deadline = deadline_in(SERVER_DEADLINE);
    auto connection = PulseConnection::open("audio-query", deadline);
    if (!connection)
        return connection.error();
    return read_snapshot(**connection, deadline);
}

// Native-endian 32-bit floats. The channel count is checked before it is narrowed to the spec's
// 8-bit field: 300 channels would otherwise wrap to 44. pa_sample_spec_valid then rejects any rate
// and channel pair the library refuses.
Result<pa_sample_spec> float_sample_format(std::uint32_t rate, std::uint16_t channels)
{
    pa_sample_spec sample_format{ .format = PA_SAMPLE_FLOAT32NE, .rate = rate, .channels = 0 };
    if (channels > PA_CHANNELS_MAX)
        return Error{ "the device reports " + std::to_string(channels) + " channels" };
    sample_format.channels = static_cast<std::uint8_t>(channels);
    if (!pa_sample_spec_valid(&sample_format))
        return Error{ "the sound server takes no stream of " + std::to_string(channels) + " channels at "
            + std::to_string(rate) + " Hz" };
    return sample_format;
}

// States from which a stream never becomes ready.
bool is_final(pa_stream_state_t state)
{
    return state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
}

// Waits under the lock until the stream is ready or has failed; the error says why not.
Result<void> wait_until_ready(PulseConnection& connection, pa_stream* stream, PulseDeadline deadline)
{
    // The predicate is rechecked each time a callback calls wake; a false result means the
    // deadline passed first.
    bool settled = connection.wait(
        [&] {
            auto state = pa_stream_get_state(stream);
            return state == PA_STREAM_READY || is_final(state);
        },
        deadline);
    if (!settled)
        return Error{ "the sound server did not answer in time" };
    // The stream settled in a final state, so the connection's last error explains why.
    if (pa_stream_get_state(stream) != PA_STREAM_READY)
        return Error{ connection.last_error() };
    return {};
}

// A capture stream on a connection of its own, whose loop thread is the stream thread.
class PulseInputStream final : public InputStream {
public:
    // Validates the format and opens a dedicated connection. It then creates a corked record
    // stream on the chosen source and waits until the stream is ready, all within one deadline.
    static Result<std::unique_ptr<PulseInputStream>> open(
        const AudioDevice& device, InputConfig config, InputCallback callback)
    {
        auto sample_format = float_sample_format(config.sample_rate, config.channels);
        if (!sample_format)
            return sample_format.error();
        auto deadline = deadline_in(SERVER_DEADLINE);
        auto connection = PulseConnection::open("mic-capture", deadline);
        if (!connection)
            return connection.error();
        // self exists before the stream, so its address can serve as callback data. On an early
        // return, the lock, declared later, is released first, and self's destructor then takes it
        // again to disconnect the partly made stream.
        std::unique_ptr<PulseInputStream> self(
            new PulseInputStream(std::move(*connection), std::move(callback)));

        PulseConnection::Lock lock(*self->m_connection);
        self->m_stream = pa_stream_new(self->m_connection->context(), "Dictation", &*sample_format, nullptr);
        if (!self->m_stream)
            return Error{ self->m_connection->last_error() };
        pa_stream_set_state_callback(self->m_stream, on_state, self.get());
        pa_stream_set_read_callback(self->m_stream, on_read, self.get());
        pa_buffer_attr buffer{};
        // A maxlength of -1 leaves the server's default. fragsize is 50 ms of audio: 48000 Hz
        // stereo float gives 48000 × 0.05 × 2 × 4 = 19200 bytes.
        buffer.maxlength = static_cast<std::uint32_t>(-1);
        buffer.fragsize
            = static_cast<std::uint32_t>(pa_usec_to_bytes(CAPTURE_FRAGMENT_USEC, &*sample_format));
        // Without DONT_MOVE the server would carry the stream to another source when its own
        // goes away; with it the stream ends, and the capture thread chooses again.
        auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        // START_CORKED means no data flows until start uncorks the stream.
        if (pa_stream_connect_record(self->m_stream, device.id.c_str(), &buffer, flags) < 0)
            return Error{ self->m_connection->last_error() };
        if (auto ready = wait_until_ready(*self->m_connection, self->m_stream, deadline); !ready)
            return ready.error();
        return self;
    }

    // m_stream is null when pa_stream_new failed, and then there is nothing to detach.
    ~PulseInputStream() override
    {
        // Closing calls the callbacks on this thread: they point here, so they go first.
        PulseConnection::Lock lock(*m_connection);
        if (m_stream) {
            pa_stream_set_state_callback(m_stream, nullptr, nullptr);
            pa_stream_set_read_callback(m_stream, nullptr, nullptr);
            pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
        }
    }

    Result<void> start() override
    {
        PulseConnection::Lock lock(*m_connection);
        // Uncorks the stream; the operation is released without waiting for its result.
        pa_operation* operation = pa_stream_cork(m_stream, 0, nullptr, nullptr);
        if (!operation)
            return Error{ m_connection->last_error() };
        pa_operation_unref(operation);
        return {};
    }

    // The stream ends when it reaches a final state or its connection is lost; either way it will
    // deliver no more data.
    bool ended() const override { return m_ended.load() || m_connection->lost(); }

private:
    PulseInputStream(std::unique_ptr<PulseConnection> connection, InputCallback callback)
        : m_connection(std::move(connection))
        , m_callback(std::move(callback))
    {
    }

    // Marks the end on a final state and always wakes the waiter in wait_until_ready.
    static void on_state(pa_stream* stream, void* user)
    {
        auto& self = *static_cast<PulseInputStream*>(user);
        if (is_final(pa_stream_get_state(stream)))
            self.m_ended = true;
        self.m_connection->wake();
    }

    // Drains every readable fragment in one call, dropping each after use. A peek failure or a
    // zero length stops the loop. The byte count divided by four gives the number of interleaved
    // floats.
    static void on_read(pa_stream* stream, std::size_t, void* user)
    {
        auto& self = *static_cast<PulseInputStream*>(user);
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
                return;
            // No data with a length is a hole in the recording: nothing to hand on.
            if (data)
                self.m_callback(
                    std::span<const float>(static_cast<const float*>(data), bytes / sizeof(float)));
            pa_stream_drop(stream);
        }
    }

    std::unique_ptr<PulseConnection> m_connection;
    InputCallback m_callback;
    pa_stream* m_stream = nullptr;
    // Atomic because the loop thread sets it while other threads read it through ended.
    std::atomic<bool> m_ended{ false };
};

// One sound played to its end on a connection of its own.
class Playback {
public:
    Playback(PulseConnection& connection, const PcmBuffer& buffer)
        : m_connection(connection)
        , m_buffer(buffer)
    {
    }

    // Holds the connection lock for the whole playback. The callbacks and any pending drain are
    // removed before the stream is disconnected and released, since both point at this object.
    Result<void> run(const AudioDevice& device, const pa_sample_spec& sample_format, PulseDeadline ready_by)
    {
        PulseConnection::Lock lock(m_connection);
        m_stream = pa_stream_new(m_connection.context(), "Chime", &sample_format, nullptr);
        if (!m_stream)
            return Error{ m_connection.last_error() };
        pa_stream_set_state_callback(m_stream, on_state, this);
        pa_stream_set_write_callback(m_stream, on_writable, this);
        auto result = play_locked(device, ready_by);
        // Callbacks point here: they are taken away before the stream may outlive this object.
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        if (m_drain) {
            pa_operation_cancel(m_drain);
            pa_operation_unref(m_drain);
        }
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        return result;
    }

private:
    Result<void> play_locked(const AudioDevice& device, PulseDeadline ready_by)
    {
        // Default playback attributes and no flags; the server picks the buffering.
        if (pa_stream_connect_playback(
                m_stream, device.id.c_str(), nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr)
            < 0)
            return Error{ m_connection.last_error() };
        if (auto ready = wait_until_ready(m_connection, m_stream, ready_by); !ready)
            return ready.error();
        // The wait covers the sound's length plus PLAYBACK_MARGIN: 96000 stereo samples at 48000
        // Hz give 1000 ms, so up to 6 s. Once the stream is ready, the call returns success
        // whether it drained, failed or timed out.
        auto length = std::chrono::milliseconds(
            m_buffer.samples.size() * 1000 / (std::size_t(m_buffer.sample_rate) * m_buffer.channels));
        m_connection.wait([&] { return m_drained || is_final(pa_stream_get_state(m_stream)); },
            deadline_in(length + PLAYBACK_MARGIN));
        return {};
    }

    static void on_state(pa_stream*, void* user) { static_cast<Playback*>(user)->m_connection.wake(); }

    static void on_drained(pa_stream*, int, void* user)
    {
        auto& self = *static_cast<Playback*>(user);
        self.m_drained = true;
        self.m_connection.wake();
    }

    // Writes as much of the remainder as the server accepts, rounded down to whole floats: a
    // writable size of 4098 bytes writes 4096, which is 1024 samples. After the last sample, a
    // single drain is requested; m_drain being set prevents a second request.
    static void on_writable(pa_stream* stream, std::size_t writable, void* user)
    {
        auto& self = *static_cast<Playback*>(user);
        const auto& samples = self.m_buffer.samples;
        std::size_t left = (samples.size() - self.m_position) * sizeof(float);
        std::size_t bytes = std::min(writable, left) / sizeof(float) * sizeof(float);
        if (bytes > 0) {
            if (pa_stream_write(stream, samples.data() + self.m_position, bytes, nullptr, 0, PA_SEEK_RELATIVE)
                < 0)
                return self.m_connection.wake();
            self.m_position += bytes / sizeof(float);
        }
        if (self.m_position == samples.size() && !self.m_drain)
            self.m_drain = pa_stream_drain(stream, on_drained, &self);
    }

    PulseConnection& m_connection;
    const PcmBuffer& m_buffer;
    pa_stream* m_stream = nullptr;
    pa_operation* m_drain = nullptr;
    std::size_t m_position = 0;
    // Set by on_drained and read by play_locked's predicate.
    bool m_drained = false;
};

// Holds no state: every query reads a fresh snapshot from the server.
class PulseAudioDevices final : public AudioDevices {
public:
    Result<std::vector<AudioDevice>> list_devices() override
    {
        auto snapshot = snapshot_now();
        if (!snapshot)
            return snapshot.error();
        return devices_of(*snapshot);
    }

    Result<std::optional<AudioDevice>> default_input_device() override
    {
        auto snapshot = snapshot_now();
        if (!snapshot)
            return snapshot.error();
        return default_input_of(*snapshot);
    }

    Result<std::optional<AudioDevice>> default_output_device() override
    {
        auto snapshot = snapshot_now();
        if (!snapshot)
            return snapshot.error();
        return default_output_of(*snapshot);
    }

    // The source's own format, so the server converts nothing.
    Result<InputConfig> default_input_config(const AudioDevice& device) override
    {
        // Takes the values from the listing without asking the server again.
        if (device.max_input_channels == 0)
            return Error{ "the device does not capture" };
        return InputConfig{ .channels = device.max_input_channels,
            .sample_rate = device.default_sample_rate };
    }

    Result<std::unique_ptr<InputStream>> open_input_stream(
        const AudioDevice& device, InputConfig config, InputCallback callback) override
    {
        if (config.channels == 0)
            return Error{ "the device reports 0 channels" };
        if (config.sample_rate == 0)
            return Error{ "the device reports a rate of 0 Hz" };
        auto stream = PulseInputStream::open(device, config, std::move(callback));
        if (!stream)
            return stream.error();
        return std::unique_ptr<InputStream>(std::move(*stream));
    }

    Result<void> play(const AudioDevice& device, const PcmBuffer& buffer) override
    {
        // An empty buffer is refused along with a zero channel count or rate.
        if (buffer.channels == 0 || buffer.sample_rate == 0 || buffer.samples.empty())
            return Error{ "nothing to play" };
        auto sample_format = float_sample_format(buffer.sample_rate, buffer.channels);
        if (!sample_format)
            return sample_format.error();
        auto deadline = deadline_in(SERVER_DEADLINE);
        auto connection = PulseConnection::open("chime", deadline);
        if (!connection)
            return connection.error();
        // The deadline bounds connecting and reaching ready, while the playback wait sets its own.
        // The temporary Playback finishes before the connection is released.
        return Playback(**connection, buffer).run(device, *sample_format, deadline);
    }
};

} // namespace

// Allocated once and never freed, like the PortAudio variant.
AudioDevices& system_audio_devices()
{
    static PulseAudioDevices* devices = new PulseAudioDevices;
    return *devices;
}

} // namespace velmorin

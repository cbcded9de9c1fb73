#pragma once

#include "platform/audio_devices.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace velmorin::test_support {

inline AudioDevice make_device(int index, std::optional<std::string> name, std::uint16_t inputs,
    std::uint16_t outputs = 0, std::uint32_t rate = 48000)
{
    AudioDevice device;
    device.index = index;
    device.name = std::move(name);
    device.max_input_channels = inputs;
    device.max_output_channels = outputs;
    device.default_sample_rate = rate;
    return device;
}

// Stands in for the system's audio backend: the test sets up the devices and pushes packets
// into whatever capture stream is open, as the stream thread would.
class FakeAudioDevices final : public AudioDevices {
public:
    std::vector<AudioDevice> devices;
    std::optional<AudioDevice> default_input;
    std::optional<AudioDevice> default_output;
    bool listing_fails = false;
    // Indexes of devices whose streams (capture or playback) fail to open.
    std::set<int> refusing;

    // Playback as it happened: device index and the buffer.
    std::vector<std::pair<int, PcmBuffer>> played;
    // Capture opens as they happened: device index and configuration.
    std::vector<std::pair<int, InputConfig>> opened;

    Result<std::vector<AudioDevice>> list_devices() override
    {
        if (listing_fails)
            return Error{ "listing refused" };
        return devices;
    }
    Result<std::optional<AudioDevice>> default_input_device() override { return default_input; }
    Result<std::optional<AudioDevice>> default_output_device() override { return default_output; }

    Result<InputConfig> default_input_config(const AudioDevice& device) override
    {
        return InputConfig{ device.max_input_channels, device.default_sample_rate };
    }

    Result<std::unique_ptr<InputStream>> open_input_stream(
        const AudioDevice& device, InputConfig config, InputCallback callback) override
    {
        if (refusing.contains(device.index))
            return Error{ "stream refused" };
        opened.emplace_back(device.index, config);
        auto stream = std::make_unique<Stream>(*this);
        std::lock_guard lock(m_mutex);
        m_callbacks[stream.get()] = std::move(callback);
        return std::unique_ptr<InputStream>(std::move(stream));
    }

    Result<void> play(const AudioDevice& device, const PcmBuffer& buffer) override
    {
        if (refusing.contains(device.index))
            return Error{ "stream refused" };
        played.emplace_back(device.index, buffer);
        return {};
    }

    // Delivers one packet to every open capture stream.
    void push_packet(std::span<const float> interleaved)
    {
        std::lock_guard lock(m_mutex);
        for (auto& [stream, callback] : m_callbacks)
            callback(interleaved);
    }

    std::size_t open_streams() const
    {
        std::lock_guard lock(m_mutex);
        return m_callbacks.size();
    }

    // Every open capture stream stops on its own, as when its device is pulled out.
    void end_streams()
    {
        std::lock_guard lock(m_mutex);
        for (auto& [stream, callback] : m_callbacks)
            stream->m_ended = true;
    }

private:
    class Stream final : public InputStream {
    public:
        explicit Stream(FakeAudioDevices& owner)
            : m_owner(owner)
        {
        }
        ~Stream() override
        {
            std::lock_guard lock(m_owner.m_mutex);
            m_owner.m_callbacks.erase(this);
        }
        Result<void> start() override { return {}; }
        bool ended() const override { return m_ended; }

        std::atomic<bool> m_ended{ false };

    private:
        FakeAudioDevices& m_owner;
    };

    mutable std::mutex m_mutex;
    std::map<Stream*, InputCallback> m_callbacks;
};

} // namespace velmorin::test_support

#include "platform/mp3_decoder.h"

#include <memory>
#include <mpg123.h>

namespace velmorin {

namespace {

struct HandleCloser {
    void operator()(mpg123_handle* handle) const { mpg123_delete(handle); }
};

Error mpg123_failure(std::string_view what, mpg123_handle* handle)
{
    return Error{ std::string(what) + ": " + mpg123_strerror(handle) };
}

} // namespace

Result<PcmBuffer> decode_mp3(std::span<const unsigned char> bytes)
{
    // Since mpg123 1.27 the library initialises itself; the call is kept for older ones.
    static const int initialised = mpg123_init();
    if (initialised != MPG123_OK)
        return Error{ std::string("initialise mpg123: ") + mpg123_plain_strerror(initialised) };

    int code = MPG123_OK;
    std::unique_ptr<mpg123_handle, HandleCloser> handle(mpg123_new(nullptr, &code));
    if (!handle)
        return Error{ std::string("create an MP3 decoder: ") + mpg123_plain_strerror(code) };
    mpg123_param(handle.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    // Decode straight to 32-bit floats in the file's own rate and channel layout.
    mpg123_format_none(handle.get());
    for (long rate : { 8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L })
        mpg123_format(handle.get(), rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

    if (mpg123_open_feed(handle.get()) != MPG123_OK)
        return mpg123_failure("open the MP3 feed", handle.get());

    PcmBuffer buffer;
    std::vector<unsigned char> chunk(16384);
    const unsigned char* input = bytes.data();
    std::size_t input_size = bytes.size();
    for (;;) {
        std::size_t produced = 0;
        code = mpg123_decode(handle.get(), input, input_size, chunk.data(), chunk.size(), &produced);
        input = nullptr;
        input_size = 0;
        if (code == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0;
            int encoding = 0;
            mpg123_getformat(handle.get(), &rate, &channels, &encoding);
            buffer.sample_rate = static_cast<std::uint32_t>(rate);
            buffer.channels = static_cast<std::uint16_t>(channels);
        }
        const auto* samples = reinterpret_cast<const float*>(chunk.data());
        buffer.samples.insert(buffer.samples.end(), samples, samples + produced / sizeof(float));
        if (code == MPG123_NEED_MORE || code == MPG123_DONE)
            break;
        if (code != MPG123_OK && code != MPG123_NEW_FORMAT)
            return mpg123_failure("decode the MP3", handle.get());
    }
    if (buffer.channels == 0 || buffer.samples.empty())
        return Error{ "decode the MP3: no audio frames" };
    return buffer;
}

} // namespace velmorin

// One request to the bridge as its checks see it, one line each: the Host, Origin,
// Authorization and Accept-Encoding headers ("-" alone: no such header), the method, the
// Content-Length and Transfer-Encoding headers, then the path: judged as a whole, and read both
// as a command name and as a file of a small page.

#include "shell/bridge_requests.h"

#include "fuzz_input.h"
#include "shell/asset_table.h"

#include <array>
#include <brotli/encode.h>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace velmorin;
using fuzzing::next_line;

namespace {

std::vector<std::uint8_t> compressed(std::string_view text)
{
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
    std::size_t size = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
    out.resize(size);
    return out;
}

std::optional<std::string_view> header(std::string_view& input)
{
    auto line = next_line(input);
    if (line == "-")
        return std::nullopt;
    return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::vector<std::uint8_t> page = compressed("<!doctype html><p>page</p>");
    static const std::vector<std::uint8_t> script = compressed("console.log(1)");
    static const std::array<EmbeddedAsset, 2> entries{ { { "/assets/app.js", script },
        { "/index.html", page } } };
    static const EmbeddedAssetTable table{ entries, "" };
    static const std::array<BridgeWindow, 2> windows{ { { "main", std::string(64, 'a') },
        { "overlay", std::string(64, 'b') } } };

    std::string_view input = fuzzing::input_text(data, size);
    auto host = header(input);
    auto origin = header(input);
    auto authorization = header(input);
    auto accept_encoding = header(input);
    auto method = next_line(input);
    auto content_length = header(input);
    auto transfer_encoding = header(input);
    std::string_view path = input;

    RequestHead head{ method, path, host, origin, authorization, content_length, transfer_encoding };
    auto verdict = judge_request(head, windows, "127.0.0.1:28140", "http://127.0.0.1:28140");
    switch (verdict.kind) {
    case RequestVerdict::Kind::Refuse:
        if (verdict.status < 400 || verdict.status > 413 || verdict.text.empty())
            std::abort();
        break;
    case RequestVerdict::Kind::Command:
    case RequestVerdict::Kind::Events:
        // Only a window's own secret from our own page gets this far.
        if (!verdict.window || host != "127.0.0.1:28140"
            || authorization != "Bearer " + verdict.window->secret)
            std::abort();
        break;
    case RequestVerdict::Kind::Asset:
        if (verdict.body_follows)
            std::abort();
        break;
    }
    // A body is taken only by a command, and only within the cap.
    if (verdict.body_follows
        && (verdict.kind != RequestVerdict::Kind::Command || method != "POST"
            || content_length_count(content_length.value_or("0")).value_or(0) > MAX_REQUEST_BODY))
        std::abort();

    bool own = from_own_page(host, origin, "127.0.0.1:28140", "http://127.0.0.1:28140");
    if (own && host != "127.0.0.1:28140")
        std::abort();
    const BridgeWindow* window = calling_window(authorization, windows);
    if (window && authorization != "Bearer " + window->secret)
        std::abort();
    (void)command_name(path);
    auto wanted = accepts_brotli(accept_encoding) ? AssetEncoding::Brotli : AssetEncoding::Identity;
    DecompressedAssets copies;
    if (auto asset = serve_asset(table, path, wanted, copies))
        (void)asset_media_type(asset->key);
    return 0;
}

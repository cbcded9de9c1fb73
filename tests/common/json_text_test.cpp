#include "common/json.h"
#include "common/json_text.h"

#include <gtest/gtest.h>

using namespace velmorin;

// The text writer must give byte for byte what the Json type gives, so the page cannot tell
// which one wrote a reply.
TEST(JsonText, WritesStringsExactlyAsTheJsonTypeDoes)
{
    std::string every_control;
    for (char c = 0; c < 0x20; ++c)
        every_control += c;
    const std::string cases[] = {
        "",
        "plain text",
        "say \"hi\" \\ back",
        "line\nbreak\ttab\rreturn\bback\fform",
        every_control + "end",
        std::string("nul\0inside", 10),
        "</script><img src=x onerror=\"alert(1)\">",
        "नमस्ते, ਪੰਜਾਬੀ, 中文, emoji 🎙️, DEL \x7f",
        "\"",
        "\\",
    };
    for (const auto& text : cases) {
        std::string written = "prefix";
        append_json_string(written, text);
        EXPECT_EQ(written, "prefix" + Json(text).dump()) << Json(text).dump();
        EXPECT_EQ(Json::parse(written.substr(6)), text);
    }
}

// Plain runs are skipped several bytes at a time; an escape at any place in or after such a run,
// and runs of every length around it, must still come out as the Json type writes them.
TEST(JsonText, EscapesAnywhereInLongPlainRuns)
{
    const std::string plain = "abcdefghijklmnopqrstuvwxyz";
    const char specials[] = { '"', '\\', '\0', '\n', '\x1f', ' ', '!', '#', '[', '\x7f' };
    for (char special : specials) {
        for (std::size_t before = 0; before <= 17; ++before) {
            for (std::size_t after : { 0, 1, 7, 8, 9 }) {
                std::string text = plain.substr(0, before) + special + plain.substr(0, after);
                std::string written;
                append_json_string(written, text);
                EXPECT_EQ(written, Json(text).dump()) << Json(text).dump();
            }
        }
    }
    std::string unicode = "ünïcödé नमस्ते 🎙️ ";
    std::string written;
    append_json_string(written, unicode + unicode + "\"" + unicode);
    EXPECT_EQ(written, Json(unicode + unicode + "\"" + unicode).dump());
}

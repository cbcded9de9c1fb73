/*
 * Checks how the settings record is written, parsed, loaded and saved as config.json under
 * data_dir. The parser is strict: it takes one object or array with twelve required members and
 * eight optional ones, exact types and no repeated known key, and it skips unknown members.
 * load_config falls back to the defaults and leaves an unreadable file where it is. The first save
 * after such a load moves the old file aside to config.json.corrupt or the next free numbered
 * name. A save that cannot keep those bytes fails and leaves the file untouched.
 */
#include "modules/files/data_folders.h"
#include "modules/settings/app_config.h"
#include "support/full_disk.h"
#include "support/temp_home.h"
#include "support/unreadable_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

using namespace velmorin;
using testing::MatchesRegex;
using velmorin::test_support::FullDisk;
using velmorin::test_support::names_in;
using velmorin::test_support::read_file;
using velmorin::test_support::run_as_normal_user;
using velmorin::test_support::take_every_kept_name;
using velmorin::test_support::TempHome;
using velmorin::test_support::write_file;
namespace fs = std::filesystem;

namespace {

// Every member away from its default, so a fallback to the defaults cannot pass unnoticed.
AppConfig custom_config()
{
    return AppConfig{ "Ctrl+Shift+Space", "large", false, "hi", "USB Mic", "light", "#ff0000", true, false,
        false, "auto", "auto", false, false, "chill", "technical", "full_email", "raw", "none", true };
}

// The custom record with only the 12 required members stored: the rest at their defaults.
AppConfig custom_head()
{
    // Members 13 to 20 of the written order are reset to their defaults, which matches what a
    // record holding only the first twelve parses to.
    AppConfig config = custom_config();
    AppConfig defaults;
    config.dictation_sounds = defaults.dictation_sounds;
    config.ai_polish = defaults.ai_polish;
    config.personal_style = defaults.personal_style;
    config.work_style = defaults.work_style;
    config.email_style = defaults.email_style;
    config.other_style = defaults.other_style;
    config.auto_cleanup = defaults.auto_cleanup;
    config.guided_tour_completed = defaults.guided_tour_completed;
    return config;
}

// Builds the expected record for cases that change one member of the custom record.
template <typename Change> AppConfig with(Change change)
{
    AppConfig config = custom_config();
    change(config);
    return config;
}

std::string full_text()
{
    return config_json_text(custom_config());
}

// The full object with more members before its closing brace.
std::string full_with(std::string_view members)
{
    auto text = full_text();
    // Drops the closing brace; with an empty members string the result ends in a comma just before
    // the brace.
    text.pop_back();
    return text + "," + std::string(members) + "}";
}

// The full object with one member's value replaced.
std::string full_with_value(const std::string& key, Json value)
{
    Json record = config_to_json(custom_config());
    record[key] = std::move(value);
    return record.dump();
}

// The full object with hotkey's value written as given.
std::string full_with_raw_hotkey(std::string_view raw)
{
    auto text = full_text();
    // Splices at the first comma, which ends the hotkey member because hotkey is written first and
    // its custom value holds no comma.
    return "{\"hotkey\":" + std::string(raw) + text.substr(text.find(','));
}

// Takes the first count members of the written record, either as an object keyed by name or as a
// positional array.
std::string first_members(std::size_t count, bool as_array)
{
    Json record = config_to_json(custom_config());
    Json out = as_array ? Json::array() : Json::object();
    std::size_t index = 0;
    // The cases rely on iteration giving the members in written order, so the first twelve taken
    // are the required ones.
    for (auto member = record.begin(); member != record.end() && index < count; ++member, ++index) {
        if (as_array)
            out.push_back(member.value());
        else
            out[member.key()] = member.value();
    }
    return out.dump();
}

} // namespace

TEST(AppConfig, DefaultsAreStoredAs457BytesOnOneLineAndReadBack)
{
    TempHome home;
    EXPECT_TRUE(save_config_file(default_config()));
    auto text = read_file(data_dir() / "config.json");
    // The exact text fixes the member order, the compact separators and the absence of a final
    // line break.
    EXPECT_EQ(text,
        R"({"hotkey":"Meta+Alt","model_size":"small","smart_cleanup":true,"language":"auto",)"
        R"("input_device":"Default","theme":"dark","accent_color":"#007aff","has_onboarded":false,)"
        R"("auto_launch":true,"use_gpu":true,"llm_model":"phi-3-mini.gguf","writing_style":"professional",)"
        R"("dictation_sounds":true,"ai_polish":true,"personal_style":"casual","work_style":"professional",)"
        R"("email_style":"full","other_style":"polished","auto_cleanup":"light","guided_tour_completed":false})");
    EXPECT_EQ(text.size(), 457u);
    // Reads back what was just saved, first for the defaults and then for a record with every
    // member changed.
    EXPECT_EQ(load_config(), default_config());

    EXPECT_TRUE(save_config_file(custom_config()));
    EXPECT_EQ(load_config(), custom_config());
}

TEST(AppConfig, ReaderAcceptsOnlyWellFormedRecords)
{
    struct Case {
        const char* name;
        std::string text;
        std::optional<AppConfig> expected; // nullopt: the text is unreadable
    };
    const std::string full = full_text();
    // Nested far deeper than any copy that recurses once per level could survive.
    const std::string nested = std::string(200000, '[') + std::string(200000, ']');
    // A known key is refused when repeated, even with an equal value, while an unknown key may
    // repeat. Keys are matched after unescaping but without folding case. substr(9) drops the 9
    // characters of {"hotkey" so that another key can take its place. An unknown member is still
    // parsed, so 1e400, which no double holds, fails the whole text.
    const Case cases[] = {
        { "full object", full, custom_config() },
        { "whitespace around", " \t\r\n" + full + " \n\r\t", custom_config() },
        { "empty text", "", std::nullopt },
        { "whitespace only", " \n\t ", std::nullopt },
        { "byte-order mark", "\xEF\xBB\xBF" + full, std::nullopt },
        { "empty object", "{}", std::nullopt },
        { "null", "null", std::nullopt },
        { "number", "5", std::nullopt },
        { "string", R"("config")", std::nullopt },
        { "second object after", full + "{}", std::nullopt },
        { "stray comma after", full + ",", std::nullopt },
        { "stray brace after", full + "}", std::nullopt },
        { "comma before brace", full_with(""), std::nullopt },
        { "comment", "/* settings */" + full, std::nullopt },
        { "only the 12 required", first_members(12, false), custom_head() },
        { "11 members", first_members(11, false), std::nullopt },
        { "unknown members of every type, one repeated",
            full_with(R"("extra":null,"list":[1,{"a":2}],"extra":{"x":"y"},"n":-1.5e3)"), custom_config() },
        { "known key twice, same value", full_with(R"("theme":"light")"), std::nullopt },
        { "optional key twice", full_with(R"("ai_polish":false)"), std::nullopt },
        { "theme null", full_with_value("theme", nullptr), std::nullopt },
        { "use_gpu as a string", full_with_value("use_gpu", "true"), std::nullopt },
        { "use_gpu as a number", full_with_value("use_gpu", 1), std::nullopt },
        { "hotkey as a number", full_with_raw_hotkey("5"), std::nullopt },
        { "hotkey as an array", full_with_raw_hotkey(R"(["Ctrl"])"), std::nullopt },
        { "deeply nested unknown member", full_with("\"extra\":" + nested), custom_config() },
        { "deeply nested known member", full_with_raw_hotkey(nested), std::nullopt },
        { "deeply nested array form", "[" + nested + "]", std::nullopt },
        { "key differing in case only", "{\"Hotkey\"" + full.substr(9), std::nullopt },
        { "key spelt with an escape", "{\"hot\\u006bey\"" + full.substr(9), custom_config() },
        { "lone surrogate in a text", full_with_raw_hotkey(R"("\ud800")"), std::nullopt },
        { "surrogate pair", full_with_raw_hotkey(R"("\ud83c\udfa4")"),
            with([](AppConfig& c) { c.hotkey = "🎤"; }) },
        { "empty text member", full_with_value("model_size", ""),
            with([](AppConfig& c) { c.model_size = ""; }) },
        { "array of 20", first_members(20, true), custom_config() },
        { "array of 12", first_members(12, true), custom_head() },
        { "array of 11", first_members(11, true), std::nullopt },
        { "array of 21", first_members(20, true).insert(first_members(20, true).size() - 1, R"(,"x")"),
            std::nullopt },
        { "array with a trailing comma",
            first_members(12, true).insert(first_members(12, true).size() - 1, ","), std::nullopt },
        { "missing colon", R"({"hotkey" "x"})", std::nullopt },
        { "unterminated string", R"({"hotkey":"x)", std::nullopt },
        { "number beyond a double, in an extra member", full_with(R"("extra":1e400)"), std::nullopt },
    };
    // Success is asserted first, so a wrong success stops the test before the comparison
    // dereferences an empty expectation.
    for (const auto& c : cases) {
        auto config = parse_config_text(c.text);
        ASSERT_EQ(config.has_value(), c.expected.has_value()) << c.name << ": " << c.text;
        if (config) {
            EXPECT_EQ(*config, *c.expected) << c.name;
        }
    }
}

TEST(AppConfig, AnyUnreadableFileGivesAllDefaultsAndStaysOnDisk)
{
    TempHome home;
    auto file = data_dir() / "config.json";
    // A missing file loads as the defaults, and loading on its own writes nothing.
    EXPECT_EQ(load_config(), default_config());
    EXPECT_FALSE(fs::exists(file)) << "reading must not create the file";

    // Each text fails parsing for its own reason: a null required member, a byte-order mark,
    // trailing text, and a string the parser refuses.
    for (std::string broken : { std::string(R"({"hotkey":null})"), "\xEF\xBB\xBF" + full_text(),
             full_text() + "x", std::string("{\"hotkey\":\"\xC3\x28\"}") }) {
        write_file(file, broken);
        EXPECT_EQ(load_config(), default_config()) << broken;
        // The broken bytes stay exactly as they were written; moving them aside is left to a save.
        EXPECT_EQ(read_file(file), broken);
    }

    fs::remove(file);
    fs::create_directories(file);
    EXPECT_EQ(load_config(), default_config());
}

TEST(AppConfig, TextsAreEscapedMinimallyAndComeBackUnchanged)
{
    struct Case {
        std::string value;
        std::string written;
    };
    const Case cases[] = {
        { "say \"hi\"", R"("say \"hi\"")" },
        { "C:\\mic", R"("C:\\mic")" },
        { "a\tb\nc\rd\be\ff", R"("a\tb\nc\rd\be\ff")" },
        { std::string("\x01\x1f", 2), R"("\u0001\u001f")" },
        { std::string("nul\0end", 7), R"("nul\u0000end")" },
        { "a/b\x7f", "\"a/b\x7f\"" },
        { "Mikrofon (Hörgerät) हिन्दी 🎤", "\"Mikrofon (Hörgerät) हिन्दी 🎤\"" },
        { "", R"("")" },
    };
    TempHome home;
    for (const auto& c : cases) {
        // Starts from the defaults so that only input_device changes from case to case.
        AppConfig config;
        config.input_device = c.value;
        EXPECT_TRUE(save_config_file(config));
        auto text = read_file(data_dir() / "config.json");
        // The trailing comma in the search pins input_device as a member followed by another one,
        // not as the record's last member.
        EXPECT_NE(text.find("\"input_device\":" + c.written + ","), std::string::npos) << text;
        EXPECT_EQ(load_config(), config) << c.written;
    }
}

TEST(AppConfig, ASaveThatFailsSaysWhyAndLeavesTheFileAsItWas)
{
    TempHome home;
    auto file = data_dir() / "config.json";
    // A folder in the file's place, which cannot be moved aside either.
    fs::create_directories(file / "inside");
    // Leaves no free name for the kept copy, so moving the folder aside fails with File exists.
    take_every_kept_name(file);
    testing::internal::CaptureStderr();
    auto saved = save_config_file(custom_config());
    // The failure is carried in the returned result, and nothing goes to stderr.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "move config.json to config.json.corrupt: File exists");
    EXPECT_TRUE(fs::is_directory(file / "inside"));
    // The folder is still in place, so loading keeps giving the defaults.
    EXPECT_EQ(load_config(), default_config());
}

TEST(AppConfig, AFileThatCannotBeReadIsMovedAsideBeforeTheFirstSave)
{
    TempHome home;
    auto data = data_dir();
    auto file = data / "config.json";
    // Both fail to read also for root: a folder, and a link that leads to itself.
    fs::create_directories(file / "inside");
    // After a load fails on the folder, the next save moves the folder aside instead of failing.
    EXPECT_EQ(load_config(), default_config());
    testing::internal::CaptureStderr();
    ASSERT_TRUE(save_config_file(custom_config()));
    fs::remove(file);
    // A relative link named config.json that points to itself, so opening it loops.
    fs::create_symlink("config.json", file);
    EXPECT_EQ(load_config(), default_config());
    ASSERT_TRUE(save_config_file(custom_config()));
    // A second save in a row moves nothing more, which is why stderr holds only two lines for
    // three saves.
    ASSERT_TRUE(save_config_file(custom_config()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "settings: config.json could not be read (read config.json: Is a directory); its old content is "
        "kept in config.json.corrupt\n"
        "settings: config.json could not be read (open config.json: Too many levels of symbolic links); its "
        "old content is kept in config.json.corrupt.1\n");
    EXPECT_TRUE(fs::is_directory(data / "config.json.corrupt" / "inside"));
    // The link itself was moved, not followed, and because config.json.corrupt was already taken
    // it went to config.json.corrupt.1.
    EXPECT_EQ(fs::read_symlink(data / "config.json.corrupt.1"), "config.json");
    EXPECT_EQ(load_config(), custom_config());
}

TEST(AppConfig, AFileTheUserCannotReadIsMovedAsideNotOverwritten)
{
    TempHome home;
    auto data = data_dir();
    const auto stored = full_text();
    write_file(data / "config.json", stored);
    ::chmod((data / "config.json").c_str(), 0200);
    std::string refusal;
    // Runs the body as an ordinary user, because root could read a 0200 file anyway. The codes 2
    // and 3 tell which step failed, and a non-empty refusal means no such user could be used.
    auto run = run_as_normal_user(
        home.root(),
        [] {
            if (load_config() != default_config())
                return 2;
            return save_config_file(default_config()) ? 0 : 3;
        },
        refusal);
    if (!refusal.empty())
        GTEST_SKIP() << refusal;
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors,
        "settings: config.json could not be read (open config.json: Permission denied); its old content is "
        "kept in config.json.corrupt\n");
    EXPECT_EQ(read_file(data / "config.json.corrupt"), stored);
    // The new file holds exactly the written defaults, while the unreadable bytes survive in the
    // kept copy.
    EXPECT_EQ(read_file(data / "config.json"), config_json_text(default_config()));
}

TEST(AppConfig, AMissingFileReadsAsTheDefaultsAndKeepsNothing)
{
    TempHome home;
    auto data = data_dir();
    // A link to a file that does not exist reads as missing, not as unreadable.
    fs::create_symlink("elsewhere.json", data / "config.json");
    EXPECT_EQ(load_config(), default_config());
    fs::remove(data / "config.json");
    EXPECT_EQ(load_config(), default_config());
    testing::internal::CaptureStderr();
    ASSERT_TRUE(save_config_file(custom_config()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Only config.json remains: a missing file leads to no kept copy, no message and no temporary
    // file.
    EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 1);
    EXPECT_EQ(load_config(), custom_config());
}

TEST(AppConfig, TheFirstSaveOverAnUnreadableFileKeepsItsBytesBeside)
{
    TempHome home;
    auto data = data_dir();
    // A second damage finds the first copy in place and takes the next name.
    const std::pair<std::string, std::string> cases[] = {
        { full_text().substr(0, 200), "config.json.corrupt" },
        { full_with_value("theme", 5), "config.json.corrupt.1" },
    };
    // The second round finds config.json.corrupt from the first round and takes
    // config.json.corrupt.1. Each round makes two saves but prints one line.
    for (const auto& [damaged, copy] : cases) {
        write_file(data / "config.json", damaged);
        ASSERT_EQ(load_config(), default_config()) << damaged;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(save_config_file(custom_config()));
        ASSERT_TRUE(save_config_file(custom_config()));
        EXPECT_THAT(testing::internal::GetCapturedStderr(),
            MatchesRegex("settings: config.json could not be read \\([^\n]+\\); its old content is kept in "
                + copy + "\n"));
        EXPECT_EQ(read_file(data / copy), damaged);
        EXPECT_EQ(load_config(), custom_config());
    }
    // No third name was used, so each damaged file was kept exactly once.
    EXPECT_FALSE(fs::exists(data / "config.json.corrupt.2"));
}

TEST(AppConfig, AnUnreadableFileWhoseBytesCannotBeKeptIsNotReplaced)
{
    // With every copy's name taken, the new content is ready and goes unused; a full disk refuses
    // the new content before any copy is made (last: it may be skipped).
    const std::pair<bool, std::string> cases[] = {
        { false, "create config.json.corrupt: File exists" },
        { true, "write config.json: No space left on device" },
    };
    // GTEST_SKIP ends the whole test, so the full-disk case comes last and the other case has
    // already run.
    for (const auto& [full, reason] : cases) {
        TempHome home;
        std::optional<FullDisk> disk;
        if (full) {
            disk.emplace(data_dir());
            if (!disk->mounted())
                GTEST_SKIP() << disk->refusal();
        }
        const std::string damaged = full_text().substr(0, 200);
        write_file(data_dir() / "config.json", damaged);
        // The disk is filled only after the damaged file is written, so writing the setup still
        // succeeds.
        if (full)
            disk->fill();
        else
            take_every_kept_name(data_dir() / "config.json");
        auto saved = save_config_file(custom_config());
        ASSERT_FALSE(saved) << reason;
        // On a full disk the failure comes from writing the new content, before any copy exists.
        // With every name taken, it comes from creating the copy after the new content is ready.
        EXPECT_EQ(saved.error().message, reason);
        EXPECT_EQ(read_file(data_dir() / "config.json"), damaged);
        if (full) {
            EXPECT_FALSE(fs::exists(data_dir() / "config.json.corrupt"));
        }
        // Neither failure leaves a temporary file behind.
        for (const auto& name : names_in(data_dir()))
            EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
    }
}

#pragma once

#include "common/event_sink.h"
#include "common/json.h"
#include "common/result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace velmorin {

// The 20 user settings, in the order of config.json. There is no shared copy in memory:
// every reader calls load_config() and gets its own.
struct AppConfig {
    std::string hotkey = "Meta+Alt";
    std::string model_size = "small";
    bool smart_cleanup = true;
    std::string language = "auto";
    std::string input_device = "Default";
    std::string theme = "dark";
    std::string accent_color = "#007aff";
    bool has_onboarded = false;
    bool auto_launch = true;
    bool use_gpu = true;
    std::string llm_model = "phi-3-mini.gguf";
    std::string writing_style = "professional";
    bool dictation_sounds = true;
    bool ai_polish = true;
    std::string personal_style = "casual";
    std::string work_style = "professional";
    std::string email_style = "full";
    std::string other_style = "polished";
    std::string auto_cleanup = "light";
    bool guided_tour_completed = false;

    bool operator==(const AppConfig&) const = default;
};

AppConfig default_config();

// config.json in the data folder.
std::filesystem::path config_path();

// Reads config.json afresh; a missing or unreadable file yields the defaults. Never fails.
AppConfig load_config();

// The strict reader of config.json's text: a byte-order mark, a repeated known key, a null
// or ill-typed member, a missing one of the first 12 members or text after the value fails.
Result<AppConfig> parse_config_text(std::string_view text);

// How a reason names the value it found ("integer `5`").
using DescribeJsonValue = std::string (*)(const Json&);

// Reads the record from a JSON object (any member order, other names ignored) or an array in
// record order of 12 to 20 elements; absent members after the first 12 take their defaults.
// The error's message is the reason: object members are checked in ascending byte order of
// their names, then the required ones in record order.
Result<AppConfig> read_config_value(const Json& value, DescribeJsonValue describe);

// Appends the record's compact JSON text: the 20 members in record order, no whitespace.
void write_config_json(const AppConfig& config, std::string& buffer);
std::string config_json_text(const AppConfig& config);
// The same record as a JSON value, for replies and event payloads.
Json config_to_json(const AppConfig& config);

// Replaces config.json whole. A file there that did not read is kept beside it first
// (keep_unreadable_file); when it cannot be, config.json stays as it was and that is the error.
[[nodiscard]] Result<void> save_config_file(const AppConfig& config);

// Tells every window of the new settings ("config-updated" with the whole record).
void emit_config_updated(EventSink& events, const AppConfig& config);

} // namespace velmorin

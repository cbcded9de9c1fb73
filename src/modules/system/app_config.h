#pragma once

#include <string>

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

// Reads config.json afresh; a missing or unreadable file yields the defaults. Never fails.
AppConfig load_config();

} // namespace velmorin

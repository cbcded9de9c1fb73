/*
 * Chooses which language model polishes a dictation and starts its server ahead of time. Every
 * choice goes through a ModelUsable check, by default a file lookup plus the licence check. "auto"
 * either takes the first usable catalogue entry (resolve_llm_model, used by the warm-up) or a
 * preference list that depends on the request (auto_llm_model). first_installed_model resolves
 * that list against one usable flag per catalogue slot. warm_up_for_settings resolves the
 * configured model and hands it to the server manager.
 */
#include "modules/llm/model_choice.h"

#include "modules/llm_server/llm_model_files.h"
#include "modules/llm_server/llm_server_manager.h"
#include "modules/models/model_licences.h"
#include "modules/settings/app_config.h"

namespace velmorin {

namespace {

constexpr std::size_t CATALOGUE_SIZE = std::size(CATALOGUE_ORDER);

// Linear scan; the position is the slot in first_installed_model's installed flags, and a name
// outside the catalogue gives nullopt.
std::optional<std::size_t> catalogue_index(std::string_view model)
{
    for (std::size_t i = 0; i < CATALOGUE_SIZE; ++i) {
        if (CATALOGUE_ORDER[i] == model)
            return i;
    }
    return std::nullopt;
}

} // namespace

bool model_installed_and_allowed(std::string_view model)
{
    // The file lookup runs first, and the licence check runs only when a file is found.
    return find_llm_model_path(model).has_value() && is_model_allowed(model);
}

std::optional<std::string> resolve_llm_model(std::string_view setting, const ModelUsable& usable)
{
    if (setting == "auto") {
        for (auto model : CATALOGUE_ORDER) {
            // Catalogue order is the preference order here, so the first usable entry wins.
            if (usable(model))
                return std::string(model);
        }
        return std::nullopt;
    }
    return named_llm_model(setting, usable);
}

std::optional<std::string> named_llm_model(std::string_view setting, const ModelUsable& usable)
{
    if (usable(setting))
        return std::string(setting);
    return std::nullopt;
}

// Names in preference that are not in the catalogue are skipped; if none of the list is installed,
// catalogue order decides, so any installed model is returned before nullopt.
std::optional<std::string> first_installed_model(
    const bool (&installed)[4], std::initializer_list<std::string_view> preference)
{
    for (auto model : preference) {
        auto index = catalogue_index(model);
        if (index && installed[*index])
            return std::string(model);
    }
    for (std::size_t i = 0; i < CATALOGUE_SIZE; ++i) {
        if (installed[i])
            return std::string(CATALOGUE_ORDER[i]);
    }
    return std::nullopt;
}

std::optional<std::string> auto_llm_model(std::string_view text, std::string_view language,
    std::string_view style, AppCategory category, bool use_gpu, const ModelUsable& usable)
{
    // One flag per catalogue slot, filled once so each model is checked only once per call.
    bool installed[4] = {};
    bool any = false;
    for (std::size_t i = 0; i < CATALOGUE_SIZE; ++i) {
        installed[i] = usable(CATALOGUE_ORDER[i]);
        any = any || installed[i];
    }
    // With nothing usable there is no model, whatever the style.
    if (!any)
        return std::nullopt;

    bool technical = style == "code" || style == "technical";
    bool long_form
        = category == AppCategory::Email || style == "full" || style == "executive" || style == "full_email";
    bool personal_tone = category == AppCategory::Personal || style == "chill" || style == "casual"
        || style == "very_casual";
    // The language "auto" counts as English here.
    bool english = language == "en" || language == "auto";
    auto words = count_words(text);

    // The rules are tried in order and the first that applies picks the list: non-English, then no
    // GPU, then technical styles, then long-form, then short personal text, then the default. With
    // English, the GPU on and style "full", 20 words take the short long-form list and 40 words
    // the longer one.
    if (!english)
        return first_installed_model(
            installed, { "mistral-nemo-12b.gguf", "llama-3-8b.gguf", "phi-3-mini.gguf", "gemma-2-2b.gguf" });
    if (!use_gpu)
        return first_installed_model(installed, { "phi-3-mini.gguf", "gemma-2-2b.gguf", "llama-3-8b.gguf" });
    if (technical)
        return first_installed_model(
            installed, { "llama-3-8b.gguf", "phi-3-mini.gguf", "mistral-nemo-12b.gguf", "gemma-2-2b.gguf" });
    if (long_form && words <= 34)
        return first_installed_model(installed, { "phi-3-mini.gguf", "llama-3-8b.gguf", "gemma-2-2b.gguf" });
    if (long_form)
        return first_installed_model(
            installed, { "llama-3-8b.gguf", "phi-3-mini.gguf", "mistral-nemo-12b.gguf" });
    if (personal_tone && words <= 20)
        return first_installed_model(installed, { "gemma-2-2b.gguf", "phi-3-mini.gguf", "llama-3-8b.gguf" });
    return first_installed_model(
        installed, { "phi-3-mini.gguf", "gemma-2-2b.gguf", "llama-3-8b.gguf", "mistral-nemo-12b.gguf" });
}

void warm_llm_if_enabled(const std::shared_ptr<LlmServerManager>& manager)
{
    warm_up_for_settings(load_config(), manager);
}

void warm_up_for_settings(const AppConfig& config, const std::shared_ptr<LlmServerManager>& manager)
{
    // With AI polish off, nothing is started.
    if (!config.ai_polish)
        return;
    auto model = resolve_llm_model(config.llm_model);
    // A null manager or no usable model skips the warm-up; otherwise the model name is moved into
    // the call.
    if (model && manager)
        manager->warm_up_in_background(std::move(*model), config.use_gpu);
}

} // namespace velmorin

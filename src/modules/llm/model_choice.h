#pragma once

#include "modules/llm/app_category.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmorin {

class LlmServerManager;

// The catalogue's language models, in catalogue order.
inline constexpr std::string_view CATALOGUE_ORDER[]
    = { "phi-3-mini.gguf", "gemma-2-2b.gguf", "llama-3-8b.gguf", "mistral-nemo-12b.gguf" };

// Whether a model may be chosen: its file is found and the user's licence choices allow it.
using ModelUsable = std::function<bool(std::string_view model)>;
bool model_installed_and_allowed(std::string_view model);

// The warm-up's rule: "auto" takes the first usable catalogue model; any other value itself.
std::optional<std::string> resolve_llm_model(
    std::string_view setting, const ModelUsable& usable = model_installed_and_allowed);

// A named model for one dictation, when usable.
std::optional<std::string> named_llm_model(
    std::string_view setting, const ModelUsable& usable = model_installed_and_allowed);

// The dictation's rule for "auto": a preference list from the request, then the first usable.
std::optional<std::string> auto_llm_model(std::string_view text, std::string_view language,
    std::string_view style, AppCategory category, bool use_gpu,
    const ModelUsable& usable = model_installed_and_allowed);

// The first usable name of the list, else the first usable catalogue model.
std::optional<std::string> first_installed_model(
    const bool (&installed)[4], std::initializer_list<std::string_view> preference);

struct AppConfig;

// With AI polish on, starts the server for the resolved model in the background. Returns
// before any server has started. The start-up warm-up uses the settings it already read.
void warm_up_for_settings(const AppConfig& config, const std::shared_ptr<LlmServerManager>& manager);

// Body of `warm_llm`: the same with the settings read afresh.
void warm_llm_if_enabled(const std::shared_ptr<LlmServerManager>& manager);

} // namespace velmorin

#pragma once

// The AI rewrite of one dictation: through the resident server when it is warm, else through a
// one-shot run (llama-completion, else llama-cli). Never fails: on any failure the dictated text
// comes back unchanged.

#include "modules/llm_server/llama_programs.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmorin {

class LlmServerManager;

struct PolishOptions {
    // Where the one-shot program is looked for.
    LlamaFolders folders = LlamaFolders::of_this_process();
    // A one-shot run that takes longer is ended and the dictated text returned.
    std::chrono::milliseconds cli_time_limit{ 15'000 };
};

// The one-shot run's command line: the model, the filled template from a file, at most 512
// tokens, and every layer on the GPU when asked.
std::vector<std::string> one_shot_arguments(
    const std::filesystem::path& model, const std::filesystem::path& prompt_file, bool use_gpu);

// `manager` may be null (none registered): the one-shot path answers then.
std::string polish_text(const std::shared_ptr<LlmServerManager>& manager, std::string_view text, bool use_gpu,
    std::string_view model, std::string_view style, std::string_view language,
    const PolishOptions& options = {});

} // namespace velmorin

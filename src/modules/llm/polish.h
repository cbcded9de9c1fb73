#pragma once

// The AI rewrite of one dictation: through the resident server when it is warm, else through a
// one-shot llama-cli run. Never fails: on any failure the dictated text comes back unchanged.

#include "modules/llm_server/llama_programs.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace velmorin {

class LlmServerManager;

struct PolishOptions {
    // Where llama-cli is looked for.
    LlamaFolders folders = LlamaFolders::of_this_process();
    // A one-shot run that takes longer is ended and the dictated text returned.
    std::chrono::milliseconds cli_time_limit{ 15'000 };
};

// `manager` may be null (none registered): the one-shot path answers then.
std::string polish_text(const std::shared_ptr<LlmServerManager>& manager, std::string_view text, bool use_gpu,
    std::string_view model, std::string_view style, std::string_view language,
    const PolishOptions& options = {});

} // namespace velmorin

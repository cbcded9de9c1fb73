#pragma once

// What the program knows of downloadable models: where each comes from, where it is kept,
// whether it is there, and how it goes away again.

#include "common/event_sink.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmorin {

// The hosting site and the publisher accounts: change them here and nowhere else.
inline constexpr std::string_view MODEL_SITE = "https://huggingface.co";
inline constexpr std::string_view SPEECH_MODEL_ACCOUNT = "ggerganov";

struct LlmCatalogueEntry {
    std::string_view key; // the installed file name and the download key
    std::string_view account;
    std::string_view repository;
    std::string_view file; // in the repository
};

// The downloadable language models, in the order fallbacks also follow.
inline constexpr LlmCatalogueEntry LLM_CATALOGUE[] = {
    { "phi-3-mini.gguf", "microsoft", "Phi-3-mini-4k-instruct-gguf", "Phi-3-mini-4k-instruct-q4.gguf" },
    { "gemma-2-2b.gguf", "bartowski", "gemma-2-2b-it-GGUF", "gemma-2-2b-it-Q4_K_M.gguf" },
    { "llama-3-8b.gguf", "lmstudio-community", "Meta-Llama-3-8B-Instruct-GGUF",
        "Meta-Llama-3-8B-Instruct-Q4_K_M.gguf" },
    { "mistral-nemo-12b.gguf", "bartowski", "Mistral-Nemo-Instruct-2407-GGUF",
        "Mistral-Nemo-Instruct-2407-Q4_K_M.gguf" },
};

// A speech model file shorter than this counts as absent.
inline constexpr std::uintmax_t MIN_WHISPER_MODEL_BYTES = 10'485'760;

// The entry whose key is exactly `name` (whole name, same case).
const LlmCatalogueEntry* find_catalogue_entry(std::string_view name);

// The site downloads come from: HF_ENDPOINT when set, else MODEL_SITE. The hosting site's own
// tools read that variable, so a mirror set up for them serves this program too. A trailing
// "/" is dropped; a path below the site is kept.
std::string model_site();

// Download addresses on `site` (the hosting site unless a test serves models itself).
std::string whisper_model_address(std::string_view size, std::string_view site = MODEL_SITE);
std::string llm_model_address(const LlmCatalogueEntry& entry, std::string_view site = MODEL_SITE);

// Whether "ggml-{size}.bin" in the data folder is a regular file of at least 10 MiB.
bool whisper_model_present(std::string_view size);

// Where a language model's file is found, if anywhere.
using LlmModelLookup = std::function<std::optional<std::filesystem::path>(std::string_view model)>;

// Removes one model file: for "whisper" the models folder's copy first, else the data
// folder's; for any other type the language model `find_llm_model` finds, else the models
// folder's file of that name. True only when a file was removed.
bool remove_model_file(
    std::string_view model_type, std::string_view model_name, const LlmModelLookup& find_llm_model);

// Starts the speech model's download from `site` (else `model_site()`); every problem arrives
// as "download-error".
void download_whisper_model(EventSink& events, std::string_view size);
void download_whisper_model(EventSink& events, std::string_view size, std::string_view site);

// Starts a catalogue language model's download from `site` (else `model_site()`) once its
// licence allows it; every refusal and problem arrives as "download-error".
void download_llm_model(EventSink& events, std::string_view name);
void download_llm_model(EventSink& events, std::string_view name, std::string_view site);

} // namespace velmorin

#pragma once

// What the program knows of downloadable models: where each comes from, where it is kept,
// whether it is there, and how it goes away again.

#include "common/event_sink.h"
#include "modules/models/model_verification.h"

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

struct SpeechCatalogueEntry {
    std::string_view size; // "ggml-{size}.bin"
    std::string_view sha1; // as whisper.cpp publishes it in its models table
    std::uint64_t disk_mib; // the table's size, rounded
};

// The speech models whose checksums whisper.cpp publishes.
inline constexpr SpeechCatalogueEntry SPEECH_CATALOGUE[] = {
    { "tiny", "bd577a113a864445d4c299885e0cb97d4ba92b5f", 75 },
    { "tiny.en", "c78c86eb1a8faa21b369bcd33207cc90d64ae9df", 75 },
    { "base", "465707469ff3a37a2b9b8d8f89f2f99de7299dac", 142 },
    { "base.en", "137c40403d78fd54d454da0f9bd998f78703390c", 142 },
    { "small", "55356645c2b361a969dfd0ef2c5a50d530afd8d5", 466 },
    { "small.en", "db8a495a91d927739e50b3fc1cc4c6b8f6c2d022", 466 },
    { "small.en-tdrz", "b6c6e7e89af1a35c08e6de56b66ca6a02a2fdfa1", 465 },
    { "medium", "fd9727b6e1217c2f614f9b698455c4ffd82463b4", 1536 },
    { "medium.en", "8c30f0e44ce9560643ebd10bbe50cd20eafd3723", 1536 },
    { "large-v1", "b1caaf735c4cc1429223d5a74f0f4d0b9b59a299", 2970 },
    { "large-v2", "0f4c8e34f21cf1a914c59d8b3ce882345ad349d6", 2970 },
    { "large-v2-q5_0", "00e39f2196344e901b3a2bd5814807a769bd1630", 1127 },
    { "large-v3", "ad82bf6a9043ceed055076d0fd39f5f186ff8062", 2970 },
    { "large-v3-q5_0", "e6e2ed78495d403bef4b7cff42ef4aaadcfea8de", 1127 },
    { "large-v3-turbo", "4af2b29d7ec73d781377bfd1758ca957a807e941", 1536 },
    { "large-v3-turbo-q5_0", "e050f7970618a659205450ad97eb95a18d69c9ee", 547 },
};

// The most a model may weigh whose size the catalogue does not know: the language models.
// The largest one offered is under half of it.
inline constexpr std::uint64_t MAX_UNLISTED_MODEL_BYTES = 16ULL << 30;

// The speech model entry of exactly that size name.
const SpeechCatalogueEntry* find_speech_catalogue_entry(std::string_view size);

// What a downloaded file must be. A speech model: its published SHA-1 and at most a quarter
// more than the table's size (which is rounded); none for a size not in the table, which is
// no model the program knows. A language model: the SHA-256 its host announces, within
// MAX_UNLISTED_MODEL_BYTES; only when HF_ENDPOINT names a mirror may that be missing.
std::optional<ModelCheck> speech_model_check(std::string_view size);
ModelCheck llm_model_check();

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

// Removes one model file: for "whisper" the first of the models folder's and the data
// folder's copies that starts with the ggml magic; for any other type the language
// model `find_llm_model` finds, else the models folder's file of that name, and only when the
// name is a catalogue key or the file starts with the GGUF magic. So no other file of the data
// folder goes that way. True only when a file was removed.
bool remove_model_file(
    std::string_view model_type, std::string_view model_name, const LlmModelLookup& find_llm_model);

// Starts the speech model's download from `site` (else `model_site()`) when the table holds
// its size; every refusal and problem arrives as "download-error".
void download_whisper_model(EventSink& events, std::string_view size);
void download_whisper_model(EventSink& events, std::string_view size, std::string_view site);

// Starts a catalogue language model's download from `site` (else `model_site()`) once its
// licence allows it; every refusal and problem arrives as "download-error". A `site` stands in
// for the model host, unless HF_ENDPOINT names a mirror.
void download_llm_model(EventSink& events, std::string_view name);
void download_llm_model(EventSink& events, std::string_view name, std::string_view site);

} // namespace velmorin

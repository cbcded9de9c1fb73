/*
 * Turns model names into catalogue entries, download addresses, verification rules and file paths,
 * and starts or removes model files. The download entry points check the name, and for language
 * models the accepted licence. They then pass an address, a destination, a key and a ModelCheck to
 * start_download, and report any refusal through emit_download_error instead. The site and the
 * language-model checksum rule both read HF_ENDPOINT at each call, so a changed variable affects
 * the next download.
 */
#include "modules/models/model_catalogue.h"

#include "modules/files/data_folders.h"
#include "modules/files/side_programs.h"
#include "modules/models/model_downloads.h"
#include "modules/models/model_licences.h"
#include "modules/models/model_names.h"

#include <cerrno>
#include <cstdlib>
#include <curl/curl.h>
#include <memory>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace velmorin {

namespace {

std::string unknown_model(std::string_view name)
{
    return "Unknown model " + std::string(name) + ".";
}

// A size is free text from the page: encoded, it stays one segment of the address path.
std::string address_segment(std::string_view text)
{
    // With no handle, curl_easy_escape percent-encodes every byte except letters, digits and
    // "-._~", so a "/" in the size becomes %2F and cannot add path levels. A null result yields an
    // empty segment.
    std::unique_ptr<char, decltype(&curl_free)> escaped(
        curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())), &curl_free);
    return escaped ? std::string(escaped.get()) : std::string();
}

// HF_ENDPOINT without its trailing "/"; none when it is unset or empty.
std::optional<std::string> mirror_site()
{
    const char* endpoint = std::getenv("HF_ENDPOINT");
    std::string site = endpoint ? endpoint : "";
    // Every trailing slash is stripped, so a value ending in "//" loses both, and a value made
    // only of slashes counts as unset.
    while (site.ends_with('/'))
        site.pop_back();
    if (site.empty())
        return std::nullopt;
    return site;
}

} // namespace

const LlmCatalogueEntry* find_catalogue_entry(std::string_view name)
{
    for (const auto& entry : LLM_CATALOGUE) {
        if (entry.key == name)
            return &entry;
    }
    return nullptr;
}

const SpeechCatalogueEntry* find_speech_catalogue_entry(std::string_view size)
{
    for (const auto& entry : SPEECH_CATALOGUE) {
        if (entry.size == size)
            return &entry;
    }
    return nullptr;
}

std::optional<ModelCheck> speech_model_check(std::string_view size)
{
    const auto* entry = find_speech_catalogue_entry(size);
    if (!entry)
        return std::nullopt;
    // Worked example: "base" has disk_mib 142, so 142 << 20 = 148,897,792 bytes, divided by 4
    // gives 37,224,448, and times 5 gives 186,122,240, a quarter above the rounded table size.
    return ModelCheck{
        .format = ModelFormat::Ggml,
        .sha1 = entry->sha1,
        .max_bytes = (entry->disk_mib << 20) / 4 * 5,
    };
}

ModelCheck llm_model_check()
{
    // With a mirror set, a missing announced SHA-256 is tolerated. Against the default site, the
    // transfer aborts when no checksum header arrived.
    return {
        .format = ModelFormat::Gguf,
        .sha1 = std::nullopt,
        .max_bytes = MAX_UNLISTED_MODEL_BYTES,
        .announced_sha256 = mirror_site() ? AnnouncedSha256::IfAnnounced : AnnouncedSha256::Required,
    };
}

std::string model_site()
{
    return mirror_site().value_or(std::string(MODEL_SITE));
}

std::string whisper_model_address(std::string_view size, std::string_view site)
{
    return std::string(site) + "/" + std::string(SPEECH_MODEL_ACCOUNT) + "/whisper.cpp/resolve/main/ggml-"
        + address_segment(size) + ".bin";
}

std::string llm_model_address(const LlmCatalogueEntry& entry, std::string_view site)
{
    return std::string(site) + "/" + std::string(entry.account) + "/" + std::string(entry.repository)
        + "/resolve/main/" + std::string(entry.file);
}

bool whisper_model_present(std::string_view size)
{
    auto path = whisper_model_path(data_dir(), size);
    if (!path)
        return false;
    std::error_code error;
    // Both filesystem calls report through error_code, so a missing file yields false instead of
    // throwing; a folder of that name fails the regular-file test.
    auto status = fs::status(*path, error);
    if (error || !fs::is_regular_file(status))
        return false;
    auto length = fs::file_size(*path, error);
    return !error && length >= MIN_WHISPER_MODEL_BYTES;
}

bool remove_model_file(
    std::string_view model_type, std::string_view model_name, const LlmModelLookup& find_llm_model)
{
    fs::path target;
    if (model_type == "whisper") {
        auto file = whisper_model_file_name(model_name);
        if (!file)
            return false;
        // The models folder's copy is tried first. The data folder's copy is considered only when
        // the first one does not start with the ggml magic.
        target = models_dir() / *file;
        if (!starts_with_magic(target, ModelFormat::Ggml))
            target = data_dir() / *file;
        if (!starts_with_magic(target, ModelFormat::Ggml))
            return false;
    } else {
        if (!is_plain_path_component(model_name))
            return false;
        auto found = find_llm_model(model_name);
        target = found ? *found : models_dir() / std::string(model_name);
        // A catalogue key is removed whatever the file's content; any other name needs the GGUF
        // magic at the start of the file.
        if (!find_catalogue_entry(model_name) && !starts_with_magic(target, ModelFormat::Gguf))
            return false;
    }
    if (!path_exists(target))
        return false;
    // unlink, not remove: a folder of that name is not a model file and stays.
    return ::unlink(target.c_str()) == 0;
}

void download_whisper_model(EventSink& events, std::string_view size)
{
    download_whisper_model(events, size, model_site());
}

void download_whisper_model(EventSink& events, std::string_view size, std::string_view site)
{
    auto file = whisper_model_file_name(size);
    auto check = speech_model_check(size);
    if (!file || !check) {
        emit_download_error(events, size, unknown_model(size), false);
        return;
    }
    start_download(events, whisper_model_address(size, site), data_dir() / *file, std::string(size), *check);
}

void download_llm_model(EventSink& events, std::string_view name)
{
    download_llm_model(events, name, model_site());
}

void download_llm_model(EventSink& events, std::string_view name, std::string_view site)
{
    // The licence is checked before the catalogue lookup, so an unknown name without an accepted
    // licence gets the licence message.
    if (!licence_ok(load_licences(licences_path()), name)) {
        emit_download_error(events, name, "Accept this model's licence before downloading it.", false);
        return;
    }
    auto models = models_dir();
    const auto* entry = find_catalogue_entry(name);
    if (!entry) {
        emit_download_error(events, name, unknown_model(name), false);
        return;
    }
    // The catalogue key is both the file name and the download key. While that model downloads,
    // register_download refuses a second start, and start_download returns without any event.
    start_download(events, llm_model_address(*entry, site), models / std::string(entry->key),
        std::string(entry->key), llm_model_check());
}

} // namespace velmorin

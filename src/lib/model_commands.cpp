/*
 * Maps the page's model commands onto model presence checks, file removal and the download
 * registry. Each command reads one text argument through with_text. An unreadable argument fails
 * there; otherwise the body's return value becomes the reply. So presence checks and delete reply
 * a boolean, and the download and cancel calls reply null.
 */
#include "lib/model_commands.h"

#include "lib/command_args.h"
#include "modules/llm_server/llm_model_files.h"
#include "modules/models/download_registry.h"
#include "modules/models/model_catalogue.h"

namespace velmorin {

namespace {

// Runs `body` with the command's one text argument `key`.
template <typename Body> Result<Json> with_text(const CommandCall& call, std::string_view key, Body body)
{
    auto text = CommandArgs(call).text(key);
    if (!text)
        return text.error();
    // A bool body gives true or false and a nullptr body gives null.
    return Json(body(*text));
}

} // namespace

Result<Json> check_model_exists(const CommandCall& call, AppHandle&)
{
    return with_text(call, "modelSize", [](const std::string& size) { return whisper_model_present(size); });
}

Result<Json> download_missing_model(const CommandCall& call, AppHandle& app)
{
    return with_text(call, "modelSize", [&](const std::string& size) {
        download_whisper_model(app.events, size);
        // The reply is null as soon as the download has been started.
        return nullptr;
    });
}

Result<Json> check_llm_exists(const CommandCall& call, AppHandle&)
{
    return with_text(
        call, "modelName", [](const std::string& name) { return find_llm_model_path(name).has_value(); });
}

Result<Json> delete_model(const CommandCall& call, AppHandle&)
{
    auto type = CommandArgs(call).text("modelType");
    // A missing `modelType` fails before `modelName` is read, so the error names that argument.
    if (!type)
        return type.error();
    return with_text(call, "modelName",
        [&](const std::string& name) { return remove_model_file(*type, name, find_llm_model_path); });
}

Result<Json> download_llm(const CommandCall& call, AppHandle& app)
{
    return with_text(call, "modelName", [&](const std::string& name) {
        download_llm_model(app.events, name);
        return nullptr;
    });
}

Result<Json> cancel_download(const CommandCall& call, AppHandle&)
{
    return with_text(call, "modelName", [](const std::string& name) {
        cancel_download_key(name);
        return nullptr;
    });
}

} // namespace velmorin

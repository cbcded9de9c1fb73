/*
 * Turns the page's licence commands into calls on the licence record and replies in JSON. A call
 * that only succeeds or fails replies null or its error. Accept and decline share one path that
 * reads `modelName` and then runs the chosen decision. Opening the notices first finds the install
 * folder, then checks that the file exists before the default handler gets its path.
 */
#include "lib/licence_commands.h"

#include "lib/command_args.h"
#include "modules/files/side_programs.h"
#include "modules/llm/model_choice.h"
#include "modules/llm_server/llm_model_files.h"
#include "modules/models/model_licences.h"
#include "platform/opener.h"

namespace velmorin {

namespace {

// Each success replies JSON null, and each failure passes its error through unchanged.
Result<Json> null_or_error(Result<void> outcome)
{
    if (!outcome)
        return outcome.error();
    return Json(nullptr);
}

using LicenceDecision = Result<void> (*)(std::string_view);

// A `modelName` that cannot be read fails here, before the decision runs, so a bad call records
// nothing.
Result<Json> decide(const CommandCall& call, LicenceDecision decision)
{
    auto model = CommandArgs(call).text("modelName");
    if (!model)
        return model.error();
    return null_or_error(decision(*model));
}

} // namespace

Result<Json> warm_llm(const CommandCall&, AppHandle& app)
{
    warm_llm_if_enabled(app.llm_server);
    return Json(nullptr);
}

Result<Json> get_model_licence_status(const CommandCall&, AppHandle&)
{
    // A model counts as present when find_llm_model_path finds a file for its name.
    return licence_status_json(
        licence_status([](std::string_view model) { return find_llm_model_path(model).has_value(); }));
}

Result<Json> accept_model_licence(const CommandCall& call, AppHandle&)
{
    return decide(call, accept_licence);
}

Result<Json> decline_model_licence(const CommandCall& call, AppHandle&)
{
    return decide(call, decline_licence);
}

Result<Json> mark_licence_notice_seen(const CommandCall&, AppHandle&)
{
    return null_or_error(mark_licence_notice_seen());
}

Result<void> open_notices_file(const std::filesystem::path& resource_dir)
{
    auto notices = resource_dir / "THIRD_PARTY_NOTICES.txt";
    std::error_code error;
    // With the error_code form, a failed check gives false instead of throwing, so it also ends in
    // the not-found error.
    if (!std::filesystem::is_regular_file(notices, error))
        return Error{ "THIRD_PARTY_NOTICES.txt was not found in the Velmorin install folder." };
    auto opened = open_with_default_handler(notices.string());
    if (!opened)
        return opened.error();
    return {};
}

Result<Json> open_third_party_notices(const CommandCall&, AppHandle&)
{
    auto resource_dir = side_program_folders().resource_dir;
    // Joined with an empty folder, the name would become a path relative to the working directory,
    // so an empty folder fails first.
    if (resource_dir.empty())
        return Error{ "The Velmorin install folder could not be determined." };
    return null_or_error(open_notices_file(resource_dir));
}

} // namespace velmorin

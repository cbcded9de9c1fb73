/*
 * Builds the speech engine's command: the priming prompt for each language setting, the thread
 * count, the argument list, and the child spec for the program found in the resource bin folders.
 * Both Hindi settings, hinglish and hi_to_en, run the engine with language "hi", and hi_to_en also
 * asks it to translate.
 */
#include "modules/whisper/whisper_command.h"

#include "platform/cpu_cores.h"

#include <algorithm>

namespace velmorin {

std::string_view initial_prompt(std::string_view language)
{
    // "en" and "auto" share one prompt. The literals have static storage, so the returned view
    // stays valid. Other settings get an empty view, which leaves out `--prompt`.
    if (language == "en" || language == "auto")
        return "Hello, welcome! I'm speaking clearly with proper punctuation, numbers like 1, 2, 3, commas, "
               "and "
               "capital letters. It's fast, accurate, and ready for work; let's test.";
    if (language == "hinglish")
        return "Haan bhai, what's up? Main English aur Hindi mix karke natural Hinglish bol raha hoon. We "
               "use "
               "technical words like heavy model, writing style, laptop, meeting, issue, solve, refined, "
               "feature, "
               "code, test, update.";
    if (language == "hi_to_en")
        return "Translate the following spoken Hindi into natural, fluent English sentences.";
    return {};
}

std::string engine_thread_count()
{
    // Counted once: reading the topology takes a file pair per processor, on every dictation.
    static const std::string count = std::to_string(std::clamp(physical_core_count(), 2u, 6u));
    return count;
}

std::vector<std::string> whisper_arguments(const WhisperCommandInputs& inputs)
{
    // hinglish and hi_to_en are both spoken as Hindi, so both pass "hi" to `-l`.
    bool hindi = inputs.language == "hinglish" || inputs.language == "hi_to_en";
    std::vector<std::string> arguments = {
        "-m",
        path_text(inputs.model_path).value_or(""),
        "-f",
        path_text(inputs.wav_path).value_or(""),
        "-l",
        hindi ? "hi" : inputs.language,
        "-nt",
        "-t",
        inputs.threads,
    };
    // The prompt is passed only when non-empty, as the flag and its value.
    if (!inputs.prompt.empty()) {
        arguments.push_back("--prompt");
        arguments.push_back(inputs.prompt);
    }
    if (inputs.language == "hi_to_en")
        arguments.push_back("-tr");
    arguments.push_back("-nfa");
    // `-ng` turns the GPU off only when it is not wanted.
    if (!inputs.use_gpu)
        arguments.push_back("-ng");
    return arguments;
}

Result<ChildSpec> build_whisper_command(
    const SideProgramFolders& folders, const Environment& inherited, const WhisperCommandInputs& inputs)
{
    auto bin_folders = resource_bin_folders(folders.resource_dir);
    // `use_gpu` picks the program name, and nothing else is tried when that one is missing.
    auto found = find_side_program(bin_folders, inputs.use_gpu ? "whisper-cuda" : "whisper-cli");
    if (!found)
        return Error{ ENGINE_NOT_FOUND };

    std::string path_list = speech_engine_path(inherited, found->folder, folders.resource_dir);
    const std::filesystem::path library_folders[] = { found->folder, folders.resource_dir };
    return ChildSpec{
        .program = found->program,
        .arguments = whisper_arguments(inputs),
        .environment = side_program_environment(inherited, std::move(path_list), library_folders),
        .working_directory = found->folder,
    };
}

} // namespace velmorin

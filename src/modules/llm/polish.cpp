/*
 * Runs one AI rewrite of a dictation. polish_text returns texts under three words unchanged,
 * builds the request with its system prompt, and tries warm_path, which uses the resident server
 * only when it already reports healthy; a server failure falls through to cold_path. cold_path
 * finds a one-shot program and the model file, writes the filled chat template to a private
 * temporary file, and runs the program with a time limit. It accepts the output only when the end
 * marker shows the answer finished. Both paths clean the answer and log their latency, and each
 * failure returns the dictated text.
 */
#include "modules/llm/polish.h"

#include "modules/files/data_folders.h"
#include "modules/files/latency_log.h"
#include "modules/llm/app_category.h"
#include "modules/llm/llm_output.h"
#include "modules/llm/polish_prompts.h"
#include "modules/llm_server/llm_model_files.h"
#include "modules/llm_server/llm_server_manager.h"
#include "modules/text/unicode_text.h"
#include "platform/child_process.h"

#include <cstdlib>
#include <iostream>
#include <optional>
#include <unistd.h>

namespace fs = std::filesystem;

namespace velmorin {

namespace {

using Clock = std::chrono::steady_clock;

// Time elapsed since a steady-clock point, truncated to whole milliseconds.
long long whole_milliseconds(Clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// The views point into polish_text's arguments, so a Request must not outlive that call;
// system_prompt is owned because it is built there.
struct Request {
    std::string_view text;
    // Word count of text, passed on to the length guardrail.
    std::size_t words;
    bool use_gpu;
    std::string_view model;
    std::string_view style;
    std::string system_prompt;
};

// The filled template for llama-cli, in a file only the user can read (mkstemp makes it 0600),
// so the dictation never stands on a command line. Removed when the run is over.
class PromptFile {
public:
    // The object exists right after mkstemp, so its destructor removes the file on every later
    // failure, a failed write included. mkstemp overwrites the X's in name in place, which is why
    // the writable name.data() is passed.
    static std::optional<PromptFile> write(std::string_view prompt)
    {
        std::string name = (temp_dir() / "llama-prompt-XXXXXX").string();
        int fd = ::mkstemp(name.data());
        if (fd < 0)
            return std::nullopt;
        PromptFile file(name);
        bool written = true;
        // write may write only part of the prompt, so the loop carries on from offset. A return of
        // 0, or any error other than EINTR, stops it with written false; EINTR tries again.
        for (std::size_t offset = 0; offset < prompt.size() && written;) {
            auto n = ::write(fd, prompt.data() + offset, prompt.size() - offset);
            if (n > 0)
                offset += static_cast<std::size_t>(n);
            else
                written = n < 0 && errno == EINTR;
        }
        // A failed close also counts as a failed write.
        if (::close(fd) != 0)
            written = false;
        if (!written)
            return std::nullopt;
        return file;
    }
    // Leaves the source's path empty so that only one object removes the file; returning it inside
    // the optional moves it.
    PromptFile(PromptFile&& other) noexcept
        : m_path(std::exchange(other.m_path, {}))
    {
    }
    // No assignment: each object keeps one file for its lifetime.
    PromptFile& operator=(PromptFile&&) = delete;
    ~PromptFile()
    {
        if (m_path.empty())
            return;
        std::error_code error;
        // The error_code overload does not throw, so a file that is already gone causes no
        // exception in the destructor.
        fs::remove(m_path, error);
    }
    const fs::path& path() const { return m_path; }

private:
    explicit PromptFile(fs::path path)
        : m_path(std::move(path))
    {
    }
    fs::path m_path;
};

std::optional<std::string> warm_path(
    LlmServerManager& manager, const Request& request, Clock::time_point started)
{
    // An unhealthy server is not waited for: a background warm-up starts and this dictation takes
    // the one-shot path.
    if (!manager.is_healthy()) {
        std::cout << "[AI Polish] ⏳ Server not warm yet — using CLI while it loads in background"
                  << std::endl;
        manager.warm_up_in_background(std::string(request.model), request.use_gpu);
        return std::nullopt;
    }
    std::cout << "[AI Polish] 🖥  Server already warm — using resident llama-server" << std::endl;
    // If the server cannot be made ready with the requested model and GPU setting, the one-shot
    // path is tried instead of returning the dictated text.
    if (auto ready = manager.ensure_running(std::string(request.model), request.use_gpu); !ready) {
        std::cout << "[AI Polish] ⚠️  ensure_running failed: " << ready.error().message
                  << " — trying CLI fallback" << std::endl;
        return std::nullopt;
    }
    std::cout << "[AI Polish] ✅ llama-server ready (" << whole_milliseconds(started) << "ms)" << std::endl;
    // The server gets the system prompt and the raw dictation; the chat template is filled only on
    // the one-shot path.
    auto answer = manager.complete(request.system_prompt, request.text);
    if (!answer) {
        std::cout << "[AI Polish] ⚠️  Server complete() failed: " << answer.error().message
                  << " — trying CLI fallback" << std::endl;
        return std::nullopt;
    }
    // A guardrail fallback here is final: clean_llm_output's dictated text is returned, and the
    // one-shot path runs only when the server itself failed.
    auto cleaned = clean_llm_output(*answer, request.text, request.words, request.style);
    log_latency("[AI Polish] path=warm-server model=" + std::string(request.model) + " "
        + std::to_string(whole_milliseconds(started)) + "ms");
    return cleaned;
}

std::string cold_path(const Request& request, const PolishOptions& options)
{
    // Copied once so every early return can give it back.
    const std::string dictated(request.text);
    std::cout << "[AI Polish] 🔄 Falling back to llama-cli cold process..." << std::endl;

    // Newer llama.cpp builds make llama-cli a chat program (banner, its own chat template, a
    // prompt line); their llama-completion is the program that runs one prompt and exits.
    auto found = locate_llama_binary(options.folders, "llama-completion");
    if (!found) {
        // On this second lookup the callback prints each candidate path it is given.
        found = locate_llama_binary(options.folders, "llama-cli", [](const fs::path& candidate) {
            std::cout << "[AI Polish] 🔍 Checking " << candidate.string() << std::endl;
        });
    }
    if (!found) {
        std::cerr << "[AI Polish] ❌ llama-cli NOT FOUND in any known location" << std::endl;
        std::cerr << "[AI Polish] ❌ AI Polish cannot run — returning raw whisper text" << std::endl;
        return dictated;
    }
    // complete_bundle only changes the log line.
    if (found->complete_bundle)
        std::cout << "[AI Polish] ✅ Found complete llama-cli bundle (exe + dll) at "
                  << found->program.string() << std::endl;
    else
        std::cout << "[AI Polish] ⚠️ Found llama-cli at " << found->program.string()
                  << " (dlls resolved from PATH)" << std::endl;

    auto model_path = find_llm_model_path(request.model);
    if (!model_path) {
        std::cerr << "[AI Polish] ❌ Model file NOT FOUND for '" << request.model << "' — returning raw text"
                  << std::endl;
        return dictated;
    }
    std::cout << "[AI Polish] 📂 Model found at " << model_path->string() << std::endl;

    // The template is chosen from the model name by chat_template_for.
    auto prompt = fill_chat_template(chat_template_for(request.model), request.system_prompt, request.text);
    // The file lives until cold_path returns, after the child has exited, and is removed then.
    auto prompt_file = PromptFile::write(prompt);
    if (!prompt_file) {
        std::cerr << "[AI Polish] ❌ Failed to spawn llama-cli process!" << std::endl;
        return dictated;
    }

    ChildSpec launch;
    launch.program = found->program;
    launch.working_directory = found->folder;
    launch.environment = llama_environment(options.folders, found->folder, inherited_environment());
    launch.arguments = one_shot_arguments(*model_path, prompt_file->path(), request.use_gpu);
    // The child runs in the program's own folder with the environment built just above.
    auto child = spawn_child(std::move(launch));
    if (!child) {
        std::cerr << "[AI Polish] ❌ Failed to spawn llama-cli process!" << std::endl;
        return dictated;
    }
    auto& process = **child;
    std::cout << "[AI Polish] ⏳ llama-cli spawned (PID " << process.pid() << "), waiting up to "
              << std::chrono::duration_cast<std::chrono::seconds>(options.cli_time_limit).count() << "s..."
              << std::endl;
    // Timing starts after the spawn, so the logged latency leaves out the lookups and the prompt
    // file.
    auto started = Clock::now();

    // Both pipes are read while it runs, so a chatty child never stalls on a full pipe.
    auto status = process.wait_for_exit(options.cli_time_limit);
    // No status means the limit passed: the child is killed, then waited for so it does not stay
    // behind. The log records the limit, not the time elapsed.
    if (!status) {
        process.kill();
        process.wait();
        log_latency("[AI Polish] path=cold-cli model=" + std::string(request.model) + " TIMEOUT "
            + std::to_string(options.cli_time_limit.count()) + "ms (raw text returned)");
        return dictated;
    }
    // A run that exits with an error status gives back the dictated text, whatever it printed.
    if (*status != 0) {
        std::cerr << "[AI Polish] ❌ llama-cli exited with error status: Some(" << *status << ")" << std::endl;
        return dictated;
    }
    // Only standard output is used; it goes through from_utf8 and then to_utf8 before any check.
    auto output = to_utf8(from_utf8(process.stdout_text()));
    // llama-completion logs through a queue it does not flush at exit, so under load its output can
    // lose its last words; without the end marker the answer may be cut short.
    if (!one_shot_answer_ended(output)) {
        log_latency("[AI Polish] path=cold-cli model=" + std::string(request.model) + " UNFINISHED "
            + std::to_string(whole_milliseconds(started)) + "ms (raw text returned)");
        return dictated;
    }
    // The output still holds the echoed prompt; clean_llm_output skips to after the last output
    // marker.
    auto cleaned = clean_llm_output(output, request.text, request.words, request.style);
    log_latency("[AI Polish] path=cold-cli model=" + std::string(request.model) + " "
        + std::to_string(whole_milliseconds(started)) + "ms");
    return cleaned;
}

} // namespace

// Each argument is a separate element, and the prompt is passed as a file path, not as text.
std::vector<std::string> one_shot_arguments(const fs::path& model, const fs::path& prompt_file, bool use_gpu)
{
    std::vector<std::string> arguments
        = { "-m", model.string(), "-no-cnv", "-st", "-f", prompt_file.string(), "-n", "512", "--no-warmup" };
    if (use_gpu) {
        arguments.push_back("-ngl");
        arguments.push_back("99");
    }
    return arguments;
}

std::string polish_text(const std::shared_ptr<LlmServerManager>& manager, std::string_view text, bool use_gpu,
    std::string_view model, std::string_view style, std::string_view language, const PolishOptions& options)
{
    auto words = count_words(text);
    std::cout << "[AI Polish] ▶ Starting — model='" << model << "' style='" << style << "' words=" << words
              << std::endl;
    // Fewer than three words skip the model and come back unchanged, as "yes please" does.
    if (words < 3) {
        std::cout << "[AI Polish] ⚡ Skipped — too short (" << words << " words < 3), returning as-is"
                  << std::endl;
        return std::string(text);
    }
    // The system prompt is built once and shared by both paths.
    Request request{ text, words, use_gpu, model, style, build_system_prompt(style, language) };
    auto started = Clock::now();

    // A null manager goes straight to the one-shot path, and so does a warm path that returns
    // nothing.
    if (!manager) {
        std::cout << "[AI Polish] ⚠️  No LlmServerManager in app state — using CLI fallback"
                  << std::endl;
    } else if (auto polished = warm_path(*manager, request, started)) {
        return *polished;
    }
    return cold_path(request, options);
}

} // namespace velmorin

/*
 * Runs one dictation from the end of a recording to the pasted text. `process_recording` claims
 * the shared processing flag. `run_claimed` then takes the samples out of `AudioState`, trims them
 * and writes a temporary WAV, runs the speech engine, and transliterates, drops prompt echoes and
 * cleans the transcript. A polish plan (app, style, language, model) comes from the window in
 * front and the settings; it is made before the paste unless a plain paste lets it wait.
 * `insert_and_record` then polishes, pastes, logs latency and saves history and stats.
 * `start_transcription_thread` runs all of this on a detached thread that catches every exception.
 */
#include "modules/whisper/transcription_pipeline.h"

#include "modules/audio/audio_preparation.h"
#include "modules/audio/audio_state.h"
#include "modules/db/history_store.h"
#include "modules/files/data_folders.h"
#include "modules/files/latency_log.h"
#include "modules/llm/app_category.h"
#include "modules/llm/llm_output.h"
#include "modules/llm/model_choice.h"
#include "modules/settings/app_config.h"
#include "modules/settings/app_stats.h"
#include "modules/text/unicode_text.h"
#include "modules/transliterate/hinglish.h"
#include "modules/whisper/engine_output.h"
#include "modules/whisper/transcript_cleanup.h"
#include "modules/whisper/whisper_command.h"
#include "platform/desktop_windows.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace velmorin {

namespace {

using Clock = std::chrono::steady_clock;

// Shorter clips are a tap of the shortcut, not speech: 0.1 s at the capture rate.
constexpr std::size_t MINIMUM_SAMPLES = 1600;
// Minimum length of the normalised output, in code points, before it can count as a prompt echo; a
// short real answer that happens to appear inside the prompt is kept as speech.
constexpr std::size_t PROMPT_REPEAT_MINIMUM = 20;

constexpr char const* TOO_BRIEF = "Audio clip too brief or silent. Hold the shortcut while speaking clearly.";
constexpr char const* NO_SPEECH = "No speech detected. Please check your microphone and try speaking again.";

// Truncates toward zero: 1.9 ms gives 1.
std::uint64_t elapsed_ms(Clock::time_point from, Clock::time_point to)
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// Clears the flag on every way out of a run, exceptions included.
class ProcessingClaim {
public:
    // Holds a reference, so the flag must outlive the claim; it is built only after the
    // compare-exchange set the flag, so the destructor releases this run's own claim.
    explicit ProcessingClaim(std::atomic<bool>& flag)
        : m_flag(flag)
    {
    }
    ~ProcessingClaim() { m_flag.store(false); }
    ProcessingClaim(const ProcessingClaim&) = delete;
    ProcessingClaim& operator=(const ProcessingClaim&) = delete;

private:
    std::atomic<bool>& m_flag;
};

struct TakenRecording {
    std::vector<float> samples;
    std::uint32_t rate = 0;
};

// Locks the samples, then the rate inside, so any code taking both must use the same order. The
// exchange leaves `audio.samples` empty: the next recording starts fresh and a second take finds
// nothing.
TakenRecording take_recording(AudioState& audio)
{
    TakenRecording taken;
    std::lock_guard samples_lock(audio.samples_mutex);
    taken.samples = std::exchange(audio.samples, {});
    {
        std::lock_guard rate_lock(audio.sample_rate_mutex);
        taken.rate = audio.sample_rate;
    }
    return taken;
}

// Read under its lock right before the paste, so a target changed while the engine ran is the one
// used.
WindowHandle read_target_window(AudioState& audio)
{
    std::lock_guard lock(audio.target_window_mutex);
    return audio.target_window;
}

void emit_result(EventSink& events, std::string_view text, std::string_view engine)
{
    emit_quietly(events, "transcription-result", Json{ { "text", text }, { "engine", engine } });
}

void emit_history_updated(EventSink& events)
{
    emit_quietly(events, "history-updated", nullptr);
}

bool is_blank(std::string_view text)
{
    return trim_unicode(text).empty();
}

// The engine sometimes answers silence with its own initial prompt.
bool is_prompt_echo(std::string_view text, std::string_view language)
{
    // Counts code points rather than UTF-8 bytes, so a 20-character Hindi output counts as 20, not
    // about 60.
    std::string text_key = prompt_repeat_key(text);
    if (static_cast<std::size_t>(from_utf8(text_key).countChar32()) < PROMPT_REPEAT_MINIMUM)
        return false;
    // An echo is a normalised output found anywhere in the normalised prompt. For a language
    // without a prompt, the empty key cannot contain a key of 20 or more code points, so nothing
    // is an echo.
    return prompt_repeat_key(initial_prompt(language)).find(text_key) != std::string::npos;
}

std::uint64_t whole_seconds(double speech_seconds)
{
    // Rounds to the nearest second with a floor of 1: 0.4 s gives 1, 2.5 s gives 3, 1.49 s gives
    // 1.
    double rounded = std::round(speech_seconds);
    return rounded < 1 ? 1 : static_cast<std::uint64_t>(rounded);
}

// Always with a decimal point: the desktop toolkit adopts the user's locale for printf.
std::string format_seconds(double seconds)
{
    char buffer[64];
    // `to_chars` ignores the locale and always writes '.', with one decimal: 2.46 gives "2.5".
    auto written = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 1);
    return std::string(buffer, written.ptr);
}

std::string category_style(const AppConfig& config, AppCategory category)
{
    // `Other`, and any value outside the listed ones, falls through to `other_style`.
    switch (category) {
    case AppCategory::Personal:
        return config.personal_style;
    case AppCategory::Work:
        return config.work_style;
    case AppCategory::Email:
        return config.email_style;
    case AppCategory::Other:
        break;
    }
    return config.other_style;
}

// What the window in front and the settings choose for the polish.
struct PolishPlan {
    std::string app_name;
    std::string style;
    std::string language;
    std::optional<std::string> model;
};

// When the window in front cannot be read, the app is "Unknown" with an empty title and is still
// categorised.
PolishPlan plan_polish(const DictationServices& services, const AppConfig& config, std::string_view text)
{
    PolishPlan plan;
    std::string title;
    if (auto info = services.desktop_windows->active_window_info()) {
        plan.app_name = std::move(info->app_name);
        title = std::move(info->title);
    } else {
        plan.app_name = "Unknown";
    }
    AppCategory category = app_category(plan.app_name, title);
    // "auto" lets the router choose from the text and the app; any other setting takes the fixed
    // style of the category.
    plan.style = config.writing_style == "auto" ? SmartStyleRouter(text, category, plan.app_name, title)
                                                : category_style(config, category);
    // With hi_to_en the engine translates to English, so the polish works in English.
    plan.language = config.language == "hi_to_en" ? "en" : config.language;
    // Either branch may leave the model empty, and `polish_applies` then turns the polish off.
    if (config.llm_model == "auto")
        plan.model = auto_llm_model(text, plan.language, plan.style, category, config.use_gpu);
    else
        plan.model = named_llm_model(config.llm_model);
    return plan;
}

// Whether the settings leave room for a polish at all; the plan decides the rest.
bool polish_possible(const AppConfig& config)
{
    // Settings-only check, usable before a plan exists; `run_claimed` uses it to decide whether
    // the plan can wait.
    return config.ai_polish && config.auto_cleanup != "none";
}

bool polish_applies(const AppConfig& config, const PolishPlan& plan)
{
    // A "raw" style or no model means the engine text is pasted unchanged.
    return polish_possible(config) && plan.style != "raw" && plan.model.has_value();
}

struct Timings {
    // Taken on entry to `process_recording`, before the claim, so the total also counts the wait
    // for the flag.
    Clock::time_point t0;
    std::uint64_t whisper_ms = 0;
};

void record_dictation(const DictationServices& services, std::string_view app_name,
    const std::string& final_text, std::optional<std::string> raw_text, bool is_ai_edited,
    std::uint64_t fixes, double speech_seconds)
{
    save_history_entry(final_text, std::move(raw_text), is_ai_edited);
    // Words are counted on the text actually pasted; seconds are rounded by `whole_seconds`.
    update_stats(count_words(final_text), whole_seconds(speech_seconds), fixes, app_name);
    emit_history_updated(services.events);
}

// The polish where it applies, then the paste, the latency line, the history row and the result.
void insert_and_record(const DictationServices& services, AudioState& audio, const AppConfig& config,
    std::optional<PolishPlan> plan, const std::string& text, const std::string& engine,
    const Timings& timings, std::uint64_t fixes, double speech_seconds, ClipboardPrefetch& prefetch)
{
    // Without a plan there is no polish, even when the settings allow one.
    const bool polish = plan && polish_applies(config, *plan);
    std::string final_text = text;
    std::uint64_t polish_ms = 0;
    if (polish) {
        emit_quietly(services.events, "phase-change", "cleaning");
        auto t3 = Clock::now();
        std::string polished = polish_text(services.llm_server, text, config.use_gpu, *plan->model,
            plan->style, plan->language, services.polish);
        polish_ms = elapsed_ms(t3, Clock::now());
        // A blank polish result falls back to the engine text instead of pasting nothing.
        if (!is_blank(polished))
            final_text = std::move(polished);
    }

    WindowHandle target = read_target_window(audio);
    emit_quietly(services.events, "phase-change", "inserting");
    insert_text(services.insertion, final_text, target, &prefetch);
    auto t5 = Clock::now();
    // The LLM part appears only when a polish ran; polish time stays 0 otherwise.
    log_latency("[LATENCY BREAKDOWN] T2-T1 (Whisper Raw): " + std::to_string(timings.whisper_ms)
        + "ms | T4-T3 (AI Polish): " + std::to_string(polish_ms)
        + "ms | T5-T0 (Total Post-Speech): " + std::to_string(elapsed_ms(timings.t0, t5))
        + "ms [Engine: " + engine + " | Whisper: " + config.model_size
        + (polish ? " | LLM: " + *plan->model : "") + " | Audio: " + format_seconds(speech_seconds) + "s]");
    // Asked only now where the paste did not need it; the window in front is the one the text went to.
    if (!plan)
        plan = plan_polish(services, config, text);
    // After a polish the raw text is kept too, and the entry counts as AI-edited only when the
    // trimmed texts differ. A plain paste records the text alone, unedited.
    if (polish)
        record_dictation(services, plan->app_name, final_text, text,
            trim_unicode(final_text) != trim_unicode(text), fixes, speech_seconds);
    else
        record_dictation(services, plan->app_name, text, std::nullopt, false, fixes, speech_seconds);
    emit_result(services.events, final_text, engine);
}

// `TidyTempFolder` asks `process_recording` to remove the temp folder once it is empty; the early
// exits keep it.
enum class RunEnd {
    KeepTempFolder,
    TidyTempFolder,
};

// Steps after the flag is claimed. The temporary WAV is gone by the time this returns.
RunEnd run_claimed(const DictationServices& services, AudioState& audio, Clock::time_point t0)
{
    // Taken before any check, so even a clip that is too brief is cleared from `AudioState`.
    TakenRecording recording = take_recording(audio);
    AppConfig config = load_config();

    // Compared with the raw count before trimming and regardless of `recording.rate`.
    if (recording.samples.size() < MINIMUM_SAMPLES) {
        if (!config.has_onboarded)
            emit_quietly(services.events, "onboarding-transcription-error", TOO_BRIEF);
        // An empty result with engine "NONE" still ends the run for the listeners.
        emit_result(services.events, "", "NONE");
        return RunEnd::KeepTempFolder;
    }

    // Only a set-up program pastes; its read of the user's clipboard overlaps the engine.
    ClipboardPrefetch prefetch
        = config.has_onboarded ? ClipboardPrefetch(services.insertion.clipboard) : ClipboardPrefetch();
    // Gives the trimmed samples and the speech length in seconds used for the engine request, the
    // stats and the latency line.
    TrimmedAudio prepared = prepare_recording(std::move(recording.samples), recording.rate);
    auto wav = write_temp_wav(prepared.samples);
    if (!wav) {
        // The engine would read a missing or short file as silence, and the speech would pass
        // for none.
        std::string message = "Could not save the recording: " + wav.error().message;
        std::fprintf(stderr, "[Audio] %s\n", message.c_str());
        if (!config.has_onboarded)
            emit_quietly(services.events, "onboarding-transcription-error", message);
        emit_quietly(services.events, "transcription-error", message);
        return RunEnd::KeepTempFolder;
    }
    const double speech_seconds = prepared.speech_seconds;

    auto outcome = run_speech_engine(
        SpeechEngineRequest::from_config(config, wav->path(), speech_seconds), services.engine);
    // Reported only as a general error, not to onboarding, and the temp folder is kept.
    if (auto* failure = std::get_if<EngineBuildFailure>(&outcome)) {
        emit_quietly(services.events, "transcription-error", "Engine Error: " + failure->error);
        return RunEnd::KeepTempFolder;
    }
    // Shown to onboarding as well when setup is not finished; this failure does tidy the temp
    // folder.
    if (auto* failure = std::get_if<EngineFailure>(&outcome)) {
        if (!config.has_onboarded)
            emit_quietly(services.events, "onboarding-transcription-error", failure->message);
        emit_quietly(services.events, "transcription-error", failure->message);
        return RunEnd::TidyTempFolder;
    }
    // Both failure kinds have returned, so only the transcript alternative remains here.
    auto& transcript = std::get<EngineTranscript>(outcome);
    Timings timings{ t0, transcript.whisper_ms };
    std::string text = std::move(transcript.text);

    // Runs before the echo check, so the check sees the transliterated text.
    if (config.language == "hinglish")
        text = transliterate_to_hinglish(text);
    if (is_prompt_echo(text, config.language)) {
        std::fputs("[Whisper] Output was the initial prompt repeated back; treating as no speech\n", stderr);
        // A cleared echo takes the blank-text path below.
        text.clear();
    }
    // Stays 0 when smart clean-up is off.
    std::uint64_t fixes = 0;
    if (config.smart_cleanup) {
        CleanedTranscript cleaned = clean_transcript(text);
        text = std::move(cleaned.text);
        fixes = cleaned.fixes;
    }

    // The plan asks the display about the window in front, a few round trips: a paste without
    // polish does not depend on it, so there it waits until the text is in.
    const bool plain_paste = config.has_onboarded && !is_blank(text) && !polish_possible(config);
    std::optional<PolishPlan> plan;
    if (!plain_paste)
        plan = plan_polish(services, config, text);

    // During onboarding nothing is pasted or recorded; the text or the error goes to onboarding
    // alone.
    if (!config.has_onboarded) {
        if (!is_blank(text))
            emit_quietly(services.events, "onboarding-transcribed", text);
        else
            emit_quietly(services.events, "onboarding-transcription-error", NO_SPEECH);
        return RunEnd::KeepTempFolder;
    }
    if (is_blank(text)) {
        emit_result(services.events, "", transcript.engine);
        return RunEnd::KeepTempFolder;
    }

    // `plan` may be empty here only on the plain-paste path, where `insert_and_record` builds it
    // after the paste.
    insert_and_record(services, audio, config, std::move(plan), text, transcript.engine, timings, fixes,
        speech_seconds, prefetch);
    return RunEnd::TidyTempFolder;
}

void remove_temp_folder_if_empty()
{
    // Errors are swallowed: a missing or unreadable folder makes `is_empty` fail, and nothing is
    // removed.
    std::error_code error;
    auto folder = data_dir() / "temp";
    if (std::filesystem::is_empty(folder, error) && !error)
        std::filesystem::remove(folder, error);
}

} // namespace

void process_recording(const DictationServices& services, AudioState& audio)
{
    const auto t0 = Clock::now();
    bool idle = false;
    // Only one run at a time: a second call fails the exchange and returns without touching
    // `AudioState` or emitting anything.
    if (!audio.is_processing.compare_exchange_strong(idle, true))
        return;
    ProcessingClaim claim(audio.is_processing);
    if (run_claimed(services, audio, t0) == RunEnd::TidyTempFolder)
        remove_temp_folder_if_empty();
}

// The services are copied into the thread, and the shared pointer keeps `AudioState` alive for as
// long as the detached thread runs.
void start_transcription_thread(DictationServices services, std::shared_ptr<AudioState> audio)
{
    auto body = [services = std::move(services), audio = std::move(audio)] {
        // An exception leaving a thread's function calls `std::terminate`; catching here only logs
        // it, and the claim has already cleared the flag during unwinding.
        try {
            process_recording(services, *audio);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "pipeline: the transcription run failed: %s\n", error.what());
        } catch (...) {
            std::fputs("pipeline: the transcription run failed\n", stderr);
        }
    };
    // `std::thread` throws `system_error` when no thread can start; then nothing runs and the flag
    // stays untouched.
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "pipeline: could not start the transcription thread: %s\n", error.what());
    }
}

} // namespace velmorin

/*
 * Checks the model commands through the dispatcher, each test inside a temporary home so that
 * data_dir points into it. The table test places files under the data folder, calls delete_model,
 * then checks the reply, the paths that must be gone, the paths that must remain, and that the
 * data folder itself survives. The helpers write a short start and then resize the file, so a
 * large file needs only a few written bytes and the rest is zero-filled.
 */
#include "lib/dispatcher.h"
#include "modules/files/data_folders.h"
#include "support/recording_event_sink.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

using namespace velmorin;
using namespace velmorin::test_support;
namespace fs = std::filesystem;

namespace {

// Runs one command on a fresh dispatcher over the given sink and returns its reply; a command the
// dispatcher does not find fails the expectation, tagged with its name.
CommandReply call(std::string name, Json args, EventSink& events)
{
    AppHandle app{ events, nullptr, nullptr };
    Dispatcher dispatcher(app);
    CommandReply reply;
    EXPECT_TRUE(dispatcher.invoke_handler(
        { name, std::move(args), false, "main", [&](CommandReply r) { reply = std::move(r); } }))
        << name;
    return reply;
}

// Same as the call above, for tests that ignore events; a NullEventSink takes them.
CommandReply call(std::string name, Json args)
{
    NullEventSink events;
    return call(std::move(name), std::move(args), events);
}

void sparse_file(const fs::path& path, std::uintmax_t size)
{
    // Nothing is written before the resize, so the whole file is zero bytes of the given size.
    write_file(path, "");
    fs::resize_file(path, size);
}

// A speech model's start: the ggml loader's uint32 0x67676d6c, little-endian, as every
// whisper.cpp model file begins.
void speech_model(const fs::path& path, std::uintmax_t size = 20'000'000)
{
    // Size does not decide the outcome: the data folder case below shrinks a copy to 4 bytes, just
    // the magic, and it is still deleted.
    write_file(path, "lmgg");
    fs::resize_file(path, size);
}

} // namespace

TEST(ModelCommands, DeleteRemovesOneFileAndNothingOutsideTheModelPlaces)
{
    // Each case gives the type and name sent to delete_model, the files to place first, the
    // expected reply value, and the paths relative to the data folder that must be gone or must
    // remain.
    const struct {
        std::string label;
        std::string type;
        std::string name;
        std::function<void(const fs::path& data)> setup;
        bool removed;
        std::vector<std::string> gone; // relative to the data folder
        std::vector<std::string> kept;
    } cases[] = {
        { "models copy first", "whisper", "dual",
            [](const fs::path& data) {
                // With a copy in both places, only the one in models goes, so a call removes at
                // most one file.
                speech_model(data / "models" / "ggml-dual.bin");
                speech_model(data / "ggml-dual.bin");
            },
            true, { "models/ggml-dual.bin" }, { "ggml-dual.bin" } },
        { "data folder copy", "whisper", "base",
            [](const fs::path& data) { speech_model(data / "ggml-base.bin", 4); }, true, { "ggml-base.bin" },
            {} },
        // Files of a speech model's name that are no ggml model stay, whatever their size.
        { "notes of 60 MB", "whisper", "notes",
            [](const fs::path& data) {
                write_file(data / "ggml-notes.bin", "my notes");
                fs::resize_file(data / "ggml-notes.bin", 60'000'000);
            },
            false, {}, { "ggml-notes.bin" } },
        { "zeros", "whisper", "base",
            [](const fs::path& data) { sparse_file(data / "ggml-base.bin", 20'000'000); }, false, {},
            { "ggml-base.bin" } },
        { "GGUF under a speech name", "whisper", "small",
            [](const fs::path& data) { write_file(data / "ggml-small.bin", "GGUF"); }, false, {},
            { "ggml-small.bin" } },
        { "magic in the wrong order", "whisper", "tiny",
            [](const fs::path& data) { write_file(data / "ggml-tiny.bin", "ggml"); }, false, {},
            { "ggml-tiny.bin" } },
        { "shorter than the magic", "whisper", "tiny",
            [](const fs::path& data) { write_file(data / "ggml-tiny.bin", "lmg"); }, false, {},
            { "ggml-tiny.bin" } },
        { "no model in models, a model beside it", "whisper", "medium",
            [](const fs::path& data) {
                // A non-model file under the name in models does not stop the search; the real
                // model beside it in the data folder is deleted and the models file stays.
                write_file(data / "models" / "ggml-medium.bin", "x");
                speech_model(data / "ggml-medium.bin");
            },
            true, { "ggml-medium.bin" }, { "models/ggml-medium.bin" } },
        { "folder in the way", "whisper", "odd",
            [](const fs::path& data) {
                // A folder under the name in models is not removed, and the small file beside it
                // is no model, so both stay and the reply is false.
                fs::create_directories(data / "models" / "ggml-odd.bin");
                write_file(data / "ggml-odd.bin", "x");
            },
            false, {}, { "models/ggml-odd.bin", "ggml-odd.bin" } },
        { "missing speech model", "whisper", "none", [](const fs::path&) {}, false, {}, {} },
        { "other type is a language model", "Whisper", "small",
            [](const fs::path& data) { write_file(data / "ggml-small.bin", "x"); }, false, {},
            { "ggml-small.bin" } },
        { "short language model", "llm", "tiny.gguf",
            [](const fs::path& data) { write_file(data / "models" / "tiny.gguf", "GGUF"); }, true,
            { "models/tiny.gguf" }, {} },
        { "catalogue name whatever it holds", "llm", "phi-3-mini.gguf",
            [](const fs::path& data) { write_file(data / "models" / "phi-3-mini.gguf", "x"); }, true,
            { "models/phi-3-mini.gguf" }, {} },
        // Large files in the data folder that are no language models stay, as do the models
        // folder's other files of any size.
        { "notes of 60 MB", "llm", "notes.txt",
            [](const fs::path& data) { sparse_file(data / "notes.txt", 60'000'000); }, false, {},
            { "notes.txt" } },
        { "history of 60 MB", "llm", "history.db",
            [](const fs::path& data) {
                // In these cases a language model name never removes a file from the data folder
                // itself, whatever the file begins with or however large it is.
                write_file(data / "history.db", "SQLite format 3");
                fs::resize_file(data / "history.db", 60'000'000);
            },
            false, {}, { "history.db" } },
        { "other file in models", "llm", "notes.txt",
            [](const fs::path& data) { write_file(data / "models" / "notes.txt", "x"); }, false, {},
            { "models/notes.txt" } },
        { "language model folder", "llm", "dir.gguf",
            [](const fs::path& data) { fs::create_directories(data / "models" / "dir.gguf"); }, false, {},
            { "models/dir.gguf" } },
        { "llm traversal", "llm", "../config.json",
            [](const fs::path& data) { write_file(data / "config.json", "{}"); }, false, {},
            { "config.json" } },
        { "llm parent", "llm", "..", [](const fs::path&) {}, false, {}, {} },
        { "llm empty", "llm", "", [](const fs::path&) {}, false, {}, {} },
        { "speech traversal", "whisper", "../escape",
            [](const fs::path& data) { write_file(data / "ggml-.." / "escape.bin", "x"); }, false, {},
            { "ggml-../escape.bin" } },
    };
    // Each case gets its own temporary home, so files from one case never meet the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempHome home;
        auto data = data_dir();
        c.setup(data);
        auto reply = call("delete_model", { { "modelType", c.type }, { "modelName", c.name } });
        // Removing nothing is no error: the reply is ok and carries false, so the caller can tell
        // that no file matched.
        EXPECT_TRUE(reply.ok());
        EXPECT_EQ(reply.value, c.removed);
        for (const auto& path : c.gone)
            EXPECT_FALSE(fs::exists(fs::symlink_status(data / path))) << path;
        for (const auto& path : c.kept)
            EXPECT_TRUE(fs::exists(data / path)) << path;
        // No case, including the empty name, .. and the traversal names, may take the data folder
        // itself.
        EXPECT_TRUE(fs::is_directory(data));
    }
}

TEST(ModelCommands, PresenceChecksAnswerFromTheFilesOnDisk)
{
    TempHome home;
    auto data = data_dir();
    sparse_file(data / "models" / "ggml-small.bin", 20'000'000);
    // Presence here differs from deletion: every file is zero-filled, yet ggml-medium.bin in the
    // data folder counts as present while ggml-small.bin in models does not.
    sparse_file(data / "ggml-medium.bin", 10'485'760);
    sparse_file(data / "models" / "phi-3-mini.gguf", 52'428'800);
    // config.json is large, so a traversal name that reached it could answer true; the last case
    // expects false.
    sparse_file(data / "config.json", 60'000'000);

    const struct {
        std::string command;
        std::string key;
        std::string value;
        bool present;
    } cases[] = {
        { "check_model_exists", "modelSize", "medium", true },
        { "check_model_exists", "modelSize", "small", false },
        { "check_llm_exists", "modelName", "phi-3-mini.gguf", true },
        { "check_llm_exists", "modelName", "gemma-2-2b.gguf", false },
        { "check_llm_exists", "modelName", "../config.json", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(c.command, { { c.key, c.value } }).value, c.present) << c.command << " " << c.value;
}

TEST(ModelCommands, DownloadCommandsReplyNullAndReportThroughEvents)
{
    TempHome home;
    RecordingEventSink events;
    // Download commands reply null even for a name they do not know; the failure arrives as an
    // event instead. The match is case-sensitive, so the capitalised name is unknown.
    EXPECT_EQ(call("download_llm", { { "modelName", "Phi-3-mini.gguf" } }, events).value, nullptr);
    EXPECT_EQ(call("download_missing_model", { { "modelSize", "../config.json" } }, events).value, nullptr);
    // Cancelling a download that never started emits nothing, which is why only two events are
    // recorded.
    EXPECT_EQ(call("cancel_download", { { "modelName", "never-started" } }, events).value, nullptr);
    auto errors = events.events();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].payload.dump(),
        R"({"cancelled":false,"message":"Unknown model Phi-3-mini.gguf.","model":"Phi-3-mini.gguf"})");
    EXPECT_EQ(errors[1].payload["message"], "Unknown model ../config.json.");

    // A missing required key comes back as an error reply, not as an event.
    auto missing = call("delete_model", { { "modelName", "small" } }, events);
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.value,
        "invalid args `modelType` for command `delete_model`: command delete_model missing required key "
        "modelType");
}

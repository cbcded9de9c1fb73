#include "llm_server/llama_stand_ins.h"
#include "modules/llm/polish.h"
#include "modules/llm/polish_prompts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace velmorin;
using namespace velmorin::test_support;
using testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

constexpr char const* KEY = "vlk-polish-test";
constexpr std::string_view DICTATED = "um so we meet at noon tomorrow";

// Builds count copies of "word ", each with a trailing space. 39 gives a 39-word answer to a
// seven-word dictation, and the rambling case expects that answer to be refused.
std::string many_words(int count)
{
    std::string words;
    for (int i = 0; i < count; ++i)
        words += "word ";
    return words;
}

class PolishTest : public testing::Test {
protected:
    // The second model file lets tests switch models. The 20-second limit keeps a slow one-shot
    // run on a loaded machine from reading as a time-out.
    PolishTest()
    {
        bed.add_model("phi-3-mini.gguf");
        bed.add_model("gemma-2-2b.gguf");
        options.folders = stand_in_folders(bed.empty_folder());
        options.cli_time_limit = std::chrono::milliseconds(20'000);
    }

    // Fixes tone "professional" and language "en", so each test varies only the text, the model
    // and the GPU flag.
    std::string polish(
        std::string_view text, std::string_view model = "phi-3-mini.gguf", bool use_gpu = false)
    {
        return polish_text(manager, text, use_gpu, model, "professional", "en", options);
    }
    std::string latency_log() { return read_file(bed.home().home() / ".velmorin" / "logs" / "latency.log"); }
    // Only the first record is read. at(0) throws when the one-shot program never ran, so callers
    // use it only where a run is expected.
    nlohmann::json cli_run() { return read_json_lines(bed.cli_record()).at(0); }

    // bed is declared first because manager is built from bed.empty_folder(). Members are
    // destroyed in reverse order, so the manager and any server it started end before the
    // temporary home and environment are torn down.
    LlamaTestBed bed;
    std::shared_ptr<LlmServerManager> manager
        = LlmServerManager::create(KEY, fast_settings(bed.empty_folder()));
    PolishOptions options;
};

} // namespace

// Two words come back byte for byte, with their surrounding spaces. Neither record exists, so no
// program was started.
TEST_F(PolishTest, FewerThanThreeWordsTouchNothing)
{
    EXPECT_EQ(polish("  two words "), "  two words ");
    EXPECT_FALSE(fs::exists(bed.server_record()));
    EXPECT_FALSE(fs::exists(bed.cli_record()));
}

TEST_F(PolishTest, WarmServerAnswers)
{
    ASSERT_TRUE(manager->ensure_running("phi-3-mini.gguf", false));
    EXPECT_EQ(polish("three words here"), "Polished by phi-3-mini.gguf: three words here");
    EXPECT_FALSE(fs::exists(bed.cli_record()));
    EXPECT_THAT(latency_log(), HasSubstr("[AI Polish] path=warm-server model=phi-3-mini.gguf "));

    auto chat = events_of(bed.server_record(), "chat").at(0);
    auto body = nlohmann::json::parse(chat["body"].get<std::string>());
    // The first chat message is the system prompt, built from the same tone and language that
    // polish() passes.
    EXPECT_EQ(body["messages"][0]["content"], build_system_prompt("professional", "en"));
}

TEST_F(PolishTest, ADictationForAnotherModelSwitchesTheServer)
{
    ASSERT_TRUE(manager->ensure_running("phi-3-mini.gguf", false));
    EXPECT_EQ(polish(DICTATED, "gemma-2-2b.gguf"),
        std::string("Polished by gemma-2-2b.gguf: ") + std::string(DICTATED));
    // phi was resident. After a request for gemma, gemma is loaded, so the server was switched
    // rather than asked with the wrong model.
    EXPECT_EQ(manager->loaded_model(), "gemma-2-2b.gguf");
}

TEST_F(PolishTest, ColdServerMeansOneShotRunAndABackgroundStart)
{
    // Nothing is running, so the one-shot program answers and a warm-up is started behind it.
    EXPECT_EQ(polish(DICTATED), "Offline polish by phi-3-mini.gguf.");
    EXPECT_THAT(latency_log(), HasSubstr("[AI Polish] path=cold-cli model=phi-3-mini.gguf "));
    ASSERT_TRUE(wait_until([&] { return !manager->warming(); }));
    EXPECT_EQ(manager->loaded_model(), "phi-3-mini.gguf");

    // Removing the record lets the next step prove that the one-shot program stays idle once the
    // server is warm.
    fs::remove(bed.cli_record());
    EXPECT_EQ(polish(DICTATED), std::string("Polished by phi-3-mini.gguf: ") + std::string(DICTATED));
    EXPECT_FALSE(fs::exists(bed.cli_record()));
}

TEST_F(PolishTest, OneShotRunGetsThePromptInAPrivateFile)
{
    // A null manager leaves the one-shot program as the only route.
    manager.reset();
    // The quotes and the chat-template token check that the dictation reaches the prompt file
    // unchanged and never appears on the command line.
    const std::string secret = "\"my secret\" <|eot_id|> dictation";
    EXPECT_EQ(polish(secret, "gemma-2-2b.gguf", true), "Offline polish by gemma-2-2b.gguf.");

    auto run = cli_run();
    auto arguments = run["arguments"].get<std::vector<std::string>>();
    // With the GPU flag the arguments are, in order: -m, the model path, -no-cnv, -st, -f, the
    // prompt file at index 5, then -n 512 --no-warmup -ngl 99. That makes eleven in all.
    ASSERT_EQ(arguments.size(), 11u);
    EXPECT_EQ(arguments[0], "-m");
    EXPECT_EQ(arguments[1], (bed.models() / "gemma-2-2b.gguf").string());
    EXPECT_EQ(std::vector<std::string>(arguments.begin() + 2, arguments.begin() + 5),
        (std::vector<std::string>{ "-no-cnv", "-st", "-f" }));
    EXPECT_EQ(std::vector<std::string>(arguments.begin() + 6, arguments.end()),
        (std::vector<std::string>{ "-n", "512", "--no-warmup", "-ngl", "99" }));
    for (const auto& argument : arguments)
        EXPECT_THAT(argument, testing::Not(HasSubstr("secret")));
    EXPECT_EQ(run["prompt"],
        fill_chat_template(ChatTemplate::Gemma, build_system_prompt("professional", "en"), secret));
    // 0600 is octal: read and write for the owner alone.
    EXPECT_EQ(run["prompt_mode"], 0600);
    EXPECT_FALSE(fs::exists(arguments[5]));

    polish(secret, "phi-3-mini.gguf", false);
    // Without the GPU flag the list ends at --no-warmup, so -ngl 99 is added only for GPU runs.
    EXPECT_EQ(cli_run()["arguments"].back(), "--no-warmup");
}

TEST_F(PolishTest, OneShotRunPrefersTheOneShotProgramToTheChatProgram)
{
    manager.reset();
    // Where both are installed, a chat-only llama-cli (here one that fails) is left alone.
    fs::path bin = bed.home().root() / "both";
    fs::create_directories(bin);
    fs::create_symlink(fs::path(VELMORIN_FAKES_DIR) / "llama-cli", bin / "llama-completion");
    fs::create_symlink("/bin/false", bin / "llama-cli");
    // bin is the executable folder, the resource folder is empty and the development folder does
    // not exist, so bin is the only place a program can be found.
    options.folders = LlamaFolders{ bin, bed.empty_folder(), bed.empty_folder() / "none" };
    EXPECT_EQ(polish(DICTATED), "Offline polish by phi-3-mini.gguf.");

    fs::remove(bin / "llama-completion");
    // With only the failing llama-cli left, the polish falls back to the dictated text.
    EXPECT_EQ(polish(DICTATED), DICTATED);
}

TEST_F(PolishTest, EveryFailureReturnsTheDictatedText)
{
    manager.reset();
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        std::string model = "phi-3-mini.gguf";
        bool without_cli = false;
    };
    const Case cases[] = {
        { "no llama-cli", {}, "phi-3-mini.gguf", true },
        { "no model file", {}, "absent.gguf" },
        { "exit code 1", { { "FAKE_LLAMA_CLI_EXIT", "1" } } },
        { "empty answer", { { "FAKE_LLAMA_CLI_ANSWER", "<|end|>" } } },
        { "rambling answer", { { "FAKE_LLAMA_CLI_ANSWER", many_words(39) } } },
        { "answer without its end marker", { { "FAKE_LLAMA_CLI_MODE", "unended" } } },
    };
    for (const auto& c : cases) {
        // Scoped to one case, so that case's variables are gone before the next case sets its own.
        ScopedEnvironment environment;
        for (const auto& [name, value] : c.environment)
            environment.set(name, value);
        // A copy, so removing the program for one case leaves the shared options intact for the
        // cases after it.
        PolishOptions these = options;
        if (c.without_cli)
            these.folders
                = LlamaFolders{ bed.empty_folder(), bed.empty_folder(), bed.empty_folder() / "none" };
        // Every case, whether nothing could run or the run gave a bad answer, must return the
        // dictation unchanged.
        EXPECT_EQ(polish_text(nullptr, DICTATED, false, c.model, "professional", "en", these), DICTATED)
            << c.name;
    }
}

TEST_F(PolishTest, OneShotRunThatOverrunsIsEnded)
{
    manager.reset();
    bed.set("FAKE_LLAMA_CLI_MODE", "hang");
    options.cli_time_limit = std::chrono::milliseconds(300);
    EXPECT_EQ(polish(DICTATED), DICTATED);
    EXPECT_THAT(latency_log(),
        HasSubstr("[AI Polish] path=cold-cli model=phi-3-mini.gguf TIMEOUT 300ms (raw text returned)"));
}

TEST_F(PolishTest, ChattyOneShotRunIsReadToTheEnd)
{
    manager.reset();
    bed.set("FAKE_LLAMA_CLI_MODE", "flood");
    EXPECT_EQ(polish(DICTATED), "Offline polish by phi-3-mini.gguf.");
}

TEST_F(PolishTest, WarmFailuresFallBackToTheOneShotRun)
{
    // Each mode lets the health check pass but spoils the chat: a body that is not JSON, status
    // 500, a refused key, or no reply at all.
    for (const char* mode : { "garbage", "status-500", "wrong-key", "hang" }) {
        bed.set("FAKE_LLAMA_SERVER_MODE", mode);
        auto settings = fast_settings(bed.empty_folder());
        // A hung server is given up after the chat time-out.
        settings.chat_timeout = std::chrono::milliseconds(300);
        // A new manager for each mode picks up that mode and the short chat time-out.
        // ensure_running still succeeds because the health check passes.
        manager = LlmServerManager::create(KEY, settings);
        ASSERT_TRUE(manager->ensure_running("phi-3-mini.gguf", false)) << mode;
        EXPECT_EQ(polish(DICTATED), "Offline polish by phi-3-mini.gguf.") << mode;
    }
    // A server that switches to a model it cannot find fails to start: the one-shot run answers.
    bed.set("FAKE_LLAMA_SERVER_MODE", std::nullopt);
    manager = LlmServerManager::create(KEY, fast_settings(bed.empty_folder()));
    ASSERT_TRUE(manager->ensure_running("phi-3-mini.gguf", false));
    // absent.gguf has no file, so the server cannot switch to it and the one-shot program has no
    // model either. The dictation comes back and no server is left running.
    EXPECT_EQ(polish(DICTATED, "absent.gguf"), DICTATED);
    EXPECT_EQ(manager->server_pid(), std::nullopt);
}

TEST_F(PolishTest, AResidentServerThatDiedIsReplacedWhileTheOneShotRunAnswers)
{
    ASSERT_TRUE(manager->ensure_running("phi-3-mini.gguf", false));
    // The pid is kept so the replacement server can be told apart from the killed one.
    auto dead = *manager->server_pid();
    ::kill(dead, SIGKILL);
    EXPECT_EQ(polish(DICTATED), "Offline polish by phi-3-mini.gguf.");
    ASSERT_TRUE(wait_until([&] { return !manager->warming(); }));
    EXPECT_EQ(manager->loaded_model(), "phi-3-mini.gguf");
    EXPECT_NE(manager->server_pid(), dead);
    // The record holds no chat event, so no server was sent the dictation and the one-shot program
    // gave the answer.
    EXPECT_TRUE(events_of(bed.server_record(), "chat").empty());
}

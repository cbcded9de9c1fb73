#include "llm_server/llama_stand_ins.h"
#include "modules/llm_server/llm_server_manager.h"
#include "modules/llm_server/loopback_http.h"
#include "platform/child_process.h"

#include <algorithm>
#include <fstream>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

using namespace velmorin;
using namespace velmorin::test_support;
using testing::ElementsAre;
using testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

constexpr char const* KEY = "vlk-test-key-4f2a";

class LlmServerManagerTest : public testing::Test {
protected:
    LlmServerManagerTest()
    {
        bed.add_model("phi-3-mini.gguf");
        bed.add_model("gemma-2-2b.gguf");
    }
    // Tests that need other settings change them before calling this.
    std::shared_ptr<LlmServerManager> make_manager() { return LlmServerManager::create(KEY, settings); }

    LlamaTestBed bed;
    // Initialised after bed, which it reads.
    LlmServerSettings settings = fast_settings(bed.empty_folder());
};

// /proc/<pid>/cmdline holds a process's arguments separated by NUL bytes, and other processes can
// read it. The test uses it to show that the key is not among them.
std::string command_line_of(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(LlmServerPort, TheVariableChoosesTheServersPortAndAnInvalidOneIsIgnoredWithOneLine)
{
    struct Case {
        const char* value;
        std::uint16_t port;
        bool warned;
    };
    // nullptr stands for an unset variable and gives the default 28139 with no warning. Values
    // from 1 through 65535 are taken as written. Zero, values past 65535 or past any integer, a
    // sign, surrounding spaces, hex, trailing letters and the empty string all fall back to 28139
    // with a warning.
    const Case cases[] = {
        { nullptr, 28139, false },
        { "1", 1, false },
        { "40123", 40123, false },
        { "65535", 65535, false },
        { "0", 28139, true },
        { "65536", 28139, true },
        { "99999999999999999999", 28139, true },
        { "-5", 28139, true },
        { "+5", 28139, true },
        { " 5", 28139, true },
        { "5 ", 28139, true },
        { "0x10", 28139, true },
        { "12ab", 28139, true },
        { "", 28139, true },
    };
    for (const auto& c : cases) {
        std::ostringstream warnings;
        auto settings = program_llm_server_settings(c.value, warnings);
        const std::string shown = c.value ? c.value : "(unset)";
        const std::string said = warnings.str();
        EXPECT_EQ(settings.port, c.port) << shown;
        if (c.warned) {
            EXPECT_THAT(said, HasSubstr(LLM_SERVER_PORT_VARIABLE)) << shown;
            // Exactly one newline, so the warning is a single line naming the variable.
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << shown;
        } else {
            EXPECT_EQ(said, "") << shown;
        }
    }
}

TEST(LlmServerThreads, PhysicalCoresBoundedToTwoToSix)
{
    // Cores are clamped to the range 2 to 6: 0 and 1 give 2, 16 gives 6, and values inside the
    // range pass through unchanged.
    const std::pair<unsigned, int> cases[]
        = { { 0, 2 }, { 1, 2 }, { 2, 2 }, { 3, 3 }, { 4, 4 }, { 6, 6 }, { 16, 6 } };
    for (auto [cores, threads] : cases)
        EXPECT_EQ(server_thread_count(cores), threads) << cores;
}

TEST_F(LlmServerManagerTest, StartsWithTheKeyOnlyInTheEnvironment)
{
    auto manager = make_manager();
    ASSERT_TRUE(manager->ensure_running("phi-3-mini.gguf", false));
    EXPECT_EQ(manager->loaded_model(), "phi-3-mini.gguf");
    EXPECT_TRUE(manager->is_healthy());

    auto starts = events_of(bed.server_record(), "start");
    ASSERT_EQ(starts.size(), 1u);
    auto arguments = starts[0]["arguments"].get<std::vector<std::string>>();
    ASSERT_EQ(arguments.size(), 11u);
    EXPECT_EQ(arguments[0], "-m");
    EXPECT_EQ(arguments[1], (bed.models() / "phi-3-mini.gguf").string());
    EXPECT_EQ(std::vector<std::string>(arguments.begin() + 2, arguments.begin() + 8),
        (std::vector<std::string>{
            "--host", "127.0.0.1", "--port", std::to_string(settings.port), "-c", "2048" }));
    EXPECT_EQ(arguments[8], "-t");
    EXPECT_EQ(arguments.back(), "--no-warmup");
    EXPECT_TRUE(starts[0]["key_from_environment"].get<bool>());
    // The server starts inside its own program folder, which also leads its PATH.
    EXPECT_EQ(starts[0]["working_directory"], VELMORIN_FAKES_DIR);
    EXPECT_THAT(
        starts[0]["path"].get<std::string>(), testing::StartsWith(std::string(VELMORIN_FAKES_DIR) + ":"));

    auto pid = manager->server_pid();
    ASSERT_TRUE(pid);
    EXPECT_THAT(command_line_of(*pid), testing::Not(HasSubstr(KEY)));
    auto log_file = bed.home().home() / ".velmorin" / "logs" / "llama-server.log";
    std::ifstream log(log_file);
    EXPECT_TRUE(log.good());
    // The server's output can hold dictated text: the user's alone, like the data folder.
    EXPECT_EQ(
        fs::status(log_file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(LlmServerManagerTest, ReusesTheResidentModelAndSwitchesForAnother)
{
    auto manager = make_manager();
    ASSERT_TRUE(manager->ensure_running("phi-3-mini.gguf", true));
    auto first = *manager->server_pid();
    // Asking for the same model again keeps the running server, so the pid is unchanged.
    ASSERT_TRUE(manager->ensure_running("phi-3-mini.gguf", true));
    EXPECT_EQ(manager->server_pid(), first);

    ASSERT_TRUE(manager->ensure_running("gemma-2-2b.gguf", true));
    EXPECT_EQ(manager->loaded_model(), "gemma-2-2b.gguf");
    EXPECT_NE(manager->server_pid(), first);
    // The old process is gone once the switch returns.
    EXPECT_TRUE(process_gone(first));

    auto starts = events_of(bed.server_record(), "start");
    ASSERT_EQ(starts.size(), 2u);
    auto arguments = starts[1]["arguments"].get<std::vector<std::string>>();
    // With the GPU flag, the arguments end with -ngl 99 after --no-warmup.
    EXPECT_EQ(std::vector<std::string>(arguments.end() - 3, arguments.end()),
        (std::vector<std::string>{ "--no-warmup", "-ngl", "99" }));
}

TEST_F(LlmServerManagerTest, TwoCallersForOneModelStartOneServer)
{
    auto manager = make_manager();
    std::vector<std::thread> callers;
    std::atomic<int> succeeded{ 0 };
    // Both callers ask for the same model at once. The single start event shows that the second
    // caller shared the first start instead of spawning its own.
    for (int i = 0; i < 2; ++i)
        callers.emplace_back([&] { succeeded += manager->ensure_running("phi-3-mini.gguf", false) ? 1 : 0; });
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(succeeded, 2);
    EXPECT_EQ(events_of(bed.server_record(), "start").size(), 1u);
}

TEST_F(LlmServerManagerTest, FailuresLeaveNoServerRunning)
{
    auto manager = make_manager();
    ASSERT_TRUE(manager->ensure_running("phi-3-mini.gguf", false));
    auto pid = *manager->server_pid();

    // A failed switch also stops the server that was running, so no model is left loaded.
    auto missing = manager->ensure_running("absent.gguf", false);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Model file not found: absent.gguf");
    EXPECT_TRUE(process_gone(pid));
    EXPECT_EQ(manager->loaded_model(), std::nullopt);

    // A name that leaves the models folder is rejected with the same not-found message.
    EXPECT_EQ(manager->ensure_running("../phi-3-mini.gguf", false).error().message,
        "Model file not found: ../phi-3-mini.gguf");

    // These folders hold no program at all. The error message names the executable folder that was
    // checked.
    settings.folders = LlamaFolders{ bed.empty_folder(), bed.empty_folder(), bed.empty_folder() / "none" };
    auto no_program = LlmServerManager::create(KEY, settings)->ensure_running("phi-3-mini.gguf", false);
    ASSERT_FALSE(no_program);
    EXPECT_EQ(no_program.error().message,
        "llama-server not found. Checked exe dir " + bed.empty_folder().string()
            + " and resource paths. Ensure llama-server is in the same folder as velmorin");
}

TEST_F(LlmServerManagerTest, AServerThatDiesEndsTheWaitAtOnce)
{
    bed.set("FAKE_LLAMA_SERVER_MODE", "die");
    // Polling to the end of this bound would outlast the test's time limit.
    settings.readiness_attempts = 1'000'000;
    auto manager = make_manager();
    auto result = manager->ensure_running("phi-3-mini.gguf", false);
    ASSERT_FALSE(result);
    // A dead server gives the same message as a time-out.
    EXPECT_EQ(result.error().message, "llama-server failed to become ready within timeout");
    EXPECT_EQ(manager->loaded_model(), std::nullopt);
    EXPECT_EQ(manager->server_pid(), std::nullopt);
}

TEST_F(LlmServerManagerTest, ReadinessWaitsForLoadingAndGivesUpAtTheBound)
{
    bed.set("FAKE_LLAMA_SERVER_MODE", "slow");
    bed.set("FAKE_LLAMA_SERVER_LOADING", "3");
    auto manager = make_manager();
    ASSERT_TRUE(manager->ensure_running("phi-3-mini.gguf", false));
    EXPECT_GE(events_of(bed.server_record(), "health").size(), 4u);

    bed.set("FAKE_LLAMA_SERVER_LOADING", "1000000");
    settings.readiness_attempts = 5;
    // The first manager still holds its server on the old port, so the bounded manager needs
    // another one.
    settings.port = free_loopback_port();
    auto bounded = make_manager();
    auto result = bounded->ensure_running("gemma-2-2b.gguf", false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "llama-server failed to become ready within timeout");
    EXPECT_EQ(bounded->server_pid(), std::nullopt);
}

TEST_F(LlmServerManagerTest, StopEndsTheServerProcess)
{
    auto manager = make_manager();
    // A stop with nothing running returns at once and changes nothing.
    manager->stop_server(); // nothing runs: returns at once
    EXPECT_EQ(manager->loaded_model(), std::nullopt);

    ASSERT_TRUE(manager->ensure_running("phi-3-mini.gguf", false));
    auto pid = *manager->server_pid();
    manager->stop_server();
    EXPECT_TRUE(process_gone(pid));
    EXPECT_EQ(manager->loaded_model(), std::nullopt);
    EXPECT_FALSE(manager->is_healthy());

    ASSERT_TRUE(manager->ensure_running("phi-3-mini.gguf", false));
    pid = *manager->server_pid();
    // Releasing the manager ends its server too.
    manager.reset();
    EXPECT_TRUE(process_gone(pid));
}

TEST_F(LlmServerManagerTest, AStopDuringAStartEndsItWithoutWaitingForIt)
{
    bed.set("FAKE_LLAMA_SERVER_MODE", "slow");
    bed.set("FAKE_LLAMA_SERVER_LOADING", "1000000");
    // Left alone, this start gives up after 20 seconds at the earliest.
    settings.readiness_attempts = 2000;
    auto manager = make_manager();
    auto start
        = std::async(std::launch::async, [&] { return manager->ensure_running("phi-3-mini.gguf", false); });
    // A health event proves the server was spawned and is being polled, so the stop meets a start
    // that is still in progress.
    ASSERT_TRUE(wait_until([&] { return !events_of(bed.server_record(), "health").empty(); }));
    auto pid = manager->server_pid();
    ASSERT_TRUE(pid);

    auto stopping = std::async(std::launch::async, [&] { manager->stop_server(); });
    // Half the 20 seconds the start would wait; a stop takes a fraction of a second.
    EXPECT_EQ(stopping.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(process_gone(*pid));
    ASSERT_EQ(start.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto result = start.get();
    ASSERT_FALSE(result);
    // The start reports that it was stopped, not that it timed out.
    EXPECT_EQ(result.error().message, "llama-server was stopped while starting");
    EXPECT_EQ(manager->loaded_model(), std::nullopt);
    EXPECT_EQ(manager->server_pid(), std::nullopt);

    // The stop ended that start, not later ones.
    bed.set("FAKE_LLAMA_SERVER_MODE", std::nullopt);
    // With the mode cleared, a fresh start succeeds, so the earlier stop does not block later
    // starts.
    auto again = manager->ensure_running("phi-3-mini.gguf", false);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(manager->loaded_model(), "phi-3-mini.gguf");
    EXPECT_TRUE(manager->is_healthy());
}

TEST_F(LlmServerManagerTest, ServerStartedFromAThreadOutlivesIt)
{
    auto manager = make_manager();
    // The server started inside a short-lived thread keeps running after that thread has joined.
    std::thread([&] { ASSERT_TRUE(manager->ensure_running("phi-3-mini.gguf", false)); }).join();
    EXPECT_TRUE(manager->is_healthy());

    // Switches to gemma in the background. warming() stays true until the switch finishes.
    manager->warm_up_in_background("gemma-2-2b.gguf", false);
    ASSERT_TRUE(wait_until([&] { return !manager->warming(); }));
    EXPECT_EQ(manager->loaded_model(), "gemma-2-2b.gguf");
    EXPECT_TRUE(manager->is_healthy());
    EXPECT_TRUE(manager->complete("rules", "after the thread ended"));
}

TEST_F(LlmServerManagerTest, AWarmUpWhileOneRunsIsDropped)
{
    bed.set("FAKE_LLAMA_SERVER_MODE", "slow");
    bed.set("FAKE_LLAMA_SERVER_LOADING", "1000000");
    settings.readiness_attempts = 1'000'000;
    auto manager = make_manager();
    manager->warm_up_in_background("phi-3-mini.gguf", false);
    ASSERT_TRUE(manager->warming());
    // This second request is dropped, not queued: only one start, for phi, is recorded below.
    manager->warm_up_in_background("gemma-2-2b.gguf", false);
    ASSERT_TRUE(wait_until([&] { return !events_of(bed.server_record(), "health").empty(); }));
    // Ending the loading server ends the warm-up.
    manager->kill_child();
    ASSERT_TRUE(wait_until([&] { return !manager->warming(); }));
    auto starts = events_of(bed.server_record(), "start");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["arguments"][1], (bed.models() / "phi-3-mini.gguf").string());
}

TEST_F(LlmServerManagerTest, ChatRequestCarriesTheKeyAndReadsTheContent)
{
    auto manager = make_manager();
    ASSERT_TRUE(manager->ensure_running("phi-3-mini.gguf", false));
    // Quotes, a non-ASCII letter, a newline and surrounding spaces test how the text is encoded
    // and returned.
    auto answer = manager->complete("SYSTEM \"rules\"", "  héllo\nthere  ");
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer, "Polished by phi-3-mini.gguf:   héllo\nthere");

    auto chats = events_of(bed.server_record(), "chat");
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0]["authorization"], std::string("Bearer ") + KEY);
    // The keys appear sorted, as nlohmann::json writes its default object type. The request
    // carries max_tokens 512, model "local" and temperature 0.2.
    EXPECT_EQ(chats[0]["body"],
        R"({"max_tokens":512,"messages":[{"content":"SYSTEM \"rules\"","role":"system"},)"
        R"({"content":"  héllo\nthere  ","role":"user"}],"model":"local","temperature":0.2})");
}

TEST_F(LlmServerManagerTest, ChatFailuresAreReportedByKind)
{
    struct Case {
        const char* mode;
        std::string error_start;
        bool hangs = false;
    };
    const Case cases[] = {
        { "wrong-key", "HTTP request to llama-server failed: HTTP status 401" },
        { "status-500", "HTTP request to llama-server failed: HTTP status 500" },
        { "garbage", "Failed to parse JSON response: " },
        { "no-choices", "Missing content in choices array" },
        { "hang", "HTTP request to llama-server failed: ", true },
    };
    // The hung server is given up on quickly. The others answer at once; a short time-out would
    // turn a late answer on a loaded machine into another error.
    const auto answering = settings.chat_timeout;
    for (const auto& c : cases) {
        bed.set("FAKE_LLAMA_SERVER_MODE", c.mode);
        // Only the hanging case gets 300 ms; the others keep the long time-out.
        settings.chat_timeout = c.hangs ? std::chrono::milliseconds(300) : answering;
        // Each case gets its own port and its own manager.
        settings.port = free_loopback_port();
        auto manager = make_manager();
        ASSERT_TRUE(manager->ensure_running("phi-3-mini.gguf", false)) << c.mode;
        auto answer = manager->complete("rules", "some dictated words");
        ASSERT_FALSE(answer) << c.mode;
        // Only the start of each message is compared, since the parse error and the hang add
        // detail after it.
        EXPECT_THAT(answer.error().message, testing::StartsWith(c.error_start)) << c.mode;
    }
}

TEST_F(LlmServerManagerTest, AnotherProcessOnThePortGetsNothing)
{
    // A stand-in we start ourselves plays a stranger listening on the port.
    ChildSpec launch;
    launch.program = fs::path(VELMORIN_FAKES_DIR) / "llama-server";
    launch.arguments = { "--port", std::to_string(settings.port) };
    launch.environment = inherited_environment();
    auto stranger = spawn_child(std::move(launch));
    ASSERT_TRUE(stranger);
    // Waits until the stranger is listening on the port.
    ASSERT_TRUE(wait_until([&] { return !loopback_port_free(settings.port); }));

    auto manager = make_manager();
    // Before any start, the manager neither calls the stranger healthy nor gets an answer from it.
    EXPECT_FALSE(manager->is_healthy());
    EXPECT_FALSE(manager->complete("rules", "secret dictation"));

    // The port is taken: no server of ours starts, and nothing is sent there.
    auto result = manager->ensure_running("phi-3-mini.gguf", false);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().message, HasSubstr("in use by another program"));
    // The only start event is the stranger's own, so the manager spawned nothing.
    EXPECT_EQ(events_of(bed.server_record(), "start").size(), 1u);
    EXPECT_TRUE(events_of(bed.server_record(), "chat").empty());
    // No health check and no chat reached the stranger, so the manager sent it nothing at all.
    EXPECT_TRUE(events_of(bed.server_record(), "health").empty());
}

// The program as users install it: by `cmake --install` into a staging root, and as the Debian
// package that CPack makes, extracted with dpkg-deb. Each copy starts without a display from the
// link on its PATH, finds its engines and its notices in its own folder, and says which kind of
// build it is. Nothing is installed into the machine's own folders.

#include "modules/files/side_programs.h"
#include "modules/llm_server/llm_model_files.h"
#include "platform/child_process.h"
#include "shell/http_client.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

using namespace velmorin;
using namespace velmorin::test_support;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::IsSupersetOf;
using testing::Not;
namespace fs = std::filesystem;

namespace {

const fs::path FAKES_DIR = VELMORIN_FAKES_DIR;
const fs::path BUILD_DIR = FAKES_DIR.parent_path().parent_path();
const fs::path SOURCE_DIR = VELMORIN_SOURCE_DIR;
const char* const ENGINES[] = { "whisper-cli", "llama-server", "llama-cli", "llama-completion" };
// Installing, packaging and a cold start of the program take minutes on a loaded machine.
constexpr auto GENEROUS = 300s;

struct Ran {
    int status = -1;
    std::string output;
};

Ran run(const fs::path& program, std::vector<std::string> arguments,
    Environment environment = inherited_environment())
{
    auto child = spawn_child(
        { .program = program, .arguments = std::move(arguments), .environment = std::move(environment) });
    if (!child)
        return { -1, child.error().message };
    auto status = (*child)->wait_for_exit(GENEROUS);
    return { status.value_or(-1), (*child)->stdout_text() + (*child)->stderr_text() };
}

// Width and height from a PNG file's header; zeros when it is no PNG.
std::pair<int, int> png_size(const fs::path& file)
{
    const std::string bytes = read_file(file);
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0
        || bytes.compare(12, 4, "IHDR") != 0)
        return { 0, 0 };
    auto number = [&](std::size_t at) {
        int value = 0;
        for (std::size_t i = at; i < at + 4; ++i)
            value = value * 256 + static_cast<unsigned char>(bytes[i]);
        return value;
    };
    return { number(16), number(20) };
}

// Checks the files every installation holds, under its prefix `root`, and that the engines built
// in this build folder came along.
void expect_installed_layout(const fs::path& root)
{
    const fs::path program_dir = root / "lib" / "velmorin";
    EXPECT_TRUE(fs::is_symlink(root / "bin" / "velmorin"));
    EXPECT_EQ(fs::canonical(root / "bin" / "velmorin"), fs::canonical(program_dir / "velmorin"));
    EXPECT_TRUE(fs::is_regular_file(program_dir / "THIRD_PARTY_NOTICES.txt"));
    EXPECT_TRUE(fs::is_regular_file(root / "share" / "applications" / "velmorin.desktop"));
    for (int size : { 32, 128, 256 }) {
        const std::string folder = std::to_string(size) + "x" + std::to_string(size);
        EXPECT_EQ(png_size(root / "share" / "icons" / "hicolor" / folder / "apps" / "velmorin.png"),
            std::make_pair(size, size))
            << folder;
    }
    EXPECT_TRUE(
        fs::is_regular_file(root / "share" / "icons" / "hicolor" / "scalable" / "apps" / "velmorin.svg"));
    EXPECT_EQ(read_file(root / "share" / "doc" / "velmorin" / "copyright"),
        read_file(SOURCE_DIR / "app" / "license.txt"));
    // Only a release folder of the self-updater carries it; a package manager replaces these files.
    EXPECT_FALSE(fs::exists(program_dir / ".velmorin-release"));
    for (const char* engine : ENGINES) {
        auto name = triple_file_name(engine);
        if (!fs::exists(BUILD_DIR / "src" / "bin" / name)) {
            ADD_FAILURE() << engine << " is not built into " << BUILD_DIR / "src" / "bin"
                          << ": run scripts/install-engines first";
            continue;
        }
        auto installed = program_dir / "bin" / name;
        EXPECT_EQ(::access(installed.c_str(), X_OK), 0) << installed;
    }
}

// The installed program started by its link on the PATH, without a display or a sound server,
// onboarded with the polish on and a language model present, so that a warm-up looks for
// llama-server; the desktop opener is the stand-in, which notes what it was asked to open.
class InstalledProgram {
public:
    explicit InstalledProgram(const fs::path& root)
        : m_output(m_home.root() / "program.txt")
        , m_opened(m_home.root() / "opened.json")
    {
        const fs::path data = m_home.home() / ".velmorin";
        write_file(
            data / "config.json", read_file(SOURCE_DIR / "tests" / "fixtures" / "onboarded_config.json"));
        write_file(data / "models" / "phi-3-mini.gguf", "");
        fs::resize_file(data / "models" / "phi-3-mini.gguf", MIN_LLM_MODEL_BYTES);
        const fs::path opener = m_home.root() / "opener";
        fs::create_directories(opener);
        fs::create_symlink(FAKES_DIR / "xdg-open", opener / "xdg-open");

        Environment environment
            = { { "HOME", m_home.home().string() }, { "XDG_DATA_HOME", m_home.data_home().string() },
                  { "XDG_CONFIG_HOME", (m_home.root() / "config").string() },
                  { "XDG_RUNTIME_DIR", m_home.root().string() },
                  { "PULSE_SERVER", "unix:" + (m_home.root() / "no-sound-server").string() },
                  { "VELMORIN_OPEN_LOG", m_opened.string() },
                  { "PATH", opener.string() + ":" + inherited_path_list(inherited_environment()) } };
        auto child = spawn_child({ .program = root / "bin" / "velmorin",
            .environment = std::move(environment),
            .output_file = m_output });
        if (!child) {
            ADD_FAILURE() << child.error().message;
            return;
        }
        m_child = std::move(*child);
        wait_until(
            [&] {
                std::string text = read_file(m_output);
                auto at = text.find("[Shell] main: ");
                if (at == std::string::npos || text.find('\n', at) == std::string::npos)
                    return false;
                std::string url = text.substr(at + 14, text.find('\n', at) - at - 14);
                m_base = url.substr(0, url.find("/#"));
                m_key = url.substr(url.find("key=") + 4);
                return true;
            },
            GENEROUS);
    }

    bool started() const { return !m_base.empty(); }
    std::string output() const { return read_file(m_output); }

    // The command as the page calls it from the main window.
    HttpResponse call(const std::string& name, const std::string& body = "{}") const
    {
        std::string encoded;
        for (char c : name)
            encoded += c == ':' ? "%3A" : c == '|' ? "%7C" : std::string(1, c);
        return http_request("POST", m_base + "/ipc/" + encoded,
            { "Authorization: Bearer " + m_key, "Content-Type: application/json" }, body);
    }

    // The file the About tab's notices open from, as the desktop opener was asked for it.
    fs::path opened_notices() const
    {
        wait_until([&] { return fs::exists(m_opened); }, GENEROUS);
        auto line = nlohmann::json::parse(read_file(m_opened), nullptr, false);
        return line.is_array() && line.size() == 2 ? fs::path(line[1].get<std::string>()) : fs::path();
    }

    // Asks for the language model's warm-up and waits for the program to say where it found
    // llama-server.
    std::string llama_server_found() const
    {
        call("warm_llm");
        const std::string found = "Found llama-server at ";
        std::string path;
        wait_until(
            [&] {
                std::string text = output();
                auto at = text.find(found);
                if (at == std::string::npos)
                    return false;
                auto end = text.find_first_of(" \n", at + found.size());
                path = text.substr(at + found.size(), end - at - found.size());
                return true;
            },
            GENEROUS);
        return path;
    }

private:
    TempHome m_home;
    fs::path m_output;
    fs::path m_opened;
    std::unique_ptr<Child> m_child;
    std::string m_base;
    std::string m_key;
};

// Checks what every installed copy does from its own folder.
void expect_runs_from_its_folder(const InstalledProgram& program, const fs::path& root)
{
    const fs::path program_dir = fs::canonical(root / "lib" / "velmorin");
    EXPECT_EQ(program.llama_server_found(), (program_dir / "bin" / triple_file_name("llama-server")).string())
        << program.output();
    auto notices = program.call("open_third_party_notices");
    EXPECT_EQ(notices.status, 200) << notices.body;
    EXPECT_EQ(program.opened_notices(), program_dir / "THIRD_PARTY_NOTICES.txt");
}

std::vector<std::string> package_names(const std::string& depends)
{
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at < depends.size()) {
        auto end = depends.find_first_of(",|", at);
        std::string entry = depends.substr(at, end == std::string::npos ? std::string::npos : end - at);
        auto first = entry.find_first_not_of(" \n");
        if (first != std::string::npos)
            names.push_back(entry.substr(first, entry.find_first_of(" (\n", first) - first));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return names;
}

} // namespace

TEST(Package, AnInstallFromSourceRunsFromItsOwnFolderAndIsNoPackage)
{
    TempHome staging;
    Environment environment = inherited_environment();
    environment["DESTDIR"] = staging.root().string();
    auto installed
        = run(VELMORIN_CMAKE, { "--install", BUILD_DIR.string(), "--prefix", "/usr" }, environment);
    ASSERT_EQ(installed.status, 0) << installed.output;
    const fs::path root = staging.root() / "usr";
    expect_installed_layout(root);

    InstalledProgram program(root);
    ASSERT_TRUE(program.started()) << program.output();
    auto kind = program.call("plugin:app|bundle_type");
    EXPECT_EQ(kind.status, 200);
    EXPECT_EQ(kind.body, "null");
    expect_runs_from_its_folder(program, root);
}

TEST(Package, TheDebianPackageRunsFromItsOwnFolderAndLeavesUpdatesToThePackageManager)
{
    TempHome work;
    auto made = run(VELMORIN_CPACK,
        { "--config", (BUILD_DIR / "CPackConfig.cmake").string(), "-B", work.root().string() });
    ASSERT_EQ(made.status, 0) << made.output;
    fs::path package;
    for (const auto& entry : fs::directory_iterator(work.root())) {
        if (entry.path().extension() == ".deb")
            package = entry.path();
    }
    ASSERT_FALSE(package.empty()) << made.output;

    // Its libraries come from the binaries; the opener is named by hand.
    auto depends = run("/usr/bin/dpkg-deb", { "--field", package.string(), "Depends" });
    ASSERT_EQ(depends.status, 0) << depends.output;
    EXPECT_THAT(package_names(depends.output),
        IsSupersetOf(
            { "libwebkit2gtk-4.1-0", "libmicrohttpd12", "libpulse0", "libgtk-3-0", "libayatana-appindicator3-1",
                "libsqlite3-0", "libmpg123-0", "libx11-6", "libxtst6", "xdg-utils" }))
        << depends.output;
    auto listing = run("/usr/bin/dpkg-deb", { "--contents", package.string() });
    ASSERT_EQ(listing.status, 0) << listing.output;
    EXPECT_THAT(listing.output, Not(HasSubstr("whisper-cuda")));

    auto extracted
        = run("/usr/bin/dpkg-deb", { "--extract", package.string(), (work.root() / "root").string() });
    ASSERT_EQ(extracted.status, 0) << extracted.output;
    const fs::path root = work.root() / "root" / "usr";
    expect_installed_layout(root);
    auto valid = run("/usr/bin/desktop-file-validate",
        { (root / "share" / "applications" / "velmorin.desktop").string() });
    EXPECT_EQ(valid.status, 0) << valid.output;

    // Settings beside the program that would point the self-updater somewhere are not read.
    write_file(root / "lib" / "velmorin" / "updater.json",
        R"({"endpoints": ["https://127.0.0.1:9/latest.json"], "pubkey": "a2V5"})");
    InstalledProgram program(root);
    ASSERT_TRUE(program.started()) << program.output();
    auto kind = program.call("plugin:app|bundle_type");
    EXPECT_EQ(kind.status, 200);
    EXPECT_EQ(kind.body, "\"deb\"");
    auto check = program.call("plugin:updater|check");
    EXPECT_EQ(check.status, 400);
    EXPECT_EQ(check.body, "\"Updates are not configured in this build.\"");
    expect_runs_from_its_folder(program, root);
}

#include "models/download_events.h"
#include "models/model_file_server.h"
#include "modules/files/data_folders.h"
#include "modules/models/model_catalogue.h"
#include "modules/models/model_licences.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <set>

using namespace velmorin;
using namespace velmorin::test_support;
namespace fs = std::filesystem;

namespace {

void sparse_file(const fs::path& path, std::uintmax_t size)
{
    write_file(path, "");
    fs::resize_file(path, size);
}

// A model site that answers every path with a 10 MiB body of the right format, except that it
// has no "ggml-.bin", and notes the paths it was asked for.
class NotingModelSite {
public:
    std::string site() const { return m_server.site(); }
    std::vector<std::string> asked()
    {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_asked;
    // Last, so that it stops before what it writes to goes.
    ModelFileServer m_server{ [this](const std::string& path, ModelFileConnection& connection) {
        {
            std::lock_guard lock(m_mutex);
            m_asked.push_back(path);
        }
        if (path.ends_with("/ggml-.bin"))
            connection.send(response_head("404 Not Found", "0"));
        else if (path.find("/ggml-") != std::string::npos)
            serve_body(connection, 10'485'760, ModelFileConnection::GGML_MAGIC);
        else
            serve_body(connection, 10'485'760);
    } };
};

} // namespace

TEST(ModelCatalogue, AddressesAreFormedOnTheConfiguredSite)
{
    EXPECT_EQ(whisper_model_address("small"),
        "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-small.bin");
    EXPECT_EQ(whisper_model_address("large-v3", "http://127.0.0.1:9"),
        "http://127.0.0.1:9/ggerganov/whisper.cpp/resolve/main/ggml-large-v3.bin");
    // Free text from the page stays inside its one segment of the path.
    EXPECT_EQ(whisper_model_address("a b?c#d%"),
        "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-a%20b%3Fc%23d%25.bin");

    const std::pair<std::string_view, std::string_view> expected[] = {
        { "phi-3-mini.gguf",
            "https://huggingface.co/microsoft/Phi-3-mini-4k-instruct-gguf/resolve/main/"
            "Phi-3-mini-4k-instruct-q4.gguf" },
        { "gemma-2-2b.gguf",
            "https://huggingface.co/bartowski/gemma-2-2b-it-GGUF/resolve/main/gemma-2-2b-it-Q4_K_M.gguf" },
        { "llama-3-8b.gguf",
            "https://huggingface.co/lmstudio-community/Meta-Llama-3-8B-Instruct-GGUF/resolve/main/"
            "Meta-Llama-3-8B-Instruct-Q4_K_M.gguf" },
        { "mistral-nemo-12b.gguf",
            "https://huggingface.co/bartowski/Mistral-Nemo-Instruct-2407-GGUF/resolve/main/"
            "Mistral-Nemo-Instruct-2407-Q4_K_M.gguf" },
    };
    ASSERT_EQ(std::size(LLM_CATALOGUE), std::size(expected));
    std::set<std::string_view> accounts;
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(LLM_CATALOGUE[i].key, expected[i].first);
        EXPECT_EQ(llm_model_address(LLM_CATALOGUE[i]), expected[i].second);
        accounts.insert(LLM_CATALOGUE[i].account);
    }
    EXPECT_EQ(accounts.size(), 3u);
    EXPECT_EQ(LLM_CATALOGUE[1].account, LLM_CATALOGUE[3].account);
    EXPECT_FALSE(accounts.contains(SPEECH_MODEL_ACCOUNT));
}

TEST(ModelCatalogue, TheSiteComesFromHfEndpointWhenItIsSet)
{
    const struct {
        std::optional<std::string> endpoint;
        std::string site;
    } cases[] = {
        { std::nullopt, "https://huggingface.co" },
        { "", "https://huggingface.co" },
        { "http://127.0.0.1:8080", "http://127.0.0.1:8080" },
        { "https://mirror.example/", "https://mirror.example" },
        { "https://mirror.example/hf//", "https://mirror.example/hf" },
        { "http://mirror.example/a/b", "http://mirror.example/a/b" },
    };
    for (const auto& c : cases) {
        ScopedEnvironment environment;
        environment.set("HF_ENDPOINT", c.endpoint);
        EXPECT_EQ(model_site(), c.site) << c.endpoint.value_or("(unset)");
    }
}

TEST(ModelCatalogue, DownloadsWithoutAGivenSiteGoToHfEndpointBelowItsPath)
{
    TempHome home;
    NotingModelSite server;
    ScopedEnvironment environment;
    environment.set("HF_ENDPOINT", server.site() + "/mirror/");

    download_whisper_model(download_sink(), "base-q8_0");
    EXPECT_EQ(finished_download("base-q8_0").back().name, "download-complete");
    download_llm_model(download_sink(), "phi-3-mini.gguf");
    EXPECT_EQ(finished_download("phi-3-mini.gguf").back().name, "download-complete");
    EXPECT_TRUE(whisper_model_present("base-q8_0"));
    EXPECT_EQ(fs::file_size(data_dir() / "models" / "phi-3-mini.gguf"), 10'485'760u);

    EXPECT_EQ(server.asked(),
        (std::vector<std::string>{ "/mirror/ggerganov/whisper.cpp/resolve/main/ggml-base-q8_0.bin",
            "/mirror/microsoft/Phi-3-mini-4k-instruct-gguf/resolve/main/Phi-3-mini-4k-instruct-q4.gguf" }));
}

TEST(ModelCatalogue, SpeechModelsCarryTheirPublishedSumAndASizeBound)
{
    // The offered sizes all have a published checksum.
    for (std::string_view size : { "tiny", "base", "small", "medium", "large-v3" }) {
        auto check = speech_model_check(size);
        EXPECT_EQ(check.format, ModelFormat::Ggml);
        ASSERT_TRUE(check.sha1) << size;
        EXPECT_EQ(check.sha1->size(), 40u);
        EXPECT_LT(check.max_bytes, MAX_UNLISTED_MODEL_BYTES);
    }
    EXPECT_EQ(speech_model_check("large-v3").sha1, "ad82bf6a9043ceed055076d0fd39f5f186ff8062");
    // 2.9 GiB in the table: the file itself is 3,095,033,483 bytes.
    EXPECT_GT(speech_model_check("large-v3").max_bytes, 3'095'033'483u);
    auto unlisted = speech_model_check("Large-v3");
    EXPECT_FALSE(unlisted.sha1);
    EXPECT_EQ(unlisted.max_bytes, MAX_UNLISTED_MODEL_BYTES);
    EXPECT_EQ(llm_model_check().format, ModelFormat::Gguf);
}

TEST(ModelCatalogue, OnlyTheExactKeyBelongsToTheCatalogue)
{
    EXPECT_EQ(find_catalogue_entry("llama-3-8b.gguf"), &LLM_CATALOGUE[2]);
    for (std::string_view name :
        { "Phi-3-mini.gguf", "phi-3-mini", "phi-3-mini.gguf ", "", "../phi-3-mini.gguf" })
        EXPECT_EQ(find_catalogue_entry(name), nullptr) << name;
}

TEST(ModelCatalogue, SpeechModelIsPresentAsARegularFileOfTenMebibytesInTheDataFolder)
{
    const struct {
        std::string size;
        std::function<void(const fs::path& data)> setup;
        bool present;
    } cases[] = {
        { "exact", [](const fs::path& data) { sparse_file(data / "ggml-exact.bin", 10'485'760); }, true },
        { "short", [](const fs::path& data) { sparse_file(data / "ggml-short.bin", 10'485'759); }, false },
        { "folder", [](const fs::path& data) { fs::create_directories(data / "ggml-folder.bin"); }, false },
        { "sub", [](const fs::path& data) { sparse_file(data / "models" / "ggml-sub.bin", 20'000'000); },
            false },
        { "link",
            [](const fs::path& data) {
                sparse_file(data / "elsewhere.bin", 10'485'760);
                fs::create_symlink(data / "elsewhere.bin", data / "ggml-link.bin");
            },
            true },
        { "absent", [](const fs::path&) {}, false },
        // What a name with a separator would reach must never be looked at.
        { "../escape", [](const fs::path& data) { sparse_file(data / "ggml-.." / "escape.bin", 10'485'760); },
            false },
        { "x/../../big",
            [](const fs::path& data) { sparse_file(data.parent_path() / "big.bin", 10'485'760); }, false },
    };
    for (const auto& c : cases) {
        TempHome home;
        c.setup(data_dir());
        EXPECT_EQ(whisper_model_present(c.size), c.present) << c.size;
    }
}

TEST(ModelCatalogue, DownloadsFetchTheFormedAddressIntoTheModelsPlace)
{
    TempHome home;
    NotingModelSite server;
    ASSERT_TRUE(accept_licence("gemma-2-2b.gguf"));

    download_whisper_model(download_sink(), "tiny-q5_1", server.site());
    EXPECT_EQ(finished_download("tiny-q5_1").back().name, "download-complete");
    EXPECT_TRUE(whisper_model_present("tiny-q5_1"));
    // A listed size must be the very file whisper.cpp publishes.
    download_whisper_model(download_sink(), "tiny", server.site());
    EXPECT_EQ(finished_download("tiny").back().payload["message"],
        "Downloaded file for tiny does not match its published checksum. Download aborted.");
    EXPECT_FALSE(whisper_model_present("tiny"));

    download_llm_model(download_sink(), "gemma-2-2b.gguf", server.site());
    EXPECT_EQ(finished_download("gemma-2-2b.gguf").back().name, "download-complete");
    EXPECT_EQ(fs::file_size(data_dir() / "models" / "gemma-2-2b.gguf"), 10'485'760u);

    // An empty size is no name error: the site answers that it has no such file.
    download_whisper_model(download_sink(), "", server.site());
    EXPECT_EQ(finished_download("").back().payload["message"],
        "Couldn't reach the download server. Check your internet connection and try again.");

    EXPECT_EQ(server.asked(),
        (std::vector<std::string>{ "/ggerganov/whisper.cpp/resolve/main/ggml-tiny-q5_1.bin",
            "/ggerganov/whisper.cpp/resolve/main/ggml-tiny.bin",
            "/bartowski/gemma-2-2b-it-GGUF/resolve/main/gemma-2-2b-it-Q4_K_M.gguf",
            "/ggerganov/whisper.cpp/resolve/main/ggml-.bin" }));
}

TEST(ModelCatalogue, RefusedDownloadsSendOnlyTheirErrorAndTouchNoFile)
{
    const std::string licence = "Accept this model's licence before downloading it.";
    const struct {
        bool speech;
        std::string name;
        std::string message;
    } cases[] = {
        { false, "gemma-2-2b.gguf", licence },
        { false, "llama-3-8b.gguf", licence },
        { false, "Phi-3-mini.gguf", "Unknown model Phi-3-mini.gguf." },
        { false, "../config.json", "Unknown model ../config.json." },
        { true, "../config.json", "Unknown model ../config.json." },
        { true, "a\\b", "Unknown model a\\b." },
        { true, std::string("tiny\0x", 6), std::string("Unknown model tiny\0x.", 21) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        write_file(data_dir() / "config.json", "{}");
        auto before = download_sink().events().size();
        if (c.speech)
            download_whisper_model(download_sink(), c.name, "http://127.0.0.1:9");
        else
            download_llm_model(download_sink(), c.name, "http://127.0.0.1:9");

        auto events = download_events(c.name, before);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].name, "download-error");
        EXPECT_EQ(events[0].payload,
            (Json{ { "cancelled", false }, { "message", c.message }, { "model", c.name } }));
        EXPECT_FALSE(download_registered(c.name));
        EXPECT_EQ(read_file(data_dir() / "config.json"), "{}");
        std::set<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(data_dir())) {
            if (!fs::is_directory(entry.path()) || !fs::is_empty(entry.path()))
                files.insert(fs::relative(entry.path(), data_dir()));
        }
        EXPECT_EQ(files, std::set<fs::path>{ "config.json" });
    }
}

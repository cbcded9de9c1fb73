/*
 * Tests the model catalogue in four areas: how download addresses are formed on the configured
 * site, which checks each model gets, which names count as models, and how downloads of speech and
 * language models behave end to end. NotingModelSite is a loopback server that answers every path
 * with a 10 MiB body of the requested format and records each requested path. This lets tests
 * assert both the outcome and the exact addresses fetched. HF_ENDPOINT is set per case through
 * ScopedEnvironment, and TempHome gives each case a fresh data folder. Download results are read
 * from the shared sink by model key, starting from an index taken just before the download when a
 * key is reused.
 */
#include "models/download_events.h"
#include "models/model_file_server.h"
#include "modules/files/data_folders.h"
#include "modules/models/model_catalogue.h"
#include "modules/models/model_licences.h"
#include "support/temp_home.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <set>

using namespace velmorin;
using namespace velmorin::test_support;
namespace fs = std::filesystem;

namespace {

// resize_file extends the empty file to `size` without writing data, so the 10 MiB and 20 MB cases
// cost almost no disk.
void sparse_file(const fs::path& path, std::uintmax_t size)
{
    write_file(path, "");
    fs::resize_file(path, size);
}

// 10 MiB exactly, 10,485,760 bytes. This is also the size that whisper_model_present accepts in
// the presence test.
constexpr std::uint64_t MODEL_BYTES = 10'485'760;

// The SHA-256 of the language model NotingModelSite serves, as "X-Linked-Etag" carries it.
std::string served_llm_etag()
{
    // Rebuilds the served body byte by byte with the same body_byte function the server uses, so
    // the digest matches what the download will receive.
    std::string body(MODEL_BYTES, '\0');
    for (std::uint64_t i = 0; i < MODEL_BYTES; ++i)
        body[i] = ModelFileConnection::body_byte(i);
    // GLib returns the digest as lowercase hex. g_autofree releases it once it has been copied
    // into the returned string.
    g_autofree char* digest = g_compute_checksum_for_data(
        G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(body.data()), body.size());
    // Wrapped in quotes the way an ETag value is.
    return "\"" + std::string(digest) + "\"";
}

enum class Announces { Sha256, Nothing };

// A model site that answers every path with a 10 MiB body of the right format, except that it
// has no "ggml-.bin", and notes the paths it was asked for. Like the model host, it announces
// a language model's SHA-256, unless told not to.
class NotingModelSite {
public:
    explicit NotingModelSite(Announces announces = Announces::Sha256)
        : m_announces(announces)
    {
    }
    std::string site() const { return m_server.site(); }
    // Returns a copy taken under the lock, because the handler appends from the server's thread
    // while the test reads.
    std::vector<std::string> asked()
    {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }

private:
    Announces m_announces;
    std::mutex m_mutex;
    std::vector<std::string> m_asked;
    // Last, so that it stops before what it writes to goes.
    ModelFileServer m_server{ [this](const std::string& path, ModelFileConnection& connection) {
        {
            std::lock_guard lock(m_mutex);
            m_asked.push_back(path);
        }
        // The empty size name is refused with 404, any other speech name gets a body with the ggml
        // magic, and every remaining path counts as the language model.
        if (path.ends_with("/ggml-.bin")) {
            connection.send(response_head("404 Not Found", "0"));
        } else if (path.find("/ggml-") != std::string::npos) {
            serve_body(connection, MODEL_BYTES, ModelFileConnection::GGML_MAGIC);
        } else {
            // Computed once, on the first language-model request, and shared by every site in the
            // program, since all of them serve the same bytes.
            static const std::string etag = served_llm_etag();
            auto headers = m_announces == Announces::Sha256 ? "X-Linked-Etag: " + etag + "\r\n" : "";
            // The body is sent only if the head went out.
            if (connection.send(response_head("200 OK", std::to_string(MODEL_BYTES), headers)))
                connection.send_body(MODEL_BYTES);
        }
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
    // The table and the catalogue must have the same length, or the loop below would skip entries
    // or read past the table.
    ASSERT_EQ(std::size(LLM_CATALOGUE), std::size(expected));
    std::set<std::string_view> accounts;
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(LLM_CATALOGUE[i].key, expected[i].first);
        EXPECT_EQ(llm_model_address(LLM_CATALOGUE[i]), expected[i].second);
        accounts.insert(LLM_CATALOGUE[i].account);
    }
    // There are three accounts among four entries, entries 1 and 3 share one, and none is the
    // speech models' account.
    EXPECT_EQ(accounts.size(), 3u);
    EXPECT_EQ(LLM_CATALOGUE[1].account, LLM_CATALOGUE[3].account);
    EXPECT_FALSE(accounts.contains(SPEECH_MODEL_ACCOUNT));
}

TEST(ModelCatalogue, TheSiteComesFromHfEndpointWhenItIsSet)
{
    // Only a mirror may leave a language model's SHA-256 unannounced.
    constexpr auto host = AnnouncedSha256::Required;
    constexpr auto mirror = AnnouncedSha256::IfAnnounced;
    const struct {
        std::optional<std::string> endpoint;
        std::string site;
        AnnouncedSha256 llm_sha256;
    } cases[] = {
        { std::nullopt, "https://huggingface.co", host },
        { "", "https://huggingface.co", host },
        { "/", "https://huggingface.co", host },
        { "http://127.0.0.1:8080", "http://127.0.0.1:8080", mirror },
        { "https://mirror.example/", "https://mirror.example", mirror },
        { "https://mirror.example/hf//", "https://mirror.example/hf", mirror },
        { "http://mirror.example/a/b", "http://mirror.example/a/b", mirror },
    };
    for (const auto& c : cases) {
        // A fresh ScopedEnvironment is made inside the loop, so each case sets the variable on its
        // own.
        ScopedEnvironment environment;
        environment.set("HF_ENDPOINT", c.endpoint);
        EXPECT_EQ(model_site(), c.site) << c.endpoint.value_or("(unset)");
        EXPECT_EQ(llm_model_check().announced_sha256, c.llm_sha256) << c.endpoint.value_or("(unset)");
    }
}

TEST(ModelCatalogue, DownloadsWithoutAGivenSiteGoToHfEndpointBelowItsPath)
{
    TempHome home;
    // A mirror that announces no checksum: the language model still passes on its magic and size.
    NotingModelSite server(Announces::Nothing);
    ScopedEnvironment environment;
    // The trailing slash is dropped, so request paths start with "/mirror/" and not "/mirror//".
    environment.set("HF_ENDPOINT", server.site() + "/mirror/");

    // The stand-in's speech model cannot have whisper.cpp's bytes; it was asked for all the same.
    download_whisper_model(download_sink(), "base");
    // The speech model still fails its published checksum, but its request below shows it went to
    // the mirror.
    EXPECT_EQ(finished_download("base").back().payload["message"],
        "Downloaded file for base does not match its published checksum. Download aborted.");
    download_llm_model(download_sink(), "phi-3-mini.gguf");
    EXPECT_EQ(finished_download("phi-3-mini.gguf").back().name, "download-complete");
    EXPECT_EQ(fs::file_size(data_dir() / "models" / "phi-3-mini.gguf"), MODEL_BYTES);

    // Exactly two requests, in order, each prefixed by the mirror's path.
    EXPECT_EQ(server.asked(),
        (std::vector<std::string>{ "/mirror/ggerganov/whisper.cpp/resolve/main/ggml-base.bin",
            "/mirror/microsoft/Phi-3-mini-4k-instruct-gguf/resolve/main/Phi-3-mini-4k-instruct-q4.gguf" }));
}

TEST(ModelCatalogue, ALanguageModelNeedsTheSha256OfTheModelHostButNotOfAMirror)
{
    const struct {
        std::string label;
        bool mirror; // HF_ENDPOINT names the site
        Announces announces;
        bool completes;
    } cases[] = {
        { "host announcing", false, Announces::Sha256, true },
        { "host silent", false, Announces::Nothing, false },
        { "mirror announcing", true, Announces::Sha256, true },
        { "mirror silent", true, Announces::Nothing, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempHome home;
        NotingModelSite server(c.announces);
        ScopedEnvironment environment;
        // The host cases leave HF_ENDPOINT unset and pass the site explicitly; an explicitly
        // passed site still needs the announced SHA-256.
        environment.set("HF_ENDPOINT", c.mirror ? std::optional(server.site()) : std::nullopt);
        // The sink is shared by every test and this key repeats across cases, so only events after
        // this index belong to this case.
        auto before = download_sink().events().size();
        if (c.mirror)
            download_llm_model(download_sink(), "phi-3-mini.gguf");
        else
            download_llm_model(download_sink(), "phi-3-mini.gguf", server.site());
        auto events = finished_download("phi-3-mini.gguf", before);
        auto model = data_dir() / "models" / "phi-3-mini.gguf";
        if (c.completes) {
            EXPECT_EQ(events.back().name, "download-complete");
            EXPECT_EQ(fs::file_size(model), MODEL_BYTES);
        } else {
            EXPECT_EQ(events.back().payload["message"],
                "The download server announced no checksum for phi-3-mini.gguf. Download aborted.");
            EXPECT_FALSE(fs::exists(model));
            // Nothing partial is left behind either.
            EXPECT_FALSE(fs::exists(fs::path(model) += ".part"));
        }
        // One request in every case: a silent host is refused after the single answer, with no
        // retry.
        EXPECT_EQ(server.asked().size(), 1u);
    }
}

TEST(ModelCatalogue, SpeechModelsCarryTheirPublishedSumAndASizeBound)
{
    // The offered sizes all have a published checksum.
    for (std::string_view size : { "tiny", "base", "small", "medium", "large-v3" }) {
        auto check = speech_model_check(size);
        ASSERT_TRUE(check) << size;
        EXPECT_EQ(check->format, ModelFormat::Ggml);
        ASSERT_TRUE(check->sha1) << size;
        // Forty hex characters, the length of a SHA-1 digest.
        EXPECT_EQ(check->sha1->size(), 40u);
        // Every listed size gets a tighter bound than the one used for unlisted models.
        EXPECT_LT(check->max_bytes, MAX_UNLISTED_MODEL_BYTES);
    }
    EXPECT_EQ(speech_model_check("large-v3")->sha1, "ad82bf6a9043ceed055076d0fd39f5f186ff8062");
    // 2.9 GiB in the table: the file itself is 3,095,033,483 bytes.
    EXPECT_GT(speech_model_check("large-v3")->max_bytes, 3'095'033'483u);
    // A size without a published checksum is no model the program knows.
    for (std::string_view size : { "Large-v3", "xyz", "tiny-q5_1", "" })
        EXPECT_FALSE(speech_model_check(size)) << size;
    EXPECT_EQ(llm_model_check().format, ModelFormat::Gguf);
}

TEST(ModelCatalogue, OnlyTheExactKeyBelongsToTheCatalogue)
{
    // Returns a pointer into LLM_CATALOGUE itself. The rejected names show that case, spacing, a
    // missing extension and a path prefix all fail.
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
                // The link target lies outside the ggml- name pattern, so only following the link
                // can find it.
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
        // The setup writes into the data folder of this case's fresh TempHome.
        c.setup(data_dir());
        EXPECT_EQ(whisper_model_present(c.size), c.present) << c.size;
    }
}

TEST(ModelCatalogue, DownloadsFetchTheFormedAddressIntoTheModelsPlace)
{
    TempHome home;
    NotingModelSite server;
    // gemma needs its licence accepted. The refusal test shows that starting it without acceptance
    // fails.
    ASSERT_TRUE(accept_licence("gemma-2-2b.gguf"));

    // A listed size must be the very file whisper.cpp publishes.
    download_whisper_model(download_sink(), "tiny", server.site());
    EXPECT_EQ(finished_download("tiny").back().payload["message"],
        "Downloaded file for tiny does not match its published checksum. Download aborted.");
    // The failed download leaves no model behind.
    EXPECT_FALSE(whisper_model_present("tiny"));

    download_llm_model(download_sink(), "gemma-2-2b.gguf", server.site());
    EXPECT_EQ(finished_download("gemma-2-2b.gguf").back().name, "download-complete");
    EXPECT_EQ(fs::file_size(data_dir() / "models" / "gemma-2-2b.gguf"), MODEL_BYTES);

    // The served paths carry no site prefix because the site was passed directly.
    EXPECT_EQ(server.asked(),
        (std::vector<std::string>{ "/ggerganov/whisper.cpp/resolve/main/ggml-tiny.bin",
            "/bartowski/gemma-2-2b-it-GGUF/resolve/main/gemma-2-2b-it-Q4_K_M.gguf" }));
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
        // Sizes that whisper.cpp publishes no checksum for, so that nothing could check them.
        { true, "xyz", "Unknown model xyz." },
        { true, "tiny-q5_1", "Unknown model tiny-q5_1." },
        { true, "Tiny", "Unknown model Tiny." },
        { true, "", "Unknown model ." },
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

        // Exactly one event, the error, with no start event before it.
        auto events = download_events(c.name, before);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].name, "download-error");
        EXPECT_EQ(events[0].payload,
            (Json{ { "cancelled", false }, { "message", c.message }, { "model", c.name } }));
        // A refused key must not stay registered, or a later real download of it would be ignored.
        EXPECT_FALSE(download_registered(c.name));
        EXPECT_EQ(read_file(data_dir() / "config.json"), "{}");
        // Collects files and non-empty folders. Empty folders are tolerated, but any file other
        // than config.json fails the case.
        std::set<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(data_dir())) {
            if (!fs::is_directory(entry.path()) || !fs::is_empty(entry.path()))
                files.insert(fs::relative(entry.path(), data_dir()));
        }
        EXPECT_EQ(files, std::set<fs::path>{ "config.json" });
    }
}

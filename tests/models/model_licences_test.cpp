/*
 * Tests the licence record kept for licence-bound models: the exact text it is written as, a
 * strict reader that turns any damaged file into the empty record, the check of one model against
 * the current terms, and the file-backed accept, decline and notice calls. Tests that touch the
 * file get a throwaway home from TempHome, whose .velmorin folder holds model_licences.json.
 * Status calls take a ModelInstalled predicate made by installed(). The failure tests put a folder
 * or a looping link where the file belongs. They check that an unusable file is moved to a
 * .corrupt name before the next write, and that a move that fails is returned as an error.
 */
#include "modules/models/model_licences.h"
#include "support/temp_home.h"
#include "support/unreadable_files.h"

#include <gtest/gtest.h>
#include <set>

using namespace velmorin;
using velmorin::test_support::read_file;
using velmorin::test_support::take_every_kept_name;
using velmorin::test_support::TempHome;
using velmorin::test_support::write_file;

namespace {

// Builds the predicate that licence_status takes. It answers true only for a name held in the set,
// compared as an exact whole string, and it owns its own copy of the set.
ModelInstalled installed(std::set<std::string> models)
{
    return [models](std::string_view model) { return models.contains(std::string(model)); };
}

} // namespace

TEST(ModelLicences, WritesTheExactLayout)
{
    // Even an empty record writes all three keys, with null standing for a notice not yet seen.
    LicenceRecord empty;
    EXPECT_EQ(
        licences_text(empty), "{\n  \"accepted\": {},\n  \"declined\": [],\n  \"notice_seen\": null\n}");

    LicenceRecord full;
    // The second name holds a quote, so the writer must escape it as \" and the reader must undo
    // that. Accepted is a map, so it is written in key order, while declined stays in insertion
    // order ("llama…" before "a.gguf").
    full.accepted = { { "gemma-2-2b.gguf", "gemma-terms-2026-04-01" }, { "other\".gguf", "x" } };
    full.declined = { "llama-3-8b.gguf", "a.gguf" };
    full.notice_seen = "terms-2026-10-01";
    EXPECT_EQ(licences_text(full),
        "{\n"
        "  \"accepted\": {\n"
        "    \"gemma-2-2b.gguf\": \"gemma-terms-2026-04-01\",\n"
        "    \"other\\\".gguf\": \"x\"\n"
        "  },\n"
        "  \"declined\": [\n"
        "    \"llama-3-8b.gguf\",\n"
        "    \"a.gguf\"\n"
        "  ],\n"
        "  \"notice_seen\": \"terms-2026-10-01\"\n"
        "}");
    // Reading the written text back must give the same three fields.
    auto again = parse_licences(licences_text(full));
    EXPECT_EQ(again.accepted, full.accepted);
    EXPECT_EQ(again.declined, full.declined);
    EXPECT_EQ(again.notice_seen, full.notice_seen);
}

TEST(ModelLicences, ReaderToleratesOrderAndFormsButNotDamage)
{
    // Each case holds an input and the declined list expected from it. The loop also requires
    // every case to give no accepted entries and no notice.
    struct Case {
        const char* text;
        std::vector<std::string> declined; // expected; empty record for unusable files
        bool has_accepted = false;
    };
    // The first three inputs are usable: keys in any order, the two-element array form (accepted
    // object, then declined list), and unknown keys alongside a repeated entry within declined.
    // All the others fall back to the empty record: a top-level key given twice, a trailing comma,
    // an array longer than two, text after the value, a non-string in declined, a non-string
    // accepted value, a bare string and the last four byte-level inputs.
    const Case cases[] = {
        { R"({"declined": ["gemma-2-2b.gguf"]})", { "gemma-2-2b.gguf" } },
        { R"([{}, ["gemma-2-2b.gguf"]])", { "gemma-2-2b.gguf" } },
        { R"({"extra": {"a": [1]}, "declined": ["x", "x"], "notice_seen": null})", { "x", "x" } },
        { R"({"declined": ["x"], "declined": ["y"]})", {} },
        { R"({"declined": ["x"],})", {} },
        { R"([{}, ["x"], null, 4])", {} },
        { R"({"declined": ["x"]} trailing)", {} },
        { R"({"declined": [1]})", {} },
        { R"({"accepted": {"a": 1}, "declined": ["x"]})", {} },
        { R"("just text")", {} },
        { "\xEF\xBB\xBF{\"declined\": [\"x\"]}", {} },
        { "{\"declined\": [\"x\xC0\x80\"]}", {} },
        { "{\"extra\": \"\xED\xA0\x80\", \"declined\": [\"x\"]}", {} },
        { "{\"declined\": [\"x\"]}\xFF", {} },
    };
    for (const auto& c : cases) {
        auto record = parse_licences(c.text);
        EXPECT_EQ(record.declined, c.declined) << c.text;
        EXPECT_TRUE(record.accepted.empty()) << c.text;
        EXPECT_FALSE(record.notice_seen) << c.text;
    }
}

// A name repeated inside accepted keeps its last value and does not discard the file, unlike a
// repeated top-level key. A repeat inside an unknown key's object is tolerated too.
TEST(ModelLicences, AModelNamedTwiceInsideAcceptedKeepsTheLastTerms)
{
    auto record = parse_licences(
        R"({"accepted": {"gemma-2-2b.gguf": "old", "llama-3-8b.gguf": "l", "gemma-2-2b.gguf": "new"},)"
        R"( "declined": ["x"], "extra": {"k": 1, "k": 2}})");
    EXPECT_EQ(record.accepted,
        (std::map<std::string, std::string>{ { "gemma-2-2b.gguf", "new" }, { "llama-3-8b.gguf", "l" } }));
    EXPECT_EQ(record.declined, std::vector<std::string>{ "x" });
    // The same last-wins rule holds in the array form.
    EXPECT_EQ(parse_licences(R"([{"a": "1", "a": "2"}, ["x"]])").accepted.at("a"), "2");
}

TEST(ModelLicences, AcceptanceCountsOnlyForTheCurrentTerms)
{
    LicenceRecord record;
    // An empty record lets through names that are not licence-bound. A licence-bound name fails
    // until it is accepted.
    EXPECT_TRUE(licence_ok(record, "phi-3-mini.gguf"));
    EXPECT_TRUE(licence_ok(record, "mistral-nemo-12b.gguf"));
    EXPECT_FALSE(licence_ok(record, "gemma-2-2b.gguf"));
    EXPECT_TRUE(licence_ok(record, "Gemma-2-2b.gguf")); // only the exact name is licence-bound
    // Acceptance under an older terms id does not count. Only the id that accept_licence writes
    // does.
    record.accepted["gemma-2-2b.gguf"] = "gemma-terms-2025-01-01";
    EXPECT_FALSE(licence_ok(record, "gemma-2-2b.gguf"));
    record.accepted["gemma-2-2b.gguf"] = "gemma-terms-2026-04-01";
    EXPECT_TRUE(licence_ok(record, "gemma-2-2b.gguf"));
}

TEST(ModelLicences, ChoicesAreStoredReportedAndEnforced)
{
    TempHome home;
    auto file = home.home() / ".velmorin" / "model_licences.json";
    auto both = installed({ "gemma-2-2b.gguf", "llama-3-8b.gguf" });

    // In a fresh home both installed models are pending and the notice is due. With nothing
    // installed, nothing is pending and no notice is due.
    auto status = licence_status(both);
    EXPECT_EQ(licence_status_json(status).dump(),
        R"({"accepted":[],"declined":[],"pending_installed":["gemma-2-2b.gguf","llama-3-8b.gguf"],"notice_due":true})");
    EXPECT_EQ(licence_status_json(licence_status(installed({}))).dump(),
        R"({"accepted":[],"declined":[],"pending_installed":[],"notice_due":false})");
    // Undecided: usable, but not downloadable.
    EXPECT_TRUE(is_model_allowed("llama-3-8b.gguf"));

    // A second decline of the same model succeeds and still leaves one entry, as the file text
    // below shows.
    ASSERT_TRUE(decline_licence("llama-3-8b.gguf"));
    ASSERT_TRUE(decline_licence("llama-3-8b.gguf"));
    EXPECT_FALSE(is_model_allowed("llama-3-8b.gguf"));
    ASSERT_TRUE(accept_licence("gemma-2-2b.gguf"));
    // The saved file has exactly the licences_text layout, and the accepted model carries the
    // current terms id.
    EXPECT_EQ(read_file(file),
        "{\n  \"accepted\": {\n    \"gemma-2-2b.gguf\": \"gemma-terms-2026-04-01\"\n  },\n"
        "  \"declined\": [\n    \"llama-3-8b.gguf\"\n  ],\n  \"notice_seen\": null\n}");
    EXPECT_EQ(licence_status_json(licence_status(both)).dump(),
        R"({"accepted":["gemma-2-2b.gguf"],"declined":["llama-3-8b.gguf"],"pending_installed":[],"notice_due":false})");

    // Accepting a model that was declined removes it from the declined list.
    ASSERT_TRUE(accept_licence("llama-3-8b.gguf"));
    EXPECT_TRUE(is_model_allowed("llama-3-8b.gguf"));
    EXPECT_EQ(load_licences(file).declined.size(), 0u);

    // A name that is not licence-bound is refused by both accept and decline.
    auto refused = accept_licence("phi-3-mini.gguf");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "phi-3-mini.gguf does not require licence acceptance.");
    EXPECT_FALSE(decline_licence("phi-3-mini.gguf"));
}

TEST(ModelLicences, NoticeIsDueUntilAnsweredWhileSomethingIsPending)
{
    TempHome home;
    auto gemma = installed({ "gemma-2-2b.gguf" });
    EXPECT_TRUE(licence_status(gemma).notice_due);
    // Seeing the notice clears notice_due but leaves the model pending.
    ASSERT_TRUE(mark_licence_notice_seen());
    EXPECT_FALSE(licence_status(gemma).notice_due);
    EXPECT_EQ(licence_status(gemma).pending_installed, std::vector<std::string>{ "gemma-2-2b.gguf" });

    // A notice seen under an id other than the current one does not count, and acceptance under
    // old terms leaves the model pending.
    write_file(
        licences_path(), R"({"notice_seen": "terms-2025-01-01", "accepted": {"gemma-2-2b.gguf": "old"}})");
    EXPECT_TRUE(licence_status(gemma).notice_due);
}

TEST(ModelLicences, AnUnusableFileIsReplacedByTheNextChoiceAndSurvivesAFailedWrite)
{
    TempHome home;
    // A repeated top-level key makes the file unusable, so the next choice writes a record holding
    // only itself and drops both declined names.
    write_file(licences_path(), R"({"declined": ["x"], "declined": ["y"]})");
    ASSERT_TRUE(accept_licence("gemma-2-2b.gguf"));
    auto record = load_licences(licences_path());
    EXPECT_EQ(record.accepted.size(), 1u);
    EXPECT_TRUE(record.declined.empty());

    // A folder in the file's place that cannot be moved aside makes the write fail; the failure
    // is reported, not hidden.
    std::filesystem::remove(licences_path());
    std::filesystem::create_directories(licences_path() / "inside");
    take_every_kept_name(licences_path());
    auto failed = accept_licence("llama-3-8b.gguf");
    ASSERT_FALSE(failed);
    // The error names both the failed move and the system's reason for it.
    EXPECT_EQ(failed.error().message,
        "Could not save your licence choice: move model_licences.json to model_licences.json.corrupt: File "
        "exists");
    EXPECT_TRUE(std::filesystem::is_directory(licences_path() / "inside"));
}

TEST(ModelLicences, AFileThatCannotBeReadIsMovedAsideBeforeTheNextChoice)
{
    TempHome home;
    // A link that leads to itself fails to read also for root.
    std::filesystem::create_symlink("model_licences.json", licences_path());
    // An unreadable file reads as the empty record.
    EXPECT_TRUE(licence_status(installed({})).accepted.empty());
    testing::internal::CaptureStderr();
    ASSERT_TRUE(decline_licence("llama-3-8b.gguf"));
    ASSERT_TRUE(mark_licence_notice_seen());
    // Only one warning appears across the two writes. The first write moves the link aside, so the
    // second one reads the new file.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "settings: model_licences.json could not be read (open model_licences.json: Too many levels of "
        "symbolic links); its old content is kept in model_licences.json.corrupt\n");
    auto kept = licences_path().string() + ".corrupt";
    // The link itself is moved aside, not the target it points to.
    EXPECT_EQ(std::filesystem::read_symlink(kept), "model_licences.json");
    auto record = load_licences(licences_path());
    // Both choices survive in the fresh file.
    EXPECT_EQ(record.declined, std::vector<std::string>{ "llama-3-8b.gguf" });
    EXPECT_EQ(record.notice_seen, std::string(CURRENT_NOTICE_VERSION));
}

TEST(ModelLicences, AMissingFileIsTheEmptyRecordAndKeepsNothing)
{
    TempHome home;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(accept_licence("gemma-2-2b.gguf"));
    // A missing file gives no warning and leaves no .corrupt copy behind.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(std::filesystem::exists(licences_path().string() + ".corrupt"));
    EXPECT_EQ(load_licences(licences_path()).accepted.size(), 1u);
}

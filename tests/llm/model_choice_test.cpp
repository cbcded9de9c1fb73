/*
 * Tests how a language model file is chosen. Each choice function takes a ModelUsable predicate.
 * only() builds one from a fixed set, so the first two tests need no files. The last test uses the
 * overloads that look at model files in a temporary home and at the user's licence choices.
 */
#include "modules/llm/model_choice.h"
#include "modules/models/model_licences.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <set>

using namespace velmorin;

namespace {

ModelUsable only(std::set<std::string> models)
{
    // The set is captured by value, so the predicate keeps working after the argument is gone.
    return [models](std::string_view model) { return models.contains(std::string(model)); };
}

const std::set<std::string> ALL
    = { "phi-3-mini.gguf", "gemma-2-2b.gguf", "llama-3-8b.gguf", "mistral-nemo-12b.gguf" };

// Gives count copies of "w", each followed by a space.
std::string words(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "w ";
    return text;
}

} // namespace

TEST(ModelChoice, ResolveTakesTheCatalogueOrderForAutoAndNamesAsThemselves)
{
    // "auto" takes the first usable model in catalogue order, and a named model is returned as
    // itself if usable. Matching is case-sensitive, so "Auto" and "" resolve to nothing, as does
    // "auto" with nothing usable.
    EXPECT_EQ(resolve_llm_model("auto", only(ALL)), "phi-3-mini.gguf");
    EXPECT_EQ(
        resolve_llm_model("auto", only({ "llama-3-8b.gguf", "mistral-nemo-12b.gguf" })), "llama-3-8b.gguf");
    EXPECT_EQ(resolve_llm_model("mistral-nemo-12b.gguf", only(ALL)), "mistral-nemo-12b.gguf");
    EXPECT_EQ(resolve_llm_model("Auto", only(ALL)), std::nullopt);
    EXPECT_EQ(resolve_llm_model("", only(ALL)), std::nullopt);
    EXPECT_EQ(resolve_llm_model("auto", only({})), std::nullopt);
    EXPECT_EQ(named_llm_model("gemma-2-2b.gguf", only({ "phi-3-mini.gguf" })), std::nullopt);
}

TEST(ModelChoice, AutoPicksAPreferenceListFromTheRequest)
{
    struct Case {
        std::string text;
        const char* language;
        const char* style;
        AppCategory category;
        bool use_gpu;
        std::set<std::string> installed;
        std::optional<std::string> expected;
    };
    // Each request picks a preference list, and the first usable entry wins. Technical text
    // prefers llama. Hinglish, and German even without a GPU, prefer mistral, while the "auto"
    // language does not. Full emails switch from phi to llama at 35 words, and casual personal
    // text up to 20 words prefers gemma. When preferred models are absent the list falls through,
    // so chill "hi" takes phi without gemma, and an empty install gives nullopt.
    const Case cases[] = {
        { "x", "en", "technical", AppCategory::Other, true, ALL, "llama-3-8b.gguf" },
        { "x", "hinglish", "casual", AppCategory::Personal, true, ALL, "mistral-nemo-12b.gguf" },
        { "x", "de", "casual", AppCategory::Personal, false, ALL, "mistral-nemo-12b.gguf" },
        { "x", "auto", "professional", AppCategory::Work, false, ALL, "phi-3-mini.gguf" },
        { words(34), "en", "full_email", AppCategory::Email, true, ALL, "phi-3-mini.gguf" },
        { words(35), "en", "full_email", AppCategory::Email, true, ALL, "llama-3-8b.gguf" },
        { words(20), "en", "casual", AppCategory::Personal, true, ALL, "gemma-2-2b.gguf" },
        { words(21), "en", "casual", AppCategory::Personal, true, ALL, "phi-3-mini.gguf" },
        { words(10), "en", "casual", AppCategory::Email, true, ALL, "phi-3-mini.gguf" },
        { "", "en", "full", AppCategory::Other, true, { "llama-3-8b.gguf", "gemma-2-2b.gguf" },
            "llama-3-8b.gguf" },
        { "x", "en", "casual", AppCategory::Other, false, { "mistral-nemo-12b.gguf" },
            "mistral-nemo-12b.gguf" },
        { "hi", "en", "chill", AppCategory::Personal, true, { "phi-3-mini.gguf", "llama-3-8b.gguf" },
            "phi-3-mini.gguf" },
        { "x", "en", "technical", AppCategory::Other, true, {}, std::nullopt },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            auto_llm_model(c.text, c.language, c.style, c.category, c.use_gpu, only(c.installed)), c.expected)
            << c.language << " " << c.style << " " << c.text.size();
    }
}

TEST(ModelChoice, UsesInstalledFilesAndTheUsersLicenceChoices)
{
    velmorin::test_support::TempHome home;
    auto models = home.home() / ".velmorin" / "models";
    std::filesystem::create_directories(models);
    // Sets the file's size without writing its data, so the size check runs without real model
    // files.
    auto sparse = [&](const std::string& name, std::uintmax_t size) {
        velmorin::test_support::write_file(models / name, "");
        std::filesystem::resize_file(models / name, size);
    };
    sparse("phi-3-mini.gguf", 52'428'799); // one byte short of a model
    // 52,428,800 bytes is the least size that counts as installed.
    sparse("gemma-2-2b.gguf", 52'428'800);
    sparse("llama-3-8b.gguf", 52'428'800);

    // phi is too small, so "auto" falls to gemma, the next catalogue entry.
    EXPECT_EQ(resolve_llm_model("auto"), "gemma-2-2b.gguf");
    EXPECT_EQ(auto_llm_model("hey", "en", "chill", AppCategory::Personal, true), "gemma-2-2b.gguf");
    // Declining a licence removes the model from automatic and named choices alike.
    ASSERT_TRUE(decline_licence("gemma-2-2b.gguf"));
    EXPECT_EQ(resolve_llm_model("auto"), "llama-3-8b.gguf");
    EXPECT_EQ(auto_llm_model("hey", "en", "chill", AppCategory::Personal, true), "llama-3-8b.gguf");
    EXPECT_EQ(named_llm_model("gemma-2-2b.gguf"), std::nullopt);
    // An undersized file is not usable even when asked for by name.
    EXPECT_EQ(named_llm_model("phi-3-mini.gguf"), std::nullopt);
    ASSERT_TRUE(decline_licence("llama-3-8b.gguf"));
    // With gemma and llama declined and phi too small, no model is left.
    EXPECT_EQ(resolve_llm_model("auto"), std::nullopt);
    EXPECT_EQ(auto_llm_model("hey", "en", "chill", AppCategory::Personal, true), std::nullopt);
}

#include "llm_server/llama_stand_ins.h"
#include "modules/llm_server/llm_model_files.h"

#include <gtest/gtest.h>

using namespace velmorin;
using namespace velmorin::test_support;
namespace fs = std::filesystem;

TEST(LlmModelFileName, OnlyOnePlainComponentNamesAFile)
{
    struct Case {
        std::string_view name;
        bool accepted;
    };
    const Case cases[] = {
        { "phi-3-mini.gguf", true },
        { "my model (q4).gguf", true },
        { "..gguf", true },
        { "", false },
        { ".", false },
        { "..", false },
        { "../escape.gguf", false },
        { "sub/model.gguf", false },
        { "/etc/passwd", false },
        { "back\\slash.gguf", false },
        { std::string_view("nul\0.gguf", 9), false },
    };
    for (const auto& c : cases) {
        auto name = llm_model_file_name(c.name);
        EXPECT_EQ(name.has_value(), c.accepted) << c.name;
        EXPECT_EQ(name.value_or(std::string(c.name)), c.name);
    }
}

TEST(FindLlmModelPath, SizeAndKindDecide)
{
    TempHome home;
    auto data = home.home() / ".velmorin";
    make_model_file(data / "models" / "exact.gguf", MIN_LLM_MODEL_BYTES);
    make_model_file(data / "models" / "short.gguf", MIN_LLM_MODEL_BYTES - 1);
    make_model_file(data / "models" / "partial.gguf.part");
    EXPECT_EQ(find_llm_model_path("exact.gguf"), data / "models" / "exact.gguf");
    EXPECT_EQ(find_llm_model_path("short.gguf"), std::nullopt);
    EXPECT_EQ(find_llm_model_path("partial.gguf"), std::nullopt);
    EXPECT_EQ(find_llm_model_path(""), std::nullopt);

    // A folder named like the model is passed over; the data folder's file is found instead.
    fs::create_directories(data / "models" / "folder.bin");
    make_model_file(data / "folder.bin");
    EXPECT_EQ(find_llm_model_path("folder.bin"), data / "folder.bin");

    // The models folder wins over the data folder (a non-.gguf name is not moved there).
    make_model_file(data / "both.bin");
    make_model_file(data / "models" / "both.bin");
    EXPECT_EQ(find_llm_model_path("both.bin"), data / "models" / "both.bin");

    // Found through a link, too.
    fs::create_symlink(data / "models" / "exact.gguf", data / "models" / "linked.gguf");
    EXPECT_EQ(find_llm_model_path("linked.gguf"), data / "models" / "linked.gguf");
}

TEST(FindLlmModelPath, RoamingFolderAndNamesThatLeaveTheFolders)
{
    TempHome home;
    auto roaming_models = home.data_home() / "com.velmorin.app" / "models";
    make_model_file(roaming_models / "roaming.bin");
    EXPECT_EQ(find_llm_model_path("roaming.bin"), roaming_models / "roaming.bin");

    // A big file just outside the data folder is no model, whatever the name says.
    make_model_file(home.home() / "outside.gguf");
    EXPECT_EQ(find_llm_model_path("../outside.gguf"), std::nullopt);
    EXPECT_EQ(find_llm_model_path((home.home() / "outside.gguf").string()), std::nullopt);
}

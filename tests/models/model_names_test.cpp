/*
 * Checks that a size maps to the name "ggml-<size>.bin", and to that name under the given folder,
 * only when the size cannot add or leave a path component.
 */
#include "modules/models/model_names.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

using namespace velmorin;
namespace fs = std::filesystem;

TEST(ModelNames, OnlyOnePlainPathComponentNamesAModel)
{
    struct Case {
        std::string size;
        std::optional<std::string> file;
    };
    // "." and ".." are accepted because they only become part of a longer name ("ggml-..bin").
    // Separators of either kind and an embedded NUL are refused.
    const Case cases[] = {
        { "small", "ggml-small.bin" },
        { "large-v3", "ggml-large-v3.bin" },
        { "base.en", "ggml-base.en.bin" },
        { "", "ggml-.bin" },
        { ".", "ggml-..bin" },
        { "..", "ggml-...bin" },
        { "../../etc/passwd", std::nullopt },
        { "a/b", std::nullopt },
        { "a\\b", std::nullopt },
        { std::string("small\0x", 7), std::nullopt },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(whisper_model_file_name(c.size), c.file) << c.size;
        auto path = whisper_model_path("/data", c.size);
        // The path exists exactly when the name does, and it is the name placed under the folder.
        EXPECT_EQ(path.has_value(), c.file.has_value());
        if (path) {
            EXPECT_EQ(*path, fs::path("/data") / *c.file);
        }
    }
}

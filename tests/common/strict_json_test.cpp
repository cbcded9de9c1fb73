#include "common/strict_json.h"

#include <gtest/gtest.h>

using namespace velmorin;

TEST(StrictJson, RefusesDuplicatesBomAndTrailingText)
{
    struct Case {
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        { R"( {"a": 1, "b": [1, {"a": 2}]} )", true },
        { R"({"a": 1, "a": 2})", false },
        { R"({"x": {"a": 1, "a": 2}})", false },
        { R"([{"a": 1}, {"a": 2}])", true },
        { "\xEF\xBB\xBF{}", false },
        { R"({"a": 1} x)", false },
        { R"({"a": 1,})", false },
        { "\"\xC3\x28\"", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_json_without_duplicate_keys(c.text).has_value(), c.ok) << c.text;
}

TEST(StrictJson, KeepsMemberOrderAndValues)
{
    auto value = parse_json_without_duplicate_keys(R"({"z": [1, 2.5, "t", null, true], "a": {"k": -3}})");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->dump(), R"({"z":[1,2.5,"t",null,true],"a":{"k":-3}})");
}

/*
 * Checks parse_json_without_duplicate_keys in both of its modes. By default, a repeated key at any
 * depth is refused. With DuplicateKeys::RefusedAtTopLevel, only the outermost object is checked;
 * below it, the last value is kept at the place of the key's first appearance.
 */
#include "common/strict_json.h"

#include <gtest/gtest.h>

using namespace velmorin;

TEST(StrictJson, RefusesDuplicatesBomAndTrailingText)
{
    struct Case {
        std::string text;
        bool ok;
        bool ok_below_top = ok; // when only the outermost object must not repeat a key
    };
    // A byte-order mark, text after the value, a trailing comma, invalid UTF-8 and empty input
    // fail in both modes, because ok_below_top copies ok unless it is given.
    const Case cases[] = {
        { R"( {"a": 1, "b": [1, {"a": 2}]} )", true },
        { R"({"a": 1, "a": 2})", false },
        { R"({"x": {"a": 1, "a": 2}})", false, true },
        { R"([{"a": 1, "a": 2}])", false, true },
        { R"([{"a": 1}, {"a": 2}])", true },
        { "\xEF\xBB\xBF{}", false },
        { R"({"a": 1} x)", false },
        { R"({"a": 1,})", false },
        { "\"\xC3\x28\"", false },
        { "", false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_json_without_duplicate_keys(c.text).has_value(), c.ok) << c.text;
        EXPECT_EQ(parse_json_without_duplicate_keys(c.text, DuplicateKeys::RefusedAtTopLevel).has_value(),
            c.ok_below_top)
            << c.text;
    }
}

TEST(StrictJson, KeepsMemberOrderAndValues)
{
    auto value = parse_json_without_duplicate_keys(R"({"z": [1, 2.5, "t", null, true], "a": {"k": -3}})");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->dump(), R"({"z":[1,2.5,"t",null,true],"a":{"k":-3}})");

    auto repeated = parse_json_without_duplicate_keys(
        R"({"x": {"a": 1, "b": 2, "a": 3}})", DuplicateKeys::RefusedAtTopLevel);
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->dump(), R"({"x":{"a":3,"b":2}})");
}

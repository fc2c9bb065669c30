#include "Platform/json/BoundedJson.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Platform/json/JsonReadError.hpp"

namespace quorvel::platform {
namespace {

using Reason = JsonReadError::Reason;

// A 0 in `count` arrays or objects, one in the other, each opened by `open` and closed by `close`.
std::string nested(int count, const std::string& open, const std::string& close) {
    std::string text;
    for (int level = 0; level < count; ++level) text += open;
    text += '0';
    for (int level = 0; level < count; ++level) text += close;
    return text;
}

TEST(BoundedJson, ReadsJsonAsNlohmannDoes) {
    const std::string text = R"({"a": [1, 2.5, -3e2, "x\u00e9[{", null, true], "b": {"c": {}}, "[[[": "]]]"})";
    std::istringstream stream(text);
    EXPECT_EQ(BoundedJson::parse(text), nlohmann::json::parse(text));
    EXPECT_EQ(BoundedJson::parse(stream), nlohmann::json::parse(text));
}

TEST(BoundedJson, TakesNestingUpToTheBoundAndRefusesDeeper) {
    struct Kind {
        std::string open, close;
        int levels;  // opened by each `open`
    };
    const std::vector<Kind> kinds = {{"[", "]", 1}, {R"({"a":)", "}", 1}, {R"([{"a":)", "}]", 2}};
    for (const auto& [open, close, levels] : kinds) {
        const auto deepest = nested(BoundedJson::maximumDepth / levels, open, close);
        EXPECT_EQ(BoundedJson::parse(deepest), nlohmann::json::parse(deepest)) << deepest;
        for (const auto& deeper : {"[" + deepest + "]", nested(3000, open, close)}) {
            try {
                BoundedJson::parse(deeper);
                ADD_FAILURE() << "read " << deeper.substr(0, 80);
            } catch (const JsonReadError& error) {
                EXPECT_EQ(error.reason(), Reason::tooDeep) << deeper.substr(0, 80);
                EXPECT_EQ(std::string(error.what()), "it is nested more than 64 levels deep");
            }
        }
    }
}

TEST(BoundedJson, RefusesInOurOwnWords) {
    struct Case {
        std::string text;
        Reason reason;
        std::size_t byte;
        std::string what;
    };
    const std::vector<Case> cases = {
        {"", Reason::malformed, 1, "it is not JSON"},
        {R"({"a": 1,})", Reason::malformed, 9, "it is not JSON"},
        {R"({"key": "sk-ant-cut)", Reason::malformed, 20, "it is not JSON"},
        {"[1e999]", Reason::numberOutOfRange, 0, "a number in it is out of range"},
        {R"({"n": -1E+400})", Reason::numberOutOfRange, 0, "a number in it is out of range"},
    };
    for (const auto& test : cases) {
        for (const bool fromStream : {false, true}) {
            std::istringstream stream(test.text);
            try {
                fromStream ? BoundedJson::parse(stream) : BoundedJson::parse(test.text);
                ADD_FAILURE() << "read " << test.text;
            } catch (const JsonReadError& error) {
                EXPECT_EQ(error.reason(), test.reason) << test.text;
                EXPECT_EQ(error.byte(), test.byte) << test.text;
                EXPECT_EQ(std::string(error.what()), test.what) << test.text;
            }
        }
    }
    // Far below a double's range is zero, not an error.
    EXPECT_EQ(BoundedJson::parse("1e-999"), 0.0);
}

}  // namespace
}  // namespace quorvel::platform

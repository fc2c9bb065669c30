#include "Platform/json/JsonText.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quorvel::platform {
namespace {

TEST(JsonText, WritesWhatNlohmannWritesButForFractionalNumbers) {
    const auto value = nlohmann::json::parse(
        R"({"a": [1, -2, 18446744073709551615, "x\u00e9\n\"", null, true, false, {}, [], [[]]], "b": {"c": {"d": []}},
            "\u0001key": "v"})");
    for (const int indent : {-1, 0, 2, 4}) EXPECT_EQ(JsonText::dump(value, indent), value.dump(indent)) << indent;
    // Texts that are not UTF-8 are written with replacement characters rather than not at all.
    const nlohmann::json broken = {{"k\xff", "a\xff"}};
    EXPECT_EQ(JsonText::dump(broken), broken.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

struct NumberCase {
    const char* read;
    const char* written;
};

// Each case read and written again in `numbers`: as the case says, and read back as the same fractional
// number. Gives what was written.
std::vector<std::string> expectWritten(const std::vector<NumberCase>& cases, JsonText::Numbers numbers) {
    std::vector<std::string> texts;
    for (const auto& c : cases) {
        const auto value = nlohmann::json::parse(c.read);
        const auto written = JsonText::dump(value, -1, numbers);
        EXPECT_EQ(written, c.written) << c.read;
        const auto reread = nlohmann::json::parse(written);
        EXPECT_TRUE(reread.is_number_float()) << c.read;
        EXPECT_EQ(reread, value) << c.read;
        EXPECT_EQ(std::signbit(reread.get<double>()), std::signbit(value.get<double>())) << c.read;
        texts.push_back(written);
    }
    return texts;
}

// Each read and written again: never longer, and read back as the same fractional number.
TEST(JsonText, FractionalNumbersAreNoLongerThanTheTextTheyWereReadFrom) {
    const std::vector<NumberCase> cases{
        {"9e9", "9e9"},
        {"1e14", "1e14"},
        {"1E+2", "1e2"},
        {"100.0", "1e2"},
        {"1280.0", "128e1"},
        {"12.5e3", "125e2"},
        {"0.5", "0.5"},
        {"1.0", "1.0"},
        {"1e0", "1.0"},
        {"0.0", "0.0"},
        {"-0.0", "-0.0"},
        {"-0e0", "-0.0"},
        {"123.456", "123.456"},
        {"1e-5", "1e-5"},
        {"0.000001", "1e-6"},
        {"1.5e-7", "15e-8"},
        {"0.0001234567", "1.234567e-4"},
        {"12.3456789123", "12.3456789123"},
        {"1.23456789123e1", "12.3456789123"},
        {"3.14159265358979323846", "3.141592653589793"},
        {"0.30000000000000001", "0.3"},
        {"9.99999999999999999", "1e1"},
        {"5e-324", "5e-324"},
        {"1.7976931348623157e308", "17976931348623157e292"},
        {"18446744073709551616", "18446744073709552e3"},
        {"-9223372036854775809", "-9223372036854776e3"},
    };
    const auto written = expectWritten(cases, JsonText::Numbers::shortest);
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_LE(written[i].size(), std::string(cases[i].read).size()) << cases[i].read;
    // The form written when none is asked for.
    for (const auto& c : cases) EXPECT_EQ(JsonText::dump(nlohmann::json::parse(c.read)), c.written) << c.read;
}

// For people to read, each written as a plain decimal unless the exponent form is at least five
// characters shorter, and read back as the same fractional number.
TEST(JsonText, ReadableNumbersArePlainDecimalsUnlessTheExponentIsMuchShorter) {
    expectWritten({{"1280.0", "1280.0"},
                   {"128e1", "1280.0"},
                   {"-1280.0", "-1280.0"},
                   {"100.0", "100.0"},
                   {"1e2", "100.0"},
                   {"12.5e3", "12500.0"},
                   {"48000.0", "48000.0"},
                   {"1e4", "10000.0"},
                   {"1e5", "1e5"},
                   {"9e9", "9e9"},
                   {"0.5", "0.5"},
                   {"1e0", "1.0"},
                   {"-0.0", "-0.0"},
                   {"0.000001", "0.000001"},
                   {"1e-7", "1e-7"},
                   {"1.5e-7", "0.00000015"},
                   {"1.5e-8", "1.5e-8"},
                   {"0.0001234567", "0.0001234567"},
                   {"3.14159265358979323846", "3.141592653589793"},
                   {"5e-324", "5e-324"},
                   {"1.7976931348623157e308", "1.7976931348623157e308"},
                   {"18446744073709551616", "18446744073709552000.0"}},
                  JsonText::Numbers::readable);
    EXPECT_EQ(JsonText::dump(nlohmann::json::parse(R"({"width": 1280.0, "rates": [0.5, 1e-7]})"), 2,
                             JsonText::Numbers::readable),
              "{\n  \"rates\": [\n    0.5,\n    1e-7\n  ],\n  \"width\": 1280.0\n}");
}

TEST(JsonText, NumbersThatAreNotFiniteAreNull) {
    for (const double value : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN()})
        for (const auto numbers : {JsonText::Numbers::readable, JsonText::Numbers::shortest})
            EXPECT_EQ(JsonText::number(value, numbers), nlohmann::json(value).dump()) << value;
}

}  // namespace
}  // namespace quorvel::platform

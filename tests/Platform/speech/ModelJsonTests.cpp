/*
 * Checks that ModelJson::readObject returns the object held in a file, and that a file it cannot
 * use ends in a ModelLoadError whose text joins the caller's label, the path and one reason.
 */
#include "Platform/speech/ModelJson.hpp"

#include "Platform/speech/ModelLoadError.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

namespace quorvel::platform {
namespace {

// Only ModelLoadError is caught, so an exception of another type escapes and fails the test. The
// label passed here is the start of the message the test below expects.
std::string errorText(const std::filesystem::path& file) {
    try {
        ModelJson::readObject(file, "The tokenizer");
    } catch (const ModelLoadError& error) {
        return error.what();
    }
    return "no error";
}

TEST(ModelJson, ReadsTheObjectOfAFile) {
    quorvel::testing::TemporaryFolder folder;
    std::ofstream(folder.path() / "config.json") << R"({"d_model": 384, "name": "tiny"})";
    const nlohmann::json json = ModelJson::readObject(folder.path() / "config.json", "The model configuration");
    EXPECT_EQ(json.at("d_model"), 384);
    EXPECT_EQ(json.at("name"), "tiny");
}

TEST(ModelJson, NamesTheFileAndWhatIsWrong) {
    quorvel::testing::TemporaryFolder folder;
    const auto file = folder.path() / "tokenizer.json";
    // A nullopt leaves the file absent, while an empty string writes an empty file. The 3000
    // brackets are balanced, so depth is the only thing wrong with that text.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, "it cannot be opened."},
        {"not json at all", "it is not JSON."},
        {R"({"cut": )", "it is not JSON."},
        {"[1, 2]", "it is not JSON."},  // a configuration is an object
        {"", "it is not JSON."},
        {R"({"n": 1e999})", "a number in it is out of range."},
        {R"({"added_tokens": )" + std::string(3000, '[') + std::string(3000, ']') + "}",
         "it is nested more than 64 levels deep."},
    };
    for (const auto& [text, reason] : cases) {
        // The previous case's file has to go, or the nullopt case would find it.
        std::filesystem::remove(file);
        if (text) std::ofstream(file) << *text;
        EXPECT_EQ(errorText(file), "The tokenizer " + file.string() + " is unusable: " + reason) << text.value_or("");
    }
}

}  // namespace
}  // namespace quorvel::platform

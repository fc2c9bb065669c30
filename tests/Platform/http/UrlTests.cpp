/*
 * Runs the URL helpers over tables of inputs. Parsing is expected to keep just a lower-cased
 * scheme and host, dropping port, path and query, and to give nullopt for text without both; the
 * loopback question is then asked of the parsed result.
 */
#include "Platform/http/Url.hpp"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace quorvel::platform {
namespace {

TEST(UrlTest, ParsesSchemeAndHost) {
    EXPECT_EQ(Url::parse("HTTPS://API.Example.com:8443/v1/x?y=1"), (Url{"https", "api.example.com"}));
    EXPECT_EQ(Url::parse("http://[::1]:80/"), (Url{"http", "[::1]"}));
    for (const char* text : {"", "api.example.com/v1", "https://", "/relative/path", "https://exa mple.com/"}) {
        EXPECT_EQ(Url::parse(text), std::nullopt) << text;
    }
    // The length 19 carries the text past its NUL: 13 characters, the NUL, then 5 more. Without it
    // the string would end at the NUL and parse as a.com.
    EXPECT_EQ(Url::parse(std::string("https://a.com\0.evil", 19)), std::nullopt);
}

TEST(UrlTest, KnowsLoopbackHosts) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"http://localhost:1/", true},
        {"http://LOCALHOST/", true},
        {"http://127.0.0.1:5/", true},
        {"http://127.200.3.4/", true},
        {"http://[::1]:9/", true},
        {"http://128.0.0.1/", false},
        {"http://localhost.example.com/", false},
        {"http://[::2]/", false},
        {"https://api.anthropic.com/v1", false},
        {"http://127.0.0.1.example.com/", false},
    };
    for (const auto& [text, loopback] : cases) {
        const auto url = Url::parse(text);
        ASSERT_TRUE(url) << text;
        EXPECT_EQ(url->isLoopback(), loopback) << text;
    }
}

TEST(UrlTest, PercentEncodesAllButUnreservedCharacters) {
    // The flag decides only about slashes. Other characters are encoded byte by byte, so the two
    // bytes \xC3\xA9 become %C3%A9.
    const std::vector<std::tuple<std::string, bool, std::string>> cases = {
        {"Az09-._~", false, "Az09-._~"},
        {"a/../b c", false, "a%2F..%2Fb%20c"},
        {"refs/pr/1", true, "refs/pr/1"},
        {"my notes?.json#x", true, "my%20notes%3F.json%23x"},
        {"\xC3\xA9%", false, "%C3%A9%25"},
        {std::string("a\0b", 3), false, "a%00b"},
        {"", true, ""},
    };
    for (const auto& [text, keepSlashes, encoded] : cases)
        EXPECT_EQ(percentEncoded(text, keepSlashes), encoded) << text;
}

}  // namespace
}  // namespace quorvel::platform

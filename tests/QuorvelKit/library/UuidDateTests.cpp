#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <unordered_set>

#include "QuorvelKit/library/Date.hpp"
#include "QuorvelKit/library/Uuid.hpp"

namespace quorvel {

TEST(Uuid, RandomValuesAreVersionFourAndCanonicalUpperCase) {
    std::unordered_set<Uuid> seen;
    for (int i = 0; i < 100; ++i) {
        const Uuid uuid = Uuid::random();
        const std::string text = uuid.string();
        ASSERT_EQ(text.size(), 36u);
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
        EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos);
        EXPECT_EQ(Uuid::fromString(text), uuid);
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Uuid, ParsesEitherCaseAndRejectsMalformedText) {
    const auto lower = Uuid::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E5G", "E621E1F8-C36C-495A_93FC-0C247A3E6E5F",
                            " E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}) {
        EXPECT_FALSE(Uuid::fromString(bad)) << bad;
    }
}

TEST(Uuid, JsonIsCanonicalTextAndMalformedTextThrows) {
    const Uuid uuid = Uuid::random();
    EXPECT_EQ(nlohmann::json(uuid), uuid.string());
    EXPECT_EQ(nlohmann::json(uuid.string()).get<Uuid>(), uuid);
    EXPECT_THROW(nlohmann::json("nope").get<Uuid>(), std::invalid_argument);
    EXPECT_THROW(nlohmann::json(5).get<Uuid>(), nlohmann::json::exception);
}

TEST(Date, ComparesNumericallyAndHashesNegativeZeroLikeZero) {
    EXPECT_EQ(Date(-0.0), Date(0.0));
    EXPECT_EQ(std::hash<Date>{}(Date(-0.0)), std::hash<Date>{}(Date(0.0)));
    EXPECT_LT(Date(1), Date(2));
    EXPECT_EQ(Date(10).addingSeconds(5), Date(15));
    EXPECT_DOUBLE_EQ(Date(10).secondsSince(Date(4)), 6);
    EXPECT_EQ(nlohmann::json(1.5).get<Date>(), Date(1.5));
    EXPECT_THROW(nlohmann::json("x").get<Date>(), nlohmann::json::exception);
}

}  // namespace quorvel

#include "Platform/keyring/SecretServiceKeyring.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSecretService.hpp"
#include "support/TestServices.hpp"

namespace quorvel::platform {
namespace {

namespace TestSecretService = quorvel::testing::TestSecretService;

constexpr const char* schemaName = "org.quorvel.KeyringTests";

class SecretServiceKeyringTests : public ::testing::Test {
protected:
    void SetUp() override {
        QUORVEL_REQUIRE_SERVICE(TestSecretService::available(), "The test Secret Service");
        ASSERT_TRUE(keyring.remove(item));
        ASSERT_TRUE(keyring.remove(other));
    }
    void TearDown() override {
        if (!TestSecretService::available()) return;
        keyring.remove(item);
        keyring.remove(other);
    }
    std::vector<std::string> labels(const SecretItem& of) const {
        return TestSecretService::labels(schemaName, of.service, of.account);
    }

    SecretServiceKeyring keyring{schemaName};
    SecretItem item{"org.quorvel.Tests", "first-account"};
    SecretItem other{"org.quorvel.Tests", "second-account"};
};

TEST_F(SecretServiceKeyringTests, StoresAndReadsBackExactBytes) {
    EXPECT_EQ(keyring.load(item), std::nullopt);
    const std::vector<std::string> secrets{
        "sk-ant-api03-abc",          "  spaces around  ", std::string("nul\0inside", 10), "not utf-8 \xff\xfe", "",
        std::string(64 * 1024, 'k'),
    };
    for (const auto& secret : secrets) {
        ASSERT_TRUE(keyring.save(item, "Label", secret));
        EXPECT_EQ(keyring.load(item), secret);
    }
}

TEST_F(SecretServiceKeyringTests, ASecondSaveReplacesTheOneItem) {
    ASSERT_TRUE(keyring.save(item, "First label", "first"));
    ASSERT_TRUE(keyring.save(item, "Second label", "second"));
    EXPECT_EQ(keyring.load(item), "second");
    EXPECT_EQ(labels(item), std::vector<std::string>{"Second label"});
}

TEST_F(SecretServiceKeyringTests, ItemsAreKeptApartByAccountAndService) {
    ASSERT_TRUE(keyring.save(item, "One", "one"));
    ASSERT_TRUE(keyring.save(other, "Two", "two"));
    EXPECT_EQ(keyring.load(item), "one");
    EXPECT_EQ(keyring.load(other), "two");
    EXPECT_EQ(keyring.load({"org.quorvel.Elsewhere", item.account}), std::nullopt);
    // The schema is part of what identifies an item.
    EXPECT_EQ(SecretServiceKeyring("org.quorvel.OtherSchema").load(item), std::nullopt);

    EXPECT_TRUE(keyring.remove(item));
    EXPECT_EQ(keyring.load(item), std::nullopt);
    EXPECT_EQ(keyring.load(other), "two");
    EXPECT_TRUE(keyring.remove(item)) << "removing what is not there leaves nothing there";
}

TEST_F(SecretServiceKeyringTests, ALockedCollectionReadsNothingAndAFailedSaveKeepsTheEarlierSecret) {
    ASSERT_TRUE(keyring.save(item, "Label", "earlier"));
    TestSecretService::lockDefaultCollection();
    EXPECT_EQ(keyring.load(item), std::nullopt);
    EXPECT_FALSE(keyring.save(item, "Label", "later"));
    EXPECT_FALSE(keyring.save(other, "Label", "new item"));
    EXPECT_FALSE(keyring.remove(item));
    TestSecretService::unlockDefaultCollection();
    EXPECT_EQ(keyring.load(item), "earlier");
    EXPECT_EQ(keyring.load(other), std::nullopt);
    EXPECT_EQ(labels(item).size(), 1u);
}

// Whether a keyring whose first connection goes to a session bus that is not there reads nothing,
// stores nothing and removes nothing. Only run in a process of its own.
[[noreturn]] void exitWithoutBus() {
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvel-no-bus", 1);
    SecretServiceKeyring keyring(schemaName);
    const SecretItem item{"org.quorvel.Tests", "first-account"};
    const bool asExpected = !keyring.load(item) && !keyring.save(item, "Label", "secret") && !keyring.remove(item);
    std::_Exit(asExpected ? 0 : 1);
}

TEST(SecretServiceKeyringWithoutService, ReadsNothingAndStoresNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exitWithoutBus(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorvel::platform

#include "Quorvel/app/KeyringAPIKeyStore.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/keyring/SecretServiceKeyring.hpp"
#include "Quorvel/app/ClaudeClientFactory.hpp"
#include "support/TestSecretService.hpp"
#include "support/TestServices.hpp"

namespace quorvel {
namespace {

namespace TestSecretService = quorvel::testing::TestSecretService;

// Against the test Secret Service only (scripts/with-test-services); the store under test is told that
// this is an ordinary run unless the case says otherwise.
class KeyringAPIKeyStoreTests : public ::testing::Test {
protected:
    void SetUp() override {
        QUORVEL_REQUIRE_SERVICE(TestSecretService::available(), "The test Secret Service");
        ASSERT_TRUE(store.remove());
    }
    void TearDown() override {
        if (TestSecretService::available()) store.remove();
    }
    std::vector<std::string> labels() const {
        return TestSecretService::labels("org.quorvel.Quorvel", "org.quorvel.Quorvel", "anthropic-api-key");
    }
    // Writes the item's bytes as they are, without the store's rules.
    void plant(const std::string& bytes) const {
        ASSERT_TRUE(platform::SecretServiceKeyring("org.quorvel.Quorvel")
                        .save({"org.quorvel.Quorvel", "anthropic-api-key"}, "planted", bytes));
    }

    KeyringAPIKeyStore store{/*isTestRun=*/false};
};

TEST_F(KeyringAPIKeyStoreTests, SavedKeyReadsBackByteForByte) {
    EXPECT_EQ(store.load(), std::nullopt);
    for (const char* key : {"sk-ant-api03-xyz", "  sk-ant with spaces \t", "caf\xc3\xa9-\xf0\x9f\x94\x91"}) {
        ASSERT_TRUE(store.save(key));
        EXPECT_EQ(store.load(), key);
    }
}

TEST_F(KeyringAPIKeyStoreTests, TwoSavesLeaveOneItemWithTheSecondKeyAndTheLabel) {
    ASSERT_TRUE(store.save("first"));
    ASSERT_TRUE(store.save("second"));
    EXPECT_EQ(store.load(), "second");
    EXPECT_EQ(labels(), std::vector<std::string>{"Quorvel \u2013 Claude API key"});
}

TEST_F(KeyringAPIKeyStoreTests, SavingNothingRemovesTheKey) {
    for (const std::optional<std::string>& nothing : {std::optional<std::string>(), std::optional<std::string>("")}) {
        ASSERT_TRUE(store.save("sk-ant-key"));
        EXPECT_TRUE(store.save(nothing));
        EXPECT_EQ(store.load(), std::nullopt);
        EXPECT_TRUE(labels().empty());
        EXPECT_TRUE(store.save(nothing)) << "also when no key is stored";
    }
    ASSERT_TRUE(store.save("sk-ant-key"));
    EXPECT_TRUE(store.remove());
    EXPECT_EQ(store.load(), std::nullopt);
    EXPECT_TRUE(store.remove());
}

TEST_F(KeyringAPIKeyStoreTests, AnItemThatIsNotAKeyReadsAsNone) {
    for (const std::string& bytes : {std::string(), std::string("sk-\xff\xfe"), std::string("\xc0\xaf"),
                                     std::string("\xed\xa0\x80"), std::string("sk-ant-\xe2\x82")}) {
        plant(bytes);
        EXPECT_EQ(store.load(), std::nullopt) << bytes.size();
    }
}

TEST_F(KeyringAPIKeyStoreTests, ATestRunNeverReadsTheKeyButStillChangesIt) {
    const KeyringAPIKeyStore testRun(/*isTestRun=*/true);
    ASSERT_TRUE(store.save("sk-ant-user-key"));
    EXPECT_EQ(testRun.load(), std::nullopt);
    EXPECT_EQ(makeClaudeClient(testRun), nullptr);

    EXPECT_TRUE(testRun.save("sk-ant-from-test"));
    EXPECT_EQ(store.load(), "sk-ant-from-test");
    EXPECT_TRUE(testRun.remove());
    EXPECT_EQ(store.load(), std::nullopt);

    // This test program runs as a test run, and so does its default store.
    ASSERT_TRUE(store.save("sk-ant-user-key"));
    EXPECT_EQ(KeyringAPIKeyStore().load(), std::nullopt);
}

TEST_F(KeyringAPIKeyStoreTests, ALockedKeyringReadsNoneAndAFailedSaveKeepsTheEarlierKey) {
    ASSERT_TRUE(store.save("sk-ant-earlier"));
    TestSecretService::lockDefaultCollection();
    EXPECT_EQ(store.load(), std::nullopt);
    EXPECT_EQ(makeClaudeClient(store), nullptr);
    EXPECT_FALSE(store.save("sk-ant-later"));
    EXPECT_FALSE(store.save(std::nullopt)) << "a removal that could not happen is no success";
    TestSecretService::unlockDefaultCollection();
    EXPECT_EQ(store.load(), "sk-ant-earlier");
    EXPECT_EQ(labels().size(), 1u);
}

TEST_F(KeyringAPIKeyStoreTests, ClientExistsExactlyWhileAKeyIsStored) {
    EXPECT_EQ(makeClaudeClient(store), nullptr);
    ASSERT_TRUE(store.save("sk-ant-stored"));
    const auto client = makeClaudeClient(store);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->configuration().apiKey, "sk-ant-stored");
    ASSERT_TRUE(store.save(std::nullopt));
    EXPECT_EQ(makeClaudeClient(store), nullptr);
}

}  // namespace
}  // namespace quorvel

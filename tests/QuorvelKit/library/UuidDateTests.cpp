/*
 * Checks that identifiers stay distinct across threads and across a fork, that they have one
 * canonical text form, and that dates behave as plain numbers of seconds. The concurrent tests
 * gather their results first and compare them afterwards in the parent process.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <nlohmann/json.hpp>
#include <thread>
#include <unordered_set>
#include <vector>

#include "QuorvelKit/library/Date.hpp"
#include "QuorvelKit/library/Uuid.hpp"

namespace quorvel {

TEST(Uuid, RandomValuesFromManyThreadsAreDistinctVersionFourAndCanonicalUpperCase) {
    constexpr std::size_t threads = 32;
    constexpr std::size_t perThread = 2'000;
    // All inner vectors exist before the first thread starts, so the captured references stay
    // valid and each thread appends to its own without a lock.
    std::vector<std::vector<Uuid>> drawn(threads);
    {
        // A jthread joins when destroyed, so leaving this block waits for every thread before
        // drawn is read.
        std::vector<std::jthread> running;
        for (auto& mine : drawn) {
            running.emplace_back([&mine] {
                for (std::size_t i = 0; i < perThread; ++i) mine.push_back(Uuid::random());
            });
        }
    }
    std::unordered_set<Uuid> seen;
    for (const auto& mine : drawn) {
        for (const Uuid& uuid : mine) {
            const std::string text = uuid.string();
            ASSERT_EQ(text.size(), 36u);
            // Position 14 holds the version digit and position 19 the variant, which allows only
            // 8, 9, A or B.
            ASSERT_EQ(text[14], '4');
            ASSERT_NE(std::string("89AB").find(text[19]), std::string::npos);
            ASSERT_EQ(text.find_first_of("abcdef"), std::string::npos);
            ASSERT_EQ(Uuid::fromString(text), uuid);
            seen.insert(uuid);
        }
    }
    // 32 threads with 2,000 draws each must leave 64,000 different values.
    EXPECT_EQ(seen.size(), threads * perThread);
}

// Nothing in the process decides the next identifier: a generator held in memory would give a
// forked copy (or a thread that drew the same seed) the same sequence.
TEST(Uuid, AForkedCopyOfTheProcessDrawsOtherIdentifiers) {
    (void)Uuid::random();
    // The draw above comes before the fork so that state set up on first use would already exist
    // and be copied into the child.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const auto bytes = Uuid::random().bytes();
        // _exit ends the child at once, so it neither runs the remaining tests nor flushes output
        // buffers inherited from the parent.
        _exit(write(pipeEnds[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) ? 0 : 1);
    }
    // With the parent's write end closed, read returns 0 if the child dies without writing;
    // otherwise it would wait forever.
    close(pipeEnds[1]);
    const Uuid mine = Uuid::random();
    std::array<std::uint8_t, 16> theirs{};
    const ssize_t got = read(pipeEnds[0], theirs.data(), theirs.size());
    close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(got, 16);
    EXPECT_NE(Uuid(theirs), mine);
}

TEST(Uuid, ParsesEitherCaseAndRejectsMalformedText) {
    const auto lower = Uuid::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // In turn: empty, no hyphens, a digit short, a letter that is not hexadecimal, an underscore
    // for a hyphen, and a leading space.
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
    // Malformed text and a value that is no string fail with unrelated exception types, so a
    // caller has to expect both.
    EXPECT_THROW(nlohmann::json("nope").get<Uuid>(), std::invalid_argument);
    EXPECT_THROW(nlohmann::json(5).get<Uuid>(), nlohmann::json::exception);
}

TEST(Date, ComparesNumericallyAndHashesNegativeZeroLikeZero) {
    EXPECT_EQ(Date(-0.0), Date(0.0));
    // The two zeros differ in their bits but compare equal, so their hashes must match too.
    EXPECT_EQ(std::hash<Date>{}(Date(-0.0)), std::hash<Date>{}(Date(0.0)));
    EXPECT_LT(Date(1), Date(2));
    EXPECT_EQ(Date(10).addingSeconds(5), Date(15));
    EXPECT_DOUBLE_EQ(Date(10).secondsSince(Date(4)), 6);
    EXPECT_EQ(nlohmann::json(1.5).get<Date>(), Date(1.5));
    EXPECT_THROW(nlohmann::json("x").get<Date>(), nlohmann::json::exception);
}

}  // namespace quorvel

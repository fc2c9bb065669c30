#include <gtest/gtest.h>

#include "QuorvelKit/search/PackCache.hpp"

namespace quorvel {
namespace {

TEST(PackCacheTest, KeepsCurrentPacksWithinItsBudget) {
    PackCache cache(100);
    const Uuid a = Uuid::random();
    const Uuid b = Uuid::random();
    const Bytes sixty(60, 1);
    cache.offer(a, 1, sixty);
    cache.offer(b, 1, sixty);  // over the budget: not kept
    EXPECT_EQ(cache.keptBytes(), 60u);
    EXPECT_EQ(*cache.find(a, 1), sixty);
    EXPECT_EQ(cache.find(a, 2), nullptr);
    EXPECT_EQ(cache.find(b, 1), nullptr);

    // A newer version takes the older one's place, and its room.
    const Bytes ninety(90, 2);
    const auto held = cache.find(a, 1);
    cache.offer(a, 2, ninety);
    EXPECT_EQ(cache.keptBytes(), 90u);
    EXPECT_EQ(*cache.find(a, 2), ninety);
    EXPECT_EQ(*held, sixty) << "a pack handed out stays as it was";

    // Packs of meetings gone or of outdated versions go.
    cache.offer(b, 1, Bytes(10, 3));
    cache.keepCurrent({{a, 3}, {b, 1}});
    EXPECT_EQ(cache.find(a, 2), nullptr);
    EXPECT_EQ(cache.keptBytes(), 10u);
    cache.keepCurrent({});
    EXPECT_EQ(cache.keptBytes(), 0u);
}

}  // namespace
}  // namespace quorvel

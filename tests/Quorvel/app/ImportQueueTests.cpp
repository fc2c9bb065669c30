#include "Quorvel/app/ImportQueue.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quorvel {
namespace {

using Entry = ImportQueue::Entry;

// What one run leaves in the library is taken up once by the next: under new ids, without the files whose
// meetings were stored just before the end (a kill between the meeting and the queue), and byte for byte.
TEST(ImportQueue, WhatARunLeftIsTakenUpOnceByTheNext) {
    const auto store = MeetingStore::inMemory();
    const Entry stored{Uuid::random(), MeetingSource::imported, "/home/u/Stored.m4a"};
    const Entry left{Uuid::random(), MeetingSource::sample, "/home/u/Besprechung \xE4 Mai%20.wav"};
    const Entry done{Uuid::random(), MeetingSource::imported, "/home/u/Done.m4a"};
    {
        ImportQueue queue(*store);
        queue.add({stored, left, done});
        queue.remove({done.id});
        EXPECT_EQ(queue.entries(), (std::vector<Entry>{stored, left}));
    }
    ImportQueue next(*store);
    const auto takenUp = next.takeUp([&](const Uuid& id) { return id == stored.id; });
    ASSERT_EQ(takenUp.size(), 1u);
    EXPECT_EQ(takenUp[0].file, left.file);
    EXPECT_EQ(takenUp[0].source, left.source);
    EXPECT_NE(takenUp[0].id, left.id);
    EXPECT_EQ(next.entries(), takenUp);
    EXPECT_TRUE(next.takeUp([](const Uuid&) { return false; }).empty()) << "taken up once";
    EXPECT_EQ(ImportQueue(*store).entries(), takenUp) << "kept under the new ids";

    next.remove({takenUp[0].id});
    EXPECT_FALSE(store->metadataValue(ImportQueue::metadataKey));
}

TEST(ImportQueue, ADamagedListHoldsNothing) {
    const auto store = MeetingStore::inMemory();
    for (const char* text : {"not json", "{\"id\": 1}", "[{\"id\": \"x\", \"source\": \"imported\", \"file\": \"/a\"}]",
                             "[{\"source\": \"imported\"}]"}) {
        store->setMetadataValue(ImportQueue::metadataKey, text);
        EXPECT_TRUE(ImportQueue(*store).entries().empty()) << text;
    }
}

// A damaged or edited library may hold entries no run writes: a path with a NUL, which would be opened only
// up to it, or a relative one, found from wherever the program runs. They are left out, the others kept.
TEST(ImportQueue, EntriesNoRunWritesAreLeftOut) {
    const auto store = MeetingStore::inMemory();
    const Uuid kept = Uuid::random();
    const auto entry = [](const Uuid& id, const std::string& file) {
        return nlohmann::json{{"id", id.string()}, {"source", "imported"}, {"file", file}};
    };
    const nlohmann::json list = {entry(Uuid::random(), "/home/u/a.mp3%00.m4a"), entry(Uuid::random(), "Talk.m4a"),
                                 entry(Uuid::random(), ""), entry(kept, "/home/u/Talk.m4a")};
    store->setMetadataValue(ImportQueue::metadataKey, list.dump());
    EXPECT_EQ(ImportQueue(*store).entries(), (std::vector<Entry>{{kept, MeetingSource::imported, "/home/u/Talk.m4a"}}));
}

}  // namespace
}  // namespace quorvel

/*
 * Keeps copies of vector packs in memory up to a byte budget, one per meeting and tagged with its
 * version. A lookup succeeds only for the exact version asked for. All methods take the same lock,
 * and kept_ stays the sum of the sizes of the packs in the map.
 */
#include "QuorvelKit/search/PackCache.hpp"

namespace quorvel {

std::shared_ptr<const Bytes> PackCache::find(const Uuid& meetingID, std::int64_t version) const {
    std::lock_guard guard(lock_);
    const auto found = entries_.find(meetingID);
    if (found == entries_.end() || found->second.version != version) return nullptr;
    return found->second.pack;
}

void PackCache::offer(const Uuid& meetingID, std::int64_t version, std::span<const std::uint8_t> pack) {
    std::lock_guard guard(lock_);
    const auto found = entries_.find(meetingID);
    if (found != entries_.end() && found->second.version == version) return;
    // The bytes of the pack being replaced are given back first: with a budget of 100, 90 kept and
    // 30 of them replaced, a pack of 35 makes 95 and fits. As kept_ includes the replaced bytes,
    // the subtraction cannot wrap.
    const std::size_t replaced = found != entries_.end() ? found->second.pack->size() : 0;
    if (kept_ - replaced + pack.size() > budget_) return;
    // The copy is made under the lock, so two threads offering at once cannot both pass the budget.
    auto copy = std::make_shared<const Bytes>(pack.begin(), pack.end());
    kept_ = kept_ - replaced + pack.size();
    entries_.insert_or_assign(meetingID, Entry{version, std::move(copy)});
}

void PackCache::keepCurrent(const std::unordered_map<Uuid, std::int64_t>& versions) {
    std::lock_guard guard(lock_);
    std::erase_if(entries_, [&](const auto& entry) {
        const auto current = versions.find(entry.first);
        if (current != versions.end() && current->second == entry.second.version) return false;
        // Subtracted here because the entry is erased as soon as true is returned.
        kept_ -= entry.second.pack->size();
        return true;
    });
}

std::size_t PackCache::keptBytes() const {
    std::lock_guard guard(lock_);
    return kept_;
}

}  // namespace quorvel

#pragma once

#include <functional>
#include <optional>
#include <string>

#include "QuorvelKit/library/MeetingSource.hpp"

namespace quorvel {

// A row of the sidebar: the meetings of one source, all meetings, the action items or the ask screen.
struct SidebarItem {
    enum class Kind { source, allMeetings, actionItems, ask };

    Kind kind = Kind::allMeetings;
    MeetingSource source{};  // only for `source`

    static SidebarItem forSource(MeetingSource source) { return {Kind::source, source}; }
    static SidebarItem allMeetings() { return {Kind::allMeetings, {}}; }
    static SidebarItem actionItems() { return {Kind::actionItems, {}}; }
    static SidebarItem ask() { return {Kind::ask, {}}; }

    // The text form the views use: "allMeetings", "actionItems", "ask" or "source." and the source's case name.
    std::string name() const;
    static std::optional<SidebarItem> fromName(const std::string& name);

    bool operator==(const SidebarItem& other) const {
        return kind == other.kind && (kind != Kind::source || source == other.source);
    }
};

}  // namespace quorvel

template <>
struct std::hash<quorvel::SidebarItem> {
    std::size_t operator()(const quorvel::SidebarItem& item) const noexcept {
        const auto kind = static_cast<std::size_t>(item.kind);
        return item.kind == quorvel::SidebarItem::Kind::source ? kind * 31 + static_cast<std::size_t>(item.source)
                                                               : kind * 31;
    }
};

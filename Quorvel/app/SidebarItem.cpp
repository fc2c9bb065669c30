/*
 * Converts sidebar rows to their text names and back, so that name() and fromName() must agree on
 * every spelling.
 */
#include "Quorvel/app/SidebarItem.hpp"

#include <string_view>

namespace quorvel {
namespace {

constexpr std::string_view sourcePrefix = "source.";

}  // namespace

std::string SidebarItem::name() const {
    switch (kind) {
        case Kind::source:
            return std::string(sourcePrefix) + std::string(caseName(source));
        case Kind::allMeetings:
            return "allMeetings";
        case Kind::actionItems:
            return "actionItems";
        case Kind::ask:
            return "ask";
    }
    return "allMeetings";
}

std::optional<SidebarItem> SidebarItem::fromName(const std::string& name) {
    if (name == "allMeetings") return allMeetings();
    if (name == "actionItems") return actionItems();
    if (name == "ask") return ask();
    // "source." followed by an unknown case name falls through to none, as does any other unknown
    // text.
    if (name.starts_with(sourcePrefix))
        if (auto source = fromMeetingSourceCaseName(std::string_view(name).substr(sourcePrefix.size())))
            return forSource(*source);
    return std::nullopt;
}

}  // namespace quorvel

/*
 * Combines one fixed table of rows with a badge number per row, kept in a separate vector under
 * the same indexes. The table is built once and shared by all instances, while the numbers belong
 * to the instance. Setting the app connects its meeting and open-action signals to a recount,
 * which stores the new numbers and reports the rows whose number moved. Views read the stored
 * numbers through data(), which does no counting itself.
 */
#include "Quorvel/views/SidebarModel.hpp"

#include <algorithm>

namespace quorvel {

// The vector gets its size here and keeps it, as the table never changes. data() and
// countsChanged() rely on that when they index both with the same number.
SidebarModel::SidebarModel(QObject* parent) : QAbstractListModel(parent), counts_(rows().size(), 0) {}

void SidebarModel::setApp(AppModel* app) {
    // When retarget returns false nothing further happens, so the signals are not connected a
    // second time.
    if (!app_.retarget(app)) return;
    if (app) {
        app_.keep({
            connect(app, &AppModel::meetingsChanged, this, &SidebarModel::countsChanged),
            connect(app, &AppModel::openActionCountsChanged, this, &SidebarModel::countsChanged),
        });
    }
    emit appChanged();
    // The connections report later changes, so the numbers are fetched once here. With a null app
    // this sets the badges back to 0.
    countsChanged();
}

// The static local is filled on the first call, and C++ guarantees a single initialisation even
// when threads race for it. One row for all meetings, three sources and two tools make six rows, 0
// to 5, in display order.
const std::vector<SidebarModel::Row>& SidebarModel::rows() {
    static const std::vector<Row> rows = [] {
        std::vector<Row> made{{librarySection, allMeetingsTitle, "rectangle.stack", SidebarItem::allMeetings(), {}}};
        for (const MeetingSource source : {MeetingSource::recorded, MeetingSource::iphone, MeetingSource::imported})
            made.push_back({librarySection,
                            sourceTitle(source),
                            std::string(symbolName(source)),
                            SidebarItem::forSource(source),
                            {}});
        made.push_back({toolsSection, askTitle, "bubble.left.and.text.bubble.right", SidebarItem::ask(), "sidebarAsk"});
        made.push_back({toolsSection, actionItemsTitle, "checklist", SidebarItem::actionItems(), {}});
        return made;
    }();
    return rows;
}

std::string SidebarModel::sourceTitle(MeetingSource source) {
    return std::string(displayName(source));
}

// With two recorded, three imported and one sample meeting, the imported row shows 4, the recorded
// row 2 and All Meetings 6.
int SidebarModel::count(const SidebarItem& item, const std::vector<Meeting>& meetings,
                        const std::unordered_map<Uuid, int>& openActionCounts) {
    const auto countOf = [&](MeetingSource source) {
        return static_cast<int>(
            std::count_if(meetings.begin(), meetings.end(), [&](const Meeting& m) { return m.source == source; }));
    };
    switch (item.kind) {
        case SidebarItem::Kind::allMeetings:
            return static_cast<int>(meetings.size());
        case SidebarItem::Kind::source:
            // Sample meetings have no row of their own; they count as imported.
            return item.source == MeetingSource::imported
                       ? countOf(MeetingSource::imported) + countOf(MeetingSource::sample)
                       : countOf(item.source);
        // Adds up items, not meetings: entries of 2, 0 and 3 give 5.
        case SidebarItem::Kind::actionItems: {
            int open = 0;
            for (const auto& [id, items] : openActionCounts) open += items;
            return open;
        }
        case SidebarItem::Kind::ask:
            return 0;
    }
    // Reached if kind holds none of the listed values. The switch has no default, so a compiler
    // can warn when a new kind is not handled.
    return 0;
}

int SidebarModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is itself a row, and rows of a flat list have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows().size());
}

QVariant SidebarModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const Row& row = rows()[static_cast<std::size_t>(index.row())];
    switch (role) {
        case sectionRole:
            return QString::fromStdString(row.section);
        case titleRole:
        case Qt::DisplayRole:
            return QString::fromStdString(row.title);
        case symbolRole:
            return QString::fromStdString(row.symbol);
        case selectionRole:
            return QString::fromStdString(row.item.name());
        case countRole:
            return counts_[static_cast<std::size_t>(index.row())];
        case identifierRole:
            return QString::fromStdString(row.identifier);
        default:
            return {};
    }
}

QHash<int, QByteArray> SidebarModel::roleNames() const {
    return {{sectionRole, "section"},     {titleRole, "title"}, {symbolRole, "symbol"},
            {selectionRole, "selection"}, {countRole, "count"}, {identifierRole, "identifier"}};
}

void SidebarModel::countsChanged() {
    for (std::size_t index = 0; index < rows().size(); ++index) {
        const int now = app_ ? count(rows()[index].item, app_->meetings(), app_->openActionCounts()) : 0;
        if (now == counts_[index]) continue;
        // Stored before the signal goes out, because a view that answers dataChanged reads the
        // number back through data().
        counts_[index] = now;
        const QModelIndex changed = createIndex(static_cast<int>(index), 0);
        emit dataChanged(changed, changed, {countRole});
    }
}

}  // namespace quorvel

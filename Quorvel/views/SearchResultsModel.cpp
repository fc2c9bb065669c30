/*
 * Groups a flat list of search hits by meeting and serves one list row per meeting, with its hits
 * nested as a list of maps. A change of the application's results runs rebuild(), which regroups
 * everything and passes the groups to the keyed base model. The text and searching signals only
 * refresh the state and placeholder. Marked-up text and dates are made when a row is read, so a
 * new highlight colour needs no regrouping, just a notice that the hits changed.
 */
#include "Quorvel/views/SearchResultsModel.hpp"

#include <algorithm>

#include <QVariantMap>

#include "Quorvel/views/kit/SearchHighlighter.hpp"
#include "Quorvel/views/kit/ViewFormat.hpp"
#include "QuorvelKit/library/Unicode.hpp"

namespace quorvel {

// The date format is made once in the default locale and reused for every row. ICU can fail to
// create one, which is why each use checks for null.
SearchResultsModel::SearchResultsModel(QObject* parent)
    : KeyedListModel(parent),
      dates_(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, icu::Locale::getDefault())) {}

SearchResultsModel::~SearchResultsModel() = default;

void SearchResultsModel::setApp(AppModel* app) {
    if (!app_.retarget(app)) return;
    if (app) {
        // Dates are shown in the application's time zone, so this is set before rebuild() makes
        // views read the rows.
        if (dates_) dates_->setTimeZone(app->timeZone());
        app_.keep({
            connect(app, &AppModel::searchResultsChanged, this, &SearchResultsModel::rebuild),
            connect(app, &AppModel::isSearchingChanged, this, &SearchResultsModel::stateChanged),
            connect(app, &AppModel::searchTextChanged, this, &SearchResultsModel::stateChanged),
        });
    }
    // Also reached when the application is cleared; rebuild() then passes on an empty list and the
    // old results go away.
    emit appChanged();
    rebuild();
}

void SearchResultsModel::setHighlightColor(const QColor& colour) {
    if (colour == highlightColor_) return;
    highlightColor_ = colour;
    emit highlightColorChanged();
    // Every hit's marks are drawn in it.
    if (!groups_.empty()) emit dataChanged(index(0), index(rowCount() - 1), {hitsRole});
}

QString SearchResultsModel::state() const {
    // Checked before the search flag, so earlier results stay up while a new search runs;
    // "searching" appears only when there is nothing to show.
    if (!groups_.empty()) return QStringLiteral("results");
    return app_ && app_->isSearching() ? QStringLiteral("searching") : QStringLiteral("noResults");
}

QString SearchResultsModel::placeholderTitle() const {
    return QStringLiteral("No Results for “") + (app_ ? app_->searchText() : QString()) + QStringLiteral("”");
}

QVariantMap SearchResultsModel::texts() {
    return {{QStringLiteral("searching"), QString::fromUtf8(searchingText)},
            {QStringLiteral("similarMeaning"), QString::fromUtf8(similarMeaning)},
            {QStringLiteral("placeholderDescription"), QString::fromUtf8(placeholderDescription)}};
}

// Groups stand in the order of each meeting's first hit, and hits keep their order within a group.
// Hits A1, B1, A2 become A with A1 and A2, then B with B1. Title and date come from the first hit.
// Once a group holds hitsPerGroup hits, later ones for that meeting are dropped.
std::vector<SearchResultsModel::Group> SearchResultsModel::groups(const std::vector<SearchHit>& hits) {
    std::vector<Group> groups;
    for (const SearchHit& hit : hits) {
        const auto group = std::find_if(groups.begin(), groups.end(),
                                        [&](const Group& existing) { return existing.meetingID == hit.meetingID; });
        if (group == groups.end()) {
            groups.push_back({hit.meetingID, hit.meetingTitle, hit.meetingDate, {hit}});
        } else if (group->hits.size() < hitsPerGroup) {
            group->hits.push_back(hit);
        }
    }
    return groups;
}

void SearchResultsModel::rebuild() {
    // The meeting identifier can serve as the row key because groups() yields each meeting once.
    updateRows(groups_, app_ ? groups(app_->searchResults()) : std::vector<Group>{},
               [](const Group& group) { return group.meetingID; });
    emit stateChanged();
}

int SearchResultsModel::rowCount(const QModelIndex& parent) const {
    // A flat list: rows have no children, so a valid parent gives zero.
    return parent.isValid() ? 0 : static_cast<int>(groups_.size());
}

QVariant SearchResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const Group& group = groups_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case meetingIDRole:
            return QString::fromStdString(group.meetingID.string());
        case titleRole:
            return QString::fromStdString(group.title);
        case dateTextRole: {
            if (!dates_) return QString();
            icu::UnicodeString formatted;
            // ICU counts dates in milliseconds since 1970, so 1.5 seconds is passed as 1500.
            dates_->format(group.date.secondsSince1970() * 1000.0, formatted);
            return QString::fromStdString(Unicode::toUtf8(formatted));
        }
        // Ranges are found in the same converted string that gets marked, so their offsets fit it.
        // The plain text goes along beside the marked one. The segment number is handed out as
        // text, which keeps every digit, while a JavaScript number is exact only up to 2^53.
        case hitsRole: {
            QVariantList hits;
            for (const SearchHit& hit : group.hits) {
                const QString text = QString::fromStdString(hit.text);
                hits.append(QVariantMap{
                    {QStringLiteral("speakerName"), QString::fromStdString(hit.speakerName)},
                    {QStringLiteral("clock"), ViewFormat::clock(hit.start)},
                    {QStringLiteral("richText"),
                     SearchHighlighter::richText(text, SearchHighlighter::ranges(text, hit.matchedWords),
                                                 highlightColor_)},
                    {QStringLiteral("text"), text},
                    {QStringLiteral("isKeywordMatch"), hit.isKeywordMatch},
                    {QStringLiteral("start"), hit.start},
                    {QStringLiteral("segmentID"), QString::number(hit.segmentID)},
                });
            }
            return hits;
        }
        default:
            return {};
    }
}

// These are the names by which QML delegates read the roles; renaming one breaks the bindings that
// use it.
QHash<int, QByteArray> SearchResultsModel::roleNames() const {
    return {{meetingIDRole, "meetingID"}, {titleRole, "title"}, {dateTextRole, "dateText"}, {hitsRole, "hits"}};
}

void SearchResultsModel::openHit(const QString& meetingID, double start) {
    // Takes the identifier in the text form that the meetingID role gives out. Text that doesn't
    // parse, or a missing application, makes the call do nothing.
    if (const auto id = Uuid::fromString(meetingID.toStdString()); id && app_) app_->open(*id, start, false);
}

}  // namespace quorvel

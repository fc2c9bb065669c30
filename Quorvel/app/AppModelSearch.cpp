/*
 * Narrows the meeting list and runs the text search under the same source and date choices; the
 * open-action filter applies to the list alone. scheduleSearch raises the busy flag and restarts a
 * timer, while performSearch reads the text afresh, searches on a worker and delivers the hits in
 * a second callback. That callback touches the results only while the text is still the one it
 * searched for.
 */
#include <set>

#include "Quorvel/app/AppModel.hpp"

namespace quorvel {
namespace {

// The sources a sidebar row shows; none for every source. The imported row also holds the samples.
std::optional<std::set<MeetingSource>> sourcesOf(const std::optional<SidebarItem>& item) {
    if (!item || item->kind != SidebarItem::Kind::source) return std::nullopt;
    if (item->source == MeetingSource::imported) return std::set{MeetingSource::imported, MeetingSource::sample};
    return std::set{item->source};
}

}  // namespace

std::vector<Meeting> AppModel::filteredMeetings() const {
    const auto sources = sourcesOf(sidebarSelection_);
    const auto cutoff = startDate(dateFilter_, now(), *timeZone_);
    std::vector<Meeting> kept;
    kept.reserve(meetings_.size());
    for (const auto& meeting : meetings_) {
        if (sources && !sources->contains(meeting.source)) continue;
        // A meeting dated exactly at the cutoff stays in.
        if (cutoff && meeting.date < *cutoff) continue;
        if (onlyWithOpenActions_) {
            const auto count = openActionCounts_.find(meeting.id);
            // A meeting without an entry in the counts is treated like one with a count of zero.
            if (count == openActionCounts_.end() || count->second == 0) continue;
        }
        kept.push_back(meeting);
    }
    return kept;
}

SearchFilter AppModel::currentSearchFilter() const {
    SearchFilter filter;
    filter.from = startDate(dateFilter_, now(), *timeZone_);
    filter.sources = sourcesOf(sidebarSelection_);
    return filter;
}

void AppModel::scheduleSearch() {
    // Stopped before the text is looked at, so that clearing the field also cancels a search still
    // waiting; otherwise each call starts the wait over.
    searchTimer_.stop();
    if (searchText_.trimmed().isEmpty()) {
        setSearchResults({});
        setSearching(false);
        return;
    }
    setSearching(true);
    searchTimer_.start();
}

void AppModel::performSearch(std::function<void()> done) {
    const QString query = searchText_.trimmed();
    if (query.isEmpty()) {
        setSearchResults({});
        setSearching(false);
        if (done) done();
        return;
    }
    emit searchStarted(query);
    // The worker holds the engine, the query and the filter, nothing of the model's state.
    runInBackground(
        [search = search_.get(), text = query.toStdString(),
         filter = currentSearchFilter()]() -> std::optional<std::vector<SearchHit>> {
            try {
                return search->search(text, filter, searchLimit);
            } catch (const std::exception&) {
                // An exception becomes an absent value here, so the callback still runs and can
                // lower the busy flag.
                return std::nullopt;
            }
        },
        [this, query, done = std::move(done)](std::optional<std::vector<SearchHit>> hits) {
            // A newer text owns the results and the busy flag.
            if (searchText_.trimmed() == query) {
                // A failed search empties the list just as one without hits does.
                setSearchResults(hits ? std::move(*hits) : std::vector<SearchHit>{});
                setSearching(false);
            }
            // Called even when the hits were dropped as outdated, so a caller waiting on it is not
            // left hanging.
            if (done) done();
        },
        1);
}

}  // namespace quorvel

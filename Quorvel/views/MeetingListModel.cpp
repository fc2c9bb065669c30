/*
 * Turns the app's filtered meetings into a flat list of rows, which views read by role. Changes to
 * the meetings, counts or filters run rebuild, which makes all rows anew and merges them into
 * rows_ by meeting id; a new search text or selection only emits a signal, after which the getters
 * ask the app again. Row actions arrive as id strings and are passed on to the app, whose signals
 * then bring the rows up to date. Deleting takes two steps: requestDelete holds a copy of the
 * meeting until confirmDelete or cancelDelete ends the question.
 */
#include "Quorvel/views/MeetingListModel.hpp"

#include <QVariantMap>

#include "Quorvel/views/DaySection.hpp"
#include "Quorvel/views/kit/ViewFormat.hpp"
#include "QuorvelKit/library/Unicode.hpp"
#include "QuorvelKit/text/TimeFormat.hpp"

namespace quorvel {
namespace {

// A string_view need not end in a null, so its length has to go along.
QString text(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

// Progress is tested first, so a meeting being transcribed again shows that even if it still has a
// summary. A summary that is present but empty counts as "none".
QString statusLine(const Meeting& meeting) {
    if (isInProgress(meeting.status)) return QStringLiteral("progress");
    if (meeting.status == ProcessingStatus::failed) return QStringLiteral("failed");
    return meeting.summary && !meeting.summary->empty() ? QStringLiteral("summary") : QStringLiteral("none");
}

QString dateFilterText(DateFilter filter) {
    // There is no default case, so a compiler that warns about switches can point out a filter
    // added later without a text. The return at the end serves values outside the enumerators.
    switch (filter) {
        case DateFilter::anyTime:
            return QStringLiteral("Any Time");
        case DateFilter::pastWeek:
            return QStringLiteral("Past Week");
        case DateFilter::pastMonth:
            return QStringLiteral("Past Month");
        case DateFilter::pastYear:
            return QStringLiteral("Past Year");
    }
    return {};
}

}  // namespace

MeetingListModel::MeetingListModel(QObject* parent) : KeyedListModel(parent) {}

MeetingListModel::~MeetingListModel() = default;

void MeetingListModel::setApp(AppModel* app) {
    if (!app_.retarget(app)) return;
    // Both helpers belong to the former app's clock and time zone. With no new app they stay null:
    // dateText checks for that, and rebuild touches days_ only while app_ is set.
    dates_.reset();
    days_.reset();
    if (app_) {
        days_ = std::make_unique<DaySections>(app_->now(), app_->timeZone());
        dates_.reset(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMediumRelative, icu::DateFormat::kShort,
                                                             icu::Locale::getDefault()));
        // A new formatter uses the default time zone. Giving it the zone that days_ groups by
        // keeps a meeting close to midnight from standing under one day while its row names
        // another.
        if (dates_) dates_->setTimeZone(app_->timeZone());
        // These are the changes that can alter which meetings are listed or what their rows hold.
        // The search text is not among them, as it decides only between results and list in
        // content().
        for (const auto signal :
             {&AppModel::meetingsChanged, &AppModel::openActionCountsChanged, &AppModel::sidebarSelectionChanged,
              &AppModel::dateFilterChanged, &AppModel::onlyWithOpenActionsChanged})
            app_.keep({connect(app, signal, this, &MeetingListModel::rebuild)});
        // Qt calls slots in the order they were connected, so for a signal that is also in the
        // loop above, the rows are rebuilt before titleChanged or filterChanged goes out.
        app_.keep({
            connect(app, &AppModel::sidebarSelectionChanged, this, &MeetingListModel::titleChanged),
            connect(app, &AppModel::searchTextChanged, this, &MeetingListModel::contentChanged),
            connect(app, &AppModel::dateFilterChanged, this, &MeetingListModel::filterChanged),
            connect(app, &AppModel::onlyWithOpenActionsChanged, this, &MeetingListModel::filterChanged),
            connect(app, &AppModel::selectedMeetingIDChanged, this, &MeetingListModel::selectedRowChanged),
        });
    }
    emit appChanged();
    // Needed without an app as well, to empty the list. It emits contentChanged and
    // selectedRowChanged itself, so they are not repeated here.
    rebuild();
    emit titleChanged();
    emit filterChanged();
}

void MeetingListModel::rebuild() {
    std::vector<Row> rows;
    if (app_) {
        rows.reserve(app_->meetings().size());
        // days_ lives as long as the app stays the same, perhaps past midnight, so it is told the
        // present time before each grouping.
        days_->seenFrom(app_->now());
        const auto& counts = app_->openActionCounts();
        for (DaySection& section : days_->group(app_->filteredMeetings())) {
            const QString title = QString::fromStdString(section.title);
            for (Meeting& meeting : section.meetings) {
                // The count is looked up before the meeting is moved into its row, while its id
                // can still be read. A meeting missing from the counts has no open actions.
                const auto count = counts.find(meeting.id);
                const int openActions = count == counts.end() ? 0 : count->second;
                rows.push_back({title, std::move(meeting), openActions});
            }
        }
    }
    // Each row carries its section's title, so two meetings today and one yesterday give three
    // rows titled Today, Today and Yesterday. The id is the key that matches a new row with the
    // old row of the same meeting.
    updateRows(rows_, std::move(rows), [](const Row& row) { return row.meeting.id; });
    // content() and selectedRow() both read rows_, so their signals must follow the update. The
    // selected row can move without a new selection: a meeting added above row 2 makes it row 3.
    emit contentChanged();
    emit selectedRowChanged();
}

QString MeetingListModel::title() const {
    const auto selection = app_ ? app_->sidebarSelection() : std::nullopt;
    if (!selection || selection->kind != SidebarItem::Kind::source) return QString::fromUtf8(allMeetingsTitle);
    // Choosing the sample source titles the list as imported meetings, while the row's own source
    // text still names the sample.
    return sourceText(selection->source == MeetingSource::sample ? MeetingSource::imported : selection->source);
}

QString MeetingListModel::sourceText(MeetingSource source) {
    return text(displayName(source));
}

// One character other than a space or tab is enough: "  " gives false and " a " true. Other blank
// characters, such as a no-break space, count as text.
bool MeetingListModel::showsResults(const QString& searchText) {
    for (const QChar c : searchText) {
        if (c != u' ' && c != u'\t') return true;
    }
    return false;
}

// A search wins over everything else, even with no meetings at all. After that the app's full list
// is told apart from the filtered rows: 12 meetings with no row left give "nothingMatches", no
// meetings give "empty".
QString MeetingListModel::content() const {
    if (!app_) return QStringLiteral("empty");
    if (showsResults(app_->searchText())) return QStringLiteral("results");
    if (!app_->meetings().empty() && !rows_.empty()) return QStringLiteral("list");
    if (!app_->meetings().empty()) return QStringLiteral("nothingMatches");
    return QStringLiteral("empty");
}

QString MeetingListModel::filterSymbol() const {
    // Either filter alone fills the symbol; a source chosen in the sidebar does not.
    const bool filtering = app_ && (app_->dateFilter() != DateFilter::anyTime || app_->onlyWithOpenActions());
    return QString::fromUtf8(filtering ? filterSymbolOn : filterSymbolOff);
}

QVariantList MeetingListModel::dateFilterOptions() {
    QVariantList options;
    for (const DateFilter filter : allDateFilters)
        options.append(QVariantMap{{QStringLiteral("name"), text(caseName(filter))},
                                   {QStringLiteral("text"), dateFilterText(filter)}});
    return options;
}

// Also -1 when the selected meeting is filtered out of the rows; the app's selection is left as it
// is.
int MeetingListModel::selectedRow() const {
    const auto selected = app_ ? app_->selectedMeetingID() : std::nullopt;
    if (!selected) return -1;
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        if (rows_[row].meeting.id == *selected) return static_cast<int>(row);
    }
    return -1;
}

QString MeetingListModel::deleteTitle() const {
    if (!pendingDelete_) return {};
    return QStringLiteral("Delete “") + QString::fromStdString(pendingDelete_->title) + QStringLiteral("”?");
}

QVariantMap MeetingListModel::texts() {
    QVariantMap texts;
    // The list type is spelled out because nested braces alone can't be deduced. QML looks the
    // texts up by these keys at run time, so the compiler won't notice a renamed key that a view
    // still uses.
    for (const auto& [name, value] : std::initializer_list<std::pair<const char*, const char*>>{
             {"searchPrompt", searchPrompt},
             {"filterText", filterText},
             {"filterHelp", filterHelp},
             {"dateFilterTitle", dateFilterTitle},
             {"openActionsToggle", openActionsToggle},
             {"nothingMatchesTitle", nothingMatchesTitle},
             {"nothingMatchesDescription", nothingMatchesDescription},
             {"emptyTitle", emptyTitle},
             {"emptyDescription", emptyDescription},
             {"sampleButton", sampleButton},
             {"exportItem", exportItem},
             {"remindersItem", remindersItem},
             {"revealItem", revealItem},
             {"transcribeAgainItem", transcribeAgainItem},
             {"deleteItem", deleteItem},
             {"deleteConfirm", deleteConfirm},
             {"deleteMessage", deleteMessage},
             {"cancel", cancel},
         })
        texts.insert(QString::fromUtf8(name), QString::fromUtf8(value));
    return texts;
}

QString MeetingListModel::meetingIDAt(int row) const {
    if (row < 0 || row >= rowCount()) return {};
    return QString::fromStdString(rows_[static_cast<std::size_t>(row)].meeting.id.string());
}

// A valid parent is itself a row, and rows in a flat list have no children.
int MeetingListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

// Uses the formatter that setApp made for the app's time zone, and gives an empty text while there
// is none. ICU wants milliseconds, hence the factor.
QString MeetingListModel::dateText(Date date) const {
    if (!dates_) return {};
    icu::UnicodeString formatted;
    dates_->format(date.secondsSince1970() * 1000.0, formatted);
    return QString::fromStdString(Unicode::toUtf8(formatted));
}

QString MeetingListModel::dateLine(const Meeting& meeting) const {
    std::vector<std::string> pieces{dateText(meeting.date).toStdString()};
    // Without a length the line is the date alone, with no separator.
    if (meeting.duration > 0) pieces.push_back(TimeFormat::duration(meeting.duration));
    QStringList shown;
    // Each piece is isolated before joining, so that the writing direction of one can't reorder
    // the others around the dot.
    for (const std::string& piece : Unicode::isolatedForOneLine(std::move(pieces))) shown << text(piece);
    return shown.join(QStringLiteral("  ·  "));
}

QVariant MeetingListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    const Meeting& meeting = row.meeting;
    switch (role) {
        case sectionRole:
            return row.section;
        case meetingIDRole:
            return QString::fromStdString(meeting.id.string());
        case titleRole:
            return QString::fromStdString(meeting.title);
        case dateLineRole:
            return dateLine(meeting);
        case sourceSymbolRole:
            return text(symbolName(meeting.source));
        case sourceHelpRole:
            return sourceText(meeting.source);
        case openActionsRole:
            return row.openActions;
        case openActionsHelpRole:
            // The ending depends on exactly one: "0 open action items", "1 open action item", "2
            // open action items".
            return QStringLiteral("%1 open action item%2").arg(row.openActions).arg(row.openActions == 1 ? "" : "s");
        case statusLineRole:
            return statusLine(meeting);
        case statusTextRole:
            return text(displayName(meeting.status));
        case isDeterminateRole:
            // Zero progress means that no share is known yet, so the row reports itself as
            // indeterminate until the first step above zero.
            return meeting.progress > 0;
        case progressPercentRole:
            return ViewFormat::percent(meeting.progress);
        case failureTextRole:
            // Filled in whatever the status is; statusLineRole tells the view whether a failure is
            // to be shown.
            return QString::fromStdString(meeting.errorMessage.value_or(failedFallback));
        case summaryRole:
            return QString::fromStdString(meeting.summary.value_or(std::string()));
        case canTranscribeAgainRole:
            return !isInProgress(meeting.status);
        default:
            return {};
    }
}

// Views bind to these names. A new role needs an entry here and a case in data(), which otherwise
// returns an invalid value for it.
QHash<int, QByteArray> MeetingListModel::roleNames() const {
    return {
        {sectionRole, "section"},
        {meetingIDRole, "meetingID"},
        {titleRole, "title"},
        {dateLineRole, "dateLine"},
        {sourceSymbolRole, "sourceSymbol"},
        {sourceHelpRole, "sourceHelp"},
        {openActionsRole, "openActions"},
        {openActionsHelpRole, "openActionsHelp"},
        {statusLineRole, "statusLine"},
        {statusTextRole, "statusText"},
        {isDeterminateRole, "isDeterminate"},
        {progressPercentRole, "progressPercent"},
        {failureTextRole, "failureText"},
        {summaryRole, "summary"},
        {canTranscribeAgainRole, "canTranscribeAgain"},
    };
}

// Gives nothing without an app, for text that is not an id, and for an id the app doesn't know. A
// meeting returned therefore proves that app_ is set, which is why the callers use it unchecked.
std::optional<Meeting> MeetingListModel::knownMeeting(const QString& meetingID) const {
    if (!app_) return std::nullopt;
    const auto id = Uuid::fromString(meetingID.toStdString());
    return id ? app_->meeting(*id) : std::nullopt;
}

void MeetingListModel::select(const QString& meetingID) {
    // Passes on any well-formed id without looking the meeting up first, unlike the actions that
    // go through knownMeeting.
    if (const auto id = Uuid::fromString(meetingID.toStdString()); id && app_) app_->open(*id);
}

void MeetingListModel::clearSelection() {
    if (app_) app_->setSelectedMeetingID(std::nullopt);
}

void MeetingListModel::exportNote(const QString& meetingID) {
    if (const auto meeting = knownMeeting(meetingID)) app_->exportNote(meeting->id);
}

void MeetingListModel::addToReminders(const QString& meetingID) {
    if (const auto meeting = knownMeeting(meetingID)) app_->addToReminders(meeting->id);
}

void MeetingListModel::revealInFinder(const QString& meetingID) {
    if (const auto meeting = knownMeeting(meetingID)) app_->revealInFinder(meeting->id);
}

void MeetingListModel::transcribeAgain(const QString& meetingID) {
    const auto meeting = knownMeeting(meetingID);
    // The status is checked again when the action runs, as transcription may have begun since the
    // menu was opened.
    if (meeting && !isInProgress(meeting->status)) app_->transcribeAgain(meeting->id);
}

void MeetingListModel::importSample() {
    if (app_) app_->importSample();
}

void MeetingListModel::requestDelete(const QString& meetingID) {
    auto meeting = knownMeeting(meetingID);
    // An unknown id leaves a question already pending as it is; a known one replaces it.
    if (!meeting) return;
    pendingDelete_ = std::move(meeting);
    emit pendingDeleteChanged();
}

void MeetingListModel::confirmDelete() {
    if (!pendingDelete_) return;
    // The id is copied because reset destroys the meeting it belongs to. Clearing first also means
    // that anything reacting to the deletion no longer finds it pending.
    const Uuid id = pendingDelete_->id;
    pendingDelete_.reset();
    // The dialog closes on a list without the meeting, so that the focus can go on from the next row.
    if (app_) app_->deleteMeeting(id);
    emit pendingDeleteChanged();
}

void MeetingListModel::cancelDelete() {
    // Stays silent when nothing is pending, for instance when a dialog reports its closing after
    // confirmDelete has already cleared the question.
    if (!pendingDelete_) return;
    pendingDelete_.reset();
    emit pendingDeleteChanged();
}

}  // namespace quorvel

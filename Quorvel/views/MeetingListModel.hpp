#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QtQml/qqmlregistration.h>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <unicode/datefmt.h>

#include "Quorvel/app/AppModel.hpp"
#include "Quorvel/views/DaySection.hpp"
#include "Quorvel/views/kit/AppLink.hpp"
#include "Quorvel/views/kit/KeyedListModel.hpp"
#include "QuorvelKit/library/Meeting.hpp"

namespace quorvel {

// The meeting list: the filtered meetings in day sections, one row each, with what each row shows;
// which of the list, the search results or a placeholder the column shows; and the row actions.
class MeetingListModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorvel::AppModel* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    // "results", "list", "nothingMatches" or "empty".
    Q_PROPERTY(QString content READ content NOTIFY contentChanged)
    Q_PROPERTY(QString filterSymbol READ filterSymbol NOTIFY filterChanged)
    // Each with "name" (the filter's case name) and "text".
    Q_PROPERTY(QVariantList dateFilterOptions READ dateFilterOptions CONSTANT)
    Q_PROPERTY(int selectedRow READ selectedRow NOTIFY selectedRowChanged)
    Q_PROPERTY(bool isDeletePending READ isDeletePending NOTIFY pendingDeleteChanged)
    Q_PROPERTY(QString deleteTitle READ deleteTitle NOTIFY pendingDeleteChanged)
    // The fixed texts of the screen, by the names of their constants here.
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

public:
    enum Role {
        sectionRole = Qt::UserRole + 1,
        meetingIDRole,
        titleRole,
        dateLineRole,  // the date and the length when there is one, in this order in every locale
        sourceSymbolRole,
        sourceHelpRole,
        openActionsRole,
        openActionsHelpRole,
        statusLineRole,  // "progress", "failed", "summary" or "none"
        statusTextRole,
        isDeterminateRole,
        progressPercentRole,
        failureTextRole,
        summaryRole,
        canTranscribeAgainRole,
    };

    static constexpr const char* allMeetingsTitle = "All Meetings";
    static constexpr const char* searchPrompt = "Search all transcripts";
    static constexpr const char* filterText = "Filter";
    static constexpr const char* filterHelp = "Filter meetings";
    static constexpr const char* filterSymbolOff = "line.3.horizontal.decrease.circle";
    static constexpr const char* filterSymbolOn = "line.3.horizontal.decrease.circle.fill";
    static constexpr const char* dateFilterTitle = "Date";
    static constexpr const char* openActionsToggle = "Only Meetings with Open Action Items";
    static constexpr const char* nothingMatchesTitle = "Nothing Matches";
    static constexpr const char* nothingMatchesDescription = "Try a different filter.";
    static constexpr const char* emptyTitle = "No Meetings Yet";
    static constexpr const char* emptyDescription = "Record, import, or drop a file here.";
    static constexpr const char* sampleButton = "Try the Sample Meeting";
    static constexpr const char* failedFallback = "Couldn't transcribe";
    static constexpr const char* exportItem = "Export Meeting Note…";
    static constexpr const char* remindersItem = "Add Action Items to Reminders";
    static constexpr const char* revealItem = "Show Audio in File Manager";
    static constexpr const char* transcribeAgainItem = "Transcribe Again";
    static constexpr const char* deleteItem = "Delete…";
    static constexpr const char* deleteConfirm = "Delete Meeting and Audio";
    static constexpr const char* deleteMessage = "The transcript, notes and audio file are removed from this computer.";
    static constexpr const char* cancel = "Cancel";

    explicit MeetingListModel(QObject* parent = nullptr);
    ~MeetingListModel() override;

    AppModel* app() const { return app_; }
    void setApp(AppModel* app);

    QString title() const;
    QString content() const;
    QString filterSymbol() const;
    static QVariantList dateFilterOptions();
    int selectedRow() const;
    bool isDeletePending() const { return pendingDelete_.has_value(); }
    QString deleteTitle() const;
    static QVariantMap texts();

    // "Recorded on This Computer", "Imported", "From iPhone" or "Sample".
    static QString sourceText(MeetingSource source);
    // Whether the search field's text, without spaces and tabs at either end, asks for the results.
    static bool showsResults(const QString& searchText);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    const Meeting& meetingAt(int row) const { return rows_.at(static_cast<std::size_t>(row)).meeting; }
    // Empty outside the rows.
    Q_INVOKABLE QString meetingIDAt(int row) const;

    // The row actions, by meeting id; an id the model no longer knows does nothing.
    Q_INVOKABLE void select(const QString& meetingID);
    Q_INVOKABLE void clearSelection();
    Q_INVOKABLE void exportNote(const QString& meetingID);
    Q_INVOKABLE void addToReminders(const QString& meetingID);
    Q_INVOKABLE void revealInFinder(const QString& meetingID);
    Q_INVOKABLE void transcribeAgain(const QString& meetingID);
    Q_INVOKABLE void importSample();
    // The confirmation holds the meeting as it was when asked; confirming deletes exactly that one.
    Q_INVOKABLE void requestDelete(const QString& meetingID);
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void cancelDelete();

signals:
    void appChanged();
    void titleChanged();
    void contentChanged();
    void filterChanged();
    void selectedRowChanged();
    void pendingDeleteChanged();

private:
    struct Row {
        QString section;
        Meeting meeting;
        int openActions = 0;

        bool operator==(const Row&) const = default;
    };

    void rebuild();
    std::optional<Meeting> knownMeeting(const QString& meetingID) const;
    QString dateText(Date date) const;
    QString dateLine(const Meeting& meeting) const;

    AppLink app_;
    std::vector<Row> rows_;
    std::optional<Meeting> pendingDelete_;
    std::unique_ptr<icu::DateFormat> dates_;
    std::unique_ptr<DaySections> days_;
};

}  // namespace quorvel

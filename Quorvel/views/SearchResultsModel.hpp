#pragma once

#include <memory>
#include <vector>

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QString>
#include <QVariantMap>

#include <unicode/datefmt.h>

#include "Quorvel/app/AppModel.hpp"
#include "Quorvel/views/kit/AppLink.hpp"
#include "Quorvel/views/kit/KeyedListModel.hpp"
#include "QuorvelKit/search/SearchHit.hpp"

namespace quorvel {

// The search results: the published hits grouped by meeting (one row per group), with what each hit
// row shows, and which of the results, the progress state or the placeholder the column shows.
class SearchResultsModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorvel::AppModel* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(QColor highlightColor READ highlightColor WRITE setHighlightColor NOTIFY highlightColorChanged)
    // "results", "searching" or "noResults".
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString placeholderTitle READ placeholderTitle NOTIFY stateChanged)
    // The fixed texts: "searching", "similarMeaning", "placeholderDescription".
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

public:
    static constexpr int hitsPerGroup = 6;
    static constexpr const char* searchingText = "Searching…";
    static constexpr const char* similarMeaning = "Similar meaning";
    static constexpr const char* placeholderDescription = "Check the spelling or try a new search.";

    // The hits of one meeting, titled and dated as its best-ranked hit carries them.
    struct Group {
        Uuid meetingID;
        std::string title;
        Date date;
        std::vector<SearchHit> hits;  // at most hitsPerGroup, in result order

        bool operator==(const Group&) const = default;
    };

    enum Role {
        meetingIDRole = Qt::UserRole + 1,
        titleRole,
        dateTextRole,
        // Each with "speakerName", "clock", "richText", "isKeywordMatch", "start" and "segmentID".
        hitsRole,
    };

    explicit SearchResultsModel(QObject* parent = nullptr);
    ~SearchResultsModel() override;

    AppModel* app() const { return app_; }
    void setApp(AppModel* app);
    QColor highlightColor() const { return highlightColor_; }
    void setHighlightColor(const QColor& colour);
    QString state() const;
    // "No Results for “<the search text as typed>”".
    QString placeholderTitle() const;
    static QVariantMap texts();

    // Groups in the order of their best hit; hits past the sixth of a meeting are dropped.
    static std::vector<Group> groups(const std::vector<SearchHit>& hits);
    const std::vector<Group>& shownGroups() const { return groups_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Selects the meeting and positions its playback at the hit, without playing.
    Q_INVOKABLE void openHit(const QString& meetingID, double start);

signals:
    void appChanged();
    void highlightColorChanged();
    void stateChanged();

private:
    void rebuild();

    AppLink app_;
    QColor highlightColor_;
    std::vector<Group> groups_;
    std::unique_ptr<icu::DateFormat> dates_;
};

}  // namespace quorvel

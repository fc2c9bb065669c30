#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>

#include "Quorvel/app/AppModel.hpp"
#include "Quorvel/app/SidebarItem.hpp"
#include "Quorvel/views/kit/AppLink.hpp"
#include "QuorvelKit/library/Meeting.hpp"

namespace quorvel {

// The sidebar's rows in their order, each with the number its badge shows; the numbers follow every
// library reload and count all loaded meetings, whatever the list's filters and search.
class SidebarModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorvel::AppModel* app READ app WRITE setApp NOTIFY appChanged)

public:
    enum Role { sectionRole = Qt::UserRole + 1, titleRole, symbolRole, selectionRole, countRole, identifierRole };

    struct Row {
        std::string section;
        std::string title;
        std::string symbol;
        SidebarItem item;
        std::string identifier;  // empty: none
    };

    static constexpr const char* librarySection = "Library";
    static constexpr const char* toolsSection = "Tools";
    static constexpr const char* allMeetingsTitle = "All Meetings";
    static constexpr const char* askTitle = "Ask";
    static constexpr const char* actionItemsTitle = "Action Items";

    explicit SidebarModel(QObject* parent = nullptr);

    AppModel* app() const { return app_; }
    void setApp(AppModel* app);

    static const std::vector<Row>& rows();
    // What a source's row is called; the row of recorded meetings names this computer.
    static std::string sourceTitle(MeetingSource source);
    // The row's badge number; 0 shows no badge, and Ask has none.
    static int count(const SidebarItem& item, const std::vector<Meeting>& meetings,
                     const std::unordered_map<Uuid, int>& openActionCounts);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void appChanged();

private:
    void countsChanged();

    AppLink app_;
    std::vector<int> counts_;
};

}  // namespace quorvel

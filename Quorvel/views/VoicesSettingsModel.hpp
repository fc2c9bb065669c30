#pragma once

#include <vector>

#include <QtQml/qqmlregistration.h>
#include <QString>

#include "Quorvel/app/AppModel.hpp"
#include "Quorvel/views/kit/AppLink.hpp"
#include "Quorvel/views/kit/KeyedListModel.hpp"
#include "QuorvelKit/search/VoiceProfile.hpp"

namespace quorvel {

// The remembered voices, one row per voice profile of the user-named speakers, read again at every
// library reload. Roles: name, detail (the caption under the name).
class VoicesSettingsModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorvel::AppModel* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { nameRole = Qt::UserRole + 1, detailRole };

    static constexpr const char* placeholder =
        "No named voices yet. Click a speaker's name in a meeting to rename them.";
    static constexpr const char* namedOnceText = "Name them in one more meeting to recognize automatically";

    explicit VoicesSettingsModel(QObject* parent = nullptr);

    AppModel* app() const { return app_; }
    void setApp(AppModel* app);
    int count() const { return static_cast<int>(profiles_.size()); }
    const std::vector<VoiceProfile>& profiles() const { return profiles_; }

    // The caption for a voice named in that many meetings.
    static QString detailText(int meetingCount);

    // Stops the voice of that row from naming speakers; the speakers keep their names.
    Q_INVOKABLE void forget(int row);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void appChanged();
    void countChanged();

private:
    void reload();

    AppLink app_;
    std::vector<VoiceProfile> profiles_;
};

}  // namespace quorvel

#include "VoicesSettingsModel.hpp"

#include <exception>

#include "QuorvelKit/search/VoiceMemory.hpp"

namespace quorvel {

VoicesSettingsModel::VoicesSettingsModel(QObject* parent) : KeyedListModel(parent) {}

void VoicesSettingsModel::setApp(AppModel* app) {
    if (!app_.retarget(app)) return;
    if (app) app_.keep({connect(app, &AppModel::libraryRevisionChanged, this, &VoicesSettingsModel::reload)});
    emit appChanged();
    reload();
}

QString VoicesSettingsModel::detailText(int meetingCount) {
    if (meetingCount < VoiceMemory::minimumMeetings) return QString::fromUtf8(namedOnceText);
    return QStringLiteral("Recognized automatically \u00b7 named in %1 meetings").arg(meetingCount);
}

void VoicesSettingsModel::forget(int row) {
    if (app_ && row >= 0 && row < count()) app_->forgetVoice(profiles_[static_cast<std::size_t>(row)].name);
}

void VoicesSettingsModel::reload() {
    std::vector<VoiceSample> samples;
    if (app_) {
        try {
            samples = app_->store().namedVoiceSamples();
        } catch (const std::exception&) {
            samples.clear();
        }
    }
    const int oldCount = count();
    updateRows(profiles_, VoiceMemory::profiles(samples), [](const VoiceProfile& profile) { return profile.id(); });
    if (count() != oldCount) emit countChanged();
}

int VoicesSettingsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant VoicesSettingsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count()) return {};
    const VoiceProfile& profile = profiles_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case nameRole:
            return QString::fromStdString(profile.name);
        case detailRole:
            return detailText(profile.meetingCount);
        default:
            return {};
    }
}

QHash<int, QByteArray> VoicesSettingsModel::roleNames() const { return {{nameRole, "name"}, {detailRole, "detail"}}; }

}  // namespace quorvel

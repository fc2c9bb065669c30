/*
 * Passes the pane's choices and commands on to the app's settings and speech objects and stores no
 * selection of its own. The selected index is worked out from the settings whenever it is read,
 * and the settings' change signal tells the view to read it again. Without an app the commands do
 * nothing.
 */
#include "SpeechSettingsModel.hpp"

#include <QVariantMap>

namespace quorvel {
namespace {

QString toQString(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

SpeechSettingsModel::SpeechSettingsModel(QObject* parent) : QObject(parent) {}

void SpeechSettingsModel::setApp(AppModel* app) {
    if (!app_.retarget(app)) return;
    if (app) {
        app_.keep({connect(app->settings(), &AppSettings::speechModelChanged, this,
                           &SpeechSettingsModel::selectedIndexChanged)});
    }
    emit appChanged();
    // A different app can have a different model chosen, and its settings send no signal for a
    // value that was already there.
    emit selectedIndexChanged();
}

QVariantList SpeechSettingsModel::choices() {
    QVariantList list;
    for (const SpeechModelChoice choice : allSpeechModelChoices)
        list.append(QVariantMap{{"title", toQString(displayName(choice))}, {"detail", toQString(displayDetail(choice))}});
    return list;
}

// Turns the stored choice into its position in allSpeechModelChoices, the same order choices()
// uses, so the index fits that list. The result is -1 without an app or a match.
int SpeechSettingsModel::selectedIndex() const {
    if (!app_) return -1;
    for (std::size_t index = 0; index < allSpeechModelChoices.size(); ++index) {
        if (allSpeechModelChoices[index] == app_->settings()->speechModel()) return static_cast<int>(index);
    }
    return -1;
}

QString SpeechSettingsModel::note() {
    return QStringLiteral("Transcription (") + recognizerName + QStringLiteral(") and speaker separation (") +
           diarizerName +
           QStringLiteral(
               ") run entirely on this computer. Models download once from Hugging Face; your audio is "
               "never uploaded.");
}

// The index comes from QML, so it is checked before use: -1, the value for no selection, is
// ignored. No signal is emitted here, as the selection follows speechModelChanged.
void SpeechSettingsModel::choose(int index) {
    if (!app_ || index < 0 || index >= static_cast<int>(allSpeechModelChoices.size())) return;
    app_->speech()->setModelChoice(allSpeechModelChoices[static_cast<std::size_t>(index)]);
}

void SpeechSettingsModel::prepare() {
    if (app_) app_->speech()->prepareInBackground();
}

void SpeechSettingsModel::deleteModels() {
    if (app_) app_->speech()->deleteModels();
}

}  // namespace quorvel

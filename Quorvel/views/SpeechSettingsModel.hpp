#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantList>

#include "Quorvel/app/AppModel.hpp"
#include "Quorvel/views/kit/AppLink.hpp"

namespace quorvel {

// The Speech settings pane: the model choices, the preparation and the deletion of downloaded models.
class SpeechSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorvel::AppModel* app READ app WRITE setApp NOTIFY appChanged)
    // One {title, detail} per choice, in the order of the choices.
    Q_PROPERTY(QVariantList choices READ choices CONSTANT)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectedIndexChanged)
    Q_PROPERTY(QString note READ note CONSTANT)

public:
    static constexpr const char* recognizerName = "Whisper";
    static constexpr const char* diarizerName = "pyannote";

    explicit SpeechSettingsModel(QObject* parent = nullptr);

    AppModel* app() const { return app_; }
    void setApp(AppModel* app);

    static QVariantList choices();
    int selectedIndex() const;
    // "Transcription (…) and speaker separation (…) run entirely on this computer. …"
    static QString note();

    // Picking the current choice again does nothing.
    Q_INVOKABLE void choose(int index);
    Q_INVOKABLE void prepare();
    Q_INVOKABLE void deleteModels();

signals:
    void appChanged();
    void selectedIndexChanged();

private:
    AppLink app_;
};

}  // namespace quorvel

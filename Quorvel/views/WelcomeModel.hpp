#pragma once

#include <string_view>

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include "Quorvel/app/AppModel.hpp"
#include "Quorvel/views/kit/AppLink.hpp"

namespace quorvel {

// The welcome sheet's texts that follow the speech models and the chosen model, and its buttons.
class WelcomeModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorvel::AppModel* app READ app WRITE setApp NOTIFY appChanged)
    // "working", "failed", "notDownloaded" or "ready".
    Q_PROPERTY(QString state READ state NOTIFY modelsChanged)
    // The step while working, the message once failed.
    Q_PROPERTY(QString stateText READ stateText NOTIFY modelsChanged)
    // Within 0…1 whatever the models report.
    Q_PROPERTY(double progress READ progress NOTIFY modelsChanged)
    Q_PROPERTY(QString percentText READ percentText NOTIFY modelsChanged)
    Q_PROPERTY(QString caption READ caption NOTIFY captionChanged)
    Q_PROPERTY(bool hasSample READ hasSample NOTIFY appChanged)

public:
    explicit WelcomeModel(QObject* parent = nullptr);

    AppModel* app() const { return app_; }
    void setApp(AppModel* app);

    QString state() const;
    QString stateText() const;
    double progress() const;
    QString percentText() const { return percentText(progress()); }
    QString caption() const;
    bool hasSample() const { return app_ && app_->hasSample(); }

    // A fraction as "<whole percent>%", truncated.
    static QString percentText(double fraction);
    // The second " · " part of the description, or nothing.
    static QString downloadSize(std::string_view detail);
    // "One-time download (<size>). You can start using the app now."
    static QString caption(SpeechModelChoice choice);

    // Both close the sheet for good.
    Q_INVOKABLE void getStarted();
    Q_INVOKABLE void trySample();
    Q_INVOKABLE void prepareModels();

signals:
    void appChanged();
    void modelsChanged();
    void captionChanged();

private:
    void close();

    AppLink app_;
};

}  // namespace quorvel

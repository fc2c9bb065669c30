#pragma once

#include <optional>

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>

#include "Quorvel/speech/SpeechModels.hpp"
#include "Quorvel/views/MeetingDetailData.hpp"
#include "QuorvelKit/library/Meeting.hpp"

namespace quorvel {

// What the processing view says about a meeting that has no lines to show yet: how far its current
// step is, if known, and what it is doing.
class ProcessingText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorvel::MeetingDetailData* detail READ detail WRITE setDetail NOTIFY inputsChanged)
    Q_PROPERTY(quorvel::SpeechModels* speech READ speech WRITE setSpeech NOTIFY inputsChanged)
    Q_PROPERTY(bool hasFraction READ hasFraction NOTIFY changed)
    // Within 0…1; 0 without a fraction.
    Q_PROPERTY(double fraction READ fraction NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QString note READ note CONSTANT)

public:
    static constexpr const char* loadingTitle = "Loading…";
    static constexpr const char* queuedSubtitle = "Waiting for another meeting to finish";
    static constexpr const char* workingSubtitle = "Working…";
    static constexpr const char* noteText = "Transcribing on this computer. Audio never leaves it.";

    struct Description {
        std::optional<double> fraction;  // finite; none for an indeterminate indicator
        QString title;
        QString subtitle;
    };

    // A fraction that is not a finite number counts as none.
    static Description describe(const Meeting& meeting, const SpeechModels::State& speechState);

    explicit ProcessingText(QObject* parent = nullptr);

    MeetingDetailData* detail() const { return detail_; }
    void setDetail(MeetingDetailData* detail);
    SpeechModels* speech() const { return speech_; }
    void setSpeech(SpeechModels* speech);

    bool hasFraction() const { return description_.fraction.has_value(); }
    double fraction() const;
    QString title() const { return description_.title; }
    QString subtitle() const { return description_.subtitle; }
    QString note() const { return QString::fromUtf8(noteText); }

signals:
    void inputsChanged();
    void changed();

private:
    void update();

    QPointer<MeetingDetailData> detail_;
    QPointer<SpeechModels> speech_;
    Description description_;
};

}  // namespace quorvel

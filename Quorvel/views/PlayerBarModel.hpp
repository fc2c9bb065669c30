#pragma once

#include <array>
#include <optional>

#include <QtQml/qqmlregistration.h>
#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "Quorvel/views/MeetingDetailData.hpp"

namespace quorvel {

// The playback bar of one meeting over the one shared player: what it shows and what its controls do.
// The player may hold another meeting or none; the bar then shows this meeting at its start.
class PlayerBarModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorvel::MeetingDetailData* detail READ detail WRITE setDetail NOTIFY detailChanged)
    Q_PROPERTY(bool isLoaded READ isLoaded NOTIFY changed)
    Q_PROPERTY(QString playSymbol READ playSymbol NOTIFY changed)
    Q_PROPERTY(QString playHelp READ playHelp NOTIFY changed)
    Q_PROPERTY(double duration READ duration NOTIFY changed)
    Q_PROPERTY(double position READ position NOTIFY changed)
    Q_PROPERTY(QString positionText READ positionText NOTIFY changed)
    Q_PROPERTY(QString durationText READ durationText NOTIFY changed)
    Q_PROPERTY(QString speedText READ speedText NOTIFY changed)
    Q_PROPERTY(QStringList speedLabels READ speedLabels CONSTANT)
    // The listed speed the player runs at, or -1.
    Q_PROPERTY(int currentSpeedIndex READ currentSpeedIndex NOTIFY changed)
    Q_PROPERTY(bool isScrubbing READ isScrubbing NOTIFY changed)
    // Why this meeting's audio stopped or can't play; empty when nothing is wrong.
    Q_PROPERTY(QString notice READ notice NOTIFY changed)
    // This meeting's player waits for its sound output; what the controls ask takes effect once it is ready.
    Q_PROPERTY(bool isWaitingForSound READ isWaitingForSound NOTIFY changed)

public:
    static constexpr double skipSeconds = 15;
    static constexpr double minimumDuration = 0.1;
    static constexpr std::array<float, 5> speeds{0.75f, 1.0f, 1.25f, 1.5f, 2.0f};

    // The shortcut of the application's Play and Pause commands, which the help text names.
    static QKeySequence playPauseShortcut();
    // "1×", else the speed as "%g×".
    static QString speedLabel(float speed);

    explicit PlayerBarModel(QObject* parent = nullptr);

    MeetingDetailData* detail() const { return detail_; }
    void setDetail(MeetingDetailData* detail);

    bool isLoaded() const;
    QString playSymbol() const;
    QString playHelp() const;
    double duration() const;
    double position() const;
    QString positionText() const;
    QString durationText() const;
    QString speedText() const;
    QStringList speedLabels() const;
    int currentSpeedIndex() const;
    bool isScrubbing() const { return scrubbing_.has_value(); }
    QString notice() const;
    bool isWaitingForSound() const;

    // Act on whatever the player holds; nothing is loaded for them.
    Q_INVOKABLE void skipBack();
    Q_INVOKABLE void skipForward();
    // Loads this meeting first when the player holds another or none.
    Q_INVOKABLE void togglePlay();
    // While the slider is dragged: only the bar follows.
    Q_INVOKABLE void scrub(double seconds);
    // The slider was let go: this meeting, loaded if need be, is positioned there, playing or not as before.
    Q_INVOKABLE void endScrub();
    Q_INVOKABLE void chooseSpeed(int index);

signals:
    void detailChanged();
    void changed();

private:
    void followApp();
    // True when this meeting is loaded afterwards.
    bool openThisMeeting();

    QPointer<MeetingDetailData> detail_;
    QPointer<PlaybackController> player_;
    std::optional<double> scrubbing_;
};

}  // namespace quorvel

/*
 * Turns the recorder's state and elapsed time into a symbol, a clock text and a drawn icon.
 * Nothing is cached: both recorder signals are forwarded as one changed(), and readers then ask
 * again. A clock tick therefore looks the same as a change of state, and a reader that finds
 * drawing costly has to compare the symbol itself.
 */
#include "Quorvel/views/RecordingMenuLabel.hpp"

#include <QPixmap>

#include "Quorvel/views/kit/SymbolImageProvider.hpp"
#include "Quorvel/views/kit/ViewFormat.hpp"

namespace quorvel {
namespace {

// The theme's recording red and secondary text.
const QColor recordingColor = QColor::fromRgbF(0.93f, 0.24f, 0.26f);
const QColor pausedColor = QColor(0x6e, 0x6e, 0x73);

}  // namespace

RecordingMenuLabel::RecordingMenuLabel(RecordingController* recorder, QObject* parent) : QObject(parent) {
    // Goes through the setter so that the connections are made; a null recorder returns early
    // there, without a signal.
    setRecorder(recorder);
}

void RecordingMenuLabel::setRecorder(RecordingController* recorder) {
    if (recorder_ == recorder) return;
    if (recorder_) disconnect(recorder_, nullptr, this, nullptr);
    recorder_ = recorder;
    if (recorder_) {
        connect(recorder_, &RecordingController::stateChanged, this, &RecordingMenuLabel::changed);
        connect(recorder_, &RecordingController::elapsedChanged, this, &RecordingMenuLabel::changed);
    }
    emit recorderChanged();
    emit changed();
}

// False without a recorder, so an unattached label shows the recording symbol and a clock at zero.
bool RecordingMenuLabel::isPaused() const {
    return recorder_ && recorder_->state() == RecordingController::State::paused;
}

QString RecordingMenuLabel::symbolName() const {
    return QString::fromLatin1(isPaused() ? pausedSymbol : recordingSymbol);
}

QString RecordingMenuLabel::text() const { return ViewFormat::clock(recorder_ ? recorder_->elapsed() : 0); }

QIcon RecordingMenuLabel::icon(int side) const {
    SymbolImageProvider symbols;
    const QColor color = isPaused() ? pausedColor : recordingColor;
    // The request joins symbol and colour with a slash; while paused it reads
    // "pause.circle.fill/#6e6e73".
    const QImage image =
        symbols.requestImage(symbolName() + u'/' + color.name(QColor::HexRgb), nullptr, QSize(side, side));
    return QIcon(QPixmap::fromImage(image));
}

}  // namespace quorvel

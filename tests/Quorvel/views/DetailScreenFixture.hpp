#pragma once

#include <string>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "../app/AppModelFixture.hpp"
#include "QmlScene.hpp"

namespace quorvel::testing {

// A started model whose library holds the meetings a detail screen test shows, and the scene of one
// meeting's detail screen. A warning from the views' QML (a binding loop, a type error) fails the test.
class DetailScreenTest : public AppModelTest {
protected:
    static constexpr double meetingDate = 1709651040;  // 2024-03-05 15:04 UTC

    DetailScreenTest() {
        viewWarnings().clear();
        previousHandler() = qInstallMessageHandler(&DetailScreenTest::collectViewWarnings);
        make().start();
    }
    ~DetailScreenTest() override {
        qInstallMessageHandler(previousHandler());
        EXPECT_TRUE(viewWarnings().isEmpty()) << viewWarnings().join(u'\n').toStdString();
    }

    // Waits until the model has taken in every change the store reported so far.
    void drainChanges() {
        const auto before = model->libraryRevision();
        model->store().notify(MeetingStore::Change::library());
        ASSERT_TRUE(waitFor([&] { return model->libraryRevision() > before; }));
    }

    // A ready meeting with two lines by two unnamed speakers, S1 and S2, as the model lists it.
    Meeting readyMeetingWithTranscript(const std::string& title, double duration = 60) {
        Meeting meeting = addMeeting(title, Date(meetingDate));
        meeting.duration = duration;
        meeting.progress = 1;
        model->store().update(meeting);
        model->store().saveTranscript(
            meeting.id, {{0, 4, "S1", "Welcome, everyone.", {}}, {5, 9, "S2", "Thanks. Let's start.", {}}},
            {Speaker{meeting.id, "S1", Speaker::defaultName("S1"), false, false, 0, {}},
             Speaker{meeting.id, "S2", Speaker::defaultName("S2"), false, false, 1, {}}});
        drainChanges();
        return *model->meeting(meeting.id);
    }

    // The meeting's detail screen filling a window of that size.
    static QByteArray detailScene(const Meeting& meeting, int width = 1000, int height = 640) {
        return QStringLiteral(R"(
import QtQuick
import Quorvel
Window {
    width: %1; height: %2; color: Theme.windowBackground
    MeetingDetailView { objectName: "detailView"; anchors.fill: parent; meetingID: "%3" }
})")
            .arg(width)
            .arg(height)
            .arg(QString::fromStdString(meeting.id.string()))
            .toUtf8();
    }

private:
    static QStringList& viewWarnings() {
        static QStringList warnings;
        return warnings;
    }
    static QtMessageHandler& previousHandler() {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    static void collectViewWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (type != QtDebugMsg && type != QtInfoMsg && message.contains(QStringLiteral("qrc:/qt/qml/Quorvel/")))
            viewWarnings().push_back(message);
        if (previousHandler()) previousHandler()(type, context, message);
    }
};

}  // namespace quorvel::testing

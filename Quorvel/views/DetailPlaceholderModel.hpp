#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include "Quorvel/app/AppModel.hpp"
#include "Quorvel/views/kit/AppLink.hpp"

namespace quorvel {

// What the detail column shows while no meeting is: the empty library's first steps, or a hint that
// depends on the sidebar.
class DetailPlaceholderModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorvel::AppModel* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(bool libraryIsEmpty READ libraryIsEmpty NOTIFY libraryIsEmptyChanged)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString hint READ hint NOTIFY hintChanged)

public:
    static constexpr const char* noMeetingTitle = "No Meeting Selected";
    static constexpr const char* askHint = "Ask a question, then click a citation to hear that moment.";
    static constexpr const char* chooseHint = "Choose a meeting to read its transcript, summary and action items.";

    explicit DetailPlaceholderModel(QObject* parent = nullptr);

    AppModel* app() const { return app_; }
    void setApp(AppModel* app);

    bool libraryIsEmpty() const { return libraryIsEmpty_; }
    QString title() const { return QString::fromUtf8(noMeetingTitle); }
    QString hint() const { return QString::fromUtf8(asking_ ? askHint : chooseHint); }

    // The empty library's sample button: imports the sample and opens it; failures end in an alert.
    Q_INVOKABLE void importSample();

signals:
    void appChanged();
    void libraryIsEmptyChanged();
    void hintChanged();

private:
    void followLibrary();
    void followSelection();

    AppLink app_;
    bool libraryIsEmpty_ = true;
    bool asking_ = false;
};

}  // namespace quorvel

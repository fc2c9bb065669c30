#pragma once

#include <QtQml/qqml.h>
#include <QObject>

#include "Quorvel/app/AppModel.hpp"

class QJSEngine;
class QQmlEngine;

namespace quorvel {

// Gives every QML file of an engine the engine's one application model as the singleton `App`.
// The model stays owned by C++; each engine is told which model to hand out before it loads a view.
struct AppSingleton {
    Q_GADGET
    QML_FOREIGN(quorvel::AppModel)
    QML_NAMED_ELEMENT(App)
    QML_SINGLETON

public:
    static void install(QQmlEngine& engine, AppModel& model);
    static AppModel* create(QQmlEngine* engine, QJSEngine* scriptEngine);
};

}  // namespace quorvel

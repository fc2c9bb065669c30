/*
 * Passes the C++ model to QML through a dynamic property of the engine; install must run before
 * QML first uses the singleton, because create aborts the program when it finds no model.
 */
#include "AppSingleton.hpp"

#include <QJSEngine>
#include <QPointer>
#include <QQmlEngine>

namespace quorvel {
namespace {

constexpr const char* modelProperty = "quorvelAppModel";

}  // namespace

void AppSingleton::install(QQmlEngine& engine, AppModel& model) {
    engine.setProperty(modelProperty, QVariant::fromValue(QPointer<QObject>(&model)));
}

AppModel* AppSingleton::create(QQmlEngine* engine, QJSEngine*) {
    // The QPointer turns null once its model is destroyed.
    auto* model = qobject_cast<AppModel*>(engine->property(modelProperty).value<QPointer<QObject>>().data());
    if (model == nullptr) qFatal("The QML engine was given no application model");
    // The engine must not delete the model when it goes.
    QJSEngine::setObjectOwnership(model, QJSEngine::CppOwnership);
    return model;
}

}  // namespace quorvel

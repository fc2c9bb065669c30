/*
 * Builds a QML window around the settings view with the wanted tab written into its source, and
 * keeps that scene for later lookups. A test calls open() before viewModel(), which searches the
 * current scene.
 */
#pragma once

#include <memory>

#include <QByteArray>

#include "../app/AppModelFixture.hpp"
#include "QmlScene.hpp"

namespace quorvel::testing {

// The settings window's content on one tab, in a window that takes the content's size.
class SettingsViewTest : public AppModelTest {
protected:
    // The values are the tab indexes: open(privacy) writes currentIndex: 4.
    enum Tab { general, speech, summaries, voices, privacy };

    QmlScene& open(Tab tab) {
        if (!model) make();
        const QByteArray source =
            "import QtQuick\nimport Quorvel\nWindow {\n"
            "    width: view.implicitWidth\n    height: view.implicitHeight\n"
            "    SettingsView { id: view; objectName: \"settingsView\"; anchors.fill: parent;"
            " currentIndex: " +
            QByteArray::number(static_cast<int>(tab)) + " }\n}\n";
        // Replacing the scene destroys the previous one, so references and items taken from an
        // earlier open() end here.
        scene = std::make_unique<QmlScene>(source, model.get());
        return *scene;
    }

    template <class T>
    T* viewModel() const {
        return scene->window().findChild<T*>();
    }

    std::unique_ptr<QmlScene> scene;
};

}  // namespace quorvel::testing

#include <QQuickItem>

#include <gtest/gtest.h>

#include "../app/AppModelFixture.hpp"
#include "QmlScene.hpp"

namespace quorvel {
namespace {

using testing::QmlScene;

class AppSingletonTest : public testing::AppModelTest {};

// Every view reads the model its engine was given, and writes to it, as `App`.
TEST_F(AppSingletonTest, ViewsReadAndWriteTheirEnginesModel) {
    auto& model = make();
    model.setSearchText("before");
    QmlScene scene(R"(
import QtQuick
import Quorvel
Window {
    width: 200; height: 100
    Text { objectName: "probe"; text: App.searchText }
    Component.onCompleted: App.askDraft = "from QML"
})",
                   &model);
    ASSERT_NE(scene.find("probe"), nullptr);
    EXPECT_EQ(scene.find("probe")->property("text").toString(), "before");
    EXPECT_EQ(model.askDraft(), "from QML");
    model.setSearchText("after");
    scene.settle();
    EXPECT_EQ(scene.find("probe")->property("text").toString(), "after");
}

}  // namespace
}  // namespace quorvel

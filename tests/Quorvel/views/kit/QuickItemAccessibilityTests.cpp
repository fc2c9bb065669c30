#include <QAccessible>
#include <QTest>

#include <gtest/gtest.h>

#include "../QmlScene.hpp"
#include "Quorvel/views/kit/QuickItemAccessibility.hpp"

namespace quorvel {
namespace {

using testing::QmlScene;

// What a screen reader learns of Qt Quick's controls once the mends are in place.
class QuickItemAccessibilityTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        QAccessible::setActive(true);
        QuickItemAccessibility::install();
    }
    static void TearDownTestSuite() { QAccessible::setActive(false); }

    // Offscreen, Qt makes no control accessible of itself: each says something to be in the tree.
    QmlScene scene{R"(
        import QtQuick
        import QtQuick.Controls
        Window {
            width: 400; height: 300
            Column {
                Button { objectName: "disabledButton"; text: "Save Key"; enabled: false; Accessible.name: text }
                Button {
                    objectName: "countingButton"; text: "Cl&ear"; Accessible.name: text
                    property int clicks: 0
                    property string shortcutText: "Ctrl+K"
                    onClicked: clicks += 1
                }
                TabBar {
                    objectName: "tabs"
                    TabButton { objectName: "firstTab"; text: "General"; Accessible.name: text }
                    TabButton { objectName: "secondTab"; text: "Speech"; Accessible.name: text }
                }
                Text {
                    objectName: "heading"; text: "Key Points"
                    Accessible.role: Accessible.Heading; Accessible.name: text
                }
                Text { objectName: "plainText"; text: "Today"; Accessible.name: text }
                TextField {
                    objectName: "keyField"; placeholderText: "sk-ant-…"; echoMode: TextInput.Password
                    Accessible.description: placeholderText
                }
            }
        }
    )"};

    QAccessibleInterface* accessible(const char* objectName) {
        QQuickItem* item = scene.find(QString::fromLatin1(objectName));
        EXPECT_NE(item, nullptr) << objectName;
        QAccessibleInterface* interface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
        EXPECT_NE(interface, nullptr) << objectName;
        return interface;
    }
};

TEST_F(QuickItemAccessibilityTest, ADisabledControlReadsAsDisabled) {
    QAccessibleInterface* disabled = accessible("disabledButton");
    ASSERT_NE(disabled, nullptr);
    EXPECT_TRUE(disabled->state().disabled);
    QAccessibleInterface* enabled = accessible("countingButton");
    ASSERT_NE(enabled, nullptr);
    EXPECT_FALSE(enabled->state().disabled);
    // A change of the item's enabled state reaches the interface.
    scene.find("disabledButton")->setEnabled(true);
    EXPECT_FALSE(disabled->state().disabled);
}

TEST_F(QuickItemAccessibilityTest, ThePressActionPressesButtonsAndTabs) {
    QAccessibleInterface* button = accessible("countingButton");
    ASSERT_NE(button, nullptr);
    ASSERT_NE(button->actionInterface(), nullptr);
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    scene.settle();
    EXPECT_EQ(scene.find("countingButton")->property("clicks").toInt(), 1);

    QAccessibleInterface* tab = accessible("secondTab");
    ASSERT_NE(tab, nullptr);
    EXPECT_TRUE(tab->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    tab->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    scene.settle();
    EXPECT_EQ(scene.find("tabs")->property("currentIndex").toInt(), 1);
}

TEST_F(QuickItemAccessibilityTest, NamesRolesAndKeyBindingsReadAsShown) {
    QAccessibleInterface* button = accessible("countingButton");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(QAccessible::Name), "Clear");
    EXPECT_EQ(button->actionInterface()->keyBindingsForAction(QAccessibleActionInterface::pressAction()),
              QStringList{"Ctrl+K"});
    QAccessibleInterface* heading = accessible("heading");
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->role(), QAccessible::Heading);
    QAccessibleInterface* text = accessible("plainText");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->role(), QAccessible::StaticText);
    QAccessibleInterface* field = accessible("keyField");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(QAccessible::Name), "sk-ant-…");
}

}  // namespace
}  // namespace quorvel

// The window by keyboard and through a screen reader: what Tab reaches and
// what QAccessible tells assistive technology about each stop.

#include <QAccessible>
#include <QProgressBar>
#include <QRadioButton>

#include "WindowFixture.h"

namespace velmora {
namespace {

QString AccessibleText(QObject* object, QAccessible::Text kind) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
    return accessible != nullptr ? accessible->text(kind) : QStringLiteral("<no interface>");
}

// What a screen reader says a field is called: its label when one is tied
// to it, else its own name.
QString SpokenLabel(QAccessibleInterface& accessible) {
    const auto labelledBy = accessible.relations(QAccessible::Label);
    return labelledBy.isEmpty() ? accessible.text(QAccessible::Name) : labelledBy[0].first->text(QAccessible::Name);
}

// Tab goes from field to field in reading order; within the Wide/Height
// group the arrow keys move, as in every radio group of the desktop, and Tab
// enters the group at its checked button.
TEST_F(WindowTest, KeyboardVisitsEveryControlInReadingOrderByItsLabel) {
    TApp& app = Open(1.0);
    app.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app));
    const struct {
        Qt::Key Key;  // pressed to reach the control
        const char* Control;
        const char* Label;
        QAccessible::Role Role;
    } stops[] = {
        {Qt::Key_unknown, "Edit1", "Scale image to:", QAccessible::EditableText},
        {Qt::Key_Tab, "RadioButton1", "Wide", QAccessible::RadioButton},
        {Qt::Key_Right, "RadioButton2", "Height", QAccessible::RadioButton},
        {Qt::Key_Tab, "ComboBox1", "Image quality:", QAccessible::ComboBox},
        {Qt::Key_Tab, "Edit1", "Scale image to:", QAccessible::EditableText},
        {Qt::Key_Backtab, "ComboBox1", "Image quality:", QAccessible::ComboBox},
        {Qt::Key_Backtab, "RadioButton2", "Height", QAccessible::RadioButton},  // now the checked one
    };
    for (const auto& stop : stops) {
        SCOPED_TRACE(stop.Control);
        if (stop.Key != Qt::Key_unknown) {
            QTest::keyClick(QApplication::focusWidget(), stop.Key);
        }
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_EQ(focus->objectName(), stop.Control);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(focus);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(SpokenLabel(*accessible), stop.Label);
        EXPECT_EQ(accessible->role(), stop.Role);
        EXPECT_TRUE(accessible->state().focused);
        EXPECT_FALSE(accessible->text(QAccessible::Description).isEmpty());
    }
    EXPECT_TRUE(Control<QRadioButton>("RadioButton2").isChecked()) << "the arrow key chose Height";
}

TEST_F(WindowTest, LabelsAreTiedToTheirFields) {
    Open(1.0);
    for (auto [label, field] : {std::pair{"Label2", "Edit1"}, std::pair{"Label1", "ComboBox1"}}) {
        SCOPED_TRACE(field);
        EXPECT_EQ(Control<QLabel>(label).buddy(), &Control<QWidget>(field));
        const auto labelledBy =
            QAccessible::queryAccessibleInterface(&Control<QWidget>(field))->relations(QAccessible::Label);
        ASSERT_EQ(labelledBy.size(), 1);
        EXPECT_EQ(labelledBy[0].first->object(), &Control<QLabel>(label));
    }
}

TEST_F(WindowTest, DropAreaAndStatusDescribeThemselves) {
    TApp& app = Open(1.0);
    EXPECT_EQ(AccessibleText(app.centralWidget(), QAccessible::Description),
              "Drag image files to this program, or press Ctrl+O");
    EXPECT_FALSE(AccessibleText(app.centralWidget(), QAccessible::Name).isEmpty());
    for (const char* name : {"StatusPanel", "ProgressBar"}) {
        EXPECT_FALSE(AccessibleText(&Control<QWidget>(name), QAccessible::Description).isEmpty()) << name;
    }
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&Control<QProgressBar>("ProgressBar"))->role(),
              QAccessible::ProgressBar);
}

// What a screen reader hears: each new status as the panel's new name.
TEST_F(WindowTest, EveryStatusIsAnnounced) {
    TApp& app = Open(1.0);
    std::vector<QString> heard;
    app.SetAccessibleNotifier([&](QAccessibleEvent& event) {
        if (event.type() == QAccessible::NameChanged && event.object() == &Control<QLabel>("StatusPanel")) {
            heard.push_back(event.accessibleInterface()->text(QAccessible::Name));
        }
    });
    const std::vector<std::string> files = {TextFile("a.txt"), TextFile("b.txt")};
    DropAndWait(files);
    EXPECT_EQ(heard,
              (std::vector<QString>{"Busy... (1 van 2)", Q(files[0]) + " is not an image file", "Busy... (2 van 2)",
                                    Q(files[1]) + " is not an image file"}));
}

TEST_F(WindowTest, MenuKeyAndShiftF10OpenTheWindowMenu) {
    TApp& app = Open(1.0);
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_Menu, Qt::NoModifier},
                                         std::pair{Qt::Key_F10, Qt::ShiftModifier}}) {
        for (const char* focus : {"Edit1", "RadioButton2"}) {
            SCOPED_TRACE(focus);
            // Active again once the last menu has gone.
            ASSERT_TRUE(QTest::qWaitFor([&] {
                if (!app.isActiveWindow()) {
                    app.activateWindow();
                }
                return app.isActiveWindow() && QApplication::focusWidget() != nullptr;
            }));
            Control<QWidget>(focus).setFocus();
            TModalAnswerer answer;
            QTest::keyClick(QApplication::focusWidget(), key, modifiers);
            ASSERT_FALSE(answer.MenuItems.empty()) << "no menu for key " << key;
            EXPECT_EQ(answer.MenuItems.front().first, "Open images...");
            EXPECT_EQ(answer.MenuItems.back().first, "Info...");
        }
    }
}

}  // namespace
}  // namespace velmora

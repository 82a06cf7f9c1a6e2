/*
 * Checks which cursor a widget shows as the pointer enters and leaves it and as it is enabled or
 * disabled. Each test starts with the policy installed on the application object, then builds real
 * widgets, triggers changes and reads back the cursor shape. Several tests send enter and leave
 * events by hand, while one shows a window and moves the mouse, because there Qt's own
 * under-the-pointer state matters. The application object is shared by the tests, so what is
 * installed on it carries over from one to the next.
 */
#include "gui/kit/cursor_policy.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// sendEvent delivers synchronously, so application event filters have run before this returns and
// the cursor can be read at once, with no window shown.
void enter(QWidget* w)
{
    QEnterEvent event(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(w, &event);
}

void leave(QWidget* w)
{
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(w, &event);
}

Qt::CursorShape shape(const QWidget* w) { return w->cursor().shape(); }

class CursorPolicy : public ::testing::Test {
protected:
    void SetUp() override { bm::install_hand_cursor_policy(qApp); }
};

TEST_F(CursorPolicy, ButtonsAndTabBarsShowTheHandWhileThePointerIsOnThem)
{
    struct Row {
        const char* name;
        // A factory, so that each widget is built inside the loop, after SetUp has run, and is
        // owned there by a unique_ptr.
        std::function<QWidget*()> make;
        Qt::CursorShape on_enter;
        Qt::CursorShape on_leave;
    };
    // The last three rows are counter-examples: the line edit keeps its I-beam and the label and
    // combo box keep the arrow, on enter as on leave.
    const Row rows[] = {
        { "push button", [] { return new QPushButton(QStringLiteral("ok")); }, Qt::PointingHandCursor,
            Qt::ArrowCursor },
        { "tool button", [] { return new QToolButton; }, Qt::PointingHandCursor, Qt::ArrowCursor },
        { "check box", [] { return new QCheckBox(QStringLiteral("a")); }, Qt::PointingHandCursor, Qt::ArrowCursor },
        { "radio button", [] { return new QRadioButton(QStringLiteral("b")); }, Qt::PointingHandCursor,
            Qt::ArrowCursor },
        { "tab bar", [] { return new QTabBar; }, Qt::PointingHandCursor, Qt::ArrowCursor },
        { "line edit", [] { return new QLineEdit; }, Qt::IBeamCursor, Qt::IBeamCursor },
        { "label", [] { return new QLabel(QStringLiteral("c")); }, Qt::ArrowCursor, Qt::ArrowCursor },
        { "combo box", [] { return new QComboBox; }, Qt::ArrowCursor, Qt::ArrowCursor },
    };
    for (const Row& row : rows) {
        const std::unique_ptr<QWidget> w(row.make());
        enter(w.get());
        EXPECT_EQ(shape(w.get()), row.on_enter) << row.name;
        leave(w.get());
        EXPECT_EQ(shape(w.get()), row.on_leave) << row.name;
    }
}

// The pointer rests while the button changes, so no new enter event arrives and the cursor has to
// follow the enabled state itself.
TEST_F(CursorPolicy, EnablingAButtonUnderThePointerShowsTheHandWithoutAMove)
{
    QWidget window;
    auto* button = new QPushButton(QStringLiteral("Upload"), &window);
    button->setEnabled(false);
    window.resize(200, 80);
    button->setGeometry(10, 10, 120, 40);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QTest::mouseMove(button, QPoint(20, 20));
    QCoreApplication::processEvents();
    // Precondition for the rest: if the pointer were not on the button, the arrow below would
    // prove nothing.
    ASSERT_TRUE(button->underMouse());
    EXPECT_EQ(shape(button), Qt::ArrowCursor);

    button->setEnabled(true);
    EXPECT_EQ(shape(button), Qt::PointingHandCursor);
    button->setEnabled(false);
    EXPECT_EQ(shape(button), Qt::ArrowCursor);
}

TEST_F(CursorPolicy, EnablingAButtonAwayFromThePointerLeavesItsCursor)
{
    QPushButton button(QStringLiteral("x"));
    button.setEnabled(false);
    button.setEnabled(true);
    EXPECT_EQ(shape(&button), Qt::ArrowCursor);
}

TEST_F(CursorPolicy, DisabledButtonShowsTheArrowOnEnter)
{
    QPushButton button(QStringLiteral("x"));
    // Starting with the hand means the arrow expected below cannot just be the default cursor.
    button.setCursor(Qt::PointingHandCursor);
    button.setEnabled(false);
    enter(&button);
    EXPECT_EQ(shape(&button), Qt::ArrowCursor);
}

TEST_F(CursorPolicy, OnlyTheArrowAndTheHandAreSwapped)
{
    QPushButton own_hand(QStringLiteral("hand"));
    own_hand.setCursor(Qt::PointingHandCursor);
    // No enter came before, yet leaving turns the button's own hand into the arrow: the policy
    // goes by the present shape, not by who set it.
    leave(&own_hand);
    EXPECT_EQ(shape(&own_hand), Qt::ArrowCursor);
    enter(&own_hand);
    EXPECT_EQ(shape(&own_hand), Qt::PointingHandCursor);

    QPushButton cross(QStringLiteral("cross"));
    cross.setCursor(Qt::CrossCursor);
    enter(&cross);
    EXPECT_EQ(shape(&cross), Qt::CrossCursor);
    leave(&cross);
    EXPECT_EQ(shape(&cross), Qt::CrossCursor);
}

TEST_F(CursorPolicy, OptedOutWidgetIsNeverChanged)
{
    // The property counts as set both as a boolean and as the text "true".
    for (const QVariant& opt_out : { QVariant(true), QVariant(QStringLiteral("true")) }) {
        QPushButton button(QStringLiteral("own"));
        button.setProperty("bm_no_hand_cursor", opt_out);
        enter(&button);
        EXPECT_EQ(shape(&button), Qt::ArrowCursor);
        // With the hand set, leave would normally bring back the arrow, so this covers the other
        // direction.
        button.setCursor(Qt::PointingHandCursor);
        leave(&button);
        EXPECT_EQ(shape(&button), Qt::PointingHandCursor);
    }
}

TEST_F(CursorPolicy, SecondInstallKeepsOneFilter)
{
    // SetUp has already installed it once, so these are repeat calls on the same application
    // object.
    bm::install_hand_cursor_policy(qApp);
    bm::install_hand_cursor_policy(qApp);
    EXPECT_EQ(
        qApp->findChildren<QObject*>(QStringLiteral("_bm_hand_cursor_filter"), Qt::FindDirectChildrenOnly).size(), 1);
}

} // namespace

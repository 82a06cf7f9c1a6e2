/*
 * Drives the rows that the menu helpers put into a QMenu, using synthetic mouse, enter and leave
 * events, and reads the outcome back from properties, palettes and geometry. A row is the default
 * widget of a QWidgetAction, so row_at reaches it through the menu's action list, and
 * label_with_role then finds a label inside it by its "role" property. The app style is shared by
 * the whole process, so a test that depends on it installs a theme before building its menu.
 */
#include "gui/kit/menu_graphics.h"

#include "gui/kit/app_style.h"

#include <QAction>
#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <vector>

namespace {

// An index past the end makes value() return a null action, and qobject_cast turns a row of
// another type into null. Both mistakes therefore come back as nullptr, which the callers can
// assert on.
template <typename Row> Row* row_at(QMenu& menu, int index)
{
    auto* action = qobject_cast<QWidgetAction*>(menu.actions().value(index));
    return action ? qobject_cast<Row*>(action->defaultWidget()) : nullptr;
}

// The search covers nested children and returns the first match. A label without the property
// reads as an empty role and is passed over.
QLabel* label_with_role(QWidget* row, const char* role)
{
    for (QLabel* label : row->findChildren<QLabel*>())
        if (label->property("role").toString() == QLatin1String(role))
            return label;
    return nullptr;
}

void enter(QWidget* w)
{
    // sendEvent delivers before it returns, so the hover property can be checked on the next line
    // without a real pointer or an event loop.
    QEnterEvent event(QPointF(2, 2), QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)));
    QCoreApplication::sendEvent(w, &event);
}

void leave(QWidget* w)
{
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(w, &event);
}

TEST(MenuRows, ReleaseClosesTheMenuThenTriggersTheActionThenRunsTheCallback)
{
    QMenu menu;
    menu.setProperty("variant", "context");
    std::vector<std::string> order;
    QAction* action
        = bm::add_menu_row(&menu, QStringLiteral("An KI übergeben"), {}, true, [&] { order.push_back("callback"); });
    // aboutToHide fires while the menu is still on screen. That is why the triggered handler also
    // asks isVisible(): "close" alone would not prove that hiding had finished by then.
    QObject::connect(&menu, &QMenu::aboutToHide, &menu, [&] { order.push_back("close"); });
    QObject::connect(action, &QAction::triggered, &menu,
        [&] { order.push_back(menu.isVisible() ? "triggered while open" : "triggered"); });
    menu.popup(QPoint(0, 0));
    // The menu has to be really open here, since closing a hidden one emits no aboutToHide and
    // "close" would be missing from the order.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));

    auto* row = row_at<bm::MenuHoverRow>(menu, 0);
    ASSERT_NE(row, nullptr);
    // The right button goes first, while the order is still empty. It must also leave the menu
    // open, or the left release would have nothing to close.
    QTest::mouseRelease(row, Qt::RightButton, {}, QPoint(4, 4));
    EXPECT_TRUE(order.empty()) << "only the left button triggers";
    QTest::mouseRelease(row, Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_EQ(order, (std::vector<std::string> { "close", "triggered", "callback" }));
}

TEST(MenuRows, DisabledRowShowsTheArrowDoesNotHighlightAndIgnoresClicks)
{
    QMenu menu;
    bool called = false;
    QAction* action = bm::add_menu_row(&menu, QStringLiteral("Gesperrt"), {}, false, [&] { called = true; });
    int triggered = 0;
    QObject::connect(action, &QAction::triggered, &menu, [&] { ++triggered; });
    auto* row = row_at<bm::MenuHoverRow>(menu, 0);
    ASSERT_NE(row, nullptr);

    EXPECT_FALSE(action->isEnabled());
    EXPECT_FALSE(row->isEnabled());
    EXPECT_EQ(row->cursor().shape(), Qt::ArrowCursor);
    enter(row);
    EXPECT_EQ(row->property("hover").toString(), QLatin1String("false"));
    // Two paths are watched, the action's signal through the counter and the plain callback
    // through the flag, because a row could block one and still run the other.
    QTest::mouseRelease(row, Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_FALSE(called);
    EXPECT_EQ(triggered, 0);
}

TEST(MenuRows, ADisabledRowReadsDisabledInBothThemes)
{
    for (const char* theme : { "light", "dark" }) {
        bm::install_app_style(qApp, QLatin1String(theme));
        QMenu menu;
        menu.setProperty("variant", "context");
        bm::add_menu_row(&menu, QStringLiteral("Offen"), QStringLiteral("Strg+K"));
        bm::add_menu_row(&menu, QStringLiteral("Gesperrt"), QStringLiteral("Strg+L"), false);
        // This menu is not shown, so the style sheet's colours reach the palettes through explicit
        // polishing; unpolished labels could still report default colours.
        menu.ensurePolished();
        auto colour = [&menu](int index, const char* role) {
            QLabel* label = label_with_role(row_at<bm::MenuHoverRow>(menu, index), role);
            label->ensurePolished();
            return label->palette().color(label->foregroundRole());
        };
        const QColor disabled(bm::sheet_colour(QStringLiteral("disabled_text"), QLatin1String(theme)));
        // The enabled row is the control: without it, a sheet that painted every row in the
        // disabled colour would pass.
        EXPECT_EQ(colour(0, "menuRowText"), QColor(bm::theme_token(QStringLiteral("TEXT")))) << theme;
        EXPECT_EQ(colour(1, "menuRowText"), disabled) << theme;
        EXPECT_EQ(colour(1, "menuRowRight"), disabled) << theme;
    }
    // Later tests in the same process share qApp and would otherwise inherit the dark theme from
    // the last pass.
    bm::install_app_style(qApp, QStringLiteral("light"));
}

TEST(MenuRows, EnabledRowHighlightsWhileThePointerIsOverIt)
{
    bm::install_app_style(qApp, QStringLiteral("light"));
    QMenu menu;
    bm::add_menu_row(&menu, QStringLiteral("Kopieren"));
    auto* row = row_at<bm::MenuHoverRow>(menu, 0);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_GE(row->minimumHeight(), 34);
    enter(row);
    EXPECT_EQ(row->property("hover").toString(), QLatin1String("true"));
    leave(row);
    EXPECT_EQ(row->property("hover").toString(), QLatin1String("false"));
}

TEST(MenuRows, RowsBuildTheMenuInOrderAndFollowLaterTexts)
{
    QMenu menu;
    bm::MenuHeaderRow* header = bm::add_menu_header(&menu, QStringLiteral("Neu erstellen:"));
    QAction* plain = bm::add_menu_row(&menu, QStringLiteral("Woche <b>7</b>"));
    bm::add_menu_separator(&menu);
    bm::add_menu_row(&menu, QStringLiteral("Speichern"), QStringLiteral("Strg+S"));

    // One action per helper call: header 0, row 1, separator 2, row 3. The indices below rely on
    // this order.
    ASSERT_EQ(menu.actions().size(), 4);
    EXPECT_EQ(header, row_at<bm::MenuHeaderRow>(menu, 0));
    EXPECT_FALSE(header->isEnabled());
    EXPECT_EQ(header->property("role").toString(), QLatin1String("menuHeader"));
    EXPECT_NE(label_with_role(header, "menuHeaderText"), nullptr);
    EXPECT_FALSE(menu.actions().contains(plain)) << "the row's action is not itself in the menu";
    // Since the menu does not list this action, the parent link is what ties its lifetime to the
    // menu.
    EXPECT_EQ(plain->parent(), &menu);
    auto* separator = row_at<bm::MenuSeparatorRow>(menu, 2);
    ASSERT_NE(separator, nullptr);
    EXPECT_EQ(separator->property("role").toString(), QLatin1String("menuSeparator"));
    EXPECT_EQ(separator->maximumHeight(), 1);

    auto* first = row_at<bm::MenuHoverRow>(menu, 1);
    auto* second = row_at<bm::MenuHoverRow>(menu, 3);
    ASSERT_TRUE(first && second);
    QLabel* text = label_with_role(first, "menuRowText");
    ASSERT_NE(text, nullptr);
    // QLabel's default format guesses, and would render "<b>7</b>" as a bold 7.
    EXPECT_EQ(text->textFormat(), Qt::PlainText) << "outside text shows as it is";
    EXPECT_EQ(text->textInteractionFlags(), Qt::NoTextInteraction);
    // isHidden() is used because the menu is not shown: isVisible() would be false for both
    // labels, whether or not they were hidden on purpose.
    EXPECT_TRUE(label_with_role(first, "menuRowRight")->isHidden()) << "no right text, no right label";
    EXPECT_FALSE(label_with_role(second, "menuRowRight")->isHidden());
    EXPECT_EQ(second->rightText(), QLatin1String("Strg+S"));

    // A language switch: the caller relabels the header and the actions.
    header->setText(QStringLiteral("Create new:"));
    // The left text is changed through the returned action and must reach the row, while the right
    // text is set on the row itself.
    plain->setText(QStringLiteral("Week 7"));
    first->setRightText(QStringLiteral("Ctrl+K"));
    EXPECT_EQ(header->text(), QLatin1String("Create new:"));
    EXPECT_EQ(first->text(), QLatin1String("Week 7"));
    EXPECT_FALSE(label_with_role(first, "menuRowRight")->isHidden());
    first->setRightText({});
    EXPECT_TRUE(label_with_role(first, "menuRowRight")->isHidden());
}

TEST(MenuRows, AShownMenuGivesEveryRowRoom)
{
    bm::install_app_style(qApp, QStringLiteral("light"));
    QMenu menu;
    menu.setProperty("variant", "context");
    bm::add_menu_header(&menu, QStringLiteral("Neu erstellen:"));
    bm::add_menu_row(&menu, QStringLiteral("An KI übergeben"));
    bm::add_menu_separator(&menu);
    bm::add_menu_row(&menu, QStringLiteral("Antwort einfügen"));
    menu.popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    for (QAction* action : menu.actions()) {
        QWidget* row = qobject_cast<QWidgetAction*>(action)->defaultWidget();
        EXPECT_TRUE(row->isVisible()) << row->metaObject()->className();
        // The separator and header are measured too, so a row the layout squeezed fails under its
        // class name.
        EXPECT_GT(row->width(), 100) << row->metaObject()->className();
    }
    menu.close();
}

} // namespace

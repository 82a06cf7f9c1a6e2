// Keeping the main window on the screens: the rectangle math as tables of screens and windows, the log lines
// as golden strings, and the real window on the offscreen platform's screen.
#include "core/base/i18n.h"
#include "gui/kit/app_style.h"
#include "gui/shell/brindlemar_app.h"
#include "gui/shell/window_placement.h"
#include "tests/gui/bound_plan.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

// Checks in three layers how a window is kept on the screens: rectangle functions fed from tables,
// the text of the log lines, and a real MainWindow with its placement object. There a move event
// only schedules a correction that runs later from the event loop, so the tests turn the loop
// before they look at the frame. The fixture's fake clock and a replaceable screen source make
// throttling and failure repeatable, and captured standard output shows what ran.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

using namespace bm;

namespace {

// ---- Rectangle math ---------------------------------------------------------------------------------------

TEST(WindowPlacementMath, VisibilityAndAreaCountTheLastPixelInside)
{
    const QRect screen(0, 0, 1000, 1000);
    struct Row {
        const char* name;
        QRect window;
        bool fully; // 16 px margin
        bool enough; // 80 x 80 px
        qint64 area;
    };
    // Pixels run from 0 to 999, so a fully visible window may end at 983: 16 + 968 - 1 is 983,
    // while a width of 969 ends at 984. From x = 920 there are 80 columns left, from 921 only 79.
    const std::vector<Row> rows = {
        { "exactly 16 px inside on every side", QRect(16, 16, 968, 968), true, true, 968 * 968 },
        { "one pixel too wide", QRect(16, 16, 969, 968), false, true, 969 * 968 },
        { "one pixel too far left", QRect(15, 16, 100, 100), false, true, 100 * 100 },
        { "a strip of 80 px", QRect(920, 0, 400, 400), false, true, 80 * 400 },
        { "a strip of 79 px", QRect(921, 0, 400, 400), false, false, 79 * 400 },
        { "beside the screen", QRect(1000, 0, 400, 400), false, false, 0 },
        { "over the whole screen", QRect(-10, -10, 1020, 1020), false, true, 1000 * 1000 },
    };
    for (const Row& row : rows) {
        EXPECT_EQ(rect_fully_visible(row.window, screen), row.fully) << row.name;
        EXPECT_EQ(rect_visible_enough(row.window, screen), row.enough) << row.name;
        EXPECT_EQ(rect_intersection_area(row.window, screen), row.area) << row.name;
    }
}

TEST(WindowPlacementMath, TheCorrectionShrinksAndCentresOnTheScreenItOverlapsMost)
{
    const QRect full_hd(0, 0, 1920, 1040);
    const QRect laptop(0, 0, 1280, 720);
    const QRect second(1920, 0, 1280, 1024);
    // target indexes screens, with -1 for none; an empty resize_to means that the window keeps its
    // size.
    struct Row {
        const char* name;
        QRect window;
        QList<QRect> screens;
        OnScreenFix::Action action;
        int target;
        std::optional<QSize> resize_to;
        QPoint to; // for moves
    };
    // The second screen holds 680 of the 800 columns, the first 120; centring gives 1920 + (1280 -
    // 800) / 2 = 2160 and (1024 - 600) / 2 = 212. With equal areas each screen holds 100 x 900 px,
    // and the height 2000 is cut to 1000 - 32 = 968. The 151 x 150 area less 32 would be 119 x
    // 118, so both sides stop at 200, and the corner is held at 10 + 16 and 20 + 16.
    const std::vector<Row> rows = {
        { "fully inside: no move", QRect(100, 100, 1404, 864), { full_hd }, OnScreenFix::Action::NoOp, 0, {}, {} },
        { "a small screen: the area less 32, centred, 16 px from left and top", QRect(0, 0, 1404, 864), { laptop },
            OnScreenFix::Action::Move, 0, QSize(1248, 688), QPoint(16, 16) },
        { "more on the second of two screens", QRect(1800, 100, 800, 600), { full_hd, second },
            OnScreenFix::Action::Move, 1, {}, QPoint(2160, 212) },
        { "meeting no screen: the first one", QRect(5000, 5000, 800, 600), { second, full_hd },
            OnScreenFix::Action::Move, 0, {}, QPoint(2160, 212) },
        { "equal areas: the earlier screen", QRect(900, 100, 200, 2000),
            { QRect(0, 0, 1000, 1000), QRect(1000, 0, 1000, 1000) }, OnScreenFix::Action::Move, 0, QSize(200, 968),
            QPoint(400, 16) },
        { "never below 200 px; the left and top bounds win", QRect(0, 0, 400, 400), { QRect(10, 20, 151, 150) },
            OnScreenFix::Action::Move, 0, QSize(200, 200), QPoint(26, 36) },
        { "no screen: nothing", QRect(0, 0, 400, 400), {}, OnScreenFix::Action::None, -1, {}, {} },
    };
    for (const Row& row : rows) {
        const OnScreenFix fix = plan_on_screen_fix(row.window, row.screens);
        EXPECT_EQ(int(fix.action), int(row.action)) << row.name;
        EXPECT_EQ(fix.target, row.target) << row.name;
        EXPECT_EQ(fix.resize_to, row.resize_to) << row.name;
        if (fix.action == OnScreenFix::Action::NoOp) {
            EXPECT_EQ(fix.visible_in, 0) << row.name;
        }
        // Without a move there is no position to compare, and for None the target -1 must not
        // reach the index below.
        if (fix.action != OnScreenFix::Action::Move)
            continue;
        const QSize size = fix.resize_to.value_or(row.window.size());
        EXPECT_EQ(centred_window_position(size, row.screens[fix.target]), row.to) << row.name;
    }
}

// The centre is worked out first and then held 16 px inside the left and top edges. In the last
// case (1000 - 990) / 2 = 5 gives -995 and -495, which the bounds raise to -984 and -484.
TEST(WindowPlacementMath, CentringTruncatesTowardZeroBeforeTheClamp)
{
    // (1001 - 200) / 2 = 400.5 -> 400
    EXPECT_EQ(centred_window_position(QSize(200, 200), QRect(0, 0, 1001, 1001)), QPoint(400, 400));
    // Inside both bounds: the centre.
    EXPECT_EQ(centred_window_position(QSize(900, 100), QRect(0, 0, 1000, 1000)), QPoint(50, 450));
    // Wider than the area allows: the left bound.
    EXPECT_EQ(centred_window_position(QSize(990, 990), QRect(-1000, -500, 1000, 1000)), QPoint(-984, -484));
}

TEST(WindowPlacementMath, AMoveIsCorrectedOnlyWhenPartlyHiddenButVisibleEnough)
{
    const QList<QRect> screen = { QRect(0, 0, 800, 800) };
    struct Row {
        const char* name;
        QRect window;
        QList<QRect> screens;
        bool fix;
    };
    // A correction needs two things: no screen holds the window fully, and some screen shows at
    // least 80 x 80 px of it. From x = 720 there are 80 columns left, from 730 only 70. In the
    // last row the window misses the first screen but lies inside the second one's margin, which
    // settles it.
    const std::vector<Row> rows = {
        { "fully inside", QRect(16, 16, 768, 768), screen, false },
        { "one pixel over the margin", QRect(16, 16, 769, 768), screen, true },
        { "200 x 200 visible", QRect(600, 600, 772, 772), screen, true },
        { "a strip narrower than 80 px", QRect(730, 16, 772, 772), screen, false },
        { "80 px visible", QRect(720, 16, 772, 772), screen, true },
        { "off every screen", QRect(2000, 16, 772, 772), screen, false },
        { "no screen", QRect(600, 600, 772, 772), {}, false },
        { "hidden on one, fully on the other", QRect(900, 100, 400, 400), { screen[0], QRect(800, 0, 800, 800) },
            false },
    };
    for (const Row& row : rows)
        EXPECT_EQ(move_wants_on_screen_fix(row.window, row.screens), row.fix) << row.name;
}

// ---- Log lines --------------------------------------------------------------------------------------------

TEST(WindowPlacementLog, TheLinesReadAsGoldenStrings)
{
    EXPECT_EQ(fmt_rect(QRect(-4, 12, 772, 770)), QStringLiteral("-4,12 772x770"));
    EXPECT_EQ(fmt_rect(std::nullopt), QStringLiteral("<none>"));

    // The second screen has no geometry, which prints as <err>, while a ratio of -1 goes through
    // the ordinary format as -1.00. Ratios get two decimals and dpi one, so 72.27 reads 72.3.
    const std::vector<ScreenDescription> screens = {
        { QStringLiteral("DP-1"), QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040), 1.25, 96 },
        { QStringLiteral("HDMI-2"), std::nullopt, QRect(1920, 0, 1280, 1024), -1, 72.27 },
    };
    const QString dump = dump_screens(QStringLiteral("DP-1"), screens);
    EXPECT_EQ(dump,
        QStringLiteral("primary='DP-1' screens=[{name='DP-1', geom=0,0 1920x1080, avail=0,0 1920x1040, dpr=1.25, "
                       "dpi=96.0}, {name='HDMI-2', geom=<err>, avail=1920,0 1280x1024, dpr=-1.00, dpi=72.3}]"));
    EXPECT_EQ(dump_screens(QString(), {}), QStringLiteral("primary='' screens=[]"));

    WindowStateDescription state;
    state.pos = QPoint(16, 16);
    state.geometry = QRect(18, 18, 768, 768);
    state.frame = QRect(16, 16, 772, 772);
    state.visible = true;
    state.screen_name = QStringLiteral("DP-1");
    EXPECT_EQ(window_state_line(
                  QStringLiteral("after-on-screen-fix:first-show"), state, QStringLiteral("primary='DP-1' screens=[]")),
        QStringLiteral("[ui] window-state (after-on-screen-fix:first-show): pos=16,16 geom=18,18 768x768 "
                       "frame=16,16 772x772 visible=True minimized=False maximized=False screen='DP-1' "
                       "primary='DP-1' screens=[]"));
    EXPECT_EQ(window_state_line(QStringLiteral("x"), WindowStateDescription {}, QString()),
        QStringLiteral("[ui] window-state (x): pos=<err> geom=<none> frame=<none> visible=False minimized=False "
                       "maximized=False screen='' "));

    EXPECT_EQ(on_screen_noop_line(QStringLiteral("first-show"), QRect(100, 100, 1404, 864), QRect(0, 0, 1920, 1040)),
        QStringLiteral("[ui] on-screen-fix (first-show): no-op; win=100,100 1404x864 fully-visible-in=0,0 1920x1040"));
    EXPECT_EQ(on_screen_move_line(QStringLiteral("moveEvent-offscreen"), QRect(600, 600, 772, 772), QPoint(16, 16),
                  { QRect(0, 0, 800, 800), QRect(800, -20, 1024, 768) }),
        QStringLiteral("[ui] on-screen-fix (moveEvent-offscreen): win=600,600 772x772 -> move(16,16); "
                       "screens=[(0, 0, 800, 800), (800, -20, 1024, 768)]"));
}

// ---- The real window --------------------------------------------------------------------------------------

void settle()
{
    // One round may not be enough, because handling an event can post more work: a move schedules
    // a correction, and that correction moves the window again.
    for (int i = 0; i < 6; ++i)
        QCoreApplication::processEvents();
}

// The lines of the captured standard output that start with `prefix`.
std::vector<std::string> lines_starting(const std::string& out, const std::string& prefix)
{
    std::vector<std::string> found;
    std::size_t at = 0;
    // A last line without a newline is still examined before the loop ends; empty output gives an
    // empty list.
    while (at < out.size()) {
        const std::size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.rfind(prefix, 0) == 0)
            found.push_back(line);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return found;
}

// The window holds a pointer to i18n and its clock reads `now` through the fixture, so a window
// must be destroyed before the fixture. As a local of the test body it is.
class WindowPlacementOnScreen : public ::testing::Test {
protected:
    WindowPlacementOnScreen()
        : i18n(I18n::default_base_dir(), QStringLiteral("de"))
    {
        install_app_style(qApp, QStringLiteral("light"));
    }

    // A shown window after its first-show correction, with the fake clock at `now`.
    std::unique_ptr<MainWindow> shown_window()
    {
        auto w = std::make_unique<MainWindow>(nullptr, &i18n, Json::object());
        // Set before show(), so that the first show already reads the fake time. Googletest allows
        // one open capture of standard output at a time, so this one is closed before returning.
        w->placement()->set_clock([this] { return now; });
        testing::internal::CaptureStdout();
        w->show();
        settle();
        first_show_out = testing::internal::GetCapturedStdout();
        return w;
    }
    // Moves the frame and lets the deferred correction run; the captured output.
    std::string move_frame(MainWindow& w, QPoint to)
    {
        testing::internal::CaptureStdout();
        // QWidget::move places the frame, decorations included, which is why the tests compare
        // frameGeometry() and not geometry().
        w.move(to);
        settle();
        return testing::internal::GetCapturedStdout();
    }

    test::BoundPlan bound;
    I18n i18n;
    double now = 100.0;
    std::string first_show_out;
};

TEST_F(WindowPlacementOnScreen, TheFirstShowShrinksTheWindowToTheOffscreenScreenAndPutsItsFrameAt16)
{
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    // The expected numbers hold only for an 800 x 800 area at 0,0, where 800 - 2 * 16 = 768; with
    // another screen the test is skipped, not failed.
    if (avail != QRect(0, 0, 800, 800))
        GTEST_SKIP() << "the offscreen screen is " << fmt_rect(avail).toStdString();
    const auto w = shown_window();
    EXPECT_TRUE(w->placement()->did_initial_on_screen_fix());
    // The frame, decorations included, fills the area less 16 px a side: fully visible, so the correction's own
    // move is left alone.
    EXPECT_EQ(w->frameGeometry(), QRect(16, 16, 768, 768));
    EXPECT_LT(w->geometry().width(), 768);
    EXPECT_TRUE(lines_starting(first_show_out, "[ui] window-state (moveEvent-offscreen)").empty()) << first_show_out;

    const auto before = lines_starting(first_show_out, "[ui] window-state (first-show:before)");
    ASSERT_EQ(before.size(), 1u) << first_show_out;
    const auto moves = lines_starting(first_show_out, "[ui] on-screen-fix (first-show): win=");
    ASSERT_EQ(moves.size(), 1u) << first_show_out;
    // The move line is expected to carry the size after the shrink, so the final frame size can be
    // searched for in it.
    const std::string frame_size
        = QStringLiteral("%1x%2").arg(w->frameGeometry().width()).arg(w->frameGeometry().height()).toStdString();
    EXPECT_NE(moves[0].find(" " + frame_size + " -> move(16,16); screens=[(0, 0, 800, 800)]"), std::string::npos)
        << moves[0];
    const auto after
        = lines_starting(first_show_out, "[ui] window-state (after-on-screen-fix:first-show): pos=16,16 geom=");
    ASSERT_EQ(after.size(), 1u) << first_show_out;
    EXPECT_NE(after[0].find(" frame=16,16 " + frame_size + " visible=True minimized=False maximized=False screen='"),
        std::string::npos)
        << after[0];

    // A second show runs no correction again.
    w->hide();
    testing::internal::CaptureStdout();
    w->show();
    settle();
    EXPECT_TRUE(lines_starting(testing::internal::GetCapturedStdout(), "[ui]").empty());
}

TEST_F(WindowPlacementOnScreen, AWindowDraggedPartlyOffSpringsBackOncePer600Ms)
{
    const auto w = shown_window();
    const QPoint home = w->frameGeometry().topLeft();
    const QRect avail = w->placement()->available_screen_rects().value(0);
    // 200 x 200 px stay visible in the bottom-right corner.
    const QPoint corner = avail.bottomRight() - QPoint(199, 199);

    // On an 800 x 800 area the corner is 600,600: partly hidden, yet visible enough to be
    // corrected. The handled move's time, 200.0, starts the interval.
    now = 200.0;
    std::string out = move_frame(*w, corner);
    EXPECT_EQ(w->frameGeometry().topLeft(), home);
    EXPECT_EQ(lines_starting(out, "[ui] window-state (moveEvent-offscreen)").size(), 1u) << out;
    EXPECT_EQ(lines_starting(out, "[ui] on-screen-fix (moveEvent-offscreen): win=").size(), 1u) << out;
    EXPECT_EQ(w->placement()->last_offscreen_log_ts(), 200.0);
    EXPECT_FALSE(w->placement()->on_screen_fix_scheduled());

    now = 200.5; // within 0.6 s: ignored
    out = move_frame(*w, corner);
    EXPECT_EQ(w->frameGeometry().topLeft(), corner);
    EXPECT_TRUE(lines_starting(out, "[ui]").empty()) << out;

    // This is 0.7 s after the handled move but only 0.2 s after the ignored one, so an ignored
    // move does not restart the interval. The extra pixel makes it a real move: the frame already
    // stands at corner, and moving it to the same place would send no move event.
    now = 200.7;
    out = move_frame(*w, corner + QPoint(1, 1));
    EXPECT_EQ(w->frameGeometry().topLeft(), home);
}

TEST_F(WindowPlacementOnScreen, AStripNarrowerThan80PxOrAWindowWithoutScreensStaysWhereItIs)
{
    const auto w = shown_window();
    const QRect avail = w->placement()->available_screen_rects().value(0);
    // On an 800 px wide area this is x = 729, which leaves columns 729 to 799, 71 px, below the 80
    // needed.
    const QPoint strip(avail.right() - 70, avail.top() + 16);
    std::string out = move_frame(*w, strip);
    EXPECT_EQ(w->frameGeometry().topLeft(), strip);
    EXPECT_TRUE(lines_starting(out, "[ui]").empty()) << out;

    // The clock jumps ahead so that the interval cannot be what keeps the window still. Without
    // screens a correction has no target, even when it is called directly.
    now = 300.0;
    w->placement()->set_screen_source([] { return QList<QRect>(); });
    const QPoint corner = avail.bottomRight() - QPoint(199, 199);
    out = move_frame(*w, corner);
    testing::internal::CaptureStdout();
    w->placement()->ensure_window_on_screen(QStringLiteral("test"));
    out += testing::internal::GetCapturedStdout();
    EXPECT_EQ(w->frameGeometry().topLeft(), corner);
    EXPECT_TRUE(lines_starting(out, "[ui]").empty()) << out;
}

TEST_F(WindowPlacementOnScreen, OneCorrectionIsPendingAtATimeAndItsFlagClearsAlsoWhenItFails)
{
    const auto w = shown_window();
    const QRect avail = w->placement()->available_screen_rects().value(0);
    const QPoint corner = avail.bottomRight() - QPoint(199, 199);

    // Two handled moves before the loop turns: one correction.
    testing::internal::CaptureStdout();
    now = 400.0;
    w->move(corner);
    // Delivers only this window's Move events. The scheduled correction stays in the queue, so the
    // second move finds it still pending.
    QCoreApplication::sendPostedEvents(w.get(), QEvent::Move);
    // One second later is past the 0.6 s interval, so only the pending flag can hold back a second
    // correction.
    now = 401.0;
    w->move(corner + QPoint(-5, -5));
    QCoreApplication::sendPostedEvents(w.get(), QEvent::Move);
    // Read before settle(), which runs the correction and clears the flag, but checked after the
    // capture has ended, so that a failure message is not swallowed.
    const bool pending = w->placement()->on_screen_fix_scheduled();
    settle();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(pending);
    EXPECT_EQ(lines_starting(out, "[ui] on-screen-fix (moveEvent-offscreen)").size(), 1u) << out;
    EXPECT_FALSE(w->placement()->on_screen_fix_scheduled());

    // The correction's own screen reading fails: nothing moves and the flag is cleared.
    int reads = 0;
    w->placement()->set_screen_source([&]() -> QList<QRect> {
        // The first reading lets the move handler see a partly hidden window and schedule; the
        // next one throws inside the correction. The exception must be caught there, before it
        // reaches Qt's event loop.
        if (++reads > 1)
            throw std::runtime_error("no screens");
        return { avail };
    });
    now = 500.0;
    out = move_frame(*w, corner);
    EXPECT_GE(reads, 2);
    EXPECT_EQ(w->frameGeometry().topLeft(), corner);
    EXPECT_FALSE(w->placement()->on_screen_fix_scheduled());
}

} // namespace

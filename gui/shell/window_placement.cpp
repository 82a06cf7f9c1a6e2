/*
 * Checks whether a window lies fully inside one screen and, if it does not, shrinks, centres and
 * logs it. Show and move events arrive at handle_show and handle_move, which filter and log, then
 * queue ensure_window_on_screen on a zero timer. That method reads fresh rectangles through
 * window_rect and available_screen_rects, lets plan_on_screen_fix decide, and resizes before it
 * moves, because the centre depends on the size really reached. A boolean limits the show path to
 * one run, while a timestamp and a pending flag hold back the move path.
 */
#include "gui/shell/window_placement.h"

#include "gui/kit/action_guard.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <utility>

namespace bm {

namespace {

// Python's spelling of booleans, used for the three flags in the window-state line.
QString py_bool(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

QString rect_or_err(const std::optional<QRect>& rect) { return rect ? fmt_rect(rect) : QStringLiteral("<err>"); }

double monotonic_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

// ---- Rectangle math ---------------------------------------------------------------------------------------

bool rect_visible_enough(const QRect& window, const QRect& screen, int min_visible_px)
{
    // Rectangles that do not meet intersect to width and height 0, so they fail for a positive
    // minimum. A window at 1880,100 of 800x600 shares 40 px of width with a screen 0,0 1920x1080
    // and fails the default of 80; at 1800,100 it shares 120 px and passes.
    const QRect shared = window.intersected(screen);
    return shared.width() >= min_visible_px && shared.height() >= min_visible_px;
}

bool rect_fully_visible(const QRect& window, const QRect& screen, int margin)
{
    // A screen 0,0 1920x1080 with margin 16 becomes 16,16 1888x1048. Touching that inner edge
    // still counts, but a window filling the whole screen does not, as it reaches into the margin.
    return screen.adjusted(margin, margin, -margin, -margin).contains(window);
}

qint64 rect_intersection_area(const QRect& a, const QRect& b)
{
    const QRect shared = a.intersected(b);
    if (shared.isEmpty())
        return 0;
    // Widened before multiplying, since the product of two int sides can exceed int.
    return qint64(shared.width()) * qint64(shared.height());
}

int target_screen_index(const QRect& window, const QList<QRect>& screens)
{
    if (screens.isEmpty())
        return -1;
    int best = 0;
    // Starting from screen 0 gives a valid index even when no screen is met, and the strict
    // comparison below lets an equal area change nothing. A window 1800,100 800x600 covers 120x600
    // of a left 1920 px screen and 680x600 of its right neighbour, so index 1 wins.
    qint64 best_area = rect_intersection_area(window, screens[0]);
    for (int i = 1; i < screens.size(); ++i) {
        const qint64 area = rect_intersection_area(window, screens[i]);
        if (area > best_area) {
            best = i;
            best_area = area;
        }
    }
    return best;
}

int fully_visible_screen_index(const QRect& window, const QList<QRect>& screens)
{
    for (int i = 0; i < screens.size(); ++i)
        if (rect_fully_visible(window, screens[i]))
            return i;
    return -1;
}

QSize shrunk_window_size(const QSize& window, const QRect& target)
{
    // The inner maximum keeps a tiny screen from asking for less than the minimum, and the outer
    // minimum keeps a small window as it is. On a 1920 px wide target 2500 becomes 1888 and 800
    // stays 800; on a 220 px target 500 becomes 200, but 150 stays 150.
    const int width
        = std::min(window.width(), std::max(PLACEMENT_MIN_SIZE_PX, target.width() - 2 * PLACEMENT_MARGIN_PX));
    const int height
        = std::min(window.height(), std::max(PLACEMENT_MIN_SIZE_PX, target.height() - 2 * PLACEMENT_MARGIN_PX));
    return { width, height };
}

// An 800x600 window on 0,0 1920x1080 lands at 560,240. One 1888 px wide gets x = 16: its upper
// bound is 1919 - 1888 - 16 = 15, one less because right() is the last pixel inside, and the lower
// bound then lifts it back to 16.
QPoint centred_window_position(const QSize& window, const QRect& target)
{
    // C++ integer division truncates toward zero, as the centring asks.
    const int x = target.left() + (target.width() - window.width()) / 2;
    const int y = target.top() + (target.height() - window.height()) / 2;
    // The lower bound is applied last, so it wins when the window does not fit.
    const int cx = std::max(
        target.left() + PLACEMENT_MARGIN_PX, std::min(x, target.right() - window.width() - PLACEMENT_MARGIN_PX));
    const int cy = std::max(
        target.top() + PLACEMENT_MARGIN_PX, std::min(y, target.bottom() - window.height() - PLACEMENT_MARGIN_PX));
    return { cx, cy };
}

OnScreenFix plan_on_screen_fix(const QRect& window, const QList<QRect>& screens)
{
    OnScreenFix fix;
    if (screens.isEmpty())
        return fix;
    // Filled in even for a no-op; callers index the screen list with target only for Move and with
    // visible_in only for NoOp.
    fix.target = target_screen_index(window, screens);
    fix.visible_in = fully_visible_screen_index(window, screens);
    // One screen must hold the whole window, so a window spread across two adjoining screens
    // counts as partly hidden and is moved onto one of them.
    if (fix.visible_in >= 0) {
        fix.action = OnScreenFix::Action::NoOp;
        return fix;
    }
    fix.action = OnScreenFix::Action::Move;
    const QSize size = shrunk_window_size(window.size(), screens[fix.target]);
    // Left unset when the window already fits, so the caller moves it without a resize.
    if (size != window.size())
        fix.resize_to = size;
    return fix;
}

bool move_wants_on_screen_fix(const QRect& window, const QList<QRect>& screens)
{
    if (screens.isEmpty() || fully_visible_screen_index(window, screens) >= 0)
        return false;
    return std::any_of(
        screens.begin(), screens.end(), [&](const QRect& screen) { return rect_visible_enough(window, screen); });
}

// ---- Log texts --------------------------------------------------------------------------------------------

QString fmt_rect(const std::optional<QRect>& rect)
{
    if (!rect)
        return QStringLiteral("<none>");
    return QStringLiteral("%1,%2 %3x%4").arg(rect->left()).arg(rect->top()).arg(rect->width()).arg(rect->height());
}

QString dump_screens(const QString& primary_name, const std::vector<ScreenDescription>& screens)
{
    QStringList entries;
    // The arguments go in through one multi-argument call, which replaces all markers in a single
    // pass, so a screen name containing a percent marker is not expanded again. Numbers that were
    // not read show as dpr=-1.00 and dpi=-1.0.
    for (const ScreenDescription& s : screens)
        entries << QStringLiteral("{name='%1', geom=%2, avail=%3, dpr=%4, dpi=%5}")
                       .arg(s.name, rect_or_err(s.geometry), rect_or_err(s.available), QString::number(s.dpr, 'f', 2),
                           QString::number(s.dpi, 'f', 1));
    return QStringLiteral("primary='%1' screens=[%2]").arg(primary_name, entries.join(QStringLiteral(", ")));
}

QString window_state_line(const QString& reason, const WindowStateDescription& window, const QString& screens)
{
    const QString pos
        = window.pos ? QStringLiteral("%1,%2").arg(window.pos->x()).arg(window.pos->y()) : QStringLiteral("<err>");
    return QStringLiteral("[ui] window-state (%1): pos=%2 geom=%3 frame=%4 visible=%5 minimized=%6 maximized=%7 "
                          "screen='%8' %9")
        .arg(reason, pos, fmt_rect(window.geometry), fmt_rect(window.frame), py_bool(window.visible),
            py_bool(window.minimized), py_bool(window.maximized), window.screen_name, screens);
}

QString on_screen_noop_line(const QString& reason, const QRect& window, const QRect& visible_in)
{
    return QStringLiteral("[ui] on-screen-fix (%1): no-op; win=%2 fully-visible-in=%3")
        .arg(reason, fmt_rect(window), fmt_rect(visible_in));
}

// `window` is the rectangle after a resize, if there was one, so its size is the one used to
// compute `to`.
QString on_screen_move_line(const QString& reason, const QRect& window, const QPoint& to, const QList<QRect>& screens)
{
    QStringList groups;
    for (const QRect& s : screens)
        groups << QStringLiteral("(%1, %2, %3, %4)").arg(s.left()).arg(s.top()).arg(s.width()).arg(s.height());
    return QStringLiteral("[ui] on-screen-fix (%1): win=%2 -> move(%3,%4); screens=[%5]")
        .arg(reason, fmt_rect(window))
        .arg(to.x())
        .arg(to.y())
        .arg(groups.join(QStringLiteral(", ")));
}

// ---- Reading the toolkit ----------------------------------------------------------------------------------

std::vector<ScreenDescription> describe_screens()
{
    std::vector<ScreenDescription> result;
    for (QScreen* screen : QGuiApplication::screens()) {
        ScreenDescription d;
        // A null entry is kept as an <err> description so the log still shows its place in the
        // list; toolkit_available_screen_rects leaves such entries out, as they cannot hold a
        // window.
        if (!screen) {
            d.name = QStringLiteral("<err>");
            result.push_back(std::move(d));
            continue;
        }
        d.name = screen->name();
        d.geometry = screen->geometry();
        d.available = screen->availableGeometry();
        d.dpr = screen->devicePixelRatio();
        d.dpi = screen->logicalDotsPerInch();
        result.push_back(std::move(d));
    }
    return result;
}

QList<QRect> toolkit_available_screen_rects()
{
    QList<QRect> rects;
    for (QScreen* screen : QGuiApplication::screens()) {
        if (!screen)
            continue;
        const QRect avail = screen->availableGeometry();
        if (avail.isValid())
            rects.append(avail);
    }
    if (rects.isEmpty())
        if (QScreen* primary = QGuiApplication::primaryScreen())
            if (primary->availableGeometry().isValid())
                rects.append(primary->availableGeometry());
    return rects;
}

// ---- WindowPlacement --------------------------------------------------------------------------------------

WindowPlacement::WindowPlacement(QWidget* window, LineSink sink)
    : QObject(window)
    , m_window(window)
    , m_sink(std::move(sink))
    , m_clock(monotonic_seconds)
    , m_screen_source(toolkit_available_screen_rects)
{
}

// An empty function restores the default, so m_clock can be called without a check; calling an
// empty std::function would throw.
void WindowPlacement::set_clock(Clock clock) { m_clock = clock ? std::move(clock) : Clock(monotonic_seconds); }

void WindowPlacement::set_screen_source(ScreenSource source)
{
    m_screen_source = source ? std::move(source) : ScreenSource(toolkit_available_screen_rects);
}

void WindowPlacement::emit_line(const QString& line) const
{
    if (m_sink)
        m_sink(line);
}

QList<QRect> WindowPlacement::available_screen_rects() const
{
    QList<QRect> rects;
    // If the source throws, the list stays empty, which plan_on_screen_fix turns into None, and
    // the window is left alone.
    run_guarded("screen list", [&] { rects = m_screen_source(); });
    return rects;
}

QRect WindowPlacement::window_rect() const
{
    // The QPointer becomes null once the window is destroyed; the result is then an empty
    // rectangle.
    if (!m_window)
        return {};
    const QRect frame = m_window->frameGeometry();
    if (frame.isValid() && frame.width() > 0 && frame.height() > 0)
        return frame;
    return m_window->geometry();
}

QString WindowPlacement::dump_screens() const
{
    QString text;
    run_guarded("screen description", [&] {
        QScreen* primary = QGuiApplication::primaryScreen();
        // The bm:: prefix is needed because this member function hides the free function of the
        // same name.
        text = bm::dump_screens(primary ? primary->name() : QString(), describe_screens());
    });
    return text;
}

void WindowPlacement::log_window_state(const QString& reason)
{
    run_guarded("window state", [&] {
        if (!m_window)
            return;
        WindowStateDescription d;
        d.pos = m_window->pos();
        d.geometry = m_window->geometry();
        d.frame = m_window->frameGeometry();
        d.visible = m_window->isVisible();
        d.minimized = m_window->isMinimized();
        d.maximized = m_window->isMaximized();
        if (QScreen* screen = m_window->screen())
            d.screen_name = screen->name();
        emit_line(window_state_line(reason, d, dump_screens()));
    });
}

void WindowPlacement::ensure_window_on_screen(const QString& reason)
{
    run_guarded("on-screen fix", [&] {
        if (!m_window)
            return;
        QRect win = window_rect();
        const QList<QRect> screens = available_screen_rects();
        const OnScreenFix fix = plan_on_screen_fix(win, screens);
        if (fix.action == OnScreenFix::Action::None)
            return;
        if (fix.action == OnScreenFix::Action::NoOp) {
            emit_line(on_screen_noop_line(reason, win, screens[fix.visible_in]));
            return;
        }
        // Refers into the local list, which outlives its use further down.
        const QRect& target = screens[fix.target];
        if (fix.resize_to) {
            // The new size is the frame's; the window's own size leaves room for the decorations, so the frame
            // ends up fully visible and the next move does not find it partly hidden again.
            const QSize decorations = win.size() - m_window->geometry().size();
            // With a frame of 2016x1139 around a client area of 2000x1100, the decorations take
            // 16x39; a frame target of 1888x1008 thus asks for a client size of 1872x969. The
            // lower limit of 1x1 keeps the request positive.
            m_window->resize((*fix.resize_to - decorations).expandedTo(QSize(1, 1)));
            // Read again because a minimum size can leave the window larger than requested, and
            // centring must use its real size.
            win = window_rect();
        }
        const QPoint to = centred_window_position(win.size(), target);
        emit_line(on_screen_move_line(reason, win, to, screens));
        // Guarded on its own so that the state after the attempt is logged even when the move
        // throws.
        run_guarded("window move", [&] { m_window->move(to); });
        log_window_state(QStringLiteral("after-on-screen-fix:") + reason);
    });
}

void WindowPlacement::handle_show()
{
    if (m_did_initial_on_screen_fix)
        return;
    // Set before anything else runs, so a further show event cannot queue a second first-show
    // correction.
    m_did_initial_on_screen_fix = true;
    log_window_state(QStringLiteral("first-show:before"));
    // With `this` as context the queued call is dropped if the object is destroyed first.
    QTimer::singleShot(0, this, [this] { ensure_window_on_screen(QStringLiteral("first-show")); });
}

void WindowPlacement::handle_move()
{
    run_guarded("move check", [&] {
        // The toolkit also moves a window while it is being shown the first time; until it is visible its
        // frame is not final, and the first-show correction looks after it.
        if (!m_window || !m_window->isVisible())
            return;
        const double now = m_clock();
        // Checked before the screens are queried, which keeps a drag with its many move events
        // cheap. The timestamp is set only for a partly hidden window, so ordinary moves start no
        // waiting time. After one handled at 10.0 s, a move at 10.3 s is ignored and one at 10.7 s
        // is examined.
        if (m_last_offscreen_log_ts && now - *m_last_offscreen_log_ts < PLACEMENT_MOVE_THROTTLE_S)
            return;
        if (!move_wants_on_screen_fix(window_rect(), available_screen_rects()))
            return;
        m_last_offscreen_log_ts = now;
        log_window_state(QStringLiteral("moveEvent-offscreen"));
        // The state line above is written even when a correction is already waiting; only the
        // second timer is suppressed.
        if (m_on_screen_fix_scheduled)
            return;
        m_on_screen_fix_scheduled = true;
        QTimer::singleShot(0, this, [this] {
            // The flag is still set during this call, so a move event that the correction itself
            // triggers cannot queue another one.
            ensure_window_on_screen(QStringLiteral("moveEvent-offscreen"));
            // The correction guards itself, so the flag clears also when it failed.
            m_on_screen_fix_scheduled = false;
        });
    });
}

} // namespace bm

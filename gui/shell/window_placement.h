// Keeping the main window on the screens: on its first show, and after a move that leaves it partly hidden,
// the window shrinks to fit the screen it overlaps most and centres itself there, 16 px inside that screen's
// available area. Every step is logged with the window's geometry and all screens, so placement trouble on
// multi-screen systems can be read from the log file.
//
// The rectangle math is pure (the free functions below, over QRect, where right = left + width - 1); the
// WindowPlacement object only reads the window and the screens, applies what the math decides and logs it.
#pragma once

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace bm {

inline constexpr int PLACEMENT_MARGIN_PX = 16;
inline constexpr int PLACEMENT_MIN_VISIBLE_PX = 80;
inline constexpr int PLACEMENT_MIN_SIZE_PX = 200;
inline constexpr double PLACEMENT_MOVE_THROTTLE_S = 0.6;

// ---- Rectangle math ---------------------------------------------------------------------------------------

// The two rectangles share at least `min_visible_px` in width and in height.
bool rect_visible_enough(const QRect& window, const QRect& screen, int min_visible_px = PLACEMENT_MIN_VISIBLE_PX);
// The screen shrunk by `margin` on every side contains the whole window.
bool rect_fully_visible(const QRect& window, const QRect& screen, int margin = PLACEMENT_MARGIN_PX);
// Width times height of the intersection; 0 when they do not meet.
qint64 rect_intersection_area(const QRect& a, const QRect& b);

// The screen the window overlaps most (the earlier one on equal areas, the first when it meets none); -1
// without screens.
int target_screen_index(const QRect& window, const QList<QRect>& screens);
// The first screen that shows the window fully, or -1.
int fully_visible_screen_index(const QRect& window, const QList<QRect>& screens);
// The window's size shrunk to the target's area less two margins, but never below 200 px (nor grown).
QSize shrunk_window_size(const QSize& window, const QRect& target);
// The frame position that centres the window on the target (halves truncated toward zero), clamped 16 px
// inside it; where the window is wider or higher than that allows, the left or top bound wins.
QPoint centred_window_position(const QSize& window, const QRect& target);

// What the correction does with a window rectangle among the screens' available rectangles.
struct OnScreenFix {
    enum class Action {
        None, // no screens: nothing to do
        NoOp, // fully visible on `visible_in`
        Move, // resize to `resize_to` when set, then centre on `target`
    };
    Action action = Action::None;
    int target = -1;
    int visible_in = -1;
    std::optional<QSize> resize_to;
};
OnScreenFix plan_on_screen_fix(const QRect& window, const QList<QRect>& screens);

// Whether a move leaves the window so that the move handler corrects it: partly hidden on every screen, but at
// least 80 x 80 px visible on one (a window dragged almost entirely off the screens stays where it was put).
bool move_wants_on_screen_fix(const QRect& window, const QList<QRect>& screens);

// ---- Log texts --------------------------------------------------------------------------------------------

// What the log says about one screen; a value that could not be read is absent (rectangles) or -1.
struct ScreenDescription {
    QString name;
    std::optional<QRect> geometry;
    std::optional<QRect> available;
    double dpr = -1;
    double dpi = -1;
};

// "left,top widthxheight"; "<none>" without a rectangle.
QString fmt_rect(const std::optional<QRect>& rect);
// "primary='<name>' screens=[{name='..', geom=.., avail=.., dpr=1.00, dpi=96.0}, ...]"; "<err>" for a
// rectangle that could not be read.
QString dump_screens(const QString& primary_name, const std::vector<ScreenDescription>& screens);

// What the state line shows of the window.
struct WindowStateDescription {
    std::optional<QPoint> pos;
    std::optional<QRect> geometry;
    std::optional<QRect> frame;
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    QString screen_name;
};
QString window_state_line(const QString& reason, const WindowStateDescription& window, const QString& screens);
QString on_screen_noop_line(const QString& reason, const QRect& window, const QRect& visible_in);
QString on_screen_move_line(const QString& reason, const QRect& window, const QPoint& to, const QList<QRect>& screens);

// ---- The window's placement -------------------------------------------------------------------------------

// Watches one top-level window: the window forwards its first show and its moves here. GUI thread only; no
// step raises (a failing step is logged by the guard and skipped).
class WindowPlacement : public QObject {
    Q_OBJECT

public:
    // Seconds of a monotonic clock; tests set their own.
    using Clock = std::function<double()>;
    // The available rectangles of the screens; tests set their own.
    using ScreenSource = std::function<QList<QRect>()>;
    // Where the "[ui]" lines go (the window's debug output).
    using LineSink = std::function<void(const QString& line)>;

    WindowPlacement(QWidget* window, LineSink sink);

    void set_clock(Clock clock);
    void set_screen_source(ScreenSource source);

    // The window's showEvent, after the base handling: on the first show only, logs the state and runs the
    // correction one event-loop turn later, when the window has its final frame.
    void handle_show();
    // The window's moveEvent, after the base handling: a window dragged partly over a screen edge springs back
    // one turn later, at most once per 0.6 s and with one correction pending at a time.
    void handle_move();
    // The correction; `reason` labels the log lines.
    void ensure_window_on_screen(const QString& reason);

    // The available geometry of every screen that reports a valid one, in the toolkit's order; else the
    // primary screen's when valid; else none.
    QList<QRect> available_screen_rects() const;
    // The frame geometry, or the client geometry while the frame is not valid.
    QRect window_rect() const;
    QString dump_screens() const;
    void log_window_state(const QString& reason);

    bool did_initial_on_screen_fix() const noexcept { return m_did_initial_on_screen_fix; }
    bool on_screen_fix_scheduled() const noexcept { return m_on_screen_fix_scheduled; }
    // When the move handler last handled a partly hidden window; none until then.
    std::optional<double> last_offscreen_log_ts() const noexcept { return m_last_offscreen_log_ts; }

private:
    void emit_line(const QString& line) const;

    QPointer<QWidget> m_window;
    LineSink m_sink;
    Clock m_clock;
    ScreenSource m_screen_source;
    bool m_did_initial_on_screen_fix = false;
    std::optional<double> m_last_offscreen_log_ts;
    bool m_on_screen_fix_scheduled = false;
};

// The screens as the toolkit reports them, for the log.
std::vector<ScreenDescription> describe_screens();
// The available rectangles as the toolkit reports them (see WindowPlacement::available_screen_rects).
QList<QRect> toolkit_available_screen_rects();

} // namespace bm

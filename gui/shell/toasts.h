// Toasts: short notifications stacked in the main window's bottom-right corner, newest lowest, each with a
// coloured bar and glyph for its kind, a bold prefix word, the message and a close button; each closes by
// itself after its display time.
//
// The window owns one ToastStack. Layout changes are coalesced: every change asks for a reflow, and all that
// are asked for from the first request until the second of two event-loop passes share those two passes, so
// a burst of toasts never overlaps for a moment.
#pragma once

#include <QFrame>
#include <QObject>
#include <QPointer>
#include <QString>

#include <vector>

class QLabel;
class QMainWindow;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace bm {

class I18n;

inline constexpr int TOAST_MIN_DISPLAY_MS = 800;
inline constexpr int TOAST_CORNER_GAP = 22; // the host's distance from the window's edges
inline constexpr int TOAST_HOST_MARGIN = 12;
inline constexpr int TOAST_SPACING = 3;
inline constexpr int TOAST_HOST_MAX_WIDTH = 560;

// "success", "error" or "info" from the words of a message (trimmed, lower case, by substring, first rule
// that matches): info words first, then failure words, then "konnte"/"kann" with "nicht", then the words of
// missing data; else "success".
QString infer_toast_kind(const QString& message);

// `kind` trimmed and lower-cased when it is one of the three, else the kind inferred from `message`.
QString resolve_toast_kind(const QString& kind, const QString& message);

// The message label's rich text: the prefix in bold, a blank, the message in medium weight; both trimmed and
// escaped.
QString toast_markup(const QString& prefix, const QString& message);

// One toast. It owns its single-shot hide timer; the stack reacts to close_requested.
class Toast : public QFrame {
    Q_OBJECT

public:
    Toast(const QString& kind, const QString& prefix, const QString& message, int display_ms, QWidget* parent);

    QString kind() const { return m_kind; }
    QLabel* text_label() const noexcept { return m_text; }
    QToolButton* close_button() const noexcept { return m_close; }
    QTimer* hide_timer() const noexcept { return m_timer; }

signals:
    // The close button was clicked or the display time is over.
    void close_requested(bm::Toast* toast);

private:
    QString m_kind;
    QLabel* m_text = nullptr;
    QToolButton* m_close = nullptr;
    QTimer* m_timer = nullptr;
};

class ToastStack : public QObject {
    Q_OBJECT

public:
    // Makes the host, a hidden child of `window` outside every layout. `i18n` (may be null) gives the
    // prefix words.
    ToastStack(QMainWindow* window, const I18n* i18n);

    // Shows one toast (see the window's show_toast). A blank text shows nothing. Never fails.
    void show_toast(const QString& text, int timeout_ms = 3000, const QString& kind = {}) noexcept;

    // Takes a toast away: out of the list and the host's layout, its timer stopped, hidden and deleted at the
    // next event-loop turn; then a reflow is scheduled unless `reflow` is false. A toast no longer listed is
    // still hidden and deleted. Each step runs even when another fails.
    void remove_toast(Toast* toast, bool reflow = true) noexcept;

    // Asks for the two coalesced passes; a request while they are pending is absorbed.
    void schedule_reflow() noexcept;
    // One layout pass: the oldest toasts dropped while more than one is shown and the stack is taller than the
    // window allows, then the host placed in the corner. Does not re-enter itself.
    void reflow() noexcept;
    // The window's height less the menu bar's and 22 px above and below, at least 0; the window's height less
    // 80 when it cannot be measured.
    int available_height() const noexcept;
    // Sizes the host to its toasts (at most 560 px wide, its height measured for the width it gets) and puts
    // its bottom-right corner 22 px from the window's, its top-left at least 22 px in; raises it.
    void position_host() noexcept;

    QWidget* host() const noexcept { return m_host; }
    // The shown toasts, oldest first.
    const std::vector<QPointer<Toast>>& toasts() const noexcept { return m_toasts; }
    bool reflow_scheduled() const noexcept { return m_scheduled; }
    // How many reflow passes have run (not counting a refused re-entry).
    int reflow_passes() const noexcept { return m_passes; }

private:
    QString prefix_for(const QString& kind) const;
    void run_second_pass() noexcept;

    QMainWindow* m_window;
    QPointer<const I18n> m_i18n;
    QWidget* m_host = nullptr;
    QVBoxLayout* m_layout = nullptr;
    std::vector<QPointer<Toast>> m_toasts;
    bool m_running = false;
    bool m_scheduled = false;
    int m_passes = 0;
};

} // namespace bm

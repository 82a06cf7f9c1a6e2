/*
 * Shows short messages as stacked toasts in the bottom right corner of the main window. A message
 * is stripped, given a kind (the caller's or one guessed from its words) and built into a Toast,
 * which asks to be closed when its timer ends or its button is clicked. The stack owns the
 * removal: it forgets the toast, hides it and schedules a reflow. Reflows run later from the event
 * loop, in pairs, and drop the oldest toasts until the rest fit the window. Failures are swallowed
 * throughout, because a toast is itself the way errors are reported.
 */
#include "gui/shell/toasts.h"

#include "core/base/i18n.h"
#include "core/base/json_text.h"
#include "core/base/utils.h"
#include "gui/kit/brindlemar_typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace bm {

namespace {

struct KindLook {
    QLatin1String kind;
    const char* glyph; // UTF-8
};

// The first entry doubles as the fallback look for an unknown kind, so success has to stay in
// front.
constexpr std::array<KindLook, 3> kKinds = { {
    { QLatin1String("success"), "\u2713" },
    { QLatin1String("error"), "!" },
    { QLatin1String("info"), "i" },
} };

const KindLook& look_of(const QString& kind)
{
    for (const KindLook& look : kKinds)
        if (kind == look.kind)
            return look;
    return kKinds[0];
}

// Plain, case-sensitive substring search: callers lower the text first, and the words must be
// given in lower case.
bool contains_any(const QString& text, std::initializer_list<const char*> words)
{
    return std::any_of(words.begin(), words.end(), [&](const char* w) { return text.contains(QString::fromUtf8(w)); });
}

// Runs one step of a removal or reflow; a failing step does not keep the next from running.
template <typename Step> void step(Step&& body) noexcept
{
    try {
        body();
    } catch (...) {
    }
}

} // namespace

// Tests the word groups in order and the first hit decides, so progress words win over error
// words. "Datei konnte nicht geöffnet werden" passes the first two groups and becomes an error
// through "konnte" with "nicht"; "Plan konnte gespeichert werden" lacks "nicht" and ends as
// success.
QString infer_toast_kind(const QString& message)
{
    const QString m = py_strip(message).toLower();
    if (contains_any(m, { "lade", "loading", "sende", "sending", "speichere", "saving" }))
        return QStringLiteral("info");
    if (contains_any(m, { "fehlgeschlagen", "fehler", "failed", "could not", "cannot" }))
        return QStringLiteral("error");
    if (contains_any(m, { "konnte", "kann" }) && m.contains(QLatin1String("nicht")))
        return QStringLiteral("error");
    if (contains_any(m, { "keine daten", "no data", "not found", "nicht gefunden", "nichts gefunden" }))
        return QStringLiteral("error");
    return QStringLiteral("success");
}

// A known kind wins whatever its case or outer spaces, so " Error " gives "error"; an empty or
// unknown one is guessed from the message. The result is therefore one of the three in kKinds.
QString resolve_toast_kind(const QString& kind, const QString& message)
{
    const QString k = py_strip(kind).toLower();
    for (const KindLook& look : kKinds)
        if (k == look.kind)
            return k;
    return infer_toast_kind(message);
}

QString toast_markup(const QString& prefix, const QString& message)
{
    // Both parts are escaped because the label renders rich text: "a < b" would otherwise be read
    // as markup. The two-argument arg() fills both places in one pass, so a "%2" inside the prefix
    // stays literal.
    return QStringLiteral("<span style=\"font-weight:700\">%1</span> <span style=\"font-weight:500\">%2</span>")
        .arg(html_escape(py_strip(prefix)), html_escape(py_strip(message)));
}

// ---- Toast ----------------------------------------------------------------------------------------------

Toast::Toast(const QString& kind, const QString& prefix, const QString& message, int display_ms, QWidget* parent)
    : QFrame(parent)
    , m_kind(kind)
{
    setObjectName(QStringLiteral("Toast"));
    setAttribute(Qt::WA_StyledBackground, true);
    // A dynamic property, so that a style sheet can select on the kind.
    setProperty("toastKind", kind);
    setMinimumHeight(58);
    setMinimumWidth(456);
    setMaximumWidth(792);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* left = new QFrame(this);
    left->setObjectName(QStringLiteral("ToastLeft"));
    left->setAttribute(Qt::WA_StyledBackground, true);
    left->setFixedWidth(44);
    auto* left_layout = new QVBoxLayout(left);
    left_layout->setContentsMargins(0, 0, 0, 0);
    left_layout->setSpacing(0);
    auto* icon = new QLabel(QString::fromUtf8(look_of(kind).glyph), left);
    icon->setObjectName(QStringLiteral("ToastIcon"));
    icon->setTextFormat(Qt::PlainText);
    icon->setFixedSize(24, 24);
    icon->setAlignment(Qt::AlignCenter);
    set_typo(icon, TYPO_BODY);
    left_layout->addStretch(1);
    left_layout->addWidget(icon, 0, Qt::AlignHCenter);
    left_layout->addStretch(1);
    row->addWidget(left);

    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("ToastContent"));
    content->setAttribute(Qt::WA_StyledBackground, true);
    auto* content_layout = new QHBoxLayout(content);
    content_layout->setContentsMargins(22, 14, 22, 14);
    content_layout->setSpacing(6);
    m_text = new QLabel(content);
    m_text->setObjectName(QStringLiteral("ToastText"));
    m_text->setTextFormat(Qt::RichText);
    m_text->setText(toast_markup(prefix, message));
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QSizePolicy text_policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Lets the layouts ask how tall the wrapped text is at a given width; fit_host depends on this
    // to size the host.
    text_policy.setHeightForWidth(true);
    m_text->setSizePolicy(text_policy);
    m_text->setWordWrap(true);
    // An address in an error must be copyable.
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    set_typo(m_text, TYPO_BODY);
    content_layout->addWidget(m_text, 1);
    row->addWidget(content, 1);

    row->addSpacing(12);
    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("ToastClose"));
    m_close->setText(QStringLiteral("\u00D7"));
    m_close->setFixedSize(18, 18);
    m_close->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_close, 0, Qt::AlignVCenter);
    row->addSpacing(16);
    // The toast never removes itself: button and timer both emit the same signal, and the stack
    // does the rest.
    connect(m_close, &QToolButton::clicked, this, [this] { emit close_requested(this); });

    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    // Shorter, zero or negative times are raised to the minimum. The countdown starts at
    // construction, not when the toast first appears.
    m_timer->setInterval(std::max(TOAST_MIN_DISPLAY_MS, display_ms));
    connect(m_timer, &QTimer::timeout, this, [this] { emit close_requested(this); });
    m_timer->start();
}

// ---- The stack ------------------------------------------------------------------------------------------

ToastStack::ToastStack(QMainWindow* window, const I18n* i18n)
    : QObject(window)
    , m_window(window)
    , m_i18n(i18n)
{
    // A direct child of the window and in none of its layouts, so it floats above the pages and
    // must be placed by hand in position_host. It stays hidden while there are no toasts.
    m_host = new QWidget(window);
    m_host->setObjectName(QStringLiteral("ToastHost"));
    m_host->setAttribute(Qt::WA_StyledBackground, false);
    m_host->hide();
    m_layout = new QVBoxLayout(m_host);
    m_layout->setContentsMargins(TOAST_HOST_MARGIN, TOAST_HOST_MARGIN, TOAST_HOST_MARGIN, TOAST_HOST_MARGIN);
    m_layout->setAlignment(Qt::AlignBottom);
    m_layout->setSpacing(1);
}

QString ToastStack::prefix_for(const QString& kind) const
{
    // The fallback is built before the try block so that the catch can still return it if the
    // lookup throws.
    const I18n* i18n = m_i18n.data();
    const QString fallback = kind == u"error" ? QStringLiteral("Fehler:")
        : kind == u"info"                     ? QStringLiteral("Info:")
                                              : QStringLiteral("Erfolgreich:");
    try {
        if (kind == u"error")
            return t(i18n, QStringLiteral("toast.prefix.error"), fallback);
        if (kind == u"info")
            return t(i18n, QStringLiteral("toast.prefix.info"), fallback);
        return t(i18n, QStringLiteral("toast.prefix.success"), fallback);
    } catch (...) {
        return fallback;
    }
}

void ToastStack::show_toast(const QString& text, int timeout_ms, const QString& kind) noexcept
{
    try {
        const QString message = py_strip(text);
        if (message.isEmpty())
            return;
        const QString resolved = resolve_toast_kind(kind, message);
        auto* toast = new Toast(resolved, prefix_for(resolved), message, timeout_ms, m_host);
        connect(toast, &Toast::close_requested, this, [this](Toast* which) { remove_toast(which, true); });
        // Appended at the end, so the front of m_toasts is the oldest toast, which reflow drops
        // first.
        m_toasts.emplace_back(toast);
        m_layout->addWidget(toast);
        m_host->show();
        m_host->adjustSize();
        schedule_reflow();
        m_host->raise();
    } catch (...) {
        // A toast that cannot be built is dropped without a word: the toast is itself the report.
    }
}

// Usually runs inside the toast's own close_requested signal, hence deleteLater instead of an
// immediate delete. Each action is its own step, so the toast is still hidden and deleted if an
// earlier one throws. Reflow passes false for its own removals, as it measures again itself.
void ToastStack::remove_toast(Toast* toast, bool reflow) noexcept
{
    if (!toast)
        return;
    step([&] {
        // Also sweeps out entries whose toast has already been destroyed.
        m_toasts.erase(std::remove_if(m_toasts.begin(), m_toasts.end(),
                           [toast](const QPointer<Toast>& p) { return p.isNull() || p.data() == toast; }),
            m_toasts.end());
    });
    step([&] { m_layout->removeWidget(toast); });
    // Keeps the timer from asking for a second close before the deferred deletion.
    step([&] { toast->hide_timer()->stop(); });
    step([&] { toast->hide(); });
    // It stays the host's child until it goes, so a window closed before the next turn still takes it along.
    step([&] { toast->deleteLater(); });
    if (reflow)
        step([&] { schedule_reflow(); });
}

// Merges requests: m_scheduled stays set until the second pass is done, so three toasts shown in
// one turn cost one pair of passes.
void ToastStack::schedule_reflow() noexcept
{
    if (m_scheduled)
        return;
    try {
        m_scheduled = true;
        QTimer::singleShot(0, this, [this] {
            reflow();
            try {
                // The second pass measures again after the event loop has had a turn to handle
                // layout work posted by the first.
                QTimer::singleShot(0, this, [this] { run_second_pass(); });
            } catch (...) {
                m_scheduled = false;
            }
        });
    } catch (...) {
        // Without this reset a failed start would block every later reflow.
        m_scheduled = false;
    }
}

void ToastStack::run_second_pass() noexcept
{
    reflow();
    m_scheduled = false;
}

int ToastStack::available_height() const noexcept
{
    try {
        const QWidget* bar = m_window->menuWidget();
        const int bar_height = bar ? bar->height() : 0;
        // The host uses window coordinates, which include the menu bar, so the bar and a gap above
        // and below are taken off. The result is clamped at 0 for a very small window.
        return std::max(0, m_window->height() - bar_height - 2 * TOAST_CORNER_GAP);
    } catch (...) {
        return m_window->height() - 80;
    }
}

namespace {

// The host at its preferred width (the widest toast), at most the cap, and the height its toasts need at the
// width it gets: a wrapped toast is measured again after the cut, so it is never clipped.
QSize fit_host(QWidget* host)
{
    host->adjustSize();
    const int width = std::min(host->width(), TOAST_HOST_MAX_WIDTH);
    int height = host->height();
    if (host->hasHeightForWidth()) {
        const int hfw = host->heightForWidth(width);
        // A result of 0 or less gives no usable height, so the one from adjustSize stands.
        if (hfw > 0)
            height = hfw;
    }
    const QSize size(width, height);
    host->resize(size);
    return size;
}

} // namespace

void ToastStack::reflow() noexcept
{
    // Showing or resizing the host can lead back here; a nested call is dropped and not counted in
    // m_passes.
    if (m_running)
        return;
    m_running = true;
    ++m_passes;
    step([&] {
        m_toasts.erase(
            std::remove_if(m_toasts.begin(), m_toasts.end(), [](const QPointer<Toast>& p) { return p.isNull(); }),
            m_toasts.end());
        if (m_toasts.empty()) {
            m_host->hide();
            // Leaves only the lambda, so m_running is still cleared below.
            return;
        }
        m_host->show();
        const int available = available_height();
        m_layout->setSpacing(TOAST_SPACING);
        QSize size = fit_host(m_host);
        // With 200 available and three toasts needing 260, the oldest goes; if the rest need 180,
        // the loop stops. The last toast is kept even when it is too tall.
        while (m_toasts.size() > 1 && size.height() > available) {
            remove_toast(m_toasts.front(), false);
            size = fit_host(m_host);
        }
        position_host();
    });
    m_running = false;
}

void ToastStack::position_host() noexcept
{
    step([&] {
        const QSize size = fit_host(m_host);
        // With a gap of 16, a 1200 wide window and a 500 wide host give x = 684. In a 400 wide
        // window the sum is -116, so x becomes 16 and the host runs over the right edge instead of
        // the left.
        const int x = std::max(TOAST_CORNER_GAP, m_window->width() - size.width() - TOAST_CORNER_GAP);
        const int y = std::max(TOAST_CORNER_GAP, m_window->height() - size.height() - TOAST_CORNER_GAP);
        m_host->move(x, y);
        // Raised on each placement, so sibling widgets added or raised since do not cover the
        // toasts.
        m_host->raise();
    });
}

} // namespace bm

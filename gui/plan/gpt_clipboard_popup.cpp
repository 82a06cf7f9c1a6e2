/*
 * Builds a frameless popup that offers two copy buttons, an assistant icon that opens a configured
 * URL, a paste button and optional secondary buttons, with dashed arrows showing the order of the
 * steps. The constructor creates the widgets without text, and retranslate() fills in texts and
 * widths at once and again on each language change. Placement and arrow geometry are worked out by
 * free functions on plain rectangles, so they depend on no live widget. A transparent overlay
 * covering the popup turns that geometry into strokes and is refitted whenever the popup or one of
 * the watched buttons moves, resizes or appears. A click on a text button closes the popup before
 * its callback runs, while the icon leaves it open.
 */
#include "gui/plan/gpt_clipboard_popup.h"

#include "core/base/i18n.h"
#include "core/base/json_text.h"
#include "gui/kit/app_style.h"
#include "gui/kit/brindlemar_assets.h"
#include "gui/kit/brindlemar_typography.h"
#include "gui/kit/ui_primitives.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRegion>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace bm {

namespace {

// Button texts start after two no-break spaces, which keep the icon apart from the words.
const QString TEXT_LEAD = QStringLiteral("\u00A0\u00A0");
// Minimum widths in logical pixels: retranslate() passes them to fit_fixed_width(), which may go
// beyond them.
constexpr int COPY_BUTTON_WIDTH = 170;
constexpr int WIDE_BUTTON_WIDTH = 210;

// A button's fixed width, wider only where a language's text would be cut (the Bulgarian paste text and the
// German "Erzeuge nur Ernährungswochen" are wider than 210 px).
void fit_fixed_width(QPushButton* button, int width)
{
    // The style has to be applied first, because its font and padding go into the size hint read
    // on the next line.
    button->ensurePolished();
    // With a width of 210, a hint of 180 gives 210 and a hint of 236 gives 236. Callers pass the
    // constant and not the current width, so a button can become narrower again after a language
    // change.
    button->setFixedWidth(std::max(width, button->sizeHint().width()));
}
constexpr int SVG_ICON_SIZE = 24;

// The alpha of 200 out of 255 matches copy_tint(), so arrows and icons are equally translucent.
const QColor ARROW_COLOR(0x93, 0xC5, 0xFD, 200);
// The length runs along the slanted edges from the tip, and the angle lies on each side of the
// shaft, so the head opens by 56 degrees in all. That puts the corners about 6.2 back from the tip
// and 3.3 to each side.
constexpr qreal ARROW_HEAD_LENGTH = 7.0;
constexpr qreal ARROW_HEAD_ANGLE = 28.0 * std::numbers::pi / 180.0;

// Reads the theme at the time of the call; the result does not follow later theme changes.
QColor copy_tint()
{
    QColor tint(theme_token(QStringLiteral("PRIMARY"), QStringLiteral("#3B82F6")));
    tint.setAlpha(200);
    return tint;
}

// The painted stand-ins for the copy buttons' SVG icons: "plus", else a pencil.
QIcon fallback_icon(const QString& kind, const QColor& color)
{
    QImage image(18, 18, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, so it must be cleared before anything is drawn on it.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color);
    pen.setWidthF(2.0);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    auto line = [&p](qreal x1, qreal y1, qreal x2, qreal y2) { p.drawLine(QPointF(x1, y1), QPointF(x2, y2)); };
    if (kind == u"plus") {
        line(9, 4, 9, 14);
        line(4, 9, 14, 9);
    } else {
        line(5, 13, 13, 5);
        line(12, 4, 14, 6);
        line(4, 14, 8, 14);
    }
    // The painter is ended before the image is converted, so that no paint device is still in use
    // when its pixels are read.
    p.end();
    return QIcon(QPixmap::fromImage(image));
}

// Falls back to the painted icon when the SVG cannot be rendered, so the button gets an icon in
// the same tint either way.
QIcon copy_icon(const QString& asset, const QString& fallback_kind, const QColor& tint)
{
    const QPixmap pixmap = render_svg_asset(asset, SVG_ICON_SIZE, tint);
    return pixmap.isNull() ? fallback_icon(fallback_kind, tint) : QIcon(pixmap);
}

// The assistant image: the first that loads, with its icon and button sides.
struct AssistantImage {
    const char* asset;
    int icon;
    int button;
};
// Ordered by preference: the constructor stops at the first image that loads and takes both sizes
// from that row. If none loads, the icon button keeps its default size and has no picture.
constexpr AssistantImage ASSISTANT_IMAGES[] = {
    { "assets/ai.png", 64, 72 },
    { "assets/copy_ai.png", 56, 64 },
    { "assets/ai_small.png", 40, 52 },
};

// Zero counts as positive, so the result is 1 or -1 and can be used directly as a direction
// factor.
qreal sign(qreal v) { return v < 0 ? -1.0 : 1.0; }

} // namespace

// ---- Arrow geometry -------------------------------------------------------------------------------------

QPolygonF arrow_head(const QPointF& from, const QPointF& tip)
{
    // The head follows the direction from `from` to the tip, and both corners lie behind the tip.
    // For (0,0) to (10,0) the angle is 0 and the corners are at about (3.8, -3.3) and (3.8, 3.3).
    const QPointF d = tip - from;
    // Coinciding points have no direction, so the head then points to the right.
    const qreal angle = (d.x() == 0 && d.y() == 0) ? 0.0 : std::atan2(d.y(), d.x());
    auto corner
        = [&](qreal turn) { return tip - QPointF(std::cos(angle + turn), std::sin(angle + turn)) * ARROW_HEAD_LENGTH; };
    return QPolygonF({ tip, corner(ARROW_HEAD_ANGLE), corner(-ARROW_HEAD_ANGLE) });
}

// Runs vertically from the start to elbow_y, rounds the corner and goes on to the end. The last
// leg is horizontal only if end.y() equals elbow_y, as it does in both calls below. From (50,40)
// to (100,120) with elbow_y 120, the radius is 9: down to (50,111), a curve to (59,120), then
// straight to (100,120).
ArrowStroke elbow_arrow(const QPointF& start, const QPointF& end, qreal elbow_y)
{
    ArrowStroke stroke;
    const QPointF elbow(start.x(), elbow_y);
    const qreal dx = end.x() - start.x();
    const qreal dy = elbow_y - start.y();
    stroke.path.moveTo(start);
    // Without a horizontal or a vertical leg there is no corner to round, so a single straight
    // line is drawn.
    if (dx == 0 || dy == 0) {
        stroke.path.lineTo(end);
        stroke.head = arrow_head(start, end);
        return stroke;
    }
    // Half of each leg is the upper limit, so the curve cannot run past the start or the end. A
    // horizontal distance of 10 reduces the radius from 9 to 5.
    const qreal r = std::min({ 9.0, std::abs(dx) / 2, std::abs(dy) / 2 });
    const QPointF curve_end(elbow.x() + r * sign(dx), elbow_y);
    stroke.path.lineTo(elbow.x(), elbow_y - r * sign(dy));
    stroke.path.quadTo(elbow, curve_end);
    stroke.path.lineTo(end);
    // The direction is taken from the end of the curve, not from the start, so the head lies along
    // the last leg. The radius limit keeps these two points apart.
    stroke.head = arrow_head(curve_end, end);
    return stroke;
}

PopupArrowGeometry popup_arrow_geometry(
    bool visible, const QRect& left, const QRect& right, const QRect& icon, const QRect& paste, const QRect& hint)
{
    // All rectangles must share one coordinate system, which is also that of the result. A null
    // rectangle means the widget is absent: without a copy button or the icon nothing is drawn,
    // while paste and hint are optional.
    PopupArrowGeometry g;
    if (!visible || left.isNull() || right.isNull() || icon.isNull())
        return g;
    g.draw = true;
    // The margin is 6 at the sides and below but 0 above, because the downward arrow ends just
    // over the paste button and would otherwise be clipped.
    if (!paste.isNull())
        g.keep_free = paste.adjusted(-6, 0, 6, 6);
    // The horizontal legs aim at the middle of the icon but stay at least 12 below the lower copy
    // button. With button bottoms at 90, an icon centre at 150 gives 150, and one at 95 gives 102.
    g.elbow_y = std::max(icon.center().y(), std::max(left.bottom(), right.bottom()) + 12);
    // Both side arrows start 2 below their button and stop 8 short of the icon, the left one
    // coming from the left and the right one from the right.
    g.left = elbow_arrow(QPointF(left.center().x(), left.bottom() + 2), QPointF(icon.left() - 8, g.elbow_y), g.elbow_y);
    g.right
        = elbow_arrow(QPointF(right.center().x(), right.bottom() + 2), QPointF(icon.right() + 8, g.elbow_y), g.elbow_y);
    if (!paste.isNull()) {
        const int x = icon.center().x();
        // The downward arrow starts under the lower of icon and hint, so that it does not cross
        // the hint text. With the hint's bottom at 200 and the paste button's top at 230, it runs
        // from 206 to a tip at 224. With the paste button at 215 only 7 would be left, and the
        // arrow is omitted.
        const int top = std::max(icon.bottom(), hint.isNull() ? icon.bottom() : hint.bottom()) + 6;
        const int bottom = paste.top() - 2;
        if (bottom - top > 10) {
            ArrowStroke down;
            const QPointF tip(x, bottom - 4);
            down.path.moveTo(x, top);
            down.path.lineTo(tip);
            down.head = arrow_head(QPointF(x, top), tip);
            g.down = down;
        }
    }
    return g;
}

// ---- The overlay ----------------------------------------------------------------------------------------

// Paints the arrows above the popup's children; takes no mouse events and owns nothing.
class GptClipboardPopup::ArrowOverlay : public QWidget {
public:
    // The first three widgets must not be null, since painting dereferences them unchecked; paste
    // and hint may be. The widgets have to be direct children of the popup, because their
    // geometry() is used as popup coordinates.
    ArrowOverlay(GptClipboardPopup* popup, QWidget* left, QWidget* right, QWidget* icon, QWidget* paste, QWidget* hint)
        : QWidget(popup)
        , m_left(left)
        , m_right(right)
        , m_icon(icon)
        , m_paste(paste)
        , m_hint(hint)
    {
        // The overlay covers the buttons, so clicks have to pass through it to reach them.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setAutoFillBackground(false);
        raise();
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QWidget::paintEvent(event);
        try {
            const bool visible = m_left->isVisible() && m_right->isVisible() && m_icon->isVisible();
            const QRect hint = m_hint && m_hint->isVisible() ? m_hint->geometry() : QRect();
            // geometry() is relative to the popup, and the overlay is laid over the popup's rect()
            // from its origin, so the values can be used for painting without mapping.
            const PopupArrowGeometry g = popup_arrow_geometry(visible, m_left->geometry(), m_right->geometry(),
                m_icon->geometry(), m_paste ? m_paste->geometry() : QRect(), hint);
            if (!g.draw)
                return;
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            // Strokes are clipped away around the paste button, so they cannot run across its
            // text.
            if (g.keep_free)
                p.setClipRegion(QRegion(rect()).subtracted(QRegion(*g.keep_free)));
            QPen pen(ARROW_COLOR);
            pen.setWidthF(1.5);
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
            // Dash lengths count in pen widths: at 1.5 this means dashes of 4.5 and gaps of 6.75
            // pixels, before the round caps lengthen each dash.
            pen.setDashPattern({ 3.0, 4.5 });
            // These pointers refer into g, which therefore has to outlive the loop.
            std::vector<const ArrowStroke*> strokes { &g.left, &g.right };
            if (g.down)
                strokes.push_back(&*g.down);
            for (const ArrowStroke* stroke : strokes) {
                // Pen and brush are set anew for each stroke, because filling the previous head
                // left the painter without a pen and with a solid brush.
                p.setPen(pen);
                p.setBrush(Qt::NoBrush);
                p.drawPath(stroke->path);
                p.setPen(Qt::NoPen);
                p.setBrush(ARROW_COLOR);
                p.drawPolygon(stroke->head);
            }
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
        } catch (...) {
            // Drawing stops for this paint.
        }
    }

private:
    QWidget* m_left;
    QWidget* m_right;
    QWidget* m_icon;
    QWidget* m_paste;
    QWidget* m_hint;
};

// ---- The popup ------------------------------------------------------------------------------------------

GptClipboardPopup::GptClipboardPopup(I18n* i18n, Options options, QWidget* parent)
    : QFrame(parent)
    , m_i18n(i18n)
    , m_context_key(std::move(options.context_key))
    , m_context_fallback(std::move(options.context_fallback))
    , m_gpt_url(py_strip(options.gpt_url))
    , m_on_copy_existing(std::move(options.on_copy_existing))
    , m_on_copy_new(std::move(options.on_copy_new))
    , m_on_paste_answer(std::move(options.on_paste_answer))
    , m_secondary_actions(std::move(options.secondary_actions))
{
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    // Decided once, here: with a compositor the corners are transparent, otherwise resizeEvent()
    // cuts them off with a mask.
    m_opaque = !platform_composites(QGuiApplication::platformName());
    if (!m_opaque)
        setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_StyledBackground);
    setAutoFillBackground(false);
    setProperty("variant", QStringLiteral("gptClipboardMenu"));

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(16, 14, 16, 14);
    root->setSpacing(10);

    auto* header = new QVBoxLayout;
    header->setSpacing(2);
    header->addSpacing(4);
    m_context_label = new QLabel(this);
    m_context_label->setObjectName(QStringLiteral("sectionTitle"));
    m_title_label = new QLabel(this);
    m_title_label->setObjectName(QStringLiteral("eyebrow"));
    for (QLabel* label : { m_context_label, m_title_label }) {
        set_typo(label, TYPO_MUTED);
        // Plain text shows characters such as < in a translated or supplied title literally
        // instead of reading them as markup.
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        header->addWidget(label);
    }
    root->addLayout(header);

    const QColor tint = copy_tint(); // taken once: a theme switch keeps the icons as they are
    auto* copy_row = new QHBoxLayout;
    copy_row->setSpacing(10);
    m_new = new GhostButton(QString(), this);
    m_new->setIcon(copy_icon(QStringLiteral("assets/plus.svg"), QStringLiteral("plus"), tint));
    m_edit = new GhostButton(QString(), this);
    m_edit->setIcon(copy_icon(QStringLiteral("assets/pencil.svg"), QStringLiteral("pencil"), tint));
    for (QPushButton* button : { m_new, m_edit }) {
        button->setIconSize(QSize(SVG_ICON_SIZE, SVG_ICON_SIZE));
        button->setFixedWidth(COPY_BUTTON_WIDTH);
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        copy_row->addWidget(button, 1);
    }
    root->addLayout(copy_row);
    root->addSpacing(14);

    auto* middle = new QVBoxLayout;
    middle->setSpacing(8);
    middle->addSpacing(10);
    m_icon = new QToolButton(this);
    m_icon->setCursor(Qt::PointingHandCursor);
    m_icon->setAutoRaise(true);
    m_icon->setProperty("variant", QStringLiteral("gptIcon"));
    m_icon->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_icon->setToolTip(QString());
    for (const AssistantImage& image : ASSISTANT_IMAGES) {
        const QPixmap pixmap(asset_path(QString::fromLatin1(image.asset)));
        if (pixmap.isNull())
            continue;
        m_icon->setIcon(QIcon(pixmap));
        m_icon->setIconSize(QSize(image.icon, image.icon));
        m_icon->setFixedSize(image.button, image.button);
        break;
    }
    middle->addWidget(m_icon, 0, Qt::AlignHCenter);
    m_hint = new QLabel(this);
    m_hint->setObjectName(QStringLiteral("eyebrowHint"));
    set_typo(m_hint, TYPO_MUTED);
    m_hint->setTextFormat(Qt::PlainText);
    m_hint->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    m_hint->setWordWrap(true);
    m_hint->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    middle->addWidget(m_hint);
    root->addLayout(middle);
    root->addSpacing(18);

    m_paste = new PrimaryButton(QString(), this);
    m_paste->setObjectName(QStringLiteral("primaryButton"));
    m_paste->setFixedWidth(WIDE_BUTTON_WIDTH);
    m_paste->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Unlike the copy buttons, this one has no painted substitute and shows only its text if the
    // SVG is unavailable.
    if (const QPixmap save = render_svg_asset(QStringLiteral("assets/save.svg"), SVG_ICON_SIZE, QColor(Qt::white));
        !save.isNull())
        m_paste->setIcon(QIcon(save));
    m_paste->setIconSize(QSize(SVG_ICON_SIZE, SVG_ICON_SIZE));
    root->addWidget(m_paste, 0, Qt::AlignHCenter);

    if (!m_secondary_actions.empty()) {
        root->addSpacing(10);
        auto* secondary = new QVBoxLayout;
        secondary->setSpacing(8);
        for (std::size_t i = 0; i < m_secondary_actions.size(); ++i) {
            auto* button = new GhostButton(QString(), this);
            button->setFixedWidth(WIDE_BUTTON_WIDTH);
            button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            secondary->addWidget(button, 0, Qt::AlignHCenter);
            m_secondary_buttons.push_back(button);
            // The lambda captures the index and looks the action up on each click. Buttons and
            // actions must keep the same order, since retranslate() pairs them by index too.
            connect(button, &QPushButton::clicked, this,
                [this, i] { handle_action(m_secondary_actions.at(i).on_trigger); });
        }
        root->addLayout(secondary);
    }

    connect(m_edit, &QPushButton::clicked, this, [this] { handle_action(m_on_copy_existing); });
    connect(m_new, &QPushButton::clicked, this, [this] { handle_action(m_on_copy_new); });
    connect(m_paste, &QPushButton::clicked, this, [this] { handle_action(m_on_paste_answer); });
    connect(m_icon, &QToolButton::clicked, this, [this] { handle_icon_clicked(); });
    if (m_i18n)
        connect(m_i18n, &I18n::languageChanged, this, [this] { retranslate(); });
    // The signal reports only changes, so the first texts need this direct call. It comes after
    // the secondary buttons are created, so that they are labelled as well.
    retranslate();

    // Created after the other children, so that it starts on top of them.
    m_overlay = new ArrowOverlay(this, m_new, m_edit, m_icon, m_paste, m_hint);
    m_overlay->raise();
    // The layout can move these widgets without resizing the popup, for example when a text gets
    // longer, and the arrows have to follow.
    for (QWidget* watched : std::initializer_list<QWidget*> { m_new, m_edit, m_icon, m_paste })
        watched->installEventFilter(this);
}

QString GptClipboardPopup::context_title() const
{
    // A key that is not blank wins: it is translated, or without an I18n replaced by the fallback,
    // or shown itself if there is no fallback. Without a key, the trimmed fallback is used, and an
    // empty title if that is absent too. So " plan.week " with neither I18n nor fallback gives
    // "plan.week".
    const QString key = m_context_key ? py_strip(*m_context_key) : QString();
    if (!key.isEmpty()) {
        if (m_i18n)
            return m_i18n->t(key, m_context_fallback);
        return m_context_fallback ? *m_context_fallback : key;
    }
    return m_context_fallback ? py_strip(*m_context_fallback) : QString();
}

void GptClipboardPopup::retranslate()
{
    m_context_label->setText(context_title());
    m_title_label->setText(
        t(m_i18n, QStringLiteral("gpt.menu.title"), QStringLiteral("In die Zwischenablage kopieren")));
    m_edit->setText(TEXT_LEAD + t(m_i18n, QStringLiteral("gpt.menu.btn.existing"), QStringLiteral("Bearbeiten")));
    m_new->setText(TEXT_LEAD + t(m_i18n, QStringLiteral("gpt.menu.btn.new"), QStringLiteral("Neu")));
    m_hint->setText(t(m_i18n, QStringLiteral("gpt.menu.hint"),
        QStringLiteral("In KI einfügen - ausarbeiten lassen - Antwort kopieren")));
    m_paste->setText(TEXT_LEAD + t(m_i18n, QStringLiteral("gpt.menu.btn.paste"), QStringLiteral("Antwort einfügen")));
    for (std::size_t i = 0; i < m_secondary_buttons.size() && i < m_secondary_actions.size(); ++i) {
        const SecondaryAction& action = m_secondary_actions[i];
        m_secondary_buttons[i]->setText(TEXT_LEAD + t(m_i18n, action.text_key, action.fallback));
        fit_fixed_width(m_secondary_buttons[i], WIDE_BUTTON_WIDTH);
    }
    // Widths are fitted after the texts are set, because the size hint depends on the text.
    fit_fixed_width(m_edit, COPY_BUTTON_WIDTH);
    fit_fixed_width(m_new, COPY_BUTTON_WIDTH);
    fit_fixed_width(m_paste, WIDE_BUTTON_WIDTH);
}

QPoint popup_position(const QRect& opener, const QSize& size, int bottom_limit, const QRect& screen)
{
    // The popup lines up with the opener's left edge and is pushed left where it would leave the
    // screen. An opener at 1800 with a popup 400 wide on a screen from 0 to 1919 gives 1520. A
    // popup wider than the screen starts at the screen's left edge.
    int x = opener.left();
    if (!screen.isEmpty())
        x = std::max(screen.left(), std::min(x, screen.right() + 1 - size.width()));
    // QRect::bottom() is the last row inside the rectangle, hence the + 1 here and in the test
    // below. With the opener's bottom at 499, a height of 300 and a limit of 799, the popup fills
    // rows 500 to 799 and just fits.
    const int below = opener.bottom() + 1;
    if (below + size.height() <= bottom_limit + 1)
        return { x, below };
    const int above = opener.top() - size.height();
    // Where neither fits, below wins unless above stays on the screen.
    if (screen.isEmpty() || above >= screen.top())
        return { x, above };
    return { x, below };
}

bool platform_composites(const QString& platform_name)
{
    // The prefix test also accepts variants such as wayland-egl. Other names, xcb among them,
    // count as not compositing and lead to the masked frame.
    const QString name = platform_name.toLower();
    return name == u"wayland" || name.startsWith(u"wayland-") || name == u"windows" || name == u"cocoa";
}

void GptClipboardPopup::show_beside(const QWidget* opener)
{
    if (!opener)
        return;
    // The size must be final before the position is computed from it.
    adjustSize();
    const QRect button(opener->mapToGlobal(QPoint(0, 0)), opener->size());
    const QWidget* window = opener->window();
    const QScreen* screen = opener->screen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    // The limit is the last row of the opener's window, or of the available screen area if that
    // ends higher. The popup therefore prefers to open upwards rather than hang over the window's
    // lower edge.
    int bottom = window->mapToGlobal(QPoint(0, window->height() - 1)).y();
    if (!area.isEmpty())
        bottom = std::min(bottom, area.bottom());
    show_at(popup_position(button, size(), bottom, area));
}

void GptClipboardPopup::show_at(const QPoint& global_pos)
{
    // Repeated here because this method can also be called without show_beside().
    adjustSize();
    move(global_pos);
    show();
    raise();
    refit_overlay();
}

void GptClipboardPopup::handle_action(std::function<void()> callback)
{
    // Closing comes first, so the popup no longer holds the input when the callback opens
    // something of its own. The two try blocks are separate so that a failure while closing does
    // not stop the callback. The callback is a copy taken by value and no member is used after it,
    // so it can run on even if the popup is destroyed meanwhile.
    try {
        close();
    } catch (...) {
    }
    try {
        if (callback)
            callback();
    } catch (...) {
        // The openers' callbacks report their own failures.
    }
}

void GptClipboardPopup::handle_icon_clicked()
{
    // The popup stays open: the user comes back to it to paste the answer.
    if (!m_gpt_url.isEmpty())
        open_external_url(m_gpt_url, this);
}

void GptClipboardPopup::refit_overlay()
{
    if (!m_overlay)
        return;
    m_overlay->setGeometry(rect());
    m_overlay->raise();
    // A repaint is requested explicitly, because the buttons may have moved while the overlay's
    // own geometry stayed the same.
    m_overlay->update();
}

void GptClipboardPopup::paintEvent(QPaintEvent*)
{
    try {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(QColor(theme_token(QStringLiteral("BORDER"), QStringLiteral("#E2E8F0"))));
        pen.setWidthF(1.0);
        p.setPen(pen);
        // Only the dark theme takes its fill from a token; any other theme gets the fixed light
        // colour.
        const QColor fill = current_theme() == u"dark"
            ? QColor(theme_token(QStringLiteral("CARD_BG"), QStringLiteral("#14171B")))
            : QColor(QStringLiteral("#eff2fd"));
        p.setBrush(fill);
        // The inset of half a pixel centres the 1 pixel border on whole pixels and keeps it inside
        // the widget: at a width of 100 it runs from 0.5 to 99.5.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    } catch (...) {
        // The frame stays unpainted.
    }
}

void GptClipboardPopup::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    if (m_opaque) {
        // Without a compositor the rounded frame is cut out by a mask instead of transparent corners.
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 16, 16);
        // The mask has to be rebuilt for each size, as an old one would cut off a popup that has
        // grown. The radius of 16 matches the painted frame.
        setMask(QRegion(shape.toFillPolygon().toPolygon()));
    }
    refit_overlay();
}

bool GptClipboardPopup::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // The filter only observes: the event goes on to the base class, and the buttons still handle
    // it themselves.
    if ((type == QEvent::Resize || type == QEvent::Move || type == QEvent::Show)
        && (watched == m_new || watched == m_edit || watched == m_icon || watched == m_paste))
        refit_overlay();
    return QFrame::eventFilter(watched, event);
}

void GptClipboardPopup::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        // Accepting the key keeps it from being passed on to a parent widget.
        event->accept();
        return;
    }
    QFrame::keyPressEvent(event);
}

} // namespace bm

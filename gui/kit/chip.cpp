/*
 * Paints a rounded pill label whole, in place of QLabel's own painting. paintEvent reads the size,
 * the palette and the dynamic properties `mealChip`, `dense`, `macro` and `usePalette` at each
 * paint, hands them to chip_geometry and chip_colors, and draws the result. Colours given to the
 * constructor travel through the widget's palette, so apply_palette runs again after a polish or a
 * style change.
 */
#include "gui/kit/chip.h"

#include "gui/kit/brindlemar_typography.h"
#include "gui/kit/kit_helpers.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace bm {

namespace {

QColor opaque_over(const QColor& top, const QColor& bottom)
{
    // Plain alpha blending: white at alpha 0.25 over black gives 0.25 in each channel. The alpha
    // of `bottom` is ignored and the result is opaque.
    const qreal a = top.alphaF();
    auto mix = [a](qreal t, qreal b) { return t * a + b * (1 - a); };
    return QColor::fromRgbF(float(mix(top.redF(), bottom.redF())), float(mix(top.greenF(), bottom.greenF())),
        float(mix(top.blueF(), bottom.blueF())));
}

} // namespace

ChipGeometry chip_geometry(const QSize& size, bool meal_chip, bool dense)
{
    ChipGeometry g;
    // A size of 80 x 24 gives a body of 77 x 21 at (1, 1), radius 10.5, and a default text box of
    // 57 x 13 at (11, 5).
    g.body = QRectF(1, 1, size.width() - 3, size.height() - 3);
    g.radius = std::max<qreal>(3, g.body.height() / 2);
    qreal px = 10;
    qreal py = 4;
    // A meal chip that is also dense gets the meal padding.
    if (meal_chip) {
        px = 8;
        py = 0;
    } else if (dense) {
        px = 8;
        py = 2;
    }
    g.text = g.body.adjusted(px, py, -px, -py);
    return g;
}

ChipColors chip_colors(const QString& outer_token, const QString& macro, bool use_palette, const QColor& palette_window,
    const QColor& palette_text)
{
    ChipColors c;
    c.outer = kit_color(outer_token);
    // A translucent surface (the dark day header) is itself drawn over a card: paint its corners in that
    // mix, or the chip's rectangle shows as a second tint over the surface.
    if (c.outer.alpha() < 255)
        c.outer = opaque_over(c.outer, kit_color(QStringLiteral("CARD_BG")));
    c.border = kit_color(QStringLiteral("BORDER"));
    c.text = kit_color(QStringLiteral("TEXT"));
    c.fill = kit_color(QStringLiteral("PAGE_BG"));
    // A set macro outranks the palette even when its value is unknown. The match is
    // case-sensitive, and the text keeps the TEXT colour.
    if (!macro.isEmpty()) {
        static const QStringList macros { QStringLiteral("kcal"), QStringLiteral("protein"), QStringLiteral("carbs"),
            QStringLiteral("fat") };
        if (macros.contains(macro)) {
            const QString pair = QStringLiteral("MACRO_") + macro.toUpper();
            c.fill = kit_color(pair + QStringLiteral("_BG"));
            c.border = kit_color(pair + QStringLiteral("_BORDER"));
        }
    } else if (use_palette) {
        c.fill = palette_window;
        c.text = palette_text;
    }
    return c;
}

Chip::Chip(const QString& text, const QColor& fg, const QColor& bg, QWidget* parent, bool dense)
    : QLabel(parent)
    , m_fg(fg)
    , m_bg(bg)
{
    setTextFormat(Qt::PlainText);
    setText(text);
    setAttribute(Qt::WA_StyledBackground, true);
    set_typo(this, TYPO_SMALL);
    setObjectName(QStringLiteral("Chip"));
    setProperty("dense", dense);
    // Taken before the gaps are filled: one given colour is enough, and the other then gets its
    // token colour once, at construction.
    const bool use_palette = fg.isValid() || bg.isValid();
    setProperty("usePalette", use_palette);
    setAlignment(Qt::AlignCenter);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    if (use_palette) {
        if (!m_fg.isValid())
            m_fg = kit_color(QStringLiteral("TEXT"));
        if (!m_bg.isValid())
            m_bg = kit_color(QStringLiteral("PAGE_BG"));
    }
    apply_palette();
    setAutoFillBackground(use_palette);
}

void Chip::apply_palette()
{
    // Both are invalid only when the caller gave neither, since the constructor fills in a single
    // missing one.
    if (!m_fg.isValid() && !m_bg.isValid())
        return;
    try {
        QPalette palette = this->palette();
        if (palette.color(QPalette::WindowText) == m_fg && palette.color(QPalette::Window) == m_bg)
            return;
        palette.setColor(QPalette::WindowText, m_fg);
        palette.setColor(QPalette::Window, m_bg);
        setPalette(palette);
    } catch (...) {
    }
}

bool Chip::event(QEvent* event)
{
    const bool handled = QLabel::event(event);
    // This covers the first styling; later restyles arrive as StyleChange in changeEvent.
    if (event->type() == QEvent::Polish)
        apply_palette();
    return handled;
}

void Chip::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::StyleChange)
        apply_palette();
}

void Chip::paintEvent(QPaintEvent*)
{
    const ChipGeometry g = chip_geometry(size(), property("mealChip").toBool(), property("dense").toBool());
    const ChipColors c = chip_colors(outer_fill_token(this, OuterFillRule::Chip), property("macro").toString(),
        property("usePalette").toBool(), palette().color(QPalette::Window), palette().color(QPalette::WindowText));

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The whole rectangle is filled first, so the corners outside the pill take the outer colour.
    painter.fillRect(rect(), c.outer);
    QPen pen(c.border);
    pen.setWidthF(1.0);
    painter.setPen(pen);
    painter.setBrush(c.fill);
    painter.drawRoundedRect(g.body, g.radius, g.radius);
    painter.setPen(c.text);
    painter.setFont(font());
    painter.drawText(g.text, Qt::AlignCenter, text());
}

void Chip::mousePressEvent(QMouseEvent* event)
{
    // The signal goes out before the base class call, so a directly connected slot must not delete
    // the chip at once; deleteLater is fine.
    if (event->button() == Qt::LeftButton)
        emit clicked();
    QLabel::mousePressEvent(event);
}

} // namespace bm

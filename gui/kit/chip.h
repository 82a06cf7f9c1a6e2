// The kit's chip: a self-painted pill label, with its geometry and colours as pure functions of data and size
// (paintEvent only draws what these give).
#pragma once

#include <QColor>
#include <QLabel>
#include <QRectF>
#include <QSize>
#include <QString>

namespace bm {

struct ChipGeometry {
    QRectF body; // the pill
    qreal radius = 3;
    QRectF text; // where the text is centred
};

// The pill inside a chip of `size`: 1 px off the left and top, 2 px off the right and bottom, fully rounded;
// the text padded 8 x 0 for a meal chip, else 8 x 2 when dense, else 10 x 4.
ChipGeometry chip_geometry(const QSize& size, bool meal_chip, bool dense);

struct ChipColors {
    QColor outer;
    QColor fill;
    QColor border;
    QColor text;
};

// What a chip paints in: a set `macro` ("kcal", "protein", "carbs", "fat") picks that macro's token pair, any
// other set value the page fill; otherwise the palette's colours with `use_palette`, else the page fill.
ChipColors chip_colors(const QString& outer_token, const QString& macro, bool use_palette, const QColor& palette_window,
    const QColor& palette_text);

// A self-painted pill label; `clicked` on a left press. Its text is plain text.
class Chip : public QLabel {
    Q_OBJECT

public:
    // Passing a foreground or background colour makes the chip paint from its palette (`usePalette`).
    explicit Chip(const QString& text, const QColor& fg = {}, const QColor& bg = {}, QWidget* parent = nullptr,
        bool dense = false);

signals:
    void clicked();

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // The style sheet resets a label's palette whenever it polishes it; the given colours are put back after.
    void apply_palette();

    QColor m_fg;
    QColor m_bg;
};

} // namespace bm

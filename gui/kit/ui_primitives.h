// The widget kit every screen is built from: the chip, the buttons, the two self-painted inputs, the framed
// text area, the blink of a guiding button, plain-text clipboard access, the toast request and the painted
// action icons. Looks come from the application style sheet and the theme tokens; the kit keeps no state of
// its own beyond its widgets.
#pragma once

#include <QColor>
#include <QComboBox>
#include <QDateEdit>
#include <QIcon>
#include <QLabel>
#include <QMargins>
#include <QPixmap>
#include <QPushButton>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QToolButton>
#include <QUrl>

#include <functional>

class QCalendarWidget;
class QFrame;

namespace bm {

// ---- Painted looks --------------------------------------------------------------------------------------
// Geometry and colours of the painted widgets, from data and a size; paintEvent only draws what these give.

// Which ancestors decide a widget's outer fill: a chip also knows the nutrition view's day surfaces.
enum class OuterFillRule { Chip, Input };

// The theme token of the surface `widget` sits on: the first ancestor (from its parent up) that matches
// decides; "PAGE_BG" when none does.
QString outer_fill_token(const QWidget* widget, OuterFillRule rule) noexcept;

// A theme token's colour in the current theme; before the first theme install, the light theme's value.
QColor kit_color(const QString& token);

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

struct InputLook {
    QColor outer;
    QRectF body; // filled, no outline
    QColor body_fill;
    QRectF border; // stroked 1 px after the default painting
    QColor border_color;
    qreal radius = 10;
};

// The rounded body and border of a kit input of `size`. The disabled look is muted and translucent; focus
// shows the focus ring colour.
InputLook input_look(const QSize& size, const QString& outer_token, bool disabled_look, bool has_focus);

// The focus ring colour of the kit's inputs and framed text areas.
inline constexpr QLatin1String FOCUS_BORDER { "#93C5FD" };
// The default colour of painted action icons.
inline constexpr QLatin1String ICON_COLOR { "#0F172A" };

// The colour the kit paints its action icons in: the theme's text colour, so that they read on the dark
// theme's cards too (ICON_COLOR before any theme install and in the light theme).
QColor action_icon_color();

// ---- Chip -----------------------------------------------------------------------------------------------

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

// ---- Buttons --------------------------------------------------------------------------------------------

class PrimaryButton : public QPushButton {
    Q_OBJECT

public:
    explicit PrimaryButton(const QString& text, QWidget* parent = nullptr);
};

class GhostButton : public QPushButton {
    Q_OBJECT

public:
    explicit GhostButton(const QString& text, QWidget* parent = nullptr);
};

// A checkable page button of the header.
class NavButton : public QPushButton {
    Q_OBJECT

public:
    explicit NavButton(const QString& text, bool active = false, QWidget* parent = nullptr);
};

// How an IconGhostButton of a kind looks: an asset file or a painted icon, its size, its `kind` property.
struct IconGhostSpec {
    QString asset; // absolute path of the image; empty when the icon is painted
    QString painted_kind; // the make_action_icon kind when `asset` is empty
    QSize size;
    QString style_kind; // "ai" or "default"
    bool auto_raise = false;
};

// Looks the asset files up now: "send" and "json_export"/"json" fall back when their first image is missing.
IconGhostSpec icon_ghost_spec(const QString& icon_kind);

// An icon-only tool button (18 x 18 icon) of an assistant or action kind.
class IconGhostButton : public QToolButton {
    Q_OBJECT

public:
    IconGhostButton(const QString& icon_kind, const QString& tooltip, QWidget* parent = nullptr);
    void set_tooltip(const QString& tooltip);

protected:
    // A theme switch restyles every widget: a painted icon is drawn again in the new theme's colour.
    void changeEvent(QEvent* event) override;

private:
    QString m_painted_kind; // empty when the icon is an image
};

// A text-only auto-raise tool button.
class TextGhostButton : public QToolButton {
    Q_OBJECT

public:
    explicit TextGhostButton(const QString& text, const QString& tooltip = {}, QWidget* parent = nullptr);
    void set_tooltip(const QString& tooltip);
    void set_text(const QString& text);
};

class ToggleButton : public QPushButton {
    Q_OBJECT

public:
    explicit ToggleButton(const QString& text, bool active = false, QWidget* parent = nullptr);
};

// ---- Inputs ---------------------------------------------------------------------------------------------

// A date edit that paints its own rounded body and border (a style-sheet border is not drawn on every side on
// some high-DPI set-ups). Read-only counts as the disabled look.
class InputDateEdit : public QDateEdit {
    Q_OBJECT

public:
    explicit InputDateEdit(QWidget* parent = nullptr);
    bool has_disabled_look() const;

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void apply_text_palette();
};

// A combo box that paints its own rounded body and border; only a disabled one has the disabled look.
class InputComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit InputComboBox(QWidget* parent = nullptr);
    bool has_disabled_look() const;

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void apply_text_palette();
};

// Gives a calendar what the style sheet cannot: day numbers and names in the theme's colours (weekends in the
// accent instead of the toolkit's red), the kit's chevrons on the month arrows, and month and day names in the
// program's language. Applied again each time the calendar is shown, so it follows theme and language
// switches. The kit's date inputs do this for their pop-up calendar themselves.
void theme_calendar(QCalendarWidget* calendar);

// Puts the multi-line `editor` into a new frame named "TextAreaFrame" whose `focused` property follows the
// editor's focus (the style sheet draws body, border and focus ring). The caller adds the frame to its layout.
QFrame* wrap_text_area(QWidget* editor, const QMargins& padding = QMargins(10, 10, 10, 10));

// ---- Helpers --------------------------------------------------------------------------------------------

// Starts or stops the 320 ms blink of a guiding button (properties `blinkOn`, `blinkAlt`).
void set_button_blinking(QWidget* button, bool enabled);

// Plain-text clipboard access. Reading gives "" when there is no text or reading fails.
void clipboard_set_text(const QString& text);
QString clipboard_get_text() noexcept;

// Opening an outside address (http, https) in the desktop's browser, or a local file or folder (file:, an
// absolute path) with its default program. GUI thread only. Returns whether the desktop took it; a blank or
// unreadable address, another scheme or a call from another thread opens nothing. Never fails.
bool open_external_url(const QUrl& url) noexcept;
bool open_external_url(const QString& address) noexcept;

// Stands in for the desktop in every later open_external_url (so that no test starts a browser): it gets the
// address that would have been opened and returns whether it was taken. An empty hook restores the desktop.
using OpenUrlHook = std::function<bool(const QUrl& url)>;
void set_open_url_hook(OpenUrlHook hook);

// The toast request of any widget: the trimmed text goes to `show_toast` of the widget's top-level window,
// else of the application's active window; nothing is shown when neither offers it or the text is blank.
// `kind` is "success", "error", "info" or empty (the window then infers it). Never fails.
void try_show_toast(QWidget* widget, const QString& text, int timeout_ms = 3000, const QString& kind = {}) noexcept;

// The device pixel ratio of the primary screen; 1.0 when there is none or it reports 0.
qreal primary_screen_dpr() noexcept;

// The side in device pixels of a square of `size` logical pixels at ratio `dpr`: rounded, halves to the even
// neighbour, at least 1.
int device_pixel_side(int size, qreal dpr) noexcept;

// The SVG asset `rel_path` (as asset_path takes it) drawn over a transparent square of `size` logical pixels at
// ratio `dpr` (0 or less: the primary screen's), antialiased and smoothly scaled, and marked with that ratio.
// A valid `tint` then recolours the drawing (CompositionMode_SourceIn: shape and coverage stay, the tint's alpha
// multiplies the coverage). A null pixmap when the file is missing or no valid SVG: callers add their fallback.
QPixmap render_svg_asset(const QString& rel_path, int size, const QColor& tint = {}, qreal dpr = 0) noexcept;
// The same over a transparent `size` (width and height in logical pixels), the drawing stretched to fill it; a
// null pixmap also for an empty size.
QPixmap render_svg_asset(const QString& rel_path, const QSize& size, const QColor& tint = {}, qreal dpr = 0) noexcept;

// A painted 20 x 20 action icon ("send", "receive", "export", "json", "menu", "edit"; a dot for other kinds).
QIcon make_action_icon(const QString& kind, const QColor& color = QColor(ICON_COLOR));
// The same drawing as an image, for callers that need the pixels.
QImage action_icon_image(const QString& kind, const QColor& color = QColor(ICON_COLOR));

} // namespace bm

// What the kit's widgets and every screen share: the surface and theme colours they paint on, the framed text
// area, the blink of a guiding button, plain-text clipboard access, opening addresses, the toast request, SVG
// rendering at the screen's ratio and the painted action icons.
#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QMargins>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QUrl>

#include <functional>

class QAbstractButton;
class QFrame;
class QWidget;

namespace bm {

// Which ancestors decide a widget's outer fill: a chip also knows the nutrition view's day surfaces.
enum class OuterFillRule { Chip, Input };

// The theme token of the surface `widget` sits on: the first ancestor (from its parent up) that matches
// decides; "PAGE_BG" when none does.
QString outer_fill_token(const QWidget* widget, OuterFillRule rule) noexcept;

// A theme token's colour in the current theme; before the first theme install, the light theme's value.
QColor kit_color(const QString& token);

// The focus ring colour of the kit's inputs and framed text areas.
inline constexpr QLatin1String FOCUS_BORDER { "#93C5FD" };
// The default colour of painted action icons.
inline constexpr QLatin1String ICON_COLOR { "#0F172A" };

// The colour the kit paints its action icons in: the theme's text colour, so that they read on the dark
// theme's cards too (ICON_COLOR before any theme install and in the light theme).
QColor action_icon_color();

// Puts the multi-line `editor` into a new frame named "TextAreaFrame" whose `focused` property follows the
// editor's focus (the style sheet draws body, border and focus ring). The caller adds the frame to its layout.
QFrame* wrap_text_area(QWidget* editor, const QMargins& padding = QMargins(10, 10, 10, 10));

// Starts or stops the 320 ms blink of a guiding button (properties `blinkOn`, `blinkAlt`).
void set_button_blinking(QWidget* button, bool enabled);

// Plain-text clipboard access. Reading gives "" when there is no text or reading fails.
void clipboard_set_text(const QString& text);
QString clipboard_get_text() noexcept;

// Opening an outside address (http, https) in the desktop's browser, or a local file or folder (file:, an
// absolute path) with its default program. GUI thread only. Returns whether the desktop took it; a blank or
// unreadable address, another scheme or a call from another thread opens nothing. When the desktop refuses a
// valid address and an `origin` is given, an error toast on its window names the address so the user can copy
// it; callers with a failure toast of their own pass none. Never fails.
bool open_external_url(const QUrl& url, QWidget* origin = nullptr) noexcept;
bool open_external_url(const QString& address, QWidget* origin = nullptr) noexcept;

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

// The asset file `rel_path` as an icon, one shared icon per file for the life of the application object (its
// engine keeps what it drew); an empty icon when the file does not exist.
QIcon asset_file_icon(const QString& rel_path) noexcept;

// Starts decoding the images of the icon file `rel_path` on a worker, so that the next asset_file_icon for it
// only waits for what is left of that (the program's icon at start, decoded while the settings and the style are
// read). Nothing for an SVG drawing, without the application object, or when the icon is kept or being decoded
// already.
void prefetch_asset_file_icon(const QString& rel_path) noexcept;

// Test seam: forgets the kept drawings and icons, so that the next request draws or loads anew.
void clear_asset_icon_caches();

// Gives `button` the SVG asset `rel_path` at `size` as its icon, tinted with what `tint` gives, now and again
// after every theme switch (the new style sheet reaches each widget as a StyleChange); the plain file when the
// drawing cannot be rendered. A later call replaces the earlier one.
void set_theme_tinted_icon(
    QAbstractButton* button, const QString& rel_path, int size, std::function<QColor()> tint) noexcept;

// A painted 20 x 20 action icon ("send", "receive", "export", "json", "menu", "edit"; a dot for other kinds).
QIcon make_action_icon(const QString& kind, const QColor& color = QColor(ICON_COLOR));
// The same drawing as an image, for callers that need the pixels.
QImage action_icon_image(const QString& kind, const QColor& color = QColor(ICON_COLOR));

} // namespace bm

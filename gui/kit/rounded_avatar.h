// The round-cornered avatar of the header and the link button: a Base64 picture cover-scaled from its top-left
// corner, or the user placeholder, clipped to a rounded rectangle. Pure functions of their inputs.
#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

namespace bm {

inline constexpr qreal AVATAR_CORNER_RADIUS = 18.0;

// The decoded picture scaled smoothly (aspect kept) to cover `box`, anchored at the top-left corner, on a
// transparent pixmap of the box clipped to radius `radius`. Null for an empty box, an empty text, text that is
// no Base64 and bytes that are no picture.
QPixmap rounded_avatar_pixmap(const QString& b64, const QSize& box, qreal radius = AVATAR_CORNER_RADIUS) noexcept;

// An SVG asset drawn over the whole box with the same clip; null when it cannot be drawn.
QPixmap rounded_svg_pixmap(const QString& asset, const QSize& box, qreal radius = AVATAR_CORNER_RADIUS) noexcept;

// assets/user.svg with the same clip (the placeholder of an athlete without a picture).
QPixmap rounded_user_placeholder_pixmap(const QSize& box, qreal radius = AVATAR_CORNER_RADIUS) noexcept;

// The icon of a square-ish button `button` wide and high: a pad of max(6, width / 8), the icon the button less
// the pad on each axis, each side at least 16.
QSize link_button_icon_size(const QSize& button) noexcept;

} // namespace bm

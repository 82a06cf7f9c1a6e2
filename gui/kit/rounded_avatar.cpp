/*
 * Turns avatar images and SVG assets into pixmaps with rounded corners, sized for the primary
 * screen's pixel ratio. The avatar and SVG paths each obtain a source image, then paint it through
 * one shared clipping helper. An empty box, a source that comes out null or an exception yields a
 * null pixmap, so callers can test isNull() instead of catching.
 */
#include "gui/kit/rounded_avatar.h"

#include "gui/kit/athlete_avatar.h"
#include "gui/kit/kit_helpers.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace bm {

namespace {

// A transparent pixmap of the box at the screen's ratio, painted through `draw` inside the rounded clip.
template <typename Draw> QPixmap clipped(const QSize& box, qreal radius, Draw&& draw)
{
    const qreal ratio = primary_screen_dpr();
    const QSize target(device_pixel_side(box.width(), ratio), device_pixel_side(box.height(), ratio));
    QPixmap pixmap(target);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    QPainterPath path;
    // The painter works in device pixels here, so the radius is scaled too: radius 8 at ratio 2
    // becomes 16.
    path.addRoundedRect(QRectF(0, 0, target.width(), target.height()), radius * ratio, radius * ratio);
    painter.setClipPath(path);
    draw(painter, target);
    painter.end();
    // Set only after painting; earlier, the painter would use logical coordinates and the
    // device-pixel sizes above would be scaled twice.
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

} // namespace

QPixmap rounded_avatar_pixmap(const QString& b64, const QSize& box, qreal radius) noexcept
{
    try {
        if (box.isEmpty())
            return {};
        const QImage image = decoded_avatar_image(b64);
        if (image.isNull())
            return {};
        return clipped(box, radius, [&](QPainter& painter, const QSize& target) {
            // Fills the target without distortion; the excess falls off the right or bottom. A
            // 200x100 image for a 50x50 target scales to 100x50 and shows its left half.
            const QImage scaled = image.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            painter.drawImage(QPoint(0, 0), scaled);
        });
    } catch (...) {
        return {};
    }
}

QPixmap rounded_svg_pixmap(const QString& asset, const QSize& box, qreal radius) noexcept
{
    try {
        if (box.isEmpty())
            return {};
        const QPixmap source = render_svg_asset(asset, box);
        if (source.isNull())
            return {};
        return clipped(box, radius, [&](QPainter& painter, const QSize& target) {
            painter.drawPixmap(QRect(QPoint(0, 0), target), source);
        });
    } catch (...) {
        return {};
    }
}

QPixmap rounded_user_placeholder_pixmap(const QSize& box, qreal radius) noexcept
{
    return rounded_svg_pixmap(QString::fromLatin1(USER_PLACEHOLDER_ASSET), box, radius);
}

QSize link_button_icon_size(const QSize& button) noexcept
{
    // The width sets the padding for both sides: 80x40 gives pad 10 and an icon area of 70x30.
    const int pad = std::max(6, button.width() / 8);
    return { std::max(16, button.width() - pad), std::max(16, button.height() - pad) };
}

} // namespace bm

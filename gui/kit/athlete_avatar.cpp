#include "gui/kit/athlete_avatar.h"

#include "gui/kit/ui_primitives.h"

#include <QByteArray>
#include <QImage>
#include <QPainter>

namespace bm {

namespace {

// The decoded image of a Base64 text; a null image when it is no Base64 or no picture.
QImage decoded_image(const QString& b64)
{
    const QString text = b64.trimmed();
    if (text.isEmpty())
        return {};
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return {};
    return QImage::fromData(decoded.decoded);
}

} // namespace

QPixmap render_user_svg_pixmap(int width, int height) noexcept
{
    if (width <= 0 || height <= 0)
        return {};
    return render_svg_asset(QString::fromLatin1(USER_PLACEHOLDER_ASSET), QSize(width, height));
}

QPixmap athlete_avatar_pixmap(const QString& profile_medium_b64, const QSize& box) noexcept
{
    try {
        if (box.isEmpty())
            return {};
        const QImage image = decoded_image(profile_medium_b64);
        if (image.isNull())
            return render_user_svg_pixmap(box.width(), box.height());
        const qreal ratio = primary_screen_dpr();
        const QSize target(device_pixel_side(box.width(), ratio), device_pixel_side(box.height(), ratio));
        const QImage scaled = image.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        QPixmap pixmap(target);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.drawImage(
            QPoint((target.width() - scaled.width()) / 2, (target.height() - scaled.height()) / 2), scaled);
        painter.end();
        pixmap.setDevicePixelRatio(ratio);
        return pixmap;
    } catch (...) {
        return {};
    }
}

QPixmap pick_item_picture(const ManagedAthletePickItem& item, const QSize& box) noexcept
{
    return athlete_avatar_pixmap(item.profile_medium_b64, box);
}

} // namespace bm

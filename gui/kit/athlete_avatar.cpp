/*
 * Turns stored avatar text into pixmaps for display and reduces raw picture bytes before they are
 * stored. For display, the text is decoded to an image, and a null image leads to the placeholder,
 * so bad data and no data look the same to the caller. The shrinking path works on encoded bytes
 * and QImage alone, without QPixmap, and reaches core as a function pointer. No state is kept
 * between calls.
 */
#include "gui/kit/athlete_avatar.h"

#include "core/intervals/intervals_athletes.h"
#include "gui/kit/ui_primitives.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QPainter>

namespace bm {

QImage decoded_avatar_image(const QString& b64)
{
    const QString text = b64.trimmed();
    if (text.isEmpty())
        return {};
    // A character outside the Base64 alphabet fails the whole decode here; Qt's default would skip
    // it and return altered bytes.
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return {};
    return QImage::fromData(decoded.decoded);
}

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
        const QImage image = decoded_avatar_image(profile_medium_b64);
        if (image.isNull())
            return render_user_svg_pixmap(box.width(), box.height());
        const qreal ratio = primary_screen_dpr();
        const QSize target(device_pixel_side(box.width(), ratio), device_pixel_side(box.height(), ratio));
        // Expanding makes the scaled image at least as large as the target on both sides. For an
        // 80x80 target, a 200x100 picture becomes 160x80 and is drawn at x = -40, which cuts 40
        // pixels from each side.
        const QImage scaled = image.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        QPixmap pixmap(target);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.drawImage(
            QPoint((target.width() - scaled.width()) / 2, (target.height() - scaled.height()) / 2), scaled);
        painter.end();
        // Set only after painting, because the offsets above are in device pixels and a ratio set
        // earlier would scale the drawing.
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

std::optional<QByteArray> shrink_avatar_picture(const QByteArray& picture) noexcept
{
    try {
        QBuffer source;
        source.setData(picture);
        QImageReader reader(&source);
        // Asks the reader for the size before decoding, so a small picture returns early. Some
        // formats give no size, hence the second check after the read.
        const QSize size = reader.size();
        if (size.isValid() && size.width() <= AVATAR_STORED_MAX_SIDE && size.height() <= AVATAR_STORED_MAX_SIDE)
            return picture;
        QImage image;
        if (!reader.read(&image) || image.isNull())
            return std::nullopt;
        if (image.width() <= AVATAR_STORED_MAX_SIDE && image.height() <= AVATAR_STORED_MAX_SIDE)
            return picture;
        const QImage scaled = image.scaled(
            AVATAR_STORED_MAX_SIDE, AVATAR_STORED_MAX_SIDE, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        const auto encoded = [&scaled](const char* format, int quality) {
            QByteArray bytes;
            QBuffer out(&bytes);
            out.open(QIODevice::WriteOnly);
            return scaled.save(&out, format, quality) ? bytes : QByteArray();
        };
        QByteArray png = encoded("PNG", -1);
        // JPEG has no transparency: only an opaque picture may take it.
        bool opaque = !scaled.hasAlphaChannel();
        // An alpha channel alone does not rule out JPEG: the pixels are scanned, and the first one
        // not fully opaque ends both loops.
        if (!opaque) {
            const QImage argb = scaled.convertToFormat(QImage::Format_ARGB32);
            opaque = true;
            for (int y = 0; y < argb.height() && opaque; ++y) {
                const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
                for (int x = 0; x < argb.width(); ++x)
                    if (qAlpha(line[x]) != 255) {
                        opaque = false;
                        break;
                    }
            }
        }
        if (opaque) {
            const QByteArray jpeg = encoded("JPEG", 85);
            // PNG wins a tie, and JPEG also steps in when PNG encoding failed, which shows as an
            // empty array.
            if (!jpeg.isEmpty() && (png.isEmpty() || jpeg.size() < png.size()))
                return jpeg;
        }
        if (png.isEmpty())
            return std::nullopt;
        return png;
    } catch (...) {
        return std::nullopt;
    }
}

void install_avatar_shrinking() { set_avatar_shrink_function(shrink_avatar_picture); }

} // namespace bm

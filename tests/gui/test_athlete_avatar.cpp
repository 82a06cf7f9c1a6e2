#include "gui/kit/athlete_avatar.h"

#include "gui/kit/brindlemar_assets.h"

#include <QBuffer>
#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

namespace {

// Restores the detected asset folder when a test that overrides it ends.
struct BaseOverride {
    explicit BaseOverride(bm::AssetBase base) { bm::set_asset_base_override(std::move(base)); }
    ~BaseOverride() { bm::set_asset_base_override(std::nullopt); }
};

int opaque_pixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) == 255;
    return count;
}

// The Base64 of a PNG of `size` filled with `color`.
QString png_b64(const QSize& size, const QColor& color)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

} // namespace

TEST(AthleteAvatar, ThePlaceholderFillsItsSizeAndNeedsOne)
{
    EXPECT_TRUE(bm::render_user_svg_pixmap(0, 44).isNull());
    EXPECT_TRUE(bm::render_user_svg_pixmap(44, -1).isNull());

    const QPixmap pixmap = bm::render_user_svg_pixmap(44, 44);
    ASSERT_FALSE(pixmap.isNull());
    const QImage image = pixmap.toImage();
    EXPECT_EQ(image.size(), QSize(44, 44));
    EXPECT_GT(opaque_pixels(image), 20) << "the drawing";
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "a transparent ground";
    EXPECT_EQ(bm::render_user_svg_pixmap(72, 40).size(), QSize(72, 40));

    const QString dir = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(bm::render_user_svg_pixmap(72, 72).save(dir + QStringLiteral("/user_placeholder.png")));

    const BaseOverride missing({ QDir::tempPath() + QStringLiteral("/no-such-assets"), true });
    EXPECT_TRUE(bm::render_user_svg_pixmap(44, 44).isNull());
}

TEST(AthleteAvatar, AStoredPictureCoversTheBoxElseThePlaceholderStandsIn)
{
    // A wide picture covers the square box: no transparent border, the excess cut off.
    const QImage cover = bm::athlete_avatar_pixmap(png_b64(QSize(40, 10), Qt::red), QSize(44, 44)).toImage();
    ASSERT_EQ(cover.size(), QSize(44, 44));
    EXPECT_EQ(opaque_pixels(cover), 44 * 44);
    EXPECT_EQ(cover.pixelColor(0, 0), QColor(Qt::red));

    const QImage placeholder = bm::render_user_svg_pixmap(44, 44).toImage();
    for (const char* text : { "", "   ", "!!not base64!!", "QUJD" /* "ABC": no picture */ }) {
        const QPixmap pixmap = bm::athlete_avatar_pixmap(QString::fromLatin1(text), QSize(44, 44));
        EXPECT_EQ(pixmap.toImage(), placeholder) << text;
    }
    bm::ManagedAthletePickItem item;
    item.profile_medium_b64 = png_b64(QSize(8, 8), Qt::blue);
    EXPECT_EQ(bm::pick_item_picture(item, QSize(44, 44)).toImage().pixelColor(20, 20), QColor(Qt::blue));

    const BaseOverride missing({ QDir::tempPath() + QStringLiteral("/no-such-assets"), true });
    EXPECT_TRUE(bm::athlete_avatar_pixmap(QString(), QSize(44, 44)).isNull()) << "the caller shows its text";
}

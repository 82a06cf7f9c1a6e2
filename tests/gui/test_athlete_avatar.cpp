/*
 * Checks how an athlete's picture is drawn as a pixmap and how it is reduced before it reaches the
 * settings file. The helpers build pictures in memory, hand them over as Base64 or encoded bytes,
 * and the tests decode the results and look at sizes and pixels. Two pieces of global state are
 * set through guards: the asset base, without which there is no placeholder drawing, and the
 * shrink function that the settings code calls. The last test takes a large picture through the
 * settings functions and reads it back from the loaded config.
 */
#include "gui/kit/athlete_avatar.h"

#include "core/base/data_dirs.h"
#include "core/intervals/intervals_athletes.h"
#include "core/settings/app_config.h"
#include "gui/kit/brindlemar_assets.h"

#include <QBuffer>
#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#include <optional>

namespace {

// Restores the detected asset folder when a test that overrides it ends.
struct BaseOverride {
    explicit BaseOverride(bm::AssetBase base) { bm::set_asset_base_override(std::move(base)); }
    ~BaseOverride() { bm::set_asset_base_override(std::nullopt); }
};

// Counts pixels with full alpha only; the half-transparent pixels of smoothed edges are left out.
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
    // PNG is lossless, so a test can compare the decoded pixels with `color` exactly.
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
    // A zero or negative side gives a null pixmap instead of an empty drawing.
    EXPECT_TRUE(bm::render_user_svg_pixmap(0, 44).isNull());
    EXPECT_TRUE(bm::render_user_svg_pixmap(44, -1).isNull());

    const QPixmap pixmap = bm::render_user_svg_pixmap(44, 44);
    ASSERT_FALSE(pixmap.isNull());
    const QImage image = pixmap.toImage();
    EXPECT_EQ(image.size(), QSize(44, 44));
    // A low bound out of 44 * 44 = 1936 pixels: it proves that something was drawn without fixing
    // the shape.
    EXPECT_GT(opaque_pixels(image), 20) << "the drawing";
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "a transparent ground";
    EXPECT_EQ(bm::render_user_svg_pixmap(72, 40).size(), QSize(72, 40));

    // Leaves the rendered placeholder in the build folder for a look by eye; mkpath also succeeds
    // when the folder is already there.
    const QString dir = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(bm::render_user_svg_pixmap(72, 72).save(dir + QStringLiteral("/user_placeholder.png")));

    // Set last, because from here on the drawing cannot be found and the renders above need it.
    const BaseOverride missing({ QDir::tempPath() + QStringLiteral("/no-such-assets"), true });
    EXPECT_TRUE(bm::render_user_svg_pixmap(44, 44).isNull());
}

TEST(AthleteAvatar, AStoredPictureCoversTheBoxElseThePlaceholderStandsIn)
{
    // A wide picture covers the square box: no transparent border, the excess cut off.
    const QImage cover = bm::athlete_avatar_pixmap(png_b64(QSize(40, 10), Qt::red), QSize(44, 44)).toImage();
    // Covering 44 x 44 with a 40 x 10 picture takes a factor of 44 / 10 = 4.4, which makes it 176
    // x 44 and leaves 132 columns to cut off.
    ASSERT_EQ(cover.size(), QSize(44, 44));
    EXPECT_EQ(opaque_pixels(cover), 44 * 44);
    EXPECT_EQ(cover.pixelColor(0, 0), QColor(Qt::red));

    const QImage placeholder = bm::render_user_svg_pixmap(44, 44).toImage();
    // Missing text, text that is not Base64 and Base64 that decodes to no image all end in the
    // same placeholder, compared pixel by pixel.
    for (const char* text : { "", "   ", "!!not base64!!", "QUJD" /* "ABC": no picture */ }) {
        const QPixmap pixmap = bm::athlete_avatar_pixmap(QString::fromLatin1(text), QSize(44, 44));
        EXPECT_EQ(pixmap.toImage(), placeholder) << text;
    }
    bm::ManagedAthletePickItem item;
    item.profile_medium_b64 = png_b64(QSize(8, 8), Qt::blue);
    // Pixel (20, 20) lies outside the 8 x 8 source, so it is blue only if the picture was enlarged
    // to the box.
    EXPECT_EQ(bm::pick_item_picture(item, QSize(44, 44)).toImage().pixelColor(20, 20), QColor(Qt::blue));

    const BaseOverride missing({ QDir::tempPath() + QStringLiteral("/no-such-assets"), true });
    EXPECT_TRUE(bm::athlete_avatar_pixmap(QString(), QSize(44, 44)).isNull()) << "the caller shows its text";
}

// ---- Pictures for the settings file -------------------------------------------------------------------------

namespace {

// A photo-like picture (gradients and fine noise), as a camera gives, encoded in `format`.
QByteArray photo_bytes(const QSize& size, const char* format = "PNG", bool transparent_corner = false)
{
    // RGB32 has no alpha channel, so the encoded picture counts as opaque; ARGB32 is needed to
    // keep the clear corner.
    QImage image(size, transparent_corner ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    // A fixed seed gives the same picture in every run. The unsigned arithmetic below wraps at 32
    // bits, which is well defined.
    quint32 seed = 12345;
    for (int y = 0; y < size.height(); ++y) {
        // Writing whole QRgb values into the row is valid because both formats use 32 bits per
        // pixel.
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            seed = seed * 1103515245u + 12345u;
            // Takes the upper bits, as the low bits of such a generator repeat quickly; the result
            // is 0 to 23.
            const int noise = int((seed >> 16) % 24);
            // The modulo keeps each channel in range: at x = 1999 of 2000 the ramp gives 254, and
            // with noise 23 the sum 277 wraps to 21. Only the 10 x 10 corner can get alpha 0.
            line[x] = qRgba((x * 255 / size.width() + noise) % 256, (y * 255 / size.height() + noise) % 256,
                (x + y + noise) % 256, transparent_corner && x < 10 && y < 10 ? 0 : 255);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Data that does not decode gives a null image, whose size then fails the caller's size check.
QImage image_of_b64(const std::string& b64) { return QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(b64))); }

// Installs the shrink function for one test and removes it afterwards, so other tests write
// pictures unshrunk.
struct ShrinkingInstalled {
    ShrinkingInstalled() { bm::install_avatar_shrinking(); }
    ~ShrinkingInstalled() { bm::set_avatar_shrink_function({}); }
};

} // namespace

TEST(AthleteAvatar, ShrinkingFitsAPictureInto256PixelsKeepingItsAspectAndNeverEnlarges)
{
    const QByteArray big = photo_bytes(QSize(2000, 1000));
    const std::optional<QByteArray> fit = bm::shrink_avatar_picture(big);
    ASSERT_TRUE(fit.has_value());
    const QImage shrunk = QImage::fromData(*fit);
    // The longer side sets the scale: 256 / 2000 = 0.128, and 1000 * 0.128 = 128.
    EXPECT_EQ(shrunk.size(), QSize(256, 128));
    // FF D8 are the first two bytes of a JPEG file, so this shows the format changed from the PNG
    // passed in.
    EXPECT_TRUE(fit->startsWith("\xFF\xD8")) << "an opaque photo is smaller as JPEG";

    const QByteArray small = photo_bytes(QSize(120, 80), "PNG");
    EXPECT_EQ(bm::shrink_avatar_picture(small), small) << "a picture that fits stays byte for byte";
    // Exactly 256 on both sides still counts as fitting. Encoding a JPEG again would change its
    // bytes, so equality shows it was passed through.
    const QByteArray edge = photo_bytes(QSize(256, 256), "JPEG");
    EXPECT_EQ(bm::shrink_avatar_picture(edge), edge);

    const std::optional<QByteArray> clear = bm::shrink_avatar_picture(photo_bytes(QSize(600, 600), "PNG", true));
    ASSERT_TRUE(clear.has_value());
    EXPECT_TRUE(clear->startsWith("\x89PNG")) << "JPEG would lose the transparent corner";
    // The 10 pixel corner shrinks to about 4 pixels (10 * 256 / 600), so the first pixel is still
    // fully clear.
    EXPECT_EQ(qAlpha(QImage::fromData(*clear).pixel(0, 0)), 0);

    // Bytes that are no image give nullopt rather than the input, so the caller can tell failure
    // from a picture that already fits.
    EXPECT_EQ(bm::shrink_avatar_picture(QByteArray("no picture at all")), std::nullopt);
}

TEST(AthleteAvatar, AHugePictureGoesIntoTheSettingsAsAtMost256By256AndAStoredOneShrinksAtTheNextWrite)
{
    // Clears earlier settings, so the slots and pictures below are the ones this test wrote; the
    // same call at the end leaves nothing for later tests.
    QDir(bm::app_data_dir()).removeRecursively();
    const ShrinkingInstalled installed;
    const QString huge = QString::fromLatin1(photo_bytes(QSize(2000, 2000)).toBase64());
    // Base64 uses 4 characters for 3 bytes, so more than 4 Mi characters means an image of over 3
    // MiB. The noise keeps PNG from packing it smaller.
    ASSERT_GT(huge.size(), 4 * 1024 * 1024) << "larger than the settings could bear per athlete";
    bm::mutate_app_config([&](bm::Json& cfg) {
        cfg["coaching_slots"]["athletes"] = bm::Json::array({
            { { "athlete_id", "i1" }, { "api_key", "k1" }, { "name", "A" }, { "profile_medium_b64", "" } },
            // Stored before pictures were shrunk.
            { { "athlete_id", "i2" }, { "api_key", "k2" }, { "name", "B" }, { "profile_medium_b64", huge.toStdString() } },
        });
    });

    bm::upsert_managed_athlete_cache_fields_to_app_config(QStringLiteral("i1"), std::nullopt, std::nullopt, huge);
    // Passes a new name but no picture, yet the large picture stored for i2 has to come out shrunk
    // below.
    bm::upsert_managed_athlete_cache_fields_to_app_config(QStringLiteral("i2"), QStringLiteral("B renamed"));
    bm::persist_profile_medium_b64_to_app_config(huge);

    const bm::Json cfg = bm::load_app_config();
    // The pointers refer into cfg, so it has to outlive the loop. The three holders are the two
    // slots and the picture saved outside them.
    for (const bm::Json* holder : { &cfg["coaching_slots"]["athletes"][0], &cfg["coaching_slots"]["athletes"][1],
             &cfg["intervals"] }) {
        const std::string& b64 = (*holder)["profile_medium_b64"].get_ref<const std::string&>();
        const QImage stored = image_of_b64(b64);
        EXPECT_EQ(stored.size(), QSize(256, 256));
        // 100 Ki characters of Base64 hold at most 75 KiB of image data.
        EXPECT_LT(b64.size(), 100u * 1024u);
    }
    // Shrinking the picture must not undo the rename made by the same call.
    EXPECT_EQ(cfg["coaching_slots"]["athletes"][1]["name"], "B renamed");
    QDir(bm::app_data_dir()).removeRecursively();
}

/*
 * Checks how relative asset names become paths and whether the images in the assets folder can be
 * opened. The path tests compare strings, one of them with bases swapped in through BaseOverride,
 * so the files behind those made-up bases need not exist. The image tests pass paths from the
 * detected base to Qt's own readers, so they need the source tree on disk and no override left
 * over. That override is state shared by the whole process, which is why it is set through a guard
 * object.
 */
#include "gui/kit/brindlemar_assets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSvgRenderer>

#include <gtest/gtest.h>

namespace {

// Restores the detected base folder when a test that overrides it ends.
struct BaseOverride {
    // Use one guard at a time: the destructor clears the override instead of putting back an
    // earlier one, so an inner guard would also end the outer one's effect.
    explicit BaseOverride(bm::AssetBase base) { bm::set_asset_base_override(std::move(base)); }
    ~BaseOverride() { bm::set_asset_base_override(std::nullopt); }
};

// The macro has to expand to a string literal, because QStringLiteral accepts nothing else.
const QString SOURCE_DIR = QStringLiteral(BRINDLEMAR_SOURCE_DIR);

TEST(AssetPath, DevelopmentRunNamesTheFileBesideTheGuiFolder)
{
    const bm::AssetBase base = bm::asset_base();
    EXPECT_FALSE(base.installed);
    // Both sides are normalised, so a trailing slash or a dot part in the macro's path does not
    // fail the comparison.
    EXPECT_EQ(QDir::cleanPath(base.dir), QDir::cleanPath(SOURCE_DIR));
    const QString path = bm::asset_path(QStringLiteral("assets/app.ico"));
    EXPECT_EQ(path, QDir::cleanPath(SOURCE_DIR + QStringLiteral("/assets/app.ico")));
    EXPECT_TRUE(QFileInfo(path).isAbsolute());
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_TRUE(QFileInfo::exists(SOURCE_DIR + QStringLiteral("/gui")));
}

TEST(AssetPath, JoinsInstalledAsGivenAndNormalisesTheSourceTree)
{
    struct Row {
        const char* name;
        bm::AssetBase base;
        const char* rel;
        const char* expected;
    };
    // With the installed flag set, base and name are joined unchanged. Without it the result is
    // normalised: in "assets/./x/../app.ico" the "." drops out and "x/.." cancels, leaving
    // "assets/app.ico".
    const Row rows[] = {
        { "installed", { QStringLiteral("/opt/brindlemar"), true }, "assets/app.ico",
            "/opt/brindlemar/assets/app.ico" },
        { "installed keeps dot parts", { QStringLiteral("/opt/brindlemar"), true }, "assets/./x/../app.ico",
            "/opt/brindlemar/assets/./x/../app.ico" },
        { "source tree resolves dot parts", { QStringLiteral("/src/bm"), false }, "assets/./x/../app.ico",
            "/src/bm/assets/app.ico" },
        { "source tree drops doubled separators", { QStringLiteral("/src/bm/"), false }, "assets//app.ico",
            "/src/bm/assets/app.ico" },
    };
    for (const Row& row : rows) {
        // Lives for one iteration, so the override is cleared before the next row sets its own.
        const BaseOverride guard(row.base);
        EXPECT_EQ(bm::asset_path(QLatin1String(row.rel)), QLatin1String(row.expected)) << row.name;
    }
}

TEST(AssetPath, NeverLooksAtTheDisk)
{
    // The file does not exist, yet the full path comes back, so a caller has to check for
    // existence itself.
    EXPECT_EQ(bm::asset_path(QStringLiteral("assets/no-such-file.svg")),
        QDir::cleanPath(SOURCE_DIR + QStringLiteral("/assets/no-such-file.svg")));
}

// Every image the program looks up by name: present and readable by the reader the program uses.
TEST(Assets, EveryNamedImageIsPresentAndReadable)
{
    const char* names[] = { "dots.svg", "chevron-down.svg", "chevron-down-muted-light.svg",
        "chevron-down-muted-dark.svg", "chevron-up.svg", "plus.svg", "minus.svg", "plus-muted-light.svg",
        "plus-muted-dark.svg", "minus-muted-light.svg", "minus-muted-dark.svg", "app.ico", "brindlemar_splash.png",
        "square-chart-gantt.svg", "user-round-cog.svg", "user-round.svg", "cloud-upload.svg", "pencil.svg",
        "at-sign.svg", "link.svg", "folder-closed.svg", "square-pen.svg", "layers-plus.svg", "dumbbell.svg",
        "utensils-crossed.svg", "mail-print.svg", "folder_small.png", "folder_ai.png", "json_raw.png", "ai_small.png",
        "run.svg", "ride.svg", "swim.svg", "row.svg", "strength_training.svg", "hike.svg", "ai.png", "copy_ai.png",
        "save.svg", "summary_clean.svg", "meals.svg", "email.svg", "internet.svg", "pdf.svg", "user.svg", "search.svg",
        "account.svg", "intervals_logo.svg", "logo_intervals.svg", "Brindlemar_big.png", "training.svg",
        "nutrition.svg" };
    for (const char* name : names) {
        const QString path = bm::asset_path(QStringLiteral("assets/") + QLatin1String(name));
        // A missing file ends the test here, since the readers below could only fail on it too;
        // the later checks are EXPECT, so one bad image does not hide the next.
        ASSERT_TRUE(QFileInfo::exists(path)) << name;
        if (path.endsWith(QLatin1String(".svg"))) {
            QSvgRenderer renderer(path);
            EXPECT_TRUE(renderer.isValid()) << name;
            // A drawing can parse and still give no usable size, so validity alone is not enough.
            EXPECT_FALSE(renderer.defaultSize().isEmpty()) << name;
        } else {
            QImageReader reader(path);
            const QImage image = reader.read();
            EXPECT_FALSE(image.isNull()) << name << ": " << reader.errorString().toStdString();
            // Images need an alpha channel to sit on any background; the name ending exempts
            // brindlemar_splash.png, which may be opaque.
            EXPECT_TRUE(image.hasAlphaChannel() || path.endsWith(QLatin1String("splash.png"))) << name;
        }
    }
}

TEST(Assets, WindowIconHoldsEveryCommonSize)
{
    QImageReader reader(bm::asset_path(QStringLiteral("assets/app.ico")));
    EXPECT_GE(reader.imageCount(), 5);
    QList<int> widths;
    // The reader starts on the first image, so it is read before the first jump. An image that
    // fails to decode has width 0 and matches none of the sizes below.
    do {
        widths.append(reader.read().width());
    } while (reader.jumpToNextImage());
    for (int size : { 16, 32, 48, 256 })
        EXPECT_TRUE(widths.contains(size)) << size;
}

TEST(Assets, DotsDrawingHasTheRecolourableFillOnce)
{
    QFile file(bm::asset_path(QStringLiteral("assets/dots.svg")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The theme replaces only the first occurrence, so one fill must colour every dot.
    EXPECT_EQ(QString::fromUtf8(file.readAll()).count(QStringLiteral("fill=\"#334155\"")), 1);
}

} // namespace

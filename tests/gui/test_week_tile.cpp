/*
 * Checks the week tile from its plain calculations up to its painted picture. Layout, sport
 * counts, colours and tooltip markup are computed by free functions, so those tests feed in fixed
 * metrics and token lookups and compare exact numbers. The widget tests then build real tiles and
 * read back their texts, layout and signals. The icon cache, the asset folder and the application
 * style are shared by the whole process, so a test that changes the folder or the style puts it
 * back before it ends. One test runs this same program again as a child, because the cache's
 * clean-up can be seen only while an application shuts down.
 */
#include "gui/plan/cards.h"

#include "core/base/i18n.h"
#include "core/base/locale_format.h"
#include "gui/kit/app_style.h"
#include "gui/kit/brindlemar_assets.h"

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>

using namespace bm;

namespace {

// Six pixels per character, 16 and 14 px lines, and the given mark for every key.
WeekTileMetrics metrics(BadgeMark mark = BadgeMark::Icon)
{
    // Fixed sizes keep the expected rectangles independent of the installed fonts: the text "10"
    // is 12 px wide on every machine.
    WeekTileMetrics m;
    m.badge_text_width = [](const QString& text) { return 6 * int(text.size()); };
    m.title_height = 16;
    m.range_height = 14;
    // The mark is captured by value because the returned metrics outlive this function's
    // parameter.
    m.mark_of = [mark](const QString&) { return mark; };
    return m;
}

WeekRef week(const QString& label = QStringLiteral("KW 10"))
{
    // Monday 3 March to Sunday 9 March 2025 is calendar week 10, which matches the default label.
    WeekRef w = make_week_ref(QStringLiteral("p1"), QDate(2025, 3, 3), QDate(2025, 3, 9));
    w.label = label;
    return w;
}

struct AssetOverride {
    explicit AssetOverride(const QString& dir)
    {
        // The folder changes first and the caches are emptied after it; otherwise images loaded
        // from the former folder would still be served. The destructor keeps the same order on the
        // way back.
        set_asset_base_override(AssetBase { dir, true });
        WeekTile::clear_icon_caches();
    }
    ~AssetOverride()
    {
        set_asset_base_override(std::nullopt);
        WeekTile::clear_icon_caches();
    }
};

// ---- Geometry -------------------------------------------------------------------------------------------

TEST(WeekTileLayout, BadgesSitInTwoRowsRightAlignedAt218)
{
    const WeekTileLayout l = week_tile_layout(0, 0, { { "run", 3 }, { "ride", 10 } }, metrics());
    EXPECT_EQ(l.body, QRect(9, 9, 221, 52));
    // The body runs from 9 to 230 across and from 9 to 61 down, so it ends flush with the tile's
    // 230 x 61 size; the 9 px at the top and left make room for the load badge.
    EXPECT_EQ(l.meals.rect, QRect(182, 17, 36, 16)) << "max(32, 7 + 12 + 4 + 6 + 7) = 36, top row at 17";
    ASSERT_EQ(l.sports.size(), 2u);
    // A one-digit count needs 7 + 12 + 4 + 6 + 7 = 36 px and a two-digit one 42, with 4 px between
    // them. The block is 82 px wide and therefore starts at 218 - 82 = 136.
    EXPECT_EQ(l.sport_block_width, 36 + 4 + 42);
    EXPECT_EQ(l.sports[0].rect, QRect(136, 37, 36, 16)) << "bottom row at 37, drawn left to right";
    EXPECT_EQ(l.sports[1].rect, QRect(176, 37, 42, 16));
    EXPECT_EQ(l.sports[1].rect.x() + l.sports[1].rect.width(), 218);
    EXPECT_EQ(l.sports[0].key, QStringLiteral("run"));
    EXPECT_EQ(l.sports[1].text, QStringLiteral("10"));

    // Here the argument is the width of the count text alone. With 0 the sum is 7 + 12 + 4 + 0 + 7
    // = 30, which is raised to 32; with 3 it is 33 and stands as it is.
    EXPECT_EQ(week_tile_badge_width(0), 32) << "never below 32";
    EXPECT_EQ(week_tile_badge_width(3), 33);
}

TEST(WeekTileLayout, TheMarkDecidesWhereTheCountStarts)
{
    const TileBadge icon = week_tile_layout(0, 5, {}, metrics(BadgeMark::Icon)).meals;
    EXPECT_EQ(icon.mark_rect, QRect(icon.rect.x() + 7, 17 + 2, 12, 12)) << "12 x 12, vertically centred";
    EXPECT_EQ(icon.text_rect.x(), icon.rect.x() + 7 + 12 + 4);
    // The text rectangle fills what is left up to the right padding of 7 px, whatever width the
    // badge took.
    EXPECT_EQ(icon.text_rect.x() + icon.text_rect.width(), icon.rect.x() + icon.rect.width() - 7);

    const TileBadge emoji = week_tile_layout(0, 5, {}, metrics(BadgeMark::Emoji)).meals;
    EXPECT_EQ(emoji.mark_rect, QRect(emoji.rect.x() + 7, 17, 16, 16)) << "a 16 px box";
    // The count's start lies 2 px inside the emoji's box, so the two rectangles overlap on purpose
    // in this layout and are not expected to be disjoint.
    EXPECT_EQ(emoji.text_rect.x(), emoji.mark_rect.x() + 14) << "the count 14 px after the box's start";

    const TileBadge bare = week_tile_layout(0, 5, {}, metrics(BadgeMark::None)).meals;
    EXPECT_TRUE(bare.mark_rect.isEmpty());
    // Without a mark the count moves up to the left padding, where the mark would have begun.
    EXPECT_EQ(bare.text_rect.x(), bare.rect.x() + 7);
}

TEST(WeekTileLayout, LoadBadgeShowsAboveZeroCappedAt999)
{
    struct Row {
        int load;
        // No value means that no badge is expected, which differs from a badge with an empty text.
        std::optional<QString> text;
    };
    // The rows sit on both sides of each limit: 0 hides the badge and 1 shows it, 999 is the last
    // number written out and 1000 turns into "999+".
    for (const Row& row :
        std::vector<Row> { { 0, std::nullopt }, { -40, std::nullopt }, { 1, "1" }, { 999, "999" }, { 1000, "999+" } }) {
        const WeekTileLayout l = week_tile_layout(row.load, 0, {}, metrics());
        ASSERT_EQ(l.load_badge.has_value(), row.text.has_value()) << row.load;
        if (row.text) {
            // The square is 18 px wide and the body's corner is at (9, 9), so half of 18 taken off
            // each coordinate gives (0, 0).
            EXPECT_EQ(*l.load_badge, QRect(0, 0, 18, 18)) << "centred on the body's top-left corner";
            EXPECT_EQ(l.load_text, *row.text);
        }
    }
}

TEST(WeekTileLayout, TitleAndRangeGetTheirOwnWidths)
{
    // The title stops before the meals badge; the range before the wider of the meals badge and the sport block.
    const WeekTileLayout with_sports = week_tile_layout(0, 0, { { "run", 3 }, { "ride", 10 } }, metrics());
    // The texts may use 218 - 21 = 197 px. The title gives up the 36 px meals badge and a 10 px
    // gap, which leaves 151. The 32 px of text are the 16 px title, a 2 px gap and the 14 px
    // range, so the range starts at 19 + 16 + 2 = 37.
    EXPECT_EQ(with_sports.title, QRect(21, 19, 197 - (36 + 10), 16)) << "lines centred: 9 + (52 - 32) / 2";
    EXPECT_EQ(with_sports.range, QRect(21, 37, 197 - (82 + 10), 14));

    const WeekTileLayout without = week_tile_layout(0, 0, {}, metrics());
    EXPECT_EQ(without.range.width(), without.title.width()) << "a week without trainings: left of the meals badge";

    WeekTileMetrics wide = metrics();
    // Such a text makes each badge wider than the 197 px the texts share, so the subtraction would
    // go below zero; the widths must stop at 0 instead.
    wide.badge_text_width = [](const QString&) { return 400; };
    const WeekTileLayout cramped = week_tile_layout(0, 7, { { "run", 1 } }, wide);
    EXPECT_EQ(cramped.title.width(), 0);
    EXPECT_EQ(cramped.range.width(), 0);

    WeekTileMetrics tall = metrics();
    // Lines of 40 and 30 px with their 2 px gap need 72 px in a 52 px body. Centring would put the
    // title at 9 - 10 = -1, so its position is held at the body's top.
    tall.title_height = 40;
    tall.range_height = 30;
    EXPECT_EQ(week_tile_layout(0, 0, {}, tall).title.y(), 9) << "never above the body";
}

TEST(WeekTileSports, SpellingsMeetOnTheirKeyAndOtherSportsGetNoBadge)
{
    // Three spellings of running add up to 3, and "Rad" joins "Ride" for 0 + 2 = 2. Swimming ends
    // below zero and is left out, and yoga has no key among the badges.
    const SportCounts counts { { "Run", 1 }, { "laufen", 1 }, { "running", 1 }, { "yoga", 2 }, { "Ride", 0 },
        { "Rad", 2 }, { "Swim", -1 }, { "strength training", 1 } };
    const std::vector<std::pair<QString, int>> expected { { "run", 3 }, { "ride", 2 }, { "strength_training", 1 } };
    EXPECT_EQ(week_tile_sports(counts), expected);
}

// ---- Colours --------------------------------------------------------------------------------------------

TEST(WeekTileColors, LightSelectionIsFixedWhateverTheTokens)
{
    // Each token answers with the same unusual colour, so a result that differs from it must be a
    // fixed value.
    const TokenLookup odd = [](const QString&, const QString&) { return QStringLiteral("#123456"); };
    const WeekTileColors c = week_tile_colors(false, true, false, odd);
    EXPECT_EQ(c.body_fill, QColor(QStringLiteral("#EFF6FF")));
    EXPECT_EQ(c.body_outline, QColor(QStringLiteral("#BFDBFE")));
    EXPECT_EQ(c.meals_fill, QColor(QStringLiteral("#F8FAFC")));
    EXPECT_EQ(c.meals_text, QColor(QStringLiteral("#123456"))) << "muted token without nutrition";
    EXPECT_EQ(c.load_text, QColor(Qt::white));

    // Without selection the outline does follow the token, and with nutrition the meals text turns
    // to a fixed green.
    const WeekTileColors plain = week_tile_colors(false, false, true, odd);
    EXPECT_EQ(plain.body_fill, QColor(Qt::white));
    EXPECT_EQ(plain.body_outline, QColor(QStringLiteral("#123456")));
    EXPECT_EQ(plain.meals_text, QColor(QStringLiteral("#10B981")));
}

TEST(WeekTileColors, DarkSelectionIsDerivedFromTheTokens)
{
    // Two tokens are answered here and the rest return the fallback passed in, so the expected
    // colours can be worked out from these two alone.
    const TokenLookup tokens = [](const QString& name, const QString& fallback) {
        if (name == u"CARD_BG")
            return QStringLiteral("#202830");
        if (name == u"PRIMARY")
            return QStringLiteral("#4F46E5");
        return fallback;
    };
    const WeekTileColors c = week_tile_colors(true, true, false, tokens);
    // A factor of 112 raises the brightness by 12 percent, which sets the selected body apart from
    // the plain card colour checked further down.
    EXPECT_EQ(c.body_fill, QColor(QStringLiteral("#202830")).lighter(112));
    QColor outline(QStringLiteral("#4F46E5"));
    outline.setAlpha(180);
    EXPECT_EQ(c.body_outline, outline);
    EXPECT_EQ(c.meals_fill, QColor(QStringLiteral("#202830")).lighter(112));
    EXPECT_EQ(week_tile_colors(true, false, false, tokens).body_fill, QColor(QStringLiteral("#202830")));
    // An empty lookup function must not be called, so the colours have to come from built-in
    // defaults.
    EXPECT_EQ(week_tile_colors(true, false, false, {}).title.isValid(), true) << "without a theme: the defaults";
}

TEST(WeekTileLayout, SportBadgesWrapToAFurtherRowBeforeTheRangeIsCut)
{
    // Four sports of 36 px each (5 * 6 + ... = max(32, 36)): 156 px beside a 70 px range leave it 31 px.
    const std::vector<std::pair<QString, int>> four { { "swim", 1 }, { "ride", 2 }, { "run", 3 }, { "strength", 4 } };
    WeekTileMetrics m = metrics();
    EXPECT_EQ(week_tile_layout(0, 0, four, m).sport_rows, 1) << "without a range width the old single row";

    // A range of 70 px leaves 197 - 70 - 10 = 117 px for badges beside it. Three badges take 3 x
    // 36 + 2 x 4 = 116 px and fit, but four do not, so at least one has to move down.
    m.range_width = 70;
    const WeekTileLayout l = week_tile_layout(0, 0, four, m);
    EXPECT_GE(l.range.width(), 70) << "the range shows whole";
    EXPECT_EQ(l.sport_rows, 2);
    // A further row costs the 16 px badge height and a 4 px gap.
    EXPECT_EQ(l.body.height(), 52 + 20) << "one more badge row makes the body taller";
    ASSERT_EQ(l.sports.size(), 4u);
    const int row_y = l.sports.front().rect.y();
    EXPECT_EQ(row_y, 37);
    int wrapped = 0;
    for (const TileBadge& b : l.sports) {
        EXPECT_LE(b.rect.right(), 218);
        EXPECT_GE(b.rect.left(), 21);
        EXPECT_LE(b.rect.bottom(), l.body.bottom()) << b.key.toStdString();
        // Counts the badges one row step lower, at 37 + 20 = 57.
        wrapped += b.rect.y() == row_y + 20 ? 1 : 0;
    }
    EXPECT_GT(wrapped, 0);
    // The title is compared with that of a tile without sports, since centring the lines in the
    // taller body would move them.
    EXPECT_EQ(l.title.y(), week_tile_layout(0, 0, {}, m).title.y()) << "the texts keep their place";

    // A range that leaves no room at all keeps the row beside it empty; the badges go below.
    m.range_width = 190;
    const WeekTileLayout empty_row = week_tile_layout(0, 0, { { "run", 1 } }, m);
    EXPECT_EQ(empty_row.sport_block_width, 0);
    EXPECT_EQ(empty_row.sports.front().rect.y(), 57);

    // Few sports stay in the one row, the tile its usual size.
    m.range_width = 70;
    // These two badges take 82 px and leave the range 197 - 92 = 105 px, more than the 70 it asks
    // for.
    const WeekTileLayout two = week_tile_layout(0, 0, { { "run", 3 }, { "ride", 10 } }, m);
    EXPECT_EQ(two.sport_rows, 1);
    EXPECT_EQ(two.body.height(), 52);
}

// ---- Texts ------------------------------------------------------------------------------------------------

TEST(WeekTile, TooltipEscapesBothQuoteMarksAndBreaksLines)
{
    EXPECT_EQ(week_tile_tooltip_html(QStringLiteral("Tom's <b>\"Block\" & Co\nRuhe")),
        QStringLiteral("<div style=\"max-width: 360px; white-space: pre-wrap;\">Tom&#x27;s &lt;b&gt;&quot;Block&quot; "
                       "&amp; Co<br>Ruhe</div>"));

    // The closing tag must follow the last word directly in the check below, which proves that the
    // blanks and the line break around the description were trimmed.
    WeekTile described(week(), 2, QStringLiteral("  Carbo-Loading vor dem Rennen's Tag \n"), true, 3);
    EXPECT_TRUE(described.toolTip().contains(QStringLiteral("Rennen&#x27;s Tag</div>")))
        << described.toolTip().toStdString();
    // The button's own text stays empty; the title and the range are read through the tile's own
    // methods instead.
    EXPECT_TRUE(described.text().isEmpty());
    WeekTile titled(week(), 2, QString(), false, 0);
    // With no description the title opens the tooltip, and the tag before it shows that nothing
    // stands in front.
    EXPECT_TRUE(titled.toolTip().contains(QStringLiteral(">Week 2 (KW 10)<br>"))) << "without a description";
    for (const WeekTile* tile : { &described, &titled }) {
        const QString tip = tile->toolTip();
        // The expected dates pass through the shared formatter, so the check holds under any date
        // setting of the machine.
        EXPECT_TRUE(tip.contains(format_date_local(week().start) + QStringLiteral(" - ") + format_date_local(week().end)))
            << "the tooltip names the week's dates: " << tip.toStdString();
    }
}

TEST(WeekTile, TitleCarriesTheWordTheNumberAndTheLabel)
{
    I18n german(I18n::default_base_dir(), QStringLiteral("de"));
    // The word comes from the table passed in; the tile built without a table below falls back to
    // the English "Week".
    EXPECT_EQ(WeekTile(week(), 3, {}, false, 0, {}, 0, false, &german).left_text(), QStringLiteral("Woche 3 (KW 10)"));
    EXPECT_EQ(WeekTile(week(QStringLiteral("  ")), 3, {}, false, 0).left_text(), QStringLiteral("Week 3"))
        << "a blank label leaves out the parentheses";

    // The date format is fixed for the rest of this test. The range drops the year from dd.MM.yy,
    // which gives "03.03".
    const ScopedSystemDateLocale pinned(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("dd.MM.yy"));
    EXPECT_EQ(WeekTile(week(), 1, {}, false, 0).range_text(), QStringLiteral("03.03 - 09.03"));
    WeekRef broken = week();
    // With one invalid date the whole range is left out, not just its second half.
    broken.end = QDate();
    EXPECT_TRUE(WeekTile(broken, 1, {}, false, 0).range_text().isEmpty());
}

TEST(WeekTile, ClickEmitsTheWeekKeyAndSelectionRefreshesTheTooltip)
{
    WeekTile tile(week(), 1, {}, false, 0, {}, -5);
    EXPECT_EQ(tile.size(), QSize(230, 61));
    EXPECT_EQ(tile.week_tl_total(), 0) << "never below 0";
    EXPECT_EQ(tile.property("variant").toString(), QStringLiteral("weekTile"));
    EXPECT_TRUE(tile.isCheckable());
    // The spy has to be connected before the click, because it records only what is emitted
    // afterwards.
    QSignalSpy clicked(&tile, &WeekTile::clicked_week);
    QTest::mouseClick(&tile, Qt::LeftButton);
    ASSERT_EQ(clicked.size(), 1);
    EXPECT_EQ(clicked.at(0).at(0).toString(), week().key);
    EXPECT_TRUE(tile.isChecked()) << "a click toggles like any checkable button";
    // A text the tile would not produce is planted here, so its absence later proves that changing
    // the selection rebuilt the tooltip.
    tile.setToolTip(QStringLiteral("stale"));
    tile.set_selected(false);
    EXPECT_FALSE(tile.isChecked());
    EXPECT_NE(tile.toolTip(), QStringLiteral("stale"));
}

// ---- Icons ------------------------------------------------------------------------------------------------

TEST(WeekTileIcons, WithoutTheImagesTheBadgesShowEmojiAndRetryLater)
{
    const SportCounts counts { { "run", 2 }, { "Kanu", 1 } };
    {
        QTemporaryDir empty;
        // The order of these locals matters: the tile goes first, then the override is lifted and
        // the caches are emptied, and the folder is deleted last.
        const AssetOverride no_assets(empty.path());
        WeekTile tile(week(), 1, {}, true, 4, counts, 50);
        const WeekTileLayout l = tile.layout();
        EXPECT_EQ(l.meals.mark, BadgeMark::Emoji);
        ASSERT_EQ(l.sports.size(), 1u) << "Kanu is no sport of the six";
        EXPECT_EQ(l.sports[0].mark, BadgeMark::Emoji);
        EXPECT_EQ(l.sports[0].text_rect.x(), l.sports[0].rect.x() + 7 + 14);
        // A failed load leaves no entry behind, so a later lookup can try the file again, as the
        // second half of the test expects.
        EXPECT_EQ(WeekTile::icon_cache_size(), 0) << "a missing image is not cached";
        tile.resize(tile.size());
        // Painting has to succeed with the emoji marks too, not just the layout.
        EXPECT_FALSE(tile.grab().isNull());
    }
    WeekTile tile(week(), 1, {}, true, 4, counts, 50);
    const WeekTileLayout l = tile.layout();
    EXPECT_EQ(l.meals.mark, BadgeMark::Icon);
    EXPECT_EQ(l.sports.at(0).mark, BadgeMark::Icon);
    // The cache is static and shared between tiles. Laying out the same tile again finds both
    // entries and adds none.
    EXPECT_EQ(WeekTile::icon_cache_size(), 2) << "run and meals, once each";
    tile.layout();
    EXPECT_EQ(WeekTile::icon_cache_size(), 2);
}

// A plain function without arguments, because that is the form a Qt post routine takes.
void report_caches_at_exit()
{
    // The application flag tells whether the object still existed at the moment of counting;
    // pixmaps must be released before it is gone.
    std::printf("at-exit=%d app=%d\n", WeekTile::icon_cache_size(), QCoreApplication::instance() ? 1 : 0);
    std::fflush(stdout);
}

// The child process paints a tile and watches the application object's destruction; the parent reads its report.
TEST(WeekTileIcons, CachesAreEmptiedBeforeTheApplicationObjectGoes)
{
    // The same test plays both roles, and this variable in the environment decides which one runs.
    const char* child_flag = "BM_WEEK_TILE_CACHE_CHILD";
    if (qEnvironmentVariableIsSet(child_flag)) {
        // Added before the tile's own clean-up: post routines run last-added first, so this one sees the result.
        qAddPostRoutine(&report_caches_at_exit);
        WeekTile tile(week(), 1, {}, true, 4, { { "run", 1 } }, 10);
        tile.resize(tile.size());
        (void)tile.grab();
        // The count is printed while the tile is alive, as proof that there was something to
        // empty.
        std::printf("filled=%d\n", WeekTile::icon_cache_size());
        std::fflush(stdout);
        // Returning ends the child's test and lets the program shut down normally, which is what
        // triggers the post routines.
        return;
    }
    // The child starts from the full environment, so settings such as the Qt platform plugin carry
    // over.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(child_flag), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(env);
    // The program starts itself with a filter for this single test, so no other test can fill the
    // cache or add output.
    child.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--gtest_filter=WeekTileIcons.CachesAreEmptiedBeforeTheApplicationObjectGoes") });
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString() << child.readAllStandardError().toStdString();
    // Without this check an empty cache at exit would prove nothing, as it might never have been
    // filled; 2 stands for the run and meals images.
    EXPECT_TRUE(out.contains(QStringLiteral("filled=2\n"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("at-exit=0 app=1\n"))) << out.toStdString();
}

// ---- Pictures ---------------------------------------------------------------------------------------------

class WeekTilePictures : public ::testing::TestWithParam<const char*> { };

TEST_P(WeekTilePictures, SelectedAndPlainTilesPaintInTheTheme)
{
    const QString theme = QLatin1String(GetParam());
    // The style applies to the whole application, so the last line of this test sets the light
    // theme again for the tests that follow.
    install_app_style(qApp, theme);
    // The table is declared before the page and so outlives the tiles, which the page owns and
    // deletes.
    I18n german(I18n::default_base_dir(), QStringLiteral("de"));
    QFrame page;
    page.setObjectName(QStringLiteral("Card"));
    // Two tiles of 230 px with 10 px before, between and after them make 490 px; one tile of 61 px
    // with 10 px above and below makes 81.
    page.resize(2 * 230 + 30, 61 + 20);
    auto* selected = new WeekTile(week(), 1, QStringLiteral("Aufbauwoche"), true, 35,
        { { "run", 3 }, { "ride", 2 }, { "Schwimmen", 1 }, { "yoga", 1 } }, 1250, true, &german, &page);
    selected->move(10, 10);
    WeekRef second = make_week_ref(QStringLiteral("p1"), QDate(2025, 3, 10), QDate(2025, 3, 16));
    auto* plain = new WeekTile(second, 22, {}, false, 0, {}, 0, false, &german, &page);
    plain->move(250, 10);
    // Grabbing paints the page and its children into a pixmap without showing a window.
    const QImage image = page.grab().toImage();
    const QString dir = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(image.save(dir + QStringLiteral("/week_tiles_%1.png").arg(theme)));

    // Positions are in logical pixels while the image holds physical ones. At a ratio of 2 the
    // point (15, 55) of the tile at (10, 10) becomes (25, 65) on the page and (50, 130) in the
    // image.
    const qreal r = image.devicePixelRatio();
    const auto at = [&](QWidget* tile, QPoint p) {
        const QPoint g = tile->pos() + p;
        return image.pixelColor(int(g.x() * r), int(g.y() * r)).rgb();
    };
    const bool dark = theme == u"dark";
    // This point is inside the body but left of x = 21, where the texts begin, so it shows the
    // bare fill.
    EXPECT_EQ(at(selected, QPoint(15, 55)), week_tile_colors(dark, true, true).body_fill.rgb());
    EXPECT_EQ(at(plain, QPoint(15, 55)), week_tile_colors(dark, false, false).body_fill.rgb());
    // At y = 3 the point is above the body's top edge at 9 yet inside the 18 px badge, so the body
    // cannot supply this colour.
    EXPECT_EQ(at(selected, QPoint(9, 3)), week_tile_colors(dark, true, true).load_fill.rgb()) << "the load badge";
    install_app_style(qApp, QStringLiteral("light"));
}

// The theme becomes the suffix of each test's name, so it has to consist of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Themes, WeekTilePictures, ::testing::Values("light", "dark"),
    [](const auto& info) { return std::string(info.param); });

} // namespace

/*
 * Checks the pair of count badges at three levels: the plain geometry and text functions, the
 * widget's size hints, and the pixels it paints in each theme. The pixel test asks the same
 * geometry and text functions where the pills lie, so it relies on what the geometry tests
 * establish. The style is installed on the shared qApp and carries over from one test to the next,
 * so the tests that read colours install their theme first.
 */
#include "gui/plan/stats_badges.h"

#include "gui/kit/app_style.h"

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QFrame>
#include <QImage>

#include <gtest/gtest.h>

using namespace bm;

namespace {

TEST(StatsBadgesGeometry, PillsAreTheirTextPlusPaddingAndSitCentredRoundedDown)
{
    // Text widths of 30 and 44 gain 20 px of padding each, giving 50 and 64. The second pill
    // starts at 50 + 8 = 58, and the pair ends at 58 + 64 = 122.
    const StatsBadgesGeometry g = stats_badges_geometry(30, 44, 31);
    EXPECT_EQ(g.trainings, QRect(0, 3, 50, 24)) << "(31 - 24) / 2 rounds down to 3";
    EXPECT_EQ(g.meals, QRect(58, 3, 64, 24)) << "8 px after the first pill";
    EXPECT_EQ(stats_badges_size(30, 44), QSize(122, 24));
    // (23 - 24) / 2 is -0.5 and must become -1; plain integer division truncates towards zero and
    // would give 0.
    EXPECT_EQ(stats_badges_geometry(30, 44, 23).trainings.top(), -1) << "a lower widget rounds towards minus";
}

TEST(StatsBadgesGeometry, TextsCarryTheEmojiAndTheCount)
{
    EXPECT_EQ(stats_trainings_text(0), QStringLiteral("\U0001F6B4 0"));
    EXPECT_EQ(stats_meals_text(35), QStringLiteral("\U0001F37D 35"));
}

TEST(PhaseStatsBadges, SizeHintFollowsTheCountsAndSetCountsWidensTheWidget)
{
    PhaseStatsBadges badges(0, 0);
    const QFontMetrics fm(badges.font());
    const QSize zero = badges.sizeHint();
    EXPECT_EQ(zero,
        stats_badges_size(fm.horizontalAdvance(stats_trainings_text(0)), fm.horizontalAdvance(stats_meals_text(0))));
    EXPECT_EQ(badges.minimumSizeHint(), zero);
    badges.set_counts(1234, 56789);
    EXPECT_EQ(badges.trainings_count(), 1234);
    EXPECT_EQ(badges.meals_count(), 56789);
    EXPECT_GT(badges.sizeHint().width(), zero.width());
    EXPECT_EQ(badges.sizeHint().height(), 24);
}

TEST(PhaseStatsBadges, ColoursAreTokensInBothThemes)
{
    install_app_style(qApp, QStringLiteral("dark"));
    const StatsPillColors dark = stats_trainings_pill_colors();
    EXPECT_EQ(dark.fill, QColor(theme_token(QStringLiteral("BADGE_TRAIN_BG"))));
    EXPECT_EQ(dark.border, QColor(theme_token(QStringLiteral("BADGE_TRAIN_BORDER"))));
    EXPECT_EQ(dark.text, QColor(theme_token(QStringLiteral("TEXT"))));
    EXPECT_EQ(stats_meals_pill_colors().border, QColor(theme_token(QStringLiteral("BADGE_MEAL_BORDER"))));
    install_app_style(qApp, QStringLiteral("light"));
    EXPECT_EQ(stats_meals_pill_colors().fill, QColor(QStringLiteral("#ECFDF5")));
}

class StatsBadgesPictures : public ::testing::TestWithParam<const char*> { };

TEST_P(StatsBadgesPictures, BothPillsPaintWithTheirFills)
{
    const QString theme = QLatin1String(GetParam());
    install_app_style(qApp, theme);
    QFrame page;
    page.setObjectName(QStringLiteral("Card"));
    auto* badges = new PhaseStatsBadges(0, 0, &page);
    badges->set_counts(12, 0);
    badges->resize(badges->sizeHint());
    // 4 px of card on each side of the 24 px pills makes 32.
    page.resize(badges->width() + 8, 32);
    badges->move(4, 4);
    const QImage image = page.grab().toImage();
    const QString dir = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(image.save(dir + QStringLiteral("/phase_stats_badges_%1.png").arg(theme)));

    // The geometry is in logical pixels and the image in device pixels, so points are scaled: at a
    // ratio of 2, x = 8 reads column 16.
    const qreal r = image.devicePixelRatio();
    const StatsBadgesGeometry g
        = stats_badges_geometry(QFontMetrics(badges->font()).horizontalAdvance(stats_trainings_text(12)),
            QFontMetrics(badges->font()).horizontalAdvance(stats_meals_text(0)), badges->height());
    // Inside the pill, off its text: the first pill's fill 3 px from its left end, the second's likewise.
    const QPoint first = badges->pos() + g.trainings.topLeft() + QPoint(4, 12);
    const QPoint second = badges->pos() + g.meals.topLeft() + QPoint(4, 12);
    EXPECT_EQ(image.pixelColor(int(first.x() * r), int(first.y() * r)).rgb(), stats_trainings_pill_colors().fill.rgb());
    EXPECT_EQ(image.pixelColor(int(second.x() * r), int(second.y() * r)).rgb(), stats_meals_pill_colors().fill.rgb());
    // Puts light back, since the dark run would otherwise leave its sheet on qApp.
    install_app_style(qApp, QStringLiteral("light"));
}

INSTANTIATE_TEST_SUITE_P(Themes, StatsBadgesPictures, ::testing::Values("light", "dark"),
    [](const auto& info) { return std::string(info.param); });

} // namespace

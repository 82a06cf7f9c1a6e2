// What the theme must reach beyond the named widgets: the toolkit's message boxes, tooltips and check boxes,
// and icons drawn from the SVG assets, also after a switch.
#include "core/base/i18n.h"
#include "gui/athlete/athlete_page.h"
#include "gui/kit/app_style.h"
#include "gui/kit/ui_primitives.h"
#include "gui/plan/timelines.h"
#include "tests/gui/week_preview_fixtures.h"
#include "tests/gui/image_probes.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace bm;

namespace {

// The lightness of what an icon draws, against the lightness of the colour it should be drawn in.
int icon_lightness(const QIcon& icon, int size) { return test::lightest_opaque(icon.pixmap(size, size).toImage()); }

// What `w` looks like on screen, with whatever its parents paint beneath it.
QImage rendered(QWidget* w)
{
    // Grabbing the top-level window and cutting out the area of `w` keeps the parents' painting in
    // the picture. Mapping to the window first matters because grab() takes its rectangle in the
    // grabbed widget's own coordinates.
    QWidget* top = w->window();
    return top->grab(QRect(w->mapTo(top, QPoint(0, 0)), w->size())).toImage();
}

// The parameter is the theme name. install_app_style works on the application object, so a theme
// would outlast its test; TearDown goes back to light even when an ASSERT has ended the body
// early.
class ThemeLooks : public ::testing::TestWithParam<const char*> {
protected:
    void TearDown() override { install_app_style(qApp, QStringLiteral("light")); }
};

TEST_P(ThemeLooks, MessageBoxesAndTooltipsTakeTheThemesSurfaceAndText)
{
    const QString theme = QLatin1String(GetParam());
    install_app_style(qApp, theme);
    QMessageBox box(QMessageBox::Question, QStringLiteral("Frage"), QStringLiteral("████████"),
        QMessageBox::Yes | QMessageBox::No);
    box.show();
    QCoreApplication::processEvents();
    const QImage image = box.grab().toImage();
    // The point (2, 2) lies in the box's corner, clear of text and buttons. QColor::name() gives
    // lower-case hex, hence toLower() on the token.
    EXPECT_EQ(image.pixelColor(2, 2).name(), theme_token(QStringLiteral("PAGE_BG")).toLower());
    // This is the object name Qt gives the message label. The ASSERT is needed because rendered()
    // dereferences the pointer.
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    const QImage text = rendered(label);
    EXPECT_EQ(test::strongest_pixel(text, QPoint(text.width() - 1, text.height() - 1)).name(), theme_token(QStringLiteral("TEXT")).toLower());

    // The tooltip rule is checked as stylesheet text, with no popup shown. theme_token() is given
    // no theme, so the expected colours depend on the install above having run with the same
    // theme.
    const QString sheet = build_stylesheet(theme);
    EXPECT_TRUE(sheet.contains(QStringLiteral("QToolTip { background: %1; color: %2;")
                                   .arg(theme_token(QStringLiteral("CARD_BG")), theme_token(QStringLiteral("TEXT")))));
}

// The indicator is 14 px; its middle row crosses the tick, whose core is white on the primary fill.
TEST_P(ThemeLooks, ATickedCheckBoxShowsAWhiteTickOnThePrimaryFill)
{
    const QString theme = QLatin1String(GetParam());
    install_app_style(qApp, theme);
    QWidget page;
    page.setProperty("page", true);
    auto* ticked = new QCheckBox(&page);
    auto* plain = new QCheckBox(&page);
    ticked->setChecked(true);
    // Both boxes start at (0, 0); moving this one 40 px right keeps the two grabs from
    // overlapping.
    plain->move(40, 0);
    page.resize(80, 30);
    page.show();
    QCoreApplication::processEvents();
    // A threshold of 235 out of 255 also counts tick pixels slightly dimmed by antialiasing.
    auto count_white = [](const QImage& image) {
        int white = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).lightness() > 235)
                    ++white;
        return white;
    };
    const QImage on = rendered(ticked);
    EXPECT_GE(count_white(on), 6) << "a tick is drawn";
    const QColor primary(theme_token(QStringLiteral("PRIMARY")));
    // Exact equality leaves out blended edge pixels. A 14 by 14 indicator has 196 pixels, so 40
    // leaves ample room for the tick and the border.
    int primary_pixels = 0;
    for (int y = 0; y < on.height(); ++y)
        for (int x = 0; x < on.width(); ++x)
            if (on.pixelColor(x, y) == primary)
                ++primary_pixels;
    EXPECT_GE(primary_pixels, 40) << "on the primary fill";
    // Light surfaces may themselves exceed the 235 threshold, so a count of zero is asked of the
    // dark theme alone.
    if (theme == QLatin1String("dark")) {
        EXPECT_EQ(count_white(rendered(plain)), 0) << "an unticked box shows no tick";
    }
}

TEST_P(ThemeLooks, SportIconsAreDrawnInTheTextColour)
{
    const QString theme = QLatin1String(GetParam());
    install_app_style(qApp, theme);
    const int text = QColor(theme_token(QStringLiteral("TEXT"))).lightness();
    WeekTimelineVertical timeline(
        std::make_shared<PlanModel>(plan_model_from_raw(std::make_shared<Json>(test::week_preview_plan()))));
    const QPixmap pm = timeline.sport_icon_pixmap(QStringLiteral("Laufen"), 24);
    // A null pixmap has no pixels to measure, so the test stops here.
    ASSERT_FALSE(pm.isNull());
    EXPECT_NEAR(test::lightest_opaque(pm.toImage()), text, 12);
}

INSTANTIATE_TEST_SUITE_P(
    Themes, ThemeLooks, ::testing::Values("light", "dark"), [](const auto& info) { return std::string(info.param); });

// One page lives through both switches, so its icon has to change without the page being rebuilt.
// This test has no fixture and returns to light itself.
TEST(ThemeSwitch, IconsRetintOnEverySwitchNotOnlyAtBuild)
{
    install_app_style(qApp, QStringLiteral("light"));
    // Declared before the page, which keeps a pointer to it, so it is destroyed after the page.
    I18n i18n(I18n::default_base_dir(), QStringLiteral("de"));
    AthletePage page(nullptr, &i18n);
    const int light = icon_lightness(page.btn_pick_athlete()->icon(), 22);
    install_app_style(qApp, QStringLiteral("dark"));
    QCoreApplication::processEvents();
    const int dark = icon_lightness(page.btn_pick_athlete()->icon(), 22);
    // The expected colour is asked for after the switch, and the icon is fetched from the button
    // again instead of reusing an earlier copy.
    EXPECT_NEAR(dark, action_icon_color().lightness(), 12);
    install_app_style(qApp, QStringLiteral("light"));
    QCoreApplication::processEvents();
    EXPECT_EQ(icon_lightness(page.btn_pick_athlete()->icon(), 22), light) << "back to the light icon";
    // Without this, an icon that looks the same in both themes could pass the comparison above.
    EXPECT_NE(light, dark);
}

} // namespace

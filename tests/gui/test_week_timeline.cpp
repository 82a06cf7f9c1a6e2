/*
 * Checks the vertical week timeline in the order in which it is built. Geometry functions turn
 * counts of blocks and lines into row heights and rectangles, and step durations into bar pieces;
 * these tests need no widget and compare exact numbers. The row tests then turn a sample plan and
 * a week into texts, loads and segments. The widget tests join both halves: they set a week, paint
 * it, and use the same geometry functions to find the points where a tooltip or a colour is
 * expected. The picture test changes the application's style and sets it back to light at the end.
 */
#include "gui/plan/timelines.h"

#include "core/base/i18n.h"
#include "gui/kit/app_style.h"
#include "tests/gui/week_preview_fixtures.h"

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QHelpEvent>
#include <QImage>
#include <QToolTip>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

// GoogleTest finds this printer through the namespace of the argument type. QString is global
// here, so the function has to stand outside the unnamed namespace; static keeps it private to
// this file.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

using namespace bm;
using namespace bm::test;

namespace {

// Each call builds a fresh plan, so a test can alter the raw data without touching another test's
// model.
std::shared_ptr<PlanModel> preview_model()
{
    return std::make_shared<PlanModel>(plan_model_from_raw(std::make_shared<Json>(week_preview_plan())));
}

TimelineText fallback_texts()
{
    // With no table the translation function returns the fallback with its values filled in, so
    // the expected texts are the English defaults.
    return [](const QString& key, const QString& fallback, const I18nValues& values) {
        return t(nullptr, key, fallback, values);
    };
}

// A step that got no column shows up as width 0, which keeps the result as long as the list of
// steps.
std::vector<int> widths(const std::vector<std::optional<std::pair<int, int>>>& columns)
{
    std::vector<int> out;
    for (const auto& c : columns)
        out.push_back(c ? c->second : 0);
    return out;
}

// A missing height leaves the choice to the zone, which is not the same as passing 0.
StepSegment seg(const char* zone, std::optional<double> height = std::nullopt, const char* intensity = "")
{
    StepSegment s;
    s.duration = 60;
    s.zone = QLatin1String(zone);
    s.height_factor = height;
    s.intensity = QLatin1String(intensity);
    return s;
}

// ---- Geometry -----------------------------------------------------------------------------------------------

TEST(WeekTimelineGeometry, RowHeightsAndTheSizeHint)
{
    // With no rows the hint is the minimum of 420 x 120.
    EXPECT_EQ(week_timeline_size_hint({}), QSize(420, 120));
    // The shape holds the number of blocks, then the number of lines. One line gives 18 + 6 + 16 =
    // 40 px, and 14 px between rows make 54 for each day.
    EXPECT_EQ(week_timeline_size_hint(std::vector<WeekTimelineRowShape>(7, { 0, 1 })), QSize(420, 400))
        << "seven rest days: 10 + 12 + 7 x 54";
    EXPECT_EQ(week_timeline_row_height({ 2, 0 }), 120) << "18 + 6 + 44 + 8 + 44";
    EXPECT_EQ(week_timeline_row_height({ 1, 0 }), 68);
    EXPECT_EQ(week_timeline_row_height({ 0, 0 }), 40) << "a day of non-object entries keeps 16 px of content";
    // Two text lines follow each other without a gap: 18 + 6 + 2 x 16 = 56.
    EXPECT_EQ(week_timeline_row_height({ 0, 2 }), 56);
}

TEST(WeekTimelineGeometry, RowsStackWithTheirDotHeaderBlocksAndLines)
{
    const WeekTimelineGeometry g = week_timeline_geometry({ { 2, 0 }, { 0, 1 } }, 500);
    ASSERT_EQ(g.rows.size(), 2u);
    const WeekTimelineRowGeometry& a = g.rows[0];
    EXPECT_EQ(a.y, 10);
    EXPECT_EQ(a.dot, QRect(23, 10, 22, 22));
    // The header starts at 56 and stops 10 px before the right edge: 500 - 10 - 56 = 434.
    EXPECT_EQ(a.header, QRect(56, 8, 434, 18));
    ASSERT_EQ(a.blocks.size(), 2u);
    // Content starts below the 18 px header and its 6 px gap, at 10 + 24 = 34. The bar begins 10
    // px after the 44 px icon, at 110, and the text 6 px below the 22 px bar, at 62. The second
    // block follows at 34 + 44 + 8 = 86.
    EXPECT_EQ(a.blocks[0].icon, QRect(56, 34, 44, 44));
    EXPECT_EQ(a.blocks[0].bar, QRect(110, 34, 380, 22));
    EXPECT_EQ(a.blocks[0].text, QRect(110, 62, 380, 16));
    EXPECT_EQ(a.blocks[1].bar.top(), 86);
    const WeekTimelineRowGeometry& b = g.rows[1];
    EXPECT_EQ(b.y, 10 + 120 + 14);
    ASSERT_EQ(b.lines.size(), 1u);
    EXPECT_EQ(b.lines[0], QRect(56, 168, 434, 16));
    ASSERT_TRUE(g.rail);
    // The rail joins the centres of the first and last dot. Each centre is 11 px into its 22 px
    // dot, so it runs from 10 + 11 = 21 to 144 + 11 = 155 at x = 23 + 11 = 34.
    EXPECT_EQ(*g.rail, QLineF(34, 21, 34, 155));

    // At this width the bar would get 100 - 10 - 110 = -20 px, so the minimum applies.
    EXPECT_EQ(week_timeline_geometry({ { 1, 0 } }, 100).rows[0].blocks[0].bar.width(), 10) << "at least 10";
    EXPECT_FALSE(week_timeline_geometry({}, 500).rail);
}

TEST(WeekTimelineGeometry, TheHeaderLeavesRoomForTheLoadAndTheSeparatorStopsBeforeIt)
{
    const QRect header(56, 8, 434, 18);
    EXPECT_EQ(week_timeline_header_text_width(434, std::nullopt), 434);
    // The load text takes its 30 px and a 12 px gap. In the next case 20 - 42 falls below zero and
    // the width is held at 10.
    EXPECT_EQ(week_timeline_header_text_width(434, 30), 392);
    EXPECT_EQ(week_timeline_header_text_width(20, 30), 10);

    // The line starts 10 px after the text, at 56 + 100 + 10 = 166, and runs at half the header's
    // height, 8 + 9 = 17.
    EXPECT_EQ(week_timeline_separator(header, 100, std::nullopt, 500), QLineF(166, 17, 490, 17));
    EXPECT_EQ(week_timeline_separator(header, 100, 30, 500), QLineF(166, 17, 450, 17))
        << "10 px before the right-aligned load text";
    // A text of 378 px starts the line at 444, and 450 - 444 = 6 is too short to draw. One pixel
    // less of text leaves 7, which is enough.
    EXPECT_FALSE(week_timeline_separator(header, 378, 30, 500)) << "starts 6 px before its end";
    EXPECT_TRUE(week_timeline_separator(header, 377, 30, 500));
}

TEST(WeekTimelineGeometry, BarWidthsRoundHalvesToEvenTheLastTakesTheRestEachAtLeastTwo)
{
    EXPECT_EQ(widths(step_bar_columns({ 600, 300, 300 }, 200)), (std::vector<int> { 100, 50, 50 }));
    // One second of an hour would be 100 / 3600 of a pixel and round to 0, so it gets 2 px and the
    // last step takes the 98 that remain.
    EXPECT_EQ(widths(step_bar_columns({ 1, 3599 }, 100)), (std::vector<int> { 2, 98 }));
    // Each share is 66.67 and rounds to 67; the last step gets 200 - 134 = 66, so the sum stays
    // exact.
    EXPECT_EQ(widths(step_bar_columns({ 0, 0, 0 }, 200)), (std::vector<int> { 67, 67, 66 })) << "each counts 1 s";
    // Five steps at the minimum of 2 px use up all 10 px, so the longest step gets no column at
    // all.
    EXPECT_EQ(widths(step_bar_columns({ 1, 1, 1, 1, 1, 1000 }, 10)), (std::vector<int> { 2, 2, 2, 2, 2, 0 }))
        << "the bar is full before the last";
    EXPECT_EQ(widths(step_bar_columns({ 1, 1000 }, 3)), (std::vector<int> { 2, 1 })) << "cut at the end";
    EXPECT_EQ(widths(step_bar_columns({ 50 }, 0)), (std::vector<int> { 1 })) << "at least one pixel to share";
    const auto columns = step_bar_columns({ 600, 300, 300 }, 200);
    // Each column begins where the one before it ended, so the starts are running sums of the
    // widths.
    EXPECT_EQ(columns[1]->first, 100);
    EXPECT_EQ(columns[2]->first, 150);
}

TEST(WeekTimelineGeometry, PiecesStandOnTheBottomEdgeWithTheirZoneColourAndHeight)
{
    const QRect bar(110, 34, 300, 22);
    const std::vector<StepSegment> segs
        = { seg("Z2"), seg("Z5", 1.0), seg("Z1", 0.05), seg("Z8"), seg("Z4", std::nullopt, " Rest ") };
    const std::vector<StepBarPiece> pieces = step_bar_pieces(bar, segs, { 60, 60, 60, 60, 60 });
    ASSERT_EQ(pieces.size(), 5u);
    // The piece is 12 px high and must touch the bottom, so its top is 34 + 22 - 12 = 44.
    EXPECT_EQ(pieces[0].rect, QRect(110, 44, 60, 12)) << "0.55 x 22 = 12.1";
    // The region keeps the full height of the bar, unlike the painted rectangle; it is what lets
    // the pointer hit a low piece from above.
    EXPECT_EQ(pieces[0].region, QRect(110, 34, 60, 22));
    EXPECT_EQ(pieces[0].color, QColor(QStringLiteral("#10B981")));
    EXPECT_EQ(pieces[1].rect.height(), 22);
    // The given factor of 0.05 is raised to 0.15, and 0.15 x 22 = 3.3 rounds to 3.
    EXPECT_EQ(pieces[2].rect.height(), 3) << "held at 0.15";
    // A zone without a colour of its own falls back to grey.
    EXPECT_EQ(pieces[3].color, QColor(QStringLiteral("#CBD5E1")));
    // Blanks and capitals in the intensity do not matter. A rest keeps its zone's colour and only
    // becomes partly transparent.
    EXPECT_EQ(pieces[4].color.alpha(), 160);
    EXPECT_EQ(pieces[4].color.rgb(), QColor(QStringLiteral("#F97316")).rgb());
    for (const StepBarPiece& p : pieces)
        EXPECT_EQ(p.rect.bottom(), bar.bottom());

    // A bar that is too narrow or too flat gives no pieces, even though there are segments to
    // draw.
    EXPECT_TRUE(step_bar_pieces(QRect(0, 0, 4, 22), segs, {}).empty());
    EXPECT_TRUE(step_bar_pieces(QRect(0, 0, 100, 2), segs, {}).empty());
    EXPECT_TRUE(step_bar_pieces(bar, {}, {}).empty());
    EXPECT_EQ(step_bar_pieces(bar, segs, {}).size(), 5u) << "seconds read from the segments when not given";
}

TEST(WeekTimelineGeometry, TheHeaderTextTakesTheThemesTextColourSoThatItReadsOnTheDarkCard)
{
    EXPECT_EQ(week_timeline_header_color(QStringLiteral("light")), QColor(QStringLiteral("#0F172A")));
    EXPECT_EQ(week_timeline_header_color(QStringLiteral("dark")), QColor(QStringLiteral("#E5E7EB")));
}

TEST(WeekTimelineGeometry, TooltipsAreMarkupThatShowsTheTextAsItStands)
{
    // The tags must come out escaped, since Qt would otherwise read a tooltip like this as rich
    // text and swallow them.
    const QString markup = plain_tooltip_markup(QStringLiteral("<b>Block</b> & mehr"));
    EXPECT_FALSE(markup.contains(QStringLiteral("<b>")));
    EXPECT_TRUE(markup.contains(QStringLiteral("&lt;b&gt;Block&lt;/b&gt; &amp; mehr")));
}

// ---- Rows ---------------------------------------------------------------------------------------------------

TEST(WeekTimelineRows, AWeekCutToThursdayToSundayGivesFourRowsThursdayFirst)
{
    const auto model = preview_model();
    const std::vector<WeekTimelineRow> rows = week_timeline_rows(*model, preview_week_thu_sun(), fallback_texts());
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].date, QDate(2025, 3, 6));
    EXPECT_EQ(rows[0].date.dayOfWeek(), Qt::Thursday);
    EXPECT_EQ(rows[0].count, 2);
    // The day's load comes from the first training alone, as the second one's line shows none.
    EXPECT_EQ(rows[0].load, 85);
    ASSERT_EQ(rows[0].blocks.size(), 2u);
    EXPECT_EQ(rows[0].blocks[0].text_line, QStringLiteral("1 h 30 min Endurance (ride) \u00B7 TL 85"));
    EXPECT_EQ(rows[0].blocks[1].text_line, QStringLiteral("45 min Locker (run)"));
    // One opening step is followed by three repetitions of three segments each, so repeats are
    // unrolled into separate pieces.
    EXPECT_EQ(rows[0].blocks[0].segments.size(), 1u + 3u * 3u);
    // The watts follow from the percentages: 95 percent of 250 is 237.5, shown as 238, and 100
    // percent is 250.
    EXPECT_EQ(
        rows[0].blocks[0].segments[1].tooltip, QStringLiteral("3x Intervalle \u00B7 -5m 95-100% (238\u2013250 W)"))
        << "the plan's FTP 250 from its first nutrition week";
    EXPECT_EQ(rows[0].blocks[0].seconds.front(), 900);

    EXPECT_EQ(rows[1].count, 0);
    // A day without entries gets a line in place of blocks, so its row is never blank.
    EXPECT_EQ(rows[1].lines, QStringList { QStringLiteral("Rest day / no training") });
    EXPECT_TRUE(rows[1].blocks.empty());

    EXPECT_EQ(rows[2].load, 12);
    EXPECT_EQ(rows[2].blocks[0].text_line, QStringLiteral("30 min Dehnen (yoga) \u00B7 TL 12"));

    ASSERT_EQ(rows[3].blocks.size(), 1u);
    const WeekTimelineBlock& sunday = rows[3].blocks[0];
    EXPECT_EQ(sunday.text_line, QStringLiteral("15 min Training")) << "the step objects' minutes, the default name";
    ASSERT_EQ(sunday.segments.size(), 2u) << "only the step objects";
    // The durations match the text line: 600 + 300 seconds are the 15 minutes shown.
    EXPECT_EQ(sunday.seconds, (std::vector<qint64> { 600, 300 }));
}

TEST(WeekTimelineRows, TextsComeFromTheTranslationTable)
{
    I18n i18n(I18n::default_base_dir(), QStringLiteral("de"));
    const auto model = preview_model();
    const std::vector<WeekTimelineRow> rows = week_timeline_rows(*model, preview_week_thu_sun(),
        [&](const QString& k, const QString& f, const I18nValues& v) { return i18n.t(k, f, v); });
    EXPECT_EQ(rows[1].lines, QStringList { QStringLiteral("Ruhetag / kein Training") });
    EXPECT_EQ(rows[3].blocks[0].text_line, QStringLiteral("15 min Training"));
}

TEST(WeekTimelineRows, EntriesThatAreNoObjectsCountInTheDotButGiveNoBlockAndNoLine)
{
    const auto model = preview_model();
    // The model keeps positions: an entry replaced behind its back is read as what it now is.
    (*model->raw)["phases"][0]["trainings"][2] = "kaputt";
    const std::vector<WeekTimelineRow> rows = week_timeline_rows(*model, preview_week_thu_sun(), fallback_texts());
    // The entry counts as one training, which also keeps the rest day line away. The row then
    // holds nothing but its header and the minimum content of 16 px: 18 + 6 + 16 = 40.
    EXPECT_EQ(rows[2].count, 1);
    EXPECT_TRUE(rows[2].blocks.empty());
    EXPECT_TRUE(rows[2].lines.isEmpty());
    EXPECT_EQ(rows[2].load, 0);
    EXPECT_EQ(week_timeline_row_height({ int(rows[2].blocks.size()), int(rows[2].lines.size()) }), 40);
}

// ---- The widget ---------------------------------------------------------------------------------------------

TEST(WeekTimelineWidget, SetWeekFollowsTheSizeHintAndNoWeekEmptiesIt)
{
    WeekTimelineVertical w(preview_model());
    EXPECT_EQ(w.minimumWidth(), 260);
    EXPECT_TRUE(w.hasMouseTracking());
    EXPECT_EQ(w.sizeHint(), QSize(420, 120));
    w.set_week(preview_week_thu_sun());
    EXPECT_EQ(w.rows().size(), 4u);
    // The four days need 120, 40, 68 and 68 px, each followed by 14 px. With the fixed 10 + 12 the
    // sum is 374.
    EXPECT_EQ(w.sizeHint().height(), 10 + 12 + (120 + 14) + (40 + 14) + (68 + 14) + (68 + 14));
    EXPECT_EQ(w.minimumHeight(), w.sizeHint().height());
    w.set_week(std::nullopt);
    EXPECT_TRUE(w.rows().empty());
    EXPECT_FALSE(w.week());
    // Without a week the minimum height is released, although the size hint of an empty timeline
    // remains 120.
    EXPECT_EQ(w.minimumHeight(), 0);
}

TEST(WeekTimelineWidget, UnknownSportsShowTheirTokenKnownOnesAnIcon)
{
    // The token is made of the first three characters in capitals, and an empty name gives an
    // empty token.
    EXPECT_EQ(WeekTimelineVertical::sport_token(QStringLiteral("yoga")), QStringLiteral("YOG"));
    EXPECT_EQ(WeekTimelineVertical::sport_token(QStringLiteral("Mountain Bike")), QStringLiteral("MOU"));
    EXPECT_EQ(WeekTimelineVertical::sport_token(QString()), QString());
    WeekTimelineVertical w(preview_model());
    EXPECT_FALSE(w.sport_icon_pixmap(QStringLiteral("Laufen"), 44).isNull());
    // A null pixmap tells the caller that there is no icon for this sport, so the token can take
    // its place.
    EXPECT_TRUE(w.sport_icon_pixmap(QStringLiteral("yoga"), 44).isNull());
    EXPECT_TRUE(w.sport_icon_pixmap(QString(), 44).isNull());
}

TEST(WeekTimelineWidget, OnlySegmentsHaveTooltipsAndShowingOrHidingDropsThem)
{
    WeekTimelineVertical w(preview_model());
    // The widget goes through showing, layout and painting as usual, but no window appears on the
    // desktop.
    w.setAttribute(Qt::WA_DontShowOnScreen);
    w.resize(520, 500);
    w.show();
    // The week is set after showing, because showing drops the tooltip regions; the grab that
    // follows paints the widget before they are read.
    w.set_week(preview_week_thu_sun());
    (void)w.grab();
    ASSERT_FALSE(w.step_tooltip_regions().empty());
    // Taking the shapes and the width from the widget itself makes the test points follow whatever
    // size it really has.
    const WeekTimelineGeometry g = week_timeline_geometry(w.row_shapes(), w.width());
    const QRect first_bar = g.rows[0].blocks[0].bar;
    EXPECT_EQ(w.tooltip_at(first_bar.topLeft() + QPoint(1, 1)), QStringLiteral("-15m Z1"))
        << "the full bar height counts, also above a low segment";
    EXPECT_FALSE(w.tooltip_at(g.rows[0].blocks[0].text.center())) << "the text line";
    // The text starts 6 px below the bar, so 3 px down falls between the two.
    EXPECT_FALSE(w.tooltip_at(QPoint(first_bar.left() + 5, first_bar.bottom() + 3))) << "the gap below the bar";
    EXPECT_FALSE(w.tooltip_at(g.rows[0].header.center()));
    EXPECT_FALSE(w.tooltip_at(g.rows[0].blocks[0].icon.center()));

    const QRect sunday_bar = g.rows[3].blocks[0].bar;
    const QPoint on_markup = sunday_bar.topLeft() + QPoint(3, 3);
    EXPECT_EQ(w.tooltip_at(on_markup), QStringLiteral("<b>Block</b> & mehr"));
    // Qt sends such an event once the pointer rests. Sending it by hand avoids the waiting time
    // and also shows that the widget handles it.
    QHelpEvent help(QEvent::ToolTip, on_markup, w.mapToGlobal(on_markup));
    EXPECT_TRUE(QApplication::sendEvent(&w, &help));
    // The widget stores the raw text and escapes it just before showing, so the two checks expect
    // different strings for one segment.
    EXPECT_EQ(QToolTip::text(), plain_tooltip_markup(QStringLiteral("<b>Block</b> & mehr")));
    // The tooltip belongs to the application and not to this widget, so it is taken down before
    // the test goes on.
    QToolTip::hideText();

    w.hide();
    EXPECT_TRUE(w.step_tooltip_regions().empty());
}

class WeekTimelinePictures : public ::testing::TestWithParam<const char*> { };

TEST_P(WeekTimelinePictures, FixedColoursInEitherTheme)
{
    const QString theme = QLatin1String(GetParam());
    install_app_style(qApp, theme);
    QFrame host;
    host.setObjectName(QStringLiteral("Card"));
    host.setProperty("panel", QStringLiteral("true"));
    auto* layout = new QVBoxLayout(&host);
    // The host owns the timeline and deletes it at the end of the test.
    auto* w = new WeekTimelineVertical(preview_model(), nullptr, &host);
    layout->addWidget(w);
    w->set_week(preview_week_thu_sun());
    host.setAttribute(Qt::WA_DontShowOnScreen);
    host.resize(560, w->sizeHint().height() + 24);
    host.show();
    // Pending layout events are handled first, so the widget has its final width before its
    // geometry is computed.
    QCoreApplication::processEvents();
    const QImage image = host.grab().toImage();
    const QString dir = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(image.save(dir + QStringLiteral("/week_timeline_%1.png").arg(theme)));

    // The timeline is grabbed a second time on its own, so the points below need no offset for its
    // place in the host.
    const QImage own = w->grab().toImage();
    const qreal r = own.devicePixelRatio();
    const auto at = [&](int x, int y) { return own.pixelColor(int(x * r), int(y * r)).rgb(); };
    const WeekTimelineGeometry g = week_timeline_geometry(w->row_shapes(), w->width());
    const QRect locker = g.rows[0].blocks[1].bar; // one Z2 step over the whole bar
    // A Z2 piece fills only the lower part of the bar, so the sample is taken near the bottom
    // edge.
    EXPECT_EQ(at(locker.center().x(), locker.bottom() - 1), QColor(QStringLiteral("#10B981")).rgb());
    // The rail's x is 34, and 4 px above the second row lies in the gap between rows, clear of
    // both dots.
    EXPECT_EQ(at(34, g.rows[1].y - 4), QColor(QStringLiteral("#E2E8F0")).rgb()) << "the rail between two dots";
    // The second day has no training. Its dot is white inside in either theme, and 11 px down is
    // its centre.
    EXPECT_EQ(at(34, g.rows[1].y + 11), QColor(Qt::white).rgb()) << "an empty dot";
    // The style is shared by the whole application, so the default look is restored for later
    // tests.
    install_app_style(qApp, QStringLiteral("light"));
}

INSTANTIATE_TEST_SUITE_P(Themes, WeekTimelinePictures, ::testing::Values("light", "dark"));

} // namespace

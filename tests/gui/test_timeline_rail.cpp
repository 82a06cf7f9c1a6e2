/*
 * Checks the timeline rail in three stages: the pure calculation from card positions to lines,
 * dots, connectors and arrow heads, then the live widget in a panel, then pixels of the painted
 * rail. The geometry tests pass hand-made cards to timeline_rail_geometry, while the widget tests
 * take theirs from placed_cards(), which measures laid-out cards. Those tests call open() before
 * they touch the panel, and events must be processed after a layout change before positions are
 * read. The bound project, the log file and the application style outlive a single test, so the
 * project and the style are put back afterwards.
 */
#include "gui/plan/timelines.h"

#include "core/base/app_logger.h"
#include "core/base/i18n.h"
#include "core/plan/json_io.h"
#include "core/plan/plan_history.h"
#include "gui/kit/app_style.h"
#include "gui/plan/cards.h"
#include "tests/gui/plan_page_fixtures.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

using namespace bm;
using namespace bm::test;

namespace {

// Builds a card whose left edge sits at the rail's right edge, as in the real panel, so a test
// varies just the centre, the state or the colour.
RailCard card_at(int cy, bool expanded = false, QColor color = QColor(QStringLiteral("#7C3AED")))
{
    return { cy, RAIL_WIDTH, color, expanded };
}

// Reads the whole log, including what earlier code wrote, so callers search it for a text instead
// of comparing it. An unreadable file gives an empty string, which makes such a search fail.
QString log_text()
{
    QFile file(get_log_file_path());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// ---- Geometry -----------------------------------------------------------------------------------------------

TEST(TimelineRailGeometry, NoCardsDrawNothingAndOneCardOnlyItsConnectorAndDot)
{
    const RailGeometry none = timeline_rail_geometry(RAIL_WIDTH, {});
    EXPECT_TRUE(none.lines.empty());
    EXPECT_TRUE(none.cards.empty());

    const RailGeometry one = timeline_rail_geometry(RAIL_WIDTH, { card_at(40) });
    EXPECT_TRUE(one.lines.empty());
    ASSERT_EQ(one.cards.size(), 1u);
    // The rail is 36 wide, so its axis is x = 18. A radius of 9 around (18, 40) gives the corner
    // (9, 31) and a size of 18.
    EXPECT_EQ(one.cards[0].dot.rect, QRectF(9, 31, 18, 18));
    ASSERT_TRUE(one.cards[0].connector);
    // The start is 18 + 9 = 27. The end would be the card's left edge plus 1.5, here 37.5, but it
    // is capped at 35, inside the rail.
    EXPECT_EQ(one.cards[0].connector->line, QLineF(27, 40, 35, 40)) << "from x + 9 to the card's edge, held at 35";
}

TEST(TimelineRailGeometry, CentresTwentySixApartGiveNoLineTwentySevenAThreePixelLineWithItsHead)
{
    // A line runs from 9 below one centre to 15 above the next. For 100 and 126 that is 109 to
    // 111, a length of 2, which is too short to draw; 127 gives 109 to 112.
    EXPECT_TRUE(timeline_rail_geometry(RAIL_WIDTH, { card_at(100), card_at(126) }).lines.empty());
    const RailGeometry g = timeline_rail_geometry(RAIL_WIDTH, { card_at(100), card_at(127) });
    ASSERT_EQ(g.lines.size(), 1u);
    EXPECT_EQ(g.lines[0], QLineF(18, 109, 18, 112));
    ASSERT_EQ(g.heads.size(), 1u);
    EXPECT_EQ(g.heads[0].tip, QPointF(18, 112));
    // The arms are 7 long and open 28 degrees to either side of the line: 7 * sin 28° = 3.286
    // across and 7 * cos 28° = 6.181 back from the tip.
    EXPECT_NEAR(g.heads[0].left.x(), 18 - 3.286, 1e-3);
    EXPECT_NEAR(g.heads[0].left.y(), 112 - 6.181, 1e-3);
    EXPECT_NEAR(g.heads[0].right.x(), 18 + 3.286, 1e-3);
    EXPECT_NEAR(g.heads[0].right.y(), 112 - 6.181, 1e-3);
}

TEST(TimelineRailGeometry, ConnectorsTakeThePhaseColourOnlyWhenExpanded)
{
    const RailGeometry g
        = timeline_rail_geometry(RAIL_WIDTH, { card_at(30, true), card_at(200, false), card_at(400, true, QColor()) });
    ASSERT_EQ(g.cards.size(), 3u);
    EXPECT_EQ(g.cards[0].connector->color, QColor(QStringLiteral("#7C3AED")));
    EXPECT_DOUBLE_EQ(g.cards[0].connector->width, 3.0);
    EXPECT_EQ(g.cards[1].connector->color, QColor(QStringLiteral("#E2E8F0")));
    EXPECT_DOUBLE_EQ(g.cards[1].connector->width, 2.0);
    // The ring keeps the phase colour on a collapsed card, although its connector turns grey.
    EXPECT_EQ(g.cards[1].dot.ring, QColor(QStringLiteral("#7C3AED")));
    EXPECT_EQ(g.cards[2].connector->color, QColor(QStringLiteral("#2563EB"))) << "a card without colour";
    EXPECT_EQ(g.lines.size(), 2u);
}

TEST(TimelineRailGeometry, AConnectorThatWouldNotReachBeyondItsStartIsLeftOut)
{
    // Dropping the connector leaves the card's own entry in place, which is why cards[0] can still
    // be indexed.
    RailCard near = card_at(50);
    near.left = 26; // ends at 27.5, not more than 1 beyond 27
    EXPECT_FALSE(timeline_rail_geometry(RAIL_WIDTH, { near }).cards[0].connector);
    near.left = 27; // 28.5
    EXPECT_TRUE(timeline_rail_geometry(RAIL_WIDTH, { near }).cards[0].connector);
}

TEST(TimelineRailGeometry, CardsOutOfViewStillGetTheirLinesUpToTheEdge)
{
    const RailGeometry g = timeline_rail_geometry(RAIL_WIDTH, { card_at(-300), card_at(60), card_at(900) });
    ASSERT_EQ(g.lines.size(), 2u);
    // Ends are not clipped to the visible rail: -300 + 9 = -291 and 60 - 15 = 45. The second line
    // likewise runs from 60 + 9 = 69 to 900 - 15 = 885.
    EXPECT_EQ(g.lines[0], QLineF(18, -291, 18, 45));
    EXPECT_EQ(g.lines[1], QLineF(18, 69, 18, 885));
}

// Two equal points give no direction, and the angle is then taken as 0. The arms lie 7 back along
// x, at about (-1.18, 8.29) and (-1.18, 1.71) for the tip (5, 5).
TEST(TimelineRailGeometry, ArrowHeadOfCoincidentPointsPointsAlongTheXAxis)
{
    const RailArrowHead h = rail_arrow_head(QPointF(5, 5), QPointF(5, 5));
    const qreal a = 28.0 * std::numbers::pi / 180.0;
    EXPECT_NEAR(h.left.x(), 5 - 7 * std::cos(-a), 1e-9);
    EXPECT_NEAR(h.left.y(), 5 - 7 * std::sin(-a), 1e-9);
    EXPECT_NEAR(h.right.y(), 5 - 7 * std::sin(a), 1e-9);
}

TEST(TimelineRailColours, AreFixedValues)
{
    EXPECT_EQ(rail_dot_fill(), QColor(QStringLiteral("#FFFFFF")));
    QColor line(QStringLiteral("#93C5FD"));
    line.setAlpha(200);
    EXPECT_EQ(rail_line_color(), line);
    EXPECT_EQ(rail_connector_color(), QColor(QStringLiteral("#E2E8F0")));
}

// ---- The rail in a panel ------------------------------------------------------------------------------------

class TimelineRailTest : public ::testing::Test {
protected:
    // The host owns the panel through its layout, while the panel works with the fixture's model
    // and history. Showing the host and processing events gives the cards real positions; before
    // that there is nothing useful to measure.
    void open(Json plan = two_phase_plan())
    {
        model = bind_plan(std::move(plan));
        host = std::make_unique<ToastHost>();
        auto* layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        panel = new StubPanel(model, nullptr, &history, host.get());
        layout->addWidget(panel);
        host->resize(600, 800);
        host->show();
        QCoreApplication::processEvents();
    }
    // The host goes first, taking the panel with it while the model and history still exist.
    // Pending deleteLater() objects are flushed next, and only then is the project rebound to an
    // empty object, so no widget is left on the old plan.
    void TearDown() override
    {
        host.reset();
        flush_deferred_deletes();
        project_json().rebind(QString(), Json::object());
    }

    // Declared ahead of the host so that it is destroyed after it; the panel holds its address.
    PlanHistory history;
    std::shared_ptr<PlanModel> model;
    std::unique_ptr<ToastHost> host;
    // Not owned here: the host deletes it, so the pointer is invalid after host.reset().
    StubPanel* panel = nullptr;
};

TEST_F(TimelineRailTest, CardsArePlacedAtTheirCentresBesideTheRail)
{
    open();
    TimelineRail* rail = panel->rail();
    EXPECT_EQ(rail->width(), 36);
    EXPECT_EQ(rail->parentWidget(), panel);
    const std::vector<RailCard> placed = rail->placed_cards();
    ASSERT_EQ(placed.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        PhaseCard* card = panel->card(i);
        // Going through global coordinates works whatever parents lie between card and rail. A
        // card at top 10 with height 81 has its centre at 50, since the halving is in integers.
        const QPoint top = rail->mapFromGlobal(card->mapToGlobal(QPoint(0, 0)));
        EXPECT_EQ(placed[std::size_t(i)].cy, top.y() + card->height() / 2);
        EXPECT_EQ(placed[std::size_t(i)].left, 36) << "the card begins where the rail ends";
        EXPECT_EQ(placed[std::size_t(i)].color, phase_color(i));
    }
    EXPECT_TRUE(placed[0].expanded);
    EXPECT_FALSE(placed[1].expanded);
}

TEST_F(TimelineRailTest, AfterARebuildWithAnotherPhasePreferredTwoConnectorsShowTheirColours)
{
    open();
    // Preferring the second phase expands its card while the first stays open, so both connectors
    // are coloured.
    panel->rebuild_phase_cards(std::nullopt, QStringLiteral("p2"));
    QCoreApplication::processEvents();
    const RailGeometry g = timeline_rail_geometry(RAIL_WIDTH, panel->rail()->placed_cards());
    ASSERT_EQ(g.cards.size(), 2u);
    EXPECT_EQ(g.cards[0].connector->color, phase_color(0));
    EXPECT_EQ(g.cards[1].connector->color, phase_color(1));
    EXPECT_DOUBLE_EQ(g.cards[1].connector->width, 3.0);
}

// Uses its own small owner instead of open(), so host stays null and resetting it in TearDown does
// nothing.
TEST_F(TimelineRailTest, ACardInAnotherWindowIsLeftOutAndLogged)
{
    model = bind_plan(two_phase_plan());
    // Stands in for the panel: the rail asks it for its cards through phase_cards(), and `fail`
    // makes that call throw on demand.
    struct Owner : QWidget, TimelineRailOwner {
        std::vector<PhaseCard*> cards;
        bool fail = false;
        std::vector<PhaseCard*> phase_cards() const override
        {
            if (fail)
                throw std::runtime_error("Karten nicht lesbar");
            return cards;
        }
    };
    Owner owner;
    auto* rail = new TimelineRail(&owner);
    owner.resize(36, 200);
    // Without a parent this card is a window of its own, so it has no position relative to the
    // rail.
    PhaseCard elsewhere(model, nullptr, (*model->raw)["phases"][0], phase_color(0));
    owner.cards = { &elsewhere };
    EXPECT_TRUE(rail->placed_cards().empty());
    (void)rail->grab();
    // grab() runs the paint code even though the owner was never shown. The logged count is of
    // cards handed over, not of cards placed.
    EXPECT_TRUE(log_text().contains(QStringLiteral("[ui] TimelineRail: no centers (cards=1)")));

    owner.fail = true;
    (void)rail->grab();
    // The exception has to be caught inside paintEvent, because Qt does not support exceptions
    // passing through its event handling.
    EXPECT_TRUE(log_text().contains(QStringLiteral("[crash] TimelineRail.paintEvent exception\nKarten nicht lesbar")))
        << "the failure's text on the line after the tag";
}

// The base fixture derives from plain Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second Test base.
class TimelineRailPictures : public TimelineRailTest, public ::testing::WithParamInterface<const char*> { };

TEST_P(TimelineRailPictures, FixedColoursInEitherTheme)
{
    const QString theme = QLatin1String(GetParam());
    install_app_style(qApp, theme);
    Json plan = two_phase_plan();
    // Copies the second phase and gives it its own id, so the picture has one expanded card
    // followed by two collapsed ones.
    Json third = plan["phases"][1];
    third["id"] = "p3";
    third["name"] = "Spitze";
    third["start_date"] = "2025-03-31";
    third["end_date"] = "2025-04-13";
    plan["phases"].push_back(third);
    open(std::move(plan));
    host->resize(600, 620);
    QCoreApplication::processEvents();
    const QImage image = host->grab().toImage();
    const QString dir = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
    ASSERT_TRUE(QDir().mkpath(dir));
    // The theme in the name keeps the two runs from overwriting each other. The pictures are for
    // looking at; the test itself judges the pixels sampled below.
    EXPECT_TRUE(image.save(dir + QStringLiteral("/timeline_rail_%1.png").arg(theme)));
    const QImage rail = panel->rail()->grab().toImage();
    EXPECT_TRUE(rail.save(dir + QStringLiteral("/timeline_rail_only_%1.png").arg(theme)));

    const qreal r = rail.devicePixelRatio();
    const std::vector<RailCard> placed = panel->rail()->placed_cards();
    ASSERT_EQ(placed.size(), 3u);
    // The image is in device pixels while card centres are in widget coordinates. At a ratio of 2,
    // the point (18, 50) is read at (36, 100).
    const auto at = [&](int x, int y) { return rail.pixelColor(int(x * r), int(y * r)).rgb(); };
    EXPECT_EQ(at(18, placed[1].cy), QColor(Qt::white).rgb()) << "the dot's fill stays white";
    // x = 32 lies on the connector, which spans 27 to 35, while x = 9 further down is the left
    // edge of the dot, where the ring is drawn.
    EXPECT_EQ(at(32, placed[1].cy), QColor(QStringLiteral("#E2E8F0")).rgb()) << "a collapsed card's connector";
    EXPECT_EQ(at(32, placed[0].cy), phase_color(0).rgb()) << "the expanded card's connector";
    EXPECT_EQ(at(9, placed[0].cy), phase_color(0).rgb()) << "the ring";
    // The inherited TearDown does not touch the style, so the light theme is put back here.
    install_app_style(qApp, QStringLiteral("light"));
}

// The generator turns the parameter into the test name's ending, giving "/light" and "/dark"
// instead of index numbers.
INSTANTIATE_TEST_SUITE_P(Themes, TimelineRailPictures, ::testing::Values("light", "dark"),
    [](const auto& info) { return std::string(info.param); });

} // namespace

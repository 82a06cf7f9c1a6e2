/*
 * Checks the layouts that wrap items like words in a line, first as pure functions and then as
 * real layouts. The placement functions take a rectangle, spacings and size hints and return
 * rectangles and a height, so tables of numbers can test them without widgets. The layout tests
 * then confirm that the same numbers come out of heightForWidth() and setGeometry(). Tile stands
 * in as a widget whose size hint the test chooses.
 */
#include "gui/kit/flow_layout.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace {

// One row of the table: hints and expected run in parallel, one corner per item, and height
// includes the margins.
struct PlacementCase {
    const char* name;
    int width;
    int margin;
    int spacing;
    std::vector<QSize> hints;
    std::vector<QPoint> expected;
    int height;
};

TEST(FlowPlacement, WrapsLikeText)
{
    // In the three-tile row the usable columns are 12 to 387. The second tile starts at 12 + 170 +
    // 10 = 192 and fits; the third would start at 372, so it wraps to y = 12 + 52 + 10 = 74. The
    // height is 74 + 52 + 12 = 138.
    const std::vector<PlacementCase> cases {
        { "50 + 50 in 100 wraps: ending on the last column counts as past it", 100, 0, 0, { { 50, 10 }, { 50, 10 } },
            { { 0, 0 }, { 0, 10 } }, 20 },
        { "50 + 49 in 100 share a line", 100, 0, 0, { { 50, 10 }, { 49, 10 } }, { { 0, 0 }, { 50, 0 } }, 10 },
        { "an over-wide item stays on its line; the next that fits wraps", 100, 0, 0,
            { { 30, 10 }, { 150, 12 }, { 30, 10 } }, { { 0, 0 }, { 30, 0 }, { 0, 12 } }, 22 },
        { "the first item is never moved down", 100, 0, 0, { { 150, 10 } }, { { 0, 0 } }, 10 },
        { "an empty hint takes no room but one spacing", 200, 0, 10, { { 20, 10 }, { 0, 0 }, { 20, 10 } },
            { { 0, 0 }, { 30, 0 }, { 40, 0 } }, 10 },
        { "an empty line does not wrap: an item of no height keeps the line open", 100, 0, 0, { { 60, 0 }, { 60, 10 } },
            { { 0, 0 }, { 60, 0 } }, 10 },
        { "three tiles of 170 x 52 in 400 with margins 12 and spacing 10", 400, 12, 10,
            { { 170, 52 }, { 170, 52 }, { 170, 52 } }, { { 12, 12 }, { 192, 12 }, { 12, 74 } }, 138 },
        { "no items: the margins alone", 400, 12, 10, {}, {}, 24 },
    };
    for (const PlacementCase& c : cases) {
        const QMargins margins(c.margin, c.margin, c.margin, c.margin);
        // The rectangle has height 0 because only its width limits the flow; the height is a
        // result.
        const bm::FlowPlacement p = bm::flow_placement(QRect(0, 0, c.width, 0), margins, c.spacing, c.spacing, c.hints);
        // Stops the test on a wrong count, since the loop below indexes both lists.
        ASSERT_EQ(p.rects.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(p.rects[i].topLeft(), c.expected[i]) << c.name << " item " << i;
            EXPECT_EQ(p.rects[i].size(), c.hints[i]) << c.name << " item " << i;
        }
        EXPECT_EQ(p.height, c.height) << c.name;
    }
}

// The corner moves with the rectangle, 5 + 2 = 7 and 40 + 3 = 43, while the height counts margins
// and content only and leaves out the offset of 40.
TEST(FlowPlacement, HeightIsMeasuredFromTheRectanglesTop)
{
    const bm::FlowPlacement p = bm::flow_placement(QRect(5, 40, 100, 0), QMargins(2, 3, 2, 4), 0, 0, { { 50, 10 } });
    EXPECT_EQ(p.rects.at(0).topLeft(), QPoint(7, 43));
    EXPECT_EQ(p.height, 3 + 10 + 4);
}

class Tile : public QWidget {
public:
    explicit Tile(QSize hint, QSize minimum = {})
        : m_hint(hint)
    {
        // A default QSize is -1 x -1 and therefore invalid, so a Tile made without a minimum keeps
        // QWidget's own.
        if (minimum.isValid())
            setMinimumSize(minimum);
    }
    QSize sizeHint() const override { return m_hint; }

private:
    QSize m_hint;
};

TEST(FlowLayout, PlacesWidgetsAndReportsItsHeightForAWidth)
{
    QWidget host;
    auto* layout = new bm::FlowLayout(&host);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setHorizontalSpacing(10);
    layout->setVerticalSpacing(10);
    std::vector<Tile*> tiles;
    for (int i = 0; i < 3; ++i) {
        // The minimums are 100 x 40, 101 x 39 and 102 x 38. The widest and the tallest belong to
        // different tiles, so the layout cannot get both numbers from one item.
        tiles.push_back(new Tile(QSize(170, 52), QSize(100 + i, 40 - i)));
        layout->addWidget(tiles.back());
    }

    EXPECT_TRUE(layout->hasHeightForWidth());
    EXPECT_EQ(layout->expandingDirections(), Qt::Orientations());
    EXPECT_EQ(layout->heightForWidth(400), 138);
    // In 600 the tiles end at 12 + 3 * 170 + 2 * 10 = 542, so one line is enough.
    EXPECT_EQ(layout->heightForWidth(600), 12 + 52 + 12);
    EXPECT_EQ(layout->minimumSize(), QSize(102 + 24, 40 + 24)) << "widest and tallest minimum, each on its own";
    EXPECT_EQ(layout->sizeHint(), layout->minimumSize());

    layout->setGeometry(QRect(0, 0, 400, 138));
    EXPECT_EQ(tiles[0]->geometry(), QRect(12, 12, 170, 52));
    EXPECT_EQ(tiles[1]->geometry(), QRect(192, 12, 170, 52));
    EXPECT_EQ(tiles[2]->geometry(), QRect(12, 74, 170, 52));
    EXPECT_EQ(layout->geometry(), QRect(0, 0, 400, 138));
}

TEST(FlowLayout, IndexesOutsideTheListGiveNoItemAndNegativeSpacingMeansTheLayoutsOwn)
{
    QWidget host;
    auto* layout = new bm::FlowLayout(&host);
    EXPECT_EQ(layout->horizontalSpacing(), 0);
    EXPECT_EQ(layout->verticalSpacing(), 0);
    layout->addWidget(new Tile(QSize(10, 10)));
    EXPECT_EQ(layout->count(), 1);
    EXPECT_EQ(layout->itemAt(1), nullptr);
    EXPECT_EQ(layout->itemAt(-1), nullptr);
    EXPECT_EQ(layout->takeAt(5), nullptr);
    EXPECT_NE(layout->itemAt(0), nullptr);

    layout->setSpacing(7);
    // A spacing of -1 means unset, so the value from setSpacing(), 7, shows through; the vertical
    // 3 stays as given.
    layout->setHorizontalSpacing(-1);
    layout->setVerticalSpacing(3);
    EXPECT_EQ(layout->horizontalSpacing(), 7);
    EXPECT_EQ(layout->verticalSpacing(), 3);

    // takeAt() hands the item to the caller. The widget is a separate object and has to be fetched
    // through the item before the item is deleted.
    QLayoutItem* item = layout->takeAt(0);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(layout->count(), 0);
    delete item->widget();
    delete item;
}

} // namespace

namespace {

struct HeadingCase {
    const char* name;
    int width;
    std::vector<QSize> chips;
    std::vector<QPoint> expected; // the chips' top-left corners
    int height;
};

// A heading of 100 x 30 with its chips, spacing 10.
TEST(HeadingPlacement, ChipsSitRightOfTheHeadingWhileTheyFitElseWrapBelowIt)
{
    // Heading, gaps and chips need 100 + 10 + 60 + 10 + 70 = 250. At 250 the chips start at 110
    // and 180, lowered by (30 - 20) / 2 = 5. At 249 they move to y = 30 + 10 = 40. At 120 they
    // need 140 themselves, so the second drops to 40 + 20 + 10 = 70 and the height becomes 90.
    const std::vector<HeadingCase> cases {
        { "exactly room: one line, chips right-aligned and centred on the line", 250, { { 60, 20 }, { 70, 20 } },
            { { 110, 5 }, { 180, 5 } }, 30 },
        { "wide: the chips keep to the right edge", 400, { { 60, 20 }, { 70, 20 } }, { { 260, 5 }, { 330, 5 } }, 30 },
        { "one pixel short: the chips go below the heading", 249, { { 60, 20 }, { 70, 20 } },
            { { 0, 40 }, { 70, 40 } }, 60 },
        { "narrower still: the chips wrap among themselves", 120, { { 60, 20 }, { 70, 20 } },
            { { 0, 40 }, { 0, 70 } }, 90 },
        { "no chips: the heading's line", 50, {}, {}, 30 },
    };
    for (const HeadingCase& c : cases) {
        const bm::HeadingPlacement p = bm::heading_placement(QRect(0, 0, c.width, 0), 10, 10, QSize(100, 30), c.chips);
        EXPECT_EQ(p.heading, QRect(0, 0, 100, 30)) << c.name;
        ASSERT_EQ(p.chips.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(p.chips[i].topLeft(), c.expected[i]) << c.name << " chip " << i;
            EXPECT_EQ(p.chips[i].size(), c.chips[i]) << c.name << " chip " << i;
        }
        EXPECT_EQ(p.height, c.height) << c.name;
    }
}

TEST(HeadingFlowLayout, ItsLeastWidthIsTheWidestItemAndItsHeightFollowsTheWidth)
{
    QWidget host;
    auto* layout = new bm::HeadingFlowLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* heading = new Tile({ 100, 30 });
    auto* chip = new Tile({ 120, 20 });
    layout->addWidget(heading);
    layout->addWidget(chip);
    // The minimum takes the widest and the tallest item, 120 and 30. The size hint is the one-line
    // form, 100 + 10 + 120 = 230, which is also the exact width at which the height changes from
    // 60 to 30.
    EXPECT_EQ(layout->minimumSize(), QSize(120, 30));
    EXPECT_EQ(layout->sizeHint(), QSize(230, 30));
    EXPECT_EQ(layout->heightForWidth(230), 30);
    EXPECT_EQ(layout->heightForWidth(229), 60);
    host.resize(180, 60);
    layout->setGeometry(QRect(0, 0, 180, 60));
    EXPECT_EQ(chip->geometry(), QRect(0, 40, 120, 20));
    // A hidden chip takes no room.
    chip->hide();
    EXPECT_EQ(layout->heightForWidth(100), 30);
    EXPECT_EQ(layout->minimumSize(), QSize(100, 30));
}

} // namespace

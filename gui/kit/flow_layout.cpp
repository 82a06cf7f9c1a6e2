/*
 * Computes rectangles for a layout's items in plain functions and then hands them to the items, so
 * measuring and placing follow the same arithmetic. A height query runs the placement on a
 * rectangle of zero height and keeps only the resulting height; setGeometry runs it on the real
 * rectangle and applies the result. Both layouts take their items from the list in the shared base
 * class, and the order of that list decides the order on screen. The heading layout falls back on
 * the flow filling once its single line gets too narrow.
 */
#include "gui/kit/flow_layout.h"

#include <QWidget>

#include <algorithm>

namespace bm {

FlowPlacement flow_placement(
    const QRect& rect, const QMargins& margins, int h_spacing, int v_spacing, const std::vector<QSize>& hints)
{
    // Only the position and width of the area are used below, so callers may pass a rectangle of
    // height 0.
    const QRect area = rect.marginsRemoved(margins);
    FlowPlacement out;
    out.rects.reserve(hints.size());
    int x = area.x();
    int y = area.y();
    int line_height = 0;
    for (const QSize& hint : hints) {
        const int w = hint.width();
        const bool ends_past_area = x + w > area.x() + area.width() - 1;
        // With an area 100 wide at x 0, spacing 10 and three items 40 wide, the second starts at
        // 50 and stays; the third would run from 100 to 140 and starts the next line.
        if (line_height > 0 && ends_past_area && w <= area.width()) {
            x = area.x();
            y += line_height + v_spacing;
            line_height = 0;
        }
        out.rects.emplace_back(QPoint(x, y), hint);
        x += w + h_spacing;
        line_height = std::max(line_height, hint.height());
    }
    // y began below the top margin, so that margin is already counted; without items the height is
    // just both vertical margins.
    out.height = y + line_height - rect.y() + margins.bottom();
    return out;
}

ItemListLayout::ItemListLayout(QWidget* parent)
    : QLayout(parent)
{
}

ItemListLayout::~ItemListLayout()
{
    // takeAt returns null once the list is empty, which ends the loop.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void ItemListLayout::addItem(QLayoutItem* item) { m_items.append(item); }

int ItemListLayout::count() const { return int(m_items.size()); }

QLayoutItem* ItemListLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem* ItemListLayout::takeAt(int index)
{
    // The item leaves the list, so the caller owns it from here on and the destructor no longer
    // deletes it.
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

FlowLayout::FlowLayout(QWidget* parent)
    : ItemListLayout(parent)
{
}

Qt::Orientations FlowLayout::expandingDirections() const { return {}; }

bool FlowLayout::hasHeightForWidth() const { return true; }

int FlowLayout::heightForWidth(int width) const { return do_layout(QRect(0, 0, width, 0), false); }

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    do_layout(rect, true);
}

QSize FlowLayout::sizeHint() const { return minimumSize(); }

QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem* item : m_items)
        size = size.expandedTo(item->minimumSize());
    // Widest and tallest item count separately: minimums of 80x20 and 50x30 give 80x30 before
    // margins. The height of several lines comes from heightForWidth instead.
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setHorizontalSpacing(int spacing) { m_h_spacing = spacing; }

void FlowLayout::setVerticalSpacing(int spacing) { m_v_spacing = spacing; }

// The field starts at 0, which counts as set, so spacing() applies only after a negative value was
// given.
int FlowLayout::horizontalSpacing() const { return m_h_spacing >= 0 ? m_h_spacing : spacing(); }

int FlowLayout::verticalSpacing() const { return m_v_spacing >= 0 ? m_v_spacing : spacing(); }

int FlowLayout::do_layout(const QRect& rect, bool place) const
{
    std::vector<QSize> hints;
    hints.reserve(m_items.size());
    for (const QLayoutItem* item : m_items)
        hints.push_back(item->sizeHint());
    const FlowPlacement placement
        = flow_placement(rect, contentsMargins(), horizontalSpacing(), verticalSpacing(), hints);
    // The placement holds one rectangle per hint in list order, so both lists share the index.
    if (place)
        for (qsizetype i = 0; i < m_items.size(); ++i)
            m_items.at(i)->setGeometry(placement.rects.at(size_t(i)));
    return placement.height;
}

// ---- Heading with chips -------------------------------------------------------------------------------------

HeadingPlacement heading_placement(const QRect& rect, int h_spacing, int v_spacing, const QSize& heading,
    const std::vector<QSize>& chips)
{
    HeadingPlacement out;
    int chips_width = 0;
    int chips_height = 0;
    for (const QSize& chip : chips) {
        chips_width += chip.width();
        chips_height = std::max(chips_height, chip.height());
    }
    // The guard matters because size() is unsigned and subtracting 1 from zero would wrap around.
    if (!chips.empty())
        chips_width += h_spacing * int(chips.size() - 1);
    // An exact fit still counts as one line: a heading of 100, two chips of 40 and spacing 8 need
    // 100 + 8 + 88 = 196.
    const bool one_line = chips.empty() || heading.width() + h_spacing + chips_width <= rect.width();
    if (one_line) {
        const int line = std::max(heading.height(), chips_height);
        out.heading = QRect(QPoint(rect.x(), rect.y() + (line - heading.height()) / 2), heading);
        // Starts the chips so that the last one ends at the right edge: in a width of 240, chips
        // 88 wide in total start at 152.
        int x = rect.x() + rect.width() - chips_width;
        for (const QSize& chip : chips) {
            out.chips.emplace_back(QPoint(x, rect.y() + (line - chip.height()) / 2), chip);
            x += chip.width() + h_spacing;
        }
        out.height = line;
        return out;
    }
    out.heading = QRect(rect.topLeft(), heading);
    const int top = heading.height() + v_spacing;
    const FlowPlacement below = flow_placement(
        QRect(rect.x(), rect.y() + top, rect.width(), 0), QMargins(), h_spacing, v_spacing, chips);
    out.chips = below.rects;
    // The flow height is measured from the lowered rectangle, so the heading's line and the gap
    // are added back.
    out.height = top + below.height;
    return out;
}

HeadingFlowLayout::HeadingFlowLayout(QWidget* parent)
    : ItemListLayout(parent)
{
}

Qt::Orientations HeadingFlowLayout::expandingDirections() const { return Qt::Horizontal; }

bool HeadingFlowLayout::hasHeightForWidth() const { return true; }

HeadingPlacement HeadingFlowLayout::place_in(const QRect& rect) const
{
    QSize heading;
    std::vector<QSize> chips;
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        const QLayoutItem* item = m_items.at(i);
        // A hidden widget takes no room; its rectangle is kept empty.
        const QSize hint = item->isEmpty() ? QSize(0, 0) : item->sizeHint();
        if (i == 0)
            heading = hint;
        else if (!item->isEmpty())
            chips.push_back(hint);
    }
    const QMargins m = contentsMargins();
    HeadingPlacement placed = heading_placement(rect.marginsRemoved(m), spacing(), spacing(), heading, chips);
    // heading_placement saw only the area inside the margins, so its height lacks them.
    placed.height += m.top() + m.bottom();
    return placed;
}

int HeadingFlowLayout::heightForWidth(int width) const { return place_in(QRect(0, 0, width, 0)).height; }

void HeadingFlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const HeadingPlacement placed = place_in(rect);
    // Counts shown chips separately from the items, since place_in leaves hidden ones out; both
    // loops must skip the same items or chips get each other's rectangles.
    std::size_t chip = 0;
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        QLayoutItem* item = m_items.at(i);
        if (i == 0)
            item->setGeometry(placed.heading);
        else if (!item->isEmpty() && chip < placed.chips.size())
            item->setGeometry(placed.chips.at(chip++));
    }
}

QSize HeadingFlowLayout::sizeHint() const
{
    int width = 0;
    int height = 0;
    int shown = 0;
    for (const QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        width += item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
        ++shown;
    }
    const QMargins m = contentsMargins();
    // The width for everything on one line; the maximum keeps the spacing from going negative when
    // nothing is shown.
    return QSize(width + spacing() * std::max(0, shown - 1) + m.left() + m.right(), height + m.top() + m.bottom());
}

// Uses size hints rather than the items' own minimums, because the placement gives each shown item
// its full hint.
QSize HeadingFlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem* item : m_items)
        if (!item->isEmpty())
            size = size.expandedTo(item->sizeHint());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

} // namespace bm

#include "gui/kit/flow_layout.h"

#include <QWidget>

#include <algorithm>

namespace bm {

FlowPlacement flow_placement(
    const QRect& rect, const QMargins& margins, int h_spacing, int v_spacing, const std::vector<QSize>& hints)
{
    const QRect area = rect.marginsRemoved(margins);
    FlowPlacement out;
    out.rects.reserve(hints.size());
    int x = area.x();
    int y = area.y();
    int line_height = 0;
    for (const QSize& hint : hints) {
        const int w = hint.width();
        const bool ends_past_area = x + w > area.x() + area.width() - 1;
        if (line_height > 0 && ends_past_area && w <= area.width()) {
            x = area.x();
            y += line_height + v_spacing;
            line_height = 0;
        }
        out.rects.emplace_back(QPoint(x, y), hint);
        x += w + h_spacing;
        line_height = std::max(line_height, hint.height());
    }
    out.height = y + line_height - rect.y() + margins.bottom();
    return out;
}

FlowLayout::FlowLayout(QWidget* parent)
    : QLayout(parent)
{
}

FlowLayout::~FlowLayout()
{
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { m_items.append(item); }

int FlowLayout::count() const { return int(m_items.size()); }

QLayoutItem* FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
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
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setHorizontalSpacing(int spacing) { m_h_spacing = spacing; }

void FlowLayout::setVerticalSpacing(int spacing) { m_v_spacing = spacing; }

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
    if (place)
        for (qsizetype i = 0; i < m_items.size(); ++i)
            m_items.at(i)->setGeometry(placement.rects.at(size_t(i)));
    return placement.height;
}

} // namespace bm

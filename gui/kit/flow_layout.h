// Layouts that wrap their items onto further lines like text: FlowLayout, so a grid of week tiles never needs a
// horizontal scroll bar, and HeadingFlowLayout, so a heading's chips move below it instead of being cut.
#pragma once

#include <QLayout>
#include <QList>
#include <QMargins>
#include <QRect>
#include <QSize>

#include <vector>

namespace bm {

struct FlowPlacement {
    std::vector<QRect> rects; // one per item, each exactly its size hint
    int height = 0; // from the rectangle's top to the last line's bottom plus the bottom margin
};

// The line filling of FlowLayout, for a rectangle, contents margins, spacings and the items' size hints. A new
// line starts before an item when the line already has height, the item would reach past the area's last
// column, and the item fits the area's width at all (an over-wide item stays on its line and overflows).
FlowPlacement flow_placement(
    const QRect& rect, const QMargins& margins, int h_spacing, int v_spacing, const std::vector<QSize>& hints);

// The list of items a layout of its own keeps (QLayout leaves storing them to its subclasses); owns them.
class ItemListLayout : public QLayout {
public:
    explicit ItemListLayout(QWidget* parent = nullptr);
    ~ItemListLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

protected:
    QList<QLayoutItem*> m_items;
};

class FlowLayout : public ItemListLayout {
    Q_OBJECT

public:
    explicit FlowLayout(QWidget* parent = nullptr);

    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;

    // A negative spacing stands for the layout's own spacing().
    void setHorizontalSpacing(int spacing);
    void setVerticalSpacing(int spacing);
    int horizontalSpacing() const;
    int verticalSpacing() const;

private:
    int do_layout(const QRect& rect, bool place) const;

    int m_h_spacing = 0;
    int m_v_spacing = 0;
};

// The lines of HeadingFlowLayout for a rectangle: the heading at the left, its chips right-aligned on the same
// line (each centred on the line's height) while heading, spacings and chips fit the width; else the heading
// alone on the first line and the chips below it, filled as FlowLayout fills its lines.
struct HeadingPlacement {
    QRect heading;
    std::vector<QRect> chips;
    int height = 0;
};
HeadingPlacement heading_placement(const QRect& rect, int h_spacing, int v_spacing, const QSize& heading,
    const std::vector<QSize>& chips);

// The first item added is the heading, every further one a chip. The least width is the wider of the heading
// and the widest chip, so nothing is cut at any width the layout gets.
class HeadingFlowLayout : public ItemListLayout {
    Q_OBJECT

public:
    explicit HeadingFlowLayout(QWidget* parent = nullptr);

    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;

private:
    HeadingPlacement place_in(const QRect& rect) const;
};

} // namespace bm

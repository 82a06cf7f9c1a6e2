/*
 * Keeps the whole text apart from the shortened one that QLabel shows, and cuts it afresh from the
 * whole on each setText() and resize, so widening brings text back.
 */
#include "gui/shell/elided_label.h"

#include <QResizeEvent>

namespace bm {

ElidedLabel::ElidedLabel(QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
}

void ElidedLabel::setText(const QString& text)
{
    m_full_text = text;
    setToolTip(text);
    elide();
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide()
{
    const int width = contentsRect().width();
    QLabel::setText(width <= 0 ? m_full_text : fontMetrics().elidedText(m_full_text, Qt::ElideMiddle, width));
}

} // namespace bm

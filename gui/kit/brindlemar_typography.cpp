#include "gui/kit/brindlemar_typography.h"

#include <QStyle>
#include <QWidget>

namespace bm {

void set_typo(QWidget* widget, const QString& level)
{
    if (!widget)
        return;
    widget->setProperty("typo", level);
    // Property selectors are matched at polish time. A widget never styled takes its level with its first polish
    // (its show, or the first size hint that asks); a styled one is re-styled now.
    if (widget->testAttribute(Qt::WA_WState_Polished)) {
        if (QStyle* style = widget->style()) {
            style->unpolish(widget);
            style->polish(widget);
        }
    }
    widget->update();
}

} // namespace bm

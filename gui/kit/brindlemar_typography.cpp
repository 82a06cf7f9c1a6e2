#include "gui/kit/brindlemar_typography.h"

#include <QStyle>
#include <QWidget>

namespace bm {

void set_typo(QWidget* widget, const QString& level)
{
    if (!widget)
        return;
    widget->setProperty("typo", level);
    // Property selectors are matched at polish time: re-polish so the sheet's level rules apply now.
    if (QStyle* style = widget->style()) {
        // A widget never styled has nothing to undo.
        if (widget->testAttribute(Qt::WA_WState_Polished))
            style->unpolish(widget);
        style->polish(widget);
    }
    widget->update();
}

} // namespace bm

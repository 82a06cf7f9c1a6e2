/*
 * Sets the object name at construction, before a first polish can read it.
 */
#include "gui/kit/danger_button.h"

namespace bm {

DangerButton::DangerButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent)
{
    setObjectName(QStringLiteral("Danger"));
    setCursor(Qt::PointingHandCursor);
}

} // namespace bm

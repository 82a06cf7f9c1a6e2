#include "gui/kit/cursor_policy.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QTabBar>

namespace bm {

namespace {

constexpr auto FILTER_NAME = "_bm_hand_cursor_filter";

// Sees every event of the application; only Enter, Leave and EnabledChange of buttons and tab bars matter, so
// the cheap tests come first and nothing is ever consumed.
class HandCursorFilter : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::Enter && type != QEvent::Leave && type != QEvent::EnabledChange)
            return false;
        if (!watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (!qobject_cast<QAbstractButton*>(widget) && !qobject_cast<QTabBar*>(widget))
            return false;
        if (widget->property("bm_no_hand_cursor").toBool())
            return false;
        update_cursor(widget, type);
        return false;
    }

private:
    // Only the arrow and the pointing hand are swapped; a cursor of any other shape belongs to the widget.
    static void update_cursor(QWidget* widget, QEvent::Type type)
    {
        const Qt::CursorShape shape = widget->cursor().shape();
        const bool shows_hand = shape == Qt::PointingHandCursor;
        const bool shows_arrow = shape == Qt::ArrowCursor;
        switch (type) {
        case QEvent::Enter:
            if (widget->isEnabled() && shows_arrow)
                widget->setCursor(Qt::PointingHandCursor);
            else if (!widget->isEnabled() && shows_hand)
                widget->setCursor(Qt::ArrowCursor);
            break;
        case QEvent::EnabledChange:
            if (widget->isEnabled() && widget->underMouse() && shows_arrow)
                widget->setCursor(Qt::PointingHandCursor);
            else if (!widget->isEnabled() && shows_hand)
                widget->setCursor(Qt::ArrowCursor);
            break;
        case QEvent::Leave:
            if (shows_hand)
                widget->setCursor(Qt::ArrowCursor);
            break;
        default:
            break;
        }
    }
};

} // namespace

void install_hand_cursor_policy(QApplication* app)
{
    if (!app || app->findChild<QObject*>(QLatin1String(FILTER_NAME), Qt::FindDirectChildrenOnly))
        return;
    auto* filter = new HandCursorFilter(app);
    filter->setObjectName(QLatin1String(FILTER_NAME));
    app->installEventFilter(filter);
}

} // namespace bm

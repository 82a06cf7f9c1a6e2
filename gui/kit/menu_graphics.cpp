/*
 * Fills a QMenu with ordinary widgets: each add function builds a row and wraps it in a
 * QWidgetAction that the menu lists. A hover row also has a QAction of its own, which stays out of
 * the menu's list and acts as its model: text changes on it flow to the row's label, and a click
 * on the row triggers it. The look is left to the style sheet, which can match the `role` and
 * `hover` properties set here.
 */
#include "gui/kit/menu_graphics.h"

#include <QAction>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <QWidgetAction>

namespace bm {

namespace {

QLabel* row_label(const QString& text, const char* role, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Set so that markup in a name, such as "<b>", is shown as typed and not rendered.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setProperty("role", QLatin1String(role));
    // A label without text interaction leaves mouse events unhandled, so a click on the text
    // reaches the row's mouseReleaseEvent.
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

void append_row(QMenu* menu, QWidget* row)
{
    // Ownership runs in a chain: the menu owns the QWidgetAction, which takes over the row, so all
    // of them go with the menu.
    auto* action = new QWidgetAction(menu);
    action->setDefaultWidget(row);
    menu->addAction(action);
}

} // namespace

MenuHeaderRow::MenuHeaderRow(const QString& text, QWidget* parent)
    : QWidget(parent)
    , m_label(row_label(text, "menuHeaderText", this))
{
    setProperty("role", QStringLiteral("menuHeader"));
    // A plain QWidget subclass paints a style sheet background only with this attribute.
    setAttribute(Qt::WA_StyledBackground, true);
    setEnabled(false);
    setCursor(Qt::ArrowCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 6);
    layout->setSpacing(6);
    layout->addWidget(m_label, 1);
}

void MenuHeaderRow::setText(const QString& text) { m_label->setText(text); }

QString MenuHeaderRow::text() const { return m_label->text(); }

MenuHoverRow::MenuHoverRow(QMenu* menu, QAction* action, const QString& right_text, bool enabled,
    std::function<void()> on_trigger, QWidget* parent)
    : QWidget(parent)
    , m_menu(menu)
    , m_action(action)
    , m_on_trigger(std::move(on_trigger))
    , m_text(row_label(action ? action->text() : QString(), "menuRowText", this))
    , m_right(row_label(right_text, "menuRowRight", this))
{
    setProperty("role", QStringLiteral("menuRow"));
    setProperty("hover", QStringLiteral("false"));
    setAttribute(Qt::WA_StyledBackground, true);
    setEnabled(enabled);
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumHeight(34);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(10);
    layout->addWidget(m_text, 1);
    m_right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(m_right);
    m_right->setVisible(!right_text.isEmpty());
    // `changed` also fires for other properties of the action, hence the comparison before the
    // label is touched. Only the text is followed.
    if (action)
        connect(action, &QAction::changed, this, [this] {
            if (m_action && m_action->text() != m_text->text())
                setText(m_action->text());
        });
}

void MenuHoverRow::setText(const QString& text) { m_text->setText(text); }

void MenuHoverRow::setRightText(const QString& text)
{
    m_right->setText(text);
    m_right->setVisible(!text.isEmpty());
}

QString MenuHoverRow::text() const { return m_text->text(); }

QString MenuHoverRow::rightText() const { return m_right->text(); }

void MenuHoverRow::set_hover(bool hover)
{
    setProperty("hover", hover ? QStringLiteral("true") : QStringLiteral("false"));
    try {
        // A changed dynamic property does not restyle a widget by itself; unpolish and polish make
        // the style sheet rules match anew.
        style()->unpolish(this);
        style()->polish(this);
        update();
    } catch (...) {
    }
}

void MenuHoverRow::enterEvent(QEnterEvent* event)
{
    if (isEnabled())
        set_hover(true);
    QWidget::enterEvent(event);
}

void MenuHoverRow::leaveEvent(QEvent* event)
{
    // Reset without asking isEnabled(), so a row disabled under the pointer does not stay
    // highlighted.
    set_hover(false);
    QWidget::leaveEvent(event);
}

void MenuHoverRow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !isEnabled()) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // The row may go with its menu while the handlers run; keep what is needed.
    const QPointer<QAction> action = m_action;
    // A copy, since the member would go with the row. If the action is deleted during the close,
    // its QPointer turns null and the trigger is skipped, while this callback still runs.
    const std::function<void()> on_trigger = m_on_trigger;
    try {
        if (m_menu)
            m_menu->close();
    } catch (...) {
    }
    try {
        if (action)
            action->trigger();
    } catch (...) {
    }
    try {
        if (on_trigger)
            on_trigger();
    } catch (...) {
    }
    event->accept();
}

MenuSeparatorRow::MenuSeparatorRow(QWidget* parent)
    : QFrame(parent)
{
    setProperty("role", QStringLiteral("menuSeparator"));
    setFrameShape(QFrame::NoFrame);
    setFixedHeight(1);
    // A menu leaves out widget rows whose size is empty; the menu stretches the row to its width.
    setMinimumWidth(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

MenuHeaderRow* add_menu_header(QMenu* menu, const QString& text)
{
    auto* header = new MenuHeaderRow(text, menu);
    append_row(menu, header);
    return header;
}

QAction* add_menu_row(
    QMenu* menu, const QString& text, const QString& right_text, bool enabled, std::function<void()> on_trigger)
{
    auto* action = new QAction(text, menu);
    // Both sides get the flag: the row ignores clicks, and a disabled action does nothing when
    // triggered from elsewhere.
    action->setEnabled(enabled);
    append_row(menu, new MenuHoverRow(menu, action, right_text, enabled, std::move(on_trigger), menu));
    return action;
}

void add_menu_separator(QMenu* menu) { append_row(menu, new MenuSeparatorRow(menu)); }

} // namespace bm

/*
 * Shows a bounded whole number between a minus and a plus button. Clicks and outside callers both
 * go through setValue(), which clamps, stores and then redraws through show_value(), so number and
 * button states stay in step.
 */
#include "gui/coaching/day_stepper.h"

#include "gui/kit/brindlemar_typography.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include <algorithm>

namespace bm {

// The maximum is raised to the minimum when it lies below, because std::clamp needs ordered
// bounds: 5 and 3 become 5 to 5. The value is clamped from the parameters, since m_value is
// initialised before the bound members.
DayStepper::DayStepper(const QString& label, int value, int minimum, int maximum, QWidget* parent)
    : QFrame(parent)
    , m_value(std::clamp(value, minimum, std::max(minimum, maximum)))
    , m_minimum(minimum)
    , m_maximum(std::max(minimum, maximum))
{
    setObjectName(QStringLiteral("Stepper"));
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(10, 8, 10, 8);
    lay->setSpacing(8);

    m_label = new QLabel(label, this);
    set_typo(m_label, TYPO_LABEL);
    lay->addWidget(m_label);
    lay->addSpacing(6);

    m_minus = new QPushButton(QStringLiteral("\u2013"), this);
    m_plus = new QPushButton(QStringLiteral("+"), this);
    for (QPushButton* button : { m_minus, m_plus }) {
        button->setObjectName(QStringLiteral("StepperBtn"));
        button->setCursor(Qt::PointingHandCursor);
    }
    m_value_label = new QLabel(this);
    m_value_label->setObjectName(QStringLiteral("StepperValue"));
    m_value_label->setAlignment(Qt::AlignCenter);
    set_typo(m_value_label, TYPO_LABEL);
    // Room for the widest value, so the buttons do not move while the value changes: measured in the level's
    // font, which the label has once styled.
    m_value_label->style()->polish(m_value_label);
    m_value_label->setMinimumWidth(m_value_label->fontMetrics().horizontalAdvance(QString::number(m_maximum)) + 8);
    lay->addWidget(m_minus);
    lay->addWidget(m_value_label);
    lay->addWidget(m_plus);

    connect(m_minus, &QPushButton::clicked, this, [this] { setValue(m_value - 1); });
    connect(m_plus, &QPushButton::clicked, this, [this] { setValue(m_value + 1); });
    // Called directly, because setValue() returns early for an unchanged value and would leave the
    // label empty.
    show_value();
}

void DayStepper::setValue(int value)
{
    const int clamped = std::clamp(value, m_minimum, m_maximum);
    if (clamped == m_value)
        return;
    m_value = clamped;
    show_value();
}

void DayStepper::set_label(const QString& text) { m_label->setText(text); }

void DayStepper::show_value()
{
    m_value_label->setText(QString::number(m_value));
    // A button is off at its own bound: at 0 with a minimum of 0, only plus can be pressed.
    m_minus->setEnabled(m_value > m_minimum);
    m_plus->setEnabled(m_value < m_maximum);
}

} // namespace bm

/*
 * A row of minus button, centred value and plus button whose clicks and outside calls go through
 * setValue. That method clamps, stores, redraws and then emits, so the number, the button states
 * and the signal agree.
 */
#include "gui/athlete/stepper_int.h"

#include "gui/kit/brindlemar_typography.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <utility>

namespace bm {

StepperInt::StepperInt(QWidget* parent)
    : QWidget(parent)
{
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("Stepper"));
    frame->setProperty("variant", QStringLiteral("mini"));
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(6);

    auto make_button = [frame](const QString& text) {
        auto* button = new QPushButton(text, frame);
        button->setObjectName(QStringLiteral("StepperBtn"));
        button->setProperty("variant", QStringLiteral("mini"));
        button->setFixedSize(28, 28);
        // Keeps Enter in a surrounding dialog from pressing a stepper button.
        button->setAutoDefault(false);
        return button;
    };
    m_minus = make_button(QStringLiteral("\u2013"));
    m_label = new QLabel(frame);
    m_label->setObjectName(QStringLiteral("StepperValue"));
    m_label->setProperty("variant", QStringLiteral("mini"));
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setFixedWidth(38);
    set_typo(m_label, TYPO_LABEL);
    m_plus = make_button(QStringLiteral("+"));
    row->addWidget(m_minus);
    row->addWidget(m_label, 1);
    row->addWidget(m_plus);
    outer->addWidget(frame);

    connect(m_minus, &QPushButton::clicked, this, [this] { setValue(m_value - 1); });
    connect(m_plus, &QPushButton::clicked, this, [this] { setValue(m_value + 1); });

    // Has to follow the creation of the label and buttons, because refresh_display uses them
    // without a null check.
    setRange(0, 100);
    setValue(0);
    refresh_display();
}

void StepperInt::setRange(int minimum, int maximum)
{
    // std::clamp needs its lower bound not to exceed the upper one. With a value of 50,
    // setRange(10, 0) becomes 0 to 10, the value moves to 10 and valueChanged(10) is emitted.
    if (minimum > maximum)
        std::swap(minimum, maximum);
    m_minimum = minimum;
    m_maximum = maximum;
    setValue(m_value);
    refresh_display();
}

void StepperInt::setValue(int value)
{
    const int clamped = std::clamp(value, m_minimum, m_maximum);
    // No signal for an unchanged value, but the buttons may need new states because the bounds can
    // have moved.
    if (clamped == m_value) {
        refresh_display();
        return;
    }
    m_value = clamped;
    refresh_display();
    emit valueChanged(m_value);
}

void StepperInt::refresh_display()
{
    // Zero is drawn as blank when it is the minimum; in a range of 1 to 5 the minimum shows as
    // "1".
    m_label->setText(m_value == m_minimum && m_minimum == 0 ? QString() : QString::number(m_value));
    m_minus->setEnabled(m_value > m_minimum);
    m_plus->setEnabled(m_value < m_maximum);
}

} // namespace bm

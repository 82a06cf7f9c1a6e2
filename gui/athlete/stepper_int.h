// The integer stepper of the athlete page's nutrition counts: a minus button, the value and a plus button.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace bm {

class StepperInt : public QWidget {
    Q_OBJECT

public:
    explicit StepperInt(QWidget* parent = nullptr);

    // Reversed bounds are swapped; the value is clamped into the new range (emitting when that moves it).
    void setRange(int minimum, int maximum);
    // Clamps `value` into the range; emits valueChanged only when the stored value changes.
    void setValue(int value);
    int value() const noexcept { return m_value; }
    int minimum() const noexcept { return m_minimum; }
    int maximum() const noexcept { return m_maximum; }

    QPushButton* minus_button() const noexcept { return m_minus; }
    QPushButton* plus_button() const noexcept { return m_plus; }
    QLabel* value_label() const noexcept { return m_label; }

signals:
    void valueChanged(int value);

private:
    void refresh_display();

    int m_minimum = 0;
    int m_maximum = 100;
    int m_value = 0;
    QPushButton* m_minus;
    QLabel* m_label;
    QPushButton* m_plus;
};

} // namespace bm

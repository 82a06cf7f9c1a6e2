// A whole-number stepper of the coaching page: a label, a minus button, the value and a plus button.
#pragma once

#include <QFrame>
#include <QString>

class QLabel;
class QPushButton;

namespace bm {

// Holds a value between a minimum and a maximum. It has no signal of its own: whoever needs to know of a change
// listens to its buttons, whose clicks change the value first.
class DayStepper : public QFrame {
    Q_OBJECT

public:
    DayStepper(const QString& label, int value, int minimum, int maximum, QWidget* parent = nullptr);

    int value() const noexcept { return m_value; }
    // Clamps to the bounds; a value equal to the current one changes nothing.
    void setValue(int value);
    void set_label(const QString& text);

    QLabel* label() const noexcept { return m_label; }
    QLabel* value_label() const noexcept { return m_value_label; }
    QPushButton* minus_button() const noexcept { return m_minus; }
    QPushButton* plus_button() const noexcept { return m_plus; }

private:
    void show_value();

    int m_value;
    int m_minimum;
    int m_maximum;
    QLabel* m_label = nullptr;
    QLabel* m_value_label = nullptr;
    QPushButton* m_minus = nullptr;
    QPushButton* m_plus = nullptr;
};

} // namespace bm

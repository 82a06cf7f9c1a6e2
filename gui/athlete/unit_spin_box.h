// Spin boxes that show their unit after the value and a single blank at their minimum.
//
// The unit is part of the text the box makes (textFromValue), not a suffix set after a change: a value set
// while the box's signals are blocked shows its unit too. Typed text may carry the unit or not.
#pragma once

#include <QDoubleSpinBox>
#include <QSpinBox>

namespace bm {

class UnitSpinBox : public QSpinBox {
    Q_OBJECT

public:
    // `unit` with its leading blank (" W").
    explicit UnitSpinBox(const QString& unit, QWidget* parent = nullptr);
    const QString& unit() const noexcept { return m_unit; }

protected:
    QString textFromValue(int value) const override;
    int valueFromText(const QString& text) const override;
    QValidator::State validate(QString& input, int& pos) const override;

private:
    QString m_unit;
};

class UnitDoubleSpinBox : public QDoubleSpinBox {
    Q_OBJECT

public:
    explicit UnitDoubleSpinBox(const QString& unit, QWidget* parent = nullptr);
    const QString& unit() const noexcept { return m_unit; }

protected:
    QString textFromValue(double value) const override;
    double valueFromText(const QString& text) const override;
    QValidator::State validate(QString& input, int& pos) const override;

private:
    QString m_unit;
};

// `text` without a trailing `unit` (with or without its blank) and the white space around it.
QString strip_unit(const QString& text, const QString& unit);

} // namespace bm

/*
 * Keeps the unit inside the text of integer and decimal spin boxes: textFromValue appends it,
 * while valueFromText and validate take it off through strip_unit before the base class sees the
 * text.
 */
#include "gui/athlete/unit_spin_box.h"

#include <algorithm>

namespace bm {

QString strip_unit(const QString& text, const QString& unit)
{
    QString core = text.trimmed();
    const QString bare = unit.trimmed();
    // Compares without the unit's blank and without regard to case: for " W", both "250 W" and
    // "250w" give "250".
    if (!bare.isEmpty() && core.endsWith(bare, Qt::CaseInsensitive))
        core.chop(bare.size());
    return core.trimmed();
}

UnitSpinBox::UnitSpinBox(const QString& unit, QWidget* parent)
    : QSpinBox(parent)
    , m_unit(unit)
{
    // A blank rather than an empty string, since Qt treats an empty special text as none and would
    // show the number.
    setSpecialValueText(QStringLiteral(" "));
}

QString UnitSpinBox::textFromValue(int value) const
{
    const QString number = QSpinBox::textFromValue(value);
    return value == minimum() ? number : number + m_unit;
}

int UnitSpinBox::valueFromText(const QString& text) const { return QSpinBox::valueFromText(strip_unit(text, m_unit)); }

QValidator::State UnitSpinBox::validate(QString& input, int& pos) const
{
    if (input == specialValueText())
        return QValidator::Acceptable;
    QString core = strip_unit(input, m_unit);
    // The base class checks copies, so the typed text stays as it is. The cursor is held inside
    // the shorter text: position 5 in "250 W" becomes 3.
    int core_pos = std::min(pos, int(core.size()));
    return QSpinBox::validate(core, core_pos);
}

UnitDoubleSpinBox::UnitDoubleSpinBox(const QString& unit, QWidget* parent)
    : QDoubleSpinBox(parent)
    , m_unit(unit)
{
    setSpecialValueText(QStringLiteral(" "));
}

QString UnitDoubleSpinBox::textFromValue(double value) const
{
    const QString number = QDoubleSpinBox::textFromValue(value);
    return value == minimum() ? number : number + m_unit;
}

double UnitDoubleSpinBox::valueFromText(const QString& text) const
{
    return QDoubleSpinBox::valueFromText(strip_unit(text, m_unit));
}

QValidator::State UnitDoubleSpinBox::validate(QString& input, int& pos) const
{
    if (input == specialValueText())
        return QValidator::Acceptable;
    QString core = strip_unit(input, m_unit);
    int core_pos = std::min(pos, int(core.size()));
    return QDoubleSpinBox::validate(core, core_pos);
}

} // namespace bm

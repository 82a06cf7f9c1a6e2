// The plan read model: the questions every view asks of the open plan (name, period, weeks of a phase,
// nutrition of a week, trainings of a day, the text of a week), answered over the live plan document.
#pragma once

#include "core/json_io.h"

#include <QDate>
#include <QString>

#include <optional>
#include <stdexcept>

namespace bm {

// A plan date that cannot be read; `what()` is "empty date" for blank text.
class DateParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The date reader of every plan date: "YYYY-MM-DD..." with the rest ignored and impossible days clamped into
// the month, else a full ISO 8601 date or date-time (basic form, week and ordinal dates, time and offset);
// see parse_plan_date in core/utils.h. Throws DateParseError.
QDate parse_date(const QString& text);
QDate parse_date(const Json* value);
std::optional<QDate> try_parse_date(const QString& text) noexcept;
std::optional<QDate> try_parse_date(const Json* value) noexcept;

} // namespace bm

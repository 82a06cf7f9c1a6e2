/*
 * Reads plan dates from text or JSON through parse_plan_date, with a throwing and an
 * optional-returning form of each.
 */
#include "gui/brindlemar_model.h"

#include "core/utils.h"

namespace bm {

// ---- Dates ---------------------------------------------------------------------------------------------

QDate parse_date(const QString& text)
{
    if (is_blank_text(text))
        throw DateParseError("empty date");
    if (auto d = parse_plan_date(text))
        return *d;
    throw DateParseError("invalid date: '" + ss(py_strip(text)) + "'");
}

QDate parse_date(const Json* value)
{
    // A null pointer is read as empty text.
    return parse_date(value ? qs(text_of(value)) : QString());
}

std::optional<QDate> try_parse_date(const QString& text) noexcept
{
    return parse_plan_date(text);
}

std::optional<QDate> try_parse_date(const Json* value) noexcept
{
    // Turning the JSON value into text may throw, which would end the program in a noexcept
    // function.
    try {
        return value ? parse_plan_date(qs(text_of(value))) : std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace bm

// Typography levels: a label's (and some buttons' and plain-text edits') size, weight and colour, chosen by
// the dynamic property `typo` and styled by the application style sheet.
#pragma once

#include <QLatin1String>
#include <QString>

class QWidget;

namespace bm {

inline constexpr QLatin1String TYPO_H1 { "h1" }; // labels, 22pt, 800
inline constexpr QLatin1String TYPO_H2 { "h2" }; // labels, 14pt, 800
inline constexpr QLatin1String TYPO_LABEL { "label" }; // labels, push and tool buttons, 10pt, 600
inline constexpr QLatin1String TYPO_BODY { "body" }; // labels, 10pt, 400
inline constexpr QLatin1String TYPO_SMALL { "small" }; // labels, push and tool buttons, plain-text edits, 9pt, 400
inline constexpr QLatin1String TYPO_MUTED { "muted" }; // labels, 9pt, 400, always in the muted colour

// Gives `widget` the typography level `level`. A widget already styled is restyled at once, so a change on a
// shown widget shows; a fresh one takes the level with its first polish (its show, or the first size hint that
// asks), so it is styled once. Code that reads a fresh widget's font itself polishes it first.
void set_typo(QWidget* widget, const QString& level);

} // namespace bm

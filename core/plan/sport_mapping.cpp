/*
 * Maps free sport text onto the rows of SPORT_SPECS. Every lookup goes through normalize_sport
 * first, so raw text and canonical keys are accepted alike, and unknown sports give nullptr or an
 * empty text.
 */
#include "core/plan/sport_mapping.h"

#include "core/base/utils.h"

#include <algorithm>

namespace bm {

// size() counts UTF-16 units, and this emoji takes a surrogate pair. The index is a position, so
// reordering the table would check another row.
static_assert(SPORT_SPECS[4].emoji.size() == 2, "one code point, no variation selector");

QString normalize_sport(const QString& raw)
{
    QString text = py_strip(raw).toLower();
    if (text.isEmpty())
        return {};
    // Each character is replaced singly, so "a - b" becomes "a___b".
    for (QChar& c : text)
        if (c == u'-' || c == u' ')
            c = u'_';
    // All keys are compared before any synonym, so a key cannot be claimed by another row's
    // synonym.
    for (const SportSpec& spec : SPORT_SPECS)
        if (spec.key == text)
            return text;
    for (const SportSpec& spec : SPORT_SPECS)
        if (std::find(spec.synonyms.begin(), spec.synonyms.end(), text) != spec.synonyms.end())
            return spec.key.toString();
    return text;
}

QString normalize_sport(const Json* raw) { return normalize_sport(raw ? qtext_of(*raw) : QString()); }

const SportSpec* find_sport_spec(const QString& raw_or_key)
{
    const QString key = normalize_sport(raw_or_key);
    for (const SportSpec& spec : SPORT_SPECS)
        if (spec.key == key)
            return &spec;
    return nullptr;
}

bool is_supported_sport(const QString& raw_or_key) { return find_sport_spec(raw_or_key) != nullptr; }

QString sport_emoji(const QString& raw_or_key)
{
    const SportSpec* spec = find_sport_spec(raw_or_key);
    return spec ? spec->emoji.toString() : QString();
}

QString sport_icon_svg_rel(const QString& raw_or_key)
{
    const SportSpec* spec = find_sport_spec(raw_or_key);
    return spec ? spec->icon_svg_rel.toString() : QString();
}

QStringList iter_supported_sports()
{
    QStringList keys;
    for (const SportSpec& spec : SPORT_SPECS)
        keys << spec.key.toString();
    return keys;
}

} // namespace bm

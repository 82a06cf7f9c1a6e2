// The six canonical sports with their icon, emoji and synonyms, and the mapping of free sport text onto them.
#pragma once

#include "core/base/json_text.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <span>

namespace bm {

// One canonical sport. The table is a compile-time constant: its texts are views of static literals.
struct SportSpec {
    QStringView key;
    QStringView icon_svg_rel; // relative to the folder of the program's own files: "assets/<key>.svg"
    QStringView emoji; // shown where no icon can be drawn
    std::span<const QStringView> synonyms; // further spellings, already normalised (lower case)
};

namespace sport_synonyms {
inline constexpr QStringView run[] = { u"running", u"laufen", u"lauf" };
inline constexpr QStringView ride[] = { u"bike", u"cycling", u"rad", u"radfahren" };
inline constexpr QStringView swim[] = { u"swimming", u"schwimmen", u"schwimm" };
inline constexpr QStringView row[] = { u"rowing", u"rudern", u"ruder" };
inline constexpr QStringView strength_training[] = { u"strength", u"kraft", u"krafttraining", u"gym" };
inline constexpr QStringView hike[] = { u"hiking", u"wandern", u"wander", u"wandert", u"wanderung" };
} // namespace sport_synonyms

// The canonical sports in display order.
inline constexpr std::array<SportSpec, 6> SPORT_SPECS = { {
    { u"run", u"assets/run.svg", u"\U0001F3C3", sport_synonyms::run },
    { u"ride", u"assets/ride.svg", u"\U0001F6B4", sport_synonyms::ride },
    { u"swim", u"assets/swim.svg", u"\U0001F3CA", sport_synonyms::swim },
    { u"row", u"assets/row.svg", u"\U0001F6A3", sport_synonyms::row },
    // Without a variation selector, so it stays one code point.
    { u"strength_training", u"assets/strength_training.svg", u"\U0001F3CB", sport_synonyms::strength_training },
    { u"hike", u"assets/hike.svg", u"\U0001F97E", sport_synonyms::hike },
} };

// The display order of per-sport badges: the table's order.
inline constexpr std::array<QStringView, 6> SPORT_ORDER
    = { u"run", u"ride", u"swim", u"row", u"strength_training", u"hike" };

// The canonical key for a sport text ("Laufen" -> "run", "Strength Training" -> "strength_training"), else the
// text trimmed, lower-cased and with every blank and "-" turned into "_" ("Mountain Bike" -> "mountain_bike");
// empty for an absent or blank value.
QString normalize_sport(const QString& raw);
QString normalize_sport(const Json* raw);

// The table row of a sport text or key, or nullptr when it names no canonical sport.
const SportSpec* find_sport_spec(const QString& raw_or_key);

// Whether the text names one of the canonical sports.
bool is_supported_sport(const QString& raw_or_key);
// The sport's emoji or icon path; empty for anything that is no canonical sport.
QString sport_emoji(const QString& raw_or_key);
QString sport_icon_svg_rel(const QString& raw_or_key);
// The canonical keys in table order.
QStringList iter_supported_sports();

} // namespace bm

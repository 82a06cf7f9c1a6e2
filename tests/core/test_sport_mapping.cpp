/*
 * Pins how free sport text becomes a normalised key, and how that key leads to an emoji, an icon
 * path and a table row. Raw text goes through normalize_sport first; the lookups in the second
 * test also take free text such as "Laufen" and give an empty string outside the table. The last
 * test walks the tables themselves, so order, icon paths and synonyms have to agree with the same
 * keys.
 */
#include "core/plan/sport_mapping.h"

#include <gtest/gtest.h>

using namespace bm;

TEST(SportMapping, FreeTextMapsOntoTheCanonicalKeys)
{
    // Trimming and lower-casing come before the synonym match, and an inner blank or hyphen turns
    // into an underscore. "Radfahren" is a synonym of ride, while "Rad fahren" becomes rad_fahren
    // and stays a sport of its own.
    const std::pair<const char*, const char*> rows[] = {
        { "Wandern", "hike" },
        { "Wanderung", "hike" },
        { "Strength Training", "strength_training" },
        { "Strength-Training", "strength_training" },
        { "Krafttraining", "strength_training" },
        { "Gym", "strength_training" },
        { "Rad", "ride" },
        { "Radfahren", "ride" },
        { "bike", "ride" },
        { "Laufen", "run" },
        { "  SWIM \t", "swim" },
        { "Rudern", "row" },
        // Unknown sports keep a stable key of their own.
        { "Rad fahren", "rad_fahren" },
        { "Mountain Bike", "mountain_bike" },
        { "E-Bike", "e_bike" },
        { "Cross  Country", "cross__country" }, // each blank on its own
        { "Yoga", "yoga" },
        { "", "" },
        { "   ", "" },
    };
    for (const auto& [raw, key] : rows)
        EXPECT_EQ(normalize_sport(QString::fromUtf8(raw)), QString::fromUtf8(key)) << raw;
    EXPECT_EQ(normalize_sport(static_cast<const Json*>(nullptr)), QString());
    // A JSON number is read by its text, so 5 gives "5", while a null pointer gives the empty key.
    const Json number(5);
    EXPECT_EQ(normalize_sport(&number), QStringLiteral("5"));
}

TEST(SportMapping, OnlyCanonicalSportsHaveEmojiAndIcon)
{
    EXPECT_EQ(sport_emoji(QStringLiteral("gym")), QString::fromUcs4(U"\U0001F3CB"));
    // QString counts UTF-16 units, and U+1F3CB needs a surrogate pair.
    EXPECT_EQ(sport_emoji(QStringLiteral("gym")).size(), 2); // one code point, no variation selector
    EXPECT_EQ(sport_emoji(QStringLiteral("Laufen")), QString::fromUcs4(U"\U0001F3C3"));
    EXPECT_EQ(sport_icon_svg_rel(QStringLiteral("Hiking")), QStringLiteral("assets/hike.svg"));
    EXPECT_EQ(sport_emoji(QStringLiteral("yoga")), QString());
    EXPECT_EQ(sport_icon_svg_rel(QStringLiteral("yoga")), QString());
    EXPECT_FALSE(is_supported_sport(QStringLiteral("E-Bike")));
    EXPECT_TRUE(is_supported_sport(QStringLiteral("Strength Training")));
}

TEST(SportMapping, TableKeepsItsOrderAndShape)
{
    const QStringList order = { QStringLiteral("run"), QStringLiteral("ride"), QStringLiteral("swim"),
        QStringLiteral("row"), QStringLiteral("strength_training"), QStringLiteral("hike") };
    EXPECT_EQ(iter_supported_sports(), order);
    for (size_t i = 0; i < SPORT_ORDER.size(); ++i)
        EXPECT_EQ(SPORT_ORDER[i], order.at(qsizetype(i)));
    for (const SportSpec& spec : SPORT_SPECS) {
        EXPECT_EQ(spec.icon_svg_rel, QStringLiteral("assets/") + spec.key.toString() + QStringLiteral(".svg"));
        // Compares addresses: the lookup has to return the row inside SPORT_SPECS, not a copy of
        // it.
        EXPECT_EQ(find_sport_spec(spec.key.toString()), &spec);
        // Synonyms are stored normalised, and none of them normalises into another row.
        for (QStringView synonym : spec.synonyms)
            EXPECT_EQ(normalize_sport(synonym.toString()), spec.key) << synonym.toString().toStdString();
    }
}

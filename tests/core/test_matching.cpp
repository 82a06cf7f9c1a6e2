/*
 * Checks, row by row, when an event's external id counts as belonging to a plan: it equals the
 * plan's uid, or it starts with the legacy prefix followed by that uid. The entered uid is trimmed
 * first, the external id is taken as it stands.
 */
#include "core/intervals/matching.h"

#include <gtest/gtest.h>

using namespace bm;

TEST(Matching, AnEventBelongsToAPlanByItsUidOrTheLegacyPrefix)
{
    // The external id is a Json value because it may be a number or null; neither matches, not
    // even 5 against "5".
    const struct {
        const char* name;
        Json ext;
        const char* uid;
        bool match;
    } rows[] = {
        { "the uid itself", "abc-1", "abc-1", true },
        { "the entered uid is trimmed", "abc-1", "  abc-1 ", true },
        { "legacy form", "icu_sync:plan:abc-1", "abc-1", true },
        { "legacy form with more behind it", "icu_sync:plan:abc-1|w2", "abc-1", true },
        { "the external id is not trimmed", "abc-1 ", "abc-1", false },
        { "another uid with the same start", "abc-12", "abc-1", false },
        { "the uid inside another text", "x:abc-1", "abc-1", false },
        { "blank uid matches nothing", "", "  ", false },
        { "empty external id", "", "abc-1", false },
        { "a number is no external id", 5, "5", false },
        { "null", nullptr, "abc-1", false },
    };
    for (const auto& row : rows)
        EXPECT_EQ(matches_plan_external_id(row.ext, QString::fromLatin1(row.uid)), row.match) << row.name;
    EXPECT_EQ(legacy_plan_external_id(QStringLiteral(" u ")), QStringLiteral("icu_sync:plan:u"));
}

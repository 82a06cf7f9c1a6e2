// The form values of a fetched Intervals profile: lookups, readings and the plausible ranges.
#include "core/athlete/athlete_profile_fields.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace bm;

namespace {

// Json::parse throws on malformed text, so a typo in a row ends the test there instead of passing
// as an empty profile.
ProfileFormValues of(const char* text) { return profile_form_values(Json::parse(text)); }

} // namespace

// All three fields are compared for every row, so a height row also proves that no weight or FTP
// turns up beside it.
TEST(ProfileFormValues, HeightWeightAndFtpTakeOnlyPlausibleValues)
{
    struct Case {
        const char* profile;
        std::optional<double> height, weight;
        std::optional<int> ftp;
    };
    // A height of 1.82 is taken as metres and gives 182 cm, while 182 stays as it is. The nested
    // icuWeight of 64.5 wins over the top-level weight of 80. Halves round to the even number:
    // 250.5 gives 250 and 251.5 gives 252. Implausible values, such as a weight of 15 or an FTP of
    // 2500, come back empty rather than clamped.
    const Case cases[] = {
        { R"({"height": 1.82})", 182.0, {}, {} },
        { R"({"height": 182})", 182.0, {}, {} },
        { R"({"height": 0})", {}, {}, {} },
        { R"({"height": 260})", {}, {}, {} },
        { R"({"height": "1,75"})", 175.0, {}, {} },
        { R"({"stats": {"deep": {"icuWeight": 64.5}}, "weight": 80})", {}, 64.5, {} },
        { R"({"weight": 15})", {}, {}, {} },
        { R"({"weight": 340})", {}, 340.0, {} },
        { R"({"sportSettings": [{"types": ["Run"], "ftp": 300}, {"types": [" ride "], "ftp": 250.5}]})", {}, {}, 250 },
        { R"({"sportSettings": [{"types": "Ride", "ftp": 251.5}]})", {}, {}, 252 },
        { R"({"sportSettings": [{"types": ["Ride"], "ftp": 0}]})", {}, {}, {} },
        { R"({"sportSettings": [{"types": ["Ride"], "ftp": 2500}]})", {}, {}, {} },
        { R"({"raw": {"sportSettings": [{"types": ["Ride"], "ftp": "240"}]}})", {}, {}, 240 },
        { R"({"height": "tall", "icu_weight": null, "weight_kg": "abc"})", {}, {}, {} },
    };
    for (const Case& c : cases) {
        const ProfileFormValues v = of(c.profile);
        EXPECT_EQ(v.height_cm, c.height) << c.profile;
        EXPECT_EQ(v.weight_kg, c.weight) << c.profile;
        EXPECT_EQ(v.ftp, c.ftp) << c.profile;
    }
}

TEST(ProfileFormValues, GenderNameAndEmail)
{
    EXPECT_EQ(of(R"({"sex": "f"})").gender_word, QStringLiteral("Frau"));
    EXPECT_EQ(of(R"({"sex": " FEMALE "})").gender_word, QStringLiteral("Frau"));
    EXPECT_EQ(of(R"({"gender": "Mann"})").gender_word, QStringLiteral("Mann"));
    EXPECT_EQ(of(R"({"gender": "x"})").gender_word, QStringLiteral("Divers"));
    EXPECT_EQ(of(R"({"sex": "robot"})").gender_word, std::nullopt);
    // The containers come before the keys: the record's `sex` wins over `athlete.gender`.
    EXPECT_EQ(of(R"({"sex": "m", "athlete": {"gender": "f"}})").gender_word, QStringLiteral("Mann"));
    // Without a gender at the top level, `athlete` is searched before `profile`, so the "f" wins.
    EXPECT_EQ(of(R"({"athlete": {"gender": "f"}, "profile": {"sex": "m"}})").gender_word, QStringLiteral("Frau"));
    // A blank name counts as missing, so the next key is tried and its text trimmed.
    EXPECT_EQ(of(R"({"name": "  ", "fullName": " Ada L. "})").name, QStringLiteral("Ada L."));
    EXPECT_EQ(of(R"({"email": " "})").email, std::nullopt);
    EXPECT_EQ(profile_form_values(Json::array()).name, std::nullopt);
}

TEST(ProfileFormValues, BirthdayForms)
{
    // Noon local time, about 6.4e11 in milliseconds and 6.4e8 in seconds. Both rows use the same
    // key, so only the size of the number tells the units apart.
    const qint64 noon_ms = QDateTime(QDate(1990, 5, 17), QTime(12, 0)).toMSecsSinceEpoch();
    struct Case {
        std::string profile;
        std::optional<QDate> date;
    };
    // A slashed date is read day first, so 03/04 is 3 April; 12/31 has no month 31 and falls back
    // to month first. 31.02.1990 yields nothing instead of rolling over into March.
    const Case cases[] = {
        { R"({"birthday": "1990-05-17T00:00:00+02:00"})", QDate(1990, 5, 17) },
        { R"({"icu_date_of_birth": "17.05.1990"})", QDate(1990, 5, 17) },
        { R"({"dob": "03/04/1990"})", QDate(1990, 4, 3) },
        { R"({"dob": "12/31/1990"})", QDate(1990, 12, 31) },
        { R"({"dob": "1990/05/17"})", QDate(1990, 5, 17) },
        { R"({"dateOfBirth": {"year": 1990, "month": 5, "day": 17}})", QDate(1990, 5, 17) },
        { R"({"birthDate": )" + std::to_string(noon_ms) + "}", QDate(1990, 5, 17) },
        { R"({"birthDate": )" + std::to_string(noon_ms / 1000) + "}", QDate(1990, 5, 17) },
        { R"({"deep": {"deeper": {"birth_day": "1990-05-17"}}})", QDate(1990, 5, 17) },
        { R"({"birthday": "31.02.1990"})", std::nullopt },
        { R"({"birthday": "soon"})", std::nullopt },
        { R"({"a": {"b": {"c": {"d": {"birthday": "1990-05-17"}}}}})", std::nullopt }, // below depth 3
    };
    for (const Case& c : cases)
        EXPECT_EQ(profile_form_values(Json::parse(c.profile)).birthday, c.date) << c.profile;
}

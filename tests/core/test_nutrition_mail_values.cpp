// What the nutrition mail says and to whom: the recipient rule, the athlete filled from the cached extras, the
// height, weight and language rules, the 61 values under a pinned de_DE locale, the week key against Python's
// own ISO calendar, the web links and their escaping, and the shipped templates' placeholders.
#include "core/nutrition/nutrition_mail_values.h"

#include "core/base/locale_format.h"
#include "core/nutrition/nutrition_mailer.h"
#include "tests/support/test_files.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

using namespace bm;

namespace {

const QString UID = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");

Json parse(const char* text) { return parse_json(text); }

} // namespace

TEST(NutritionMailRecipient, TheOwnAthleteFirstThenTheFirstRosterEntryWithTheIdAndAnAddress)
{
    // Each row is a configuration, the id asked for and the address expected, where empty text
    // means no recipient. Addresses come back trimmed. In the roster row with five entries the
    // text entry and the two without an address are skipped, and the fourth, found through its
    // profile id, wins over the fifth. The blank id must find nothing although the configured
    // athlete_id is blank as well.
    const struct {
        const char* name;
        const char* cfg;
        const char* id;
        const char* to;
    } rows[] = {
        { "the own athlete",
            R"({"intervals": {"athlete_id": "i42", "athlete_profile": {"email": " own@example.org "}}})", "i42",
            "own@example.org" },
        { "the own id from the profile",
            R"({"intervals": {"athlete_id": "", "athlete_profile": {"id": "i42", "email": "own@example.org"}}})", "i42",
            "own@example.org" },
        { "the own profile without an address, the roster's",
            R"({"intervals": {"athlete_id": "i42", "athlete_profile": {"email": " "}},
                "coaching_slots": {"athletes": [{"athlete_id": "i42", "athlete_profile": {"email": "roster@example.org"}}]}})",
            "i42", "roster@example.org" },
        { "an entry without an address is passed over, ids by id and profile id",
            R"({"coaching_slots": {"athletes": ["kein Eintrag", {"athlete_id": "i77"}, {"id": "i77", "athlete_profile": {"email": ""}},
                {"athlete_profile": {"id": "i77", "email": "second@example.org"}}, {"athlete_id": "i77", "athlete_profile": {"email": "third@example.org"}}]}})",
            "i77", "second@example.org" },
        { "a numeric id",
            R"({"coaching_slots": {"athletes": [{"athlete_id": 77, "athlete_profile": {"email": "n@example.org"}}]}})",
            "77", "n@example.org" },
        { "no match", R"({"intervals": {"athlete_id": "i42", "athlete_profile": {"email": "own@example.org"}}})", "i43",
            "" },
        { "a blank id", R"({"intervals": {"athlete_id": "", "athlete_profile": {"email": "own@example.org"}}})", " ",
            "" },
        { "an address that is no text", R"({"intervals": {"athlete_id": "i42", "athlete_profile": {"email": 42}}})",
            "i42", "" },
    };
    for (const auto& row : rows)
        EXPECT_EQ(nutrition_mail_recipient(parse(row.cfg), QString::fromUtf8(row.id)), QString::fromUtf8(row.to))
            << row.name;
}

TEST(NutritionMailAthlete, TheExtrasFillOnlyWhatIsMissingOrEmptyAndTheIdComesFromTheLegacyObjectToo)
{
    // Holds one field of each kind that counts as missing: empty text, an empty array and null.
    // "Experte" and "Pilze" are filled, so the cache must not replace them, and meals_per_day 0 is
    // a value too, not a gap.
    const Json plan_athlete = parse(R"({"athlete_id": "i42", "profession": "", "level": "Experte", "notes": [],
        "ai_comments": null, "nutrition": {"diet_type": "", "dislikes": "Pilze", "meals_per_day": 0}})");
    // Kept to show that the merge works on a copy and leaves the plan's own record alone.
    const Json before = plan_athlete;
    // The cache is keyed by athlete id. Its payload offers a value for each gap, competing values
    // for the filled fields, and an email that must not reach the record.
    const Json cfg = parse(R"({"athlete_extras_cache": {"entries": {"i42": {"payload": {
        "profession": "Lehrerin", "level": "Einsteiger", "notes": ["n"], "ai_comments": "x", "email": "x@example.org",
        "profession_activity": "sitzend",
        "nutrition": {"diet_type": "vegan", "dislikes": "Oliven", "style": "asian", "meals_per_day": 3}}}}}})");
    // The nutrition object is merged field by field, not replaced as a whole: diet_type and style
    // come from the cache while dislikes and meals_per_day stay from the plan.
    const Json record = athlete_record_with_extras(plan_athlete, cfg, mail_athlete_id(plan_athlete));
    EXPECT_EQ(record, parse(R"({"athlete_id": "i42", "profession": "Lehrerin", "level": "Experte", "notes": ["n"],
        "ai_comments": "x", "nutrition": {"diet_type": "vegan", "dislikes": "Pilze", "meals_per_day": 0, "style": "asian"},
        "profession_activity": "sitzend"})"));
    EXPECT_EQ(plan_athlete, before);

    // A blank athlete_id does not count, so the id under "intervals" is used, trimmed from " i9 "
    // to "i9".
    EXPECT_EQ(
        mail_athlete_id(parse(R"({"athlete_id": " ", "intervals": {"athlete_id": " i9 "}})")), QStringLiteral("i9"));
    // An id without a cache entry leaves the record as it was.
    EXPECT_EQ(athlete_record_with_extras(plan_athlete, cfg, QStringLiteral("i43")), plan_athlete);
    // An athlete that is no object gives an empty object, so callers can go on reading fields from
    // the result.
    EXPECT_EQ(athlete_record_with_extras(Json("kein Objekt"), cfg, QString()), Json::object());
}

TEST(NutritionMailValues, HeightWeightAndLanguageRules)
{
    // Athlete data goes before profile data, and an empty height_cm falls through to the profile.
    // Small numbers are read as metres even when the unit says cm: "1,75" gives 175. Halves go to
    // the even neighbour, so 180.5 gives 180 and 181.5 gives 182. Inches are not converted, and
    // zero or a boolean gives empty text. In height_cm a "CM" behind the number is dropped, but
    // "1,80 m" stays as written.
    const struct {
        const char* athlete;
        const char* profile;
        const char* height;
    } heights[] = {
        { "{}", R"({"height": 1.8, "height_units": "M"})", "180" },
        { "{}", R"({"height": 1.8})", "180" },
        { "{}", R"({"height": 180})", "180" },
        { "{}", R"({"height": "1,75", "height_units": "cm"})", "175" },
        { "{}", R"({"height": 180.5})", "180" },
        { "{}", R"({"height": 181.5, "height_units": "centimeters"})", "182" },
        { "{}", R"({"height": 70, "height_units": "in"})", "70" },
        { "{}", R"({"height": 0})", "" },
        { "{}", R"({"height": true})", "" },
        { R"({"height_cm": 180.5})", R"({"height": 1.9})", "180" },
        { R"({"height_cm": "180 CM"})", "{}", "180" },
        { R"({"height_cm": "1,80 m"})", "{}", "1,80 m" },
        { R"({"height_cm": ""})", R"({"height": 1.7})", "170" },
    };
    for (const auto& row : heights)
        EXPECT_EQ(mail_height_cm(parse(row.athlete), parse(row.profile)), QString::fromUtf8(row.height))
            << row.athlete << " " << row.profile;

    // Weights are rounded to one decimal and a trailing ".0" is dropped, so 68.0000001 gives "68".
    // A decimal comma is read, but the output has a point: "70,5" becomes "70.5". A null
    // icu_weight passes on to weight. With an empty icu_weight and a weight of 0 the result is
    // empty text, although icuWeight holds 80.
    const struct {
        const char* athlete;
        const char* profile;
        const char* weight;
    } weights[] = {
        { R"({"weight_kg": 72.0})", "{}", "72" },
        { R"({"weight_kg": 72.45})", "{}", "72.5" },
        { R"({"weight_kg": "72 KG"})", "{}", "72" },
        { "{}", R"({"icu_weight": 68.0000001})", "68" },
        { "{}", R"({"icu_weight": null, "weight": "70,5"})", "70.5" },
        { "{}", R"({"icu_weight": "", "weight": 0, "icuWeight": 80})", "" },
        { "{}", "{}", "" },
    };
    for (const auto& row : weights)
        EXPECT_EQ(mail_weight_kg(parse(row.athlete), parse(row.profile)), QString::fromUtf8(row.weight))
            << row.athlete << " " << row.profile;

    // The code is the part before the first underscore or hyphen, in lower case; empty text gives
    // German.
    for (const auto& [lang, code] : { std::pair { "pt_BR", "pt" }, { "pt-BR", "pt" }, { "DE", "de" }, { "", "de" },
             { "zh_Hant-TW", "zh" }, { "en", "en" } })
        EXPECT_EQ(mail_language(QString::fromUtf8(lang)), QString::fromUtf8(code)) << lang;
}

namespace {

// Asks Python for the ISO year and week, so the expected key comes from a calendar independent of
// the code under test. The test therefore needs python3 on the search path.
QString python_week_key(const QDate& day)
{
    QProcess python;
    // The script goes over as one argument without a shell, so its quotes need no escaping. The
    // chained calls fill %1, %2 and %3 in order with year, month and day.
    python.start(QStringLiteral("python3"),
        { QStringLiteral("-c"),
            QStringLiteral(
                "import datetime; y, w, _ = datetime.date(%1, %2, %3).isocalendar(); print(f'{y}-KW{w:02d}')")
                .arg(day.year())
                .arg(day.month())
                .arg(day.day()) });
    // A Python that cannot start, hangs for 20 seconds or fails gives a text that equals no week
    // key, so the caller's comparison fails and shows the cause.
    if (!python.waitForFinished(20000) || python.exitCode() != 0)
        return QStringLiteral("<python failed>");
    return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
}

// A week from Monday 30 December 2024 with a training, a nutrition week and a race.
Json mail_plan()
{
    // The top-level "event" is a decoy: plan name and event date must come from event_A. Likewise
    // the week's remarks come from manual_infos, with blanks around the text to show that it is
    // trimmed, and not from the description.
    return parse(R"({
        "plan": {"uid": "0f8fad5b-d9cb-469f-a165-70867728950e", "start_date": "2024-12-30", "end_date": "2025-01-05",
                 "event_A": {"name": "Neujahrslauf", "date": "2025-01-05"}},
        "event": {"name": "nicht dieser", "date": "2099-01-01"},
        "phases": [{"id": "p1", "type": "base_1", "name": "Grundlage", "start_date": "2024-12-30", "end_date": "2025-01-05",
            "trainings": [{"id": "t1", "date": "2024-12-31", "name": "Locker", "sport": "run", "duration": 40}],
            "nutrition": [{"start_date": "2024-12-30", "end_date": "2025-01-05", "description": "Beschreibung",
                           "manual_infos": {"text": "  <b>x</b> "}, "days": []}]}]})");
}

} // namespace

TEST(NutritionMailValues, AllSixtyOneUnderAPinnedGermanLocale)
{
    // Pins both the locale and the pattern, so the expected 30.12.24 does not depend on the locale
    // data installed. It has to stay alive for the calls further down.
    const ScopedSystemDateLocale locale(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("dd.MM.yy"));
    const PlanModel model = plan_model_from_raw(std::make_shared<Json>(mail_plan()));
    // Takes the model by address, so the model must outlive each call that uses this input.
    NutritionMailInput input;
    input.model = &model;
    input.week = make_week_ref(QStringLiteral("p1"), QDate(2024, 12, 30), QDate(2025, 1, 5));
    // Several fields carry odd forms on purpose: blanks around the name, a number as text, a
    // negative fraction, and a switch given as 1 instead of true. The profile below has a name as
    // well, which must lose to the athlete's.
    input.athlete = parse(R"({"name": " Lena ", "sex": "Frau", "birthdate": "1990-05-01", "height_cm": 168,
        "profession": "Lehrerin", "work_activity": "stehend",
        "nutrition": {"diet_type": "vegan", "style": "", "primary_goal": "health", "dislikes": "Pilze",
            "preferences": "Linsen", "meat_per_week": "2.9", "fish_per_week": -1.5, "remarks": "Viel trinken",
            "character_hearty": true, "character_quick": 1, "character_light": false,
            "secondary_muscle": true, "secondary_health": true}})");
    input.profile = parse(R"({"name": "aus dem Profil", "icu_weight": 61.25})");
    input.server_base = QStringLiteral("https://bm.example.org/base/");
    input.plan_uid = UID;

    const NamedValues values = nutrition_mail_values(input);
    // The set drops duplicates, so the count of 61 also shows that no key is listed twice.
    // Comparing whole sets then catches both a missing value and an extra one.
    QSet<QString> expected_keys;
    for (const char* key : NUTRITION_MAIL_VALUE_KEYS)
        expected_keys.insert(QString::fromUtf8(key));
    EXPECT_EQ(expected_keys.size(), 61);
    EXPECT_EQ(QSet<QString>(values.keyBegin(), values.keyEnd()), expected_keys);

    // Fixed texts for this input. Week dates follow the pinned pattern, while birthdate and event
    // date stay in ISO form. The weight 61.25 is an exact tie and gives 61.2. The weekly counts
    // are cut towards zero: "2.9" gives 2 and -1.5 gives -1. 31 December 2024 is a Tuesday, shown
    // with its English short name despite the German locale.
    const std::map<QString, QString> expected {
        { "mail_subject", "Nutrition plan KW 01 (30.12.24 – 05.01.25)" },
        { "mail_text_intro", "Attached is your nutrition plan as a PDF for the period 30.12.24 to 05.01.25." },
        { "mail_lang", "de" },
        { "selected_week", "KW 01 (30.12.24 – 05.01.25)" },
        { "week_start", "30.12.24" },
        { "week_end", "05.01.25" },
        { "athlete_name", "Lena" },
        { "athlete_gender", "Frau" },
        { "athlete_birthdate", "1990-05-01" },
        { "athlete_height_cm", "168" },
        { "athlete_weight_kg", "61.2" },
        { "profession", "Lehrerin" },
        { "activity_level", "stehend" },
        { "diet_type", "vegan" },
        { "style", "" },
        { "character", "Deftig, Schnell" },
        { "dislikes", "Pilze" },
        { "preferences", "Linsen" },
        { "meat_per_week", "2" },
        { "fish_per_week", "-1" },
        { "nutrition_primary", "health" },
        { "nutrition_secondary", "Muskelaufbau, Gesund bleiben" },
        { "week_trainings", "Tue: Locker (run, 40)" },
        { "nutrition_remarks", "<b>x</b>\nViel trinken" },
        { "plan_name", "Neujahrslauf" },
        { "event_date", "2025-01-05" },
        { "LOGO_SRC", "" },
    };
    for (const auto& [key, text] : expected)
        EXPECT_EQ(values.value(key), text) << key.toStdString();

    // The full base, the ISO week key as Python's calendar gives it.
    const QString key = python_week_key(QDate(2024, 12, 30));
    // The Monday lies in December 2024, but its week belongs to ISO year 2025. A key built from
    // the calendar year would name the wrong folder.
    EXPECT_EQ(key, QStringLiteral("2025-KW01"));
    // The server base already ends in a slash, and the address must not get a second one.
    const QString folder
        = QStringLiteral("https://bm.example.org/base/weeks/") + UID + QLatin1Char('/') + key + QLatin1Char('/');
    // One argument fills all three %1 places, since QString::arg replaces each occurrence of the
    // lowest marker.
    EXPECT_EQ(values.value(QStringLiteral("web_links_text")),
        QStringLiteral("\nWeb links:\nWeek menu: %1index.html\nBring! shopping list (first half): %1bring-first.html\n"
                       "Bring! shopping list (second half): %1bring-second.html\n")
            .arg(folder));
    const QString html = values.value(QStringLiteral("web_links_html"));
    // Each address is expected twice as a complete quoted href, so a truncated or extended address
    // would not be counted.
    for (const char* page : { "index.html", "bring-first.html", "bring-second.html" })
        EXPECT_EQ(html.count(QStringLiteral("href=\"") + folder + QLatin1String(page) + QLatin1Char('"')), 2) << page;
    for (const char* colour : { "bgcolor=\"#0f172a\"", "bgcolor=\"#2563eb\"", "bgcolor=\"#0ea5e9\"" })
        EXPECT_TRUE(html.contains(QLatin1String(colour))) << colour;
    EXPECT_EQ(html.count(QStringLiteral("role=\"presentation\"")), 4);

    // Without a UID or a server no links form.
    for (const auto& [base, uid] :
        { std::pair { QStringLiteral("https://bm.example.org"), QString() }, { QString(), UID } }) {
        // The rest of the input stays as above, so the missing links can be put down to these two
        // fields alone.
        input.server_base = base;
        input.plan_uid = uid;
        const NamedValues without = nutrition_mail_values(input);
        EXPECT_EQ(without.value(QStringLiteral("web_links_html")), QString());
        EXPECT_EQ(without.value(QStringLiteral("web_links_text")), QString());
    }
}

TEST(NutritionMailValues, TheHtmlFormEscapesEveryValueButTheReadyMadeLinksWhoseAddressesAreEscapedThemselves)
{
    // The base holds an ampersand and double quotes, the characters that matter inside an HTML
    // attribute. 10 February 2025 is the Monday of ISO week 7, hence the folder 2025-KW07.
    const NutritionWebLinks links
        = nutrition_web_links(QStringLiteral("https://bm.example.org/?a=1&b=\"2\""), UID, QDate(2025, 2, 10), nullptr);
    EXPECT_TRUE(links.html.contains(QStringLiteral("?a=1&amp;b=&quot;2&quot;/weeks/")));
    // An unescaped quote would end the href attribute in the middle of the address.
    EXPECT_FALSE(links.html.contains(QStringLiteral("b=\"2")));
    // The plain text form keeps the address as entered, because entities would be shown literally
    // there.
    EXPECT_TRUE(
        links.text.contains(QStringLiteral("?a=1&b=\"2\"/weeks/") + UID + QStringLiteral("/2025-KW07/index.html")));

    NamedValues raw;
    raw.insert(QStringLiteral("nutrition_remarks"), QStringLiteral("<b>x</b> & 'y'"));
    // This value is markup whose addresses are already escaped. A second pass would turn its tags
    // into visible text and &amp; into &amp;amp;.
    raw.insert(QStringLiteral("web_links_html"), links.html);
    const NamedValues html = html_escaped_mail_values(raw);
    EXPECT_EQ(
        html.value(QStringLiteral("nutrition_remarks")), QStringLiteral("&lt;b&gt;x&lt;/b&gt; &amp; &#x27;y&#x27;"));
    EXPECT_EQ(html.value(QStringLiteral("web_links_html")), links.html);
}

TEST(NutritionMailTemplates, ShippedTemplatesUseOnlyTheSixtyOneValuesAndCarryTheSubject)
{
    QSet<QString> known;
    NamedValues filled;
    for (const char* key : NUTRITION_MAIL_VALUE_KEYS) {
        known.insert(QString::fromUtf8(key));
        // Gives each known key the same visible text, so whatever is still in braces after
        // rendering was not filled.
        filled.insert(QString::fromUtf8(key), QStringLiteral("v"));
    }
    // Accepts blanks inside the braces and keys of letters, digits and underscores. It is kept
    // apart from the renderer, so the test sees the placeholders as they stand in the file.
    static const QRegularExpression placeholder(QStringLiteral(R"(\{\{\s*([A-Za-z0-9_]+)\s*\}\})"));
    for (const char* name : { "nutrition_mail_template.html", "nutrition_mail_template.txt" }) {
        SCOPED_TRACE(name);
        const QString path = QStringLiteral(BRINDLEMAR_SOURCE_DIR "/instructions/") + QLatin1String(name);
        const QString text = QString::fromUtf8(test::read_all(path));
        ASSERT_FALSE(text.isEmpty());
        // The subject has to be the first line, since the renderer leaves a subject line further
        // down in the body.
        EXPECT_TRUE(text.startsWith(QStringLiteral("SUBJECT: {{mail_subject}}\n")));
        int count = 0;
        for (const QRegularExpressionMatch& m : placeholder.globalMatch(text)) {
            ++count;
            EXPECT_TRUE(known.contains(m.captured(1))) << m.captured(1).toStdString();
        }
        // Guards against an empty run: with no placeholders found, the loop above would check
        // nothing and still pass.
        EXPECT_GT(count, 20);
        // Renders the file itself, which also shows that the subject line is taken out of the body
        // and its placeholder filled.
        const RenderedTemplate rendered = render_template_with_subject(path, filled);
        EXPECT_EQ(rendered.subject, QStringLiteral("v"));
        EXPECT_FALSE(rendered.body.contains(QStringLiteral("{{")));
        EXPECT_FALSE(rendered.body.contains(QStringLiteral("SUBJECT")));
    }
}

/*
 * Turns an athlete record, the cached profile, a plan model and a week into the named texts that
 * fill a nutrition mail, and finds the address it goes to. The input's athlete is meant to be the
 * result of athlete_record_with_extras, so that call comes before nutrition_mail_values, which
 * gathers everything into one map. That map is raw and serves the subject and text body;
 * html_escaped_mail_values makes a second map from it for the HTML body. Missing input mostly ends
 * as an empty text rather than an error, and lookups run from the athlete record to the profile.
 * The functions keep no state between calls apart from one constant empty object.
 */
#include "core/nutrition/nutrition_mail_values.h"

#include "core/base/i18n.h"
#include "core/base/locale_format.h"
#include "core/nutrition/nutrition_week_links.h"
#include "core/settings/athlete_ids.h"

#include <QRegularExpression>
#include <QUrl>

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace bm {

// Each key here has its assignment in nutrition_mail_values, so a key added or renamed must change
// in both places. The size is part of the type: with too many entries the array does not compile,
// but with too few it does and the remaining slots hold null pointers.
const std::array<const char*, 61> NUTRITION_MAIL_VALUE_KEYS = {
    "mail_subject",
    "mail_title",
    "mail_preheader",
    "mail_header_subtitle",
    "mail_badge_pdf_attached",
    "mail_greeting",
    "mail_intro_prefix",
    "mail_intro_suffix",
    "mail_section_criteria_title",
    "mail_section_remarks_title",
    "mail_signoff",
    "mail_signature",
    "mail_disclaimer_title",
    "mail_disclaimer_text",
    "mail_footer_tagline",
    "mail_footer_hint",
    "mail_text_intro",
    "mail_text_criteria_intro",
    "mail_lbl_plan",
    "mail_lbl_event_date",
    "mail_lbl_gender",
    "mail_lbl_birthdate",
    "mail_lbl_height_weight",
    "mail_lbl_profession",
    "mail_lbl_activity_level",
    "mail_lbl_diet_type",
    "mail_lbl_style",
    "mail_lbl_cooking_style",
    "mail_lbl_dislikes",
    "mail_lbl_preferences",
    "mail_lbl_meat_fish",
    "mail_lbl_primary_goal",
    "mail_lbl_secondary_goal",
    "mail_lbl_training",
    "mail_lang",
    "selected_week",
    "week_start",
    "week_end",
    "athlete_name",
    "athlete_gender",
    "athlete_birthdate",
    "athlete_height_cm",
    "athlete_weight_kg",
    "profession",
    "activity_level",
    "diet_type",
    "style",
    "character",
    "dislikes",
    "preferences",
    "meat_per_week",
    "fish_per_week",
    "nutrition_primary",
    "nutrition_secondary",
    "week_trainings",
    "nutrition_remarks",
    "plan_name",
    "event_date",
    "web_links_html",
    "web_links_text",
    "LOGO_SRC",
};

namespace {

// The stripped text form of a member; "" for none.
QString text_member(const Json& obj, std::string_view key) { return member_trimmed(obj, key); }

QString first_text(const Json& obj, std::initializer_list<std::string_view> keys)
{
    return first_member_trimmed(obj, keys);
}

// A number, or a text that reads as one (a decimal comma counts); a truth value is none.
std::optional<double> number_like(const Json* value)
{
    // The boolean test keeps true and false from counting as 1 and 0.
    if (!value || value->is_boolean())
        return std::nullopt;
    if (value->is_number())
        return value->get<double>();
    if (value->is_string()) {
        QString text = py_strip(qs(value->get<std::string>()));
        text.replace(QLatin1Char(','), QLatin1Char('.'));
        bool ok = false;
        const double n = text.toDouble(&ok);
        if (ok && std::isfinite(n))
            return n;
    }
    return std::nullopt;
}

// nearbyint follows the current rounding mode, by default halves to even: 180.5 gives "180" and
// 181.5 gives "182". The integer cast keeps a decimal point or an exponent out of the text.
QString whole_text(double value) { return QString::number(static_cast<long long>(std::nearbyint(value))); }

QString weight_number_text(double value)
{
    const double whole = std::nearbyint(value);
    if (std::fabs(value - whole) < 1e-6)
        return QString::number(static_cast<long long>(whole));
    // One decimal as the C library writes it: the exact binary value, ties to even (61.25 gives 61.2).
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return QString::fromLatin1(text);
}

// A member the athlete record sets itself: a number or a non-blank text.
const Json* present(const Json& athlete, std::string_view key)
{
    const Json* value = find_member(athlete, key);
    if (!value || value->is_null() || value->is_boolean())
        return nullptr;
    // A blank text counts as absent, so the height and weight rules move on to the profile. A
    // number counts as present whatever its size, zero included.
    if (value->is_string() && is_blank_text(qs(value->get<std::string>())))
        return nullptr;
    return value;
}

// Cuts one unit off the end in any letter case, with the space before it: "180 cm" gives "180" and
// "72.5KG" gives "72.5". What is left is not parsed, so free text such as "about 180 cm" stays as
// "about 180". The unit goes into the pattern unescaped and must therefore be plain letters.
QString without_unit(const Json& value, const char* unit)
{
    QString text = py_strip(qs(text_of(value)));
    const QRegularExpression trailing(QStringLiteral("\\s*%1$").arg(QLatin1String(unit)),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    text.remove(trailing);
    return py_strip(text);
}

// A value the extras may fill: missing, null, "", [] or {}.
bool fillable(const Json* value)
{
    // Zero, false and a text made only of spaces count as set, so the extras do not replace them.
    return !value || value->is_null() || (value->is_string() && value->get<std::string>().empty())
        || (value->is_array() && value->empty()) || (value->is_object() && value->empty());
}

// Copies at the top level only: a member that already holds a non-empty object is kept as it is,
// not merged with the source's. Both sides must be objects, because the loop reads the iterator's
// key.
void fill_from(Json& target, const Json& source, std::initializer_list<std::string_view> skipped)
{
    for (auto it = source.begin(); it != source.end(); ++it) {
        bool skip = false;
        for (std::string_view s : skipped)
            skip = skip || it.key() == s;
        // The test looks at the target as it stands, so a value the plan has set wins over the
        // cached one.
        if (!skip && fillable(find_member(target, it.key())))
            target[it.key()] = it.value();
    }
}

// The first of `plan.event_a`, `plan.event_A`, the top-level `event` that is an object.
const Json* race_event(const Json& plan)
{
    // A plan member without either event object does not end the search; the top-level event is
    // still tried.
    if (const Json* meta = find_object(plan, "plan"))
        for (const char* key : { "event_a", "event_A" })
            if (const Json* event = find_object(*meta, key))
                return event;
    return find_object(plan, "event");
}

// The translation key is the prefix plus the stored value: "vegan" under the diet prefix looks up
// "athlete.nutrition.diet_type.vegan". The stored value is also the fallback, so a choice without
// a translation can still be shown. An empty value returns early, since the bare prefix would be
// no key for a choice.
QString choice_label(const I18n* i18n, const char* prefix, const QString& value)
{
    if (value.isEmpty())
        return {};
    return t(i18n, QLatin1String(prefix) + value, value);
}

// One on/off member of the nutrition object, the translation key of its label and the label used
// without a translation. The fallback is UTF-8 and is read with fromUtf8, which the umlaut in
// "Aufwändig" depends on.
struct FlagLabel {
    const char* flag;
    const char* key;
    const char* fallback;
};

// The order of the rows is the order of the labels in the mail. The fallbacks are German, unlike
// the English ones in nutrition_mail_values.
constexpr FlagLabel CHARACTER_LABELS[] = {
    { "character_hearty", "athlete.nutrition.character.hearty", "Deftig" },
    { "character_light", "athlete.nutrition.character.light", "Leicht" },
    { "character_rustic", "athlete.nutrition.character.rustic", "Rustikal" },
    { "character_modern", "athlete.nutrition.character.modern", "Modern" },
    { "character_quick", "athlete.nutrition.character.quick", "Schnell" },
    { "character_elaborate", "athlete.nutrition.character.elaborate", "Aufwändig" },
    { "character_mealprep", "athlete.nutrition.character.mealprep", "Meal-prep-tauglich" },
};

constexpr FlagLabel SECONDARY_LABELS[] = {
    { "secondary_performance", "athlete.nutrition.secondary.performance", "Leistungsaufbau" },
    { "secondary_muscle", "athlete.nutrition.secondary.muscle", "Muskelaufbau" },
    { "secondary_health", "athlete.nutrition.secondary.health", "Gesund bleiben" },
};

// Joins the labels of the flags that are set, in table order: with character_light and
// character_quick set and no translation the result is "Leicht, Schnell". No flag set gives an
// empty text. The table length is deduced from the argument, so a new row needs no change here.
template <std::size_t N> QString flag_labels(const Json& nutrition, const FlagLabel (&labels)[N], const I18n* i18n)
{
    QStringList set;
    for (const FlagLabel& label : labels)
        if (member_truthy(nutrition, label.flag))
            set.append(t(i18n, QLatin1String(label.key), QString::fromUtf8(label.fallback)));
    return set.join(QStringLiteral(", "));
}

// Cuts the fraction towards zero instead of rounding: 2.9 gives "2" and "3,5" gives "3". A missing
// or unreadable count becomes "0", not an empty text.
QString whole_count(const Json& nutrition, std::string_view key)
{
    const std::optional<double> n = number_like(find_member(nutrition, key));
    return n ? QString::number(static_cast<long long>(std::trunc(*n))) : QStringLiteral("0");
}

// Builds the button as a table with inline styles, because mail clients treat style sheets and
// block links unevenly. Address and label are escaped here, so callers pass them raw; the colour
// is inserted as it is and must be a plain constant.
QString link_button(const QString& address, const QString& label, const char* colour)
{
    return QStringLiteral(
        "<table role=\"presentation\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" align=\"center\" "
        "style=\"border-collapse:separate;\"><tr><td bgcolor=\"%1\" style=\"border-radius:12px;\">"
        "<a href=\"%2\" style=\"display:block;padding:12px 16px;mso-padding-alt:12px 16px;"
        "border-radius:12px;font-size:13px;font-weight:800;letter-spacing:0.2px;line-height:1.1;"
        "color:#ffffff;text-decoration:none;\">%3</a></td></tr></table>")
        .arg(QLatin1String(colour), html_escape(address), html_escape(label));
}

} // namespace

// ---- The athlete and the recipient ------------------------------------------------------------------------

QString mail_athlete_id(const Json& athlete)
{
    const QString id = athlete_id_text(athlete, "athlete_id");
    if (!id.isEmpty())
        return id;
    // The older place is read only when the direct id comes out empty, so an athlete with both is
    // known by the direct one.
    if (const Json* legacy = find_object(athlete, "intervals"))
        return athlete_id_text(*legacy, "athlete_id");
    return {};
}

// Works on a copy from the first line on. A blank id, no cache entry for the id, or an empty
// payload returns that copy unfilled.
Json athlete_record_with_extras(const Json& plan_athlete, const Json& cfg, const QString& athlete_id)
{
    Json record = plan_athlete.is_object() ? plan_athlete : Json::object();
    const QString id = py_strip(athlete_id);
    if (id.isEmpty())
        return record;
    const Json* entries = find_path(cfg, { "athlete_extras_cache", "entries" });
    const Json* entry = entries ? find_object(*entries, ss(id)) : nullptr;
    const Json* payload = entry ? find_object(*entry, "payload") : nullptr;
    if (!payload || payload->empty())
        return record;
    // Nutrition is left out because fill_from does not merge nested objects: a plan with a single
    // nutrition setting would keep its object and miss the rest of the cached ones. The email is
    // left out too; the recipient is looked up in the configuration by nutrition_mail_recipient.
    fill_from(record, *payload, { "nutrition", "email" });
    if (const Json* extra_nutrition = find_object(*payload, "nutrition")) {
        // The reference points into the record, so filling it changes the copy that is returned.
        // If the plan sets style and the extras hold style and dislikes, the plan's style stays
        // and dislikes is added.
        Json& nutrition = ensure_object(record, "nutrition");
        fill_from(nutrition, *extra_nutrition, {});
    }
    return record;
}

// Tries the own athlete first and then the roster. A matching id without a usable address does not
// end the search at either stage, so a later entry with the same id can still supply one.
QString nutrition_mail_recipient(const Json& cfg, const QString& athlete_id)
{
    const QString id = py_strip(athlete_id);
    if (id.isEmpty())
        return {};
    const auto email_of = [](const Json& owner) -> QString {
        const Json* profile = find_object(owner, "athlete_profile");
        // An address that is not a text is treated as missing, and one of spaces alone becomes
        // empty after the trim; both let the search go on.
        const Json* email = profile ? find_member(*profile, "email") : nullptr;
        if (!email || !email->is_string())
            return {};
        return py_strip(qs(email->get<std::string>()));
    };
    const auto profile_id = [](const Json& owner) -> QString {
        const Json* profile = find_object(owner, "athlete_profile");
        return profile ? athlete_id_text(*profile, "id") : QString();
    };
    if (const Json* own = find_object(cfg, "intervals")) {
        QString own_id = athlete_id_text(*own, "athlete_id");
        if (own_id.isEmpty())
            own_id = profile_id(*own);
        // The wanted id is known to be non-empty here, so an owner without an id cannot match by
        // both sides being empty.
        if (own_id == id) {
            const QString email = email_of(*own);
            if (!email.isEmpty())
                return email;
        }
    }
    for (const Json* entry : roster_entries(cfg)) {
        QString entry_id = athlete_id_text(*entry, "athlete_id");
        // The profile's id is consulted only when the entry carries none itself, so an entry whose
        // own id differs is not matched through its profile.
        if (entry_id.isEmpty())
            entry_id = athlete_id_text(*entry, "id");
        if (entry_id.isEmpty())
            entry_id = profile_id(*entry);
        if (entry_id != id)
            continue;
        const QString email = email_of(*entry);
        // With duplicate ids in the roster, the first one with an address wins, not simply the
        // first one.
        if (!email.isEmpty())
            return email;
    }
    return {};
}

// ---- Value rules ------------------------------------------------------------------------------------------

QString format_dmy(const QDate& date)
{
    // An invalid date gives an empty text, and so does a failure while formatting: one bad date
    // leaves a gap in the mail instead of stopping it.
    try {
        return date.isValid() ? format_date_local(date) : QString();
    } catch (...) {
        return {};
    }
}

QString format_dmy(const Json* value)
{
    // The value is not read as a date: a text comes out trimmed but otherwise as stored. An
    // exception during the conversion gives an empty text.
    try {
        return value ? py_strip(qs(text_of(*value))) : QString();
    } catch (...) {
        return {};
    }
}

// Keeps only the part before the first separator: "de_AT" gives "de" and "en-US" gives "en". A
// text without a separator passes through whole. The test for empty comes last, so "_AT", which
// has nothing before the separator, also ends as "de".
QString mail_language(const QString& lang)
{
    QString code = lang;
    code = code.section(QLatin1Char('_'), 0, 0);
    code = code.section(QLatin1Char('-'), 0, 0);
    code = py_strip(code).toLower();
    return code.isEmpty() ? QStringLiteral("de") : code;
}

QString mail_height_cm(const Json& athlete, const Json& profile)
{
    // A value in the athlete record decides alone: the profile is not consulted, and no unit guess
    // or range check is applied to it.
    if (const Json* own = present(athlete, "height_cm")) {
        if (own->is_number())
            return whole_text(own->get<double>());
        return without_unit(*own, "cm");
    }
    const std::optional<double> height = number_like(find_member(profile, "height"));
    // Zero and negative profile heights count as not given, so the mail shows no height instead of
    // "0".
    if (!height || *height <= 0)
        return {};
    const QString unit = py_strip(member_qtext(profile, "height_units")).toLower();
    double cm = *height;
    if (unit == QLatin1String("m") || unit == QLatin1String("meter") || unit == QLatin1String("meters"))
        cm = *height * 100;
    else if (unit.isEmpty() || unit == QLatin1String("cm") || unit == QLatin1String("centimeter")
        || unit == QLatin1String("centimeters"))
        cm = *height < 3.0 ? *height * 100 : *height;
    return whole_text(cm);
}

QString mail_weight_kg(const Json& athlete, const Json& profile)
{
    if (const Json* own = present(athlete, "weight_kg")) {
        if (own->is_number())
            return weight_number_text(own->get<double>());
        return without_unit(*own, "kg");
    }
    // The order is the preference. Only a missing, null or blank value passes the search on to the
    // next key.
    for (const char* key : { "icu_weight", "weight", "icuWeight" }) {
        const Json* value = find_member(profile, key);
        if (!value || value->is_null() || (value->is_string() && is_blank_text(qs(value->get<std::string>()))))
            continue;
        const std::optional<double> weight = number_like(value);
        // The first key that holds something decides: if it is no positive number, the result is
        // empty and the later keys are not tried. With icu_weight 0 and weight 70 the mail shows
        // no weight.
        if (!weight || *weight <= 0)
            return {};
        return weight_number_text(*weight);
    }
    return {};
}

// ---- The values -------------------------------------------------------------------------------------------

NutritionWebLinks nutrition_web_links(
    const QString& server_base, const QString& plan_uid, const QDate& week_start, const I18n* i18n)
{
    QString base = py_strip(server_base);
    // The folder path added below begins with a slash, so slashes at the end of the base would
    // double it. The loop removes several as well as one.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QString uid = py_strip(plan_uid);
    const QString key = server_week_key(week_start);
    // Links are built all or none: if the base, the plan's id or the week key is empty, both forms
    // stay empty and no half-built address reaches the mail.
    if (base.isEmpty() || uid.isEmpty() || key.isEmpty())
        return {};
    // Each part is encoded by itself, so a slash inside the id becomes "%2F" and stays within its
    // path segment instead of opening a new one.
    const QString folder = base + QStringLiteral("/weeks/") + QString::fromUtf8(QUrl::toPercentEncoding(uid))
        + QLatin1Char('/') + QString::fromUtf8(QUrl::toPercentEncoding(key)) + QLatin1Char('/');
    const QString menu = folder + QStringLiteral("index.html");
    const QString first = folder + QStringLiteral("bring-first.html");
    const QString second = folder + QStringLiteral("bring-second.html");

    const QString title = t(i18n, QStringLiteral("preview.mail.weblinks.title"), QStringLiteral("Web links"));
    NutritionWebLinks links;
    // The text form takes labels and addresses unescaped, as it is meant for plain text. It begins
    // and ends with a line break, which sets it apart from the text around it; an empty result
    // adds no blank line.
    links.text = QLatin1Char('\n') + title + QStringLiteral(":\n")
        + t(i18n, QStringLiteral("preview.mail.weblinks.week_menu"), QStringLiteral("Week menu")) + QStringLiteral(": ")
        + menu + QLatin1Char('\n')
        + t(i18n, QStringLiteral("preview.mail.weblinks.bring_first"),
            QStringLiteral("Bring! shopping list (first half)"))
        + QStringLiteral(": ") + first + QLatin1Char('\n')
        + t(i18n, QStringLiteral("preview.mail.weblinks.bring_second"),
            QStringLiteral("Bring! shopping list (second half)"))
        + QStringLiteral(": ") + second + QLatin1Char('\n');

    // Takes finished markup and does not escape it. The width is a third of the row, so another
    // button needs another width.
    const auto cell = [](const QString& button) {
        return QStringLiteral("<td align=\"center\" width=\"33.33%\" style=\"width:33.33%;\">") + button
            + QStringLiteral("</td>");
    };
    // A single arg call fills both places of the marker, so the address is link target and visible
    // text alike and can be copied by hand.
    const auto plain_link = [](const QString& address) {
        return QStringLiteral("<a href=\"%1\" style=\"color:#2563eb;\">%1</a>").arg(html_escape(address));
    };
    // The fixed markup is joined with parts escaped on the way in: title and note here, labels and
    // addresses in link_button and plain_link. This has to be complete, because
    // html_escaped_mail_values passes this value through unchanged.
    links.html = QStringLiteral("<div style=\"margin:14px 0 18px 0;\">")
        + QStringLiteral("<div style=\"font-size:13px;font-weight:700;color:#0f172a;margin-bottom:10px;\">")
        + html_escape(title) + QStringLiteral("</div>")
        + QStringLiteral("<table role=\"presentation\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" width=\"100%\" "
                         "style=\"border-collapse:separate;border-spacing:10px 8px;\"><tr>")
        + cell(link_button(menu,
            t(i18n, QStringLiteral("preview.mail.weblinks.week_menu_btn"), QStringLiteral("Week menu")), "#0f172a"))
        + cell(link_button(first,
            t(i18n, QStringLiteral("preview.mail.weblinks.bring_first_btn"), QStringLiteral("Bring! (first half)")),
            "#2563eb"))
        + cell(link_button(second,
            t(i18n, QStringLiteral("preview.mail.weblinks.bring_second_btn"), QStringLiteral("Bring! (second half)")),
            "#0ea5e9"))
        + QStringLiteral("</tr></table>")
        + QStringLiteral("<div style=\"font-size:12px;line-height:1.45;color:#64748b;margin-top:10px;\">")
        + html_escape(t(i18n, QStringLiteral("preview.mail.weblinks.fallback_note"),
            QStringLiteral("If your mail client blocks buttons, you can also open the links directly:")))
        + QStringLiteral("<br>") + plain_link(menu) + QStringLiteral("<br>") + plain_link(first)
        + QStringLiteral("<br>") + plain_link(second) + QStringLiteral("</div></div>");
    return links;
}

// Fills the map in a fixed sequence: translated texts, week, athlete, nutrition settings,
// trainings and remarks, plan and event, then links. Texts are left raw, so the result must go
// through html_escaped_mail_values before it is used in HTML.
NamedValues nutrition_mail_values(const NutritionMailInput& in)
{
    const I18n* i18n = in.i18n;
    // One shared empty object stands in for every part that is missing or not an object, so the
    // lookups below need no null checks. It is static and an lvalue, so the references bind to it
    // without a copy.
    static const Json no_object = Json::object();
    const Json& athlete = in.athlete.is_object() ? in.athlete : no_object;
    const Json& profile = in.profile.is_object() ? in.profile : no_object;
    const Json* nutrition_ptr = find_object(athlete, "nutrition");
    const Json& nutrition = nutrition_ptr ? *nutrition_ptr : no_object;
    // The model, its raw plan and the plan's type are tested in that order, each before the next
    // is touched.
    const Json& plan = in.model && in.model->raw && in.model->raw->is_object() ? *in.model->raw : no_object;

    NamedValues v;
    const QString week_start = format_dmy(in.week.start);
    const QString week_end = format_dmy(in.week.end);
    // Label and both dates in one text: a label "W12" gives "W12 (start – end)". The subject and
    // the preheader insert this same text for {week}.
    const QString selected_week
        = in.week.label + QStringLiteral(" (") + week_start + QStringLiteral(" – ") + week_end + QLatin1Char(')');

    v[QStringLiteral("mail_subject")] = t(i18n, QStringLiteral("preview.mail.nutrition.subject_fmt"),
        QStringLiteral("Nutrition plan {week}"), { { "week", selected_week } });
    v[QStringLiteral("mail_title")]
        = t(i18n, QStringLiteral("preview.mail.nutrition.html_title"), QStringLiteral("Brindlemar – Nutrition plan"));
    v[QStringLiteral("mail_preheader")] = t(i18n, QStringLiteral("preview.mail.nutrition.preheader_fmt"),
        QStringLiteral("Your nutrition plan as a PDF for {week}."), { { "week", selected_week } });
    v[QStringLiteral("mail_header_subtitle")]
        = t(i18n, QStringLiteral("preview.mail.nutrition.header_subtitle"), QStringLiteral("Nutrition plan"));
    v[QStringLiteral("mail_badge_pdf_attached")]
        = t(i18n, QStringLiteral("preview.mail.nutrition.badge_pdf_attached"), QStringLiteral("PDF attached"));
    v[QStringLiteral("mail_greeting")]
        = t(i18n, QStringLiteral("preview.mail.nutrition.greeting"), QStringLiteral("Hi"));
    // The intro comes as two fragments, with room for other text between them. The fallback prefix
    // ends in a space so that what follows is not glued to it.
    v[QStringLiteral("mail_intro_prefix")] = t(i18n, QStringLiteral("preview.mail.nutrition.intro_prefix"),
        QStringLiteral("Attached is your nutrition plan as a PDF for "));
    v[QStringLiteral("mail_intro_suffix")]
        = t(i18n, QStringLiteral("preview.mail.nutrition.intro_suffix"), QStringLiteral("."));
    v[QStringLiteral("mail_section_criteria_title")]
        = t(i18n, QStringLiteral("preview.mail.nutrition.criteria_title"), QStringLiteral("Criteria & requirements"));
    v[QStringLiteral("mail_section_remarks_title")]
        = t(i18n, QStringLiteral("preview.mail.nutrition.remarks_title"), QStringLiteral("Remarks"));
    v[QStringLiteral("mail_signoff")] = t(
        i18n, QStringLiteral("preview.mail.nutrition.signoff"), QStringLiteral("Best regards and enjoy your meals!"));
    v[QStringLiteral("mail_signature")]
        = t(i18n, QStringLiteral("preview.mail.nutrition.signature"), QStringLiteral("— Brindlemar"));
    v[QStringLiteral("mail_disclaimer_title")]
        = t(i18n, QStringLiteral("preview.mail.nutrition.disclaimer_title"), QStringLiteral("Disclaimer"));
    v[QStringLiteral("mail_disclaimer_text")] = t(i18n, QStringLiteral("preview.mail.nutrition.disclaimer_text"),
        QStringLiteral("The content is provided for informational purposes only. You are responsible for your own "
                       "nutrition and for the selection, preparation, and consumption of any foods. Please consider "
                       "allergies/intolerances and seek medical advice if you have health-related questions."));
    v[QStringLiteral("mail_footer_tagline")] = t(i18n, QStringLiteral("preview.mail.nutrition.footer_tagline"),
        QStringLiteral("Email generated and sent with Brindlemar"));
    v[QStringLiteral("mail_footer_hint")] = t(i18n, QStringLiteral("preview.mail.nutrition.footer_hint"),
        QStringLiteral("If you did not expect this message, you can ignore it."));
    // The plain-text intro names the two dates by themselves and leaves out the week's label.
    v[QStringLiteral("mail_text_intro")] = t(i18n, QStringLiteral("preview.mail.nutrition.text.intro_fmt"),
        QStringLiteral("Attached is your nutrition plan as a PDF for the period {start} to {end}."),
        { { "start", week_start }, { "end", week_end } });
    v[QStringLiteral("mail_text_criteria_intro")]
        = t(i18n, QStringLiteral("preview.mail.nutrition.text.criteria_intro"),
            QStringLiteral("The plan is based on the following criteria and requirements:"));
    // The labels are captions only; their values sit under separate keys below. Two of them cover
    // a pair of values: height with weight, and meat with fish.
    v[QStringLiteral("mail_lbl_plan")]
        = t(i18n, QStringLiteral("preview.mail.nutrition.lbl.plan"), QStringLiteral("Plan"));
    v[QStringLiteral("mail_lbl_event_date")]
        = t(i18n, QStringLiteral("preview.mail.nutrition.lbl.event_date"), QStringLiteral("Event date"));
    v[QStringLiteral("mail_lbl_gender")]
        = t(i18n, QStringLiteral("preview.mail.nutrition.lbl.gender"), QStringLiteral("Gender"));
    v[QStringLiteral("mail_lbl_birthdate")]
        = t(i18n, QStringLiteral("preview.mail.nutrition.lbl.birthdate"), QStringLiteral("Date of birth"));
    v[QStringLiteral("mail_lbl_height_weight")]
        = t(i18n, QStringLiteral("preview.mail.nutrition.lbl.height_weight"), QStringLiteral("Height / Weight"));
    v[QStringLiteral("mail_lbl_profession")]
        = t(i18n, QStringLiteral("preview.mail.nutrition.lbl.profession"), QStringLiteral("Profession"));
    v[QStringLiteral("mail_lbl_activity_level")]
        = t(i18n, QStringLiteral("preview.mail.nutrition.lbl.activity_level"), QStringLiteral("Activity level"));
    v[QStringLiteral("mail_lbl_diet_type")]
        = t(i18n, QStringLiteral("preview.mail.nutrition.lbl.diet_type"), QStringLiteral("Diet type"));
    v[QStringLiteral("mail_lbl_style")]
        = t(i18n, QStringLiteral("preview.mail.nutrition.lbl.style"), QStringLiteral("Style"));
    v[QStringLiteral("mail_lbl_cooking_style")]
        = t(i18n, QStringLiteral("preview.mail.nutrition.lbl.cooking_style"), QStringLiteral("Cooking style"));
    v[QStringLiteral("mail_lbl_dislikes")]
        = t(i18n, QStringLiteral("preview.mail.nutrition.lbl.dislikes"), QStringLiteral("Dislikes"));
    v[QStringLiteral("mail_lbl_preferences")]
        = t(i18n, QStringLiteral("preview.mail.nutrition.lbl.preferences"), QStringLiteral("Preferences"));
    v[QStringLiteral("mail_lbl_meat_fish")]
        = t(i18n, QStringLiteral("preview.mail.nutrition.lbl.meat_fish"), QStringLiteral("Meat / Fish per week"));
    v[QStringLiteral("mail_lbl_primary_goal")]
        = t(i18n, QStringLiteral("preview.mail.nutrition.lbl.primary_goal"), QStringLiteral("Primary goal"));
    v[QStringLiteral("mail_lbl_secondary_goal")]
        = t(i18n, QStringLiteral("preview.mail.nutrition.lbl.secondary_goal"), QStringLiteral("Secondary goal"));
    v[QStringLiteral("mail_lbl_training")]
        = t(i18n, QStringLiteral("preview.mail.nutrition.lbl.training"), QStringLiteral("Training"));

    // Without a translator the code passed on is empty, which mail_language turns into "de".
    v[QStringLiteral("mail_lang")] = mail_language(i18n ? i18n->lang() : QString());
    v[QStringLiteral("selected_week")] = selected_week;
    v[QStringLiteral("week_start")] = week_start;
    v[QStringLiteral("week_end")] = week_end;

    QString name = text_member(athlete, "name");
    if (name.isEmpty())
        name = text_member(profile, "name");
    // The last resort joins first and last name. The trim removes the space when one of them is
    // missing, and leaves an empty name when both are.
    if (name.isEmpty())
        name = py_strip(text_member(profile, "firstname") + QLatin1Char(' ') + text_member(profile, "lastname"));
    v[QStringLiteral("athlete_name")] = name;
    // The two sources prefer different keys: the athlete record is asked for gender before sex,
    // the profile for sex before gender. The profile counts only if the record has neither.
    QString gender = first_text(athlete, { "gender", "sex" });
    if (gender.isEmpty())
        gender = first_text(profile, { "sex", "gender" });
    v[QStringLiteral("athlete_gender")] = gender;
    // The same pattern with a different key order for each source. The date is passed on as stored
    // and not brought into the format of the week's dates.
    QString birthdate = first_text(athlete, { "birthday", "birthdate", "date_of_birth", "icu_date_of_birth" });
    if (birthdate.isEmpty())
        birthdate = first_text(profile, { "icu_date_of_birth", "date_of_birth", "birthday", "birthdate" });
    v[QStringLiteral("athlete_birthdate")] = birthdate;
    v[QStringLiteral("athlete_height_cm")] = mail_height_cm(athlete, profile);
    v[QStringLiteral("athlete_weight_kg")] = mail_weight_kg(athlete, profile);
    v[QStringLiteral("profession")] = text_member(athlete, "profession");
    // Profession and activity level come from the athlete record alone; the profile is not a
    // fallback for them.
    v[QStringLiteral("activity_level")]
        = first_text(athlete, { "profession_activity", "work_activity", "activity_level" });

    v[QStringLiteral("diet_type")]
        = choice_label(i18n, "athlete.nutrition.diet_type.", text_member(nutrition, "diet_type"));
    v[QStringLiteral("style")] = choice_label(i18n, "athlete.nutrition.style.", text_member(nutrition, "style"));
    v[QStringLiteral("character")] = flag_labels(nutrition, CHARACTER_LABELS, i18n);
    v[QStringLiteral("dislikes")] = text_member(nutrition, "dislikes");
    v[QStringLiteral("preferences")] = text_member(nutrition, "preferences");
    // These two show "0" when nothing is set, whereas the other nutrition values are left empty.
    v[QStringLiteral("meat_per_week")] = whole_count(nutrition, "meat_per_week");
    v[QStringLiteral("fish_per_week")] = whole_count(nutrition, "fish_per_week");
    v[QStringLiteral("nutrition_primary")]
        = choice_label(i18n, "athlete.nutrition.primary_goal.", text_member(nutrition, "primary_goal"));
    v[QStringLiteral("nutrition_secondary")] = flag_labels(nutrition, SECONDARY_LABELS, i18n);

    QString trainings;
    QString week_remark;
    if (in.model) {
        // A failure while collecting the trainings costs the mail only this one value. The clear
        // makes sure no partial text is left.
        try {
            trainings = py_strip(in.model->training_text_for_week(in.week));
        } catch (...) {
            trainings.clear();
        }
        // The week's manual text comes first; description and then notes are used only when it is
        // empty.
        if (const Json* week = in.model->nutrition_for_week(in.week)) {
            if (const Json* manual = find_object(*week, "manual_infos"))
                week_remark = text_member(*manual, "text");
            if (week_remark.isEmpty())
                week_remark = first_text(*week, { "description", "notes" });
        }
    }
    v[QStringLiteral("week_trainings")] = trainings;
    QStringList remarks;
    // The week's remark stands before the athlete's general one. Empty ones are skipped before the
    // join, so a single remark carries no stray line break.
    for (const QString& remark : { week_remark, text_member(nutrition, "remarks") })
        if (!remark.isEmpty())
            remarks.append(remark);
    v[QStringLiteral("nutrition_remarks")] = remarks.join(QLatin1Char('\n'));

    const Json* event = race_event(plan);
    QString plan_name = event ? text_member(*event, "name") : QString();
    // The event's name takes precedence over the model's plan name. The event date has no such
    // fallback and is empty without an event.
    if (plan_name.isEmpty() && in.model)
        plan_name = py_strip(in.model->plan_name);
    v[QStringLiteral("plan_name")] = plan_name;
    v[QStringLiteral("event_date")] = event ? text_member(*event, "date") : QString();

    // The links take the date itself, not its formatted text, because the week key is derived from
    // it.
    const NutritionWebLinks links = nutrition_web_links(in.server_base, in.plan_uid, in.week.start, i18n);
    v[QStringLiteral("web_links_html")] = links.html;
    v[QStringLiteral("web_links_text")] = links.text;
    v[QStringLiteral("LOGO_SRC")] = QString();
    return v;
}

// Builds a new map and leaves the raw one usable for the subject and text body. It must run once
// on raw values: a second pass would escape the ampersands of the first. The text form of the
// links is escaped like any other value.
NamedValues html_escaped_mail_values(const NamedValues& values)
{
    NamedValues escaped;
    for (auto it = values.begin(); it != values.end(); ++it)
        escaped.insert(it.key(), it.key() == QLatin1String(WEB_LINKS_HTML_KEY) ? it.value() : html_escape(it.value()));
    return escaped;
}

} // namespace bm

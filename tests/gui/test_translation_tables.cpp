// The shipped translation tables: 18 plain JSON tables with the same keys and placeholders as de.json, and every
// key the code looks up present in them. Keys are found by the convention written in core/base/i18n.h.
#include "core/base/json_text.h"
#include "core/base/utils.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

using namespace bm;

namespace {

const QStringList LANGUAGES { "bg", "cs", "da", "de", "en", "es", "fi", "fr", "hr", "hu", "it", "no", "pl", "pt", "ro",
    "sk", "sl", "tr" };

// A lookup function of its own that takes a key, besides I18n::t and t(i18n, ...): its name and the position of
// its key argument (0 = first).
struct LookupCall {
    QString name;
    int key_arg;
};
const std::vector<LookupCall> LOOKUP_CALLS {
    { QStringLiteral("lookup_text"), 1 }, // core/plan/brindlemar_model.cpp
    { QStringLiteral("add_menu"), 2 }, // gui/shell/brindlemar_app_commands.cpp
    { QStringLiteral("add_entry"), 2 }, // gui/shell/brindlemar_app_commands.cpp
    { QStringLiteral("pair"), 0 }, // gui/athlete/athlete_page_form.cpp (a qualified std::pair is not one)
    { QStringLiteral("mk_check"), 0 }, // gui/athlete/athlete_page_form.cpp
};

// Keys the code makes at run time (a prefix plus a code, a key from a table of keys): each one they can become.
const QStringList RUNTIME_KEYS {
    // gui/wizard/assistant_pages.cpp: the assistant pages' texts, the page's key prefix plus a suffix.
    "wizard.step.training_ai_structure.step1",
    "wizard.step.training_ai_structure.step2",
    "wizard.step.training_ai_structure.step3",
    "wizard.step.training_ai_structure.line1",
    "wizard.step.training_ai_structure.line2",
    "wizard.step.training_ai_structure.line3",
    "wizard.step.training_ai_structure.open",
    "wizard.step.training_ai_structure.paste",
    "wizard.step.training_ai_structure.copied",
    "wizard.step.training_ai_structure.copy_failed",
    "wizard.step.training_ai_structure.pasted",
    "wizard.step.training_ai_phase.step1",
    "wizard.step.training_ai_phase.step2",
    "wizard.step.training_ai_phase.step3",
    "wizard.step.training_ai_phase.line1",
    "wizard.step.training_ai_phase.line2",
    "wizard.step.training_ai_phase.line3",
    "wizard.step.training_ai_phase.open",
    "wizard.step.training_ai_phase.paste",
    "wizard.step.training_ai_phase.copied",
    "wizard.step.training_ai_phase.copy_failed",
    "wizard.step.training_ai_phase.pasted",
    "wizard.step.nutrition_ai.step1",
    "wizard.step.nutrition_ai.step2",
    "wizard.step.nutrition_ai.step3",
    "wizard.step.nutrition_ai.line1",
    "wizard.step.nutrition_ai.line2",
    "wizard.step.nutrition_ai.line3",
    "wizard.step.nutrition_ai.open",
    "wizard.step.nutrition_ai.paste",
    "wizard.step.nutrition_ai.copied",
    "wizard.step.nutrition_ai.copy_failed",
    "wizard.step.nutrition_ai.pasted",
    // core/plan/brindlemar_model.cpp: the weekday of a training line.
    "weekday.mon.short",
    "weekday.tue.short",
    "weekday.wed.short",
    "weekday.thu.short",
    "weekday.fri.short",
    "weekday.sat.short",
    "weekday.sun.short",
    // core/nutrition/nutrition_mailer.cpp: "error." + the code of a failed nutrition mail (the mailer's checks, the
    // server relay's codes and the worker's missing consent), and the missing PDF.
    "error.smtp.host_missing",
    "error.smtp.to_missing",
    "error.smtp.from_missing",
    "error.smtp.to_invalid",
    "error.smtp.from_invalid",
    "error.smtp.login_requires_tls",
    "error.pdf.not_found",
    "error.brindlemar.mail.disclaimer_not_accepted",
    "error.brindlemar.plan_uid_missing",
    "error.brindlemar.mail.to_missing",
    "error.brindlemar.mail.pdf_missing",
    "error.brindlemar.nutrition_mail_url_missing",
    "error.brindlemar.insecure_url",
    // core/athlete/athlete_fields.h: the athlete page's gender and level choices (the nutrition choices below
    // serve the page too).
    "athlete.gender.male",
    "athlete.gender.female",
    "athlete.gender.diverse",
    "athlete.level.beginner",
    "athlete.level.intermediate",
    "athlete.level.expert",
    // core/assistant/phase_ai_prompt.cpp: the nutrition choices of the athlete, by their stored words.
    "athlete.nutrition.primary_goal.weight_loss",
    "athlete.nutrition.primary_goal.performance",
    "athlete.nutrition.primary_goal.muscle",
    "athlete.nutrition.primary_goal.health",
    "athlete.nutrition.diet_type.mixed",
    "athlete.nutrition.diet_type.vegetarian",
    "athlete.nutrition.diet_type.vegan",
    "athlete.nutrition.style.hausmannskost",
    "athlete.nutrition.style.mediterranean",
    "athlete.nutrition.style.italian",
    "athlete.nutrition.style.asian",
    "athlete.nutrition.style.oriental",
    "athlete.nutrition.style.mexican",
    // core/nutrition/nutrition_mail_values.cpp: the mail's labels of the set character and secondary-goal flags.
    "athlete.nutrition.character.hearty",
    "athlete.nutrition.character.light",
    "athlete.nutrition.character.rustic",
    "athlete.nutrition.character.modern",
    "athlete.nutrition.character.quick",
    "athlete.nutrition.character.elaborate",
    "athlete.nutrition.character.mealprep",
    "athlete.nutrition.secondary.performance",
    "athlete.nutrition.secondary.muscle",
    "athlete.nutrition.secondary.health",
    // gui/shell/workflow_preview.cpp: the caption keys of the default steps.
    "workflow.step.login",
    "workflow.step.project_open_or_new",
    "workflow.step.project_and_athlete_data",
    "workflow.step.phases",
    "workflow.step.workouts_per_phase",
    "workflow.step.nutrition_weeks",
    "workflow.step.upload",
    "workflow.step.mail_or_print",
    // gui/kit/dialogs.h: the plan meta editor's colour names and phase-type rows.
    "settings.phase_color.sky",
    "settings.phase_color.green",
    "settings.phase_color.yellow",
    "settings.phase_color.orange",
    "settings.phase_color.red",
    "settings.phase_color.race",
    "settings.phase_color.gray",
    "settings.phase_color.purple",
    "settings.phase_color.blue",
    "settings.phase_colors.base1.label",
    "settings.phase_colors.base2.label",
    "settings.phase_colors.build1.label",
    "settings.phase_colors.build2.label",
    "settings.phase_colors.peak.label",
    "settings.phase_colors.raceweek.label",
    "settings.phase_colors.recovery.label",
    // gui/nutrition/nutrition_pdf_export.cpp: the weekday of a day's label, the four meal types' labels and the six
    // shopping categories, each from a table of keys.
    "pdf_export.weekday.monday",
    "pdf_export.weekday.tuesday",
    "pdf_export.weekday.wednesday",
    "pdf_export.weekday.thursday",
    "pdf_export.weekday.friday",
    "pdf_export.weekday.saturday",
    "pdf_export.weekday.sunday",
    "nutrition.meal.breakfast",
    "nutrition.meal.lunch",
    "nutrition.meal.snack",
    "nutrition.meal.dinner",
    "pdf_export.shopping.category.produce",
    "pdf_export.shopping.category.dairy",
    "pdf_export.shopping.category.grains",
    "pdf_export.shopping.category.proteins",
    "pdf_export.shopping.category.spices",
    "pdf_export.shopping.category.other",
    // gui/plan/nutrition_timeline_vertical.cpp: "nutrition.meal." + a meal's type word, and the diet tags' tooltips
    // (the weekdays of the day cards are listed above).
    "nutrition.meal.meal",
    "nutrition.meal.breakfast",
    "nutrition.meal.second_breakfast",
    "nutrition.meal.lunch",
    "nutrition.meal.dinner",
    "nutrition.meal.snack",
    "nutrition.meal.snacks",
    "nutrition.diet.meat",
    "nutrition.diet.fish",
    "nutrition.diet.vegetarian",
    "nutrition.diet.vegan",
};

// ---- A small C++ tokenizer: enough to tell calls, string literals and comments apart -------------------------

struct Token {
    enum Kind { Identifier, String, Punct, Other } kind;
    QString text; // the literal's contents for String
    int line;
};

bool is_ident_start(QChar c) { return c.isLetter() || c == u'_'; }
bool is_ident_char(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

std::vector<Token> tokenize(const QString& src)
{
    std::vector<Token> tokens;
    const qsizetype n = src.size();
    int line = 1;
    qsizetype i = 0;
    auto at = [&](qsizetype k) { return k < n ? src.at(k) : QChar(); };
    // A quoted literal starting at the opening quote; returns its contents, leaves `i` after the closing quote.
    auto quoted = [&](QChar quote) {
        QString value;
        for (++i; i < n && src.at(i) != quote; ++i) {
            if (src.at(i) == u'\\' && i + 1 < n)
                ++i;
            if (src.at(i) == u'\n')
                ++line;
            value += src.at(i);
        }
        ++i;
        return value;
    };
    while (i < n) {
        const QChar c = src.at(i);
        const int start_line = line;
        if (c == u'\n') {
            ++line;
            ++i;
        } else if (c.isSpace()) {
            ++i;
        } else if (c == u'/' && at(i + 1) == u'/') {
            while (i < n && src.at(i) != u'\n')
                ++i;
        } else if (c == u'/' && at(i + 1) == u'*') {
            const qsizetype end = src.indexOf(QStringLiteral("*/"), i + 2);
            const qsizetype stop = end < 0 ? n : end + 2;
            line += int(QStringView(src).mid(i, stop - i).count(u'\n'));
            i = stop;
        } else if (is_ident_start(c)) {
            const qsizetype from = i;
            while (i < n && is_ident_char(src.at(i)))
                ++i;
            const QString word = src.mid(from, i - from);
            static const QStringList string_prefixes { "u8", "u", "U", "L" };
            static const QStringList raw_prefixes { "R", "u8R", "uR", "UR", "LR" };
            if (at(i) == u'"' && raw_prefixes.contains(word)) {
                const qsizetype open = src.indexOf(u'(', i);
                const QString closing = u')' + src.mid(i + 1, open - i - 1) + u'"';
                const qsizetype end = src.indexOf(closing, open);
                const qsizetype stop = end < 0 ? n : end + closing.size();
                const QString value = src.mid(open + 1, (end < 0 ? n : end) - open - 1);
                line += int(value.count(u'\n'));
                tokens.push_back({ Token::String, value, start_line });
                i = stop;
            } else if (at(i) == u'"' && string_prefixes.contains(word)) {
                tokens.push_back({ Token::String, quoted(u'"'), start_line });
            } else if (at(i) == u'\'' && string_prefixes.contains(word)) {
                quoted(u'\'');
                tokens.push_back({ Token::Other, QString(), start_line });
            } else {
                tokens.push_back({ Token::Identifier, word, start_line });
            }
        } else if (c.isDigit()) {
            // A number, digit separators ("1'000") included.
            while (i < n && (is_ident_char(src.at(i)) || src.at(i) == u'.' || src.at(i) == u'\''))
                ++i;
            tokens.push_back({ Token::Other, QString(), start_line });
        } else if (c == u'"') {
            tokens.push_back({ Token::String, quoted(u'"'), start_line });
        } else if (c == u'\'') {
            quoted(u'\'');
            tokens.push_back({ Token::Other, QString(), start_line });
        } else if ((c == u'-' && at(i + 1) == u'>') || (c == u':' && at(i + 1) == u':')) {
            tokens.push_back({ Token::Punct, src.mid(i, 2), start_line });
            i += 2;
        } else {
            tokens.push_back({ Token::Punct, QString(c), start_line });
            ++i;
        }
    }
    return tokens;
}

struct KeyUse {
    QString key;
    int line;
    bool operator==(const KeyUse&) const = default;
};

// The value of an argument that is nothing but a string literal ("k", u"k", QStringLiteral("k"),
// QLatin1String("k"), adjacent literals joined), else std::nullopt.
std::optional<KeyUse> literal_of(const std::vector<Token>& arg)
{
    std::size_t from = 0;
    std::size_t to = arg.size();
    static const QStringList wrappers { "QStringLiteral", "QLatin1String", "QLatin1StringView", "QString" };
    if (arg.size() >= 3 && arg.front().kind == Token::Identifier && wrappers.contains(arg.front().text)
        && arg[1].text == u"(" && arg.back().text == u")") {
        from = 2;
        to = arg.size() - 1;
    }
    if (from >= to)
        return std::nullopt;
    KeyUse use { QString(), arg[from].line };
    for (std::size_t k = from; k < to; ++k) {
        if (arg[k].kind != Token::String)
            return std::nullopt;
        use.key += arg[k].text;
    }
    return use;
}

// The literal keys of every lookup call in `src` (see core/base/i18n.h for where a call's key stands).
std::vector<KeyUse> keys_in_source(const QString& src, const std::vector<LookupCall>& lookup_calls)
{
    const std::vector<Token> tokens = tokenize(src);
    std::vector<KeyUse> found;
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        const Token& name = tokens[i];
        if (name.kind != Token::Identifier || tokens[i + 1].text != u"(")
            continue;
        const bool member = i > 0 && (tokens[i - 1].text == u"." || tokens[i - 1].text == u"->");
        const auto listed = std::find_if(
            lookup_calls.begin(), lookup_calls.end(), [&](const LookupCall& call) { return call.name == name.text; });
        if (name.text != u"t" && listed == lookup_calls.end())
            continue;
        // A listed name called with a qualifier is another function of that name (std::pair).
        if (name.text != u"t" && i > 0 && tokens[i - 1].text == u"::")
            continue;
        // The arguments, split at the commas outside brackets.
        std::vector<std::vector<Token>> args(1);
        int depth = 0;
        for (std::size_t k = i + 2; k < tokens.size(); ++k) {
            const QString& text = tokens[k].text;
            if (tokens[k].kind == Token::Punct && (text == u"(" || text == u"[" || text == u"{"))
                ++depth;
            if (tokens[k].kind == Token::Punct && (text == u")" || text == u"]" || text == u"}")) {
                if (depth == 0)
                    break;
                --depth;
            }
            if (depth == 0 && tokens[k].kind == Token::Punct && text == u",")
                args.emplace_back();
            else
                args.back().push_back(tokens[k]);
        }
        std::optional<KeyUse> key;
        if (name.text != u"t") {
            if (listed->key_arg < int(args.size()))
                key = literal_of(args[std::size_t(listed->key_arg)]);
        } else if (member) {
            key = literal_of(args[0]);
        } else {
            key = literal_of(args[0]);
            if (!key && args.size() > 1)
                key = literal_of(args[1]);
        }
        if (key)
            found.push_back(*key);
    }
    return found;
}

// ---- The tables ----------------------------------------------------------------------------------------

QString tables_dir() { return QStringLiteral(BRINDLEMAR_SOURCE_DIR "/gui/i18n"); }

// The table of `code` as key -> text; fails the test when it is not a plain JSON object of texts.
std::map<QString, QString> read_table(const QString& code)
{
    std::map<QString, QString> table;
    const QString path = tables_dir() + QLatin1Char('/') + code + QStringLiteral(".json");
    QByteArray bytes;
    try {
        bytes = read_file_bytes(path);
    } catch (const IoError& e) {
        ADD_FAILURE() << e.what();
        return table;
    }
    const std::string_view text(bytes.constData(), std::size_t(bytes.size()));
    EXPECT_FALSE(has_utf8_bom(text)) << code.toStdString() << ".json starts with a byte-order mark";
    const std::optional<Json> doc = try_parse_json(text);
    if (!doc || !doc->is_object()) {
        ADD_FAILURE() << code.toStdString() << ".json is not a JSON object";
        return table;
    }
    for (const auto& [key, value] : doc->items()) {
        EXPECT_TRUE(value.is_string()) << code.toStdString() << ".json: " << key << " is not a text";
        table[qs(key)] = value.is_string() ? qs(value.get_ref<const std::string&>()) : QString();
    }
    return table;
}

// The names of the "{name}" placeholders of a text ("{{" and "}}" are literal braces).
QSet<QString> placeholders_of(QString text)
{
    text.replace(QStringLiteral("{{"), QString()).replace(QStringLiteral("}}"), QString());
    QSet<QString> names;
    static const QRegularExpression field(QStringLiteral(R"(\{([^{}]*)\})"));
    for (const auto& match : field.globalMatch(text))
        names.insert(match.captured(1));
    return names;
}

} // namespace

TEST(TranslationTables, TheEighteenTablesArePlainJsonWithTheGermanKeysAndPlaceholders)
{
    QStringList files = QDir(tables_dir()).entryList({ QStringLiteral("*.json") }, QDir::Files);
    QStringList expected_files;
    for (const QString& code : LANGUAGES)
        expected_files.append(code + QStringLiteral(".json"));
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, expected_files);

    const std::map<QString, QString> german = read_table(QStringLiteral("de"));
    for (const QString& code : LANGUAGES) {
        SCOPED_TRACE(code.toStdString());
        const std::map<QString, QString> table = read_table(code);
        for (const auto& [key, text] : german)
            EXPECT_TRUE(table.count(key)) << "missing key " << key.toStdString();
        for (const auto& [key, text] : table) {
            const auto de = german.find(key);
            if (de == german.end()) {
                ADD_FAILURE() << "key not in de.json: " << key.toStdString();
                continue;
            }
            // A lost or misspelt placeholder, or a stray brace, would show the raw text to the user.
            const QSet<QString> names = placeholders_of(de->second);
            EXPECT_EQ(placeholders_of(text), names) << key.toStdString() << ": " << text.toStdString();
            NamedValues values;
            for (const QString& name : names)
                values.insert(name, QStringLiteral("x"));
            EXPECT_TRUE(format_named(text, values))
                << key.toStdString() << " cannot be formatted: " << text.toStdString();
        }
    }
}

TEST(TranslationTables, EveryKeyTheCodeLooksUpIsInTheGermanTable)
{
    const std::map<QString, QString> german = read_table(QStringLiteral("de"));
    static const QRegularExpression key_shape(QStringLiteral(R"(^[a-z][a-z0-9_]*(\.[a-z0-9_]+)+$)"));

    QStringList sources { QStringLiteral(BRINDLEMAR_SOURCE_DIR "/main_gui.cpp") };
    for (const char* folder : { "core", "gui" }) {
        QDirIterator it(QStringLiteral(BRINDLEMAR_SOURCE_DIR "/") + QLatin1String(folder),
            { QStringLiteral("*.h"), QStringLiteral("*.cpp") }, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            sources.append(it.next());
    }
    ASSERT_GT(sources.size(), 10);

    QStringList problems;
    for (const QString& path : sources) {
        const QString src = QString::fromUtf8(read_file_bytes(path));
        for (const KeyUse& use : keys_in_source(src, LOOKUP_CALLS)) {
            const QString where = QDir(QStringLiteral(BRINDLEMAR_SOURCE_DIR)).relativeFilePath(path) + QLatin1Char(':')
                + QString::number(use.line) + QStringLiteral(": ");
            if (!key_shape.match(use.key).hasMatch())
                problems.append(where + QStringLiteral("not a dotted lower-case key: ") + use.key);
            else if (!german.count(use.key))
                problems.append(where + QStringLiteral("not in de.json: ") + use.key);
        }
    }
    for (const QString& key : RUNTIME_KEYS)
        if (!german.count(key))
            problems.append(QStringLiteral("run-time key not in de.json: ") + key);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

TEST(TranslationTables, KeyScannerFindsLiteralKeysOfLookupCallsOnly)
{
    const QString src = QString::fromUtf8(test::test_data(QStringLiteral("i18n/key_calls.cpp.txt")));
    const std::vector<KeyUse> expected {
        { QStringLiteral("menu.file"), 4 },
        { QStringLiteral("menu.edit"), 5 },
        { QStringLiteral("toast.saved"), 6 },
        { QStringLiteral("dialog.json.invalid_fmt"), 8 },
        { QStringLiteral("plan.no_trainings"), 12 },
        { QStringLiteral("after.char.literal"), 18 },
        { QStringLiteral("after.digit.separator"), 19 },
    };
    const std::vector<KeyUse> found = keys_in_source(src, { { QStringLiteral("lookup_text"), 1 } });
    QStringList described;
    for (const KeyUse& use : found)
        described.append(use.key + QLatin1Char(':') + QString::number(use.line));
    EXPECT_EQ(found, expected) << described.join(u' ').toStdString();
}

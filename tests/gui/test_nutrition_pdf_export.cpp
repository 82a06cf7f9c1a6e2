// The nutrition week PDF, read back with poppler: pages and size (pdfinfo), the texts of each page in order
// (pdftotext), their positions (pdftotext -bbox), pictures (pdftoppm) and the embedded fonts (pdffonts); and the
// pure layout rules it measures with. Dates under de_DE, Berlin time, a fixed today.
#include "gui/nutrition/nutrition_pdf_export.h"

#include "core/settings/app_config.h"
#include "core/base/data_dirs.h"
#include "core/base/i18n.h"
#include "core/plan/json_io.h"
#include "core/base/locale_format.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_files.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

using namespace bm;

namespace {

// Geometry of the writer (A4 at 150 dpi, Qt's 10 pt margins): what the document's rules are measured in.
constexpr double PX_PER_PT = 150.0 / 72.0;
// Poppler measures from the edge of the paper, the painter from inside this margin. 10 pt are
// 20.83 px at 150 dpi.
constexpr double WRITER_MARGIN_PT = 10.0;
// Height of the paint area in pixels: A4's 842 pt less a 10 pt margin above and below leaves 822
// pt, and 822 * 150 / 72 is about 1712.
constexpr int PAGE_H = 1712;
// Works out to 1646. Content is expected to end here, the footer stands below it.
constexpr int BOTTOM_LIMIT = PAGE_H - 40 - (20 + 6); // 8 pt line height 20 px + 6

// Runs a command line tool to its end and returns its standard output. A failure is recorded
// without stopping the test and gives an empty text, so the checks that follow fail on missing
// text as well.
QString run_tool(const QString& tool, const QStringList& args)
{
    QProcess process;
    process.start(tool, args);
    // A tool that is not installed or runs longer than a minute makes waitForFinished return
    // false. The exit status is asked before the exit code because the code means nothing after a
    // crash.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << tool.toStdString() << " failed: " << process.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// A word as pdftotext -bbox reports it, with its edges converted from points to the writer's
// pixels. It carries no right edge, so helpers that need an area assume a width.
struct Word {
    QString text;
    double top_px; // painter coordinates of the writer's paint area
    double bottom_px;
    double left_px;
};

// A drawn document as poppler reads it.
struct Pdf {
    // Only the path is held, not the content: the methods run a tool on the file at each call, so
    // they read whatever lies there at that moment.
    QString path;
    // Filled by draw() from the pdfinfo output. It stays 0 when that output has no page count, and
    // loops over the pages then run zero times.
    int pages = 0;
    QString info;

    // The page's text in reading order of its lines, ligatures ("ﬂ") spelled out.
    QString page_text(int page) const
    {
        // With -layout the columns of a table row stay on one text line, which the row and header
        // patterns of the long table test need. The compatibility normalization also turns
        // no-break spaces into plain ones.
        return run_tool(QStringLiteral("pdftotext"),
            { QStringLiteral("-layout"), QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                QString::number(page), path, QStringLiteral("-") })
            .normalized(QString::NormalizationForm_KC);
    }
    // Joins the pages in order, so one in_order() call can follow a text across page breaks. The
    // running headers and footers lie in between and are skipped by the search.
    QString all_text() const
    {
        QString text;
        for (int p = 1; p <= pages; ++p)
            text += page_text(p);
        return text;
    }
    // Reads the words of one page with their boxes. Unlike page_text() it leaves ligatures as
    // poppler gives them, so compare with words that contain none.
    std::vector<Word> words(int page) const
    {
        const QString html = run_tool(QStringLiteral("pdftotext"),
            { QStringLiteral("-bbox"), QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                QString::number(page), path, QStringLiteral("-") });
        // The raw string needs its own delimiter because the pattern itself contains a closing
        // parenthesis followed by a quote. xMax is matched but not captured, so the groups are
        // xMin, yMin, yMax and the text.
        static const QRegularExpression word(QStringLiteral(
            R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="[0-9.]+" yMax="([0-9.]+)">([^<]*)</word>)re"));
        std::vector<Word> out;
        for (const auto& m : word.globalMatch(html)) {
            // Takes the margin off first and scales afterwards: 10 pt become 0 px, 82 pt become 72
            // * 150 / 72 = 150 px.
            const auto px = [](const QString& pt) { return (pt.toDouble() - WRITER_MARGIN_PT) * PX_PER_PT; };
            QString text = m.captured(4);
            text.replace(QStringLiteral("&amp;"), QStringLiteral("&"))
                .replace(QStringLiteral("&lt;"), QStringLiteral("<"))
                .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
                .replace(QStringLiteral("&quot;"), QStringLiteral("\""));
            // The groups are reordered to fit Word: yMin is the top, yMax the bottom, xMin the
            // left edge.
            out.push_back({ text, px(m.captured(2)), px(m.captured(3)), px(m.captured(1)) });
        }
        return out;
    }
    // The page as poppler renders it at 150 dpi.
    QImage render(int page, const QString& gallery_name = {}) const
    {
        // With -singlefile pdftoppm appends just ".png" to this prefix and no page number. A later
        // render of the same document therefore overwrites the picture, which is fine because the
        // image has been loaded into memory by then.
        const QString prefix = path + QStringLiteral(".page");
        run_tool(QStringLiteral("pdftoppm"),
            { QStringLiteral("-r"), QStringLiteral("150"), QStringLiteral("-png"), QStringLiteral("-singlefile"),
                QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"), QString::number(page), path,
                prefix });
        QImage image(prefix + QStringLiteral(".png"));
        if (!gallery_name.isEmpty()) {
            // The gallery lies in the build folder and so outlives the temporary folder of the
            // test. The pictures there are for looking at, no check reads them back.
            const QString dir = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
            QDir().mkpath(dir);
            image.save(dir + QStringLiteral("/nutrition_pdf_") + gallery_name + QStringLiteral(".png"));
        }
        return image;
    }
};

// Every needle found in `text`, one after the other.
::testing::AssertionResult in_order(const QString& text, const QStringList& needles)
{
    // The search position moves past each hit, so a needle listed twice needs two separate places
    // in the text. Taking the earliest hit leaves the most text for the needles that follow.
    qsizetype from = 0;
    for (const QString& needle : needles) {
        const qsizetype at = text.indexOf(needle, from);
        if (at < 0)
            return ::testing::AssertionFailure()
                << "\"" << needle.toStdString() << "\" missing after position " << from << " in:\n"
                << text.toStdString();
        from = at + needle.size();
    }
    return ::testing::AssertionSuccess();
}

// A picture of one colour as Base64 text, the form in which the settings hold a profile photo. PNG
// is lossless, so the colour can be looked for on the rendered page.
QString png_base64(const QColor& colour, QSize size = QSize(40, 40))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

// How many pixels of the area are near `colour`.
int pixels_near(const QImage& image, const QRect& area, const QColor& colour, int tolerance = 40)
{
    int count = 0;
    // Clipping keeps pixelColor() within the image. An area outside it, or an image that failed to
    // load, leaves an empty rectangle and a count of 0.
    const QRect clipped = area.intersected(image.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y)
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The distance is the sum over the three channels, so 40 allows about 13 in each. Red
            // and blue are 510 apart, while a pale fill can be so near to white that callers must
            // pass a much smaller tolerance.
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green())
                    + std::abs(c.blue() - colour.blue())
                <= tolerance)
                ++count;
        }
    return count;
}

// Page pixel area of a painter rectangle (the page adds the writer's margin).
QRect page_px(const QRect& painter_rect)
{
    // Rounds 20.83 to 21 px, so a painter rectangle at (40, 148) is looked for at (61, 169) in the
    // picture.
    const int off = int(WRITER_MARGIN_PT * PX_PER_PT + 0.5);
    return painter_rect.translated(off, off);
}

// Gives each test a fixed day, German dates, Berlin time, no stored settings and a live document
// with an empty athlete. Tests usually change that state first, call draw() and inspect the
// returned Pdf.
class NutritionPdf : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The printed date in the footer and the ages of the athletes are computed from this day,
        // so the expected texts hold on whatever day the tests run.
        set_nutrition_pdf_today(QDate(2025, 3, 10));
        // Settings saved by an earlier test would bring in a photo or a name, so the folder goes
        // before the test and again after it.
        QDir(app_data_dir()).removeRecursively();
        project_json().rebind({}, Json { { "athlete", Json::object() } });
    }
    void TearDown() override
    {
        // The fixed day and the live document are shared by the whole process. Without this reset
        // they would reach into the next test.
        set_nutrition_pdf_today(std::nullopt);
        QDir(app_data_dir()).removeRecursively();
        project_json().rebind({}, Json::object());
    }

    // Replaces the whole live document, not just the athlete in it, so nothing of an earlier
    // athlete is left.
    static void set_athlete(Json athlete) { project_json().rebind({}, Json { { "athlete", std::move(athlete) } }); }
    // Each call starts from the default configuration and saves the result. Rows of a table test
    // therefore do not inherit the settings of the row before.
    static void set_settings(const std::function<void(Json&)>& change)
    {
        Json cfg = default_app_config();
        change(cfg);
        save_app_config(cfg);
    }

    // A Monday to Sunday week. Its heading reads "KW 10" from the dates, while week_index is 1,
    // which shows that the index is not the number printed.
    static Json week(Json days = Json::array())
    {
        return Json { { "start_date", "2025-03-03" }, { "end_date", "2025-03-09" }, { "week_index", 1 },
            { "days", std::move(days) } };
    }

    // Draws the week into the temporary folder and asks pdfinfo for the page count. An exception
    // of the drawing leaves before any tool is started, which the failure tests rely on. Without
    // an I18n the German fallback texts are used.
    Pdf draw(const Json& week_record, const I18n* i18n = nullptr, const QString& name = QStringLiteral("week.pdf"))
    {
        // Two draws under the same name write to the same file, so an earlier Pdf then shows the
        // later document. Read what you need before drawing again.
        const QString path = m_dir.filePath(name);
        draw_nutrition_week_pdf({ .week = week_record,
            .week_position = 0,
            .phase = m_phase,
            .plan = m_plan,
            .work_folder = m_dir.path(),
            .i18n = i18n,
            .destination = path });
        Pdf pdf;
        pdf.path = path;
        pdf.info = run_tool(QStringLiteral("pdfinfo"), { path });
        // Without a match the capture is empty and toInt() gives 0 pages, which the page count
        // checks report.
        static const QRegularExpression pages(QStringLiteral(R"(Pages:\s+(\d+))"));
        pdf.pages = pages.match(pdf.info).captured(1).toInt();
        return pdf;
    }

    // Zone, locale and folder are members, so they are set up before SetUp() runs and are still in
    // force during TearDown().
    test::ScopedEnv m_tz { { "TZ", "Europe/Berlin" } };
    ScopedSystemDateLocale m_locale { QLocale(QLocale::German, QLocale::Germany) };
    QTemporaryDir m_dir;
    // Phase and plan give the "Phase:" and "Plan:" lines under the title. A test can empty them to
    // draw a page without those lines.
    Json m_phase = Json { { "name", "Grundlage 1" } };
    Json m_plan = Json { { "plan", { { "name", "Marathon Frühjahr" } } } };
};

} // namespace

// ---- The document ---------------------------------------------------------------------------------------

TEST_F(NutritionPdf, AnEmptyWeekIsOnePageWithTitleAthleteTableHeaderAndFooter)
{
    // A week with an empty list of days still gets its table title and header row. Only the rows
    // are missing.
    const Pdf pdf = draw(week());
    EXPECT_EQ(pdf.pages, 1);
    EXPECT_TRUE(pdf.info.contains(QStringLiteral("595 x 842 pts (A4)"))) << pdf.info.toStdString();
    const QString text = pdf.page_text(1);
    EXPECT_TRUE(in_order(text,
        { "Ernährungsplan", "KW 10 — 03.03.25 bis 09.03.25", "Athlet", "Plan: Marathon Frühjahr", "Phase: Grundlage 1",
            "Wochentabelle", "Tag", "kcal", "Fett (g)", "KH (g)", "Protein (g)", "Brindlemar", "Gedruckt: 10.03.25",
            "Seite 1" }));
    EXPECT_FALSE(text.contains(QStringLiteral("Einkaufsliste")));
    EXPECT_FALSE(text.contains(QStringLiteral("Seite 1 ")));
    const QImage page = pdf.render(1, QStringLiteral("empty_week"));
    // 595 x 842 pt at 150 dpi are 1239.6 x 1754.2 px, and the picture is rounded up to whole
    // pixels.
    EXPECT_EQ(page.size(), QSize(1240, 1755));
}

namespace {

// A week with both meal shapes, labels, servings, tags, ingredients and a shopping list in halves.
Json full_week()
{
    // The values are picked so that reading rules differ visibly: fractions that cut and round
    // differently, numbers stored as text, blank tags, ingredients under other keys and a day
    // without a date.
    Json w = Json::object();
    w["start_date"] = "2025-03-03";
    w["end_date"] = "2025-03-09";
    w["estimated_kcal_rest_per_day"] = "1850.5";
    w["notes"] = "Viel trinken.";
    w["description"] = "nicht gezeigt";
    // The first day holds its meals as a list with a type in each, the second as an object keyed
    // by the type. 60 and 200.0 differ on purpose, since an amount is printed as it is stored: "60
    // g" but "200.0 ml".
    w["days"] = parse_json(R"([
      {"day": "2025-03-03", "meals": [
        {"type": "Breakfast ", "name": "Haferbrei", "kcal": 450.5,
         "macros": {"protein_g": 20.7, "carbs_g": 60, "fat_g": "10.9"},
         "serving": {"amount": 2.0}, "style_tags": ["herzhaft", " "], "diet_tag": "vegetarisch",
         "diet_tags": ["laktosefrei"],
         "ingredients": [{"name": "Haferflocken", "amount": 60, "unit": "g"},
                         {"name": "Milch", "amount": 200.0, "unit": "ml"}, {"item": "Salz", "qty": "1 Prise"},
                         {"amount": 3}, " Zimt ", ""],
         "prep": {"instructions": "Alles aufkochen."}},
        {"type": "brunch", "name": "Rührei", "kcal": 200, "serving": {"amount": "1.5", "unit": "Stück"}}]},
      {"day": "2025-03-04", "notes": "Lauftag: früh essen.", "meals": {
        "dinner": [{"name": "Pasta Bolognese", "kcal": 651.5, "servings": "viele",
                    "macros": {"protein_g": "30.9", "fat_g": null, "carbs_g": ""},
                    "instructions": "kein Zubereitungstext", "recipe": {"ingredients": "Nudeln, Tomaten"}}],
        "note": "kein Mahlzeitenlisten-Wert"}},
      {"day": "Ruhetag", "meals": [{"type": "snack", "name": "Nüsse", "kcal": "abc", "portions": 3}]},
      {"meals": []}
    ])");
    // The second half has a category without items, and a category stands beside the halves.
    // Neither is expected to show.
    w["shopping_list"] = parse_json(R"({
      "first_half": {"Sonstiges": ["Kaffee"], "Backwaren": ["Brot"], "Obst/Gemüse": ["Äpfel", " ", "Bananen"]},
      "second_half": {"Proteine": []},
      "Gewürze": ["nicht gezeigt"]
    })");
    return w;
}

} // namespace

// Checks the order of the whole document. The days and the shopping list are read apart, because
// the list starts a page of its own and each part must not contain texts of the other.
TEST_F(NutritionPdf, AFullWeekShowsTotalsCardsAndTheShoppingListOnItsOwnPage)
{
    const Pdf pdf = draw(full_week());
    ASSERT_GE(pdf.pages, 2);
    for (int p = 1; p <= pdf.pages; ++p)
        pdf.render(p, QStringLiteral("full_week_p") + QString::number(p));
    QString days;
    for (int p = 1; p < pdf.pages; ++p)
        days += pdf.page_text(p);
    // Day 1 adds up to 450.5 + 200 = 650.5 kcal. Its heading rounds 20.7 g protein to 21, but the
    // line of the single meal cuts it to 20, as the table does. "Tag 4" is the name by position of
    // the day without a date.
    EXPECT_TRUE(in_order(days,
        { "Geschätzter Ruhebedarf: 1850 kcal/Tag", "Hinweis: Viel trinken.", "Wochentabelle",
            // The table truncates (650.5 -> 650, 651.5 -> 651) and skips texts for kcal.
            "Montag", "650", "10", "60", "20", "Dienstag", "651", "0", "0", "30", "Ruhetag", "0", "Tag 4", "0",
            // The headings round halves to even (650.5 -> 650, 651.5 -> 652) and read kcal texts.
            "Montag — 03.03.25", "650 kcal | P 21 g | KH 60 g | F 11 g", "Frühstück: Haferbrei",
            "450 kcal | P 20 g | KH 60 g | F 10 g", "2 Portionen", "herzhaft", "vegetarisch", "laktosefrei",
            "Zutaten: Haferflocken 60 g, Milch 200.0 ml, Salz 1 Prise, 3, Zimt", "Zubereitung: Alles aufkochen.",
            "brunch: Rührei", "200 kcal | P 0 g | KH 0 g | F 0 g", "1.5 Stück", "Dienstag — 04.03.25",
            "652 kcal | P 31 g | KH 0 g | F 0 g", "Lauftag: früh essen.", "Abendessen: Pasta Bolognese",
            "651 kcal | P 30 g | KH 0 g | F 0 g", "Zutaten: Nudeln, Tomaten", "Ruhetag", "0 kcal | P 0 g",
            "Snack: Nüsse", "P 0 g | KH 0 g | F 0 g", "3 Portionen", "Tag 4", "0 kcal" }));
    EXPECT_FALSE(days.contains(QStringLiteral("nicht gezeigt")));
    // Instructions directly on the meal are not printed here, those under "prep" are.
    EXPECT_FALSE(days.contains(QStringLiteral("kein Zubereitungstext")));
    // A count of servings that is no number gives no badge.
    EXPECT_FALSE(days.contains(QStringLiteral("viele")));
    EXPECT_FALSE(days.contains(QStringLiteral("Einkaufsliste")));

    const QString last = pdf.page_text(pdf.pages);
    // The list is stored as Sonstiges, Backwaren, Obst/Gemüse. The categories the program knows
    // come first in its own order, and Backwaren, which is not among them, follows behind
    // Sonstiges.
    EXPECT_TRUE(in_order(last,
        { "KW 10 — 03.03.25 bis 09.03.25", "Einkaufsliste", "Erste Wochenhälfte", "Obst/Gemüse", "Äpfel", "Bananen",
            "Sonstiges", "Kaffee", "Backwaren", "Brot", "Seite " + QString::number(pdf.pages) }));
    // A half in which no category has items loses its heading too.
    EXPECT_FALSE(last.contains(QStringLiteral("Zweite Wochenhälfte")));
    EXPECT_FALSE(last.contains(QStringLiteral("nicht gezeigt")));
}

// One row for each form in which the list may be stored. The week has no days, so page 1 is the
// same each time and the list is alone on page 2.
TEST_F(NutritionPdf, TheShoppingListGoesByItsShape)
{
    struct Row {
        const char* name;
        const char* list;
        QStringList shown; // in order on the last page, after its running header
        QStringList hidden;
    };
    const Row rows[] = {
        { "categories: the known ones first, then the others in stored order",
            R"({"Tiefkühl": "Erbsen", "Gewürze": ["Pfeffer"], "Obst/Gemüse": ["Kiwi"], "Leer": [" "]})",
            { "Einkaufsliste", "Obst/Gemüse", "Kiwi", "Gewürze", "Pfeffer", "Tiefkühl", "Erbsen" },
            { "Leer", "Erste Wochenhälfte" } },
        { "a list: badges without categories", R"(["Milch", " ", "Eier"])", { "Einkaufsliste", "Milch", "Eier" },
            { "Sonstiges" } },
        { "a text: one badge", R"(" Alles vom Markt ")", { "Einkaufsliste", "Alles vom Markt" }, {} },
        { "halves go by the keys being present, of any kind; other keys are ignored",
            R"({"first_half": null, "second_half": {"Proteine": ["Tofu"]}, "Sonstiges": ["Kerzen"]})",
            { "Einkaufsliste", "Zweite Wochenhälfte", "Proteine", "Tofu" }, { "Erste Wochenhälfte", "Kerzen" } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Json w = week();
        w["shopping_list"] = parse_json(row.list);
        const Pdf pdf = draw(w);
        ASSERT_EQ(pdf.pages, 2);
        const QString last = pdf.page_text(2);
        // The running header and the page number enclose the expected texts, so these must stand
        // in the body of the page and not merely somewhere in the file.
        EXPECT_TRUE(
            in_order(last, QStringList { "KW 10 — 03.03.25 bis 09.03.25" } + row.shown + QStringList { "Seite 2" }));
        for (const QString& hidden : row.hidden)
            EXPECT_FALSE(last.contains(hidden)) << hidden.toStdString();
    }
    // Lists of each shape that hold no item must not open a page: the document stays at one page.
    for (const char* empty : { R"({"Sonstiges": [], "Proteine": ""})", "[]", R"({"first_half": {}, "x": []})" }) {
        SCOPED_TRACE(empty);
        Json w = week();
        w["shopping_list"] = parse_json(empty);
        EXPECT_EQ(draw(w).pages, 1);
    }
}

// "Athlet", "Zutaten: " and "Zubereitung: " are expected in German even with the English tables,
// and the dates keep the German format. The categories, stored in German, do appear translated,
// such as Sonstiges as "Other".
TEST_F(NutritionPdf, TextsComeFromTheTablesOfAnI18nAndWithoutOneFromTheirFallbacks)
{
    I18n english(I18n::default_base_dir(), QStringLiteral("en"));
    Json w = full_week();
    const Pdf pdf = draw(w, &english);
    EXPECT_TRUE(in_order(pdf.page_text(1),
        { "Nutrition plan", "CW 10 — 03.03.25 to 09.03.25", "Athlet", "Estimated resting need: 1850 kcal/day",
            "Note: Viel trinken.", "Week table", "Day", "Fat (g)", "Carbs (g)", "Monday", "Tuesday", "Day 4",
            "Monday — 03.03.25", "Breakfast: Haferbrei", "Zutaten: ", "Zubereitung: ", "Dinner: Pasta Bolognese",
            "Brindlemar", "Printed: 10.03.25", "Page 1" }));
    EXPECT_TRUE(in_order(pdf.page_text(2), { "Shopping list", "First half of the week", "Fruit/Vegetables", "Other" }));
}

// Each row sets both the live athlete and the settings, then checks which source supplied the
// name, the figures and the photo.
TEST_F(NutritionPdf, TheAthleteComesFromTheLiveDocumentAndTheSettings)
{
    const QString red = png_base64(Qt::red);
    // A picture that is not square, so the round photo is also drawn from a source of another
    // shape.
    const QString blue = png_base64(Qt::blue, QSize(60, 30));
    struct Row {
        const char* name;
        const char* athlete;
        std::function<void(Json&)> settings;
        QStringList shown; // anywhere on the page
        QStringList hidden;
        std::optional<QColor> photo; // the colour the disc shows, else initials or nothing
    };
    // Weights show one decimal and drop a zero: 72.04 gives 72, "72.06" gives 72.1. A numeric
    // height of 1.82 in the profile becomes 182 cm, the text "1,82 m" stays. Someone born on
    // 1990-03-10 turns 35 on the fixed day, someone born on 2000-03-11 is still 24.
    const Row rows[] = {
        { "initials of the first two words", R"({"name": "anna maria Berg", "height_cm": 180, "weight_kg": 72.04,
            "birthday": "1990-03-10"})",
            [](Json&) {}, { "AM", "anna maria Berg", "Height: 180 cm", "Weight: 72 kg", "Age: 35" }, {}, {} },
        { "no name: an empty disc and Athlet", R"({"weight_kg": "72.06", "height_cm": "1,82 m"})", [](Json&) {},
            { "Athlet", "Height: 1,82 m", "Weight: 72.1 kg" }, { "Age:" }, {} },
        { "the own athlete's cached profile replaces the form, without a link check",
            R"({"athlete_id": "i7", "name": "Formname", "weight_kg": 80, "height_cm": 170})",
            [&](Json& cfg) {
                // The same id as in the document marks the athlete as the program's own user, so
                // the cached profile wins over the name and figures of the form.
                cfg["intervals"]["athlete_id"] = "i7";
                cfg["intervals"]["profile_medium_b64"] = ss(blue);
                cfg["intervals"]["athlete_profile"] = { { "firstname", "Pia" }, { "lastname", "Profil" },
                    { "height", 1.82 }, { "icu_weight", 70.04 }, { "icu_date_of_birth", "2000-03-11" } };
            },
            { "Pia Profil", "Height: 182 cm", "Weight: 70 kg", "Age: 24" }, { "Formname" }, QColor(Qt::blue) },
        { "a roster athlete without an own link is managed: the roster's photo and name", R"({"athlete_id": "i42"})",
            [&](Json& cfg) {
                // The own photo is blue and the one in the roster red, so the colour on the page
                // tells which of them was taken.
                cfg["intervals"]["profile_medium_b64"] = ss(blue);
                cfg["intervals"]["athlete_name"] = "Eigene";
                cfg["coaching_slots"]["athletes"] = Json::array(
                    { { { "athlete_id", "i42" }, { "name", "Coachee Eins" }, { "profile_medium_b64", ss(red) } } });
            },
            { "Coachee Eins" }, { "Eigene", "CE" }, QColor(Qt::red) },
        { "another athlete than the own one, not in the roster: no photo, no profile",
            R"({"athlete_id": "i99", "name": "Fremd Person"})",
            [&](Json& cfg) {
                // The own id differs from the athlete's "i99", so the photo and the profile stored
                // beside it must not be used.
                cfg["intervals"]["athlete_id"] = "i7";
                cfg["intervals"]["profile_medium_b64"] = ss(blue);
                cfg["intervals"]["athlete_profile"] = { { "name", "Eigenes Profil" } };
            },
            { "FP", "Fremd Person" }, { "Eigenes Profil" }, {} },
        { "an unreadable photo gives the initials", R"({"athlete_id": "i7"})",
            [](Json& cfg) {
                cfg["intervals"]["athlete_id"] = "i7";
                cfg["intervals"]["athlete_name"] = "Olli Own";
                cfg["intervals"]["profile_medium_b64"] = "aGFsbG8gd2VsdA==";
            },
            { "OO", "Olli Own" }, {}, {} },
        { "a photo that is no Base64 gives the initials", R"({"name": "Ben Bild"})",
            [](Json& cfg) { cfg["intervals"]["profile_medium_b64"] = "%%% kein base64 %%%"; }, { "BB", "Ben Bild" }, {},
            {} },
    };
    // Numbers the gallery pictures from 1, because it is raised before it is used.
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ++index;
        set_athlete(parse_json(row.athlete));
        set_settings(row.settings);
        const Pdf pdf = draw(week());
        const QString text = pdf.page_text(1);
        for (const QString& shown : row.shown)
            EXPECT_TRUE(text.contains(shown)) << shown.toStdString() << " in:\n" << text.toStdString();
        for (const QString& hidden : row.hidden)
            EXPECT_FALSE(text.contains(hidden)) << hidden.toStdString();
        const QImage page = pdf.render(1, QStringLiteral("athlete_") + QString::number(index));
        // The area around the photo disc in painter pixels. It holds 74 * 110 = 8140 pixels, of
        // which a photo must colour more than 2000.
        const QRect disc = page_px(QRect(40, 148, 74, 110));
        // Both colours are checked in every row. A row without a photo compares unequal to both,
        // so it demands that neither is on the page.
        for (const QColor& colour : { QColor(Qt::red), QColor(Qt::blue) })
            EXPECT_EQ(pixels_near(page, disc, colour) > 2000, row.photo == colour) << colour.name().toStdString();
    }
}

TEST_F(NutritionPdf, AnEmptyDiscHoldsNoInitials)
{
    set_athlete(Json::object());
    // The area checked below lies inside the ring. White is 525 away from the grey of the
    // initials, so a tolerance of 120 still catches their softened edges and leaves the background
    // out.
    const QImage page = draw(week()).render(1, QStringLiteral("no_name"));
    // Inside the ring: white only.
    EXPECT_EQ(pixels_near(page, page_px(QRect(57, 176, 40, 40)), QColor(0x50, 0x50, 0x50), 120), 0);
}

namespace {

// One paragraph of `count` words, each wider than half the content width, so every word takes a line.
QString one_word_per_line(const char* stem, int count, int first = 1)
{
    // Stem "N" and number 7 give "N007-" followed by sixty x. The dash closes the number, so a
    // search for it cannot hit a longer one, and the numbers show which line is missing or out of
    // place.
    QStringList words;
    for (int i = first; i < first + count; ++i)
        words.append(
            QStringLiteral("%1%2-").arg(QLatin1String(stem)).arg(i, 3, 10, QLatin1Char('0')) + QString(60, u'x'));
    return words.join(u' ');
}

// Content that passes the bottom limit (the footer's line lies below it).
QStringList words_past_bottom_limit(const Pdf& pdf)
{
    // A word counts when its box crosses 1648 px, the limit plus 2 px for rounding. Words wholly
    // below, such as the footer, do not. The names are returned so that a failed comparison with
    // the empty list prints them.
    QStringList found;
    for (int p = 1; p <= pdf.pages; ++p)
        for (const Word& word : pdf.words(p))
            if (word.top_px < BOTTOM_LIMIT + 2 && word.bottom_px > BOTTOM_LIMIT + 2)
                found.append(QStringLiteral("page %1: %2").arg(p).arg(word.text));
    return found;
}

const QColor META(0x50, 0x50, 0x50);
// Only 10 + 8 + 5 = 23 away from white, so counting it needs a tolerance well below that. The
// tests use 4.
const QColor CARD_FILL(0xF5, 0xF7, 0xFA);

// The painter area of the first word `text` on the page, in page pixels.
std::optional<QRect> word_box(const Pdf& pdf, int page, const QString& text)
{
    // The text must match the whole word, with any punctuation that touches it. The box is given
    // 200 px of width because a Word knows only its left edge.
    for (const Word& word : pdf.words(page))
        if (word.text == text)
            return page_px(QRect(int(word.left_px), int(word.top_px), 200, int(word.bottom_px - word.top_px)));
    return std::nullopt;
}

} // namespace

// The title of the table has no colour of its own: it appears in whatever pen the lines above it
// left behind. The two cases differ only in what is drawn before it.
TEST_F(NutritionPdf, TheTableTitleTakesThePenOfTheBlockAbove)
{
    {
        SCOPED_TRACE("meta lines and week lines above: their grey");
        const Pdf pdf = draw(full_week());
        const auto box = word_box(pdf, 1, QStringLiteral("Wochentabelle"));
        ASSERT_TRUE(box);
        const QImage page = pdf.render(1);
        // Grey and black are 240 apart, so the narrow tolerances here keep the two from being
        // taken for each other.
        EXPECT_GT(pixels_near(page, *box, META, 12), 40);
        EXPECT_EQ(pixels_near(page, *box, Qt::black, 30), 0);
    }
    {
        SCOPED_TRACE("only the name above: black");
        // Without plan and phase no grey line is drawn between the name and the table title.
        m_plan = Json::object();
        m_phase = Json::object();
        const Pdf pdf = draw(week());
        const auto box = word_box(pdf, 1, QStringLiteral("Wochentabelle"));
        ASSERT_TRUE(box);
        const QImage page = pdf.render(1);
        EXPECT_GT(pixels_near(page, *box, Qt::black, 30), 40);
    }
}

TEST_F(NutritionPdf, ADayHeadingWithin160PxAboveTheBottomLimitStartsANewPage)
{
    // Day 1's notes push day 2's heading down line by line.
    bool moved = false;
    // Still 0 if the heading is on page 2 from the first round on. The check on it below then
    // fails, so the test cannot pass without having seen the heading on page 1.
    double last_top_on_page_one = 0;
    // Each round adds one line of notes and moves the heading down by that much, until it changes
    // the page. 45 lines bound the loop if it does not.
    for (int lines = 25; lines <= 45 && !moved; ++lines) {
        SCOPED_TRACE(lines);
        const Json days = Json::array({ { { "day", "2025-03-03" }, { "notes", ss(one_word_per_line("N", lines)) } },
            { { "day", "2025-03-04" } } });
        const Pdf pdf = draw(week(days));
        // The day's name stands in the table as well, so the height of the word tells the two
        // apart.
        const auto heading_top = [&](int page) -> std::optional<double> {
            for (const Word& word : pdf.words(page))
                if (word.text == u"Dienstag" && word.bottom_px - word.top_px > 28) // the 13-pt heading, not the table
                    return word.top_px;
            return std::nullopt;
        };
        if (const auto top = heading_top(1)) {
            // The heading may start at 1646 - 160 = 1486 px at the latest, with 3 px allowed for
            // rounding.
            EXPECT_LE(*top, BOTTOM_LIMIT - 160 + 3);
            last_top_on_page_one = *top;
            continue;
        }
        ASSERT_TRUE(heading_top(2));
        moved = true;
        // The heading left page 1 by the rule, not for lack of room: it was one line short of it.
        EXPECT_GT(last_top_on_page_one + 28, BOTTOM_LIMIT - 160);
        // The lower edge of the last content on page 1, leaving out the footer. More than 100 px
        // must be free below it, which shows that the page was left early.
        double lowest = 0;
        for (const Word& word : pdf.words(1))
            if (word.top_px < BOTTOM_LIMIT)
                lowest = std::max(lowest, word.bottom_px);
        EXPECT_LT(lowest, BOTTOM_LIMIT - 100);
    }
    EXPECT_TRUE(moved);
}

// ---- Nothing is cut off ---------------------------------------------------------------------------------

TEST_F(NutritionPdf, LongNotesContinueOnTheNextPagesAndATableRowThatWouldPassTheLimitGoesBelowARepeatedHeader)
{
    // 200 lines of notes push the table down over several pages, and sixty days make it long
    // enough to cross a page break itself.
    Json w = week();
    w["notes"] = ss(one_word_per_line("Notiz", 200));
    Json days = Json::array();
    // Days without a date are named by position, so the rows read "Tag 1" to "Tag 60", each with
    // four zeros.
    for (int i = 0; i < 60; ++i)
        days.push_back(Json::object({ { "meals", Json::array() } }));
    w["days"] = days;
    const Pdf pdf = draw(w);
    // Limits the pictures for the gallery, the checks below still go through all pages.
    for (int p = 1; p <= std::min(pdf.pages, 6); ++p)
        pdf.render(p, QStringLiteral("long_notes_p") + QString::number(p));

    QStringList expected;
    for (int i = 1; i <= 200; ++i)
        expected.append(QStringLiteral("Notiz%1-").arg(i, 3, 10, QLatin1Char('0')));
    expected.append(QStringLiteral("Wochentabelle"));
    const QString all = pdf.all_text();
    EXPECT_TRUE(in_order(all, expected));
    EXPECT_EQ(words_past_bottom_limit(pdf), QStringList());

    // Every page that holds table rows starts its part of the table with the header row.
    static const QRegularExpression row(
        QStringLiteral(R"(^\s*Tag (\d+)\s+0\s+0\s+0\s+0\s*$)"), QRegularExpression::MultilineOption);
    // The rows ask for a number after "Tag" and the header for "kcal", so neither pattern can
    // match the other's line.
    static const QRegularExpression header(QStringLiteral(R"(Tag\s+kcal\s+Fett \(g\)\s+KH \(g\)\s+Protein \(g\))"));
    // Counts on across the pages, so a row that is lost, doubled or out of order at a page break
    // shows up as a wrong number.
    int next_row = 1;
    int pages_with_rows = 0;
    for (int p = 1; p <= pdf.pages; ++p) {
        const QString text = pdf.page_text(p);
        auto it = row.globalMatch(text);
        if (!it.hasNext())
            continue;
        ++pages_with_rows;
        // peekNext() leaves the first row in the iterator, so the loop below still counts it.
        const auto first = it.peekNext();
        const auto head = header.match(text);
        ASSERT_TRUE(head.hasMatch()) << "page " << p;
        EXPECT_LT(head.capturedStart(), first.capturedStart()) << "page " << p;
        while (it.hasNext())
            EXPECT_EQ(it.next().captured(1).toInt(), next_row++) << "page " << p;
    }
    // Sixty rows were seen, and the counter stands one beyond the last.
    EXPECT_EQ(next_row, 61);
    // With the rows on a single page the repeated header would not have been tested at all.
    EXPECT_GE(pages_with_rows, 2);
}

TEST_F(NutritionPdf, ACardTallerThanAPageIsSplitIntoFramedPiecesWithTitleAndMetaOnTheFirst)
{
    // Each ingredient fills a line of its own, so the card has more than 150 lines and cannot fit
    // on a page.
    Json ingredients = Json::array();
    for (int i = 1; i <= 150; ++i)
        ingredients.push_back(ss(one_word_per_line("Zutat", 1, i)));
    Json m = { { "type", "breakfast" }, { "name", "Riesenfrühstück" }, { "kcal", 900 }, { "ingredients", ingredients },
        { "prep", { { "instructions", "Zum Schluss umrühren." } } } };
    const Pdf pdf = draw(week(Json::array({ { { "day", "2025-03-03" }, { "meals", Json::array({ m }) } } })));
    ASSERT_GE(pdf.pages, 4);

    // The label "Zutaten:" stands only before the first ingredient. The later ones follow without
    // a label or a second title, even at the top of a new page.
    QStringList expected { "Frühstück: Riesenfrühstück", "900 kcal | P 0 g | KH 0 g | F 0 g", "Zutaten: Zutat001-" };
    for (int i = 2; i <= 150; ++i)
        expected.append(QStringLiteral("Zutat%1-").arg(i, 3, 10, QLatin1Char('0')));
    expected.append(QStringLiteral("Zubereitung: Zum Schluss umrühren."));
    EXPECT_TRUE(in_order(pdf.all_text(), expected));
    EXPECT_EQ(words_past_bottom_limit(pdf), QStringList());

    // The card begins on page 2 (it does not fit below the table); the title and meta row stand there only.
    EXPECT_FALSE(pdf.page_text(1).contains(QStringLiteral("Riesenfrühstück")));
    EXPECT_TRUE(pdf.page_text(2).contains(QStringLiteral("Frühstück: Riesenfrühstück")));
    for (int p = 2; p <= pdf.pages; ++p) {
        SCOPED_TRACE(p);
        // The strip checked below the running header has 400 * 10 = 4000 pixels, of which more
        // than 3000 must show the fill of the card.
        const QImage page = pdf.render(p, QStringLiteral("split_card_p") + QString::number(p));
        if (p > 2) {
            EXPECT_FALSE(pdf.page_text(p).contains(QStringLiteral("Riesenfrühstück")));
        }
        // A framed piece under the running header, and nothing of it below the bottom limit.
        EXPECT_GT(pixels_near(page, page_px(QRect(60, 90, 400, 10)), CARD_FILL, 4), 3000);
        // The strip runs from 1647 to 1671 px, between the bottom limit and the place 40 px above
        // the end of the paint area. A frame drawn too long would colour it.
        EXPECT_EQ(
            pixels_near(page, page_px(QRect(40, BOTTOM_LIMIT + 1, 1118, 1672 - BOTTOM_LIMIT - 1)), CARD_FILL, 4), 0);
    }
}

// The week has no days, so page 1 holds no item and the search begins on page 2. At least three
// pages make sure that the badges cross a page break.
TEST_F(NutritionPdf, FourHundredItemsOfOneCategoryAllAppearInOrderAcrossPages)
{
    Json items = Json::array();
    QStringList expected { "Einkaufsliste", "Sonstiges" };
    for (int i = 1; i <= 400; ++i) {
        // The whole text with its spaces is searched for, so a badge broken over two lines would
        // count as missing.
        const QString item = QStringLiteral("Artikel %1 Vorrat").arg(i, 3, 10, QLatin1Char('0'));
        items.push_back(ss(item));
        expected.append(item);
    }
    Json w = week();
    w["shopping_list"] = { { "Sonstiges", items } };
    const Pdf pdf = draw(w);
    ASSERT_GE(pdf.pages, 3);
    pdf.render(3, QStringLiteral("many_items_p3"));
    QString shopping;
    for (int p = 2; p <= pdf.pages; ++p)
        shopping += pdf.page_text(p);
    EXPECT_TRUE(in_order(shopping, expected));
    EXPECT_EQ(words_past_bottom_limit(pdf), QStringList());
}

// ---- Failures -----------------------------------------------------------------------------------------

TEST_F(NutritionPdf, EntriesOfTheWrongKindFailTheDrawingAndLeaveTheFileAsItWas)
{
    // Wrong kinds at each level of the record, from the week down to a single macro. In the first
    // two rows the bad entry comes after a good one.
    const struct {
        const char* name;
        const char* week;
    } rows[] = {
        { "a day that is no record", R"({"days": [{"day": "2025-03-03"}, "Dienstag"]})" },
        { "a meal that is no record", R"({"days": [{"meals": [{"name": "a"}, 3]}]})" },
        { "macros that are no record", R"({"days": [{"meals": [{"name": "a", "macros": [10, 20]}]}]})" },
        { "a macro text that is no number", R"({"days": [{"meals": [{"macros": {"fat_g": "viel"}}]}]})" },
        { "a week that is no record", R"(["2025-03-03"])" },
    };
    // The same name that draw() uses by default, so the file written here is the target of each
    // attempt.
    const QString path = m_dir.filePath(QStringLiteral("week.pdf"));
    test::put_file(path, "der alte Stand");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_THROW(draw(parse_json(row.week)), NutritionPdfError);
        // A failed drawing must not have truncated or replaced the file. The content is checked
        // after each row, so the row that did it is named.
        EXPECT_EQ(test::file_text(path), "der alte Stand");
    }
    // The day headings skip what the table refuses; the table comes first and fails.
    EXPECT_THROW(draw(parse_json(R"({"days": [{"meals": {"lunch": ["Suppe"]}}]})")), NutritionPdfError);
}

TEST_F(NutritionPdf, AFileThatCannotBeWrittenIsAnIoError)
{
    // A file in the place of the folder makes the path impossible to open. This also works for a
    // user whom missing permissions would not stop.
    test::put_file(m_dir.filePath(QStringLiteral("blocker")), "a file, not a folder");
    EXPECT_THROW(draw(week(), nullptr, QStringLiteral("blocker/week.pdf")), IoError);
}

// ---- Fonts ----------------------------------------------------------------------------------------------

namespace {

// A copy of a system font under a family name no system has: registering it changes the font families.
void put_renamed_font(const QString& source, const QString& target)
{
    // Fails when the system font is not installed at this place. The assertion leaves only this
    // helper, the calling test runs on.
    QByteArray bytes = test::read_all(source);
    ASSERT_FALSE(bytes.isEmpty()) << source.toStdString();
    // Names in a font file are stored both as single bytes and as big-endian UTF-16, where each
    // ASCII letter is preceded by a zero byte. Both forms have to be replaced.
    const auto utf16be = [](const char* ascii) {
        QByteArray out;
        for (const char* c = ascii; *c; ++c)
            out.append('\0').append(*c);
        return out;
    };
    // Old and new names have the same length, so the offsets inside the font file still fit. The
    // form with the space is the family name, the one without it is part of the PostScript name
    // that pdffonts lists.
    for (const auto& [from, to] : { std::pair { "DejaVu Serif", "Bmtest Serif" }, { "DejaVuSerif", "BmtestSerif" } }) {
        bytes.replace(QByteArray(from), QByteArray(to));
        bytes.replace(utf16be(from), utf16be(to));
    }
    test::write_file(target, bytes);
}

} // namespace

TEST_F(NutritionPdf, TheWorkFoldersFontsAreUsedForTheDrawingOnlyAndEmbedded)
{
    // The drawing finds the fonts by these file names, while the family name comes from inside the
    // files. That is why the renamed font can stand in under them.
    const QString fonts = m_dir.filePath(QStringLiteral("assets/fonts"));
    put_renamed_font(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"),
        fonts + QStringLiteral("/Inter-Regular.ttf"));
    put_renamed_font(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf"),
        fonts + QStringLiteral("/Inter-Bold.ttf"));
    // Taken before the first drawing and compared after each one, so a font that stays registered
    // is noticed.
    const QStringList families = QFontDatabase::families();
    ASSERT_FALSE(families.contains(QStringLiteral("Bmtest Serif")));

    // The second round shows that the fonts can be loaded again after the first drawing has let
    // them go.
    for (int round = 0; round < 2; ++round) {
        const Pdf pdf = draw(full_week());
        EXPECT_EQ(QFontDatabase::families(), families);
        const QString list = run_tool(QStringLiteral("pdffonts"), { pdf.path });
        // The line break in front ties the name to the start of its line, so a subset tag before
        // it would fail the check. The space behind keeps the bold font from matching here.
        EXPECT_TRUE(list.contains(QStringLiteral("\nBmtestSerif "))) << list.toStdString();
        EXPECT_TRUE(list.contains(QStringLiteral("\nBmtestSerif-Bold "))) << list.toStdString();
        // The font used without a work folder font must not slip in for part of the text.
        EXPECT_FALSE(list.contains(QStringLiteral("DejaVuSans"))) << list.toStdString();
        if (round == 0)
            pdf.render(1, QStringLiteral("work_folder_font"));
    }

    // Without the folder the next drawing has to fall back to the other font, and nothing of the
    // renamed one may be left over.
    QDir(fonts).removeRecursively();
    const QString list = run_tool(QStringLiteral("pdffonts"), { draw(full_week()).path });
    EXPECT_TRUE(list.contains(QStringLiteral("DejaVuSans"))) << list.toStdString();
    EXPECT_FALSE(list.contains(QStringLiteral("Bmtest"))) << list.toStdString();
}

// ---- Layout rules ---------------------------------------------------------------------------------------

namespace {

// Ten pixels per code point.
int ten_per_code_point(const QString& text) { return int(code_point_count(text)) * 10; }

// Reduces the lines to pairs of text and top, which can be compared with a list written out in the
// test.
std::vector<std::pair<QString, int>> lines_of(const WrappedText& wrapped)
{
    std::vector<std::pair<QString, int>> out;
    for (const WrappedLine& line : wrapped.lines)
        out.emplace_back(line.text, line.top);
    return out;
}

} // namespace

TEST(NutritionPdfLayout, WrappingFillsLinesGreedilyAndBreaksLongWordsBetweenCodePoints)
{
    using Lines = std::vector<std::pair<QString, int>>;
    // One code point but two UTF-16 units. Breaking by units would cut it in half, and it counts
    // 10 px here, not 20.
    const QString emoji = QStringLiteral("😀");
    // A width of 52 leaves 50 px, five characters a line, and a line is 7 px high. In "a\n\nb" the
    // first paragraph takes 7 and a gap of 7, the empty one the same again, so "b" starts at 28
    // and the text ends at 35.
    const struct {
        const char* name;
        QString text;
        int width;
        Lines lines;
        int height;
    } rows[] = {
        { "empty text takes nothing", QString(), 52, {}, 0 },
        { "words fill the usable width (width - 2)", QStringLiteral("a bb ccc"), 52, { { "a bb", 0 }, { "ccc", 7 } },
            14 },
        { "a line exactly as wide as the usable width fits", QStringLiteral("abcde fg"), 52,
            { { "abcde", 0 }, { "fg", 7 } }, 14 },
        { "white space of any kind separates words", QStringLiteral(" a\tb\u00a0 c "), 100, { { "a b c", 0 } }, 7 },
        { "a blank line follows every paragraph but the last", QStringLiteral("a\n\nb"), 52,
            { { "a", 0 }, { "b", 28 } }, 35 },
        { "a paragraph without words takes one leading", QStringLiteral("   "), 52, {}, 7 },
        { "carriage returns break paragraphs too", QStringLiteral("a\r\nb\rc"), 52,
            { { "a", 0 }, { "b", 14 }, { "c", 28 } }, 35 },
        { "a word wider than the line is broken into runs that fit", QStringLiteral("ab abcdefghijkl mn"), 52,
            { { "ab", 0 }, { "abcde", 7 }, { "fghij", 14 }, { "kl mn", 21 } }, 28 },
        { "runs never split a code point", emoji.repeated(6), 52, { { emoji.repeated(5), 0 }, { emoji, 7 } }, 14 },
        { "a width below one character still takes one per line", QStringLiteral("ab"), 2, { { "a", 0 }, { "b", 7 } },
            14 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const WrappedText wrapped = wrap_text(row.text, row.width, 7, ten_per_code_point);
        EXPECT_EQ(lines_of(wrapped), row.lines);
        EXPECT_EQ(wrapped.height, row.height);
    }
}

TEST(NutritionPdfLayout, BadgeRowsWrapWhenTheNextBadgeWouldPassTheRightEdge)
{
    // Turns the places into arrays of left, top and width for the comparison.
    const auto places = [](const BadgeRows& rows) {
        std::vector<std::array<int, 3>> out;
        for (const BadgePlace& p : rows.places)
            out.push_back({ p.left, p.top, p.width });
        return out;
    };
    EXPECT_EQ(layout_badge_rows({}, 100, 20).height, 0);
    // Badges stand 6 px apart and rows 20 + 4 = 24 px. The second ends at 66, the third would
    // reach from 72 to 102 and so opens a new row. The one of 100 px fills its row alone. The last
    // row starts at 72 and ends at 92.
    const BadgeRows rows = layout_badge_rows({ 30, 30, 30, 100, 10 }, 100, 20);
    EXPECT_EQ(places(rows),
        (std::vector<std::array<int, 3>> {
            { 0, 0, 30 }, { 36, 0, 30 }, { 0, 24, 30 }, { 0, 48, 100 }, { 0, 72, 10 } }));
    EXPECT_EQ(rows.height, 92);
    // Ending exactly at the right edge still fits.
    EXPECT_EQ(places(layout_badge_rows({ 47, 47 }, 100, 20)),
        (std::vector<std::array<int, 3>> { { 0, 0, 47 }, { 53, 0, 47 } }));
}

TEST(NutritionPdfLayout, ACardsHeightIsItsBlocksPlusPaddingAndATallCardSplitsBetweenRows)
{
    MealCardMetrics metrics;
    // Wrapping keeps 2 px free, which leaves 200 px or 20 characters of ten pixels.
    metrics.inner_width = 202; // 20 code points a line
    metrics.title_leading = 29;
    metrics.meta_leading = 25;
    metrics.body_leading = 28;
    metrics.title_width = ten_per_code_point;
    metrics.body_width = ten_per_code_point;

    // "Zutaten: " with 11 letters makes exactly 20 characters, and each further word fills a line,
    // so the ingredients take three lines. The flag asks for the meta row.
    MealCardText text { QStringLiteral("Frühstück: Brei"), true,
        QStringLiteral("Zutaten: ") + QString(11, u'z') + u' ' + QString(20, u'z') + u' ' + QString(20, u'z'),
        QStringLiteral("Zubereitung: kochen") };
    const MealCardLayout card = layout_meal_card(text, metrics);
    // title 29 + meta 25 + 6 + 3 ingredient lines 84 + 6 + preparation 28, then 12 above, 12 + 6 below
    EXPECT_EQ(card.content_height, 178);
    EXPECT_EQ(card.height, 208);
    // Title, meta row, three ingredient lines and the preparation.
    ASSERT_EQ(card.rows.size(), 6u);
    EXPECT_EQ(card.rows[1].kind, MealCardRow::Kind::Meta);
    EXPECT_EQ(card.rows[1].top, 29);
    EXPECT_EQ(card.rows[2].top, 60);
    // 29 + 25 + 6 + 84 + 6 = 150: the 6 px between the blocks are part of the tops, not rows of
    // their own.
    EXPECT_EQ(card.rows[5].top, 150);
    // Without any text only the padding of 12 + 12 and the gap of 6 remain.
    EXPECT_EQ(layout_meal_card({ QString(), false, QString(), QString() }, metrics).height, 30);

    // Starts at 100 and may end at 308, exactly its height of 208, so the card is not split. 82 is
    // the top that pieces on later pages get.
    const auto one = split_meal_card(card, 100, 308, 82);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].height, 208);

    // The label takes one line because the long word does not fit behind it, then 2000 letters
    // fill 100 lines of 20.
    text.ingredients = QStringLiteral("Zutaten: ") + QString(2000, u'z'); // 101 lines
    const MealCardLayout tall = layout_meal_card(text, metrics);
    const int bottom_limit = 1000;
    const auto pieces = split_meal_card(tall, 300, bottom_limit, 82);
    ASSERT_GE(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].top, 300);
    EXPECT_EQ(pieces[0].first_row, 0u);
    EXPECT_GE(pieces[0].end_row, 3u); // title, meta row and the first ingredient line
    // The row at which the next piece has to begin. It ties the pieces together, so no row is left
    // out or drawn twice.
    std::size_t next = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        SCOPED_TRACE(i);
        const MealCardPiece& piece = pieces[i];
        if (i > 0) {
            EXPECT_EQ(piece.top, 82);
        }
        EXPECT_EQ(piece.first_row, next);
        EXPECT_GT(piece.end_row, piece.first_row);
        EXPECT_LE(piece.top + piece.height, bottom_limit);
        // Row tops count from the start of the whole card. A piece subtracts this offset to draw
        // its first row at its own upper edge.
        EXPECT_EQ(piece.row_offset, tall.rows[piece.first_row].top);
        const MealCardRow& last = tall.rows[piece.end_row - 1];
        // The last piece runs to the end of the content, the others end below their last row.
        const int content = piece.end_row == tall.rows.size() ? tall.content_height - piece.row_offset
                                                              : last.top + last.advance - piece.row_offset;
        // Each piece has its own padding of 12 above and below, but the gap of 6 that follows a
        // card is added only to the last one.
        EXPECT_EQ(piece.height, 24 + content + (piece.end_row == tall.rows.size() ? 6 : 0));
        // Filled up: the next row would not have fitted.
        if (piece.end_row < tall.rows.size()) {
            const MealCardRow& more = tall.rows[piece.end_row];
            EXPECT_GT(piece.top + 24 + more.top + more.advance - piece.row_offset, bottom_limit);
        }
        next = piece.end_row;
    }
    EXPECT_EQ(next, tall.rows.size());
}

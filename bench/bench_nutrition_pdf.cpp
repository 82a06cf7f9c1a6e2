// The nutrition week PDF of a heavy week against a bare pass that draws the same strings once on a PDF writer,
// timed in the same loop; and ten drawings in a row with the work folder's fonts.
//
// The heavy week: 7 days x 8 meals with long ingredient and preparation texts (no two preparations alike) and
// tags, 60 shopping items in two halves, and a photo of about 300 KB in the settings. Targets: the drawing within 3x of
// the bare pass (x_bare_pass); with fonts in the work folder the last three of ten drawings in a row within 1.1x
// of the first three (x_first_drawing, summed over every iteration, so single drawings do not decide it), since
// the fonts are registered and removed again around each drawing.
#include "core/settings/app_config.h"
#include "core/plan/json_io.h"
#include "gui/nutrition/nutrition_pdf_export.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Settings and documents of this benchmark live in a folder of their own, never in the user's profile.
const QTemporaryDir& sandbox()
{
    static const QTemporaryDir dir = [] {
        QTemporaryDir d;
        qputenv("HOME", d.path().toUtf8());
        qputenv("XDG_DATA_HOME", (d.path() + QStringLiteral("/share")).toUtf8());
        qputenv("XDG_CONFIG_HOME", (d.path() + QStringLiteral("/config")).toUtf8());
        return d;
    }();
    return dir;
}

// A photo of noise: PNG cannot squeeze it, so it stays near 300 KB.
QString noisy_photo_base64()
{
    QImage image(320, 320, QImage::Format_RGB32);
    std::mt19937 random(7);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(int(random() % 256), int(random() % 256), int(random() % 256)));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

bm::Json heavy_week()
{
    static const char* types[] = { "breakfast", "snack", "lunch", "snack", "dinner", "snack", "late", "Dinner " };
    bm::Json days = bm::Json::array();
    for (int d = 0; d < 7; ++d) {
        bm::Json meals = bm::Json::array();
        for (int m = 0; m < 8; ++m) {
            bm::Json ingredients = bm::Json::array();
            for (int i = 0; i < 12; ++i)
                ingredients.push_back({ { "name", "Zutat Nummer " + std::to_string(i) + " mit Beschreibung" },
                    { "amount", 10 * i + 5 }, { "unit", "g" } });
            std::string prep;
            for (int s = 0; s < 8; ++s)
                prep += "Schritt " + std::to_string(s + 1) + " für Mahlzeit " + std::to_string(m + 1) + " am Tag "
                    + std::to_string(d + 1) + ": " + std::to_string(5 * s + m + d)
                    + " Minuten vorbereiten, schneiden, würzen und bei mittlerer Hitze garen. ";
            meals.push_back({ { "type", types[m] },
                { "name", "Mahlzeit " + std::to_string(m + 1) + " mit längerem Namen" }, { "kcal", 300 + 17 * m + d },
                { "macros", { { "protein_g", 20 + m }, { "carbs_g", 40.5 }, { "fat_g", 9 } } },
                { "serving", { { "amount", 1.5 }, { "unit", "Portion" } } },
                { "style_tags", { "herzhaft", "schnell", "mealprep" } }, { "diet_tag", "vegetarisch" },
                { "diet_tags", { "laktosefrei" } }, { "ingredients", ingredients },
                { "prep", { { "instructions", prep } } } });
        }
        days.push_back({ { "day", "2025-03-0" + std::to_string(3 + d) }, { "meals", meals },
            { "notes", "Viel trinken und vor dem Training leicht essen." } });
    }
    static const char* categories[]
        = { "Obst/Gemüse", "Milchprodukte/Alternativen", "Getreide/Hülsenfrüchte", "Proteine", "Gewürze", "Sonstiges" };
    bm::Json halves = bm::Json::object();
    for (const char* half : { "first_half", "second_half" }) {
        bm::Json record = bm::Json::object();
        for (int c = 0; c < 6; ++c) {
            bm::Json items = bm::Json::array();
            for (int i = 0; i < 5; ++i)
                items.push_back(std::string(categories[c]) + " Artikel " + std::to_string(i + 1));
            record[categories[c]] = items;
        }
        halves[half] = record;
    }
    return { { "start_date", "2025-03-03" }, { "end_date", "2025-03-09" }, { "estimated_kcal_rest_per_day", 1850 },
        { "notes", "Eine Woche mit viel Training." }, { "days", days }, { "shopping_list", halves } };
}

// Every text of the week once, as the bare pass draws them.
QStringList strings_of(const bm::Json& week)
{
    QStringList texts;
    for (const bm::Json& day : week["days"]) {
        texts.append(bm::qs(day["day"].get<std::string>()));
        texts.append(bm::qs(day["notes"].get<std::string>()));
        for (const bm::Json& meal : day["meals"]) {
            texts.append(bm::qs(meal["name"].get<std::string>()));
            QStringList ingredients;
            for (const bm::Json& i : meal["ingredients"])
                ingredients.append(bm::qs(i["name"].get<std::string>()));
            texts.append(ingredients.join(QStringLiteral(", ")));
            texts.append(bm::qs(meal["prep"]["instructions"].get<std::string>()));
            for (const bm::Json& tag : meal["style_tags"])
                texts.append(bm::qs(tag.get<std::string>()));
        }
    }
    for (const auto& [half, record] : week["shopping_list"].items())
        for (const auto& [category, items] : record.items())
            for (const bm::Json& item : items)
                texts.append(bm::qs(item.get<std::string>()));
    return texts;
}

// The same strings drawn once each, one line apiece, on a 150-dpi A4 writer.
double time_bare_pass(const QStringList& texts)
{
    const auto t = Clock::now();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(150);
    writer.setPageSize(QPageSize(QPageSize::A4));
    QPainter painter(&writer);
    QFont font(QStringLiteral("Sans Serif"));
    font.setPointSize(10);
    painter.setFont(font);
    int y = 60;
    for (const QString& text : texts) {
        if (y > writer.height() - 60) {
            writer.newPage();
            y = 60;
        }
        painter.drawText(QPoint(40, y), text);
        y += 28;
    }
    painter.end();
    benchmark::DoNotOptimize(bytes.size());
    return seconds_since(t);
}

struct HeavySetup {
    bm::Json week = heavy_week();
    bm::Json phase = { { "name", "Aufbau 2" } };
    bm::Json plan = { { "plan", { { "name", "Saisonplan" } } } };
    QStringList texts = strings_of(week);

    HeavySetup()
    {
        bm::Json cfg = bm::default_app_config();
        cfg["intervals"]["athlete_id"] = "i1";
        cfg["intervals"]["profile_medium_b64"] = bm::ss(noisy_photo_base64());
        bm::save_app_config(cfg);
        bm::project_json().rebind({},
            bm::Json { { "athlete", { { "athlete_id", "i1" }, { "name", "Erika Muster" }, { "weight_kg", 61.2 } } } });
    }
    bm::NutritionPdfInput input(const QString& work_folder, const QString& destination) const
    {
        return { .week = week,
            .week_position = 0,
            .phase = phase,
            .plan = plan,
            .work_folder = work_folder,
            .i18n = nullptr,
            .destination = destination };
    }
};

void BM_NutritionPdf_HeavyWeek_AgainstBarePass(benchmark::State& state)
{
    sandbox();
    QTemporaryDir work;
    const HeavySetup setup;
    const QString destination = work.filePath(QStringLiteral("KW10.pdf"));
    double bare_s = 0;
    double draw_s = 0;
    for (auto _ : state) {
        bare_s += time_bare_pass(setup.texts);
        const auto t = Clock::now();
        bm::draw_nutrition_week_pdf(setup.input(work.path(), destination));
        const double d = seconds_since(t);
        draw_s += d;
        state.SetIterationTime(d);
    }
    state.counters["x_bare_pass"] = draw_s / bare_s;
    state.counters["pdf_bytes"] = double(QFile(destination).size());
    bm::project_json().rebind({}, bm::Json::object());
}
BENCHMARK(BM_NutritionPdf_HeavyWeek_AgainstBarePass)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_NutritionPdf_TenthOfTenDrawingsWithWorkFolderFonts(benchmark::State& state)
{
    sandbox();
    QTemporaryDir work;
    QDir().mkpath(work.filePath(QStringLiteral("assets/fonts")));
    QFile::copy(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"),
        work.filePath(QStringLiteral("assets/fonts/Inter-Regular.ttf")));
    QFile::copy(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf"),
        work.filePath(QStringLiteral("assets/fonts/Inter-Bold.ttf")));
    const HeavySetup setup;
    const QString destination = work.filePath(QStringLiteral("KW10.pdf"));
    double first_s = 0;
    double last_s = 0;
    for (auto _ : state) {
        double total = 0;
        for (int n = 1; n <= 10; ++n) {
            const auto t = Clock::now();
            bm::draw_nutrition_week_pdf(setup.input(work.path(), destination));
            const double d = seconds_since(t);
            total += d;
            if (n <= 3)
                first_s += d;
            if (n >= 8)
                last_s += d;
        }
        state.SetIterationTime(total);
    }
    const double drawings = 3.0 * double(state.iterations());
    state.counters["first_three_ms"] = 1000 * first_s / drawings;
    state.counters["last_three_ms"] = 1000 * last_s / drawings;
    state.counters["x_first_drawing"] = last_s / first_s;
    bm::project_json().rebind({}, bm::Json::object());
}
BENCHMARK(BM_NutritionPdf_TenthOfTenDrawingsWithWorkFolderFonts)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

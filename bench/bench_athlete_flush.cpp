// One forced flush of the athlete page for a managed athlete of a bound project, with a 5 MB settings file (50
// roster entries with 100 KB avatars and their profiles), against one bare parse of that file, in the same loop.
// Target: within 2x (the flush reads the settings once and rebuilds only the athlete object).
// Likewise one refresh of the Intervals link button while linked, with a real 100 KB own avatar: within 2x (one
// settings read serves the link state, the installation id and the picture).
#include "bench/settings_fixtures.h"
#include "core/plan/json_io.h"
#include "core/settings/app_config.h"
#include "gui/athlete/athlete_page.h"

#include <QBuffer>
#include <QImage>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

using bm::bench::ScopedDataHome;
using bm::bench::avatar_text;
using Clock = std::chrono::steady_clock;

// Roster ids run from i1001 to i1050, because entries count from 1; index 0 is used for the
// coach's own profile.
constexpr int ROSTER_SIZE = 50;
// 102400 characters are 76800 bytes before Base64. With 50 roster entries and the coach's own
// picture, 51 such texts make about 5.2 MB, nearly all of the settings file.
constexpr std::size_t AVATAR_BASE64_CHARS = 100 * 1024;

// Values shift with `i` so that the profiles differ: for i = 50 the id is i1050, the FTP 230 and
// the height 1.75.
bm::Json athlete_profile(int i)
{
    bm::Json sports = bm::Json::array();
    for (const char* type : { "Ride", "Run", "Swim", "WeightTraining", "Hike" })
        sports.push_back({ { "types", bm::Json::array({ type }) }, { "ftp", 180 + i }, { "lthr", 160 },
            { "max_hr", 188 }, { "power_zones", { 55, 75, 90, 105, 120, 150, 999 } },
            { "hr_zones", { 130, 145, 160, 170, 180 } } });
    return { { "id", "i" + std::to_string(1000 + i) }, { "name", "Athlet " + std::to_string(i) },
        { "sex", i % 2 ? "F" : "M" }, { "icu_date_of_birth", "1988-04-09" }, { "height", 1.7 + i / 1000.0 },
        { "icu_weight", 60.0 + i / 3.0 }, { "email", "athlet" + std::to_string(i) + "@example.org" },
        { "timezone", "Europe/Berlin" }, { "sportSettings", std::move(sports) } };
}

// A picture that decodes, about `n` characters of Base64 (noise does not compress).
std::string picture_base64(std::size_t n)
{
    // Base64 stores 3 bytes in 4 characters and a noise pixel costs about 3 bytes, so n = 102400
    // gives 76800 bytes, 25600 pixels and a side of 160, plus 1 to make up for the truncation.
    const int side = int(std::sqrt(double(n) * 3 / 4 / 3)) + 1;
    QImage image(side, side, QImage::Format_RGB32);
    // The fixed seed gives the same picture in every run, so results stay comparable.
    QRandomGenerator random(42);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            image.setPixel(x, y, random.generate() | 0xFF000000u);
    QByteArray png;
    // The buffer writes into `png` through the pointer, so `png` has to be declared first and
    // outlive it.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png.toBase64().toStdString();
}

// Writes to whatever data directory is current, so callers create their ScopedDataHome before
// calling this.
void write_coach_settings(bool real_own_picture = false)
{
    bm::Json cfg = bm::default_app_config();
    cfg["intervals"]["linked"] = true;
    cfg["intervals"]["athlete_id"] = "i42";
    cfg["intervals"]["athlete_name"] = "Coach";
    // The own picture is real only on request. Index -1 lies outside the 1 to 50 that the roster
    // entries pass to the same helper.
    cfg["intervals"]["profile_medium_b64"]
        = real_own_picture ? picture_base64(AVATAR_BASE64_CHARS) : avatar_text(-1, AVATAR_BASE64_CHARS);
    cfg["intervals"]["athlete_profile"] = athlete_profile(0);
    // A reference into `cfg`: the entries land in the document itself, which is saved once after
    // the loop.
    bm::Json& roster = cfg["coaching_slots"]["athletes"];
    for (int i = 1; i <= ROSTER_SIZE; ++i)
        roster.push_back({ { "athlete_id", "i" + std::to_string(1000 + i) }, { "name", "Athlet " + std::to_string(i) },
            { "birthday", "1990-01-02" }, { "api_key", "key-" + std::to_string(i) },
            { "profile_medium_b64", avatar_text(i, AVATAR_BASE64_CHARS) }, { "athlete_profile", athlete_profile(i) } });
    bm::save_app_config(cfg);
}

// The library may call this function several times while it settles the iteration count, so the
// set-up runs again each time and the project binding has to be undone at the end.
void BM_AthleteFlush_ManagedAthleteWith5MbSettings(benchmark::State& state)
{
    const ScopedDataHome home;
    write_coach_settings();
    const QString settings_path = bm::app_data_dir() + QStringLiteral("/app_config.json");
    QTemporaryDir project;
    // The id of the last roster entry, i1050. It is derived from ROSTER_SIZE so that it still
    // names an existing entry when the roster size changes.
    const std::string managed = "i" + std::to_string(1000 + ROSTER_SIZE);
    // The plan has no phases, which keeps its own size negligible next to the settings file.
    bm::Json plan = bm::Json::parse(R"({"schema_version": "brindlemar.plan.v1",
        "plan": {"start_date": "2025-03-03", "end_date": "2025-04-27"}, "phases": []})");
    plan["athlete"] = { { "athlete_id", managed }, { "level", "Experte" }, { "training_days", "Mo, Mi, Fr" } };
    // The project is bound before the page is constructed, so the page starts out with the managed
    // athlete's plan.
    bm::project_json().rebind(project.filePath(QStringLiteral("trainingsplan.json")), std::move(plan));

    bm::AthletePage page;
    double parse_s = 0;
    double flush_s = 0;
    int round = 0;
    for (auto _ : state) {
        // Each round has an edit to write.
        page.ed_profession()->setText(QStringLiteral("Lehrerin %1").arg(++round));

        // The baseline includes reading the file, not just parsing it. `bytes` has to stay alive
        // during the parse because the view does not own the text.
        const auto p = Clock::now();
        const QByteArray bytes = bm::read_file_bytes(settings_path);
        benchmark::DoNotOptimize(bm::parse_json(std::string_view(bytes.constData(), std::size_t(bytes.size()))));
        parse_s += std::chrono::duration<double>(Clock::now() - p).count();

        // Timing starts after the edit and the baseline, so neither counts towards the flush.
        const auto f = Clock::now();
        page.flush_to_memory(true);
        const double seconds = std::chrono::duration<double>(Clock::now() - f).count();
        flush_s += seconds;
        state.SetIterationTime(seconds);
    }
    // A ratio of sums, so long rounds weigh more: flushes of 30 and 50 ms against parses of 20 and
    // 20 ms give 2.0.
    state.counters["x_bare_parse"] = flush_s / parse_s;
    state.counters["settings_bytes"] = double(bm::read_file_bytes(settings_path).size());
    // The binding outlives this function, so it is emptied here, before the temporary directory it
    // points into is removed.
    bm::project_json().rebind(QString(), bm::Json::object());
}
// Manual time makes the reported figure the flush alone; otherwise the baseline parse in the same
// loop would be included.
BENCHMARK(BM_AthleteFlush_ManagedAthleteWith5MbSettings)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LinkButtonRefresh_LinkedWith5MbSettings(benchmark::State& state)
{
    const ScopedDataHome home;
    // Asks for the PNG that decodes, so that the refresh has a real picture to work with.
    write_coach_settings(true);
    const QString settings_path = bm::app_data_dir() + QStringLiteral("/app_config.json");
    // Built once outside the loop: the measurement covers refreshing an existing page, not
    // constructing it.
    bm::AthletePage page;
    double parse_s = 0;
    double refresh_s = 0;
    for (auto _ : state) {
        const auto p = Clock::now();
        const QByteArray bytes = bm::read_file_bytes(settings_path);
        benchmark::DoNotOptimize(bm::parse_json(std::string_view(bytes.constData(), std::size_t(bytes.size()))));
        parse_s += std::chrono::duration<double>(Clock::now() - p).count();

        const auto r = Clock::now();
        page.refresh_intervals_link_button();
        const double seconds = std::chrono::duration<double>(Clock::now() - r).count();
        refresh_s += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["x_bare_parse"] = refresh_s / parse_s;
    state.counters["settings_bytes"] = double(bm::read_file_bytes(settings_path).size());
}
BENCHMARK(BM_LinkButtonRefresh_LinkedWith5MbSettings)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

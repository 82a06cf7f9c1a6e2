// The structure prompt of a coach's managed athlete against a bare read and parse of the settings file it reads,
// timed in the same loop: a settings file of about 5 MB (50 roster entries with avatars and cached profiles) and
// the generated year plan. Target: within 3x (the prompt reads the settings, the plan and the profiles anew).
#include "bench/settings_fixtures.h"
#include "bench/year_plan.h"
#include "core/settings/app_config.h"
#include "core/plan/json_io.h"
#include "core/assistant/phase_ai_prompt.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

using bm::bench::ScopedDataHome;
using bm::bench::avatar_text;
using Clock = std::chrono::steady_clock;

constexpr int ROSTER_SIZE = 50;
// 102400 characters each; the coach's avatar and the 50 of the roster make 5222400, which is
// nearly all of the file's size.
constexpr std::size_t AVATAR_BASE64_CHARS = 100 * 1024;

// Index 0 is the coach and has a null ftp in each sport; the roster uses 1 to 50. For i = 50 the
// id is "i1050", the ftp 230 and the height 1.75.
bm::Json athlete_profile(int i)
{
    bm::Json sports = bm::Json::array();
    for (const char* type : { "Ride", "Run", "Swim", "WeightTraining", "Hike" })
        sports.push_back({ { "types", bm::Json::array({ type }) },
            { "ftp", i == 0 ? bm::Json(nullptr) : bm::Json(180 + i) }, { "lthr", 160 }, { "max_hr", 188 },
            { "power_zones", { 55, 75, 90, 105, 120, 150, 999 } }, { "hr_zones", { 130, 145, 160, 170, 180 } } });
    return { { "id", "i" + std::to_string(1000 + i) }, { "name", "Athlet " + std::to_string(i) },
        { "firstname", "Athlet" }, { "lastname", std::to_string(i) }, { "sex", i % 2 ? "F" : "M" },
        { "icu_date_of_birth", "1988-04-09" }, { "height", 1.7 + i / 1000.0 }, { "height_units", "CM" },
        { "icu_weight", 60.0 + i / 3.0 }, { "weight_pref_lb", false }, { "timezone", "Europe/Berlin" },
        { "sportSettings", std::move(sports) } };
}

// Goes through save_app_config, so the caller sets up its ScopedDataHome first.
void write_coach_settings()
{
    bm::Json cfg = bm::default_app_config();
    cfg["intervals"]["linked"] = true;
    cfg["intervals"]["athlete_id"] = "i42";
    cfg["intervals"]["athlete_name"] = "Coach";
    cfg["intervals"]["profile_medium_b64"] = avatar_text(-1, AVATAR_BASE64_CHARS);
    cfg["intervals"]["athlete_profile"] = athlete_profile(0);
    // A reference into cfg: the entries pushed below have to land in the object that is saved, not
    // in a copy.
    bm::Json& roster = cfg["coaching_slots"]["athletes"];
    for (int i = 1; i <= ROSTER_SIZE; ++i)
        roster.push_back({ { "athlete_id", "i" + std::to_string(1000 + i) }, { "name", "Athlet " + std::to_string(i) },
            { "birthday", "1990-01-02" }, { "api_key", "key-" + std::to_string(i) },
            { "profile_medium_b64", avatar_text(i, AVATAR_BASE64_CHARS) }, { "athlete_profile", athlete_profile(i) } });
    bm::save_app_config(cfg);
}

// The prompt builder takes no arguments, so the settings have to be saved and the plan bound to
// project_json() before the loop starts.
void BM_StructurePrompt_ManagedAthleteWith5MbSettings(benchmark::State& state)
{
    const ScopedDataHome home;
    write_coach_settings();
    // The bare pass reads this path, and settings_bytes reports its size, which shows whether the
    // large file was really the one measured.
    const QString settings_path = bm::app_data_dir() + QStringLiteral("/app_config.json");
    bm::Json plan = bm::bench::make_year_plan();
    // Replaces the plan's whole athlete object with the id of the last roster entry, "i1050",
    // which makes the plan that of a managed athlete and not of the coach "i42".
    plan["athlete"] = { { "athlete_id", "i" + std::to_string(1000 + ROSTER_SIZE) }, { "level", "Experte" } };
    bm::project_json().rebind(QString(), std::make_shared<bm::Json>(std::move(plan)));

    double parse_s = 0;
    double build_s = 0;
    std::size_t prompt_chars = 0;
    for (auto _ : state) {
        const auto p = Clock::now();
        // The file is read inside the timing, since the prompt reads it anew as well. The parse
        // gets a view of these bytes, not a copy.
        const QByteArray bytes = bm::read_file_bytes(settings_path);
        benchmark::DoNotOptimize(bm::parse_json(std::string_view(bytes.constData(), std::size_t(bytes.size()))));
        parse_s += std::chrono::duration<double>(Clock::now() - p).count();

        const auto b = Clock::now();
        const QString prompt = bm::build_structure_copy_for_ai_prompt();
        const double seconds = std::chrono::duration<double>(Clock::now() - b).count();
        build_s += seconds;
        // Taken after the clock is read; the counter shows the length from the last iteration.
        prompt_chars = std::size_t(prompt.size());
        state.SetIterationTime(seconds);
    }
    state.counters["x_bare_parse"] = build_s / parse_s;
    state.counters["settings_bytes"] = double(bm::read_file_bytes(settings_path).size());
    state.counters["prompt_chars"] = double(prompt_chars);
    // Leaves an empty document behind, so a benchmark that runs later in the same process does not
    // start with this plan.
    bm::project_json().rebind(QString(), bm::Json::object());
}
BENCHMARK(BM_StructurePrompt_ManagedAthleteWith5MbSettings)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

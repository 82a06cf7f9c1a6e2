// The athlete picker's rebuild with a roster of 100 entries, each carrying an avatar of about 100 KB of Base64,
// against one bare parse of the same settings file plus decoding and scaling the 100 avatars, timed in the same
// loop. Target: within 2x (the rebuild reads the settings once and draws each picture once).
#include "bench/settings_fixtures.h"
#include "core/base/json_text.h"
#include "core/plan/json_io.h"
#include "core/settings/app_config.h"
#include "gui/coaching/pick_managed_athlete_dialog.h"
#include "gui/kit/athlete_avatar.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using bm::bench::ScopedDataHome;
using Clock = std::chrono::steady_clock;

constexpr int ROSTER_SIZE = 100;

// A PNG of noise (which does not compress) whose Base64 is about 100 KB.
QString noise_avatar(int seed)
{
    QRandomGenerator random(quint32(seed + 1));
    QImage image(158, 158, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, random.generate() | 0xFF000000u);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

void store_roster()
{
    bm::Json athletes = bm::Json::array();
    for (int i = 0; i < ROSTER_SIZE; ++i) {
        const std::string id = "i" + std::to_string(1000 + i);
        athletes.push_back(
            bm::Json { { "athlete_id", id }, { "api_key", "key-" + id }, { "name", "Athlet " + std::to_string(i) },
                { "birthday", "1990-01-01" }, { "profile_medium_b64", noise_avatar(i).toStdString() },
                { "athlete_profile", { { "id", id }, { "name", "Athlet " + std::to_string(i) } } },
                { "created_utc", "2024-01-01T00:00:00+00:00" } });
    }
    bm::mutate_app_config([&](bm::Json& cfg) {
        cfg["intervals"]["athlete_id"] = "i1";
        cfg["intervals"]["athlete_name"] = "Eigen";
        cfg["intervals"]["profile_medium_b64"] = noise_avatar(-1).toStdString();
        cfg["coaching_slots"]["athletes"] = athletes;
    });
}

// What the rebuild cannot do without: read the file once, decode and scale every avatar once.
double time_bare(const QString& settings_path)
{
    const auto start = Clock::now();
    const bm::Json cfg = bm::parse_json(bm::read_file_bytes(settings_path).toStdString());
    int drawn = 0;
    for (const bm::Json& entry : cfg["coaching_slots"]["athletes"])
        drawn += !bm::athlete_avatar_pixmap(bm::qtext_of(entry["profile_medium_b64"]), QSize(44, 44)).isNull();
    drawn += !bm::athlete_avatar_pixmap(bm::qtext_of(cfg["intervals"]["profile_medium_b64"]), QSize(44, 44)).isNull();
    benchmark::DoNotOptimize(drawn);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double time_rebuild(bm::PickManagedAthleteDialog& picker)
{
    const auto start = Clock::now();
    picker.reload();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The replaced rows go from the event loop, outside the timing.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return seconds;
}

void BM_Picker_RebuildHundredAvatarsVsBareParseAndDecode(benchmark::State& state)
{
    const ScopedDataHome home;
    store_roster();
    const QString settings_path = QDir(bm::app_data_dir()).filePath(QString::fromLatin1(bm::APP_CONFIG_FILENAME));
    qsizetype avatar_chars = 0;
    const bm::Json stored = bm::load_app_config();
    for (const bm::Json& entry : stored["coaching_slots"]["athletes"])
        avatar_chars += bm::qtext_of(entry["profile_medium_b64"]).size();

    bm::PickManagedAthleteDialog picker;
    picker.show();
    QCoreApplication::processEvents();

    double rebuild_s = 0;
    double bare_s = 0;
    for (auto _ : state) {
        const double r = time_rebuild(picker);
        const double b = time_bare(settings_path);
        rebuild_s += r;
        bare_s += b;
        state.SetIterationTime(r);
    }
    state.counters["x_bare_parse_and_decode"] = rebuild_s / bare_s;
    state.counters["rows"] = double(picker.rows().size());
    state.counters["avatar_kb_each"] = double(avatar_chars) / ROSTER_SIZE / 1024.0;
    picker.hide();
}
BENCHMARK(BM_Picker_RebuildHundredAvatarsVsBareParseAndDecode)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

// A coach's roster in the settings file: one athlete's entry updated in a roster of 1000 athletes whose pictures
// are stored at the stored size (256 x 256), against a bare read-modify-write of the same file (one read and
// parse, one change, one dump and write). The file's size is reported as a counter.
#include "core/base/data_dirs.h"
#include "core/base/json_text.h"
#include "core/intervals/intervals_athletes.h"
#include "core/settings/app_config.h"
#include "gui/kit/athlete_avatar.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace {

constexpr int ROSTER_SIZE = 1000;

// Settings of this benchmark live in a folder of their own, never in the user's profile.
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

// A camera picture of 1024 x 1024 (gradients and fine noise), in the stored form the shrinking gives.
QString stored_picture_b64(int seed)
{
    QImage image(1024, 1024, QImage::Format_RGB32);
    std::mt19937 random(static_cast<unsigned>(seed));
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int noise = int(random() % 32);
            line[x] = qRgb((x / 4 + noise + seed) % 256, (y / 4 + noise) % 256, ((x + y) / 8 + noise) % 256);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bm::shrink_avatar_picture(bytes).value_or(QByteArray()).toBase64());
}

// The settings file with the roster, written once per run of the benchmark binary.
const QString& roster_settings_file()
{
    static const QString path = [] {
        sandbox();
        bm::install_avatar_shrinking();
        // A handful of different pictures, repeated: their sizes are what counts.
        std::vector<QString> pictures;
        for (int i = 0; i < 8; ++i)
            pictures.push_back(stored_picture_b64(i));
        bm::mutate_app_config([&](bm::Json& cfg) {
            bm::Json athletes = bm::Json::array();
            for (int i = 0; i < ROSTER_SIZE; ++i)
                athletes.push_back({ { "athlete_id", "i" + std::to_string(100000 + i) },
                    { "api_key", "key-" + std::to_string(i) + "-abcdefghijklmnopqrstuvwxyz" },
                    { "name", "Athlete " + std::to_string(i) }, { "birthday", "1990-01-01" },
                    { "profile_medium_b64", bm::ss(pictures[std::size_t(i) % pictures.size()]) },
                    { "athlete_profile", { { "id", "i" + std::to_string(100000 + i) }, { "name", "Athlete" } } },
                    { "created_utc", "2025-01-01T00:00:00Z" } });
            bm::ensure_object(cfg, "coaching_slots")["athletes"] = std::move(athletes);
        });
        return QDir(bm::app_data_dir()).filePath(QLatin1String(bm::APP_CONFIG_FILENAME));
    }();
    return path;
}

void report_file(benchmark::State& state)
{
    const double bytes = double(QFileInfo(roster_settings_file()).size());
    state.counters["file_MB"] = bytes / 1e6;
    state.counters["athletes"] = ROSTER_SIZE;
}

// One athlete's cached name changes: the program's own update of the settings file.
void BM_RosterUpdateOneAthlete(benchmark::State& state)
{
    roster_settings_file();
    int round = 0;
    for (auto _ : state)
        bm::upsert_managed_athlete_cache_fields_to_app_config(
            QStringLiteral("i100500"), QStringLiteral("Renamed %1").arg(++round));
    report_file(state);
}
BENCHMARK(BM_RosterUpdateOneAthlete)->Unit(benchmark::kMillisecond);

// The same change as a bare read, parse, change, dump and write of the file: the row the update is measured
// against.
void BM_RosterBareReadModifyWrite(benchmark::State& state)
{
    const QString path = roster_settings_file();
    const QString copy = path + QStringLiteral(".bare");
    int round = 0;
    for (auto _ : state) {
        QFile in(path);
        in.open(QIODevice::ReadOnly);
        const QByteArray text = in.readAll();
        bm::Json cfg = bm::parse_json(std::string_view(text.constData(), std::size_t(text.size())));
        cfg["coaching_slots"]["athletes"][500]["name"] = "Renamed " + std::to_string(++round);
        const std::string out = bm::dump_pretty(cfg);
        QFile target(copy);
        target.open(QIODevice::WriteOnly | QIODevice::Truncate);
        target.write(out.data(), qint64(out.size()));
    }
    QFile::remove(copy);
    report_file(state);
}
BENCHMARK(BM_RosterBareReadModifyWrite)->Unit(benchmark::kMillisecond);

} // namespace

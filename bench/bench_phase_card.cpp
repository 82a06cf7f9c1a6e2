// The expanded phase card of a whole year (the generated plan's 53 weeks, 400 trainings and 52 nutrition weeks in
// one phase) with the timeline rail beside it: building it (tile figures, widgets, layout), painting it once (grab)
// and once more. The build is compared with a bare widget of the same size holding 53 plain labels in the same
// flow layout, built in the same loop (x_bare_build); the paint is reported in milliseconds against one 16 ms
// frame (x_frame, the first paint's share of it), since plain labels paint nothing like the tiles.
// Target: x_frame at most 1.
#include "bench/year_plan.h"
#include "core/plan/brindlemar_model.h"
#include "gui/kit/app_style.h"
#include "gui/plan/cards.h"
#include "gui/kit/flow_layout.h"
#include "gui/plan/timelines.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int WIDTH = 1000;
constexpr double kFrameMs = 16.0;

// The year plan with every training and nutrition week in one phase from the plan's first to its last day.
bm::Json year_in_one_phase()
{
    bm::Json plan = bm::bench::make_year_plan();
    bm::Json trainings = bm::Json::array();
    bm::Json nutrition = bm::Json::array();
    for (bm::Json& phase : plan["phases"]) {
        for (bm::Json& t : phase["trainings"])
            trainings.push_back(std::move(t));
        for (bm::Json& nw : phase["nutrition"])
            nutrition.push_back(std::move(nw));
    }
    bm::Json year { { "id", "Y" }, { "type", "season" }, { "name", "Saison" },
        { "start_date", plan["plan"]["start_date"] }, { "end_date", plan["plan"]["end_date"] },
        { "description", "Die ganze Saison in einer Phase." }, { "trainings", std::move(trainings) },
        { "nutrition", std::move(nutrition) } };
    plan["phases"] = bm::Json::array({ std::move(year) });
    return plan;
}

// The card beside its rail, as the phases panel holds them.
class YearPanel : public QFrame, public bm::TimelineRailOwner {
public:
    YearPanel(const std::shared_ptr<bm::PlanModel>& model)
    {
        setObjectName(QStringLiteral("Card"));
        setProperty("panel", QStringLiteral("true"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addWidget(new bm::TimelineRail(this), 0);
        m_card = new bm::PhaseCard(
            model, nullptr, (*model->raw)["phases"][0], QColor(QStringLiteral("#2563EB")), this, true);
        row->addWidget(m_card, 1);
    }
    std::vector<bm::PhaseCard*> phase_cards() const override { return { m_card }; }
    bm::PhaseCard* card() const { return m_card; }

private:
    bm::PhaseCard* m_card;
};

// Shown without a screen and laid out at `WIDTH`, its height what the layout needs.
void lay_out(QWidget& w)
{
    w.setAttribute(Qt::WA_DontShowOnScreen);
    w.resize(WIDTH, w.layout()->totalHeightForWidth(WIDTH));
    w.show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

void BM_PhaseCard_YearCardBuildAndPaint(benchmark::State& state)
{
    bm::install_app_style(qApp, QStringLiteral("light"));
    const auto raw = std::make_shared<bm::Json>(year_in_one_phase());
    const auto model = std::make_shared<bm::PlanModel>(bm::plan_model_from_raw(raw));

    double card_build_s = 0;
    double card_paint_s = 0;
    double card_repaint_s = 0;
    double bare_build_s = 0;
    int tiles = 0;
    QSize size;
    for (auto _ : state) {
        auto t = Clock::now();
        auto panel = std::make_unique<YearPanel>(model);
        lay_out(*panel);
        const double build = std::chrono::duration<double>(Clock::now() - t).count();
        t = Clock::now();
        const QPixmap card_picture = panel->grab();
        const double paint = std::chrono::duration<double>(Clock::now() - t).count();
        benchmark::DoNotOptimize(card_picture.cacheKey());
        t = Clock::now();
        benchmark::DoNotOptimize(panel->grab().cacheKey());
        card_repaint_s += std::chrono::duration<double>(Clock::now() - t).count();
        tiles = int(panel->card()->week_tiles().size());
        size = panel->size();
        panel.reset();

        t = Clock::now();
        auto bare = std::make_unique<QWidget>();
        auto* flow = new bm::FlowLayout(bare.get());
        flow->setContentsMargins(12, 12, 12, 12);
        flow->setHorizontalSpacing(10);
        flow->setVerticalSpacing(10);
        for (int i = 0; i < tiles; ++i) {
            auto* label = new QLabel(QStringLiteral("Woche %1").arg(i + 1), bare.get());
            label->setFixedSize(
                bm::WeekTile::TILE_W + bm::WeekTile::TL_BADGE_R, bm::WeekTile::TILE_H + bm::WeekTile::TL_BADGE_R);
            flow->addWidget(label);
        }
        bare->setAttribute(Qt::WA_DontShowOnScreen);
        bare->resize(size);
        bare->show();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        bare_build_s += std::chrono::duration<double>(Clock::now() - t).count();
        bare.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        card_build_s += build;
        card_paint_s += paint;
        state.SetIterationTime(build + paint);
    }
    const double n = double(state.iterations());
    state.counters["tiles"] = tiles;
    state.counters["height_px"] = size.height();
    state.counters["card_build_ms"] = 1000 * card_build_s / n;
    state.counters["card_paint_ms"] = 1000 * card_paint_s / n;
    state.counters["card_repaint_ms"] = 1000 * card_repaint_s / n;
    state.counters["bare_build_ms"] = 1000 * bare_build_s / n;
    state.counters["x_bare_build"] = card_build_s / bare_build_s;
    state.counters["x_frame"] = 1000 * card_paint_s / n / kFrameMs;
    state.counters["x_frame_repaint"] = 1000 * card_repaint_s / n / kFrameMs;
}
BENCHMARK(BM_PhaseCard_YearCardBuildAndPaint)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

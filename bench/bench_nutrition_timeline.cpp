// The nutrition week view of a full week: 7 days of 8 meals, each with macros, a diet tag, five ingredients and a
// preparation text. `set_week` (reading the plan, building the widget tree, swapping it in) against building the
// same tree without data in the same loop (as many frames, labels, chips and buttons, with the same properties and
// typography, swapped into a scroll area the same way), then the repaint after it (grab). Reported: set_week, the
// bare build, their ratio (target: within 2x), the repaint (target: one frame, 16 ms) and both widget counts.
#include "core/plan/brindlemar_model.h"
#include "gui/kit/app_style.h"
#include "gui/kit/brindlemar_typography.h"
#include "gui/kit/ui_primitives.h"
#include "gui/plan/nutrition_timeline_vertical.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// One phase "P" with one nutrition week, both from 2025-03-10 to 2025-03-16. The benchmark asks
// for its week by exactly this phase id and these dates, so a change here has to be made in its
// make_week_ref call too.
bm::Json full_week_plan()
{
    // Indexed by the meal number directly, so the list needs an entry for each of the 8 meals of a
    // day; tags wraps with a modulo and may have another length.
    const char* types[] = { "breakfast", "second_breakfast", "lunch", "snack", "dinner", "snacks", "meal", "lunch" };
    const char* tags[] = { "vegetarian", "meat", "fish", "vegan" };
    bm::Json days = bm::Json::array();
    for (int d = 0; d < 7; ++d) {
        bm::Json meals = bm::Json::array();
        for (int m = 0; m < 8; ++m) {
            bm::Json ingredients = bm::Json::array();
            // Both forms of an ingredient occur in every meal: i = 0, 2, 4 give objects with 10,
            // 30 and 50 g, i = 1, 3 give the plain strings "Zutat 1" and "Zutat 3".
            for (int i = 0; i < 5; ++i)
                ingredients.push_back(i % 2 ? bm::Json("Zutat " + std::to_string(i))
                                            : bm::Json { { "name", "Hafer" }, { "amount", 10 * (i + 1) }, { "unit", "g" } });
            // d * 8 + m numbers the meals through the week, so day 2, meal 3 is "Mahlzeit 19" and
            // no two names are alike. The tag shifts by one each day: meal 0 is vegetarian on day
            // 0 and meat on day 1.
            meals.push_back({ { "type", types[m] }, { "name", "Mahlzeit " + std::to_string(d * 8 + m) },
                { "kcal", 300 + 10 * m }, { "diet_tag", tags[(d + m) % 4] },
                { "macros", { { "protein_g", 20.5 }, { "carbs_g", 40 }, { "fat_g", 12 } } },
                { "ingredients", std::move(ingredients) },
                { "description", "Alles vorbereiten, kurz anbraten und mit frischen Kräutern servieren." } });
        }
        // 10 + d runs from 10 to 16, so the date has two digits without padding.
        days.push_back({ { "day", "2025-03-" + std::to_string(10 + d) }, { "notes", "Viel trinken." },
            { "meals", std::move(meals) } });
    }
    return bm::Json { { "plan", { { "start_date", "2025-03-10" }, { "end_date", "2025-03-16" } } },
        { "phases",
            bm::Json::array({ { { "id", "P" }, { "type", "build" }, { "name", "Aufbau" },
                { "start_date", "2025-03-10" }, { "end_date", "2025-03-16" }, { "trainings", bm::Json::array() },
                { "nutrition",
                    bm::Json::array({ { { "start_date", "2025-03-10" }, { "end_date", "2025-03-16" },
                        { "days", std::move(days) } } }) } } }) } };
}

// The plain text format is set before the text, so Qt does not inspect the string for rich text.
// The parent owns the label.
QLabel* label(const QString& text, const QString& typo, QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    bm::set_typo(l, typo);
    return l;
}

// Stands in for a fold header: checkable, but connected to nothing, so a click would not open or
// close a body.
QToolButton* toggle(const char* variant, const QString& typo, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setCheckable(true);
    b->setAutoRaise(true);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setCursor(Qt::PointingHandCursor);
    b->setProperty("variant", QLatin1String(variant));
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    bm::set_typo(b, typo);
    b->setText(QStringLiteral("\u203A Text"));
    return b;
}

// The icon comes in ready made, so the bare build pays for placing it on each button and not for
// drawing it.
QToolButton* edit(const QIcon& icon, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setToolTip(QStringLiteral("Bearbeiten"));
    b->setCursor(Qt::PointingHandCursor);
    b->setAutoRaise(true);
    b->setProperty("variant", QStringLiteral("metaEdit"));
    b->setFixedSize(26, 22);
    b->setIconSize(QSize(16, 16));
    b->setIcon(icon);
    return b;
}

// Four chips per call, told apart by their "macro" property only. Over the week that makes 28 for
// the day headers and 224 for the meals.
void chips(QBoxLayout* row, QWidget* parent, bool meal)
{
    for (const char* macro : { "kcal", "protein", "carbs", "fat" }) {
        auto* chip = new bm::Chip(QStringLiteral("P 20g"), {}, {}, parent, true);
        chip->setProperty("macroChip", true);
        // Left unset for the day header's chips, so a style rule can tell the two kinds apart.
        if (meal)
            chip->setProperty("mealChip", true);
        chip->setProperty("macro", QLatin1String(macro));
        bm::set_typo(chip, bm::TYPO_SMALL);
        row->addWidget(chip);
    }
}

// A frame with title, edit button and wrapped text: four widgets, built twice for each meal.
QFrame* detail(const QIcon& icon, QWidget* parent)
{
    auto* block = new QFrame(parent);
    block->setProperty("variant", QStringLiteral("nutritionDetailBlock"));
    auto* v = new QVBoxLayout(block);
    auto* title = new QHBoxLayout;
    QLabel* t = label(QStringLiteral("Zutaten"), bm::TYPO_MUTED, block);
    t->setProperty("variant", QStringLiteral("nutritionDetailTitle"));
    title->addWidget(t);
    title->addWidget(edit(icon, block));
    title->addStretch(1);
    v->addLayout(title);
    QLabel* body = label(QStringLiteral("Hafer 10 g, Zutat 1, Hafer 30 g"), bm::TYPO_SMALL, block);
    body->setWordWrap(true);
    v->addWidget(body);
    return block;
}

// The view's widget tree for 7 days of `meals` meals, without reading anything.
void build_bare(QScrollArea& area, int meals, const QIcon& icon)
{
    // takeWidget hands ownership back, so the old tree has to be deleted here. deleteLater only
    // queues that; the benchmark runs it after the timing. On the first call there is no old tree.
    if (QWidget* old = area.takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    auto* content = new QWidget(area.viewport());
    content->setProperty("transparentBg", QStringLiteral("true"));
    auto* column = new QVBoxLayout(content);
    for (int d = 0; d < 7; ++d) {
        auto* card = new QFrame(content);
        card->setProperty("variant", QStringLiteral("nutritionDayCard"));
        card->setProperty("kind", QStringLiteral("nutritionDay"));
        auto* card_v = new QVBoxLayout(card);
        auto* header = new QFrame(card);
        header->setProperty("variant", QStringLiteral("nutritionDayHeader"));
        auto* header_h = new QHBoxLayout(header);
        header_h->addWidget(toggle("collapseHeader", bm::TYPO_LABEL, header));
        chips(header_h, header, false);
        header_h->addStretch(1);
        card_v->addWidget(header);
        QLabel* notes = label(QStringLiteral("Viel trinken."), bm::TYPO_MUTED, card);
        notes->setWordWrap(true);
        card_v->addWidget(notes);
        auto* body = new QWidget(card);
        body->setProperty("variant", QStringLiteral("collapseBody"));
        auto* body_v = new QVBoxLayout(body);
        // A meal adds 16 widgets (block, toggle, edit, four chips, details and two detail blocks
        // of four), a day 9 of its own. With 8 meals that is 7 * (9 + 8 * 16) = 959 below the
        // content, plus whatever the chips hold inside.
        for (int m = 0; m < meals; ++m) {
            auto* block = new QWidget(body);
            auto* block_v = new QVBoxLayout(block);
            auto* row = new QHBoxLayout;
            row->addWidget(toggle("collapseMealHeader", bm::TYPO_SMALL, block));
            row->addWidget(edit(icon, block));
            chips(row, block, true);
            row->addStretch(1);
            block_v->addLayout(row);
            auto* details = new QWidget(block);
            details->setProperty("variant", QStringLiteral("collapseMealBody"));
            auto* details_v = new QVBoxLayout(details);
            details_v->addWidget(detail(icon, details));
            details_v->addWidget(detail(icon, details));
            // Hidden explicitly, so showing the content later does not show it. The widgets are
            // still built and counted.
            details->setVisible(false);
            block_v->addWidget(details);
            body_v->addWidget(block);
        }
        card_v->addWidget(body);
        column->addWidget(card);
    }
    column->addStretch(1);
    // Set last, with layout and children in place: a QScrollArea does not show a widget whose
    // layout is added after setWidget.
    area.setWidget(content);
}

void BM_NutritionView_FullWeekSetWeekAgainstBareTree(benchmark::State& state)
{
    // Installed before either tree exists, so both are built under the same style.
    bm::install_app_style(qApp, QStringLiteral("light"));
    const auto raw = std::make_shared<bm::Json>(full_week_plan());
    const auto model = std::make_shared<bm::PlanModel>(bm::plan_model_from_raw(raw));
    const bm::WeekRef week = bm::make_week_ref(QStringLiteral("P"), QDate(2025, 3, 10), QDate(2025, 3, 16));

    bm::NutritionTimelineVertical view(model);
    // Shown in Qt's sense, with layout and polish, but without a window on the screen. The bare
    // area gets the same attribute and size.
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.resize(620, 900);
    view.show();
    // A first fill outside the timing, as with build_bare below, so each timed call replaces an
    // existing tree.
    view.set_week(week);
    QScrollArea bare;
    bare.setWidgetResizable(true);
    bare.setAttribute(Qt::WA_DontShowOnScreen);
    bare.resize(620, 900);
    bare.show();
    const QIcon icon(view.edit_icon_pixmap());
    build_bare(bare, 8, icon);
    QCoreApplication::processEvents();

    double set_week_s = 0;
    double repaint_s = 0;
    double bare_s = 0;
    for (auto _ : state) {
        auto t = Clock::now();
        view.set_week(week);
        const double build = seconds_since(t);
        t = Clock::now();
        // grab renders synchronously, so the paint is measured here without waiting for a paint
        // event from the event loop.
        const QPixmap picture = view.grab();
        const double paint = seconds_since(t);
        benchmark::DoNotOptimize(picture.cacheKey());

        t = Clock::now();
        build_bare(bare, 8, icon);
        bare_s += seconds_since(t);
        // No event loop runs between iterations, so without this call the replaced trees would
        // pile up. It stands after both measurements and counts in neither.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        set_week_s += build;
        repaint_s += paint;
        // Only set_week is the reported time; repaint and bare build appear as counters.
        state.SetIterationTime(build);
    }
    const double n = double(state.iterations());
    // Both counts leave out the root widget and include hidden descendants. If they drift apart,
    // x_bare_build no longer compares like with like.
    state.counters["widgets"] = double(view.widget()->findChildren<QWidget*>().size());
    state.counters["bare_widgets"] = double(bare.widget()->findChildren<QWidget*>().size());
    state.counters["set_week_ms"] = 1000 * set_week_s / n;
    state.counters["bare_build_ms"] = 1000 * bare_s / n;
    // A ratio of sums, so one slow iteration weighs by its time: 30 ms against 20 ms in total
    // gives 1.5.
    state.counters["x_bare_build"] = set_week_s / bare_s;
    state.counters["repaint_ms"] = 1000 * repaint_s / n;
}
BENCHMARK(BM_NutritionView_FullWeekSetWeekAgainstBareTree)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

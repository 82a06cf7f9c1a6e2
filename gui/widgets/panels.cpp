/*
 * Fills two card frames that share one PlanModel and hold the week chosen in each. The timeline
 * side walks the phases once during construction, indexes their weeks by key and picks a starting
 * week, while the preview side just stores what set_week hands it. Given an I18n, both call
 * retranslate on languageChanged.
 */
#include "gui/widgets/panels.h"

#include "core/i18n.h"

#include <QVBoxLayout>

namespace bm {

namespace {

void make_panel_card(QFrame* panel)
{
    panel->setObjectName(QStringLiteral("Card"));
    panel->setProperty("panel", QStringLiteral("true"));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(10);
}

} // namespace

// ---- Phases and weeks -----------------------------------------------------------------------------------

TimelinePanel::TimelinePanel(std::shared_ptr<PlanModel> model, I18n* i18n, QWidget* parent, PlanHistory* history)
    : QFrame(parent)
    , m_model(std::move(model))
    , m_i18n(i18n)
    , m_history(history)
{
    // Has to come before the phases() loop, which dereferences the model.
    if (!m_model)
        throw PlanModelError("No plan model to show.");
    make_panel_card(this);
    if (i18n)
        connect(i18n, &I18n::languageChanged, this, [this] { retranslate(); });

    // Every phase's weeks, as the cards will show them: a phase the panel could not show fails here.
    std::optional<WeekRef> first;
    bool first_phase = true;
    for (const Json& phase : m_model->phases()) {
        const std::vector<WeekRef> weeks = PlanModel::weeks_for_phase(phase);
        // QHash::insert replaces, so of two weeks with the same key the later one stays in the
        // index.
        for (const WeekRef& week : weeks)
            m_week_index.insert(week.key, week);
        // The first phase alone may supply the selection: if it has no weeks, nothing is selected
        // even when later phases have some.
        if (first_phase && !weeks.empty())
            first = weeks.front();
        first_phase = false;
    }
    if (first) {
        // Stored before the signal, so a slot that asks selected_week() already gets this week.
        m_selected_week = first;
        emit week_selected(*first);
    }
}

void TimelinePanel::retranslate() { }

void TimelinePanel::on_paste_week_clicked() { }

void TimelinePanel::on_paste_nutrition_week_clicked() { }

// ---- Week preview ---------------------------------------------------------------------------------------

PreviewPanel::PreviewPanel(std::shared_ptr<PlanModel> model, I18n* i18n, QWidget* parent)
    : QFrame(parent)
    , m_model(std::move(model))
    , m_i18n(i18n)
{
    make_panel_card(this);
    if (i18n)
        connect(i18n, &I18n::languageChanged, this, [this] { retranslate(); });
}

void PreviewPanel::retranslate() { }

void PreviewPanel::set_week(const WeekRef& week) { m_current_week = week; }

} // namespace bm

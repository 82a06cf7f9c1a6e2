/*
 * Puts a single phase for the current year into the plan, offers the weeks of the plan's phases
 * for a choice and carries the chosen one into the wizard state. The generating page runs its
 * runner once, from a zero timer after entry, and opens Next when that run has ended. The
 * selecting page rebuilds its list from the project document on each entry. What links list and
 * state is the week's key, "phase|start|end": it is stored with the list entry and split into
 * three state fields on leaving.
 */
#include "gui/wizard/nutrition_week_pages.h"

#include "core/assistant/plan_paste.h"
#include "core/base/i18n.h"
#include "core/base/json_text.h"
#include "core/plan/brindlemar_model.h"
#include "core/plan/json_io.h"
#include "gui/athlete/athlete_page.h"
#include "core/plan/plan_records.h"
#include "gui/kit/inputs.h"
#include "gui/plan/timeline_panel.h"
#include "gui/wizard/assistant_pages.h"

#include <QComboBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace bm {

namespace {

// The key's middle part: the week's ISO start date.
QString key_start(const QString& key) { return key.section(QLatin1Char('|'), 1, 1); }

} // namespace

// Never lets an exception out: a phase whose weeks cannot be computed is skipped, and a failure
// anywhere else gives an empty list.
std::vector<NutritionWeekChoice> nutrition_week_choices_from_project_raw(const Json& raw)
{
    std::vector<NutritionWeekChoice> out;
    try {
        // The model gets its own copy of the document, so nothing it does can reach `raw`.
        const PlanModel model = plan_model_from_raw(std::make_shared<Json>(raw));
        const Json& phases = model.phases();
        // Counts all entries, including those skipped below. The phase name is put before a label
        // only when there is more than one, so "Base" gives "Base · " and then the week.
        const bool several = phases.is_array() && phases.size() > 1;
        for (const Json& phase : phases) {
            // The id is the first part of the week's key, which the selecting page later stores as
            // the phase, so a phase without one could not be found again.
            if (!phase.is_object() || member_trimmed(phase, "id").isEmpty())
                continue;
            std::vector<WeekRef> weeks;
            try {
                weeks = PlanModel::weeks_for_phase(phase);
            } catch (...) {
                continue;
            }
            const QString name = member_trimmed(phase, "name");
            const QString prefix = several && !name.isEmpty() ? name + QStringLiteral(" · ") : QString();
            for (const WeekRef& week : weeks)
                out.push_back({ week.key,
                    prefix + week.label + QStringLiteral(" (") + fmt_range(week.start, week.end) + QLatin1Char(')') });
        }
        // ISO dates sort by calendar when compared as text. Weeks of different phases that start
        // on the same day are ordered by the whole key, which keeps the list the same on each
        // entry.
        std::stable_sort(out.begin(), out.end(), [](const NutritionWeekChoice& a, const NutritionWeekChoice& b) {
            const QString sa = key_start(a.key);
            const QString sb = key_start(b.key);
            return sa != sb ? sa < sb : a.key < b.key;
        });
    } catch (...) {
        // Drops weeks collected before the failure, so a half-built list is not offered.
        out.clear();
    }
    return out;
}

// Replaces all existing phases with the one for the year, while other members of the document, of
// `plan` and of `event` are kept.
void write_year_phase_into_project_json()
{
    const int year = year_plan_today().year();
    const JsonPtr doc = project_json().as_dict();
    // Edits a copy; the shared document stays as it is until the replace at the end. Without a
    // usable document it starts from an empty object.
    Json copy = doc && doc->is_object() ? *doc : Json::object();
    const Json phase = make_year_phase(year);
    // The same two dates go into `plan` and, under other names, into `event`, so both agree with
    // the phase.
    const Json start = phase.at("start_date");
    const Json end = phase.at("end_date");
    copy["phases"] = Json::array({ phase });
    Json plan = copy.contains("plan") && copy["plan"].is_object() ? copy["plan"] : Json::object();
    plan["start_date"] = start;
    plan["end_date"] = end;
    copy["plan"] = std::move(plan);
    Json event = copy.contains("event") && copy["event"].is_object() ? copy["event"] : Json::object();
    event["plan_start_date"] = start;
    event["plan_end_date"] = end;
    copy["event"] = std::move(event);
    // One replace carries phases, plan and event together, so no state with only some of them
    // changed is stored.
    project_json().replace(std::make_shared<Json>(std::move(copy)));
}

void run_generate_nutrition_weeks_only(QObject* main_window)
{
    // 1.
    if (TimelinePanel* left = main_window_left(main_window))
        if (left->on_generate_nutrition_weeks_only_clicked())
            return;
    // 2. No panel, or its action wrote nothing: the same result, written here.
    write_year_phase_into_project_json();
}

// ---- Step 10 ----------------------------------------------------------------------------------------------

GenerateNutritionWeeksPage::GenerateNutritionWeeksPage(
    const I18n* i18n, std::function<void()> runner, const WizardPageServices* services, QWidget* parent)
    : WizardPage(i18n, parent)
    , m_runner(std::move(runner))
    , m_services(services)
{
    add_title(t(i18n, QStringLiteral("wizard.step.generate_nutrition_weeks.body.title"), QStringLiteral("Ernährungswochen")));
    add_explanation(t(i18n, QStringLiteral("wizard.step.generate_nutrition_weeks.body"),
        QStringLiteral("Erzeugt Ernährungswochen für das aktuelle Jahr (ohne Trainings) – wie der Button in der Timeline.")));
    // Starts out empty; on_enter and run put the progress and the outcome here.
    m_status = add_explanation(QString());
    page_layout()->addStretch(1);
}

void GenerateNutritionWeeksPage::on_enter(WizardState&)
{
    // 1. Once per run; a second entry before the run starts schedules nothing more.
    if (m_done || m_pending)
        return;
    // Set before sync_nav and the timer, so an entry that happens in between finds the flag and
    // returns.
    m_pending = true;
    // 2.
    if (m_services && m_services->sync_nav)
        m_services->sync_nav();
    m_status->setText(t(i18n(), QStringLiteral("wizard.run.running"), QStringLiteral("Wird automatisch ausgeführt…")));
    // Lets this call return first, so the event loop can show the running message before the work
    // blocks it. With `this` as context, the call is dropped if the page is destroyed before then.
    QTimer::singleShot(0, this, [this] { run(); });
}

void GenerateNutritionWeeksPage::run()
{
    // 3.
    QString status = t(i18n(), QStringLiteral("wizard.run.done"), QStringLiteral("Fertig."));
    // The runner may lead to the page being deleted. The guard is checked before any member is
    // touched again; `status` is a local and stays valid.
    const QPointer<GenerateNutritionWeeksPage> self(this);
    // On an error the handler replaces the success text with the message, so one line below shows
    // either outcome.
    run_guarded("wizard: generate nutrition weeks", [this] {
        if (m_runner)
            m_runner();
    },
        [&status](const QString& error) { status = error; });
    if (!self)
        return;
    m_status->setText(status);
    // Both flags change before sync_nav, which may ask can_go_next. `m_done` is set after an error
    // too: the message is shown, Next opens and the run is not repeated.
    m_pending = false;
    m_done = true;
    if (m_services && m_services->sync_nav)
        m_services->sync_nav();
}

bool GenerateNutritionWeeksPage::can_go_next(const WizardState& state) const { return state.project && m_done; }

// ---- Step 11 ----------------------------------------------------------------------------------------------

SelectNutritionWeekPage::SelectNutritionWeekPage(const I18n* i18n, const WizardPageServices* services, QWidget* parent)
    : WizardPage(i18n, parent)
    , m_services(services)
{
    add_title(t(i18n, QStringLiteral("wizard.step.select_nutrition_week.body.title"),
        QStringLiteral("Welche Woche soll bearbeitet werden?")));
    add_explanation(t(i18n, QStringLiteral("wizard.step.select_nutrition_week.body"),
        QStringLiteral("Wähle eine der erzeugten Ernährungswochen aus.")));
    m_combo = new InputComboBox(this);
    page_layout()->addWidget(m_combo);
    m_status = add_explanation(QString());
    page_layout()->addStretch(1);
    connect(m_combo, &QComboBox::currentIndexChanged, this, [this] {
        if (m_services && m_services->sync_nav)
            run_guarded("wizard: week choice", [this] { m_services->sync_nav(); });
    });
}

void SelectNutritionWeekPage::on_enter(WizardState& state)
{
    std::vector<NutritionWeekChoice> choices;
    if (const JsonPtr doc = project_json().as_dict(); doc && doc->is_object())
        choices = nutrition_week_choices_from_project_raw(*doc);
    {
        // Clearing and filling would fire currentIndexChanged and with it sync_nav on a
        // half-filled list. The signals stay blocked here, and sync_nav is called once at the end.
        const QSignalBlocker block(m_combo);
        m_combo->clear();
        // QComboBox makes the first item added current, so the earliest week is selected unless
        // the kept one is found.
        for (const NutritionWeekChoice& choice : choices)
            m_combo->addItem(choice.label, choice.key);
        // The week kept in the state, when it is still in the list.
        if (const std::optional<WeekRef> kept = weekref_from_state(state))
            if (const int index = m_combo->findData(kept->key); index >= 0)
                m_combo->setCurrentIndex(index);
    }
    if (choices.empty())
        m_status->setText(t(i18n(), QStringLiteral("wizard.step.select_nutrition_week.none"),
            QStringLiteral("Keine Ernährungswochen gefunden. Bitte zuerst die Wochen erzeugen.")));
    else
        m_status->clear();
    if (m_services && m_services->sync_nav)
        m_services->sync_nav();
}

void SelectNutritionWeekPage::on_leave(WizardState& state)
{
    // Without a selection the key is empty and all three state fields are cleared, so an earlier
    // choice does not linger.
    const QString key = m_combo->currentIndex() >= 0 ? m_combo->currentData().toString() : QString();
    const auto part = [&key](int index) -> std::optional<QString> {
        if (key.isEmpty())
            return std::nullopt;
        // In "p1|2025-01-06|2025-01-12" the bars are at 2 and 13, which gives "p1", the 10
        // characters from 3 and the rest from 14. With one bar the end is missing; with none the
        // whole key is the phase.
        const qsizetype first = key.indexOf(QLatin1Char('|'));
        const qsizetype second = first < 0 ? -1 : key.indexOf(QLatin1Char('|'), first + 1);
        QString value;
        if (index == 0)
            value = first < 0 ? key : key.left(first);
        else if (index == 1)
            value = first < 0 ? QString() : (second < 0 ? key.mid(first + 1) : key.mid(first + 1, second - first - 1));
        else
            value = second < 0 ? QString() : key.mid(second + 1);
        // A blank part is stored as no value, not as an empty string.
        if (is_blank_text(value))
            return std::nullopt;
        return value;
    };
    state.selected_week_phase_id = part(0);
    state.selected_week_start_iso = part(1);
    state.selected_week_end_iso = part(2);
}

// Looks at the list and not at the state, because the state receives the choice only in on_leave.
bool SelectNutritionWeekPage::can_go_next(const WizardState&) const
{
    return m_combo->count() > 0 && m_combo->currentIndex() >= 0 && !m_combo->currentData().toString().isEmpty();
}

// ---- Step 13 ----------------------------------------------------------------------------------------------

FinishPage::FinishPage(const I18n* i18n, QWidget* parent)
    : WizardPage(i18n, parent)
{
    // Adds text only; nothing is saved here, and the user is told to do that from the menu.
    add_title(t(i18n, QStringLiteral("wizard.step.finish.title"), QStringLiteral("Fertig")));
    add_explanation(t(i18n, QStringLiteral("wizard.step.finish.body"),
        QStringLiteral("Der Wizard ist abgeschlossen. Speichere das Projekt über Datei → Speichern.")));
    page_layout()->addStretch(1);
}

} // namespace bm

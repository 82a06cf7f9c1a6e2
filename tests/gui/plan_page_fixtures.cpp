/*
 * Sets up what the plan page's widget tests run on: a sample plan, a model over it, and the
 * widgets and hooks around it. bind_plan puts a document into the store and returns the model that
 * StubPanel and show_preview_panel take, so it has to run before them. StubPanel reads the phases
 * through that model, makes one card per phase and gathers their weeks in one flat list, on which
 * selecting and rebuilding work. Replaced cards leave through deleteLater, so a test that must see
 * them gone calls flush_deferred_deletes afterwards.
 */
#include "tests/gui/plan_page_fixtures.h"

#include "core/plan/json_io.h"
#include "gui/kit/dialogs.h"
#include "gui/plan/preview_panel.h"

#include <QCoreApplication>
#include <QDate>
#include <QEvent>
#include <QHBoxLayout>
#include <QPushButton>

namespace bm::test {

PreviewPanel* show_preview_panel(std::unique_ptr<ToastHost>& host, std::shared_ptr<PlanModel> model, I18n* i18n)
{
    // Assigning a new host destroys the one from an earlier call together with its panel, so
    // pointers kept from that call dangle.
    host = std::make_unique<ToastHost>();
    auto* layout = new QVBoxLayout(host.get());
    auto* panel = new PreviewPanel(std::move(model), i18n, host.get());
    layout->addWidget(panel);
    // Must be set before show(): the host then goes through showing and layout without a window
    // appearing.
    host->setAttribute(Qt::WA_DontShowOnScreen);
    host->show();
    return panel;
}

Json two_phase_plan()
{
    Json trainings = Json::array();
    // i runs from 0 to 6, so t1 falls on 2025-03-03 and t7 on 2025-03-09; the second week of p1
    // stays without trainings.
    for (int i = 0; i < 7; ++i) {
        const QDate day = QDate(2025, 3, 3).addDays(i);
        trainings.push_back({ { "id", "t" + std::to_string(i + 1) }, { "date", ss(day.toString(Qt::ISODate)) },
            { "start_time", "07:00" }, { "name", "Lauf " + std::to_string(i + 1) }, { "sport", "run" },
            { "duration", 45 }, { "training_load", 40 } });
    }
    return Json { { "schema_version", "brindlemar.plan.v1" },
        { "plan", { { "uid", "plan-1" }, { "start_date", "2025-03-03" }, { "end_date", "2025-03-30" } } },
        { "athlete", Json::object() },
        { "phases",
            Json::array({ Json { { "id", "p1" }, { "type", "base" }, { "name", "Grundlage" },
                              { "start_date", "2025-03-03" }, { "end_date", "2025-03-16" },
                              { "description", "Ruhig anfangen" }, { "trainings", std::move(trainings) },
                              { "nutrition", Json::array() } },
                Json { { "id", "p2" }, { "type", "build" }, { "name", "Aufbau" }, { "start_date", "2025-03-17" },
                    { "end_date", "2025-03-30" }, { "trainings", Json::array() }, { "nutrition", Json::array() } } }) },
        { "ai_answers", Json::object() } };
}

QColor phase_color(int position)
{
    // Positions past the palette wrap around: 5 % 4 is 1 and gives the second colour. The position
    // must not be negative.
    static const char* palette[] = { "#2563EB", "#7C3AED", "#F97316", "#0EA5E9" };
    return QColor(QLatin1String(palette[position % 4]));
}

GptClipboardPopup::Options training_plan_popup_options()
{
    return { .context_key = QStringLiteral("gpt.menu.context.trainingplan"),
        .gpt_url = QLatin1String(BM_GPT_TRAININGPLAN_URL),
        .on_copy_existing = [] {},
        .on_copy_new = [] {},
        .on_paste_answer = [] {},
        .secondary_actions = { { QStringLiteral("btn.generate_nutrition_weeks_only"), QString(), [] {} } } };
}

StubPanel::StubPanel(std::shared_ptr<PlanModel> model, I18n* i18n, PlanHistory* history, QWidget* parent)
    : QFrame(parent)
    , m_model(std::move(model))
    , m_i18n(i18n)
    , m_history(history)
{
    setObjectName(QStringLiteral("Card"));
    setProperty("panel", QStringLiteral("true"));
    auto* body = new QHBoxLayout(this);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    m_rail = new TimelineRail(this);
    body->addWidget(m_rail, 0);
    auto* content = new QWidget(this);
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(0, 10, 10, 10);
    m_column->setSpacing(14);
    body->addWidget(content, 1);
    build_cards(std::nullopt);
    if (!m_weeks.empty())
        select_week(m_weeks.front().key);
}

void StubPanel::build_cards(const std::optional<QString>& preferred_phase_id)
{
    // The result is dereferenced unchecked, so the bound plan must hold a "phases" array.
    Json& phases = *find_array(*m_model->raw, "phases");
    for (int i = 0; i < int(phases.size()); ++i) {
        Json& phase = phases[std::size_t(i)];
        // The first card is expanded in any build, and a preferred phase is expanded besides it:
        // with "p2" both p1 and p2 are open, with no preference just p1.
        const bool expanded = i == 0 || (preferred_phase_id && member_qtext(phase, "id") == *preferred_phase_id);
        auto* card = new PhaseCard(m_model, m_i18n, phase, phase_color(i), nullptr, expanded, m_history);
        m_column->addWidget(card);
        m_cards.push_back(card);
        for (const WeekRef& week : PlanModel::weeks_for_phase(phase))
            m_weeks.push_back(week);
        connect(card, &PhaseCard::week_selected, this, [this](const QString& key) { select_week(key); });
    }
    m_column->addStretch(1);
}

void StubPanel::rebuild_phase_cards(
    const std::optional<QString>& preferred_week_key, const std::optional<QString>& preferred_phase_id)
{
    ++rebuilds;
    rebuild_week_keys.push_back(preferred_week_key);
    rebuild_phase_ids.push_back(preferred_phase_id);
    // takeAt hands over the layout item but not its widget, so both are disposed of separately;
    // the trailing stretch has no widget. Deferring the deletion keeps a card alive whose own code
    // may still be running further up the call stack.
    while (QLayoutItem* item = m_column->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    // build_cards appends to these lists, so they are emptied first; otherwise pointers to the
    // detached cards would stay in them.
    m_cards.clear();
    m_weeks.clear();
    m_selected.reset();
    build_cards(preferred_phase_id);
    if (preferred_week_key)
        for (const WeekRef& w : m_weeks)
            if (w.key == *preferred_week_key)
                select_week(w.key);
    // Reached without a selection when no week was asked for or the key no longer exists. Without
    // any weeks the selection stays unset.
    if (!m_selected && !m_weeks.empty())
        select_week(m_weeks.front().key);
    m_rail->update();
}

void StubPanel::emit_changed()
{
    ++changed_count;
    emit changed();
}

std::vector<PhaseCard*> StubPanel::phase_cards() const { return m_cards; }

void StubPanel::select_week(const QString& key)
{
    // Cleared first, so an unknown key ends with no selection and the cards receive an empty key.
    m_selected.reset();
    for (const WeekRef& w : m_weeks)
        if (w.key == key)
            m_selected = w;
    for (PhaseCard* card : m_cards)
        card->set_selected_week(m_selected ? m_selected->key : QString());
}

std::shared_ptr<PlanModel> bind_plan(Json plan)
{
    auto raw = std::make_shared<Json>(std::move(plan));
    // Replaces the document the store held before. The model is built from the store afterwards,
    // so edits through either reach the same document.
    project_json().rebind(QString(), raw);
    return std::make_shared<PlanModel>(plan_model_from_raw(project_json().as_dict()));
}

// Sent explicitly because processEvents does not carry out deferred deletes when no event loop is
// running.
void flush_deferred_deletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

void record_questions(std::vector<Question>& questions, const QMessageBox::StandardButton& answer)
{
    // Both are captured by reference, so a test can change the answer between two dialogs. The
    // answer becomes the result of the modal run; for a dialog that is not a message box the text
    // stays empty.
    set_dialog_exec_hook([&questions, &answer](QDialog& dialog) {
        Question q;
        q.title = dialog.windowTitle();
        q.parent = dialog.parentWidget();
        if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
            q.text = box->text();
            q.no_is_default = box->defaultButton() == box->button(QMessageBox::No);
        }
        questions.push_back(q);
        return int(answer);
    });
}

} // namespace bm::test

/*
 * Shows the plan as a column of phase cards beside a rail, keeps at most one week selected, and
 * turns clipboard text into changes of the plan. The cards are built apart as a set and swapped in
 * together with the index from week key to week that selection relies on. A paste checks that the
 * shared model is the document's plan, builds a new plan from the answer and moves it into the
 * model, then rebuilds the cards, hands the plan to the document, emits changed and records
 * history. Later steps read what earlier ones set, so their order matters.
 */
#include "gui/plan/timeline_panel.h"

#include "core/assistant/ai_utils.h"
#include "core/base/i18n.h"
#include "core/plan/json_io.h"
#include "core/assistant/phase_ai_prompt.h"
#include "core/assistant/plan_paste.h"
#include "core/assistant/summary_clipboard.h"
#include "gui/kit/action_guard.h"
#include "gui/kit/brindlemar_typography.h"
#include "gui/kit/dialogs.h"
#include "gui/plan/gpt_clipboard_popup.h"
#include "gui/plan/panel_parts.h"
#include "gui/kit/ui_primitives.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace bm {

namespace {

// The phase list scrolls up and down only, so it is never narrower than its widest card plus its scroll bar:
// a card squeezed below its own minimum would cut its date and push its chevron under the bar.
class CardScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

    // Content with a minimum of 300 and a 14 px bar, without a frame, asks for at least 314. The
    // bar counts even while it is hidden, so the width does not jump when it appears.
    QSize minimumSizeHint() const override
    {
        QSize hint = QScrollArea::minimumSizeHint();
        if (const QWidget* content = widget()) {
            const int bar = verticalScrollBar()->sizeHint().width();
            hint.setWidth(std::max(hint.width(), content->minimumSizeHint().width() + bar + 2 * frameWidth()));
        }
        return hint;
    }

protected:
    // QScrollArea::setWidget makes the area an event filter of its content, so no
    // installEventFilter call is needed here. The base class must still get the event, as it
    // adjusts the content and the scroll bars in answer to it.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The cards' needs change with the language and the plan: tell the layout above.
        if (watched == widget() && event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }
};

} // namespace

using namespace panel_parts;

namespace {

// Ids are compared without surrounding blanks, so "p1 " matches "p1"; two blank ids count as
// equal.
bool same_id(const QString& a, const QString& b) { return py_strip(a) == py_strip(b); }

const QString PLAN_PARSE_FAILED_KEY = QStringLiteral("toast.ai_plan_parse_failed");
const QString PLAN_PARSE_FAILED = QStringLiteral("KI-Plan konnte nicht eingelesen werden (Datum/Schema).");
const QString NO_JSON_KEY = QStringLiteral("toast.ai_no_json_found");
const QString NO_JSON = QStringLiteral("Kein gültiges JSON in der Zwischenablage gefunden.");
const QString NO_WEEK_KEY = QStringLiteral("toast.no_week_selected");
const QString NO_WEEK = QStringLiteral("Keine Woche ausgewählt.");
const QString ANSWER_LOADED_KEY = QStringLiteral("toast.ai_answer_loaded");
const QString ANSWER_LOADED = QStringLiteral("KI-Antwort im RAM übernommen");

} // namespace

QColor phase_palette_color(int position)
{
    static const char* const palette[] = { "#2563EB", "#7C3AED", "#F97316", "#0EA5E9" };
    // The second modulo brings negative positions into range: -1 gives 3, the last colour, and 5
    // gives 1, the second.
    return QColor(QLatin1String(palette[((position % 4) + 4) % 4]));
}

// ---- Phases and weeks -----------------------------------------------------------------------------------

struct TimelinePanel::CardSet {
    // Owned here until install_cards hands them to Qt; a set that is dropped takes its cards with
    // it.
    std::vector<std::unique_ptr<PhaseCard>> cards;
    // Weeks by key. If two phases yield the same key, the later one replaces the earlier.
    QHash<QString, WeekRef> index;
};

TimelinePanel::TimelinePanel(std::shared_ptr<PlanModel> model, I18n* i18n, QWidget* parent, PlanHistory* history)
    : QFrame(parent)
    , m_model(std::move(model))
    , m_i18n(i18n)
    , m_history(history)
{
    // Later code dereferences m_model->raw without asking again, so a missing plan is refused
    // before any child widget exists.
    if (!m_model || !m_model->raw)
        throw PlanModelError("No plan model to show.");
    make_panel_card(this);
    // The cast relies on make_panel_card having given the panel a QVBoxLayout.
    auto* outer = static_cast<QVBoxLayout*>(layout());
    if (i18n)
        connect(i18n, &I18n::languageChanged, this,
            [this] { run_guarded("TimelinePanel.retranslate", [this] { retranslate(); }); });

    auto* header = new QHBoxLayout();
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(6);
    m_title = new QLabel(this);
    m_title->setFrameShape(QFrame::NoFrame);
    set_typo(m_title, TYPO_H2);
    header->addWidget(m_title);

    m_btn_actions_menu = menu_dots_button(this);
    header->addWidget(m_btn_actions_menu);

    m_btn_plan_summary = header_button(
        this, t(m_i18n, QStringLiteral("tooltip.copy_summary"), QStringLiteral("Zusammenfassung kopieren")));
    m_btn_plan_summary->setIcon(asset_icon(QStringLiteral("assets/summary_clean.svg")));
    header->addWidget(m_btn_plan_summary);
    header->addStretch(1);
    outer->addLayout(header);

    m_rail = new TimelineRail(this);
    m_scroll_area = new CardScrollArea(this);
    m_scroll_area->setWidgetResizable(true);
    m_scroll_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll_area->setFrameShape(QFrame::NoFrame);
    m_content = new QWidget(m_scroll_area);
    m_v = new QVBoxLayout(m_content);
    m_v->setContentsMargins(0, 10, 10, 10);
    m_v->setSpacing(14);
    m_scroll_area->setWidget(m_content);
    for (QWidget* w : { static_cast<QWidget*>(m_scroll_area), m_content, m_scroll_area->viewport() })
        w->setProperty("transparentBg", QStringLiteral("true"));

    // Construction refuses a plan it cannot show whole.
    install_cards(make_cards(std::nullopt, true));

    auto* body = new QHBoxLayout();
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    body->addWidget(m_rail, 0);
    body->addWidget(m_scroll_area, 1);
    outer->addLayout(body, 1);

    connect(m_scroll_area->verticalScrollBar(), &QScrollBar::valueChanged, m_rail, [this] { m_rail->update(); });
    connect(m_btn_actions_menu, &QToolButton::clicked, this, [this] { open_gpt_popup(); });
    connect(m_btn_plan_summary, &QToolButton::clicked, this, [this] { copy_plan_summary(); });
    // The title label has no text until this call.
    retranslate();

    // This runs before the creator of the panel can connect to week_selected, so the signal for
    // the starting week does not reach it.
    if (const std::optional<WeekRef> first = first_week_of_first_phase())
        select_and_announce(*first);
}

// Builds the cards and the week index for the model's phases without touching those on show. With
// strict the first failure is thrown on; otherwise a phase whose card cannot be built is left out.
// A plan without a phases array gives an empty set in both modes.
TimelinePanel::CardSet TimelinePanel::make_cards(const std::optional<QString>& preferred_phase_id, bool strict)
{
    CardSet set;
    Json* phases = find_array(*m_model->raw, "phases");
    if (!phases)
        return set;
    for (int i = 0; i < int(phases->size()); ++i) {
        Json& phase = (*phases)[std::size_t(i)];
        if (!phase.is_object() && !strict)
            continue;
        // The first entry starts open and so does the preferred phase, so two cards can start
        // expanded; the next expansion collapses the others.
        const bool expanded = i == 0
            || (preferred_phase_id && phase.is_object() && same_id(member_qtext(phase, "id"), *preferred_phase_id));
        // The weeks first: their error names what the phase lacks.
        std::vector<WeekRef> weeks;
        // Without strict, weeks that cannot be read only leave the list empty. The card is still
        // tried, and if it builds, its phase is shown with no week in the index.
        try {
            weeks = PlanModel::weeks_for_phase(phase);
        } catch (...) {
            if (strict)
                throw;
        }
        std::unique_ptr<PhaseCard> card;
        try {
            // The colour follows the place in the plan, so a skipped phase does not shift the
            // colours of those after it.
            card = std::make_unique<PhaseCard>(
                m_model, m_i18n.data(), phase, phase_palette_color(i), nullptr, expanded, m_history.data());
        } catch (...) {
            if (strict)
                throw;
            continue;
        }
        // Filled only once the card exists, so that a key in the index belongs to a phase with a
        // card in the set.
        for (const WeekRef& week : weeks)
            set.index.insert(week.key, week);
        PhaseCard* c = card.get();
        connect(c, &PhaseCard::phase_toggled, this, &TimelinePanel::on_phase_toggled);
        connect(c, &PhaseCard::week_selected, this, &TimelinePanel::on_week_selected_key);
        set.cards.push_back(std::move(card));
    }
    return set;
}

// Replaces the whole column with the set's cards and index. The selection is cleared, since it
// came from the old index; choosing a week again is left to the caller.
void TimelinePanel::install_cards(CardSet set)
{
    // The old cards leave the column now and go at the next turn of the event loop: one of them may be in
    // the middle of its own paste.
    while (QLayoutItem* item = m_v->takeAt(0)) {
        // The trailing stretch has no widget, so only its layout item is deleted. takeAt gives up
        // ownership of the item, which is why the delete is needed in both cases.
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    // The raw pointers go before the event loop deletes the old cards, so this list cannot lead to
    // a deleted one.
    m_phase_cards.clear();
    m_week_index.clear();
    m_selected_week.reset();

    m_week_index = std::move(set.index);
    for (std::unique_ptr<PhaseCard>& card : set.cards) {
        // Ownership passes to Qt: addWidget makes the card a child of m_content.
        PhaseCard* c = card.release();
        m_v->addWidget(c);
        m_phase_cards.push_back(c);
    }
    // Takes up the spare height, so that collapsed cards stay together at the top.
    m_v->addStretch(1);
    m_rail->update();
}

// Looks at the first phase alone: if it has no weeks or they cannot be read, the result is empty
// even when later phases have some.
std::optional<WeekRef> TimelinePanel::first_week_of_first_phase() const
{
    const Json& phases = m_model->phases();
    if (!phases.is_array() || phases.empty())
        return std::nullopt;
    try {
        const std::vector<WeekRef> weeks = PlanModel::weeks_for_phase(phases.front());
        if (!weeks.empty())
            return weeks.front();
    } catch (...) {
    }
    return std::nullopt;
}

// Announces only what the index knows. An unknown key clears the selection in set_selected_week,
// and no signal follows.
void TimelinePanel::select_and_announce(const WeekRef& week)
{
    set_selected_week(week.key);
    if (m_selected_week)
        emit week_selected(*m_selected_week);
}

// Builds the new cards completely before the old ones are removed, so a failure leaves the column
// as it was. Selects the preferred week if it still exists, otherwise the first week of the first
// phase.
void TimelinePanel::rebuild_phase_cards(
    const std::optional<QString>& preferred_week_key, const std::optional<QString>& preferred_phase_id)
{
    CardSet set;
    try {
        set = make_cards(preferred_phase_id, false);
    } catch (...) {
        return;
    }
    const Json& phases = m_model->phases();
    // Phases exist but none gave a card, so the old cards stay. A plan with no phases passes this
    // test and empties the column.
    if (set.cards.empty() && phases.is_array() && !phases.empty())
        return;
    install_cards(std::move(set));

    if (preferred_week_key && m_week_index.contains(*preferred_week_key)) {
        select_and_announce(m_week_index.value(*preferred_week_key));
        return;
    }
    // make_cards may have left the first phase out, so its week is looked up in the index first.
    // If it is missing there, no week is selected and nothing is announced.
    if (const std::optional<WeekRef> first = first_week_of_first_phase(); first && m_week_index.contains(first->key))
        select_and_announce(*first);
}

// Does not emit week_selected itself; select_and_announce adds that. The cards are given the key
// even when the index lacks it and the panel's own selection is cleared.
void TimelinePanel::set_selected_week(const QString& week_key)
{
    const auto it = m_week_index.constFind(week_key);
    m_selected_week = it != m_week_index.constEnd() ? std::optional<WeekRef>(*it) : std::nullopt;
    for (PhaseCard* card : m_phase_cards)
        card->set_selected_week(week_key);
}

void TimelinePanel::on_week_selected_key(const QString& key)
{
    run_guarded("TimelinePanel.on_week_selected_key", [&] {
        // A key the current index does not know is ignored, and the selection stays as it is.
        if (m_week_index.contains(key))
            select_and_announce(m_week_index.value(key));
    });
}

// Keeps the phases as an accordion: opening one collapses the others, and the selection moves to
// its first week unless the selected week already lies in it. With a week of phase 1 selected,
// opening phase 2 collapses phase 1 and selects the first week of phase 2. Collapsing a phase
// leaves the selection alone.
void TimelinePanel::on_phase_toggled(const QString& phase_id, bool expanded)
{
    run_guarded("TimelinePanel.on_phase_toggled", [&] {
        if (expanded) {
            try {
                // Collapsing emits the card's own phase_toggled(id, false), which only repaints the rail.
                const std::vector<PhaseCard*> cards = m_phase_cards;
                for (PhaseCard* card : cards)
                    if (!same_id(card->phase_id(), phase_id) && card->expanded())
                        card->set_expanded(false);
                for (PhaseCard* card : m_phase_cards) {
                    if (!same_id(card->phase_id(), phase_id))
                        continue;
                    const std::vector<WeekRef> weeks = PlanModel::weeks_for_phase(card->phase());
                    if (!weeks.empty() && (!m_selected_week || !same_id(m_selected_week->phase_id, phase_id)))
                        select_and_announce(weeks.front());
                    break;
                }
            } catch (...) {
            }
        }
        // Placed after the try block, so the rail is repainted even when collapsing or selecting
        // threw.
        m_rail->update();
    });
}

// Builds the fresh model first and assigns it after, so a plan that cannot be read leaves the
// shared model unchanged. The cards on show were built from the old phases, so the pastes rebuild
// them afterwards.
bool TimelinePanel::apply_raw_to_model_in_place(const JsonPtr& raw)
{
    if (!raw)
        return false;
    try {
        PlanModel fresh = plan_model_from_raw(raw);
        // The shared model keeps its identity; every holder sees the new plan.
        *m_model = std::move(fresh);
        return true;
    } catch (...) {
        return false;
    }
}

void TimelinePanel::emit_changed() { emit changed(); }

// Sets the panel's own texts only; the cards are not touched here.
void TimelinePanel::retranslate()
{
    m_title->setText(t(m_i18n, QStringLiteral("left.title"), QStringLiteral("Phases & weeks")));
    m_btn_actions_menu->setToolTip(t(m_i18n, QStringLiteral("left.menu"), QStringLiteral("Menü")));
    m_btn_plan_summary->setToolTip(
        t(m_i18n, QStringLiteral("tooltip.copy_summary"), QStringLiteral("Zusammenfassung kopieren")));
}

// ---- Header actions -------------------------------------------------------------------------------------

void TimelinePanel::open_gpt_popup()
{
    run_guarded("TimelinePanel.open_gpt_popup", [this] {
        // The popup's actions are the handlers below, each with its own run_guarded, as they run
        // later and outside the guard around this call. The outcome the paste handler returns is
        // dropped here.
        show_popup_below(m_gpt_popup, m_btn_actions_menu, m_i18n, this,
            { .context_key = QStringLiteral("gpt.menu.context.trainingplan"),
                .context_fallback = QStringLiteral("Trainingsplan"),
                .gpt_url = QLatin1String(BM_GPT_TRAININGPLAN_URL),
                .on_copy_existing = [this] { on_export_raw_clicked(); },
                .on_copy_new = [this] { on_copy_prompt_clicked(); },
                .on_paste_answer = [this] { on_paste_answer_clicked(); },
                .secondary_actions = { { QStringLiteral("btn.generate_nutrition_weeks_only"),
                    QStringLiteral("Erzeuge nur Ernährungswochen"),
                    [this] { on_generate_nutrition_weeks_only_clicked(); } } } });
    });
}

void TimelinePanel::copy_plan_summary()
{
    run_guarded("TimelinePanel.copy_plan_summary", [this] {
        const QString text = built_or_empty([this] { return build_plan_summary_text(*m_model, m_i18n); });
        // A blank summary leaves the clipboard as it was and shows no toast.
        if (is_blank_text(text))
            return;
        clipboard_set_text(text);
        toast_success(
            QStringLiteral("toast.summary_copied"), QStringLiteral("Zusammenfassung in Zwischenablage kopiert"), 1800);
    });
}

void TimelinePanel::on_export_raw_clicked()
{
    run_guarded("TimelinePanel.on_export_raw_clicked", [this] {
        // If the model has no JSON, an empty object is exported instead.
        const QString text = plan_structure_json(m_model->raw ? *m_model->raw : Json::object());
        clipboard_set_text(text);
        toast_success(QStringLiteral("toast.plan_structure_json_copied"),
            QStringLiteral("Planstruktur-JSON (ohne Trainings) in Zwischenablage kopiert"), 1800);
    });
}

void TimelinePanel::on_copy_prompt_clicked()
{
    run_guarded("TimelinePanel.on_copy_prompt_clicked", [this] {
        // Built from an empty first argument and the language; the plan on show is not passed in.
        const QString text = built_or_empty([this] { return build_structure_copy_for_ai_prompt({}, m_i18n); });
        if (is_blank_text(text))
            return;
        clipboard_set_text(text);
        toast_success(QStringLiteral("toast.ai_prompt_copied"), QStringLiteral("In Zwischenablage kopiert"), 2200);
    });
}

// ---- The pastes -----------------------------------------------------------------------------------------

void TimelinePanel::toast_error(const QString& key, const QString& fallback, int ms, const I18nValues& values)
{
    try_show_toast(this, t(m_i18n, key, fallback, values), ms, QStringLiteral("error"));
}

void TimelinePanel::toast_success(const QString& key, const QString& fallback, int ms, const I18nValues& values)
{
    try_show_toast(this, t(m_i18n, key, fallback, values), ms, QStringLiteral("success"));
}

// Returns true only for Yes; an exception counts as No. The panel may be gone when this returns,
// so callers hold a QPointer to it and test that before they touch a member.
bool TimelinePanel::ask_yes_no(const QString& title, const QString& text)
{
    try {
        // On the heap: the panel (its parent) may go while the box runs its own event loop.
        QPointer<QMessageBox> box
            = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, this);
        // Keeps anything that looks like markup in the inserted values from being rendered as rich
        // text.
        box->setTextFormat(Qt::PlainText);
        // Makes Enter refuse, since a Yes can remove trainings or the whole plan.
        box->setDefaultButton(QMessageBox::No);
        const int answer = exec_dialog(*box);
        // From exec_dialog on only locals are used. If the panel took the box with it, the pointer
        // is null and the delete does nothing.
        delete box.data();
        return answer == QMessageBox::Yes;
    } catch (...) {
        return false;
    }
}

// The common end of a paste, run once the model has the new plan. Each step has its own guard, so
// one that throws does not stop the next. The document is replaced before changed goes out, so a
// listener that reads the document finds the new plan.
void TimelinePanel::finish_paste(
    const std::optional<QString>& preferred_week_key, const std::optional<QString>& preferred_phase_id)
{
    run_guarded("TimelinePanel paste: rebuild", [&] { rebuild_phase_cards(preferred_week_key, preferred_phase_id); });
    run_guarded("TimelinePanel paste: document", [&] { project_json().replace(m_model->raw); });
    run_guarded("TimelinePanel paste: changed", [&] { emit changed(); });
}

// Stores the plan as it stands now, so it must run after the new plan is in the model. Without a
// history nothing is recorded.
void TimelinePanel::record_history(const QString& kind, const QString& label, const QString& text)
{
    run_guarded("TimelinePanel paste: history", [&] {
        if (m_history && m_model->raw)
            m_history->record_clipboard_import(kind, label, text, *m_model->raw);
    });
}

void TimelinePanel::record_week_history(const QString& kind, const QString& label_key, const QString& label_fallback,
    const QString& phase_id, const QString& text)
{
    // Describes the week that is selected now. The rebuild in finish_paste selects the pasted week
    // again, so this has to run after it for the label to name the right week.
    const auto [week_text, range_text] = week_label_for_history(m_i18n, m_selected_week);
    record_history(kind,
        tidy_history_label(t(m_i18n, label_key, label_fallback,
            { { "phase", phase_label_by_id_for_history(*m_model, phase_id) }, { "week", week_text },
                { "range", range_text } })),
        text);
}

// Takes a complete plan, not a fragment, so callers merge beforehand. A plan that does not parse
// changes nothing and shows the error toast.
bool TimelinePanel::apply_pasted_plan(Json plan)
{
    if (apply_raw_to_model_in_place(std::make_shared<Json>(std::move(plan))))
        return true;
    toast_error(PLAN_PARSE_FAILED_KEY, PLAN_PARSE_FAILED, 3200);
    return false;
}

// The selected week decides. Without one, or when its phase id is blank, the first expanded card
// with an id does. An empty result means there is no target.
QString TimelinePanel::selected_phase_id_for_paste() const
{
    if (m_selected_week)
        if (const QString id = py_strip(m_selected_week->phase_id); !id.isEmpty())
            return id;
    for (PhaseCard* card : m_phase_cards)
        if (card->expanded())
            if (const QString id = member_trimmed(card->phase(), "id"); !id.isEmpty())
                return id;
    return {};
}

// The outcome carries both results: merged is what paste_answer returned and stays false if it
// threw, and error then holds the message.
PasteOutcome TimelinePanel::on_paste_answer_clicked()
{
    PasteOutcome outcome;
    run_guarded("TimelinePanel.on_paste_answer_clicked", [&] { outcome.merged = paste_answer(); },
        [&](const QString& error) { outcome.error = error; });
    return outcome;
}

void TimelinePanel::on_paste_week_clicked()
{
    run_guarded("TimelinePanel.on_paste_week_clicked", [this] { (void)paste_week(); });
}

PasteOutcome TimelinePanel::on_paste_nutrition_week_clicked()
{
    PasteOutcome outcome;
    run_guarded("TimelinePanel.on_paste_nutrition_week_clicked", [&] { outcome.merged = paste_nutrition_week(); },
        [&](const QString& error) { outcome.error = error; });
    return outcome;
}

void TimelinePanel::on_paste_phase_trainings_clicked()
{
    run_guarded("TimelinePanel.on_paste_phase_trainings_clicked", [this] { paste_phase_trainings(); });
}

bool TimelinePanel::on_generate_nutrition_weeks_only_clicked()
{
    // Stays false when the work below throws.
    bool written = false;
    run_guarded("TimelinePanel.on_generate_nutrition_weeks_only_clicked",
        [&] { written = generate_nutrition_weeks_only(); });
    return written;
}

// The plan on show must be the very object the document holds, compared by pointer and not by
// content. Otherwise finish_paste would replace the document with a plan that was not built from
// it. A document without a path has no file whose content could be lost, so it passes.
bool TimelinePanel::paste_target_is_bound_plan()
{
    const ObservableJson& doc = project_json();
    if (doc.path().isEmpty() || (m_model && m_model->raw && m_model->raw == doc.as_dict()))
        return true;
    toast_error(QStringLiteral("toast.paste_plan_unreadable"),
        QStringLiteral("Der Trainingsplan konnte nicht gelesen werden: Einfügen ist gesperrt, damit nichts aus der "
                       "Datei verloren geht."),
        4200);
    return false;
}

// Sends the answer one of three ways: trainings without a whole plan go to paste_week, a whole
// plan replaces the current one after a question, and anything else is merged into the plan.
// Returns true only when the model took a new plan. An empty clipboard ends it without a toast.
bool TimelinePanel::paste_answer()
{
    if (!paste_target_is_bound_plan())
        return false;
    const QString text = py_strip(clipboard_get_text());
    if (text.isEmpty())
        return false;
    // Copied now, because the rebuild resets m_selected_week. The answer is filed under this key,
    // or under PLAN_ANSWER_KEY when no week is selected.
    const std::optional<QString> preferred_week
        = m_selected_week ? std::optional<QString>(m_selected_week->key) : std::nullopt;
    // The answer stays with the plan whatever follows.
    store_ai_answer(*m_model->raw, preferred_week.value_or(QLatin1String(PLAN_ANSWER_KEY)), text);

    std::optional<Json> parsed = parse_ai_json_from_clipboard_text(text);
    // Only a filled object passes here; a bare list of trainings is accepted by paste_week and
    // paste_phase_trainings instead.
    if (!parsed || !parsed->is_object() || parsed->empty()) {
        toast_error(NO_JSON_KEY, NO_JSON, 2400);
        return false;
    }
    // Unwrapping comes first and normalizing second, so that the tests below look at the plan
    // itself.
    const Json answer = normalize_ai_plan_schema(unwrap_ai_payload(std::move(*parsed)));
    const bool whole_plan = looks_like_full_plan_payload(answer);

    if (!whole_plan && find_array(answer, "trainings")) {
        if (!m_selected_week) {
            toast_error(NO_WEEK_KEY, NO_WEEK, 2200);
            return false;
        }
        // paste_week reads the clipboard again and makes its own checks, so nothing parsed here is
        // handed over.
        return paste_week();
    }

    if (whole_plan) {
        if (!validate_full_plan_payload(answer)) {
            toast_error(QStringLiteral("toast.ai_invalid_plan_json"),
                QStringLiteral("Ungültiges/leereres Plan-JSON: keine Phasen gefunden."), 2600);
            return false;
        }
        // The question runs an event loop in which the panel can be destroyed, so self is tested
        // afterwards, before any member is used.
        const QPointer<TimelinePanel> self(this);
        const bool confirmed = ask_yes_no(
            t(m_i18n, QStringLiteral("dialogs.replace_plan.title"), QStringLiteral("Trainingsplan ersetzen?")),
            t(m_i18n, QStringLiteral("dialogs.replace_plan.text"),
                QStringLiteral("Soll der aktuelle Trainingsplan vollständig gelöscht und durch das JSON aus der "
                               "Zwischenablage ersetzt werden?\n\nDas entfernt alle aktuellen Phasen, Trainings "
                               "und Ernährungs-Wochen in diesem Plan.")));
        if (!self || !confirmed)
            return false;
        // Built after the question, from the plan as it stands now.
        if (!apply_pasted_plan(build_replaced_plan(*m_model->raw, answer)))
            return false;
        // The steps of finish_paste written out, with the toast between the cards and the
        // document. The selected week is kept if its key also exists in the new plan.
        run_guarded("TimelinePanel paste: rebuild", [&] { rebuild_phase_cards(preferred_week, std::nullopt); });
        toast_success(QStringLiteral("toast.ai_plan_replaced"), QStringLiteral("Plan ersetzt: {n} Phasen"), 2200,
            { { "n", int(m_model->phases().size()) } });
        run_guarded("TimelinePanel paste: document", [&] { project_json().replace(m_model->raw); });
        run_guarded("TimelinePanel paste: changed", [&] { emit changed(); });
        record_history(QStringLiteral("plan"),
            t(m_i18n, QStringLiteral("history.plan_replaced"), QStringLiteral("Plan ersetzt")), text);
        return true;
    }

    // No phase id is passed, unlike in paste_week, since this answer is not tied to the selected
    // week's phase.
    if (!apply_pasted_plan(merge_ai_response_into_trainingsplan(*m_model->raw, answer)))
        return false;
    finish_paste(preferred_week, std::nullopt);
    toast_success(ANSWER_LOADED_KEY, ANSWER_LOADED, 2000);
    record_history(QStringLiteral("merge"),
        t(m_i18n, QStringLiteral("history.clipboard_merge"), QStringLiteral("Clipboard import")), text);
    return true;
}

// An empty clipboard ends the paste silently, a missing week ends it with a toast. The week is
// returned by value, so it outlives the reset of m_selected_week during the rebuild.
std::optional<std::pair<QString, WeekRef>> TimelinePanel::clipboard_text_for_week()
{
    QString text = py_strip(clipboard_get_text());
    if (text.isEmpty())
        return std::nullopt;
    if (!m_selected_week) {
        toast_error(NO_WEEK_KEY, NO_WEEK, 2200);
        return std::nullopt;
    }
    return std::pair { std::move(text), *m_selected_week };
}

// Merges trainings into the phase of the selected week. It takes a bare list or an object, refuses
// an answer that leaves the week, passes a whole plan to paste_answer, and asks before a merge
// with a wide date window.
bool TimelinePanel::paste_week()
{
    if (!paste_target_is_bound_plan())
        return false;
    const std::optional<std::pair<QString, WeekRef>> input = clipboard_text_for_week();
    if (!input)
        return false;
    const auto& [text, week] = *input;
    // Filed under the week's key before parsing, so the text is kept even if it turns out to be
    // unusable.
    store_ai_answer(*m_model->raw, week.key, text);

    Json answer;
    std::optional<Json> parsed = parse_ai_json_any_from_clipboard_text(text);
    // A bare list [a, b] becomes {"trainings": [a, b]}, the same shape an object answer has. An
    // empty list gets through this step too, while an empty object is refused.
    if (parsed && parsed->is_array())
        answer = Json { { "trainings", std::move(*parsed) } };
    else if (parsed && parsed->is_object() && !parsed->empty())
        answer = normalize_ai_plan_schema(unwrap_ai_payload(std::move(*parsed)));
    else {
        toast_error(NO_JSON_KEY, NO_JSON, 2400);
        return false;
    }

    if (answer_leaves_week(answer, week)) {
        toast_error(QStringLiteral("toast.ai_trainings_span_multiple_weeks"),
            QStringLiteral("Diese Trainingsliste enthält Tage außerhalb der ausgewählten Woche. Bitte im Phasen-Menü "
                           "„Antwort einfügen“ verwenden."),
            4200);
        return false;
    }
    if (looks_like_full_plan_payload(answer)) {
        return paste_answer();
    }
    // The merge is aimed at a phase by its id, so a week with a blank one is refused.
    const QString phase_id = py_strip(week.phase_id);
    if (phase_id.isEmpty()) {
        toast_error(PLAN_PARSE_FAILED_KEY, PLAN_PARSE_FAILED, 2600);
        return false;
    }

    // The merge clears every phase's trainings between the answer's first and last date: a stray date would
    // empty far more than the week, so a wide window is confirmed first.
    if (const std::optional<TrainingsMergeReach> reach = trainings_merge_reach(*m_model->raw, answer, week);
        reach && reach->window.days() > WIDE_WEEK_PASTE_DAYS) {
        const QPointer<TimelinePanel> self(this);
        // Names the first and last day of the window and the number of trainings outside the week
        // that would go, which trainings_merge_reach worked out beforehand. Anything but Yes ends
        // the paste before the merge.
        const bool confirmed = ask_yes_no(
            t(m_i18n, QStringLiteral("dialogs.week_paste_wide.title"), QStringLiteral("Trainings einfügen?")),
            t(m_i18n, QStringLiteral("dialogs.week_paste_wide.text_fmt"),
                QStringLiteral("Die Antwort enthält Trainings vom {a} bis {b}, weit über die ausgewählte Woche hinaus. "
                               "Beim Einfügen werden {n} Trainings in diesem Zeitraum außerhalb der Woche "
                               "entfernt.\n\nTrotzdem einfügen?"),
                { { "a", reach->window.first.toString(Qt::ISODate) }, { "b", reach->window.last.toString(Qt::ISODate) },
                    { "n", reach->removed_outside_week } }));
        if (!self || !confirmed)
            return false;
    }

    if (!apply_pasted_plan(merge_ai_response_into_trainingsplan(*m_model->raw, answer, phase_id)))
        return false;
    finish_paste(week.key, phase_id);
    record_week_history(QStringLiteral("week_trainings"), QStringLiteral("history.week_trainings_detail"),
        QStringLiteral("Phase: {phase} · {week} · {range} · Trainings eingefügt"), phase_id, text);
    toast_success(ANSWER_LOADED_KEY, ANSWER_LOADED, 2000);
    return true;
}

// Works like paste_week, but for the week's nutrition: only a filled object is accepted, and the
// answer is not stored with the plan.
bool TimelinePanel::paste_nutrition_week()
{
    if (!paste_target_is_bound_plan())
        return false;
    const std::optional<std::pair<QString, WeekRef>> input = clipboard_text_for_week();
    if (!input)
        return false;
    const auto& [text, week] = *input;
    std::optional<Json> parsed = parse_ai_json_from_clipboard_text(text);
    if (!parsed || !parsed->is_object() || parsed->empty()) {
        toast_error(NO_JSON_KEY, NO_JSON, 2400);
        return false;
    }
    const Json answer = unwrap_ai_nutrition_payload(std::move(*parsed));
    const QString phase_id = py_strip(week.phase_id);
    // The merge is addressed by phase and date range. An invalid QDate would become an empty
    // string below, so both dates are checked first.
    if (phase_id.isEmpty() || !week.start.isValid() || !week.end.isValid()) {
        toast_error(PLAN_PARSE_FAILED_KEY, PLAN_PARSE_FAILED, 2600);
        return false;
    }
    // The same two strings bound the merge and the deletion of the PDFs, so both cover the same
    // days.
    const QString start_iso = week.start.toString(Qt::ISODate);
    const QString end_iso = week.end.toString(Qt::ISODate);

    if (!apply_pasted_plan(merge_ai_response_into_nutrition_week(*m_model->raw, answer, phase_id, start_iso, end_iso)))
        return false;
    finish_paste(week.key, phase_id);
    // The week's exported PDFs no longer match the plan.
    run_guarded("TimelinePanel paste: nutrition PDFs",
        [&] { delete_nutrition_pdfs_for_week_range(get_project_root(), start_iso, end_iso); });
    record_week_history(QStringLiteral("nutrition_week"), QStringLiteral("history.nutrition_week_detail"),
        QStringLiteral("Phase: {phase} · {week} · {range} · Ernährung eingefügt"), phase_id, text);
    toast_success(ANSWER_LOADED_KEY, ANSWER_LOADED, 2000);
    return true;
}

// Replaces or merges the trainings of one phase. The work is done on a copy of the plan, so each
// early return, a No to the question included, leaves the model as it was.
void TimelinePanel::paste_phase_trainings()
{
    if (!paste_target_is_bound_plan())
        return;
    const QString text = py_strip(clipboard_get_text());
    if (text.isEmpty())
        return;
    const QString phase_id = selected_phase_id_for_paste();
    if (phase_id.isEmpty()) {
        toast_error(QStringLiteral("toast.no_phase_selected"), QStringLiteral("Keine Phase ausgewählt."), 2200);
        return;
    }

    // Stays null when nothing parses; the is_object tests below then lead to the toast about
    // missing trainings.
    Json answer;
    if (std::optional<Json> parsed = parse_ai_json_any_from_clipboard_text(text)) {
        if (parsed->is_array())
            answer = Json { { "trainings", std::move(*parsed) } };
        else if (parsed->is_object())
            answer = unwrap_ai_payload(std::move(*parsed));
    }
    if (answer.is_object())
        answer = normalize_ai_plan_schema(std::move(answer));
    const Json* list = answer.is_object() ? find_array(answer, "trainings") : nullptr;
    if (!list) {
        toast_error(QStringLiteral("toast.ai_no_trainings_found"),
            QStringLiteral("Kein Trainings-JSON in der Zwischenablage gefunden."), 2400);
        return;
    }
    // Entries that are not objects are dropped here, so the count in the final toast leaves them
    // out.
    std::vector<Json> incoming;
    for (const Json& training : *list)
        if (training.is_object())
            incoming.push_back(training);

    Json copy = *m_model->raw;
    Json* phases = find_array(copy, "phases");
    if (!phases) {
        toast_error(PLAN_PARSE_FAILED_KEY, PLAN_PARSE_FAILED, 2600);
        return;
    }
    // The target lives in this paste's own copy, which nothing else sees: the pointer survives the question.
    Json* target = nullptr;
    // phase_id arrives trimmed, so only the phase's own id is trimmed for the comparison. With
    // duplicate ids the first phase wins.
    for (Json& phase : *phases) {
        if (phase.is_object() && member_trimmed(phase, "id") == phase_id) {
            target = &phase;
            break;
        }
    }
    if (!target) {
        toast_error(QStringLiteral("toast.ai_phase_not_found"), QStringLiteral("Phase nicht gefunden."), 2200);
        return;
    }

    // One decision steers the rest: outside_window refuses the paste, ask puts the question, and
    // whole_replace chooses between putting in the pasted list as it is and merging it with the
    // old one.
    const PhasePasteDecision d = decide_phase_paste(*target, incoming);
    if (d.outside_window) {
        toast_error(QStringLiteral("toast.ai_trainings_outside_phase"),
            QStringLiteral("Trainings liegen außerhalb des Phase-Zeitraums und wurden nicht eingefügt."), 3600);
        return;
    }
    if (d.ask) {
        const QPointer<TimelinePanel> self(this);
        const bool confirmed = ask_yes_no(
            t(m_i18n, QStringLiteral("dialog.paste_trainings_title"), QStringLiteral("Trainings einfügen")),
            phase_paste_question_text(d, m_i18n));
        if (!self || !confirmed)
            return;
    }
    if (d.whole_replace)
        (*target)["trainings"] = Json(incoming);
    else
        (*target)["trainings"] = merge_phase_trainings(*target, incoming, d);

    // The move gives the copy away, so target must not be used from here on.
    if (!apply_pasted_plan(std::move(copy)))
        return;
    // Read before finish_paste, whose rebuild clears the selection, so that the same week can be
    // selected again.
    const std::optional<QString> preferred_week
        = m_selected_week ? std::optional<QString>(m_selected_week->key) : std::nullopt;
    finish_paste(preferred_week, phase_id);
    record_history(QStringLiteral("phase_trainings"),
        t(m_i18n, QStringLiteral("history.phase_trainings_detail"),
            QStringLiteral("Phase: {phase} · Trainings eingefügt"),
            { { "phase", phase_label_by_id_for_history(*m_model, phase_id) } }),
        text);
    // n counts the pasted trainings, not those the phase holds after a merge.
    toast_success(QStringLiteral("toast.phase_trainings_overwritten"),
        QStringLiteral("Trainings der Phase überschrieben: {n}"), 2200, { { "n", int(incoming.size()) } });
}

// Builds a plan for the current year from the plan on show and puts it into the model, with no
// question and no clipboard. If that plan cannot be read, it returns false without a toast, as it
// bypasses apply_pasted_plan.
bool TimelinePanel::generate_nutrition_weeks_only()
{
    if (!paste_target_is_bound_plan())
        return false;
    const int year = year_plan_today().year();
    const JsonPtr plan = std::make_shared<Json>(build_year_plan(*m_model->raw, year));
    if (!apply_raw_to_model_in_place(plan))
        return false;
    // The id of the year's phase, so that its card starts open. With no preferred week,
    // finish_paste selects the first week of the first phase.
    const QString phase_id = member_qtext(year_phase(year), "id");
    // Handed to the document before `changed`, and recorded, so that Undo brings the dropped phases back.
    finish_paste(std::nullopt, phase_id);
    const QString done = t(m_i18n, QStringLiteral("toast.nutrition_weeks_only_created_fmt"),
        QStringLiteral("Ernährungswochen für Jahr {y} erstellt"), { { "y", year } });
    // No clipboard text belongs to this entry, and its label is the same sentence as the toast.
    record_history(QStringLiteral("plan"), done, QString());
    run_guarded("TimelinePanel year plan: toast", [&] { try_show_toast(this, done, 2200, QStringLiteral("success")); });
    return true;
}

} // namespace bm

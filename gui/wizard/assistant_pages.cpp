/*
 * Carries the wizard through its exchange with an external AI: entering a page prepares a prompt
 * for the clipboard, one button opens the assistant, and another merges the answer into the plan.
 * AssistantExchangePage owns the three cards, the status line and the handling of a paste, while
 * its subclasses decide in on_enter what is copied and in run_paste who receives the answer. The
 * plan work itself is done by the main window's TimelinePanel and its phase cards, which are
 * looked up when needed and may disappear during a call. A plain page between the exchanges
 * reports how many phases exist.
 */
#include "gui/wizard/assistant_pages.h"

#include "core/assistant/phase_ai_prompt.h"
#include "core/base/i18n.h"
#include "core/base/json_text.h"
#include "core/plan/json_io.h"
#include "gui/athlete/athlete_page.h"
#include "gui/kit/brindlemar_typography.h"
#include "gui/kit/buttons.h"
#include "gui/kit/kit_helpers.h"
#include "gui/plan/gpt_clipboard_popup.h"
#include "gui/plan/phase_card.h"
#include "gui/plan/timeline_panel.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace bm {

namespace {

// A step card: the muted step label, the body, and an optional button below it.
QFrame* make_step_card(QWidget* parent, const QString& step, QWidget* body, QPushButton* button)
{
    // Body and button may arrive without a parent; the card adopts both and so becomes responsible
    // for deleting them.
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("Card"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(8);
    layout->addWidget(make_wizard_subtle_label(step, card));
    body->setParent(card);
    layout->addWidget(body);
    if (button) {
        button->setParent(card);
        // Keeps Enter in a surrounding dialog from pressing the button as its default.
        button->setAutoDefault(false);
        layout->addWidget(button, 0, Qt::AlignLeft);
    }
    return card;
}

// Folds a missing value and a blank one into the same empty string, so callers need a single
// isEmpty test.
QString trimmed_or_none(const std::optional<QString>& value) { return value ? py_strip(*value) : QString(); }

} // namespace

TimelinePanel* main_window_left(QObject* main_window) noexcept
{
    // An object of another type turns into null here, which callers treat the same as having no
    // panel.
    return qobject_cast<TimelinePanel*>(object_from_getter(main_window, "left"));
}

I18n* main_window_i18n(QObject* main_window) noexcept
{
    return qobject_cast<I18n*>(object_from_getter(main_window, "i18n"));
}

// Gives a week only when all three parts are present and both dates parse. A date parser that
// throws and one that returns an invalid date end alike in nullopt, so callers need no error
// handling of their own.
std::optional<WeekRef> weekref_from_state(const WizardState& state)
{
    const QString phase_id = trimmed_or_none(state.selected_week_phase_id);
    const QString start_iso = trimmed_or_none(state.selected_week_start_iso);
    const QString end_iso = trimmed_or_none(state.selected_week_end_iso);
    if (phase_id.isEmpty() || start_iso.isEmpty() || end_iso.isEmpty())
        return std::nullopt;
    try {
        const QDate start = parse_date(start_iso);
        const QDate end = parse_date(end_iso);
        if (!start.isValid() || !end.isValid())
            return std::nullopt;
        return make_week_ref(phase_id, start, end);
    } catch (...) {
        return std::nullopt;
    }
}

// Splits at the first two bars and lets weekref_from_state do the checking. In
// "p1|2024-05-06|2024-05-12" the bars are at 2 and 13, so the start is the 10 characters from
// position 3. The phase id must not contain a bar itself, and any further bar stays in the end
// part.
std::optional<WeekRef> weekref_from_key(const QString& key)
{
    const qsizetype first = key.indexOf(QLatin1Char('|'));
    if (first < 0)
        return std::nullopt;
    const qsizetype second = key.indexOf(QLatin1Char('|'), first + 1);
    if (second < 0)
        return std::nullopt;
    WizardState parts;
    parts.selected_week_phase_id = key.left(first);
    parts.selected_week_start_iso = key.mid(first + 1, second - first - 1);
    parts.selected_week_end_iso = key.mid(second + 1);
    return weekref_from_state(parts);
}

// ---- The three-card page ----------------------------------------------------------------------------------

AssistantExchangePage::AssistantExchangePage(const I18n* i18n, const QString& key_prefix,
    QLatin1String assistant_url, const WizardPageServices* services, QWidget* parent)
    : WizardPage(i18n, parent)
    , m_services(services)
    , m_copied_fallback(QStringLiteral("Die Anweisung für die KI wurde in die Zwischenablage kopiert."))
    , m_prefix(key_prefix)
    , m_url(assistant_url)
{
    page_layout()->setSpacing(12);

    m_status = new QLabel(text("line1", QStringLiteral("Die Anweisung für die KI wurde in die Zwischenablage kopiert.")));
    // Error texts from a paste are shown in this label too, and as plain text they are not
    // interpreted as markup.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    set_typo(m_status, TYPO_LABEL);
    page_layout()->addWidget(make_step_card(this, text("step1", QStringLiteral("Schritt 1")), m_status, nullptr));

    m_open = new GhostButton(text("open", QStringLiteral("KI öffnen")));
    page_layout()->addWidget(make_step_card(this, text("step2", QStringLiteral("Schritt 2")),
        make_wizard_subtle_label(text("line2", QStringLiteral("Öffne nun die KI und sende es ab:")), nullptr), m_open));

    m_paste = new PrimaryButton(text("paste", QStringLiteral("Antwort einfügen")));
    page_layout()->addWidget(make_step_card(this, text("step3", QStringLiteral("Schritt 3")),
        make_wizard_subtle_label(
            text("line3", QStringLiteral("Kopiere hier nun die Antwort aus der KI wieder zurück zu Brindlemar:")), nullptr),
        m_paste));
    page_layout()->addStretch(1);

    // Both handlers run inside run_guarded, whose result tells elsewhere in these pages whether
    // the work went through.
    connect(m_open, &QPushButton::clicked, this,
        [this] { run_guarded("wizard: open assistant", [this] { on_open_clicked(); }); });
    connect(m_paste, &QPushButton::clicked, this,
        [this] { run_guarded("wizard: paste answer", [this] { on_paste_clicked(); }); });
}

// Joins prefix and suffix into the translation key, for example
// "wizard.step.training_ai_structure" and "open" into "wizard.step.training_ai_structure.open".
// The prefix must therefore come without a trailing dot.
QString AssistantExchangePage::text(const char* suffix, const QString& fallback) const
{
    return t(i18n(), m_prefix + QLatin1Char('.') + QLatin1String(suffix), fallback);
}

void AssistantExchangePage::set_status(const QString& status) { m_status->setText(status); }

QString AssistantExchangePage::copied_text() const
{
    // Reads the fallback at call time, so a subclass can replace it in its constructor after the
    // base has been built.
    return text("copied", m_copied_fallback);
}

void AssistantExchangePage::set_copy_failed()
{
    set_status(text("copy_failed", QStringLiteral("Konnte keine KI-Anweisung erzeugen.")));
}

void AssistantExchangePage::copy_or_fail(const QString& prompt)
{
    // A blank prompt leaves the clipboard untouched, so whatever the user had there survives the
    // failure.
    if (is_blank_text(prompt)) {
        set_copy_failed();
        return;
    }
    clipboard_set_text(prompt);
    set_status(copied_text());
}

// The cast is needed because find_main_window takes a non-const object.
QObject* AssistantExchangePage::main_window() const { return find_main_window(const_cast<AssistantExchangePage*>(this)); }

void AssistantExchangePage::on_open_clicked()
{
    const QString address = py_strip(QString(m_url));
    if (!address.isEmpty())
        open_external_url(address, this);
}

// Interprets what run_paste returns. No outcome means there was no target to paste into and
// changes nothing; an error text goes to the status line and wins over the merged flag; only a
// merged answer shows the success text and may move the wizard on.
void AssistantExchangePage::on_paste_clicked()
{
    // The paste can run foreign code that deletes this page, so self is tested before any member
    // is touched again.
    const QPointer<AssistantExchangePage> self(this);
    const std::optional<PasteOutcome> outcome = run_paste();
    if (!self || !outcome)
        return;
    if (!outcome->error.isEmpty()) {
        set_status(outcome->error);
        return;
    }
    // An empty clipboard, a refusal or a declined question leave the page and its status as they were.
    if (!outcome->merged)
        return;
    set_status(text("pasted", QStringLiteral("Antwort übernommen (falls gültiges JSON in der Zwischenablage war).")));
    // Moving on comes last, and no member is used after it, because the callback may change which
    // page is shown.
    if (next_after_paste() && m_services && m_services->next)
        m_services->next();
}

// ---- Step 6 -----------------------------------------------------------------------------------------------

TrainingAiStructurePage::TrainingAiStructurePage(
    const I18n* i18n, const WizardPageServices* services, QWidget* parent)
    : AssistantExchangePage(i18n, QStringLiteral("wizard.step.training_ai_structure"), BM_GPT_TRAININGPLAN_URL,
          services, parent)
{
}

void TrainingAiStructurePage::on_enter(WizardState&)
{
    // 1.
    if (m_services)
        flush_wizard_athlete_editor(m_services->editor.data());
    // 2. and 3.
    QString prompt;
    // The prompt is built under the guard so that an exception ends in the failure status; a
    // prompt that builds but is blank is caught afterwards by copy_or_fail.
    if (!run_guarded("wizard: structure prompt", [&] { prompt = build_structure_copy_for_ai_prompt({}, i18n()); })) {
        set_copy_failed();
        return;
    }
    copy_or_fail(prompt);
}

// Refuses for every state: the way forward is a merged paste, after which on_paste_clicked can
// call the next service.
bool TrainingAiStructurePage::can_go_next(const WizardState&) const { return false; }

std::optional<PasteOutcome> TrainingAiStructurePage::run_paste()
{
    // Looked up at each paste instead of being kept from on_enter, so a panel replaced in the
    // meantime is not used.
    TimelinePanel* left = main_window_left(main_window());
    if (!left)
        return std::nullopt;
    return left->on_paste_answer_clicked();
}

// ---- Step 7 -----------------------------------------------------------------------------------------------

TrainingPhasesReadyPage::TrainingPhasesReadyPage(const I18n* i18n, QWidget* parent)
    : WizardPage(i18n, parent)
{
    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("Card"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(8);
    layout->addWidget(make_wizard_subtle_label(
        t(i18n, QStringLiteral("wizard.step.training_phases_ready.step"), QStringLiteral("Zwischenschritt")), card));
    // Kept as a member because on_enter replaces this text with one that includes the number of
    // phases.
    m_title = new QLabel(t(i18n, QStringLiteral("wizard.step.training_phases_ready.title"),
                             QStringLiteral("Trainingsphasen wurden erzeugt.")),
        card);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    set_typo(m_title, TYPO_LABEL);
    layout->addWidget(m_title);
    layout->addWidget(make_wizard_subtle_label(t(i18n, QStringLiteral("wizard.step.training_phases_ready.body"),
                                                   QStringLiteral("Im nächsten Schritt kannst du Trainings für die "
                                                                  "erste Trainingsphase erstellen.")),
        card));
    page_layout()->addWidget(card);
    page_layout()->addStretch(1);
}

// Rebuilds the phase cards before counting them, so the title matches the current plan. Without a
// panel the title stays as it is; with four cards the fallback text reads "Trainingsphasen wurden
// erzeugt (4)."
void TrainingPhasesReadyPage::on_enter(WizardState&)
{
    TimelinePanel* left = main_window_left(find_main_window(this));
    if (!left)
        return;
    // The rebuild may take the panel down with it, hence the guarded pointer and the second test
    // before the cards are counted.
    const QPointer<TimelinePanel> panel(left);
    run_guarded("wizard: phase cards", [&] { panel->rebuild_phase_cards(); });
    if (!panel)
        return;
    m_title->setText(t(i18n(), QStringLiteral("wizard.step.training_phases_ready.title_count"),
        QStringLiteral("Trainingsphasen wurden erzeugt ({count})."),
        { { QStringLiteral("count"), int(panel->phase_cards().size()) } }));
}

// ---- Step 8 -----------------------------------------------------------------------------------------------

TrainingAiFirstPhasePage::TrainingAiFirstPhasePage(
    const I18n* i18n, const WizardPageServices* services, QWidget* parent)
    : AssistantExchangePage(
          i18n, QStringLiteral("wizard.step.training_ai_phase"), BM_GPT_TRAININGPLAN_URL, services, parent)
{
}

// Rebuilds the cards, remembers the first one and lets it produce the prompt. The later paste goes
// to that same card, so question and answer belong to one phase.
void TrainingAiFirstPhasePage::on_enter(WizardState&)
{
    // 1.
    m_card.clear();
    if (m_services)
        flush_wizard_athlete_editor(m_services->editor.data());
    // 2.
    const QPointer<TimelinePanel> left(main_window_left(main_window()));
    if (!left) {
        set_copy_failed();
        return;
    }
    // 3.
    run_guarded("wizard: phase cards", [&] { left->rebuild_phase_cards(); });
    // 4.
    if (!left || left->phase_cards().empty()) {
        set_status(t(i18n(), QStringLiteral("wizard.step.training_ai_phase.no_phase"),
            QStringLiteral("Keine Phase gefunden. Bitte zuerst die Struktur einfügen.")));
        return;
    }
    // 5.
    m_card = left->phase_cards().front();
    // This page does not write to the clipboard itself; it relies on the card's own prompt action
    // for that and only reports the result.
    if (!run_guarded("wizard: phase prompt", [this] { m_card->on_prompt_clicked(); })) {
        set_copy_failed();
        return;
    }
    set_status(copied_text());
}

bool TrainingAiFirstPhasePage::can_go_next(const WizardState&) const { return false; }

PhaseCard* TrainingAiFirstPhasePage::remembered_card() const noexcept { return m_card.data(); }

std::optional<PasteOutcome> TrainingAiFirstPhasePage::run_paste()
{
    // Empty when on_enter found no card or when the card has been deleted since; on_paste_clicked
    // then leaves the page unchanged.
    if (!m_card)
        return std::nullopt;
    return m_card->on_answer_clicked();
}

// ---- Step 12 ----------------------------------------------------------------------------------------------

NutritionAiWeekPage::NutritionAiWeekPage(const I18n* i18n, const WizardPageServices* services, QWidget* parent)
    : AssistantExchangePage(i18n, QStringLiteral("wizard.step.nutrition_ai"), BM_GPT_NUTRITION_URL, services, parent)
{
    // Affects the text shown after a successful copy, not the initial status, which the base
    // constructor has already set.
    m_copied_fallback = QStringLiteral("KI-Anweisung wurde in die Zwischenablage kopiert.");
}

// Builds the nutrition prompt for the week chosen in the wizard state. It prefers the panel's live
// model and the main window's texts, and falls back to the project document and the page's own
// I18n.
void NutritionAiWeekPage::on_enter(WizardState& state)
{
    // 1.
    const std::optional<WeekRef> week = weekref_from_state(state);
    if (!week) {
        set_status(t(i18n(), QStringLiteral("wizard.step.nutrition_ai.no_week"), QStringLiteral("Keine Woche ausgewählt.")));
        return;
    }
    // 2.
    m_week_key = week->key;
    if (m_services)
        flush_wizard_athlete_editor(m_services->editor.data());
    // 3. to 5.
    QString prompt;
    const bool built = run_guarded("wizard: week nutrition prompt", [&] {
        QObject* window = main_window();
        const TimelinePanel* left = main_window_left(window);
        const I18n* texts = main_window_i18n(window);
        if (!texts)
            texts = i18n();
        std::shared_ptr<PlanModel> model = left ? left->model() : nullptr;
        if (!model) {
            // A missing document, or one that is no object, becomes an empty object, so a model is
            // still built from it.
            const JsonPtr doc = project_json().as_dict();
            // Over a copy: a model build writes canonical forms into its document.
            model = std::make_shared<PlanModel>(
                plan_model_from_raw(std::make_shared<Json>(doc && doc->is_object() ? *doc : Json::object())));
        }
        prompt = build_week_nutrition_copy_for_ai_prompt(*model, *week, texts);
        // With no nutrition prompt the week's training text is copied instead; if that is blank as
        // well, copy_or_fail reports the failure.
        if (is_blank_text(prompt))
            prompt = model->training_text_for_week(*week, texts);
    });
    if (!built) {
        set_copy_failed();
        return;
    }
    copy_or_fail(prompt);
}

std::optional<PasteOutcome> NutritionAiWeekPage::run_paste()
{
    // 1.
    if (!m_week_key)
        return std::nullopt;
    const std::optional<WeekRef> week = weekref_from_key(*m_week_key);
    if (!week)
        return std::nullopt;
    // 2.
    const QPointer<TimelinePanel> left(main_window_left(main_window()));
    if (!left)
        return std::nullopt;
    // 3.
    left->set_selected_week(week->key);
    emit left->week_selected(*week);
    // Slots connected to week_selected may have deleted the panel, so it is tested again before
    // the paste.
    if (!left)
        return std::nullopt;
    // 4.
    return left->on_paste_nutrition_week_clicked();
}

} // namespace bm

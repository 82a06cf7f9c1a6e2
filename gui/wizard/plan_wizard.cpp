/*
 * Runs a fixed table of steps over one shared state, where a step's place in the table is also its
 * page's index in the stack. Each step has a rule on the state, and the rules are asked again on
 * every move and every refresh of the buttons, so a newly stored plan type changes the route at
 * once. Next lets the page store its entries, hands the document to the main window and then looks
 * for the next step; Back only looks for the previous one. Both arrive in goto_step(), which
 * enters the page and refreshes header and buttons. Closing and cancelling share one final pass
 * that stores what is still open and updates the window.
 */
#include "gui/wizard/plan_wizard.h"

#include "core/base/i18n.h"
#include "core/plan/json_io.h"
#include "gui/athlete/athlete_page.h"
#include "gui/kit/brindlemar_typography.h"
#include "gui/kit/ui_primitives.h"
#include "gui/wizard/assistant_pages.h"
#include "gui/wizard/athlete_pages.h"
#include "gui/wizard/create_project_page.h"
#include "gui/wizard/inline_edit_plan_page.h"
#include "gui/wizard/nutrition_week_pages.h"
#include "gui/wizard/plan_type_page.h"
#include "gui/wizard/welcome_page.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaMethod>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace bm {

namespace {

// Without a plan mode no list matches, so only the steps ruled by always() take part: 0, 1, 2, 4,
// 5 and 13, six in all. With "training" or "nutrition" there are 10 steps, with "both" 13, since
// only the week generation drops out.
bool mode_is(const WizardState& state, std::initializer_list<const char*> modes)
{
    if (!state.plan_mode)
        return false;
    return std::any_of(
        modes.begin(), modes.end(), [&](const char* mode) { return *state.plan_mode == QLatin1String(mode); });
}

bool always(const WizardState&) { return true; }
bool training_or_both(const WizardState& s) { return mode_is(s, { PLAN_MODE_TRAINING, PLAN_MODE_BOTH }); }
bool nutrition_or_both(const WizardState& s) { return mode_is(s, { PLAN_MODE_NUTRITION, PLAN_MODE_BOTH }); }
bool nutrition_only(const WizardState& s) { return mode_is(s, { PLAN_MODE_NUTRITION }); }

} // namespace

PlanWizardDialog* find_wizard_dialog(QObject* widget) noexcept
{
    // The search starts with the object itself, and a null argument skips the loop and gives
    // nullptr.
    for (QObject* cur = widget; cur; cur = cur->parent())
        if (auto* dialog = qobject_cast<PlanWizardDialog*>(cur))
            return dialog;
    return nullptr;
}

// ---- Construction -----------------------------------------------------------------------------------------

PlanWizardDialog::PlanWizardDialog(QWidget* parent, I18n* i18n)
    : QDialog(parent)
    , m_i18n(i18n)
{
    // 1.
    setWindowTitle(t(i18n, QStringLiteral("wizard.new_plan.title"), QStringLiteral("Neu mit Wizard")));
    setModal(true);
    setObjectName(QStringLiteral("PlanWizardDialog"));
    setProperty("page", true);
    setAttribute(Qt::WA_StyledBackground, true);
    resize(760, 520);
    setMinimumWidth(680);

    // 2.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("Card"));
    auto* card_layout = new QVBoxLayout(card);
    card_layout->setContentsMargins(18, 16, 18, 16);
    card_layout->setSpacing(12);
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    m_title = new QLabel(card);
    m_title->setTextFormat(Qt::PlainText);
    set_typo(m_title, TYPO_H2);
    m_counter = new QLabel(card);
    m_counter->setObjectName(QStringLiteral("Subtle"));
    m_counter->setTextFormat(Qt::PlainText);
    m_counter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    set_typo(m_counter, TYPO_MUTED);
    header->addWidget(m_title, 1);
    header->addWidget(m_counter, 0, Qt::AlignRight | Qt::AlignVCenter);
    card_layout->addLayout(header);
    m_stack = new QStackedWidget(card);
    card_layout->addWidget(m_stack, 1);
    layout->addWidget(card, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    m_back = new GhostButton(t(i18n, QStringLiteral("wizard.back"), QStringLiteral("Zurück")), this);
    m_next = new PrimaryButton(t(i18n, QStringLiteral("wizard.next"), QStringLiteral("Weiter")), this);
    m_cancel = new GhostButton(t(i18n, QStringLiteral("wizard.cancel"), QStringLiteral("Abbrechen")), this);
    m_close = new PrimaryButton(t(i18n, QStringLiteral("wizard.close"), QStringLiteral("Schließen")), this);
    for (QPushButton* button : { m_back, m_next, m_cancel, m_close }) {
        // Push buttons in a QDialog are auto-default unless told otherwise, and the focused one
        // would then take the Enter key. With this off, sync_nav() alone decides which button
        // Enter presses.
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);

    connect(m_back, &QPushButton::clicked, this, [this] { run_guarded("wizard: back", [this] { on_back(); }); });
    connect(m_next, &QPushButton::clicked, this, [this] { run_guarded("wizard: next", [this] { on_next(); }); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(m_close, &QPushButton::clicked, this, [this] { accept(); });

    // 3. The second athlete page: the dialog's from the start, hidden until an athlete page takes it. Its header
    // widgets stay with it, hidden: the main window's header shows its own page's.
    run_guarded("wizard: athlete editor", [this, i18n] {
        m_athlete_editor = new AthletePage(this, i18n);
        m_athlete_editor->hide();
        for (QWidget* own : std::initializer_list<QWidget*> {
                 m_athlete_editor->btn_link_intervals(), m_athlete_editor->lbl_intervals_bound_athlete_id() })
            if (own) {
                // The new parent takes the widget out of wherever the editor had placed it and
                // ties its lifetime to the editor. Either getter may give null, which the test
                // above skips.
                own->setParent(m_athlete_editor);
                own->hide();
            }
        // The athlete pages choose the tab themselves.
        if (QTabWidget* tabs = m_athlete_editor->tabs()) {
            tabs->setTabBarAutoHide(true);
            tabs->tabBar()->hide();
            tabs->tabBar()->setEnabled(false);
        }
    });
    // The services must be filled before build_steps(), which hands the pages a pointer to this
    // member and not a copy. Members are destroyed before the child widgets, so a page's
    // destructor must not use the services.
    m_services.editor = m_athlete_editor;
    m_services.actions = default_athlete_editor_actions();
    m_services.sync_nav = [this] { sync_nav(); };
    m_services.next = [this] { on_next(); };

    // 4.
    build_steps();
    // The first page is shown without goto_step(), so its on_enter() is not called for the opening
    // display, only when the user comes back to it.
    m_stack->setCurrentIndex(STEP_WELCOME);
    sync_nav();
}

PlanWizardDialog::~PlanWizardDialog() = default;

void PlanWizardDialog::add_step(
    WizardPage* page, const QString& title, std::function<bool(const WizardState&)> include_if)
{
    // Both containers grow together, which keeps table index and stack index equal. A page added
    // to only one of them would shift the titles and rules of the steps after it.
    m_steps.push_back({ page, title, std::move(include_if) });
    m_stack->addWidget(page);
}

void PlanWizardDialog::build_steps()
{
    // The order of these calls has to match WizardStepIndex, because the indexes come from the
    // order of adding and nothing compares them with the enum. A new step needs its enum value at
    // the same place.
    I18n* i18n = m_i18n;
    add_step(new WelcomePage(i18n, m_stack), t(i18n, QStringLiteral("wizard.step.welcome.title"), QStringLiteral("Willkommen")), always);
    add_step(new CreateProjectPage(i18n,
                 [this](const BrindlemarProject& project, const QString& bm_file, const QString& workdir) {
                     on_project_created(project, bm_file, workdir);
                 },
                 m_stack),
        t(i18n, QStringLiteral("wizard.step.create_project.title"), QStringLiteral("Projektdatei anlegen")), always);
    add_step(new PlanTypePage(i18n, m_stack),
        t(i18n, QStringLiteral("wizard.step.plan_type.title"), QStringLiteral("Plan-Typ auswählen")), always);
    add_step(new InlineEditPlanPage(i18n, m_stack),
        t(i18n, QStringLiteral("wizard.step.edit_plan.title"), QStringLiteral("Projekt bearbeiten: Plan")),
        training_or_both);

    const WizardPageServices* services = &m_services;
    add_step(new PickManagedAthletePage(i18n, services, m_stack),
        t(i18n, QStringLiteral("wizard.step.pick_athlete.title"), QStringLiteral("Für wen ist der Plan?")), always);
    // The same page class serves steps 5 and 9 in different modes, and both receive the services
    // that carry the one athlete editor.
    add_step(new AthleteEditPage(i18n, AthleteEditPage::Mode::Profile, services, m_stack),
        t(i18n, QStringLiteral("wizard.step.athlete_profile.title"), QStringLiteral("Athlet-Profil prüfen")), always);
    add_step(new TrainingAiStructurePage(i18n, services, m_stack),
        t(i18n, QStringLiteral("wizard.step.training_ai_structure.title"), QStringLiteral("KI: Trainingsplan-Struktur")),
        training_or_both);
    add_step(new TrainingPhasesReadyPage(i18n, m_stack),
        t(i18n, QStringLiteral("wizard.step.training_phases_ready.title"), QStringLiteral("Trainingsphasen erstellt")),
        training_or_both);
    add_step(new TrainingAiFirstPhasePage(i18n, services, m_stack),
        t(i18n, QStringLiteral("wizard.step.training_ai_phase.title"), QStringLiteral("KI: Erste Phase")),
        training_or_both);
    add_step(new AthleteEditPage(i18n, AthleteEditPage::Mode::Nutrition, services, m_stack),
        t(i18n, QStringLiteral("wizard.step.athlete_nutrition.title"), QStringLiteral("Ernährung prüfen")),
        nutrition_or_both);
    // The lambda calls the dialog's own method, so the target window is looked up when the
    // generation runs and not when the page is built.
    add_step(new GenerateNutritionWeeksPage(i18n, [this] { run_generate_nutrition_weeks_only(); }, services, m_stack),
        t(i18n, QStringLiteral("wizard.step.generate_nutrition_weeks.title"), QStringLiteral("Erzeuge Ernährungswochen")),
        nutrition_only);
    add_step(new SelectNutritionWeekPage(i18n, services, m_stack),
        t(i18n, QStringLiteral("wizard.step.select_nutrition_week.title"), QStringLiteral("Woche auswählen")),
        nutrition_or_both);
    add_step(new NutritionAiWeekPage(i18n, services, m_stack),
        t(i18n, QStringLiteral("wizard.step.nutrition_ai.title"), QStringLiteral("KI: Ernährung ausarbeiten")),
        nutrition_or_both);
    add_step(new FinishPage(i18n, m_stack), t(i18n, QStringLiteral("wizard.step.finish.title"), QStringLiteral("Fertig")),
        always);
}

// ---- Steps and navigation ---------------------------------------------------------------------------------

WizardPage* PlanWizardDialog::page(int index) const
{
    // Gives nullptr outside the table, including the -1 a stack without pages reports as its
    // current index, so callers test the result.
    return index >= 0 && index < int(m_steps.size()) ? m_steps[std::size_t(index)].widget : nullptr;
}

int PlanWizardDialog::current_step() const { return m_stack->currentIndex(); }

std::vector<int> PlanWizardDialog::visible_steps() const
{
    std::vector<int> visible;
    for (std::size_t i = 0; i < m_steps.size(); ++i) {
        // A step counts as included until its rule says otherwise. An empty rule is not called,
        // since calling an empty std::function throws, and a rule that throws leaves the step in
        // the run rather than dropping it.
        bool included = true;
        try {
            if (m_steps[i].include_if)
                included = m_steps[i].include_if(m_state);
        } catch (...) {
            included = true;
        }
        if (included)
            visible.push_back(int(i));
    }
    return visible;
}

bool PlanWizardDialog::is_last_step() const
{
    const std::vector<int> visible = visible_steps();
    return visible.empty() || visible.back() == current_step();
}

void PlanWizardDialog::sync_nav()
{
    const std::vector<int> visible = visible_steps();
    const int current = current_step();
    // 1.
    const bool last = visible.empty() || visible.back() == current;

    // 2.
    if (current >= 0 && current < int(m_steps.size()))
        m_title->setText(m_steps[std::size_t(current)].title);

    // 3.
    const auto at = std::find(visible.begin(), visible.end(), current);
    // The number is the place among the visible steps, not the table index: in a nutrition run
    // step 9 follows 0, 1, 2, 4 and 5 and shows as 6 of 10. A current step whose own rule does not
    // hold counts as 1.
    const int cur = at == visible.end() ? 1 : int(at - visible.begin()) + 1;
    const int total = std::max<int>(1, int(visible.size()));
    m_counter->setText(t(m_i18n, QStringLiteral("wizard.step_counter"), QStringLiteral("Schritt {cur} / {total}"),
        { { QStringLiteral("cur"), cur }, { QStringLiteral("total"), total } }));
    m_counter->setVisible(!last);

    // 4.
    const bool step_before = std::any_of(visible.begin(), visible.end(), [current](int i) { return i < current; });
    // On the last step Back disappears along with Next and Cancel, which leaves Close as the only
    // button.
    m_back->setVisible(step_before && !last);
    m_next->setVisible(!last);
    m_cancel->setVisible(!last);
    m_close->setVisible(last);

    // 5.
    m_close->setDefault(last);
    m_next->setDefault(!last);

    // 6.
    bool next_allowed = true;
    // Stays true when the current index has no page, so Next is then enabled.
    if (WizardPage* current_page = page(current))
        run_guarded("wizard: can go next", [&] { next_allowed = current_page->can_go_next(m_state); });
    m_next->setEnabled(next_allowed);
}

void PlanWizardDialog::goto_step(int index)
{
    // With 14 steps an index of 20 becomes 13 and -3 becomes 0; the inner max keeps the upper
    // bound at 0 for an empty table, as std::clamp needs a bound not below the lower one. The
    // step's rule is not asked here, so a caller can reach a step that is not part of the run.
    const int clamped = std::clamp(index, 0, std::max(0, int(m_steps.size()) - 1));
    m_stack->setCurrentIndex(clamped);
    if (WizardPage* entered = page(clamped))
        run_guarded("wizard: enter step", [&] { entered->on_enter(m_state); });
    // Comes after on_enter(), since entering a page may change what its can_go_next() answers.
    sync_nav();
}

void PlanWizardDialog::on_next()
{
    // Read before the page is left, so the search below starts from the step the user was on.
    // Leaving step 2 with "training" leads to step 3, with "nutrition" to step 4. On the last step
    // no higher index exists: the page is still left and the document handed over, but the wizard
    // stays where it is.
    const int current = current_step();
    // 1. The plan type page stores the mode here, so the next step is chosen with it.
    if (WizardPage* leaving = page(current))
        run_guarded("wizard: leave step", [&] { leaving->on_leave(m_state); });
    // 2.
    sync_main_window_from_project_json();
    // 3.
    for (int index : visible_steps())
        if (index > current) {
            goto_step(index);
            return;
        }
}

void PlanWizardDialog::on_back()
{
    // Walks the visible steps from the end and takes the first one below the current: in a
    // nutrition run step 9 goes back to 5 and step 4 to 2. The page's on_leave() is not called,
    // and the window gets no new copy of the document. On the first step nothing happens.
    const int current = current_step();
    const std::vector<int> visible = visible_steps();
    for (auto it = visible.rbegin(); it != visible.rend(); ++it)
        if (*it < current) {
            goto_step(*it);
            return;
        }
}

// ---- The main window --------------------------------------------------------------------------------------

void PlanWizardDialog::sync_main_window_from_project_json(QObject* main_window)
{
    // Called without an argument on Next and with the window already found when closing. A window
    // that does not offer the snapshot call is left alone, and so is the call when there is no
    // document or its root is not an object.
    QObject* window = main_window ? main_window : find_main_window(this);
    if (!window || !has_invokable(window, "apply_raw_snapshot"))
        return;
    // The window's parameter is taken by value: the call makes the one deep copy of the live document, which
    // the shared pointer keeps alive while the window replaces it.
    const JsonPtr doc = project_json().as_dict();
    if (!doc || !doc->is_object())
        return;
    call_main_window_service(window, "apply_raw_snapshot", Q_ARG(bm::Json, *doc));
}

void PlanWizardDialog::on_project_created(const BrindlemarProject& project, const QString&, const QString&)
{
    // The state gets the project first, because the closing sync_nav() asks the current page
    // whether Next is allowed and passes it this state. The file and folder arguments are not
    // used.
    m_state.project = project;
    reload_athlete_editor();
    sync_nav();
}

void PlanWizardDialog::reload_athlete_editor()
{
    if (!m_athlete_editor)
        return;
    run_guarded("wizard: athlete editor reload", [this] { m_athlete_editor->reload_from_project(); });
    // Hidden once more after the reload, so the two widgets end up hidden whatever the reload did
    // to them.
    for (QWidget* own : std::initializer_list<QWidget*> {
             m_athlete_editor->btn_link_intervals(), m_athlete_editor->lbl_intervals_bound_athlete_id() })
        if (own)
            own->hide();
}

void PlanWizardDialog::run_generate_nutrition_weeks_only()
{
    // The parent is preferred when it offers set_current_project; otherwise the general search
    // from the dialog decides.
    QObject* window = parent();
    if (!window || !has_invokable(window, "set_current_project"))
        window = find_main_window(this);
    // The qualifier is needed: inside the class the bare name means this method, which takes no
    // argument and hides the free function.
    bm::run_generate_nutrition_weeks_only(window);
}

void PlanWizardDialog::show_toast(const QString& text, int timeout_ms, const QString& kind)
{
    // The search starts at the parent and not at the dialog, which has a show_toast of its own.
    call_main_window_service(
        find_main_window(parent()), "show_toast", Q_ARG(QString, text), Q_ARG(int, timeout_ms), Q_ARG(QString, kind));
}

// ---- Closing ----------------------------------------------------------------------------------------------

void PlanWizardDialog::finalize_before_close()
{
    // 1.
    if (WizardPage* current = page(current_step()))
        run_guarded("wizard: leave step", [&] { current->on_leave(m_state); });
    // 2. Written even while the editor is loading or no project is bound.
    if (m_athlete_editor)
        run_guarded("wizard: athlete editor flush", [this] { m_athlete_editor->flush_to_memory(true); });
    // 3.
    QObject* window = find_main_window(this);
    // The page's entries and the editor's content have been stored by now, so without a window
    // only the refresh below is skipped.
    if (!window)
        return;
    // Must follow the page's on_leave() and the editor's flush above: the window receives a copy,
    // and anything written to the document later would be missing from it.
    run_guarded("wizard: window sync", [&] { sync_main_window_from_project_json(window); });
    // Runs on every close that finds a window, after Cancel as well and even when nothing was
    // entered.
    call_main_window_service(window, "mark_dirty");
    // One call refreshes all project-bound pages where the window offers it. The return keeps the
    // fallback below, which reloads just the athlete page and the header, from doing part of that
    // work twice.
    if (has_invokable(window, "reload_project_bound_pages")) {
        call_main_window_service(window, "reload_project_bound_pages");
        return;
    }
    // The cast gives null for a missing object or one of another type, and the reload is then
    // skipped.
    if (auto* athlete_page = qobject_cast<AthletePage*>(object_from_getter(window, "athlete_page")))
        run_guarded("wizard: athlete page reload", [&] { athlete_page->reload_from_project(); });
    if (QObject* header = object_from_getter(window, "header"))
        call_main_window_service(header, "reload_from_project");
}

void PlanWizardDialog::accept()
{
    // Finalising comes first, while the dialog is still open: the base call hides it and ends its
    // modal loop, after which the caller carries on and expects the window to be up to date.
    finalize_before_close();
    QDialog::accept();
}

void PlanWizardDialog::reject()
{
    // Cancelling does not undo anything. The work is finalised just as in accept(), and only the
    // dialog's result tells the two apart.
    finalize_before_close();
    QDialog::reject();
}

} // namespace bm

/*
 * Lets the user choose the project's athlete and then check the profile and nutrition data, with
 * one editor widget that is moved from page to page instead of a copy for each. Entering a page
 * takes that editor over and reloads it from the project; a choice, a finished profile fetch or
 * leaving an edit page flushes it back. The athlete id in the project document connects the pages:
 * it opens Next on the choice page and decides on the profile page whether a fetch is still due.
 * The editor is held through a guarded pointer and checked for null before use, and most calls
 * into it run guarded so that a failure does not break navigation.
 */
#include "gui/wizard/athlete_pages.h"

#include "core/base/i18n.h"
#include "core/base/json_text.h"
#include "core/plan/json_io.h"
#include "gui/athlete/athlete_page.h"
#include "gui/kit/buttons.h"
#include "gui/kit/dialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace bm {

namespace {

// The document's trimmed `athlete.athlete_id`; throws when the document cannot be read.
QString document_athlete_id()
{
    const JsonPtr doc = project_json().as_dict();
    // A missing or non-object document gives the same empty id as a document without an athlete,
    // so callers only have to tell "no id" from an exception.
    if (!doc || !doc->is_object())
        return {};
    if (const Json* athlete = find_object(*doc, "athlete"))
        return member_trimmed(*athlete, "athlete_id");
    return {};
}

// Takes the editor out of the layout of the widget holding it, so that it can move to another page.
void detach_editor(AthletePage* editor)
{
    // The choice page parents the editor without adding it to a layout, so a holder may have no
    // layout to clear, and an unparented editor has no holder at all.
    if (QWidget* holder = editor->parentWidget())
        if (QLayout* layout = holder->layout())
            layout->removeWidget(editor);
}

// The tab of the page's mode; the tab bar never shows in the wizard.
void show_editor_tab(AthletePage* editor, int index)
{
    QTabWidget* tabs = editor->tabs();
    if (!tabs)
        return;
    // An index beyond the existing tabs leaves the current one selected.
    if (index >= 0 && index < tabs->count())
        tabs->setCurrentIndex(index);
    tabs->setTabBarAutoHide(true);
    tabs->tabBar()->setEnabled(false);
    // Hiding has to come last: switching auto-hide on makes Qt show a bar that has more than one
    // tab.
    tabs->tabBar()->hide();
}

} // namespace

void flush_wizard_athlete_editor(AthletePage* editor)
{
    if (editor)
        run_guarded("wizard: athlete editor flush", [editor] { editor->flush_to_memory(true); });
}

// ---- Step 4 -----------------------------------------------------------------------------------------------

PickManagedAthletePage::PickManagedAthletePage(
    const I18n* i18n, const WizardPageServices* services, QWidget* parent)
    : WizardPage(i18n, parent)
    , m_services(services)
{
    add_title(t(i18n, QStringLiteral("wizard.step.pick_athlete.body.title"), QStringLiteral("Managed Athlet auswählen")));
    add_explanation(t(i18n, QStringLiteral("wizard.step.pick_athlete.body"),
        QStringLiteral("Wähle den managed Athleten. Der Wizard nutzt dabei die gleiche Logik wie die Athlet-Seite.")));

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    m_pick = new PrimaryButton(t(i18n, QStringLiteral("wizard.pick_athlete"), QStringLiteral("Athlet suchen…")), this);
    m_use_own = new GhostButton(
        t(i18n, QStringLiteral("wizard.pick_athlete.use_own"), QStringLiteral("Eigenen Athleten verwenden")), this);
    m_selection = make_wizard_subtle_label(QString(), this);
    // In a dialog, auto-default buttons answer the Enter key; turning that off keeps Enter from
    // opening the picker or switching the athlete by accident.
    for (QPushButton* button : { m_pick, m_use_own })
        button->setAutoDefault(false);
    row->addWidget(m_pick);
    row->addWidget(m_use_own);
    row->addWidget(m_selection, 1);
    page_layout()->addLayout(row);
    page_layout()->addStretch(1);

    connect(m_pick, &QPushButton::clicked, this,
        [this] { run_guarded("wizard: pick athlete", [this] { on_pick_clicked(); }); });
    connect(m_use_own, &QPushButton::clicked, this,
        [this] { run_guarded("wizard: own athlete", [this] { on_use_own_clicked(); }); });
    refresh_selection_label();
}

void PickManagedAthletePage::on_enter(WizardState&)
{
    AthletePage* editor = m_services ? m_services->editor.data() : nullptr;
    if (editor) {
        // 1. Parked on this page while no athlete page shows it, so the picker belongs to the wizard's window.
        bool on_a_page = false;
        // The whole parent chain is searched because an edit page holds the editor inside a host
        // widget, so the direct parent is not the page itself. An editor that already sits on some
        // wizard page stays there.
        for (QObject* up = editor->parent(); up && !on_a_page; up = up->parent())
            on_a_page = qobject_cast<WizardPage*>(up) != nullptr;
        if (!on_a_page) {
            detach_editor(editor);
            editor->setParent(this);
            // Parked only as the picker's parent, the editor must not be drawn over this page;
            // AthleteEditPage shows it again when it takes over.
            editor->hide();
        }
        // 2.
        run_guarded("wizard: athlete editor reload", [editor] { editor->reload_from_project(); });
    }
    // 3.
    m_use_own->setVisible(!get_globally_linked_own_athlete_id().isEmpty());
    // 4.
    refresh_selection_label();
}

bool PickManagedAthletePage::can_go_next(const WizardState& state) const
{
    if (!state.project)
        return false;
    try {
        return !document_athlete_id().isEmpty();
    } catch (...) {
        // An unreadable document does not trap the user on this step. Only a successful read that
        // finds no id blocks Next.
        return true;
    }
}

void PickManagedAthletePage::refresh_selection_label()
{
    try {
        const QString id = document_athlete_id();
        m_selection->setText(id.isEmpty()
                ? t(i18n(), QStringLiteral("wizard.pick_athlete.none"), QStringLiteral("Noch kein Athlet ausgewählt."))
                : t(i18n(), QStringLiteral("wizard.pick_athlete.selected_fmt"), QStringLiteral("Ausgewählt: {id}"),
                      { { QStringLiteral("id"), id } }));
    } catch (...) {
        // After a failed read nothing is known about the choice, so the label stays blank instead
        // of claiming that no athlete is selected.
        m_selection->clear();
    }
}

void PickManagedAthletePage::on_pick_clicked()
{
    AthletePage* editor = m_services ? m_services->editor.data() : nullptr;
    if (editor && m_services->actions.pick) {
        // The picker and the error box can run their own event loops, during which this page may
        // be destroyed. The guarded pointer is therefore tested before the box is built and again
        // before any member is used afterwards.
        const QPointer<PickManagedAthletePage> self(this);
        run_guarded("wizard: athlete picker", [&] { m_services->actions.pick(*editor); },
            [&](const QString& error) {
                if (!self)
                    return;
                QMessageBox box(QMessageBox::Warning,
                    t(i18n(), QStringLiteral("wizard.pick_athlete.failed"), QStringLiteral("Athlet")), error,
                    QMessageBox::Ok, this);
                // Error text may contain "<" or "&"; plain text shows it literally instead of
                // letting Qt read it as markup.
                box.setTextFormat(Qt::PlainText);
                exec_dialog(box);
            });
        if (!self)
            return;
    }
    // Reached after a failed pick too, and without an editor, so label and navigation follow what
    // the document holds now and not what the picker was expected to do.
    after_choice();
}

void PickManagedAthletePage::on_use_own_clicked()
{
    AthletePage* editor = m_services ? m_services->editor.data() : nullptr;
    if (get_globally_linked_own_athlete_id().isEmpty() || !editor || !m_services->actions.use_own)
        return;
    run_guarded("wizard: own athlete selection", [&] { m_services->actions.use_own(*editor); });
    after_choice();
}

void PickManagedAthletePage::after_choice()
{
    // The flush goes first because the label, and can_go_next when the navigation is synced, read
    // the document and not the editor's fields.
    if (m_services)
        flush_wizard_athlete_editor(m_services->editor.data());
    refresh_selection_label();
    if (m_services && m_services->sync_nav)
        m_services->sync_nav();
}

// ---- Steps 5 and 9 ----------------------------------------------------------------------------------------

AthleteEditPage::AthleteEditPage(const I18n* i18n, Mode mode, const WizardPageServices* services, QWidget* parent)
    : WizardPage(i18n, parent)
    , m_mode(mode)
    , m_services(services)
{
    if (mode == Mode::Profile) {
        add_title(t(i18n, QStringLiteral("wizard.step.athlete_profile.body.title"), QStringLiteral("Athlet")));
        add_explanation(t(i18n, QStringLiteral("wizard.step.athlete_profile.body"),
            QStringLiteral("Bitte ergänze/prüfe die Athleten-Daten.")));
    } else {
        add_title(t(i18n, QStringLiteral("wizard.step.athlete_nutrition.body.title"), QStringLiteral("Ernährung")));
        add_explanation(t(i18n, QStringLiteral("wizard.step.athlete_nutrition.body"),
            QStringLiteral("Bitte ergänze/prüfe die Ernährungsdaten.")));
    }
    // Each edit page has its own empty host without margins. The editor's parent is compared with
    // it on entry to tell whether the editor has to move here.
    m_host = new QWidget(this);
    m_host_layout = new QVBoxLayout(m_host);
    m_host_layout->setContentsMargins(0, 0, 0, 0);
    m_host_layout->setSpacing(0);
    page_layout()->addWidget(m_host, 1);
}

namespace {

// The editor is laid out for the main window's width: the dialog grows (never past its screen) until the form
// shows whole, instead of behind a horizontal scroll bar with its buttons cut.
void fit_window_to_editor(AthletePage* editor)
{
    QWidget* window = editor->window();
    QScrollArea* scroll = editor->scroll();
    // Without a parent the editor is its own window, and then there is no dialog to widen.
    if (!window || window == editor || !scroll || !scroll->widget())
        return;
    // Pending layout changes are applied now, since the viewport is measured next and would
    // otherwise still have its old width.
    if (QLayout* layout = window->layout())
        layout->activate();
    const int viewport = scroll->viewport()->width();
    if (viewport <= 0)
        return;
    const int missing = scroll->widget()->minimumSizeHint().width() - viewport;
    if (missing <= 0)
        return;
    // With a viewport of 700, a form needing 860 and a window of 900, 160 are missing; a vertical
    // scroll bar of 15 brings the target to 1075, cut to 1024 on a screen that offers only that.
    // The bar's width is added so that it does not take the space just gained. The height is kept.
    int width = window->width() + missing + scroll->verticalScrollBar()->sizeHint().width();
    if (const QScreen* screen = window->screen())
        width = std::min(width, screen->availableGeometry().width());
    window->resize(width, window->height());
}

} // namespace

void AthleteEditPage::on_enter(WizardState& state)
{
    AthletePage* editor = m_services ? m_services->editor.data() : nullptr;
    if (!editor)
        return;
    // 1.
    if (editor->parentWidget() != m_host) {
        detach_editor(editor);
        editor->setParent(m_host);
        m_host_layout->addWidget(editor);
    }
    // Needed on each entry: Qt hides a widget when its parent changes, and the choice page hides
    // the editor explicitly.
    editor->show();
    // 2.
    show_editor_tab(editor, m_mode == Mode::Profile ? 0 : 1);
    // Once the page is the stack's current one and laid out.
    QTimer::singleShot(0, editor, [editor] { run_guarded("wizard: editor width", [editor] { fit_window_to_editor(editor); }); });
    // 3.
    run_guarded("wizard: athlete editor reload", [editor] { editor->reload_from_project(); });
    // 4. Once per athlete and run, also when the fetch then finds nothing to do.
    if (m_mode != Mode::Profile)
        return;
    QString athlete_id;
    run_guarded("wizard: athlete id", [&] { athlete_id = document_athlete_id(); });
    // No stored id counts as an empty string, so a first entry with id "A1" goes on, a second with
    // "A1" stops here, and changing to "A2" goes on again. Only the last id is kept, so returning
    // to "A1" after that fetches once more.
    if (athlete_id.isEmpty() || athlete_id == state.intervals_profile_autoload_done_for_athlete_id.value_or(QString()))
        return;
    // Recorded before the fetch is scheduled, so entering again while it is pending does not queue
    // a second one.
    state.intervals_profile_autoload_done_for_athlete_id = athlete_id;
    // Deferred until this entry has returned to the event loop; with the page as context, the call
    // is dropped if the page is destroyed first.
    QTimer::singleShot(0, this, [this] { run_guarded("wizard: profile autoload", [this] { run_profile_autoload(); }); });
}

void AthleteEditPage::run_profile_autoload()
{
    const QPointer<AthletePage> editor = m_services ? m_services->editor : QPointer<AthletePage>();
    // 5. The own athlete has no hidden id and is not fetched here.
    if (!editor || py_strip(editor->ed_intervals_athlete_id()->text()).isEmpty() || !m_services->actions.load_profile)
        return;
    // The answer can arrive after the user has moved on, so the callback captures the guarded
    // editor and not the page. A failed fetch flushes nothing here.
    m_services->actions.load_profile(*editor, [editor](bool ok) {
        if (ok && editor)
            flush_wizard_athlete_editor(editor.data());
    });
}

void AthleteEditPage::on_leave(WizardState&)
{
    // Both modes flush here, so the next page's reload from the project finds what was typed.
    if (m_services)
        flush_wizard_athlete_editor(m_services->editor.data());
}

} // namespace bm

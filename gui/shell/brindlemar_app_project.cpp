// The main window's project lifecycle: binding a project (plan document, model, history, pages), the File
// menu's New, New with wizard, Open, Recently opened, Save, Save as and Project folder, the no-project state
// and the close question. Every dialog runs through exec_dialog; every failure is reported here and leaves
// the binding in place.
#include "gui/shell/brindlemar_app.h"

#include "core/settings/app_config.h"
#include "core/base/app_logger.h"
#include "core/settings/athlete_ids.h"
#include "core/intervals/intervals_auth.h"
#include "core/plan/json_io.h"
#include "core/plan/plan_history.h"
#include "core/settings/secret_crypto.h"
#include "core/base/user_paths.h"
#include "gui/kit/action_guard.h"
#include "gui/coaching/coaching_page.h"
#include "gui/wizard/plan_wizard.h"
#include "gui/kit/dialogs.h"
#include "gui/kit/ui_primitives.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>

#include <utility>

namespace bm {

namespace {

const QString kInfo = QStringLiteral("info");
const QString kSuccess = QStringLiteral("success");
const QString kError = QStringLiteral("error");

QString project_file_filter(const I18n* i18n)
{
    return t(i18n, QStringLiteral("dialogs.bm_file_filter"), QStringLiteral("Brindlemar project (*.bm)"));
}

// The trimmed text of a member that holds one, else "".
QString text_member(const Json* obj, const char* key)
{
    const Json* value = obj && obj->is_object() ? find_member(*obj, key) : nullptr;
    return value && value->is_string() ? py_strip(qtext_of(*value)) : QString();
}

// The project athlete's Intervals id in the plan document: the athlete's `intervals.athlete_id`, else its
// `athlete_id`, trimmed; "" without an athlete object.
QString project_athlete_id(const Json& doc)
{
    const Json* athlete = find_member(doc, "athlete");
    if (!athlete || !athlete->is_object())
        return {};
    if (const Json* link = find_member(*athlete, "intervals"); link && link->is_object())
        if (const QString id = athlete_id_text(*link); !id.isEmpty())
            return id;
    return athlete_id_text(*athlete);
}

} // namespace

// ---- Binding ----------------------------------------------------------------------------------------------

void MainWindow::set_current_project(const BrindlemarProject& project)
{
    run_guarded("project binding", [&] {
        // 1. The history so far belongs to the project bound so far.
        save_history_best_effort();

        // 2.
        m_project = project;
        m_dirty = false;

        // 3. Reads and normalises the plan file into the one plan document.
        const QString workdir = m_project->paths.workdir;
        const QString plan_file = m_project->paths.trainingsplan_json;
        if (!run_guarded("plan document binding", [&] { set_project_files(workdir, plan_file); }))
            run_guarded("plan document binding", [&] { set_project_root(workdir); });

        // 4.
        show_toast(t(m_i18n.data(), QStringLiteral("toast.project_workdir"), QStringLiteral("Projektordner: {path}"),
                       { { QStringLiteral("path"), workdir } }),
            4200, kInfo);
        log_line(QStringLiteral("[BM] workdir: ") + workdir);
        log_line(QStringLiteral("[BM] trainingsplan_json: ") + plan_file);

        // 5. and 6.1. The model is built over the document just bound, so what the plan page shows is what
        // Save writes.
        std::shared_ptr<PlanModel> model;
        QString load_failure;
        if (!QFileInfo(plan_file).isFile()) {
            log_line(QStringLiteral("[BM] trainingsplan.json missing: ") + plan_file);
            show_toast(t(m_i18n.data(), QStringLiteral("toast.plan_missing"),
                           QStringLiteral("trainingsplan.json nicht gefunden: {path}"),
                           { { QStringLiteral("path"), plan_file } }),
                5200, kError);
            show_warning_box(t(m_i18n.data(), QStringLiteral("dialogs.plan_missing.title"),
                                 QStringLiteral("Trainingsplan nicht gefunden")),
                t(m_i18n.data(), QStringLiteral("dialogs.plan_missing.body"),
                    QStringLiteral("trainingsplan.json wurde nicht gefunden.\n\nPfad:\n{path}"),
                    { { QStringLiteral("path"), plan_file } }));
        } else {
            run_guarded(
                "plan model",
                [&] { model = std::make_shared<PlanModel>(plan_model_from_raw(project_json().as_dict())); },
                [&](const QString& error) { load_failure = error; });
        }

        // 6.2. The project's own history, before the panels that take it. Also when no model could be built:
        // nothing of the previous project may reach this project's history file, and a history file that is
        // there is kept as it was read.
        auto* history = new PlanHistory(HISTORY_LIMIT, this);
        history->load_from_file(history_file_path_for_project(&*m_project));
        run_guarded("history start", [&] {
            const JsonPtr doc = project_json().as_dict();
            if (doc && doc->is_object()) {
                history->ensure_initialized(*doc);
                // The history may have been saved at another entry than the plan file (an undo after Save,
                // then Discard), or the file changed outside: the window opens on the entry it shows.
                history->align_with_loaded_plan(
                    *doc, t(m_i18n.data(), QStringLiteral("history.opened"), QStringLiteral("Geöffnet")));
            }
        });
        install_history(history);

        // 6.3 to 6.5. When no model could be built, or no panels for it, the previous project's panels must
        // go all the same: an edit in them would write that project's plan into this one.
        bool shown = false;
        if (model) {
            apply_loaded_model(model);
            shown = m_left && m_left->model() == model;
        }
        if (shown) {
            const int phases = int(model->phases().size());
            log_line(QStringLiteral("[BM] loaded phases: %1").arg(phases));
            show_toast(t(m_i18n.data(), QStringLiteral("toast.plan_loaded"),
                           QStringLiteral("Trainingsplan geladen ({n} Phasen)"), { { QStringLiteral("n"), phases } }),
                3000, kSuccess);
            show_plan_page();
        } else {
            apply_loaded_model(std::make_shared<PlanModel>(create_empty_plan_model()));
        }
        if (!load_failure.isEmpty())
            show_toast(t(m_i18n.data(), QStringLiteral("toast.plan_load_failed"),
                           QStringLiteral("Konnte Trainingsplan nicht laden: {err}"),
                           { { QStringLiteral("err"), load_failure } }),
                3000, kError);

        // 7.
        reload_project_bound_pages();

        // 8. One turn later, so the window is drawn before the athlete page fetches.
        if (m_athlete_page)
            QTimer::singleShot(
                0, this, [this] { run_guarded("Intervals refresh", [this] { refresh_project_athlete_profile(); }); });

        // 9.
        update_project_dependent_ui();
        sync_window_title();
    });
}

void MainWindow::install_history(PlanHistory* history)
{
    PlanHistory* old = m_history;
    m_history = history;
    run_guarded("undo state", [this] {
        connect(m_history, &PlanHistory::changed, this, &MainWindow::sync_undo_redo_enabled, Qt::UniqueConnection);
    });
    sync_undo_redo_enabled();
    run_guarded("header history", [this] { m_header->bind_history(m_history); });
    // The panels still holding the old one follow it out at the next turn (they keep it behind a QPointer).
    if (old && old != history)
        old->deleteLater();
}

void MainWindow::show_plan_page()
{
    m_stack->setCurrentIndex(0);
    if (!run_guarded("page buttons", [this] { m_header->set_active_nav(0); }))
        run_guarded("page buttons", [this] { m_header->btn_plan()->setChecked(true); });
}

void MainWindow::refresh_project_athlete_profile()
{
    // 1.
    const JsonPtr doc = project_json().as_dict();
    const QString athlete_id = doc ? project_athlete_id(*doc) : QString();
    if (athlete_id.isEmpty())
        return;

    // 2. The own link when it is set to this id, else the first roster entry with it (later ones are not
    // consulted, even when that one holds no key).
    IntervalsAthleteFetch request;
    request.apply_to_form = true;
    request.athlete_id = athlete_id;
    run_guarded("Intervals credentials", [&] {
        const Json cfg = load_app_config();
        const Json* link = find_member(cfg, "intervals");
        if (link && link->is_object() && linked_own_athlete_id(cfg) == athlete_id) {
            request.set_linked = true;
            request.access_token = get_access_token(*link);
            request.api_key = decrypt_secret(text_member(link, "api_key"));
            request.oauth_scope = text_member(link, "oauth_scope");
            request.athlete_name = text_member(link, "athlete_name");
        } else if (const Json* entry = find_roster_entry(cfg, athlete_id)) {
            request.api_key = decrypt_secret(text_member(entry, "api_key"));
        }
    });

    // 3.
    if (is_blank_text(request.api_key) && is_blank_text(request.access_token))
        return;

    // 4.
    run_guarded("Intervals profile fetch", [&] { m_athlete_page->fetch_and_print_intervals_athlete(request); });
    run_guarded("athlete page reload", [this] { m_athlete_page->reload_from_project(); });
}

// ---- No project, history, saving --------------------------------------------------------------------------

BrindlemarProject* MainWindow::require_project()
{
    if (m_project)
        return &*m_project;
    show_toast(t(m_i18n.data(), QStringLiteral("toast.no_project_loaded"),
                   QStringLiteral("No project loaded. Please create or open a project first.")),
        3000, kInfo);
    return nullptr;
}

void MainWindow::set_no_project_loaded_state()
{
    // 1. and 2.
    save_history_best_effort();
    m_project.reset();
    m_dirty = false;

    // 3.
    if (!run_guarded("plan document unbinding", [] { set_project_files({}, {}); }))
        run_guarded("plan document unbinding", [] { set_project_root({}); });

    // 4. and 5.
    install_history(new PlanHistory(HISTORY_LIMIT, this));
    run_guarded("empty plan", [this] {
        auto model = std::make_shared<PlanModel>(create_empty_plan_model());
        if (model->raw)
            m_history->ensure_initialized(*model->raw);
        apply_loaded_model(std::move(model));
    });

    // 6. and 7.
    run_guarded("plan page", [this] { show_plan_page(); });
    reload_project_bound_pages();
    update_project_dependent_ui();
    sync_window_title();
}

bool MainWindow::resolve_unsaved_changes()
{
    if (!m_dirty || !m_project)
        return true;
    QMessageBox box(QMessageBox::Question,
        t(m_i18n.data(), QStringLiteral("dialogs.unsaved.title"), QStringLiteral("Save changes?")),
        t(m_i18n.data(), QStringLiteral("dialogs.unsaved.body"),
            QStringLiteral("You have unsaved changes. Do you want to save?")),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Save);
    const int answer = exec_dialog(box);
    if (answer == QMessageBox::Save)
        return try_save_current_project();
    return answer == QMessageBox::Discard;
}

bool MainWindow::close_current_project_before_starting_new()
{
    if (!has_loaded_project())
        return true;
    if (!resolve_unsaved_changes())
        return false;
    set_no_project_loaded_state();
    return true;
}

QString MainWindow::history_file_path_for_project(const BrindlemarProject* project) const
{
    const QString workdir = project ? py_strip(project->paths.workdir) : QString();
    const QDir folder = workdir.isEmpty() ? QDir::current() : QDir(workdir);
    return QDir::cleanPath(folder.absoluteFilePath(QString::fromLatin1(HISTORY_FILENAME)));
}

void MainWindow::save_history_best_effort()
{
    run_guarded("history write", [this] {
        if (m_project && m_history)
            m_history->save_to_file(history_file_path_for_project(&*m_project));
    });
}

bool MainWindow::try_save_current_project()
{
    if (!m_project)
        return true;
    // 1. and 2.
    run_guarded("athlete form", [this] { m_athlete_page->flush_to_memory(true); });
    run_guarded("project copies", [this] {
        m_project->trainingsplan = *project_json().as_dict();
        m_project->set_athlete(athlete_json().as_dict());
    });
    // 3. to 5.
    return run_guarded(
        "project save",
        [this] {
            save_bm_project(*m_project, { .save_manifest = true });
            run_guarded("plan document save", [] { save_all_json_models(); });
            m_dirty = false;
        },
        [this](const QString& error) {
            show_critical_box(
                t(m_i18n.data(), QStringLiteral("dialogs.save_failed.title"), QStringLiteral("Save failed")), error);
        });
}

// ---- Recent list and start folder -------------------------------------------------------------------------

void MainWindow::remember_last_bm_dir(const QString& bm_file)
{
    const std::string folder = QFileInfo(resolve_user_path(bm_file)).absolutePath().toStdString();
    mutate_and_save_app_cfg([folder](Json& cfg) { get_app_platform_paths(cfg)["last_bm_dir"] = folder; });
}

QString MainWindow::stored_last_bm_dir() const
{
    Json cfg = m_app_cfg.is_object() ? m_app_cfg : Json::object();
    return text_member(&get_app_platform_paths(cfg), "last_bm_dir");
}

void MainWindow::adopt_project(const BrindlemarProject& project)
{
    const QString bm_file = project.paths.bm_file;
    run_guarded("recent list", [&] {
        mutate_and_save_app_cfg([&bm_file](Json& cfg) { add_recent_project(cfg, bm_file); });
        refresh_recent_menu();
    });
    run_guarded("start folder", [&] { remember_last_bm_dir(bm_file); });
    set_current_project(project);
}

// ---- Dialogs ----------------------------------------------------------------------------------------------

void MainWindow::show_critical_box(const QString& title, const QString& text)
{
    run_guarded("critical box", [&] {
        QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        exec_dialog(box);
    });
}

QString MainWindow::choose_project_file(
    bool save, const QString& title, const QString& directory, const QString& proposal)
{
    // The folder asked for, else the last project folder, else home: never the program's working folder.
    QString start = directory;
    for (const QString& candidate : { directory, stored_last_bm_dir(), QDir::homePath() }) {
        if (!candidate.isEmpty() && QFileInfo(candidate).isDir()) {
            start = candidate;
            break;
        }
    }
    QFileDialog dialog(this, title, start, project_file_filter(m_i18n.data()));
    dialog.setObjectName(save ? QStringLiteral("SaveProjectDialog") : QStringLiteral("OpenProjectDialog"));
    if (save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // The window asks its own question, about the name it will really write.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    if (!proposal.isEmpty())
        dialog.selectFile(proposal);
    if (exec_dialog(dialog) != QDialog::Accepted)
        return {};
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : py_strip(chosen.first());
}

bool MainWindow::confirm_overwrite(const QString& path)
{
    QMessageBox box(QMessageBox::Question,
        t(m_i18n.data(), QStringLiteral("dialogs.overwrite.title"), QStringLiteral("Overwrite file?")),
        t(m_i18n.data(), QStringLiteral("dialogs.overwrite.body"),
            QStringLiteral("The file already exists:\n\n{path}\n\nOverwrite?"), { { QStringLiteral("path"), path } }),
        QMessageBox::Yes | QMessageBox::No, this);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    return exec_dialog(box) == QMessageBox::Yes;
}

// ---- File menu --------------------------------------------------------------------------------------------

void MainWindow::on_file_new()
{
    // 1. The window stays in the no-project state from here on, also when the dialog is cancelled.
    if (!close_current_project_before_starting_new())
        return;

    // 2. and 3.
    const QString chosen = choose_project_file(true,
        t(m_i18n.data(), QStringLiteral("dialogs.new_project.title"), QStringLiteral("New Brindlemar project")),
        QString(), t(m_i18n.data(), QStringLiteral("defaults.new_project_filename"), QStringLiteral("New project.bm")));
    if (chosen.isEmpty())
        return;
    const QString bm_file = force_bm_suffix(resolve_user_path(chosen));
    const bool exists = QFileInfo::exists(bm_file);
    if (exists && !confirm_overwrite(bm_file))
        return;

    // 4. and 5.
    std::optional<BrindlemarProject> created;
    const QString stem = file_stem(bm_file);
    run_guarded(
        "project create",
        [&] {
            created = create_bm_project_v1(bm_file,
                { .workdir = QDir(QFileInfo(bm_file).absolutePath()).filePath(stem),
                    .project_name = stem,
                    .overwrite_bm = exists,
                    .create_workdir = true,
                    .create_missing_files = true });
        },
        [this](const QString& error) {
            show_critical_box(t(m_i18n.data(), QStringLiteral("dialogs.project_create_failed.title"),
                                  QStringLiteral("Could not create project")),
                error);
        });
    if (!created)
        return;

    // 6.
    adopt_project(*created);
    show_toast(
        t(m_i18n.data(), QStringLiteral("toast.project_created"), QStringLiteral("Project created")), 3000, kSuccess);
}

void MainWindow::on_file_new_wizard()
{
    if (!close_current_project_before_starting_new())
        return;
    // The wizard creates and binds its project itself, through the window's services.
    run_guarded(
        "new-plan wizard",
        [this] {
            PlanWizardDialog wizard(this, m_i18n.data());
            exec_dialog(wizard);
        },
        [this](const QString& error) {
            show_warning_box(t(m_i18n.data(), QStringLiteral("dialogs.wizard_failed.title"), QStringLiteral("Wizard")),
                t(m_i18n.data(), QStringLiteral("dialogs.wizard_failed.body"),
                    QStringLiteral("Wizard konnte nicht geöffnet werden:\n\n{e}"), { { QStringLiteral("e"), error } }));
        });
}

void MainWindow::on_file_open()
{
    const QString chosen = choose_project_file(false,
        t(m_i18n.data(), QStringLiteral("dialogs.open_project.title"), QStringLiteral("Open Brindlemar project")),
        stored_last_bm_dir(), QString());
    if (!chosen.isEmpty())
        open_bm_by_path(chosen);
}

void MainWindow::open_bm_by_path(const QString& path)
{
    // 1.
    const QString bm_file = resolve_user_path(path);
    if (!QFileInfo::exists(bm_file)) {
        show_warning_box(
            t(m_i18n.data(), QStringLiteral("dialogs.project_not_found.title"), QStringLiteral("Project not found")),
            t(m_i18n.data(), QStringLiteral("dialogs.project_not_found.body"),
                QStringLiteral("File does not exist:\n\n{path}"), { { QStringLiteral("path"), bm_file } }));
        return;
    }

    auto open_failed = [this](const QString& error) {
        show_critical_box(t(m_i18n.data(), QStringLiteral("dialogs.project_open_failed.title"),
                              QStringLiteral("Could not open project")),
            error);
    };

    // 2. to 4. Neither a missing work folder nor the manifest is written unasked.
    std::optional<BrindlemarProject> opened;
    QString failure;
    run_guarded(
        "project open", [&] { opened = open_bm_project(bm_file, {}); }, [&](const QString& error) { failure = error; });
    if (!opened) {
        if (!failure.contains(QStringLiteral("Arbeitsverzeichnis existiert nicht"))) {
            open_failed(failure);
            return;
        }
        QMessageBox box(QMessageBox::Question,
            t(m_i18n.data(), QStringLiteral("dialogs.workdir_missing.title"),
                QStringLiteral("Working directory missing")),
            t(m_i18n.data(), QStringLiteral("dialogs.workdir_missing.body"),
                QStringLiteral("{error}\n\nCreate the working directory now?"),
                { { QStringLiteral("error"), failure } }),
            QMessageBox::Yes | QMessageBox::No, this);
        box.setTextFormat(Qt::PlainText);
        box.setDefaultButton(QMessageBox::Yes);
        if (exec_dialog(box) != QMessageBox::Yes)
            return;
        // Asked before anything is made: a Cancel at the question leaves the disk as it was.
        if (!resolve_unsaved_changes())
            return;
        run_guarded(
            "project open", [&] { opened = open_bm_project(bm_file, { .create_workdir_if_missing = true }); },
            open_failed);
        if (!opened)
            return;
    } else if (!resolve_unsaved_changes()) {
        // The edits of the bound project are not dropped unasked: the same question as before a new project.
        return;
    }

    // 5. and 6.
    QString name = text_member(&opened->manifest, "project_name");
    if (name.isEmpty())
        name = file_stem(opened->paths.bm_file);
    adopt_project(*opened);
    show_toast(t(m_i18n.data(), QStringLiteral("toast.project_opened"), QStringLiteral("Project opened: {name}"),
                   { { QStringLiteral("name"), name } }),
        3000, kSuccess);
}

void MainWindow::on_file_save()
{
    if (!require_project())
        return;
    if (try_save_current_project())
        show_toast(t(m_i18n.data(), QStringLiteral("toast.saved"), QStringLiteral("Saved")), 3000, kSuccess);
}

void MainWindow::on_file_save_as()
{
    // 1.
    BrindlemarProject* project = require_project();
    if (!project)
        return;

    // 2. and 3.
    const QString start = stored_last_bm_dir();
    QString proposal;
    if (start.isEmpty()) {
        const QFileInfo current(project->paths.bm_file);
        proposal
            = QDir(current.absolutePath()).filePath(file_stem(current.filePath()) + QString::fromLatin1(BM_SUFFIX));
    }
    const QString chosen = choose_project_file(true,
        t(m_i18n.data(), QStringLiteral("dialogs.save_as.title"), QStringLiteral("Save project as\u2026")), start,
        proposal);
    if (chosen.isEmpty())
        return;
    const QString bm_file = force_bm_suffix(resolve_user_path(chosen));

    // 4.
    const bool exists = QFileInfo::exists(bm_file);
    if (exists && !confirm_overwrite(bm_file))
        return;

    // The binding below reads the plan file again: the edits made since the last save go into it first.
    if (!try_save_current_project())
        return;

    // 5.
    std::optional<BrindlemarProject> saved;
    run_guarded(
        "project save as", [&] { saved = save_bm_project_as(*m_project, bm_file, { .overwrite_bm = exists }); },
        [this](const QString& error) {
            show_critical_box(
                t(m_i18n.data(), QStringLiteral("dialogs.save_as_failed.title"), QStringLiteral("Save as failed")),
                error);
        });
    if (!saved)
        return;

    // 6.
    adopt_project(*saved);
    m_dirty = false;
    show_toast(
        t(m_i18n.data(), QStringLiteral("toast.saved_as"), QStringLiteral("Saved under a new name")), 3000, kSuccess);
}

void MainWindow::on_project_folder_open()
{
    const BrindlemarProject* project = require_project();
    if (!project)
        return;
    const QString workdir = project->paths.workdir;
    run_guarded(
        "project folder", [&] { open_external_url(QUrl::fromLocalFile(workdir), this); },
        [this](const QString& error) {
            show_warning_box(t(m_i18n.data(), QStringLiteral("dialogs.open_folder_failed.title"),
                                 QStringLiteral("Could not open folder")),
                error);
        });
}

// ---- Closing ----------------------------------------------------------------------------------------------

void MainWindow::closeEvent(QCloseEvent* event)
{
    // 1. A failure of the question itself lets the close go on.
    bool go_on = true;
    run_guarded("close question", [&] { go_on = resolve_unsaved_changes(); });
    if (!go_on) {
        event->ignore();
        return;
    }
    // 2. and 3.
    save_history_best_effort();
    QMainWindow::closeEvent(event);
}

} // namespace bm

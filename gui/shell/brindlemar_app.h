// The program's one top-level window: the header above a stack of three pages (the plan page with its
// workflow banner and the two plan panels, the coaching page, the athlete page), the floating toasts, and the
// services other parts call by name.
//
// Services. Parts that must not depend on this class find the window with the one lookup of
// gui/kit/window_services ("show_toast", "mark_dirty", ...) and skip the call when no window offers the method;
// those methods are Q_INVOKABLE here. The plan panels are replaced with every model shown, so callers fetch
// `left()` each time and never keep it.
//
// Every handler the window connects runs through run_guarded: a failure is logged (and shown where the
// handler's owner says so) and never leaves a slot.
#pragma once

#include "core/plan/bm_project.h"
#include "core/plan/brindlemar_model.h"
#include "core/base/i18n.h"
#include "core/base/json_text.h"
#include "gui/athlete/athlete_page.h"
#include "gui/shell/brindlemar_widgets.h"
#include "gui/kit/window_services.h"

#include <QAction>
#include <QLocale>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QCloseEvent;
class QFrame;
class QMoveEvent;
class QScrollArea;
class QShowEvent;
class QSplashScreen;
class QSplitter;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace bm {

class CoachingPage;
class IntervalsUploadWorker;
class PlanHistory;
class ToastStack;
class WindowPlacement;
struct UploadProgressRelay;

// The window title for an application name and the bound project (or none): the name alone, or the name, a
// blank, an en dash, a blank and the project's trimmed `project_name` when that is not empty.
QString window_title_for(const QString& app_name, const BrindlemarProject* project);

// An object's class name without its namespace ("AthletePage"), as the window's debug lines name pages.
QString bare_class_name(const QObject* object);

// The upload's dry-run switch from the value of BM_INTERVALS_DRY_RUN: a dry run unless the value, trimmed, is
// exactly "", "0", "false" or "False".
bool upload_dry_run_switch(const QString& value);

// What the upload shows for a failure: the table's text for the configuration's own messages (which name
// internal keys), "upload.failed" for a blank one, else the failure's own text.
QString upload_failure_text(I18n* i18n, const QString& raw);

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // The window's debug lines also go to standard output.
    static constexpr bool DEBUG_LOG = true;
    static constexpr int HISTORY_LIMIT = 120;
    static constexpr int PANEL_MIN_WIDTH = 280;

    // `model` is the plan model to show first (an empty one when null), `i18n` the program's translation
    // object, `app_cfg` the settings document the caller has read; when there is none or it is no object, the
    // settings are read here (an empty document when that fails).
    MainWindow(std::shared_ptr<PlanModel> model, I18n* i18n, std::optional<Json> app_cfg = std::nullopt,
        QWidget* parent = nullptr);
    ~MainWindow() override;

    // ---- Services called by name --------------------------------------------------------------------------

    // Shows one toast for max(800, timeout_ms) ms; `kind` "success", "error" or "info", else inferred from
    // the words. A blank text shows nothing. Never fails.
    Q_INVOKABLE void show_toast(const QString& text, int timeout_ms = 3000, const QString& kind = QString());
    // Sets the unsaved-changes flag and nothing else.
    Q_INVOKABLE void mark_dirty();
    // The one way the header follows the plan document: period, race, UID, title and chips read afresh, in
    // the same turn as the change (pastes, inline edits, the meta editor, history moves, models applied,
    // upload ids written back).
    void refresh_header_from_document();
    // The header, the athlete page and the coaching page load from the plan document again, each on its own.
    Q_INVOKABLE void reload_project_bound_pages();
    // Reads the settings afresh, runs `mutator` on them and saves them, under the one settings lock; the saved
    // document becomes the window's copy. When the settings cannot be read, only the window's copy changes:
    // writing that older copy would drop what other writers saved since. A failing mutator or save is logged
    // and otherwise ignored. Never fails.
    Q_INVOKABLE void mutate_and_save_app_cfg(const bm::AppConfigMutator& mutator);
    // Sets the title again (the bare application name when forming it fails).
    Q_INVOKABLE void sync_window_title();
    // The current phases-and-weeks panel; replaced by every model apply. Null only when no panel could be
    // built for the model shown at start.
    Q_INVOKABLE bm::TimelinePanel* left() const { return m_left; }
    Q_INVOKABLE bm::HeaderWidget* header() const { return m_header; }
    Q_INVOKABLE bm::AthletePage* athlete_page() const { return m_athlete_page; }
    Q_INVOKABLE bm::I18n* i18n() const { return m_i18n; }
    // Makes a whole plan object the plan document and the shown model, and marks the window changed. The model
    // is built first: a plan that cannot become a model changes nothing (document, panels and flag stay).
    // Anything but an object is ignored.
    Q_INVOKABLE void apply_raw_snapshot(bm::Json raw);
    // Fills File > Recently opened from the window's settings copy, in stored order ("(empty)" without any).
    Q_INVOKABLE void refresh_recent_menu();
    // Binds a project: the history of the project bound so far goes into that project's folder, then the plan
    // document is bound to the new plan file, a model is built over that document, the project's own history
    // is read from its work folder, the pages reload and, one event-loop turn later, the athlete page fetches
    // the project athlete's Intervals profile when the settings hold a key or token for it. A plan file that
    // is missing or yields no model shows an empty plan with the project's own history (toast and, for a
    // missing file, a warning box say why). The window is clean afterwards. Reports its failures itself.
    Q_INVOKABLE void set_current_project(const bm::BrindlemarProject& project);
    // Stores the folder of `bm_file` as `last_bm_dir` of the running system's `paths` object.
    Q_INVOKABLE void remember_last_bm_dir(const QString& bm_file);

    // ---- The window's own operations ----------------------------------------------------------------------

    // Makes `model` the one shown: the header takes it and reloads, a new pair of panels replaces the old
    // (whose selected first week the preview then shows). The panels are built first: when they (or the
    // header) fail, the toast `toast.plan_view_failed` (kind "error") says why, the model, the header and the
    // panels in place stay as they were, and false is returned.
    bool apply_loaded_model(std::shared_ptr<PlanModel> model);
    // The Coaching page button and the header's project area follow whether a project is loaded.
    void update_project_dependent_ui();
    // A project file is bound, or the plan document has a file (a plan named on the command line).
    bool has_loaded_project() const;
    QString format_window_title() const;

    // ---- Menu commands ---------------------------------------------------------------------------------------

    // History moves: the plan of the entry that became current is applied; nothing happens at either end or
    // for a sequence number the history no longer holds.
    void on_undo();
    void on_redo();
    void on_history_jump_requested(int seq);
    // Undo and Redo enabled as the current history allows.
    void sync_undo_redo_enabled();
    // Restyles the whole application and stores `ui.theme`.
    void on_toggle_dark_mode(bool enabled);
    // Stores `language` and loads its table; the language change then rebuilds the menus and every page's
    // texts. A blank code does nothing.
    void set_language(const QString& code);
    // The two dialogs, modal through exec_dialog; a failure to open one shows a warning box.
    void on_open_settings();
    void on_about();

    // Project commands of the File menu. Each reports its failures itself (toast or message box) and leaves
    // the binding in place when it fails; every dialog runs through exec_dialog.
    // New and New with wizard ask about unsaved changes and pass through the no-project state first.
    void on_file_new();
    void on_file_new_wizard();
    void on_file_open();
    void on_file_save();
    // Saves the unsaved edits as Save does, then writes the project file under the chosen name (same work
    // folder) and binds it.
    void on_file_save_as();
    // Opens the bound project's work folder with the desktop's file manager.
    void on_project_folder_open();
    // Opens the project file at `path` (Open, a recent entry); a missing work folder is offered to be made.
    // Unsaved changes of the bound project are asked about before the other project is bound.
    void open_bm_by_path(const QString& path);

    // ---- Project lifecycle ----------------------------------------------------------------------------------

    // The bound project, or null after the toast `toast.no_project_loaded`.
    BrindlemarProject* require_project();
    // No project: the history written, the plan document unbound, an empty plan with a new history shown.
    void set_no_project_loaded_state();
    // Before a new project: false when the user cancelled the unsaved-changes question or the save failed;
    // otherwise the window is in the no-project state (when anything was loaded) and true is returned.
    bool close_current_project_before_starting_new();
    // "brindlemar_history.json" in the project's work folder (in the current folder without one), absolute.
    QString history_file_path_for_project(const BrindlemarProject* project) const;
    // Writes the history into the bound project's history file; nothing without a project file. Never fails.
    void save_history_best_effort();
    // Writes the bound project (plan file and manifest) with the athlete form's pending edits; true on success
    // and without a project. A failure shows the box "Save failed" and keeps the window changed.
    bool try_save_current_project();

    // ---- The upload launcher (gui/shell/brindlemar_app_upload.cpp) -----------------------------------------------

    // How long a quit waits for the call under way before it ends it (within the quit's whole bound,
    // QUIT_JOIN_BUDGET).
    static constexpr std::chrono::milliseconds UPLOAD_QUIT_GRACE { 1500 };

    // The header's upload button: counts the workouts of the live plan and starts one run on a copy of it,
    // unless a run is going.
    void on_upload();
    // At quit (and when the window goes): asks a running upload to stop, gives the call under way the grace to
    // finish while writing the ids that come back, then ends it; the thread is joined and its last ids are
    // written before this returns. All of it within QUIT_JOIN_BUDGET: a thread still running then is left
    // behind with its result dropped, and the log says so.
    void finish_upload_for_quit();
    // Tests: called with each new worker right before it starts (to point it at a fake service); a hook that
    // throws makes the start fail.
    using UploadStartHook = std::function<void(IntervalsUploadWorker& worker)>;
    void set_upload_start_hook(UploadStartHook hook) { m_upload_start_hook = std::move(hook); }
    void set_upload_quit_grace(std::chrono::milliseconds grace) { m_upload_quit_grace = grace; }
    IntervalsUploadWorker* upload_worker() const noexcept { return m_upload_worker.get(); }

signals:
    // Emitted on the upload thread after each workout; delivered queued to the header's progress.
    void uploadProgress(int created, int updated, int total, int index);

public:
    // ---- State, for the window's parts and tests ----------------------------------------------------------

    const std::shared_ptr<PlanModel>& model() const noexcept { return m_model; }
    PlanHistory* history() const noexcept { return m_history; }
    const Json& app_cfg() const noexcept { return m_app_cfg; }
    const QString& theme() const noexcept { return m_theme; }
    bool is_dirty() const noexcept { return m_dirty; }
    const std::optional<BrindlemarProject>& project() const noexcept { return m_project; }
    PreviewPanel* right() const noexcept { return m_right; }
    QStackedWidget* stack() const noexcept { return m_stack; }
    // Built on its first show (or this first call) in place of the stack's placeholder.
    CoachingPage* coaching_page();
    QScrollArea* main_scroll() const noexcept { return m_scroll; }
    QSplitter* plan_splitter() const noexcept { return m_tp_splitter; }
    QToolButton* btn_workflow() const noexcept { return m_btn_workflow; }
    QToolButton* chevron_left() const noexcept { return m_chevron_left; }
    QToolButton* chevron_right() const noexcept { return m_chevron_right; }
    QFrame* workflow_banner() const noexcept { return m_banner; }
    // The workflow graphic, or the placeholder label when the graphic could not be built; none until the banner
    // first opens.
    QWidget* workflow_graphic() const noexcept { return m_workflow_graphic; }
    ToastStack* toasts() const noexcept { return m_toasts; }
    // The current menu bar (replaced by every language change) and its Recently opened submenu.
    QMenuBar* menu_bar() const noexcept { return m_menu_bar; }
    QMenu* recent_menu() const noexcept { return m_recent_menu; }
    // Keeps the window on the screens (first show, moves).
    WindowPlacement* placement() const noexcept { return m_placement; }
    // The least size at which the header and every built page show their texts whole in the current language:
    // the main scroll area's content width, with room for its vertical bar; the page scrolls vertically, so the
    // height is the least that window placement keeps.
    QSize needed_minimum_size() const;
    // The window's minimum size: the needed one, shrunk as the first show shrinks the window to the screen it
    // is on, so a small screen still takes the window whole. Follows every change of the content's layout.
    void update_minimum_size();

protected:
    // Asks about unsaved changes of a bound project file first (Cancel or a failed save keep the window and
    // write nothing), then writes the history.
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Hooks the constructor runs in its order, filled by the parts they name.
    // A new menu bar in the current language, replacing the old one with all its entries; the ticks, the Undo
    // and Redo states and the recent list are made again. Runs in the constructor and on every language change.
    void build_menu_bar();
    // A panel or the meta editor changed the plan document: the window is changed and the header follows.
    void on_plan_document_changed();
    // The header's commands: the meta edit marks the window changed; the menu commands connect the history
    // jump here, the upload launcher the upload and cancel buttons.
    void connect_header_commands();
    // The upload launcher's worker slot and progress signal.
    void setup_upload_launcher();
    // What a language switch re-applies, in order: the title, the menu bar, every page's texts (each on its
    // own), the Workflow button, the Intervals link button.
    void on_language_changed(const QString& lang);

    void build_plan_page(QWidget* page);
    QWidget* build_workflow_row(QWidget* parent);
    QFrame* build_workflow_banner(QWidget* parent);
    void fill_workflow_banner();
    void set_banner_open(bool open);
    void mount_athlete_widgets();
    // One history move (undo, redo, jump) keeping the live plan in the entry it leaves; the plan landed on is
    // applied as the new plan document.
    using HistoryMove = std::function<std::optional<Json>(PlanHistory& history, const Json* live)>;
    void move_in_history(const char* what, const HistoryMove& move);
    // Makes, joins and places a new pair of panels over `model`; false (the old pair kept, the failure toasted)
    // when they cannot be built.
    bool install_panels(const std::shared_ptr<PlanModel>& model);
    // The two halves of install_panels: a joined pair not yet shown (none, the failure toasted), and its place
    // in the splitter (false, the failure toasted, the old pair kept).
    struct PanelPair {
        std::unique_ptr<TimelinePanel> left;
        std::unique_ptr<PreviewPanel> right;
    };
    std::optional<PanelPair> build_panels(const std::shared_ptr<PlanModel>& model);
    bool place_panels(PanelPair& pair);
    // Each panel is at least PANEL_MIN_WIDTH wide and never narrower than its texts need in the current language.
    void fit_panel_widths();
    void report_plan_view_failure(const QString& error);

    void show_warning_box(const QString& title, const QString& text);
    void show_critical_box(const QString& title, const QString& text);

    // Project lifecycle helpers.
    // The unsaved-changes question while a project file is bound and changed: true to go on (saved or
    // discarded), false to stop (Cancel, or the save failed). Nothing to ask: true.
    bool resolve_unsaved_changes();
    // Makes `history` the window's own: Undo and Redo follow it, the header shows it; the previous one goes.
    void install_history(PlanHistory* history);
    // After a project file was opened, created or saved as: the recent list, the start folder, the binding.
    void adopt_project(const BrindlemarProject& project);
    // The file dialogs; the chosen path, or empty when cancelled.
    QString choose_project_file(bool save, const QString& title, const QString& directory, const QString& proposal);
    // The "Overwrite file?" question, No preselected; true only for Yes.
    bool confirm_overwrite(const QString& path);
    // `last_bm_dir` of the window's settings copy, trimmed.
    QString stored_last_bm_dir() const;
    void show_plan_page();
    // The deferred Intervals refresh of the project athlete's profile.
    void refresh_project_athlete_profile();

    void on_nav_clicked(int idx);
    void on_stack_changed(int idx);

    // A debug line into the log file and, while DEBUG_LOG, to standard output.
    void debug_print(const QString& message) const;
    // A debug line to standard output only, while DEBUG_LOG.
    void log_line(const QString& message) const;

    // The upload launcher.
    void on_cancel_upload();
    void on_upload_progress(int created, int updated, int total, int index);
    // The run said it has ended (or a quit joined it): what is still queued, the final save, the report.
    void complete_upload_run();
    // Writes the queued ids into the live plan (or, when another plan is bound by now, into the run's file);
    // with `final_save` the plan file is written even when no id came.
    void deliver_upload_id_changes(bool final_save);
    // Writes the plan with the run's ids (the bound file through the store's writer); `landed` goes to the
    // log once the file holds them. A failure reaches report_upload_write_failure on the GUI thread.
    void write_upload_plan_file(const QString& path, const Json& document, const QStringList& landed);
    // The error toast naming the file; the window and the bound document count as changed.
    void report_upload_write_failure(const QString& path, const QString& error);
    void report_upload_start_failure(const QString& error);
    // The live plan: the bound document, else the shown model's. What an upload sends and a history move keeps.
    JsonPtr upload_live_plan() const;

    std::shared_ptr<PlanModel> m_model;
    QPointer<I18n> m_i18n;
    Json m_app_cfg;
    std::optional<BrindlemarProject> m_project;
    bool m_dirty = false;
    PlanHistory* m_history = nullptr;
    QString m_theme;

    HeaderWidget* m_header = nullptr;
    QScrollArea* m_scroll = nullptr;
    bool m_minimum_update_pending = false;
    QToolButton* m_btn_workflow = nullptr;
    QToolButton* m_chevron_left = nullptr;
    QToolButton* m_chevron_right = nullptr;
    QFrame* m_banner = nullptr;
    QWidget* m_workflow_graphic = nullptr;
    QSplitter* m_tp_splitter = nullptr;
    QPointer<TimelinePanel> m_left;
    QPointer<PreviewPanel> m_right;
    QStackedWidget* m_stack = nullptr;
    CoachingPage* m_coaching_page = nullptr; // none until first shown
    QWidget* m_coaching_placeholder = nullptr;
    AthletePage* m_athlete_page = nullptr;
    ToastStack* m_toasts = nullptr;

    QPointer<QMenuBar> m_menu_bar;
    QPointer<QMenu> m_recent_menu;
    QPointer<QAction> m_act_undo;
    QPointer<QAction> m_act_redo;
    QPointer<QAction> m_act_dark_mode;
    WindowPlacement* m_placement = nullptr;

    // The upload launcher.
    std::unique_ptr<IntervalsUploadWorker> m_upload_worker;
    // The run's way to the window from its thread; cut when a quit leaves the thread behind.
    std::shared_ptr<UploadProgressRelay> m_upload_relay;
    QString m_upload_plan_file; // the run's plan file ("" when the plan is not the bound document)
    std::weak_ptr<Json> m_upload_document; // the live plan the run was taken from
    bool m_upload_write_failure_shown = false; // one error toast a run, however many of its writes fail
    UploadStartHook m_upload_start_hook;
    std::chrono::milliseconds m_upload_quit_grace = UPLOAD_QUIT_GRACE;
};

// ---- The GUI start -----------------------------------------------------------------------------------------
// The second half of the program's start: the application object (the one that exists, else a new one), the
// plan named on the command line, identity, locale, icon, theme, splash, language, the disclaimer gate, and
// the main window, then the event loop. Every end is an exit code handed back, never the process's exit().

// Milliseconds from showing the splash to the rest of the start.
inline constexpr int SPLASH_MIN_MS = 2500;

// True when `locale`'s language is German; when its language cannot be read, when its name, lower-cased,
// begins with "de".
bool is_os_language_german(const QLocale& locale = QLocale::system());

// The start's language: the settings' `language`, trimmed, lower-cased, "-" made "_" and cut at the first
// "_" (de-AT gives de, pt_BR pt), when `available` holds its table; else `default_lang`.
QString choose_start_language(const Json& cfg, const QStringList& available, const QString& default_lang);

// What tests and the benchmark watch or replace in a run of the GUI start; the program passes none.
struct GuiStartHooks {
    // After each stage, named "plan", "application", "settings", "style", "splash", "language", "gate",
    // "window" in the order they run.
    std::function<void(const char* stage)> stage_done;
    std::function<void(QSplashScreen& splash)> splash_shown;
    // Builds the main window in place of the constructor.
    std::function<std::unique_ptr<MainWindow>(std::shared_ptr<PlanModel>, I18n*, Json)> make_window;
    // The main window right after it is shown; the event loop runs on until something ends it.
    std::function<void(MainWindow& window)> window_shown;
};

// The GUI start on the argument list left by the start-up (program path first); its exit code: 0 when the
// disclaimer is declined, 1 when it cannot be shown or the main window cannot be built, else the event loop's.
int run_gui_start(int& argc, char** argv, const GuiStartHooks& hooks = {});

// The GUI start as the process entry hands over to it.
int main(int& argc, char** argv);

} // namespace bm

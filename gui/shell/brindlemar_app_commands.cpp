// The main window's menu bar and the window-wide commands behind it: undo, redo and history jumps, the theme
// and language switches, the settings and About dialogs. The bar is made anew for every language, so each
// entry carries the current language's text; the window's pointers to its actions follow the bar they sit in.
#include "gui/shell/brindlemar_app.h"

#include "core/settings/app_config.h"
#include "core/plan/json_io.h"
#include "core/plan/plan_history.h"
#include "gui/kit/action_guard.h"
#include "gui/kit/app_style.h"
#include "gui/kit/buttons.h"
#include "gui/coaching/coaching_page.h"
#include "gui/settings/about_tab.h"
#include "gui/kit/dialogs.h"
#include "gui/settings/settings_dialog.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

#include <utility>

namespace bm {

namespace {

// An entry (or menu) in the current language, named by its text key so that tests and the style find it.
QAction* add_entry(QMenu* menu, const I18n* i18n, const QString& key, const QString& fallback,
    QKeySequence::StandardKey shortcut = QKeySequence::UnknownKey)
{
    QAction* action = menu->addAction(t(i18n, key, fallback));
    action->setObjectName(key);
    if (shortcut != QKeySequence::UnknownKey)
        action->setShortcuts(shortcut);
    return action;
}

QMenu* add_menu(QMenuBar* bar, const I18n* i18n, const QString& key, const QString& fallback)
{
    QMenu* menu = bar->addMenu(t(i18n, key, fallback));
    menu->setObjectName(key);
    return menu;
}

QMenu* add_menu(QMenu* parent, const I18n* i18n, const QString& key, const QString& fallback)
{
    QMenu* menu = parent->addMenu(t(i18n, key, fallback));
    menu->setObjectName(key);
    return menu;
}

// A menu entry's text shows "&" as a mnemonic marker; a path's own "&" is doubled to stay visible.
QString menu_label_for_path(const QString& path)
{
    QString label = path;
    label.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return label;
}

} // namespace

// ---- The menu bar -----------------------------------------------------------------------------------------

void MainWindow::build_menu_bar()
{
    I18n* i18n = m_i18n.data();

    // 1. A new bar of our own, never the platform's native one. The old bar leaves with all its entries; it
    // may be the sender of this very rebuild (a Language entry), so it goes one turn later, and it stays a
    // child of the window until then, so it never outlives it.
    QPointer<QMenuBar> old_bar = m_menu_bar;
    auto* bar = new QMenuBar(this);
    bar->setNativeMenuBar(false);
    setMenuBar(bar);
    m_menu_bar = bar;
    if (old_bar && old_bar != bar) {
        old_bar->setParent(this);
        old_bar->hide();
        old_bar->deleteLater();
    }

    // 2. The menus and entries in order, with the standard shortcuts.
    QMenu* file = add_menu(bar, i18n, QStringLiteral("menu.file"), QStringLiteral("File"));
    QMenu* file_new = add_menu(file, i18n, QStringLiteral("menu.new"), QStringLiteral("New"));
    QAction* act_new
        = add_entry(file_new, i18n, QStringLiteral("action.new"), QStringLiteral("New\u2026"), QKeySequence::New);
    QAction* act_new_wizard
        = add_entry(file_new, i18n, QStringLiteral("action.new_wizard"), QStringLiteral("New with Wizard\u2026"));
    QAction* act_open
        = add_entry(file, i18n, QStringLiteral("action.open"), QStringLiteral("Open\u2026"), QKeySequence::Open);
    file->addSeparator();
    m_recent_menu = add_menu(file, i18n, QStringLiteral("menu.recent"), QStringLiteral("Recently opened"));
    refresh_recent_menu();
    file->addSeparator();
    QAction* act_save
        = add_entry(file, i18n, QStringLiteral("action.save"), QStringLiteral("Save"), QKeySequence::Save);
    QAction* act_save_as = add_entry(
        file, i18n, QStringLiteral("action.save_as"), QStringLiteral("Save as\u2026"), QKeySequence::SaveAs);
    file->addSeparator();
    QMenu* folder = add_menu(file, i18n, QStringLiteral("menu.project_folder"), QStringLiteral("Project folder"));
    QAction* act_folder_open
        = add_entry(folder, i18n, QStringLiteral("action.project_folder.open"), QStringLiteral("Open project folder"));
    file->addSeparator();
    QAction* act_settings
        = add_entry(file, i18n, QStringLiteral("action.settings"), QStringLiteral("Einstellungen\u2026"));
    QAction* act_quit
        = add_entry(file, i18n, QStringLiteral("action.quit"), QStringLiteral("Quit"), QKeySequence::Quit);

    QMenu* edit = add_menu(bar, i18n, QStringLiteral("menu.edit"), QStringLiteral("Edit"));
    m_act_undo = add_entry(edit, i18n, QStringLiteral("action.undo"), QStringLiteral("Undo"), QKeySequence::Undo);
    m_act_redo = add_entry(edit, i18n, QStringLiteral("action.redo"), QStringLiteral("Redo"), QKeySequence::Redo);

    QMenu* view = add_menu(bar, i18n, QStringLiteral("menu.view"), QStringLiteral("View"));
    m_act_dark_mode = add_entry(view, i18n, QStringLiteral("action.view.dark_mode"), QStringLiteral("Dark mode"));
    m_act_dark_mode->setCheckable(true);
    // 3. Ticked before its toggle is connected, so a build never switches the theme.
    m_act_dark_mode->setChecked(m_theme == u"dark");
    connect(m_act_dark_mode, &QAction::toggled, this,
        [this](bool on) { run_guarded("theme switch", [&] { on_toggle_dark_mode(on); }); });

    // 4. One exclusive entry per language, the current one ticked.
    QMenu* language = add_menu(bar, i18n, QStringLiteral("menu.language"), QStringLiteral("Language"));
    QStringList codes;
    if (i18n)
        run_guarded("language list", [&] { codes = i18n->available_languages(); });
    if (codes.isEmpty())
        codes = { QStringLiteral("de"), QStringLiteral("en") };
    auto* group = new QActionGroup(language);
    group->setExclusive(true);
    const QString current = i18n ? i18n->lang() : QString();
    for (const QString& code : std::as_const(codes)) {
        QString label = I18n::language_display_name(code);
        if (label.isEmpty())
            label = code.toUpper();
        QAction* entry = language->addAction(label);
        entry->setObjectName(QStringLiteral("language.") + code);
        entry->setCheckable(true);
        entry->setActionGroup(group);
        entry->setChecked(current == code);
        connect(entry, &QAction::triggered, this,
            [this, code] { run_guarded("language switch", [&] { set_language(code); }); });
    }

    QMenu* help = add_menu(bar, i18n, QStringLiteral("menu.help"), QStringLiteral("Help"));
    // What Documentation would open is not decided: the entry is shown and does nothing.
    add_entry(help, i18n, QStringLiteral("action.help.docs"), QStringLiteral("Documentation"));
    help->addSeparator();
    QAction* act_about
        = add_entry(help, i18n, QStringLiteral("action.help.about"), QStringLiteral("About Brindlemar\u2026"));

    // 5. The handlers, each behind the guard.
    auto bind = [this](QAction* action, const char* what, void (MainWindow::*handler)()) {
        connect(action, &QAction::triggered, this,
            [this, what, handler] { run_guarded(what, [&] { (this->*handler)(); }); });
    };
    bind(act_new, "new project", &MainWindow::on_file_new);
    bind(act_new_wizard, "new project with wizard", &MainWindow::on_file_new_wizard);
    bind(act_open, "open project", &MainWindow::on_file_open);
    bind(act_save, "save project", &MainWindow::on_file_save);
    bind(act_save_as, "save project as", &MainWindow::on_file_save_as);
    bind(act_folder_open, "open project folder", &MainWindow::on_project_folder_open);
    bind(act_settings, "settings", &MainWindow::on_open_settings);
    bind(m_act_undo, "undo", &MainWindow::on_undo);
    bind(m_act_redo, "redo", &MainWindow::on_redo);
    bind(act_about, "about", &MainWindow::on_about);
    connect(act_quit, &QAction::triggered, this, [this] { run_guarded("quit", [this] { close(); }); });

    // 6. The Undo and Redo states follow the current history.
    run_guarded("undo state", [this] {
        if (m_history)
            connect(m_history, &PlanHistory::changed, this, &MainWindow::sync_undo_redo_enabled, Qt::UniqueConnection);
    });
    sync_undo_redo_enabled();
}

void MainWindow::refresh_recent_menu()
{
    run_guarded("recent list", [this] {
        QMenu* menu = m_recent_menu.data();
        if (!menu)
            return;
        menu->clear();
        QStringList paths;
        if (const Json* list = find_member(m_app_cfg, "recent_projects"); list && list->is_array())
            for (const Json& entry : *list)
                if (entry.is_string())
                    paths << qtext_of(entry);
        if (paths.isEmpty()) {
            QAction* empty
                = menu->addAction(t(m_i18n.data(), QStringLiteral("menu.recent.empty"), QStringLiteral("(empty)")));
            empty->setObjectName(QStringLiteral("menu.recent.empty"));
            empty->setEnabled(false);
            return;
        }
        // In stored order; files that are gone stay listed (opening one says so).
        for (const QString& path : std::as_const(paths)) {
            QAction* entry = menu->addAction(menu_label_for_path(path));
            entry->setData(path);
            connect(entry, &QAction::triggered, this,
                [this, path] { run_guarded("open recent project", [&] { open_bm_by_path(path); }); });
        }
    });
}

void MainWindow::sync_undo_redo_enabled()
{
    run_guarded("undo state", [this] {
        if (m_act_undo)
            m_act_undo->setEnabled(m_history && m_history->can_undo());
        if (m_act_redo)
            m_act_redo->setEnabled(m_history && m_history->can_redo());
    });
}

// ---- History moves ----------------------------------------------------------------------------------------

void MainWindow::on_undo()
{
    move_in_history("undo", [](PlanHistory& history, const Json* live) { return history.undo(live); });
}

void MainWindow::on_redo()
{
    move_in_history("redo", [](PlanHistory& history, const Json* live) { return history.redo(live); });
}

void MainWindow::on_history_jump_requested(int seq)
{
    move_in_history(
        "history jump", [seq](PlanHistory& history, const Json* live) { return history.jump_to_seq(seq, live); });
}

void MainWindow::move_in_history(const char* what, const HistoryMove& move)
{
    std::optional<Json> raw;
    run_guarded(what, [&] {
        if (!m_history)
            return;
        // The entry left behind keeps what the window shows: edits that are no pastes have no entry of their
        // own, and redo must bring them back.
        const JsonPtr live = upload_live_plan();
        raw = move(*m_history, live ? live.get() : nullptr);
    });
    if (raw)
        apply_raw_snapshot(std::move(*raw));
}

void MainWindow::apply_raw_snapshot(Json raw)
{
    run_guarded("snapshot apply", [&] {
        if (!raw.is_object())
            return;
        // The model is built first: a snapshot the window cannot show must not become the plan that Save
        // writes. Building works on the snapshot's own document, which then becomes the plan document itself.
        auto doc = std::make_shared<Json>(std::move(raw));
        std::shared_ptr<PlanModel> model;
        if (!run_guarded("snapshot model", [&] { model = std::make_shared<PlanModel>(plan_model_from_raw(doc)); }))
            return;
        // The selected week stays selected when the plan landed on still has it (undo and redo keep the
        // preview where the user was).
        std::optional<WeekRef> kept;
        if (m_left)
            kept = m_left->selected_week();
        run_guarded("snapshot document", [&] { project_json().replace(doc); });
        const bool applied = apply_loaded_model(std::move(model));
        if (applied && kept && m_left && m_left->week_index().contains(kept->key)
            && (!m_left->selected_week() || m_left->selected_week()->key != kept->key))
            run_guarded("snapshot week", [&] { m_left->rebuild_phase_cards(kept->key, kept->phase_id); });
        mark_dirty();
    });
}

// ---- Theme and language -----------------------------------------------------------------------------------

void MainWindow::on_toggle_dark_mode(bool enabled)
{
    m_theme = enabled ? QStringLiteral("dark") : QStringLiteral("light");
    // The tick follows the theme also when the switch comes from code.
    run_guarded("dark mode tick", [&] {
        if (m_act_dark_mode && m_act_dark_mode->isChecked() != enabled) {
            const QSignalBlocker quiet(m_act_dark_mode);
            m_act_dark_mode->setChecked(enabled);
        }
    });
    run_guarded("theme install", [this] {
        if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
            install_app_style(app, m_theme);
    });
    const std::string theme = m_theme.toStdString();
    mutate_and_save_app_cfg([theme](Json& cfg) {
        Json* ui = find_member(cfg, "ui");
        if (!ui || !ui->is_object())
            cfg["ui"] = Json::object();
        cfg["ui"]["theme"] = theme;
    });
}

void MainWindow::set_language(const QString& code)
{
    const QString lang = py_strip(code).toLower();
    if (lang.isEmpty())
        return;
    const std::string stored = lang.toStdString();
    mutate_and_save_app_cfg([stored](Json& cfg) { cfg["language"] = stored; });
    // Loading announces the language; the window's own handler (on_language_changed) runs before this returns.
    if (m_i18n)
        m_i18n->load(lang);
}

void MainWindow::on_language_changed(const QString& lang)
{
    Q_UNUSED(lang);
    sync_window_title();
    run_guarded("menu bar", [this] { build_menu_bar(); });
    run_guarded("header texts", [this] { m_header->retranslate(); });
    run_guarded("plan panel texts", [this] {
        if (m_left)
            m_left->retranslate();
    });
    run_guarded("preview texts", [this] {
        if (m_right)
            m_right->retranslate();
    });
    // One not built yet gets its texts when it is.
    if (m_coaching_page)
        run_guarded("coaching page texts", [this] { m_coaching_page->retranslate(); });
    run_guarded("athlete page texts", [this] { m_athlete_page->retranslate(); });
    run_guarded("workflow button", [this] {
        m_btn_workflow->setText(t(m_i18n.data(), QStringLiteral("workflow.button"), QStringLiteral("Workflow")));
    });
    run_guarded("Intervals link button", [this] { m_athlete_page->refresh_intervals_link_button(); });
    run_guarded("panel widths", [this] {
        // A text set on a hidden page (a tab not shown) leaves its parents' layouts with the old sizes: they
        // measure again, so the panels' and the window's minimum take the new language at once.
        if (QWidget* content = m_scroll->widget()) {
            for (QWidget* widget : content->findChildren<QWidget*>())
                widget->updateGeometry();
            for (QLayout* layout : content->findChildren<QLayout*>())
                layout->invalidate();
        }
        fit_panel_widths();
    });
}

// ---- The two dialogs --------------------------------------------------------------------------------------

void MainWindow::show_warning_box(const QString& title, const QString& text)
{
    run_guarded("warning box", [&] {
        QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        exec_dialog(box);
    });
}

void MainWindow::on_open_settings()
{
    run_guarded(
        "settings dialog",
        [this] {
            SettingsDialog dialog(m_i18n.data(), m_app_cfg, this);
            exec_dialog(dialog);
        },
        [this](const QString& error) {
            show_warning_box(
                t(m_i18n.data(), QStringLiteral("dialogs.settings_open_failed.title"), QStringLiteral("Einstellungen")),
                t(m_i18n.data(), QStringLiteral("dialogs.settings_open_failed.body_fmt"),
                    QStringLiteral("Einstellungen konnten nicht geöffnet werden:\n{error}"),
                    { { QStringLiteral("error"), error } }));
        });
}

void MainWindow::on_about()
{
    run_guarded(
        "about dialog",
        [this] {
            QDialog dialog(this);
            dialog.setObjectName(QStringLiteral("AboutDialog"));
            dialog.setProperty("page", QStringLiteral("true"));
            dialog.setAttribute(Qt::WA_StyledBackground, true);
            dialog.setWindowTitle(
                t(m_i18n.data(), QStringLiteral("action.help.about"), QStringLiteral("About Brindlemar\u2026")));
            auto* layout = new QVBoxLayout(&dialog);
            layout->setContentsMargins(12, 12, 12, 12);
            auto* about = new AboutTab(&dialog, m_i18n.data());
            layout->addWidget(about);
            // The view shows its few lines whole, at a width that reads well.
            if (auto* browser = about->findChild<QTextBrowser*>()) {
                constexpr int kTextWidth = 480;
                // Measured on a copy: the view's own document is laid out to the view's current size.
                const std::unique_ptr<QTextDocument> copy(browser->document()->clone());
                copy->setTextWidth(kTextWidth);
                const int text_height = int(std::ceil(copy->size().height()));
                const QMargins frame = browser->contentsMargins();
                browser->setMinimumSize(kTextWidth + frame.left() + frame.right() + 24,
                    text_height + frame.top() + frame.bottom() + 24);
            }
            // A way out besides Escape, as the settings dialog has.
            auto* buttons = new QHBoxLayout;
            buttons->addStretch(1);
            auto* close = new GhostButton(t(m_i18n.data(), QStringLiteral("common.close"), QStringLiteral("Schließen")), &dialog);
            buttons->addWidget(close);
            layout->addLayout(buttons);
            connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
            // As large as its content, no larger: the About view is a few lines.
            dialog.adjustSize();
            exec_dialog(dialog);
        },
        [this](const QString& error) {
            show_warning_box(
                t(m_i18n.data(), QStringLiteral("dialogs.about_open_failed.title"), QStringLiteral("About")),
                t(m_i18n.data(), QStringLiteral("dialogs.about_open_failed.body_fmt"),
                    QStringLiteral("Could not open About:\n{error}"), { { QStringLiteral("error"), error } }));
        });
}

} // namespace bm

// The GUI start of the program: from the argument list the start-up leaves to the running event loop with the
// main window. Split from the window's own code; the declarations are in brindlemar_app.h.
#include "gui/shell/brindlemar_app.h"

#include "core/base/app_logger.h"
#include "core/base/data_dirs.h"
#include "core/base/i18n.h"
#include "core/plan/json_io.h"
#include "core/settings/app_config.h"
#include "gui/kit/app_style.h"
#include "gui/kit/brindlemar_assets.h"
#include "gui/kit/cursor_policy.h"
#include "gui/kit/dialogs.h"
#include "gui/kit/kit_helpers.h"
#include "gui/kit/toolkit_translations.h"
#include "gui/settings/disclaimer_dialog.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <QRegularExpression>
#include <QSplashScreen>
#include <QTimer>

#include <cstring>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>
#include <utility>

#ifdef BRINDLEMAR_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

namespace bm {

namespace {

const char* const RESET_DISCLAIMER_FLAG = "--reset-disclaimer";
const char* const ICON_ASSET = "assets/app.ico";
const char* const SPLASH_ASSET = "assets/brindlemar_splash.png";

// A flag of the settings' `ui` section by the settings page's rule: a stored value counts by its truth,
// a missing one (or a missing section) is `fallback`.
bool ui_flag(const Json& cfg, std::string_view key, bool fallback) noexcept
{
    const Json* ui = find_object(cfg, "ui");
    const Json* value = ui ? find_member(*ui, key) : nullptr;
    return value ? is_truthy(value) : fallback;
}

QString true_false(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

// Removes every --reset-disclaimer from the argument list in place (the program path stays first); true when
// there was one.
bool strip_reset_disclaimer(int& argc, char** argv)
{
    bool found = false;
    int kept = argc > 0 ? 1 : 0;
    for (int i = kept; i < argc; ++i) {
        if (argv[i] && std::strcmp(argv[i], RESET_DISCLAIMER_FLAG) == 0) {
            found = true;
            continue;
        }
        argv[kept++] = argv[i];
    }
    for (int i = kept; i < argc; ++i)
        argv[i] = nullptr;
    argc = kept;
    return found;
}

// The plan named first on the command line: bound as the plan document when it is an existing file named
// trainingsplan.json in any letter case, its model then built over the document just bound (one live
// document); any other plan file shown unbound. Every failure gives no model.
std::shared_ptr<PlanModel> plan_model_of_argument(int argc, char** argv)
{
    if (argc < 2 || !argv[1])
        return nullptr;
    const QString raw = QString::fromLocal8Bit(argv[1]);
    if (is_blank_text(raw))
        return nullptr;
    const QString path = py_strip(raw);
    const QFileInfo info(path);

    bool bound = false;
    if (info.exists() && info.fileName().toLower() == QLatin1String(TRAININGSPLAN_FILENAME)) {
        const QString folder = info.absolutePath();
        try {
            set_project_files(folder, path);
            bound = true;
        } catch (...) {
            try {
                set_project_root(folder);
                bound = true;
            } catch (...) {
            }
        }
    }
    try {
        if (bound)
            return std::make_shared<PlanModel>(plan_model_from_raw(project_json().as_dict()));
        return std::make_shared<PlanModel>(load_plan(path));
    } catch (...) {
        return nullptr;
    }
}

QIcon application_icon() noexcept
{
    try {
        // The same shared icon as the header's logo: the file is read once.
        const QIcon icon = asset_file_icon(QLatin1String(ICON_ASSET));
        if (icon.isNull() || icon.availableSizes().isEmpty())
            return {};
        return icon;
    } catch (...) {
        return {};
    }
}

// The codes of the translation tables in `base_dir`/i18n (file names without ".json", lower-cased).
QStringList table_codes(const QString& base_dir)
{
    QStringList codes;
    const QDir dir(base_dir + QStringLiteral("/i18n"));
    for (const QString& name : dir.entryList({ QStringLiteral("*.json") }, QDir::Files)) {
        const QString code = py_strip(name.chopped(5)).toLower();
        if (!code.isEmpty() && !codes.contains(code))
            codes.append(code);
    }
    return codes;
}

// The disclaimer gate. Returns the exit code that ends the start (0 declined, 1 failed), or none when the gate
// is passed; an acceptance is written into a fresh read of the settings and into `cfg`, which the main window
// receives. `cfg_was_read` says whether `cfg` is the settings as read or only the empty stand-in.
std::optional<int> run_disclaimer_gate(
    Json& cfg, bool cfg_was_read, const I18n* i18n, const std::function<void()>& before_dialog) noexcept
{
    try {
        if (ui_flag(cfg, "hide_disclaimer", false)) {
            log_message(QStringLiteral("[disclaimer] skipped (ui.hide_disclaimer=true)"));
            return std::nullopt;
        }
        bool accepted = false;
        try {
            accepted = is_disclaimer_accepted();
        } catch (...) {
        }
        log_message(QStringLiteral("[disclaimer] accepted=") + true_false(accepted));
        if (accepted)
            return std::nullopt;

        before_dialog();
        const bool ok = ensure_disclaimer_accepted(nullptr, QStringLiteral("Brindlemar"), i18n);
        log_message(QStringLiteral("[disclaimer] shown -> ok=") + true_false(ok));
        if (!ok)
            return 0;

        const auto hide = [](Json& doc) { ensure_object(doc, "ui")["hide_disclaimer"] = true; };
        try {
            mutate_app_config(hide);
        } catch (...) {
            // The fresh read failed (or its save): the settings of this start stand in for it. The empty
            // stand-in of a start that could not read them is never written over the user's file.
            if (cfg_was_read) {
                try {
                    Json doc = cfg;
                    hide(doc);
                    save_app_config(doc);
                } catch (...) {
                }
            }
        }
        hide(cfg);
        return std::nullopt;
    } catch (...) {
        try {
            const ExceptionInfo failure = current_exception_info();
            log_message(QStringLiteral("[disclaimer] ERROR: ") + failure.kind + QStringLiteral(": ") + failure.text);
            before_dialog();
            QMessageBox box(QMessageBox::Critical,
                t(i18n, QStringLiteral("disclaimer.error.title"),
                    QStringLiteral("Disclaimer konnte nicht angezeigt werden")),
                t(i18n, QStringLiteral("disclaimer.error.body"),
                    QStringLiteral("Der Disclaimer konnte nicht geladen/angezeigt werden.\n\n"
                                   "Aus Sicherheitsgründen wird die Anwendung beendet.\n"
                                   "Bitte prüfe die Logdatei für Details.")),
                QMessageBox::Ok);
            box.setTextFormat(Qt::PlainText);
            exec_dialog(box);
        } catch (...) {
        }
        return 1;
    }
}

// Reading the font configuration (its files parsed, its caches mapped) is the largest part of the first text's
// cost; a worker does it while the application object, the settings and the style are made, and the first
// label finds it ready. Qt asks the same library, which keeps one configuration per process.
class FontConfigWarmUp {
public:
    FontConfigWarmUp() noexcept
    {
#ifdef BRINDLEMAR_FONTCONFIG
        try {
            m_worker = std::thread([] { FcInit(); });
        } catch (...) {
            // Qt reads it itself when it first needs it.
        }
#endif
    }
    ~FontConfigWarmUp() { wait(); }
    FontConfigWarmUp(const FontConfigWarmUp&) = delete;
    FontConfigWarmUp& operator=(const FontConfigWarmUp&) = delete;

    // Before the first text: else both would read it.
    void wait() noexcept
    {
        if (m_worker.joinable())
            m_worker.join();
    }

private:
    std::thread m_worker;
};

// One run of the GUI start: what it keeps for the life of the event loop, and the rest of the start that runs
// from the event loop once the splash has had its time.
class GuiStartRun {
public:
    explicit GuiStartRun(const GuiStartHooks& hooks)
        : m_hooks(hooks)
    {
    }
    ~GuiStartRun()
    {
        // The window goes before the translations it was given.
        m_window.reset();
        m_i18n.reset();
        m_splash.reset();
    }
    GuiStartRun(const GuiStartRun&) = delete;
    GuiStartRun& operator=(const GuiStartRun&) = delete;

    void stage(const char* name) const
    {
        if (m_hooks.stage_done)
            m_hooks.stage_done(name);
    }

    std::shared_ptr<PlanModel> model;
    FontConfigWarmUp* fonts = nullptr;
    QIcon icon;
    QString default_lang;
    // The start language's table, read on a worker from the settings read on (step 11).
    std::future<I18n::Table> language_table;
    Json cfg = Json::object();
    bool cfg_was_read = false;

    // The rest of step 6: the program's icon, decoded on a worker since, is set before the first window shows
    // (the splash, the gate's dialogs or the main window, which its header's logo builds first).
    void set_application_icon() noexcept
    {
        if (m_icon_set)
            return;
        m_icon_set = true;
        icon = application_icon();
        if (!icon.isNull())
            QApplication::setWindowIcon(icon);
    }

    void show_splash() noexcept
    {
        set_application_icon();
        try {
            const QString path = asset_path(QLatin1String(SPLASH_ASSET));
            if (!QFileInfo::exists(path))
                return;
            const QPixmap picture(path);
            if (picture.isNull())
                return;
            auto splash = std::make_unique<QSplashScreen>(picture, Qt::WindowStaysOnTopHint);
            splash->show();
            QCoreApplication::processEvents();
            m_splash = std::move(splash);
            if (m_hooks.splash_shown)
                m_hooks.splash_shown(*m_splash);
        } catch (...) {
            m_splash.reset();
        }
    }

    bool has_splash() const noexcept { return m_splash != nullptr; }

    // Runs from a single-shot timer inside the event loop: no exception may leave it, and every end hands its
    // exit code to the loop.
    void proceed_after_splash() noexcept
    {
        try {
            if (m_splash) {
                m_splash->close();
                m_splash.reset();
            }
        } catch (...) {
            m_splash.reset();
        }
        if (fonts)
            fonts->wait();

        try {
            const QString base = I18n::default_base_dir();
            if (language_table.valid())
                m_i18n = std::make_unique<I18n>(base, language_table.get());
            else
                m_i18n = std::make_unique<I18n>(base, choose_start_language(cfg, table_codes(base), default_lang));
        } catch (...) {
        }
        try {
            // The gate's buttons already speak the chosen language, and every later switch follows.
            m_toolkit = std::make_unique<ToolkitTranslations>();
            m_toolkit->follow(m_i18n.get());
        } catch (...) {
        }
        stage("language");

        if (const std::optional<int> end
            = run_disclaimer_gate(cfg, cfg_was_read, m_i18n.get(), [this] { set_application_icon(); })) {
            QCoreApplication::exit(*end);
            return;
        }
        stage("gate");

        try {
            m_window = m_hooks.make_window ? m_hooks.make_window(model, m_i18n.get(), cfg)
                                           : std::make_unique<MainWindow>(model, m_i18n.get(), cfg);
            if (!m_window)
                throw std::runtime_error("no main window was built");
            set_application_icon();
            if (!icon.isNull())
                m_window->setWindowIcon(icon);
            m_window->show();
            stage("window");
            if (m_hooks.window_shown)
                m_hooks.window_shown(*m_window);
        } catch (...) {
            // An exception must not cross the event loop, and a start without its window must not keep
            // running: the failure is logged as unhandled and the program ends.
            const ExceptionInfo failure = current_exception_info();
            log_crash_exception(failure.kind, failure.text);
            m_window.reset();
            QCoreApplication::exit(1);
        }
    }

private:
    const GuiStartHooks& m_hooks;
    std::unique_ptr<QSplashScreen> m_splash;
    std::unique_ptr<I18n> m_i18n;
    std::unique_ptr<ToolkitTranslations> m_toolkit;
    std::unique_ptr<MainWindow> m_window;
    bool m_icon_set = false;
};

int run_gui_start_steps(int& argc, char** argv, const GuiStartHooks& hooks)
{
    FontConfigWarmUp fonts;

    // 1. The GUI start may run without the process start-up, which switches the legacy root pointer off too.
    if (!qEnvironmentVariableIsSet("BRINDLEMAR_DISABLE_ROOT_POINTER"))
        qputenv("BRINDLEMAR_DISABLE_ROOT_POINTER", "1");

    // 2.
    const bool reset_disclaimer = strip_reset_disclaimer(argc, argv);

    // 3.
    std::shared_ptr<PlanModel> model = plan_model_of_argument(argc, argv);
    if (!model)
        model = std::make_shared<PlanModel>(create_empty_plan_model());
    if (hooks.stage_done)
        hooks.stage_done("plan");

    // 4. The application object that exists (a test's), else the program's own.
    std::unique_ptr<QApplication> own_app;
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) {
        if (QCoreApplication::instance())
            throw std::logic_error("the application object is no QApplication");
        own_app = std::make_unique<QApplication>(argc, argv);
        app = own_app.get();
    }
    GuiStartRun run(hooks);
    run.model = std::move(model);
    run.fonts = &fonts;
    run.stage("application");

    // 5.
    try {
        install_hand_cursor_policy(app);
    } catch (...) {
    }

    // 6. Decoded on a worker while the settings and the style are read; set before the first window shows.
    prefetch_asset_file_icon(QLatin1String(ICON_ASSET));

    // 7.
    try {
        QLocale::setDefault(QLocale::system());
    } catch (...) {
    }

    // 8. The per-user store of the disclaimer's acceptance is found by these names.
    try {
        QCoreApplication::setOrganizationName(QLatin1String(ORGANIZATION_NAME));
        QCoreApplication::setOrganizationDomain(QLatin1String(ORGANIZATION_DOMAIN));
        QCoreApplication::setApplicationName(QLatin1String(APPLICATION_NAME));
    } catch (...) {
    }

    // 9.
    if (reset_disclaimer)
        reset_disclaimer_acceptance();

    // 10.
    run.default_lang = is_os_language_german() ? QStringLiteral("de") : QStringLiteral("en");

    // 11.
    try {
        Json cfg = load_app_config();
        if (cfg.is_object()) {
            run.cfg = std::move(cfg);
            run.cfg_was_read = true;
        }
    } catch (...) {
    }
    try {
        const QString base = I18n::default_base_dir();
        run.language_table = std::async(std::launch::async, &I18n::read_language_table, base,
            choose_start_language(run.cfg, table_codes(base), run.default_lang));
    } catch (...) {
        // The translations read it themselves.
    }
    run.stage("settings");

    // 12.
    const Json* ui = find_object(run.cfg, "ui");
    const QString theme = ui ? py_strip(member_qtext(*ui, "theme")).toLower() : QString();
    install_app_style(app, theme == u"dark" ? QStringLiteral("dark") : QStringLiteral("light"));
    run.stage("style");

    // 13.
    if (ui_flag(run.cfg, "show_splash", true))
        run.show_splash();
    run.stage("splash");

    // 14. Without a splash the rest runs at the first turn of the event loop. A precise timer: a coarse one may
    // fire 5 % early, and the splash's time is a minimum.
    QObject context;
    QTimer::singleShot(
        run.has_splash() ? SPLASH_MIN_MS : 0, Qt::PreciseTimer, &context, [&run] { run.proceed_after_splash(); });

    // 15.
    return QApplication::exec();
}

} // namespace

bool is_os_language_german(const QLocale& locale)
{
    const QLocale::Language language = locale.language();
    if (language == QLocale::German)
        return true;
    if (language == QLocale::AnyLanguage || language == QLocale::C)
        return locale.name().toLower().startsWith(QLatin1String("de"));
    return false;
}

QString choose_start_language(const Json& cfg, const QStringList& available, const QString& default_lang)
{
    const Json* stored = find_member(cfg, "language");
    QString code = stored ? py_strip(qtext_of(*stored)).toLower() : QString();
    code.replace(QLatin1Char('-'), QLatin1Char('_'));
    code = code.section(QLatin1Char('_'), 0, 0);
    if (!code.isEmpty() && available.contains(code))
        return code;
    return default_lang;
}

int run_gui_start(int& argc, char** argv, const GuiStartHooks& hooks)
{
    try {
        return run_gui_start_steps(argc, argv, hooks);
    } catch (...) {
        // What no step of the start settles itself ends it as an unhandled failure would, with its record.
        const ExceptionInfo failure = current_exception_info();
        log_crash_exception(failure.kind, failure.text);
        return 1;
    }
}

int main(int& argc, char** argv) { return run_gui_start(argc, argv); }

} // namespace bm

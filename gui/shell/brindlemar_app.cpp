/*
 * Builds the main window and moves data between its header, its plan panels, its coaching and
 * athlete pages and the settings. A plan travels as a shared PlanModel: build_panels makes a
 * connected pair of panels, place_panels swaps it into the splitter, and apply_loaded_model wraps
 * both and puts the header back when a step fails. Edits come back as signals that set the dirty
 * flag and, for the plan, reload the header. Steps that may fail run through run_guarded, whose
 * result tells whether they went through. The constructor's order matters: history before header,
 * header and stack before the athlete widgets are mounted, and the page-change connection after
 * the pages are in.
 */
#include "gui/shell/brindlemar_app.h"

#include "core/settings/app_config.h"
#include "core/base/app_logger.h"
#include "core/intervals/intervals_upload.h"
#include "core/plan/json_io.h"
#include "core/plan/plan_history.h"
#include "gui/kit/action_guard.h"
#include "gui/kit/brindlemar_assets.h"
#include "gui/kit/brindlemar_typography.h"
#include "gui/coaching/coaching_page.h"
#include "gui/shell/toasts.h"
#include "gui/kit/ui_primitives.h"
#include "gui/shell/window_placement.h"
#include "gui/shell/workflow_preview.h"

#include <QColor>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenuBar>
#include <QMetaObject>
#include <QMoveEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <iostream>
#include <utility>

namespace bm {

namespace {

const QString kChevronCollapsed = QStringLiteral("assets/chevron-down-muted-light.svg");
const QString kChevronOpen = QStringLiteral("assets/chevron-up.svg");
// Used both for rendering the drawing and as the button's icon size, so the icon is not scaled a
// second time.
constexpr int kChevronIconSize = 14;

// A chevron's icon: the drawing tinted slate at alpha 190, sharp at the primary screen's ratio; the plain file
// when the drawing cannot be rendered.
QIcon chevron_icon(const QString& rel_path)
{
    QColor tint(QStringLiteral("#64748B"));
    tint.setAlpha(190);
    const QPixmap pixmap = render_svg_asset(rel_path, kChevronIconSize, tint);
    if (!pixmap.isNull())
        return QIcon(pixmap);
    return QIcon(asset_path(rel_path));
}

// Holds no state of its own: its click is passed to the workflow button, and set_banner_open
// changes its icon. It starts with the collapsed drawing because the banner starts hidden, and it
// takes no focus, so a click leaves the keyboard where it was.
QToolButton* make_chevron(QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setAutoRaise(true);
    button->setProperty("variant", QStringLiteral("eyebrow"));
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(kChevronIconSize, kChevronIconSize));
    button->setFixedSize(22, 18);
    button->setIcon(chevron_icon(kChevronCollapsed));
    return button;
}

QFrame* make_hairline(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setProperty("role", QStringLiteral("eyebrowLine"));
    line->setFixedHeight(1);
    line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return line;
}

// The settings as the window keeps them: the caller's document when it is an object, else read now.
Json settings_copy(std::optional<Json> given)
{
    // A given document that is null, an array or a plain value is ignored like a missing one, and
    // the file is read instead.
    if (given && given->is_object())
        return std::move(*given);
    // The window must come up even without settings: a failed read is logged and gives an empty
    // object, as does a file whose content is no object.
    try {
        Json cfg = load_app_config();
        if (cfg.is_object())
            return cfg;
    } catch (const std::exception& e) {
        log_message(
            QStringLiteral("[ui] settings could not be read: %1").arg(QString::fromUtf8(e.what())), LogLevel::Warning);
    }
    return Json::object();
}

// Everything that is not clearly dark is light: " Dark " gives "dark", while "black", a number or
// a missing entry gives "light".
QString theme_of(const Json& cfg)
{
    const Json* theme = find_path(cfg, { "ui", "theme" });
    if (theme && theme->is_string() && py_strip(qtext_of(*theme)).toLower() == u"dark")
        return QStringLiteral("dark");
    return QStringLiteral("light");
}

} // namespace

// A project named "Marathon" gives "Brindlemar – Marathon" for the app name "Brindlemar". Without
// a project, with a manifest that is no object, or with a blank name, the app name stands alone
// and no dash is left hanging.
QString window_title_for(const QString& app_name, const BrindlemarProject* project)
{
    if (!project)
        return app_name;
    const QString name = project->manifest.is_object() ? member_trimmed(project->manifest, "project_name") : QString();
    if (name.isEmpty())
        return app_name;
    return app_name + QStringLiteral(" \u2013 ") + name;
}

QString bare_class_name(const QObject* object)
{
    if (!object)
        return {};
    const QString name = QString::fromLatin1(object->metaObject()->className());
    // "bm::CoachingPage" has its last "::" at 2, so the name is cut from 4 on and "CoachingPage"
    // remains. A class outside any namespace, such as QWidget, keeps its whole name.
    const qsizetype cut = name.lastIndexOf(QLatin1String("::"));
    return cut < 0 ? name : name.mid(cut + 2);
}

// ---- Construction -----------------------------------------------------------------------------------------

MainWindow::MainWindow(std::shared_ptr<PlanModel> model, I18n* i18n, std::optional<Json> app_cfg, QWidget* parent)
    : QMainWindow(parent)
    , m_model(model ? std::move(model) : std::make_shared<PlanModel>(create_empty_plan_model()))
    , m_i18n(i18n)
    , m_app_cfg(settings_copy(std::move(app_cfg)))
{
    // 2. The history starts with the shown plan as its "Initial" entry.
    m_history = new PlanHistory(HISTORY_LIMIT, this);
    run_guarded("history start", [this] {
        // A model without a raw document gives the history no first entry.
        if (m_model->raw)
            m_history->ensure_initialized(*m_model->raw);
    });

    // 3.
    m_theme = theme_of(m_app_cfg);

    // 4.
    run_guarded("menu bar", [this] { build_menu_bar(); });
    sync_window_title();
    resize(1400, 860);
    // Made before the window is first shown, since showEvent and moveEvent hand their work on to
    // it.
    m_placement = new WindowPlacement(this, [this](const QString& line) { debug_print(line); });
    if (i18n)
        connect(i18n, &I18n::languageChanged, this,
            [this](const QString& lang) { run_guarded("language change", [&] { on_language_changed(lang); }); });

    // 5. The toast host floats over everything, outside every layout.
    auto* central = new QWidget(this);
    auto* root = new QVBoxLayout(central);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    setCentralWidget(central);
    m_toasts = new ToastStack(this, i18n);

    m_scroll = new QScrollArea(central);
    m_scroll->setObjectName(QStringLiteral("MainScroll"));
    m_scroll->setWidgetResizable(true);
    // With no horizontal bar, content wider than the window could not be reached;
    // update_minimum_size therefore keeps the window wide enough for it.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    content->setProperty("transparentBg", QStringLiteral("true"));
    content->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto* content_layout = new QVBoxLayout(content);
    content_layout->setContentsMargins(18, 18, 18, 18);
    content_layout->setSpacing(14);
    // Every part below is built in its final place: a subtree built apart and moved in afterwards has its style
    // worked out once more, widget by widget, which costs the start as much as building it.
    m_scroll->setWidget(content);
    root->addWidget(m_scroll, 1);
    // A changed layout of the content (a language, a plan, a page built late) may change the window's minimum.
    content->installEventFilter(this);

    // 6.
    m_header = new HeaderWidget(m_model, i18n, content, m_history);
    m_header->bind_history(m_history);
    content_layout->addWidget(m_header);
    connect_header_commands();

    // 7. The page buttons; the stack's page change moves their tick (step 12).
    const std::array<QPushButton*, 3> navs = { m_header->btn_plan(), m_header->btn_coach(), m_header->btn_athlete() };
    // The position in the array is the page's index in the stack: 0 plan, 1 coaching, 2 athlete. A
    // new order here needs the same order of the addWidget calls below. Each button has its own
    // guard, so one that fails does not take the others with it.
    for (int i = 0; i < int(navs.size()); ++i) {
        run_guarded("page button", [&] {
            navs[std::size_t(i)]->setCheckable(true);
            connect(navs[std::size_t(i)], &QPushButton::clicked, this,
                [this, i] { run_guarded("page button", [&] { on_nav_clicked(i); }); });
        });
    }

    // 11. (first, so that the stack and its pages are built in it)
    auto* below = new QWidget(content);
    below->setObjectName(QStringLiteral("BelowHeader"));
    below->setProperty("transparentBg", QStringLiteral("true"));
    auto* below_layout = new QVBoxLayout(below);
    below_layout->setContentsMargins(0, 0, 0, 0);
    below_layout->setSpacing(0);
    m_stack = new QStackedWidget(below);

    // 8. Into the stack before it is filled: the stack shows its first page at once, and an empty page is
    // shown without measuring what it will hold.
    auto* plan_page = new QWidget(m_stack);
    m_stack->addWidget(plan_page);
    build_plan_page(plan_page);

    // 9. The coaching page is built when first shown: the first window does not need it. The athlete page is
    // made at once with only the widgets the header holds from the start (step 10); its frame and form wait for
    // its first show.
    m_coaching_placeholder = new QWidget(m_stack);
    m_athlete_page = new AthletePage(m_stack, i18n);
    // The placeholder holds index 1, so the athlete page gets index 2 from the start and keeps it
    // when the real coaching page moves in.
    m_stack->addWidget(m_coaching_placeholder);
    m_stack->addWidget(m_athlete_page);
    // Changes on the athlete page only mark the project as dirty; unlike changes in the plan
    // panels they do not reload the header.
    run_guarded("athlete page changes",
        [this] { connect(m_athlete_page, &AthletePage::changed, this, &MainWindow::mark_dirty); });

    // 10. The athlete page keeps owning and updating what the header shows.
    mount_athlete_widgets();

    below_layout->addWidget(m_stack, 1);
    content_layout->addWidget(below, 1);

    // 12.
    connect(m_stack, &QStackedWidget::currentChanged, this,
        [this](int idx) { run_guarded("page change", [&] { on_stack_changed(idx); }); });

    // 13.
    if (!run_guarded("page buttons", [this] { m_header->set_active_nav(0); }))
        run_guarded("page buttons", [this] { m_header->btn_coach()->setChecked(false); });
    // The stack made its first page current when it was added, before the connection above
    // existed. This call then changes nothing and sends no signal, which is why the button's tick
    // is set separately.
    m_stack->setCurrentIndex(0);

    // 14.
    update_project_dependent_ui();

    // 15.
    setProperty("page", true);
    setAutoFillBackground(true);

    // 16.
    run_guarded("upload launcher", [this] { setup_upload_launcher(); });
}

// The quit signal may have run the same step already, so an ordinary shutdown can come through
// here a second time. It runs in this destructor because the window's members still exist at this
// point.
MainWindow::~MainWindow()
{
    // No upload thread outlives the window, and no id it obtained is lost.
    run_guarded("upload at close", [this] { finish_upload_for_quit(); });
}

void MainWindow::connect_header_commands()
{
    // Each command has two guards: the outer one covers making the connection, the inner one,
    // where there is one, the handler when the signal arrives later. A connection that fails
    // leaves the other commands working.
    run_guarded("plan meta changes",
        [this] { connect(m_header, &HeaderWidget::plan_meta_changed, this, &MainWindow::on_plan_document_changed); });
    run_guarded("history jump", [this] {
        connect(m_header, &HeaderWidget::history_jump_requested, this,
            [this](int seq) { run_guarded("history jump", [&] { on_history_jump_requested(seq); }); });
    });
    run_guarded("upload button", [this] {
        connect(
            m_header, &HeaderWidget::upload_clicked, this, [this] { run_guarded("upload", [this] { on_upload(); }); });
        connect(m_header, &HeaderWidget::upload_cancel_clicked, this,
            [this] { run_guarded("upload cancel", [this] { on_cancel_upload(); }); });
    });
}

void MainWindow::setup_upload_launcher()
{
    // Emitted on the upload thread, so it arrives queued.
    connect(this, &MainWindow::uploadProgress, this, &MainWindow::on_upload_progress);
    // Finishes the upload while the event loop's owner is still alive; without an application
    // object only the destructor does this.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this,
            [this] { run_guarded("upload at quit", [this] { finish_upload_for_quit(); }); });
}

void MainWindow::mount_athlete_widgets()
{
    // Needs the header and the athlete page to exist already. The link widgets and the picker are
    // mounted under separate guards, so one group can fail without the other.
    run_guarded("Intervals link widgets", [this] {
        m_header->attach_intervals_lock_widgets(
            m_athlete_page->btn_link_intervals(), m_athlete_page->lbl_intervals_bound_athlete_id());
    });
    run_guarded("athlete picker widgets", [this] {
        if (!m_athlete_page->header_athlete_form())
            return;
        m_header->attach_athlete_picker_widgets(m_athlete_page->lbl_plan_for(), m_athlete_page->header_athlete_form(),
            m_athlete_page->lbl_intervals_profile_image());
    });
}

// ---- The plan page ----------------------------------------------------------------------------------------

void MainWindow::build_plan_page(QWidget* page)
{
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    layout->addWidget(build_workflow_row(page));
    m_banner = build_workflow_banner(page);
    layout->addWidget(m_banner);

    m_tp_splitter = new QSplitter(Qt::Horizontal, page);
    // Dragging the divider cannot squeeze a panel to nothing; it stops at the minimum widths that
    // fit_panel_widths sets.
    m_tp_splitter->setChildrenCollapsible(false);
    m_tp_splitter->setOpaqueResize(true);
    m_tp_splitter->setHandleWidth(8);
    layout->addWidget(m_tp_splitter, 1);
    // Last, because the panels go into the splitter made above. If they cannot be built, the
    // failure is reported, the splitter stays empty and the rest of the page still works.
    install_panels(m_model);
}

QWidget* MainWindow::build_workflow_row(QWidget* parent)
{
    auto* row_widget = new QWidget(parent);
    row_widget->setProperty("transparentBg", QStringLiteral("true"));
    auto* row = new QHBoxLayout(row_widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    auto* centre = new QWidget(row_widget);
    centre->setProperty("transparentBg", QStringLiteral("true"));
    auto* centre_layout = new QHBoxLayout(centre);
    centre_layout->setContentsMargins(0, 0, 0, 0);
    centre_layout->setSpacing(6);
    m_chevron_left = make_chevron(centre);
    m_btn_workflow = new QToolButton(centre);
    m_btn_workflow->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_btn_workflow->setAutoRaise(true);
    m_btn_workflow->setProperty("variant", QStringLiteral("eyebrow"));
    // The button's checked state is the one record of whether the banner is open. It is set to
    // closed before the connection below is made, so this raises no signal.
    m_btn_workflow->setCheckable(true);
    m_btn_workflow->setChecked(false);
    m_btn_workflow->setText(t(m_i18n.data(), QStringLiteral("workflow.button"), QStringLiteral("Workflow")));
    m_btn_workflow->setFocusPolicy(Qt::NoFocus);
    m_btn_workflow->setCursor(Qt::PointingHandCursor);
    m_chevron_right = make_chevron(centre);
    centre_layout->addWidget(m_chevron_left);
    centre_layout->addWidget(m_btn_workflow);
    centre_layout->addWidget(m_chevron_right);

    // The same stretch on both sides, and none for the middle, keeps the button centred at any
    // width.
    row->addWidget(make_hairline(row_widget), 1, Qt::AlignVCenter);
    row->addWidget(centre, 0, Qt::AlignVCenter);
    row->addWidget(make_hairline(row_widget), 1, Qt::AlignVCenter);

    // A click on a chevron toggles the button, the button emits toggled, and set_banner_open then
    // shows or hides the banner. All three controls take this one path and cannot disagree.
    for (QToolButton* chevron : { m_chevron_left, m_chevron_right })
        connect(chevron, &QToolButton::clicked, this,
            [this] { run_guarded("workflow toggle", [this] { m_btn_workflow->toggle(); }); });
    connect(m_btn_workflow, &QToolButton::toggled, this,
        [this](bool open) { run_guarded("workflow banner", [&] { set_banner_open(open); }); });
    return row_widget;
}

QFrame* MainWindow::build_workflow_banner(QWidget* parent)
{
    auto* banner = new QFrame(parent);
    banner->setProperty("transparentBg", QStringLiteral("true"));
    // A style without a selector also applies to the children, so the scroll area or label put in
    // later is transparent and without a border too.
    banner->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    banner->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    banner->setMinimumHeight(140);
    // Hidden explicitly; otherwise it would appear together with its parent.
    banner->hide();
    auto* layout = new QVBoxLayout(banner);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(8);
    return banner;
}

// The banner starts closed: its graphic is made when it first opens.
void MainWindow::fill_workflow_banner()
{
    // Set by the fallback label as well, so a graphic that failed once is not tried again at every
    // opening.
    if (m_workflow_graphic)
        return;
    QFrame* banner = m_banner;
    // The cast relies on build_workflow_banner having given the banner a QVBoxLayout; a change of
    // the layout there has to be made here too.
    auto* layout = static_cast<QVBoxLayout*>(banner->layout());
    const bool built = run_guarded("workflow graphic", [&] {
        // Until release() hands the graphic to the scroll area, the unique_ptr frees it should a
        // step in between throw.
        auto graphic = std::make_unique<WorkflowPreviewWidget>(std::vector<WorkflowStep> {}, 34, 150, m_i18n.data());
        graphic->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // Sized by hand because the scroll area does not resize its widget. The graphic keeps its
        // full width and is scrolled when the window is narrower.
        graphic->resize(graphic->sizeHint());

        auto* scroll = new QScrollArea(banner);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(false);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setSizeAdjustPolicy(QAbstractScrollArea::AdjustIgnored);
        scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        scroll->setMinimumWidth(0);
        scroll->setProperty("transparentBg", QStringLiteral("true"));
        scroll->viewport()->setProperty("transparentBg", QStringLiteral("true"));
        // Room for the graphic and, in a narrow window, the scroll bar below it, so the bar never covers it.
        scroll->setFixedHeight(graphic->height() + scroll->horizontalScrollBar()->sizeHint().height());
        m_workflow_graphic = graphic.get();
        scroll->setWidget(graphic.release());
        layout->addWidget(scroll, 1);
    });
    if (!built) {
        auto* label = new QLabel(QStringLiteral("Workflow Grafik"), banner);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        set_typo(label, TYPO_MUTED);
        m_workflow_graphic = label;
        layout->addWidget(label, 1);
    }
}

void MainWindow::set_banner_open(bool open)
{
    // Filled before it is shown, so the banner opens with its content in place.
    if (open)
        fill_workflow_banner();
    m_banner->setVisible(open);
    const QIcon icon = chevron_icon(open ? kChevronOpen : kChevronCollapsed);
    m_chevron_left->setIcon(icon);
    m_chevron_right->setIcon(icon);
}

// ---- Plan panels and the model apply ----------------------------------------------------------------------

void MainWindow::report_plan_view_failure(const QString& error)
{
    show_toast(t(m_i18n.data(), QStringLiteral("toast.plan_view_failed"),
                   QStringLiteral("Konnte Trainingsplan-Ansicht nicht erstellen: {err}"),
                   { { QStringLiteral("err"), error } }),
        3000, QStringLiteral("error"));
}

bool MainWindow::install_panels(const std::shared_ptr<PlanModel>& model)
{
    // Builds and places in one go, with no way back for the header; apply_loaded_model takes the
    // same two steps with a rollback. When building fails, nothing is placed.
    std::optional<PanelPair> pair = build_panels(model);
    return pair && place_panels(*pair);
}

void MainWindow::fit_panel_widths()
{
    // Lets the minimum shrink as well as grow: a panel whose content became narrower gives the
    // width back, down to PANEL_MIN_WIDTH.
    for (QWidget* panel : { static_cast<QWidget*>(m_left), static_cast<QWidget*>(m_right) }) {
        if (!panel)
            continue;
        panel->setMinimumWidth(0); // the hint of the layout, not the width set before
        panel->setMinimumWidth(std::max(PANEL_MIN_WIDTH, panel->minimumSizeHint().width()));
    }
}

std::optional<MainWindow::PanelPair> MainWindow::build_panels(const std::shared_ptr<PlanModel>& model)
{
    auto report = [this](const QString& error) { report_plan_view_failure(error); };
    // Declared outside the guard so that both outlive it. If the second constructor throws, the
    // first panel is freed on return and the panels on screen have not been touched.
    std::unique_ptr<TimelinePanel> fresh_left;
    std::unique_ptr<PreviewPanel> fresh_right;
    const bool built = run_guarded(
        "plan panels",
        [&] {
            fresh_left = std::make_unique<TimelinePanel>(model, m_i18n.data(), nullptr, m_history);
            fresh_right = std::make_unique<PreviewPanel>(model, m_i18n.data(), nullptr);
        },
        report);
    if (!built)
        return std::nullopt;

    // The pair is joined before it is shown; the first week it selected while it was built follows below.
    TimelinePanel* left = fresh_left.get();
    // Plain pointers for the lambdas: moving the unique_ptrs into the pair below changes the
    // owner, not the address. Each connection has the panel it calls as its receiver and ends with
    // it.
    PreviewPanel* right = fresh_right.get();
    run_guarded("week selection", [&] {
        connect(left, &TimelinePanel::week_selected, right,
            [right](const WeekRef& week) { run_guarded("week preview", [&] { right->set_week(week); }); });
    });
    run_guarded("week paste", [&] {
        connect(right, &PreviewPanel::paste_clicked, left,
            [left] { run_guarded("week paste", [left] { left->on_paste_week_clicked(); }); });
    });
    run_guarded("nutrition paste", [&] {
        connect(right, &PreviewPanel::paste_nutrition_clicked, left,
            [left] { run_guarded("nutrition paste", [left] { left->on_paste_nutrition_week_clicked(); }); });
    });
    // Edits in either panel end in the same handler, which marks the project dirty and reloads the
    // header.
    run_guarded("plan changes",
        [&] { connect(left, &TimelinePanel::changed, this, &MainWindow::on_plan_document_changed); });
    run_guarded("preview changes",
        [&] { connect(right, &PreviewPanel::changed, this, &MainWindow::on_plan_document_changed); });
    // The caller owns the pair. Dropping it without placing it deletes both panels together with
    // their connections.
    return PanelPair { std::move(fresh_left), std::move(fresh_right) };
}

bool MainWindow::place_panels(PanelPair& pair)
{
    auto report = [this](const QString& error) { report_plan_view_failure(error); };
    // Taken before release() empties the two unique_ptrs; the new panels are still needed
    // afterwards.
    TimelinePanel* left = pair.left.get();
    PreviewPanel* right = pair.right.get();
    std::unique_ptr<TimelinePanel>& fresh_left = pair.left;
    std::unique_ptr<PreviewPanel>& fresh_right = pair.right;
    const bool placed = run_guarded(
        "plan panels",
        [&] {
            // Puts a new panel at its index and retires the old one. replaceWidget gives the new
            // panel the old one's geometry, so the divider stays where the user left it; with no
            // old panel at that index, as on the first build, the new one is inserted.
            auto put = [this](int index, QWidget* fresh, QWidget* old) {
                QWidget* replaced = nullptr;
                if (old && m_tp_splitter->indexOf(old) == index)
                    replaced = m_tp_splitter->replaceWidget(index, fresh);
                if (!replaced)
                    m_tp_splitter->insertWidget(index, fresh);
                // Hidden now, deleted once control is back in the event loop: the swap may have
                // been started from a handler of the old panel that is still running.
                if (old) {
                    old->hide();
                    old->deleteLater();
                }
            };
            // Ownership passes to the splitter here. The left panel goes first, so that index 1 is
            // the right one for the second.
            put(0, fresh_left.release(), m_left.data());
            m_left = left;
            put(1, fresh_right.release(), m_right.data());
            m_right = right;
            // Equal factors share any extra width evenly between the two panels.
            m_tp_splitter->setStretchFactor(0, 1);
            m_tp_splitter->setStretchFactor(1, 1);
            // Measured in place: a panel measured before it is placed is styled twice, once loose and again
            // when it joins the splitter.
            fit_panel_widths();
        },
        report);
    if (!placed)
        return false;

    // The timeline chose its first week in its constructor, before week_selected was connected, so
    // the preview has to be told by hand. With no week selected it is left as it is. A failure
    // here does not undo the placement.
    run_guarded("first week", [&] {
        if (const std::optional<WeekRef>& week = left->selected_week())
            right->set_week(*week);
    });
    return true;
}

bool MainWindow::apply_loaded_model(std::shared_ptr<PlanModel> model)
{
    // Everything is built before anything is swapped: a part that fails leaves the old plan whole, header and
    // panels alike.
    const std::shared_ptr<PlanModel> old_model = m_model;
    // Stays false on every way out except a successful place_panels, so the caller learns of a
    // failure without an exception.
    bool applied = false;
    run_guarded(
        "model apply",
        [&] {
            // Thrown inside the guard, so a missing model is reported like any other failure and
            // the old plan stays.
            if (!model)
                throw PlanModelError("No plan model to show.");
            std::optional<PanelPair> pair = build_panels(model);
            // build_panels has shown its own message already, and neither the header nor m_model
            // has changed yet, so there is nothing to roll back.
            if (!pair)
                return;
            // Restores m_model first, since the header is set from it. It has its own guard, so
            // that trouble while rolling back does not replace the error that led here.
            auto roll_back = [&] {
                m_model = old_model;
                run_guarded("header rollback", [&] {
                    m_header->set_model(m_model);
                    m_header->reload_from_project();
                });
            };
            try {
                m_model = model;
                m_header->set_model(m_model);
                refresh_header_from_document();
                applied = place_panels(*pair); // reports its own failure
            } catch (...) {
                // Thrown on after the rollback, so that the outer guard reports the cause.
                roll_back();
                throw;
            }
            // place_panels returns false instead of throwing, so this path needs a rollback of its
            // own.
            if (!applied)
                roll_back();
        },
        [this](const QString& error) { report_plan_view_failure(error); });
    return applied;
}

// ---- Services ---------------------------------------------------------------------------------------------

void MainWindow::show_toast(const QString& text, int timeout_ms, const QString& kind)
{
    // Without a toast host, as early in the constructor, the message is dropped.
    if (m_toasts)
        m_toasts->show_toast(text, timeout_ms, kind);
}

void MainWindow::mark_dirty() { m_dirty = true; }

void MainWindow::on_plan_document_changed()
{
    // Marked before the reload, so the change is remembered even when the header cannot be
    // refreshed.
    mark_dirty();
    refresh_header_from_document();
}

void MainWindow::refresh_header_from_document()
{
    // Does not mark anything as dirty: it also runs when a loaded plan is shown, where the user
    // has changed nothing.
    run_guarded("header reload", [this] { m_header->reload_from_project(); });
}

void MainWindow::reload_project_bound_pages()
{
    refresh_header_from_document();
    // Guarded apart from the header and the coaching page, so a page that fails to reload does not
    // leave the others with old data.
    run_guarded("athlete page reload", [this] { m_athlete_page->reload_from_project(); });
    // A coaching page not built yet reads all of it when it is.
    if (m_coaching_page)
        run_guarded("coaching page reload", [this] {
            m_coaching_page->load_settings();
            m_coaching_page->update_project_state_ui();
        });
}

CoachingPage* MainWindow::coaching_page()
{
    // Returns the page already built, or what stands in its place when there is no stack yet, so
    // callers can ask repeatedly and get one page.
    if (m_coaching_page || !m_stack)
        return m_coaching_page;
    // It reads its settings and the project's state as it is built.
    auto* page = new CoachingPage(m_stack, m_i18n.data());
    // Taken once the page is complete; had its constructor thrown, the stack would still be as it
    // was. Inserting at 1 moves the placeholder to 2 and the athlete page to 3, and removing the
    // placeholder brings the athlete page back to 2, so the button indexes stay right.
    const int index = m_stack->indexOf(m_coaching_placeholder);
    // Remembered because removing the current page makes the stack pick another one. Its signal is
    // blocked during the swap: on_stack_changed could otherwise find the placeholder still set and
    // come back into this method.
    const bool current = m_stack->currentWidget() == m_coaching_placeholder;
    {
        // The swap is no page change of its own.
        const QSignalBlocker quiet(m_stack);
        m_stack->insertWidget(index, page);
        m_stack->removeWidget(m_coaching_placeholder);
        if (current)
            m_stack->setCurrentWidget(page);
    }
    // removeWidget takes the placeholder out of the stack but does not delete it. The null pointer
    // then tells the navigation handlers that the page has been built.
    m_coaching_placeholder->deleteLater();
    m_coaching_placeholder = nullptr;
    m_coaching_page = page;
    return page;
}

void MainWindow::mutate_and_save_app_cfg(const AppConfigMutator& mutator)
{
    // Tells a failed save from a failed read: it turns true only once the settings have been read
    // and handed to the change below.
    bool read = false;
    Json changed;
    // A mutator that throws is stopped by its guard, and the document goes on as it stood at that
    // moment. The copy is taken after the change, for the case that the save fails.
    auto change = [&](Json& cfg) {
        read = true;
        if (mutator)
            run_guarded("settings change", [&] { mutator(cfg); });
        changed = cfg;
    };
    try {
        // The window takes over the document that was read fresh and changed, so it also picks up
        // what was saved elsewhere since its last read.
        m_app_cfg = mutate_app_config(change);
        return;
    } catch (const std::exception& e) {
        log_message(QStringLiteral("[ui] settings %1 failed: %2")
                        .arg(read ? QStringLiteral("save") : QStringLiteral("read"), QString::fromUtf8(e.what())),
            LogLevel::Warning);
    } catch (...) {
        log_message(QStringLiteral("[ui] settings change failed"), LogLevel::Warning);
    }
    if (read) {
        // Read and changed, but not saved: the window goes on with what it meant to save.
        m_app_cfg = std::move(changed);
        return;
    }
    // Unreadable settings: changing only the window's copy keeps the file, and what others saved in it, intact.
    run_guarded("settings change", [&] {
        // The mutator works on a copy, and m_app_cfg is replaced in one step at the end. A window
        // copy that is no object is replaced by an empty one first.
        Json copy = m_app_cfg.is_object() ? m_app_cfg : Json::object();
        if (mutator)
            run_guarded("settings change", [&] { mutator(copy); });
        m_app_cfg = std::move(copy);
    });
}

QString MainWindow::format_window_title() const
{
    const QString app = t(m_i18n.data(), QStringLiteral("app.name"), QStringLiteral("Brindlemar"));
    return window_title_for(app, m_project ? &*m_project : nullptr);
}

void MainWindow::sync_window_title()
{
    // When the full title cannot be made or set, the second attempt leaves the project out and
    // uses the app name alone.
    if (run_guarded("window title", [this] { setWindowTitle(format_window_title()); }))
        return;
    run_guarded("window title",
        [this] { setWindowTitle(t(m_i18n.data(), QStringLiteral("app.name"), QStringLiteral("Brindlemar"))); });
}

// ---- Project-dependent state and navigation ---------------------------------------------------------------

bool MainWindow::has_loaded_project() const { return m_project.has_value() || !project_json().path().isEmpty(); }

void MainWindow::update_project_dependent_ui()
{
    // True also for a project known only by its file path while m_project is empty. Without a
    // project the coaching button is hidden, not just disabled.
    const bool loaded = has_loaded_project();
    run_guarded("coaching button", [&] { m_header->btn_coach()->setVisible(loaded); });
    run_guarded("project area", [&] { m_header->set_project_area_enabled(loaded); });
}

void MainWindow::on_nav_clicked(int idx)
{
    log_line(QStringLiteral("[NAV] clicked -> %1").arg(idx));
    // Built before the switch, so the stack goes straight to the finished page and never shows the
    // empty placeholder.
    if (m_stack->widget(idx) == m_coaching_placeholder)
        coaching_page();
    m_stack->setCurrentIndex(idx);
    if (QWidget* page = m_stack->currentWidget())
        page->setFocus(Qt::OtherFocusReason);
    log_line(QStringLiteral("[NAV] now currentIndex = %1").arg(m_stack->currentIndex()));
}

void MainWindow::on_stack_changed(int idx)
{
    // Shown some other way than by its button.
    if (m_coaching_placeholder && m_stack->widget(idx) == m_coaching_placeholder)
        coaching_page();
    // The widget is looked up again here, so the log names the real coaching page after a swap. An
    // index of -1 has no widget and gives an empty name.
    log_line(
        QStringLiteral("[STACK] currentChanged: %1 widget= %2").arg(idx).arg(bare_class_name(m_stack->widget(idx))));
    // The ticks follow the stack, not the click, so they are also right when a page is changed
    // from code.
    m_header->set_active_nav(idx);
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // The toasts lie outside every layout, so nothing but this call moves them when the window's
    // size changes.
    if (m_toasts && !m_toasts->host()->isHidden())
        m_toasts->schedule_reflow();
}

QSize MainWindow::needed_minimum_size() const
{
    // The scroll bar's width is added whether or not it is showing, so that its appearance does
    // not cut into the page: a content hint of 1180 and a bar of 14 give 1194. Without content the
    // size is invalid, and update_minimum_size leaves the minimum alone.
    const QWidget* content = m_scroll ? m_scroll->widget() : nullptr;
    if (!content)
        return {};
    // The page scrolls vertically, so only its width is needed whole; a low window keeps the least height window
    // placement keeps (its toasts are made for that).
    const int width = std::max(0, content->minimumSizeHint().width()) + m_scroll->verticalScrollBar()->sizeHint().width();
    return { width, PLACEMENT_MIN_SIZE_PX };
}

void MainWindow::update_minimum_size()
{
    // Cleared first, so that a layout request raised by this very update can schedule the next
    // one, and an early return does not block later ones.
    m_minimum_update_pending = false;
    const QSize need = needed_minimum_size();
    if (need.isEmpty())
        return;
    QSize least = need;
    if (m_placement) {
        const QList<QRect> screens = m_placement->available_screen_rects();
        const QRect frame = m_placement->window_rect();
        const int target = target_screen_index(frame, screens);
        // With no matching screen the index is negative, and the full need stands without being
        // shrunk.
        if (target >= 0) {
            // The shrink works on the frame; the minimum is the window's own size, without the decorations.
            const QSize decorations = (frame.size() - geometry().size()).expandedTo(QSize(0, 0));
            // Example: a frame of 1416 x 900 around a window of 1400 x 860 has decorations of 16 x
            // 40. A needed width of 1194 is compared with the screen as 1210; if it comes back as
            // 1000, the minimum becomes 984. The last step keeps both sides at 1 or more.
            least = (shrunk_window_size(need + decorations, screens[target]) - decorations).expandedTo(QSize(1, 1));
        }
    }
    // An unchanged minimum is not set again, which spares the window another round of layout.
    if (least != minimumSize())
        setMinimumSize(least);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Only layout requests of the scrolled content count. One change can raise several of them,
    // and the flag folds those into a single update.
    if (event->type() == QEvent::LayoutRequest && m_scroll && watched == m_scroll->widget()
        && !m_minimum_update_pending) {
        m_minimum_update_pending = true;
        // The zero timer puts the measuring behind the events already waiting, so the content is
        // laid out before its width is read.
        QTimer::singleShot(0, this, [this] { run_guarded("minimum size", [this] { update_minimum_size(); }); });
    }
    // The event is only watched, not consumed; the content still gets its layout request.
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Set before the placement handles the show, so that it works with a window whose minimum is
    // already known.
    run_guarded("minimum size", [this] { update_minimum_size(); });
    if (m_placement)
        m_placement->handle_show();
    // Toasts raised before the window was visible get their places now.
    if (m_toasts && !m_toasts->toasts().empty())
        m_toasts->schedule_reflow();
}

void MainWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    if (m_placement)
        m_placement->handle_move();
}

// ---- Debug output -----------------------------------------------------------------------------------------

void MainWindow::debug_print(const QString& message) const
{
    // Goes to the log in any case, and to the console only when DEBUG_LOG is on.
    log_message(message);
    log_line(message);
}

void MainWindow::log_line(const QString& message) const
{
    // std::endl flushes every line, so the last messages before a crash are still on the console.
    if (DEBUG_LOG)
        std::cout << message.toStdString() << std::endl;
}

} // namespace bm

/*
 * Builds the athlete page in stages and keeps its header widgets, texts and visibility in step
 * with the project and the language. The constructor makes the header widgets as loose children of
 * the page; ensure_frame later adds the scroll area and the header card, and the form is built
 * when the page is first shown. Header widgets can live in the page, in its card or in a header
 * elsewhere, so their parent decides whether they are moved or shown. Edits reach memory through a
 * delayed flush, which schedule_flush_to_memory starts only while a project is loaded and no
 * loading is under way.
 */
#include "gui/athlete/athlete_page.h"

#include "core/base/data_dirs.h"
#include "core/base/i18n.h"
#include "core/base/json_text.h"
#include "core/intervals/intervals_constants.h"
#include "core/plan/json_io.h"
#include "core/settings/app_config.h"
#include "gui/athlete/stepper_int.h"
#include "gui/athlete/unit_spin_box.h"
#include "gui/kit/action_guard.h"
#include "gui/kit/brindlemar_assets.h"
#include "gui/kit/brindlemar_typography.h"
#include "gui/kit/ui_primitives.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <iostream>

namespace bm {

namespace {

// The parent owns the returned frame.
QFrame* make_card(QWidget* parent)
{
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("Card"));
    return card;
}

QLabel* make_label(const QString& text, const QString& typo, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Plain text keeps QLabel from guessing at rich text, so a translation or a name containing
    // tags is shown literally.
    label->setTextFormat(Qt::PlainText);
    set_typo(label, typo);
    return label;
}

} // namespace

// Copies the installation id on a press of the bound-id label; never fails outward and never swallows an event
// it does not act on.
class AthletePage::InstallationIdCopyFilter : public QObject {
public:
    // The page is also the QObject parent, so the filter is deleted with the page that m_owner
    // points to.
    explicit InstallationIdCopyFilter(AthletePage* owner)
        : QObject(owner)
        , m_owner(owner)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Qt does not support exceptions passing out of an event handler, so failures end here and
        // the event goes on to the label.
        try {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (!widget)
                return false;
            switch (event->type()) {
            case QEvent::Enter:
                // The cursor is chosen anew on each entry, because the id may have appeared or
                // gone since the last one. The hand shows only when a press would copy something.
                widget->setCursor(m_owner->can_copy_installation_id() ? Qt::PointingHandCursor : Qt::ArrowCursor);
                return false;
            case QEvent::Leave:
                widget->setCursor(Qt::ArrowCursor);
                return false;
            case QEvent::MouseButtonPress:
                if (!m_owner->can_copy_installation_id())
                    return false;
                m_owner->copy_installation_id_to_clipboard();
                // Returning true ends the event here, so the label does not handle the press as
                // well.
                return true;
            default:
                return false;
            }
        } catch (...) {
            return false;
        }
    }

private:
    AthletePage* m_owner;
};

// Only the header widgets are built here. The flush timer comes first because
// schedule_flush_to_memory starts it without a null test, and the project is read last, once the
// widgets, connections and extras are in place.
AthletePage::AthletePage(QWidget* parent, I18n* i18n)
    : QWidget(parent)
    , m_i18n(i18n)
{
    // 1.
    m_flush_timer = new QTimer(this);
    // Single shot together with start() in schedule_flush_to_memory makes one flush follow a run
    // of edits.
    m_flush_timer->setSingleShot(true);
    m_flush_timer->setInterval(ATHLETE_FLUSH_DELAY_MS);
    connect(
        m_flush_timer, &QTimer::timeout, this, [this] { run_guarded("athlete flush", [this] { flush_to_memory(); }); });

    // 2.
    if (m_i18n)
        run_guarded("athlete page texts", [this] {
            // With `this` as the context object, the connection ends when the page is destroyed,
            // so a longer-lived I18n does not call into a deleted page.
            connect(m_i18n, &I18n::languageChanged, this,
                [this] { run_guarded("athlete page texts", [this] { retranslate(); }); });
        });

    // 3. The frame is built when first needed (ensure_frame): the first window shows another page, and every
    // widget made costs its polish.
    setProperty("page", true);
    setAutoFillBackground(true);

    // 4.
    build_header_widgets();

    // 5.
    refresh_intervals_link_button();
    load_intervals_profile_image_from_json();
    // The page is the timer's context object, so nothing runs if the page is deleted before the
    // delay is over.
    QTimer::singleShot(ATHLETE_HEADER_REFRESH_DELAY_MS, this, [this] { delayed_intervals_header_refresh(); });

    // 6. and 7., the header card and the tabs card's place, are the frame's.

    // 8.
    connect_header_changes();
    // The selection wiring, like the change connections, has to follow build_header_widgets, which
    // creates the header's input fields.
    wire_athlete_selection();

    // The extras' cache timer and the quit hook (athlete_page_extras.cpp), before the first reload tries the
    // prefill.
    build_athlete_extras();

    // 9.
    reload_from_project();
}

// ---- Construction --------------------------------------------------------------------------------------

void AthletePage::ensure_frame()
{
    if (m_frame_built)
        return;
    // Set before the build starts, so a nested call returns at once instead of building a second
    // frame.
    m_frame_built = true;
    // The order matters: build_frame creates m_content, which build_header_card uses as the parent
    // of the card and whose layout then takes that card.
    build_frame();
    build_header_card();
    m_content->layout()->addWidget(m_header_card);
    // Widgets inside a hidden card stay off screen even when update_project_state_ui calls
    // setVisible(true) on them; they would appear together with the card.
    m_header_card->hide();
    // The tabs card goes between the header card and this stretch once it is needed (ensure_form).
    static_cast<QVBoxLayout*>(m_content->layout())->addStretch(1);

    // The two server buttons exist only from build_frame on, so they are connected here. The
    // m_frame_built test at the top keeps a click from being connected twice.
    connect(m_btn_extras_load_from_server, &QPushButton::clicked, this, [this] {
        run_guarded("athlete extras load", [this] { on_load_athlete_extras_from_server_clicked(); });
    });
    connect(m_btn_extras_write_to_server, &QPushButton::clicked, this, [this] {
        run_guarded("athlete extras store", [this] { on_write_athlete_extras_to_server_clicked(); });
    });
    // New buttons start out enabled, so the state held in m_extras_buttons_enabled is applied now
    // that they exist.
    set_extras_buttons_enabled(m_extras_buttons_enabled);
    // Earlier calls of update_project_state_ui had no label to act on, so the hint takes its state
    // here.
    m_lbl_no_project->setVisible(!has_project_loaded());
}

void AthletePage::build_frame()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(12);

    m_lbl_no_project = make_label(t(m_i18n, QStringLiteral("athlete.no_project_hint"),
                                      QStringLiteral("No project loaded. Please create or open a project first.")),
        TYPO_H2, this);
    m_lbl_no_project->setWordWrap(true);
    // Hidden until the project state is known; ensure_frame decides at its end.
    m_lbl_no_project->hide();
    layout->addWidget(m_lbl_no_project);

    m_scroll = new QScrollArea(this);
    // Lets the content follow the width of the viewport instead of staying at its own size hint.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setProperty("transparentBg", QStringLiteral("true"));
    m_scroll->setAutoFillBackground(true);
    // The viewport is a widget of its own, so properties set on the scroll area do not reach it
    // and are set again here.
    QWidget* viewport = m_scroll->viewport();
    viewport->setProperty("transparentBg", QStringLiteral("true"));
    viewport->setProperty("page", true);
    viewport->setAutoFillBackground(true);
    // The stretch gives the scroll area the remaining height, while the hint above takes only what
    // its text needs.
    layout->addWidget(m_scroll, 1);

    // Created without a parent, because setWidget below hands it to the scroll area, which then
    // owns it.
    m_content = new QWidget;
    m_content->setProperty("page", true);
    m_content->setProperty("transparentBg", QStringLiteral("true"));
    m_content->setAutoFillBackground(true);
    auto* content_layout = new QVBoxLayout(m_content);
    content_layout->setContentsMargins(0, 0, 0, 0);
    content_layout->setSpacing(14);
    // The layout is already installed at this point, so the scroll area can size the content from
    // it.
    m_scroll->setWidget(m_content);

    auto* title_row = new QWidget(m_content);
    title_row->setProperty("transparentBg", QStringLiteral("true"));
    auto* title_layout = new QHBoxLayout(title_row);
    title_layout->setContentsMargins(0, 0, 0, 0);
    title_layout->setSpacing(10);
    m_lbl_title = make_label(t(m_i18n, QStringLiteral("athlete.title"), QStringLiteral("Athlete")), TYPO_H1, title_row);
    // Registering the label under its text key lets retranslate find it through set_label_text.
    m_labels.insert(QStringLiteral("athlete.title"), m_lbl_title);
    m_btn_extras_load_from_server = new QPushButton(
        t(m_i18n, QStringLiteral("athlete.extras.load"), QStringLiteral("Profil vom Brindlemar Server laden")),
        title_row);
    m_btn_extras_load_from_server->setObjectName(QStringLiteral("secondaryButton"));
    m_btn_extras_write_to_server = new QPushButton(
        t(m_i18n, QStringLiteral("athlete.extras.write"), QStringLiteral("Profil zum Brindlemar Server speichern")),
        title_row);
    m_btn_extras_write_to_server->setObjectName(QStringLiteral("Primary"));
    for (QPushButton* button : { m_btn_extras_load_from_server, m_btn_extras_write_to_server }) {
        // In a dialog, an auto-default button can be pressed by the Enter key. Switching both
        // flags off keeps Enter in a field from starting a server transfer.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    title_layout->addWidget(m_lbl_title, 0, Qt::AlignVCenter);
    // The stretch pushes the two buttons to the right edge and leaves the title on the left.
    title_layout->addStretch(1);
    title_layout->addWidget(m_btn_extras_load_from_server, 0, Qt::AlignVCenter);
    title_layout->addWidget(m_btn_extras_write_to_server, 0, Qt::AlignVCenter);
    content_layout->addWidget(title_row);
}

void AthletePage::build_header_widgets()
{
    // The link button and the bound-id label belong to no layout: children of the page from the start (shown
    // without a parent they would open as windows of their own), hidden until the header holds them.
    m_btn_link_intervals
        = new QPushButton(t(m_i18n, QStringLiteral("athlete.link.button"), QStringLiteral("Link athlete")), this);
    m_btn_link_intervals->setObjectName(QStringLiteral("Primary"));
    m_btn_link_intervals->setProperty("variant", QStringLiteral("intervalsLock"));
    m_btn_link_intervals->setFixedSize(64, 64);
    // Without a focus policy the button is skipped by the Tab key and does not take the focus from
    // a field when clicked.
    m_btn_link_intervals->setFocusPolicy(Qt::NoFocus);
    m_btn_link_intervals->setAutoDefault(false);
    m_btn_link_intervals->setDefault(false);
    run_guarded("athlete link tooltip", [this] {
        m_btn_link_intervals->setToolTip(t(m_i18n, QStringLiteral("athlete.link.tooltip"),
            QStringLiteral("Link this athlete to ") + QLatin1String(INTERVALS_WEB_DOMAIN)));
    });
    // The service's logo stands in for the text as soon as it renders.
    run_guarded("athlete link icon", [this] {
        m_btn_link_intervals->setIconSize(QSize(56, 56));
        // A null pixmap means that the logo could not be rendered; the button then keeps its text
        // and is not left blank.
        if (const QPixmap logo = render_svg_asset(QStringLiteral("assets/intervals_logo.svg"), 56); !logo.isNull()) {
            m_btn_link_intervals->setIcon(QIcon(logo));
            m_btn_link_intervals->setText(QString());
        }
    });
    // Linking is not built yet.
    m_btn_link_intervals->setEnabled(false);
    m_btn_link_intervals->hide();

    m_lbl_intervals_bound_athlete_id = make_label(QString(), TYPO_SMALL, this);
    m_lbl_intervals_bound_athlete_id->setWordWrap(false);
    m_lbl_intervals_bound_athlete_id->setAlignment(Qt::AlignRight | Qt::AlignTop);
    // QLabel has no signal for a press on plain text, so an event filter supplies it. The page
    // owns the filter, and the label only refers to it.
    m_install_id_copy_filter = new InstallationIdCopyFilter(this);
    m_lbl_intervals_bound_athlete_id->installEventFilter(m_install_id_copy_filter);
    m_lbl_intervals_bound_athlete_id->hide();

    m_lbl_intervals_profile_image = new QLabel(this);
    m_lbl_intervals_profile_image->setObjectName(QStringLiteral("IntervalsProfileImage"));
    // The fixed size keeps the header from shifting when an image is loaded or missing.
    m_lbl_intervals_profile_image->setFixedSize(44, 44);
    m_lbl_intervals_profile_image->setAlignment(Qt::AlignCenter);
    m_lbl_intervals_profile_image->setProperty("transparentBg", QStringLiteral("true"));
    m_lbl_intervals_profile_image->setAutoFillBackground(false);
    set_typo(m_lbl_intervals_profile_image, TYPO_SMALL);
    run_guarded("athlete avatar cursor", [this] {
        m_lbl_intervals_profile_image->setCursor(Qt::ArrowCursor);
        m_lbl_intervals_profile_image->setToolTip(QString());
    });

    m_lbl_plan_for = make_label(
        t(m_i18n, QStringLiteral("athlete.plan_for.label"), QStringLiteral("gewählter Athlet:")), TYPO_LABEL, this);
    // Registered by key like the title, so a language change reaches this label wherever it is
    // placed.
    m_labels.insert(QStringLiteral("athlete.plan_for.label"), m_lbl_plan_for);

    // The name field and the pick button share this container, so they move into the card or
    // another header as one widget.
    m_header_athlete_form = new QWidget(this);
    m_header_athlete_form->setProperty("transparentBg", QStringLiteral("true"));
    m_header_athlete_form->setAutoFillBackground(true);
    auto* form_row = new QHBoxLayout(m_header_athlete_form);
    form_row->setContentsMargins(0, 0, 0, 0);
    form_row->setSpacing(8);
    m_ed_name = new QLineEdit(m_header_athlete_form);
    m_ed_name->setObjectName(QStringLiteral("Input"));
    m_ed_name->setFixedHeight(34);
    m_btn_pick_athlete = new QToolButton(m_header_athlete_form);
    m_btn_pick_athlete->setObjectName(QStringLiteral("secondaryButton"));
    m_btn_pick_athlete->setFixedSize(38, 34);
    m_btn_pick_athlete->setToolButtonStyle(Qt::ToolButtonIconOnly);
    run_guarded("athlete pick icon", [this] {
        m_btn_pick_athlete->setIconSize(QSize(22, 22));
        // Re-tinted on every theme switch, not only now.
        set_theme_tinted_icon(
            m_btn_pick_athlete, QStringLiteral("assets/search.svg"), 22, [] { return action_icon_color(); });
    });
    run_guarded("athlete pick tooltip", [this] {
        m_btn_pick_athlete->setToolTip(
            t(m_i18n, QStringLiteral("athlete.pick.tooltip"), QStringLiteral("Athlet auswählen")));
    });
    // Picking an athlete is not built yet.
    m_btn_pick_athlete->setEnabled(false);
    // The stretch gives spare width to the name field, while the button keeps its fixed size.
    form_row->addWidget(m_ed_name, 1);
    form_row->addWidget(m_btn_pick_athlete);

    // The project's managed-athlete selection: never shown, in no layout.
    m_ed_intervals_athlete_id = new QLineEdit(this);
    m_ed_intervals_athlete_id->setObjectName(QStringLiteral("Input"));
    // Without a layout, a visible field would lie over the page's top left corner.
    // update_project_state_ui therefore hides both of these fields again on each call.
    m_ed_intervals_athlete_id->hide();
    m_ed_intervals_api_key = new QLineEdit(this);
    m_ed_intervals_api_key->setObjectName(QStringLiteral("Input"));
    // Masks the characters should the field ever be displayed; text() still returns the real
    // value.
    m_ed_intervals_api_key->setEchoMode(QLineEdit::Password);
    m_ed_intervals_api_key->hide();
}

// Needs m_content, so it runs after build_frame. The card holds one row with the profile image on
// the left and a column on the right, whose grid carries the label and the name form.
void AthletePage::build_header_card()
{
    m_header_card = make_card(m_content);
    auto* card_layout = new QVBoxLayout(m_header_card);
    card_layout->setContentsMargins(18, 16, 18, 16);
    card_layout->setSpacing(10);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    card_layout->addLayout(row);

    auto* holder = new QWidget(m_header_card);
    holder->setProperty("transparentBg", QStringLiteral("true"));
    auto* holder_layout = new QHBoxLayout(holder);
    holder_layout->setContentsMargins(0, 0, 0, 0);
    holder_layout->setSpacing(12);
    row->addWidget(holder);

    auto* column = new QWidget(holder);
    column->setProperty("transparentBg", QStringLiteral("true"));
    auto* column_layout = new QVBoxLayout(column);
    column_layout->setContentsMargins(0, 0, 0, 0);
    column_layout->setSpacing(10);
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(10);
    // Column 1 takes the spare width, so the name form grows while the label in column 0 keeps its
    // size.
    grid->setColumnStretch(1, 1);
    column_layout->addLayout(grid);

    // Reparented into the card: their home while the header does not hold them. One the header holds already
    // stays there.
    const auto ours = [this](const QWidget* widget) { return widget->parentWidget() == this; };
    // addWidget gives a widget a new parent, so without this test a widget already mounted in the
    // header would be pulled out of it.
    if (ours(m_lbl_plan_for))
        grid->addWidget(m_lbl_plan_for, 0, 0);
    if (ours(m_header_athlete_form))
        grid->addWidget(m_header_athlete_form, 0, 1);
    // Added before the column, which puts the image to its left. When the header holds the image,
    // the column stands alone in the row.
    if (ours(m_lbl_intervals_profile_image))
        holder_layout->addWidget(m_lbl_intervals_profile_image, 0, Qt::AlignTop);
    holder_layout->addWidget(column, 1, Qt::AlignTop);
}

// ---- Project state -------------------------------------------------------------------------------------

bool AthletePage::has_project_loaded() const noexcept
{
    try {
        // A project counts as loaded when its JSON has a file path; one without a path is treated
        // as no project.
        return !project_json().path().isEmpty();
    } catch (...) {
        // A failed lookup counts as no project, so schedule_flush_to_memory starts no flush in
        // that case.
        return false;
    }
}

void AthletePage::update_project_state_ui()
{
    // Only the hint depends on this value. The widgets below are shown with or without a project,
    // according to where they are placed.
    const bool loaded = has_project_loaded();
    run_guarded("athlete state: hint", [&] {
        if (m_lbl_no_project)
            m_lbl_no_project->setVisible(!loaded);
    });
    // Shown only where the header holds it: left on the page (before the main window mounts it, or in the
    // wizard's editor) it would show loose in the page's corner.
    run_guarded("athlete state: link button",
        [&] { m_btn_link_intervals->setVisible(m_btn_link_intervals->parentWidget() != this); });
    // The null test covers the tabs card before the form exists. isAncestorOf looks through all
    // levels, so it notices that m_ed_name has left the page when the form around it was moved.
    for (QWidget* widget :
        std::initializer_list<QWidget*> { m_lbl_intervals_profile_image, m_lbl_plan_for, m_ed_name, m_tabs_card })
        run_guarded("athlete state: header", [&] {
            // Still loose in a page without its frame, a widget waits for its place (the header, or the frame's
            // card at the first show): shown now it would be styled here first and again there.
            if (widget && (m_frame_built || !isAncestorOf(widget)))
                widget->setVisible(true);
        });
    // Repeated on each update, so the two fields stay hidden whatever ran before.
    for (QWidget* widget : std::initializer_list<QWidget*> { m_ed_intervals_athlete_id, m_ed_intervals_api_key })
        run_guarded("athlete state: hidden field", [&] { widget->setVisible(false); });
}

void AthletePage::setVisible(bool visible)
{
    // The form is built before the base class shows the page, so the first layout and paint
    // already include it. Hiding a page that was never shown does not build it.
    if (visible && !m_form_built)
        run_guarded("athlete form", [this] { ensure_form(); });
    QWidget::setVisible(visible);
}

void AthletePage::showEvent(QShowEvent* event)
{
    // Shown with its parent (never shown or hidden itself), the page has not passed setVisible.
    if (!m_form_built)
        run_guarded("athlete form", [this] { ensure_form(); });
    // The base class runs first, then the refreshes. Qt also sends this event when a minimised
    // window is restored, so these steps must bear repeating.
    QWidget::showEvent(event);
    run_guarded("athlete show: link button", [this] { refresh_intervals_link_button(); });
    // Follows the link button refresh, so visibility is settled after the button has been updated.
    run_guarded("athlete show: state", [this] { update_project_state_ui(); });
    run_guarded("athlete show: enable rules", [this] { apply_enable_rules(); });
}

// ---- Scheduling the flush ------------------------------------------------------------------------------

void AthletePage::schedule_flush_to_memory()
{
    // While m_loading is set, field changes come from loading and not from the user; flushing them
    // would write back what is just being read. Without a project there is nothing to flush into.
    if (m_loading || !has_project_loaded())
        return;
    // start() on a running timer begins the delay again, so the flush comes ATHLETE_FLUSH_DELAY_MS
    // after the last edit and not after the first.
    m_flush_timer->start();
}

// ---- Header widgets ------------------------------------------------------------------------------------

bool AthletePage::can_copy_installation_id() const noexcept { return !is_blank_text(m_installation_id_for_copy); }

void AthletePage::copy_installation_id_to_clipboard()
{
    // Guards direct calls against an empty id. The event filter asks can_copy_installation_id
    // first, which also turns down an id made only of white space. The id is copied untrimmed.
    if (m_installation_id_for_copy.isEmpty())
        return;
    clipboard_set_text(m_installation_id_for_copy);
}

// Runs the constructor's link button and profile image steps a second time, after the delay set
// there.
void AthletePage::delayed_intervals_header_refresh()
{
    run_guarded("athlete header refresh", [this] { refresh_intervals_link_button(); });
    run_guarded("athlete header refresh", [this] { load_intervals_profile_image_from_json(); });
}

// ---- Texts ---------------------------------------------------------------------------------------------

void AthletePage::set_label_text(const QString& key, const QString& fallback)
{
    // A key with no label is ignored. This is the normal case for form labels while the form is
    // not built.
    const auto it = m_labels.find(key);
    if (it == m_labels.end())
        return;
    // A null entry has no label left to update, so it is dropped. The return is needed because
    // erase makes `it` invalid.
    if (!*it) {
        m_labels.erase(it);
        return;
    }
    (*it)->setText(t(m_i18n, key, fallback));
}

// Runs on each language change, at any stage of construction: the hint is tested for null, missing
// labels are skipped, and the form's own texts wait until the form exists.
void AthletePage::retranslate()
{
    // 1.
    run_guarded("athlete texts: hint", [this] {
        // The hint is null until ensure_frame has run, and build_frame then creates it in the
        // current language.
        if (m_lbl_no_project)
            m_lbl_no_project->setText(t(m_i18n, QStringLiteral("athlete.no_project_hint"),
                QStringLiteral("No project loaded. Please create or open a project first.")));
    });
    // 2.
    set_label_text(QStringLiteral("athlete.title"), QStringLiteral("Athlete"));
    set_label_text(QStringLiteral("athlete.plan_for.label"), QStringLiteral("Selected athlete:"));
    // 3.
    for (const auto& [key, fallback] : m_form_label_texts)
        set_label_text(key, fallback);
    // 4. A language without a box's key keeps the text shown now.
    for (auto it = m_checks.begin(); it != m_checks.end(); ++it)
        run_guarded("athlete texts: check box", [&] {
            // The key in m_checks is also the translation key, so each box finds its text without
            // a separate table.
            if (*it)
                (*it)->setText(t(m_i18n, it.key(), (*it)->text()));
        });
    // 5.
    set_label_text(QStringLiteral("athlete.nutrition.remarks_title"), QStringLiteral("Nutrition – remarks"));
    // 6.
    run_guarded("athlete texts: link button", [this] { refresh_intervals_link_button(); });
    // 7. to 10. A form not built yet takes the language it is built in.
    if (m_form_built)
        retranslate_form();
    // 11.
    run_guarded("athlete texts: state", [this] { update_project_state_ui(); });
}

// Uses the group boxes, combo boxes, tabs and remarks field without null tests, so it may run only
// once m_form_built is set.
void AthletePage::retranslate_form()
{
    // 7.
    run_guarded("athlete texts: groups", [this] {
        m_grp_profile_intervals->setTitle(
            t(m_i18n, QStringLiteral("athlete.profile.group.intervals"), QLatin1String(INTERVALS_WEB_DOMAIN)));
        m_grp_profile_extra->setTitle(
            t(m_i18n, QStringLiteral("athlete.profile.group.extra"), QStringLiteral("Additional information")));
        m_grp_character->setTitle(t(m_i18n, QStringLiteral("athlete.nutrition.group.character.title"),
            QStringLiteral("Charakter / Zubereitungsstil")));
        m_grp_constraints->setTitle(t(m_i18n, QStringLiteral("athlete.nutrition.group.constraints.title"),
            QStringLiteral("Unteroptionen / Einschränkungen")));
    });
    // 8.
    run_guarded("athlete texts: choices", [this] {
        // The entries carry translated texts, so each list is filled again from its table of
        // choices.
        set_combo_items(m_cb_gender, GENDER_CHOICES);
        set_combo_items(m_cb_level, LEVEL_CHOICES);
        set_combo_items(m_cb_primary_goal, PRIMARY_GOAL_CHOICES);
        set_combo_items(m_cb_diet_type, DIET_TYPE_CHOICES);
        set_combo_items(m_cb_style, STYLE_CHOICES);
    });
    // 9.
    run_guarded("athlete texts: tabs", [this] {
        // Tabs are addressed by position: profile must stay at index 0 and nutrition at index 1,
        // or the titles land on the wrong tabs.
        m_tabs->setTabText(0, t(m_i18n, QStringLiteral("athlete.tab.profile"), QStringLiteral("Profile")));
        m_tabs->setTabText(1, t(m_i18n, QStringLiteral("athlete.tab.nutrition"), QStringLiteral("Nutrition")));
    });
    // 10.
    run_guarded("athlete texts: remarks", [this] {
        // Only the placeholder changes; remarks the user has typed stay untouched.
        m_txt_nutrition->setPlaceholderText(t(m_i18n, QStringLiteral("athlete.nutrition.remarks.placeholder"),
            QStringLiteral("Notes, constraints, additional remarks…")));
    });
}

} // namespace bm

/*
 * Builds a modal dialog with two tabs that save in different ways. The plan tab is filled from the
 * options passed in, and its edits are only handed out through values(). The settings tab loads
 * from the app configuration and the project document itself and writes back to them on accept.
 * The order in the constructor matters: the AI comments are read before the plan tab that shows
 * them is built, and the settings are loaded once their widgets exist. The date edits share one
 * list that remembers the text each was filled with, so that a date nobody changed comes back
 * exactly as it came in.
 */
#include "gui/kit/plan_meta_edit_dialog.h"

#include "core/settings/app_config.h"
#include "core/settings/config_loader.h"
#include "core/base/i18n.h"
#include "core/plan/json_io.h"
#include "core/base/locale_format.h"
#include "gui/kit/brindlemar_typography.h"
#include "gui/kit/ui_primitives.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QEvent>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace bm {

namespace {

// The lower bound doubles as the mark for "no date": make_date_edit puts empty fields on it and
// date_value turns it back into "".
const QDate kPlanMetaMinDate(PLAN_META_MIN_YEAR, 1, 1);
const QDate kPlanMetaMaxDate(PLAN_META_MAX_YEAR, 12, 31);
const QString kIsoDate = QStringLiteral("yyyy-MM-dd");
// The order is the index order of m_events and m_event_ai_comments, and event_fields() relies on
// the letters running on from 'a'.
constexpr std::array<const char*, 3> kEventSlots = { "a", "b", "c" };

QLabel* make_field_label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    set_typo(label, TYPO_LABEL);
    return label;
}

// A plain-text area that takes its look from the frame wrap_text_area puts around it.
QPlainTextEdit* make_text_area(const QString& text, QWidget* parent)
{
    auto* area = new QPlainTextEdit(parent);
    area->setObjectName(QStringLiteral("TextArea"));
    area->setPlainText(text);
    // The frame's padding is the only inset; the document's own margin would add to it.
    area->document()->setDocumentMargin(0);
    area->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    // The object name was set after construction, so the style is applied again to let rules that
    // select by name take effect.
    area->style()->unpolish(area);
    area->style()->polish(area);
    return area;
}

QFrame* framed(QPlainTextEdit* area, const QMargins& padding = QMargins(10, 8, 10, 8))
{
    return wrap_text_area(area, padding);
}

// A read-only, greyed area with an AI comment, under its greyed label.
void add_ai_comment(QVBoxLayout* column, const QString& label, const QString& text, int height)
{
    // Created without a parent: the label and, below, the area get theirs when they are put into
    // the column or the frame.
    QLabel* caption = make_field_label(label, nullptr);
    caption->setEnabled(false);
    column->addWidget(caption);
    QPlainTextEdit* area = make_text_area(text, nullptr);
    area->setReadOnly(true);
    area->setEnabled(false);
    QFrame* frame = framed(area);
    frame->setFixedHeight(height);
    column->addWidget(frame);
}

// The text form of a member the editor shows; "" for a missing or empty one.
QString shown_text(const Json* value)
{
    // A JSON null counts as missing and never reaches qtext_of.
    if (!value || value->is_null())
        return {};
    return qtext_of(*value);
}

// Where the plan's colours are read from: `plan.phase_colors` when it is a non-empty object, else the
// document's top-level one when that is a non-empty object, else the athlete's when it is an object.
const Json* phase_color_source(const Json& doc)
{
    // An empty object counts as "no colours here", so the search goes on. With `plan.phase_colors`
    // = {} and a filled top-level object, the top-level one is used. The athlete's object comes
    // last and needs no such test, as an empty one leads to the defaults just like nullptr.
    auto non_empty_object = [](const Json* value) { return value && value->is_object() && !value->empty(); };
    if (const Json* plan = find_path(doc, { "plan", "phase_colors" }); non_empty_object(plan))
        return plan;
    if (const Json* top = find_member(doc, "phase_colors"); non_empty_object(top))
        return top;
    if (const Json* athlete = find_path(doc, { "athlete", "phase_colors" }); athlete && athlete->is_object())
        return athlete;
    return nullptr;
}

// The colour a slot opens with: the value under its key; when the key is absent, under its older key; the
// phase type's default when neither is there or the value found is empty.
QString slot_colour(const Json* source, const PhaseColorSlot& slot, const QString& fallback)
{
    if (!source)
        return fallback;
    // Presence, not content, decides which key counts: with "" under the key and "red" under the
    // older key, the result is the fallback, not "red".
    const Json* value = find_member(*source, slot.key);
    if (!value && slot.older_key)
        value = find_member(*source, slot.older_key);
    if (!is_truthy(value))
        return fallback;
    return qtext_of(*value);
}

QString default_colour(const Json& defaults, const PhaseColorSlot& slot)
{
    // "sky" is the last resort for a slot that the defaults do not name.
    return member_qtext(defaults, slot.key, QStringLiteral("sky"));
}

// Selects the item whose stored name is `value`, else the one whose label is; else leaves the combo alone.
void select_colour(QComboBox* combo, const QString& value)
{
    // The item data is searched first because it holds the untranslated name that
    // save_settings_tab stores. The label search catches a stored value that is a label in the
    // current language. When neither matches, a freshly filled combo stays on its first item.
    int index = combo->findData(value);
    if (index < 0)
        index = combo->findText(value, Qt::MatchExactly);
    if (index >= 0)
        combo->setCurrentIndex(index);
}

template <typename Step> void run_step(Step&& step) noexcept
{
    try {
        step();
    } catch (...) {
        // Every step stands alone: one that fails is skipped, and the dialog still closes.
    }
}

} // namespace

PlanMetaEditDialog::PlanMetaEditDialog(const I18n* i18n, const PlanMetaEditOptions& options, QWidget* parent)
    : QDialog(parent)
    , m_i18n(i18n)
{
    const QString title = t(i18n, QStringLiteral("header.edit.title"), QStringLiteral("Projekt bearbeiten"));
    setObjectName(QStringLiteral("PlanMetaEditDialog"));
    setProperty("page", true);
    setWindowTitle(title);
    setModal(true);
    resize(820, 680);
    // Noted once at opening: without a project path the settings tab is greyed out and nothing in
    // it is saved.
    m_plan_bound = !project_json().path().isEmpty();
    // Has to run before build_plan_tab, which copies these texts into the read-only areas.
    read_ai_comments();

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(16, 16, 16, 16);
    root->setSpacing(12);
    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("Card"));
    root->addWidget(card, 1);
    auto* card_layout = new QVBoxLayout(card);
    card_layout->setContentsMargins(18, 16, 18, 16);
    card_layout->setSpacing(12);
    auto* heading = new QLabel(title, card);
    heading->setTextFormat(Qt::PlainText);
    set_typo(heading, TYPO_H2);
    card_layout->addWidget(heading);

    m_tabs = new QTabWidget(card);
    m_tabs->setObjectName(QStringLiteral("Tabs"));
    card_layout->addWidget(m_tabs, 1);
    m_tabs->addTab(build_plan_tab(options), t(i18n, QStringLiteral("header.edit.tab.plan"), QStringLiteral("Plan")));
    m_settings_tab = build_settings_tab();
    m_tabs->addTab(m_settings_tab, t(i18n, QStringLiteral("settings.tabs.project"), QStringLiteral("Einstellungen")));
    // An index outside the tabs is ignored and the first tab stays in front.
    if (options.initial_tab_index >= 0 && options.initial_tab_index < m_tabs->count())
        m_tabs->setCurrentIndex(options.initial_tab_index);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new GhostButton(t(i18n, QStringLiteral("common.cancel"), QStringLiteral("Cancel")), this);
    auto* ok = new PrimaryButton(t(i18n, QStringLiteral("common.ok"), QStringLiteral("Ok")), this);
    // Makes Enter press this button when no other button has the focus.
    ok->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    root->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    // Comes last because it fills the check box and the combos that build_settings_tab creates.
    load_settings_tab();
}

namespace {

// A tab's content in a frameless scroll area that follows the dialog's width.
QVBoxLayout* add_scrolled_content(QWidget* tab)
{
    // Two layouts are involved: this one only holds the scroll area in the tab, while the returned
    // one belongs to the inner widget and takes the groups.
    auto* outer = new QVBoxLayout(tab);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(tab);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setProperty("transparentBg", QStringLiteral("true"));
    // The viewport and the content widget lie above the scroll area, so each of them needs the
    // property for the surface behind to show through.
    scroll->viewport()->setProperty("transparentBg", QStringLiteral("true"));
    auto* content = new QWidget;
    content->setProperty("transparentBg", QStringLiteral("true"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(12);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    return layout;
}

} // namespace

// Lays out the plan group and then the three races, storing the editors in members for values().
// The B and C groups are built even when their race is off, because their boxes only show and hide
// them.
QWidget* PlanMetaEditDialog::build_plan_tab(const PlanMetaEditOptions& options)
{
    auto* tab = new QWidget;
    QVBoxLayout* content = add_scrolled_content(tab);
    const I18n* i18n = m_i18n;

    auto* plan_group = new QGroupBox(t(i18n, QStringLiteral("header.edit.group.plan"), QStringLiteral("Plan")));
    auto* plan_layout = new QVBoxLayout(plan_group);

    auto* dates = new QHBoxLayout;
    // Returns the edit so that the caller can keep it as m_start or m_end; the reference captures
    // are fine since the lambda is only used within this function.
    auto add_date_column = [&](const QString& label, const QString& text) {
        auto* column = new QVBoxLayout;
        column->addWidget(make_field_label(label, plan_group));
        InputDateEdit* edit = make_date_edit(plan_group, text);
        column->addWidget(edit);
        dates->addLayout(column);
        return edit;
    };
    m_start = add_date_column(
        t(i18n, QStringLiteral("header.edit.plan_start"), QStringLiteral("Start")), options.plan_start_date);
    m_end = add_date_column(
        t(i18n, QStringLiteral("header.edit.plan_end"), QStringLiteral("Ende")), options.plan_end_date);
    dates->addStretch(1);
    plan_layout->addLayout(dates);

    auto* races = new QHBoxLayout;
    m_event_b_box
        = new QCheckBox(t(i18n, QStringLiteral("header.edit.enable_event_b"), QStringLiteral("B-Rennen")), plan_group);
    m_event_c_box
        = new QCheckBox(t(i18n, QStringLiteral("header.edit.enable_event_c"), QStringLiteral("C-Rennen")), plan_group);
    races->addWidget(m_event_b_box);
    races->addWidget(m_event_c_box);
    races->addStretch(1);
    plan_layout->addLayout(races);

    plan_layout->addWidget(make_field_label(
        t(i18n, QStringLiteral("athlete.training.days_title"), QStringLiteral("Training days by sport")), plan_group));
    m_training_days = make_text_area(options.training_days, plan_group);
    QFrame* days_frame = framed(m_training_days, QMargins(10, 10, 10, 10));
    // A minimum and not a fixed height, unlike the notes: this area may take up spare room.
    days_frame->setMinimumHeight(90);
    plan_layout->addWidget(days_frame);

    plan_layout->addWidget(make_field_label(
        t(i18n, QStringLiteral("header.edit.plan_notes"), QStringLiteral("Informationen zum Planverlauf")),
        plan_group));
    m_notes = make_text_area(options.plan_notes, plan_group);
    QFrame* notes_frame = framed(m_notes);
    notes_frame->setFixedHeight(100);
    plan_layout->addWidget(notes_frame);

    add_ai_comment(plan_layout, t(i18n, QStringLiteral("header.edit.field.ai_comment"), QStringLiteral("AI-Kommentar")),
        m_plan_ai_comment, 80);
    content->addWidget(plan_group);

    const std::array<QString, 3> titles = {
        t(i18n, QStringLiteral("header.edit.group.event_a"), QStringLiteral("A-Rennen")),
        t(i18n, QStringLiteral("header.edit.group.event_b"), QStringLiteral("B-Rennen")),
        t(i18n, QStringLiteral("header.edit.group.event_c"), QStringLiteral("C-Rennen")),
    };
    // Rows follow the slots a, b, c and columns are name, date, notes, which is the order of
    // make_event_group's arguments.
    const std::array<std::array<QString, 3>, 3> initial = { {
        { options.event_a_name, options.event_a_date, options.event_a_notes },
        { options.event_b_name, options.event_b_date, options.event_b_notes },
        { options.event_c_name, options.event_c_date, options.event_c_notes },
    } };
    for (std::size_t i = 0; i < m_events.size(); ++i) {
        // make_event_group fills m_events[i] through the reference, so this loop must be done
        // before the boxes below are tied to the groups. Adding the group to the layout also gives
        // it a parent; setVisible(true) on a group without one would open it as a window of its
        // own.
        content->addWidget(make_event_group(
            titles[i], m_events[i], initial[i][0], initial[i][1], initial[i][2], m_event_ai_comments[i]));
    }
    content->addStretch(1);

    // A race is switched on by its box, or, without a stored flag, by having a name, a date or a goal.
    auto initially_active = [](const std::optional<bool>& flag, const std::array<QString, 3>& texts) {
        // A stored flag wins over the texts: with false and a name filled in, the race starts
        // hidden. Without a flag, a name alone is enough to show it, while blanks in all three
        // fields leave it off.
        if (flag)
            return *flag;
        return std::any_of(texts.begin(), texts.end(), [](const QString& text) { return !is_blank_text(text); });
    };
    // Race A has no box: its group stays visible and values() reports it as active.
    const std::array<std::pair<QCheckBox*, std::size_t>, 2> toggles
        = { { { m_event_b_box, 1 }, { m_event_c_box, 2 } } };
    const std::array<bool, 2> active = { initially_active(options.event_b_active, initial[1]),
        initially_active(options.event_c_active, initial[2]) };
    for (std::size_t i = 0; i < toggles.size(); ++i) {
        auto [box, slot] = toggles[i];
        QGroupBox* group = m_events[slot].group;
        box->setChecked(active[i]);
        // Set by hand because the signal is connected afterwards, and because `toggled` would not
        // fire for a box that starts and stays unticked. Hiding a group does not clear its fields,
        // so ticking the box again brings the texts back.
        group->setVisible(active[i]);
        connect(box, &QCheckBox::toggled, group, &QWidget::setVisible);
    }
    return tab;
}

// Builds one race's group in a grid of two columns, name beside date and the notes and AI comment
// across both, and hands the editable widgets back through `fields`. The caller places the
// returned group, which has no parent yet.
QGroupBox* PlanMetaEditDialog::make_event_group(const QString& title, EventFields& fields, const QString& name,
    const QString& date, const QString& notes, const QString& ai_comment)
{
    const I18n* i18n = m_i18n;
    auto* group = new QGroupBox(title);
    auto* grid = new QGridLayout(group);
    // The name takes the spare width; the date edit beside it has a fixed one.
    grid->setColumnStretch(0, 1);
    grid->addWidget(
        make_field_label(t(i18n, QStringLiteral("header.edit.field.name"), QStringLiteral("Name")), group), 0, 0);
    grid->addWidget(
        make_field_label(t(i18n, QStringLiteral("header.edit.field.date"), QStringLiteral("Datum")), group), 0, 1);
    auto* name_edit = new QLineEdit(name, group);
    name_edit->setObjectName(QStringLiteral("Input"));
    grid->addWidget(name_edit, 1, 0);
    InputDateEdit* date_edit = make_date_edit(group, date);
    grid->addWidget(date_edit, 1, 1);
    grid->addWidget(
        make_field_label(t(i18n, QStringLiteral("header.edit.field.notes"), QStringLiteral("Zielvorgaben")), group), 2,
        0, 1, 2);
    QPlainTextEdit* notes_edit = make_text_area(notes, group);
    QFrame* notes_frame = framed(notes_edit);
    notes_frame->setFixedHeight(90);
    grid->addWidget(notes_frame, 3, 0, 1, 2);

    QLabel* ai_label = make_field_label(
        t(i18n, QStringLiteral("header.edit.field.ai_comment"), QStringLiteral("AI-Kommentar")), group);
    ai_label->setEnabled(false);
    grid->addWidget(ai_label, 4, 0, 1, 2);
    QPlainTextEdit* ai_area = make_text_area(ai_comment, group);
    ai_area->setReadOnly(true);
    ai_area->setEnabled(false);
    QFrame* ai_frame = framed(ai_area);
    ai_frame->setFixedHeight(70);
    grid->addWidget(ai_frame, 5, 0, 1, 2);

    // Assigned by position, so this list has to follow the order in which EventFields declares its
    // members.
    fields = { group, name_edit, date_edit, notes_edit };
    return group;
}

namespace {

// An empty date edit stands at the range's start (shown as a dash); its calendar would open in that
// distant month. When the popup opens on an empty date it turns to the month `page` gives instead, leaving
// the value alone.
class EmptyDatePage : public QObject {
public:
    // Being a child of the edit, the filter cannot outlive the object m_edit points to.
    EmptyDatePage(QDateEdit* edit, std::function<QDate()> page)
        : QObject(edit)
        , m_edit(edit)
        , m_page(std::move(page))
    {
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Only a date on the minimum counts as empty; with a real date the calendar opens on that
        // date's month by itself.
        if (event->type() == QEvent::Show && m_edit->date() == m_edit->minimumDate()) {
            if (QCalendarWidget* calendar = m_edit->calendarWidget()) {
                const QDate page = m_page ? m_page() : QDate();
                // With no function, or an invalid date from it, today's month is shown.
                const QDate shown = page.isValid() ? page : QDate::currentDate();
                calendar->setCurrentPage(shown.year(), shown.month());
            }
        }
        // The event is only watched; returning true would swallow it and keep the popup from
        // handling its own show.
        return false;
    }

private:
    QDateEdit* m_edit;
    std::function<QDate()> m_page;
};

} // namespace

// Creates a date edit that can also stand for "no date", fills it from ISO text and registers it
// in m_dates. Every date of the plan tab goes through here, which date_value relies on to find the
// original text.
InputDateEdit* PlanMetaEditDialog::make_date_edit(QWidget* parent, const QString& text)
{
    auto* edit = new InputDateEdit(parent);
    // Must come before calendarWidget(), which returns null as long as the calendar popup is off.
    edit->setCalendarPopup(true);
    if (QCalendarWidget* calendar = edit->calendarWidget())
        calendar->setGridVisible(true);
    const QString pattern = system_date_format().short_pattern;
    // The pattern affects the display only; the text passed in and the values given out are in ISO
    // form.
    edit->setDisplayFormat(pattern.isEmpty() ? kIsoDate : pattern);
    edit->setDateRange(kPlanMetaMinDate, kPlanMetaMaxDate);
    // Qt shows this text in place of the date whenever the edit stands on its minimum, so it
    // depends on the range set above.
    edit->setSpecialValueText(QStringLiteral("\u2014"));
    edit->setFixedWidth(160);
    if (auto* line = edit->findChild<QLineEdit*>())
        line->setTextMargins(10, 0, 4, 0);

    const QString trimmed = py_strip(text);
    QDate date = trimmed.isEmpty() ? QDate() : QDate::fromString(trimmed, kIsoDate);
    // Blank and unreadable text both end up on the minimum and show as the dash. An unreadable
    // text is not lost: it stays in m_dates and is given back as long as the field is not changed.
    if (!date.isValid())
        date = kPlanMetaMinDate;
    // A date beyond the range is moved to the nearest bound. One before it therefore looks empty,
    // and one after it shows as the last day of PLAN_META_MAX_YEAR.
    edit->setDate(std::clamp(date, kPlanMetaMinDate, kPlanMetaMaxDate));

    // m_start is looked up when the popup opens, not now: while the start field itself is being
    // made, it has not been assigned yet. An invalid date as the answer makes the filter use
    // today.
    if (QCalendarWidget* calendar = edit->calendarWidget()) {
        // The plan's period: its start, else today.
        calendar->installEventFilter(new EmptyDatePage(edit, [this]() -> QDate {
            if (m_start && m_start->date() != m_start->minimumDate())
                return m_start->date();
            return {};
        }));
    }

    // Registered and connected only after setDate, so that filling the field does not count as a
    // change. `touched` is never reset here: going to another day and back still counts as
    // changed.
    m_dates.push_back({ edit, text, false });
    connect(edit, &QDateEdit::dateChanged, this, [this, edit] {
        for (DateField& field : m_dates)
            if (field.edit == edit)
                field.touched = true;
    });
    return edit;
}

// Creates the widgets of the settings tab without values; load_settings_tab fills them and
// save_settings_tab reads them back.
QWidget* PlanMetaEditDialog::build_settings_tab()
{
    const I18n* i18n = m_i18n;
    auto* tab = new QWidget;
    QVBoxLayout* content = add_scrolled_content(tab);

    auto* intervals_group
        = new QGroupBox(t(i18n, QStringLiteral("settings.intervals.group"), QStringLiteral("Intervals Einstellungen")));
    auto* intervals_layout = new QVBoxLayout(intervals_group);
    m_phase_note_box = new QCheckBox(t(i18n, QStringLiteral("settings.intervals.phase_notes_on_fitness_line"),
                                         QStringLiteral("Phase-Notizen auf Fitnesslinie anzeigen")),
        intervals_group);
    intervals_layout->addWidget(m_phase_note_box);
    content->addWidget(intervals_group);

    auto* colours_group = new QGroupBox(
        t(i18n, QStringLiteral("settings.phase_colors.group"), QStringLiteral("Phase colors (Intervals)")));
    auto* form = new QFormLayout(colours_group);
    for (std::size_t i = 0; i < PHASE_COLOR_SLOTS.size(); ++i) {
        const PhaseColorSlot& slot = PHASE_COLOR_SLOTS[i];
        auto* combo = new InputComboBox(colours_group);
        for (const PhaseColorChoice& choice : PHASE_COLOR_CHOICES) {
            // The translated label is what the user sees, while the choice's name goes in as item
            // data; saving reads the data, so the stored colour does not depend on the language.
            combo->addItem(
                t(i18n, QLatin1String(choice.label_key), QLatin1String(choice.fallback)), QLatin1String(choice.name));
        }
        QLabel* label
            = make_field_label(t(i18n, QLatin1String(slot.label_key), QLatin1String(slot.fallback)), colours_group);
        form->addRow(label, combo);
        // Combo i belongs to PHASE_COLOR_SLOTS[i]; loading, restoring, saving and
        // phase_color_combo() all count on it.
        m_color_combos[i] = combo;
    }
    m_restore_defaults = new GhostButton(t(i18n, QStringLiteral("settings.phase_colors.restore_defaults"),
                                             QStringLiteral("Standardfarben wiederherstellen")),
        colours_group);
    form->addRow(m_restore_defaults);
    connect(m_restore_defaults, &QPushButton::clicked, this, &PlanMetaEditDialog::restore_default_phase_colors);
    content->addWidget(colours_group);
    content->addStretch(1);
    return tab;
}

void PlanMetaEditDialog::read_ai_comments() noexcept
{
    try {
        const JsonPtr doc = project_json().as_dict();
        m_plan_ai_comment = shown_text(find_path(*doc, { "plan", "ai_comment" }));
        for (std::size_t i = 0; i < kEventSlots.size(); ++i) {
            // For i = 1 this gives "event_b", so the text comes from `plan.event_b.ai_comment`.
            const std::string slot = std::string("event_") + kEventSlots[i];
            m_event_ai_comments[i] = shown_text(find_path(*doc, { "plan", slot, "ai_comment" }));
        }
    } catch (...) {
        // Clears everything, so that a failure halfway does not leave some comments shown and
        // others missing.
        m_plan_ai_comment.clear();
        m_event_ai_comments = {};
    }
}

// Fills the settings widgets from their two sources. Each source is a step of its own, so the
// colours still load when the app configuration cannot be read, and the other way round.
void PlanMetaEditDialog::load_settings_tab() noexcept
{
    if (!m_plan_bound) {
        m_settings_tab->setEnabled(false);
        return;
    }
    run_step([&] {
        const Json cfg = load_app_config();
        const Json* value = find_path(cfg, { "intervals", "phase_note_show_on_fitness_line" });
        m_phase_note_box->setChecked(is_truthy(value));
    });
    run_step([&] {
        const Json defaults = default_phase_colors();
        const JsonPtr doc = project_json().as_dict();
        // `source` points into the document, so `doc` has to stay in scope for the whole loop.
        const Json* source = phase_color_source(*doc);
        for (std::size_t i = 0; i < PHASE_COLOR_SLOTS.size(); ++i) {
            const PhaseColorSlot& slot = PHASE_COLOR_SLOTS[i];
            select_colour(m_color_combos[i], slot_colour(source, slot, default_colour(defaults, slot)));
        }
    });
}

// Only turns the combos; nothing is stored until the dialog is accepted, and Cancel drops it. A
// default that is not among the choices leaves its combo as it is.
void PlanMetaEditDialog::restore_default_phase_colors()
{
    const Json defaults = default_phase_colors();
    for (std::size_t i = 0; i < PHASE_COLOR_SLOTS.size(); ++i)
        select_colour(m_color_combos[i], default_colour(defaults, PHASE_COLOR_SLOTS[i]));
}

// The settings are saved before the dialog closes. save_settings_tab lets no exception out, so the
// closing always follows. The plan tab is not stored here: its edits are read through values().
void PlanMetaEditDialog::accept()
{
    save_settings_tab();
    QDialog::accept();
}

void PlanMetaEditDialog::save_settings_tab() noexcept
{
    // The path is asked for again because the project may have changed since the dialog opened;
    // both the state at opening and the present one must have a project.
    if (!m_plan_bound || project_json().path().isEmpty())
        return;
    run_step([&] {
        const bool show = m_phase_note_box->isChecked();
        mutate_app_config(
            [show](Json& cfg) { ensure_object(cfg, "intervals")["phase_note_show_on_fitness_line"] = show; });
    });
    run_step([&] {
        const Json defaults = default_phase_colors();
        // Built from scratch with one entry per slot, so entries under older keys are not carried
        // over into the plan.
        Json colours = Json::object();
        for (std::size_t i = 0; i < PHASE_COLOR_SLOTS.size(); ++i) {
            const PhaseColorSlot& slot = PHASE_COLOR_SLOTS[i];
            QString name = m_color_combos[i]->currentData().toString();
            // A combo with no current item yields an empty name; the slot's default is stored in
            // its place.
            if (name.isEmpty())
                name = default_colour(defaults, slot);
            colours[slot.key] = ss(name);
        }
        const JsonPtr doc = project_json().as_dict();
        const Json* plan = find_member(*doc, "plan");
        // Works on a copy of the whole plan, so its other members survive the write. A `plan` that
        // is missing or no object is replaced by a new object holding only the colours.
        Json updated = plan && plan->is_object() ? *plan : Json::object();
        updated["phase_colors"] = std::move(colours);
        // Writes only when something differs, so confirming the dialog with unchanged colours does
        // not set the plan again.
        if (!plan || *plan != updated)
            project_json().set("plan", std::move(updated));
    });
    // Removes the athlete's copy, which phase_color_source ranks below the plan's. The test on the
    // document avoids a removal when there is nothing to remove.
    run_step([&] {
        const JsonPtr doc = project_json().as_dict();
        if (const Json* athlete = find_object(*doc, "athlete");
            athlete && athlete->is_object() && athlete->contains("phase_colors"))
            athlete_json().remove("phase_colors");
    });
    run_step([&] {
        // Both keys are top-level members of the project document. The fitness line setting of
        // this dialog is kept under `intervals` in the app configuration, not in the project.
        for (const char* key : { "phase_colors", "intervals" }) {
            if (project_json().contains(key))
                project_json().remove(key);
        }
    });
}

// Gives a date field's value as text. An untouched field returns what it was filled with, letter
// for letter: "soon" shows as the dash but comes back as "soon". A changed field returns its ISO
// date, or "" when it was set back to the dash.
QString PlanMetaEditDialog::date_value(const InputDateEdit* edit) const
{
    for (const DateField& field : m_dates) {
        if (field.edit == edit && !field.touched)
            return field.filled_text;
    }
    const QDate date = edit->date();
    if (!date.isValid() || date == kPlanMetaMinDate)
        return {};
    return date.toString(kIsoDate);
}

// Collects the plan tab into one flat object with the keys of the plan and, for each race,
// "event_a_", "event_b_" or "event_c_" in front. It changes nothing and can be called at any time
// after construction.
Json PlanMetaEditDialog::values() const
{
    // Trims the outer white space of typed texts; dates skip this so that an untouched one stays
    // exactly as it was.
    auto text = [](const QString& value) { return ss(py_strip(value)); };
    Json result = Json::object();
    result["start_date"] = ss(date_value(m_start));
    result["end_date"] = ss(date_value(m_end));
    result["notes"] = text(m_notes->toPlainText());
    result["training_days"] = text(m_training_days->toPlainText());
    const std::array<bool, 3> active = { true, m_event_b_box->isChecked(), m_event_c_box->isChecked() };
    for (std::size_t i = 0; i < m_events.size(); ++i) {
        const EventFields& fields = m_events[i];
        const std::string prefix = std::string("event_") + kEventSlots[i];
        // A race that is switched off still delivers its name, date and notes; only this flag
        // tells it apart, so whoever uses the result has to check it.
        result[prefix + "_active"] = active[i];
        result[prefix + "_name"] = text(fields.name->text());
        result[prefix + "_date"] = ss(date_value(fields.date));
        result[prefix + "_notes"] = text(fields.notes->toPlainText());
    }
    return result;
}

// Finds a date edit by the key that values() uses for it, such as "event_b_date"; any other name
// gives nullptr.
InputDateEdit* PlanMetaEditDialog::date_edit(const QString& field) const
{
    if (field == QLatin1String("start_date"))
        return m_start;
    if (field == QLatin1String("end_date"))
        return m_end;
    for (std::size_t i = 0; i < m_events.size(); ++i) {
        if (field == QStringLiteral("event_%1_date").arg(QLatin1String(kEventSlots[i])))
            return m_events[i].date;
    }
    return nullptr;
}

const PlanMetaEditDialog::EventFields* PlanMetaEditDialog::event_fields(char slot) const
{
    // 'c' gives 2 and is found; 'd' gives 3 and 'A' a negative number, so both return nullptr.
    // Only lower-case letters work.
    const int index = slot - 'a';
    return index >= 0 && index < int(m_events.size()) ? &m_events[std::size_t(index)] : nullptr;
}

QGroupBox* PlanMetaEditDialog::event_group(char slot) const
{
    const EventFields* fields = event_fields(slot);
    return fields ? fields->group : nullptr;
}

QLineEdit* PlanMetaEditDialog::event_name_edit(char slot) const
{
    const EventFields* fields = event_fields(slot);
    return fields ? fields->name : nullptr;
}

QPlainTextEdit* PlanMetaEditDialog::event_notes_edit(char slot) const
{
    const EventFields* fields = event_fields(slot);
    return fields ? fields->notes : nullptr;
}

InputComboBox* PlanMetaEditDialog::phase_color_combo(int slot) const
{
    // Slots count from 0 in the order of PHASE_COLOR_SLOTS; a number outside gives nullptr.
    return slot >= 0 && slot < int(m_color_combos.size()) ? m_color_combos[std::size_t(slot)] : nullptr;
}

} // namespace bm

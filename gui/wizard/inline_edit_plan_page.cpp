/*
 * Translates a plan document into a form of dates, texts and three races and back again, and shows
 * that form on a scrolling wizard page. The free functions hold the rules and know only JSON and
 * the form structs; the page just moves those structs into and out of its widgets. On entry the
 * bound document goes through plan_form_from_document into set_form. On leaving, form goes through
 * plan_written_from_form, and `plan` and `athlete` are stored where they differ. Both directions
 * find the races with plan_races_of, so the race that was shown is the one that gets updated.
 */
#include "gui/wizard/inline_edit_plan_page.h"

#include "core/base/i18n.h"
#include "core/plan/json_io.h"
#include "gui/kit/brindlemar_typography.h"
#include "gui/kit/ui_primitives.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace bm {

namespace {

// One row per slot: the first spelling is the one written, the second is only read and later
// erased. The lookup goes left to right, so `event_a` wins over `event_A` when both are objects.
constexpr std::array<std::array<std::string_view, 2>, 3> RACE_KEYS
    = { { { "event_a", "event_A" }, { "event_b", "event_B" }, { "event_c", "event_C" } } };
// Runs parallel to RACE_KEYS: the same index gives the slot's keys here and its `type` in
// race_written.
constexpr std::array<const char*, 3> RACE_TYPES = { "A", "B", "C" };

// The text of the first member among `keys` that is set (not null, false, 0 or empty); "" for none.
QString first_set_text(const Json& obj, std::initializer_list<std::string_view> keys)
{
    // A member that is present but empty does not end the search: with `start_date` "" and
    // `plan_start_date` "2025-03-01" the second one is returned.
    for (std::string_view key : keys)
        if (const Json* value = find_member(obj, key); is_truthy(value))
            return qtext_of(*value);
    return {};
}

// Hands out a copy, so callers may change the result without touching the document that others
// share.
Json object_or_empty(const Json& doc, std::string_view key)
{
    const Json* value = find_object(doc, key);
    return value ? *value : Json::object();
}

// A slot without a single member that is not blank. Binding gives every plan's A slot a blank `ai_comment`, so
// "no members" alone would never let an older single race fill it, and leaving the page drops `plan.event`.
bool holds_nothing(const Json& race)
{
    // True for an object without members as well, since all_of accepts an empty range. One member
    // that is not blank keeps the slot, even one the form does not show, such as `id`.
    return std::all_of(race.begin(), race.end(), [](const Json& value) { return is_blank(value); });
}

// Loading and writing both send dates through this, so form and document hold the converters'
// spelling and not whatever text was found.
QString iso_or_empty(const QString& text) { return iso_from_qdate(qdate_from_iso(text)); }

// Leaves `active` at false, because that rule depends on the slot; plan_form_from_document settles
// it afterwards.
RaceForm race_form(const Json& race)
{
    RaceForm form;
    form.name = member_qtext(race, "name");
    form.date = iso_or_empty(member_qtext(race, "date"));
    form.goal = first_set_text(race, { "goal", "notes" });
    return form;
}

// Starts from the stored race, taken by value, so keys the form does not know survive. `active`
// comes in separately from the form because the caller forces it to true for slot A.
Json race_written(Json race, const RaceForm& form, bool active, int index)
{
    race["name"] = ss(py_strip(form.name));
    race["date"] = ss(iso_or_empty(form.date));
    race["goal"] = ss(py_strip(form.goal));
    race["active"] = active;
    // Tests for presence and not for content, so an existing `type` or `priority` stays whatever
    // its value. An empty B slot (index 1) gets "B" and 2.
    if (!race.contains("type"))
        race["type"] = RACE_TYPES[std::size_t(index)];
    if (!race.contains("priority"))
        race["priority"] = index + 1;
    // The form reads `notes` when `goal` is unset. Left in place, it would bring text back on the
    // next load after the user had emptied the goal.
    race.erase("notes");
    return race;
}

QLabel* field_label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Keeps QLabel from reading a translated text that contains markup characters as rich text.
    label->setTextFormat(Qt::PlainText);
    set_typo(label, TYPO_LABEL);
    return label;
}

void make_transparent(QWidget* widget) { widget->setProperty("transparentBg", QStringLiteral("true")); }

} // namespace

// ---- The form's rules -------------------------------------------------------------------------------------

std::array<Json, 3> plan_races_of(const Json& doc)
{
    const Json plan = object_or_empty(doc, "plan");
    std::array<Json, 3> races;
    for (std::size_t i = 0; i < races.size(); ++i) {
        races[i] = Json::object();
        // Stops at the first key that holds an object; a key with some other kind of value is
        // passed over and the next spelling is tried.
        for (std::string_view key : RACE_KEYS[i])
            if (const Json* race = find_object(plan, key)) {
                races[i] = *race;
                break;
            }
    }
    const Json* legacy = find_object(plan, "event");
    if (!legacy)
        legacy = find_object(doc, "event");
    // The older race replaces the slot as a whole and is not merged into it. Only slot A can take
    // it; B and C stay empty objects when their keys are missing.
    if (legacy && holds_nothing(races[0]))
        races[0] = *legacy;
    return races;
}

PlanForm plan_form_from_document(const Json& doc)
{
    const Json plan = object_or_empty(doc, "plan");
    const Json athlete = object_or_empty(doc, "athlete");
    PlanForm form;
    form.start_date = iso_or_empty(first_set_text(plan, { "start_date", "plan_start_date" }));
    form.end_date = iso_or_empty(first_set_text(plan, { "end_date", "plan_end_date" }));
    form.notes = first_set_text(plan, { "notes", "plan_notes" });
    form.training_days = first_set_text(plan, { "training_days" });
    // The athlete's text is used only when the plan has none. Writing puts the same text in both
    // places, so they agree after the page has been saved.
    if (form.training_days.isEmpty())
        form.training_days = first_set_text(athlete, { "training_days" });

    const std::array<Json, 3> races = plan_races_of(doc);
    for (std::size_t i = 0; i < races.size(); ++i) {
        form.races[i] = race_form(races[i]);
        // Three cases: A is on regardless of its data, B and C follow a real boolean, and
        // everything else is judged by content. A B race with `active` 0 and a date counts as
        // active, because 0 is no boolean and the date is text.
        if (i == 0) {
            form.races[i].active = true;
        } else if (const Json* active = find_member(races[i], "active"); active && active->is_boolean()) {
            form.races[i].active = active->get<bool>();
        } else {
            // The date has already been normalised by race_form, so isEmpty is enough for it; name
            // and goal are raw text and may be nothing but spaces.
            const RaceForm& r = form.races[i];
            form.races[i].active = !is_blank_text(r.name) || !r.date.isEmpty() || !is_blank_text(r.goal);
        }
    }
    return form;
}

// Changes nothing in `doc`: it edits copies of the two objects and leaves storing them to the
// caller.
WrittenPlan plan_written_from_form(const Json& doc, const PlanForm& form)
{
    WrittenPlan out { object_or_empty(doc, "plan"), object_or_empty(doc, "athlete") };
    const QString training_days = py_strip(form.training_days);
    out.plan["start_date"] = ss(iso_or_empty(form.start_date));
    out.plan["end_date"] = ss(iso_or_empty(form.end_date));
    out.plan["notes"] = ss(py_strip(form.notes));
    out.plan["training_days"] = ss(training_days);

    // Taken from `doc` with the same lookup as for loading, so erasing the older keys from
    // `out.plan` further down cannot lose a race's other members.
    const std::array<Json, 3> races = plan_races_of(doc);
    // All three slots are written, even empty ones. Switching B off only sets its `active` to
    // false; name, date and goal are still stored and return when the box is ticked again.
    for (std::size_t i = 0; i < races.size(); ++i)
        out.plan[std::string(RACE_KEYS[i][0])]
            = race_written(races[i], form.races[i], i == 0 || form.races[i].active, int(i));
    // Leaves one spelling per race in the plan. Erasing a key that is not there does nothing, so
    // no check is needed.
    for (const char* key : { "event_A", "event_B", "event_C", "event" })
        out.plan.erase(key);

    out.athlete["training_days"] = ss(training_days);
    return out;
}

// ---- The page ---------------------------------------------------------------------------------------------

InlineEditPlanPage::InlineEditPlanPage(const I18n* i18n, QWidget* parent)
    : WizardPage(i18n, parent)
{
    make_transparent(this);
    add_explanation(t(i18n, QStringLiteral("wizard.step.inline_edit_plan.body"),
        QStringLiteral("Bitte trage die wichtigsten Plan-Infos ein. Diese Werte werden direkt im Projekt gespeichert.")));

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    make_transparent(m_scroll);
    // The viewport is a widget of its own that covers the scroll area's inside, so it needs the
    // property too.
    make_transparent(m_scroll->viewport());
    // Made without a parent; setWidget below hands it to the scroll area, which then owns it.
    auto* content = new QWidget;
    make_transparent(content);
    auto* content_layout = new QVBoxLayout(content);
    content_layout->setContentsMargins(0, 0, 0, 0);
    content_layout->setSpacing(12);

    // Plan.
    auto* plan_group
        = new QGroupBox(t(i18n, QStringLiteral("wizard.step.inline_edit_plan.group.plan"), QStringLiteral("Plan")), content);
    make_transparent(plan_group);
    // Four columns: label, field, label, field. The text areas and their labels span all four.
    auto* grid = new QGridLayout(plan_group);
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(8);
    m_start = make_wizard_date_edit(plan_group);
    m_end = make_wizard_date_edit(plan_group);
    grid->addWidget(field_label(t(i18n, QStringLiteral("wizard.step.inline_edit_plan.start"), QStringLiteral("Start")), plan_group), 0, 0);
    grid->addWidget(m_start, 0, 1);
    grid->addWidget(field_label(t(i18n, QStringLiteral("wizard.step.inline_edit_plan.end"), QStringLiteral("Ende")), plan_group), 0, 2);
    grid->addWidget(m_end, 0, 3);
    grid->addWidget(field_label(t(i18n, QStringLiteral("wizard.step.inline_edit_plan.training_days"),
                                    QStringLiteral("Trainingstage")),
                        plan_group),
        1, 0, 1, 4);
    m_training_days = make_text_area(t(i18n, QStringLiteral("wizard.step.inline_edit_plan.training_days.placeholder"),
                                         QStringLiteral("z.B. Rad: Mo/Mi/Sa\nLaufen: Di/Fr\nSchwimmen: Do")),
        plan_group);
    // make_text_area returns the editor, but the layout has to take the frame around it, which is
    // the editor's parent once wrapped.
    grid->addWidget(m_training_days->parentWidget(), 2, 0, 1, 4);
    grid->addWidget(field_label(t(i18n, QStringLiteral("wizard.step.inline_edit_plan.notes"), QStringLiteral("Notizen")), plan_group), 3, 0, 1, 4);
    m_notes = make_text_area(t(i18n, QStringLiteral("wizard.step.inline_edit_plan.notes.placeholder"),
                                 QStringLiteral("Freie Notizen (z.B. Urlaub, Einschränkungen)")),
        plan_group);
    grid->addWidget(m_notes->parentWidget(), 4, 0, 1, 4);
    // Both date columns share the spare width equally, while the label columns keep their natural
    // size.
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    content_layout->addWidget(plan_group);

    // Events.
    auto* events_group = new QGroupBox(
        t(i18n, QStringLiteral("wizard.step.inline_edit_plan.group.events"), QStringLiteral("Events")), content);
    make_transparent(events_group);
    auto* events = new QVBoxLayout(events_group);
    events->setContentsMargins(12, 12, 12, 12);
    events->setSpacing(10);
    events->addWidget(build_race_group(m_races[0],
        t(i18n, QStringLiteral("wizard.step.inline_edit_plan.event_a"), QStringLiteral("A-Rennen")), events_group));
    const std::array<QString, 2> active_texts = {
        t(i18n, QStringLiteral("wizard.step.inline_edit_plan.event_b.active"), QStringLiteral("B-Rennen aktiv")),
        t(i18n, QStringLiteral("wizard.step.inline_edit_plan.event_c.active"), QStringLiteral("C-Rennen aktiv")),
    };
    const std::array<QString, 2> group_titles = {
        t(i18n, QStringLiteral("wizard.step.inline_edit_plan.event_b"), QStringLiteral("B-Rennen")),
        t(i18n, QStringLiteral("wizard.step.inline_edit_plan.event_c"), QStringLiteral("C-Rennen")),
    };
    // Starts at 1 because A cannot be switched off and has no box. The text arrays hold only B and
    // C, hence `race - 1`.
    for (int race = 1; race <= 2; ++race) {
        RaceFields& fields = m_races[std::size_t(race)];
        fields.active = new QCheckBox(active_texts[std::size_t(race - 1)], events_group);
        events->addWidget(fields.active);
        events->addWidget(build_race_group(fields, group_titles[std::size_t(race - 1)], events_group));
        connect(fields.active, &QCheckBox::toggled, this, [this, race] { follow_active_box(race); });
        // A new box is unchecked and toggled fires only on a change, so without this call the
        // groups of B and C would start out visible.
        follow_active_box(race);
    }
    content_layout->addWidget(events_group);
    content_layout->addStretch(1);

    m_scroll->setWidget(content);
    page_layout()->addWidget(m_scroll, 1);
}

// Fills every pointer in `fields` except `active`, which the constructor sets for B and C and
// which stays null for A.
QGroupBox* InlineEditPlanPage::build_race_group(RaceFields& fields, const QString& title, QWidget* parent)
{
    const I18n* i18n = this->i18n();
    auto* group = new QGroupBox(title, parent);
    make_transparent(group);
    auto* grid = new QGridLayout(group);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(8);
    fields.group = group;
    fields.name = new QLineEdit(group);
    fields.name->setObjectName(QStringLiteral("Input"));
    fields.date = make_wizard_date_edit(group);
    grid->addWidget(field_label(t(i18n, QStringLiteral("wizard.step.inline_edit_plan.event.name"), QStringLiteral("Name")), group), 0, 0);
    grid->addWidget(fields.name, 0, 1);
    grid->addWidget(field_label(t(i18n, QStringLiteral("wizard.step.inline_edit_plan.event.date"), QStringLiteral("Datum")), group), 0, 2);
    grid->addWidget(fields.date, 0, 3);
    grid->addWidget(field_label(t(i18n, QStringLiteral("wizard.step.inline_edit_plan.event.goal"), QStringLiteral("Ziel")), group), 1, 0, 1, 4);
    fields.goal = make_text_area(
        t(i18n, QStringLiteral("wizard.step.inline_edit_plan.event_goal.placeholder"), QStringLiteral("Ziel / Notizen")),
        group);
    grid->addWidget(fields.goal->parentWidget(), 2, 0, 1, 4);
    // Only the name column stretches, so the name gets the spare width and the date keeps its
    // size.
    grid->setColumnStretch(1, 1);
    return group;
}

QPlainTextEdit* InlineEditPlanPage::make_text_area(const QString& placeholder, QWidget* parent)
{
    auto* editor = new QPlainTextEdit(parent);
    editor->setObjectName(QStringLiteral("TextArea"));
    editor->setPlaceholderText(placeholder);
    editor->document()->setDocumentMargin(0);
    editor->setAutoFillBackground(false);
    editor->viewport()->setAutoFillBackground(false);
    // Tab moves on to the next field instead of typing a tab character, so the form can be walked
    // through by keyboard.
    editor->setTabChangesFocus(true);
    QFrame* frame = wrap_text_area(editor, QMargins(10, 8, 10, 8));
    frame->setFixedHeight(84);
    return editor;
}

// Valid for 1 and 2 only, since slot 0 has no box to read. Hiding a group does not clear its
// fields; form() still reads them.
void InlineEditPlanPage::follow_active_box(int race)
{
    RaceFields& fields = m_races[std::size_t(race)];
    const bool on = fields.active->isChecked();
    fields.group->setVisible(on);
    fields.group->setEnabled(on);
}

void InlineEditPlanPage::on_enter(WizardState&)
{
    if (project_json().path().isEmpty())
        return;
    const JsonPtr doc = project_json().as_dict();
    // Runs on each entry, so the fields show the document's current content and anything they held
    // before is replaced.
    set_form(plan_form_from_document(*doc));
}

void InlineEditPlanPage::on_leave(WizardState&)
{
    if (project_json().path().isEmpty())
        return;
    const JsonPtr doc = project_json().as_dict();
    if (!doc || !doc->is_object())
        return;
    // The comparison below uses the finished result, not the fields. A plan without `event_b`
    // therefore differs and is stored even if the user typed nothing.
    WrittenPlan written = plan_written_from_form(*doc, form());
    // Compared first: a page left as it was loaded changes nothing.
    if (const Json* plan = find_member(*doc, "plan"); !plan || *plan != written.plan)
        project_json().set("plan", std::move(written.plan));
    // Fetched again because storing the plan may have put a new document in place; `doc` still
    // refers to the one read before.
    const JsonPtr after = project_json().as_dict();
    if (const Json* athlete = find_member(*after, "athlete"); !athlete || *athlete != written.athlete)
        project_json().set("athlete", std::move(written.athlete));
}

// Asks nothing of the fields: dates, texts and races may all stay empty.
bool InlineEditPlanPage::can_go_next(const WizardState& state) const { return state.project.has_value(); }

// Returns the texts as typed; trimming is left to plan_written_from_form.
PlanForm InlineEditPlanPage::form() const
{
    PlanForm form;
    form.start_date = iso_from_qdate(m_start->date());
    form.end_date = iso_from_qdate(m_end->date());
    form.notes = m_notes->toPlainText();
    form.training_days = m_training_days->toPlainText();
    // Slot A has no box and reports true, in line with the rule used for loading.
    for (std::size_t i = 0; i < m_races.size(); ++i) {
        const RaceFields& fields = m_races[i];
        form.races[i] = { fields.name->text(), iso_from_qdate(fields.date->date()), fields.goal->toPlainText(),
            fields.active ? fields.active->isChecked() : true };
    }
    return form;
}

void InlineEditPlanPage::set_form(const PlanForm& form)
{
    m_start->setDate(qdate_from_iso(form.start_date));
    m_end->setDate(qdate_from_iso(form.end_date));
    m_notes->setPlainText(form.notes);
    m_training_days->setPlainText(form.training_days);
    // Setting a box fires toggled only when its state changes, and that shows or hides the group.
    // When the state stays the same, the group already matches it.
    for (std::size_t i = 0; i < m_races.size(); ++i) {
        RaceFields& fields = m_races[i];
        fields.name->setText(form.races[i].name);
        fields.date->setDate(qdate_from_iso(form.races[i].date));
        fields.goal->setPlainText(form.races[i].goal);
        if (fields.active)
            fields.active->setChecked(form.races[i].active);
    }
}

// Null for 0 as well as for numbers out of range, because A has no box.
QCheckBox* InlineEditPlanPage::active_box(int race) const
{
    return race >= 1 && race <= 2 ? m_races[std::size_t(race)].active : nullptr;
}

// This and the three getters below take 0 to 2 and return null for any other number instead of
// indexing past the array.
QGroupBox* InlineEditPlanPage::race_group(int race) const
{
    return race >= 0 && race <= 2 ? m_races[std::size_t(race)].group : nullptr;
}

QLineEdit* InlineEditPlanPage::race_name_edit(int race) const
{
    return race >= 0 && race <= 2 ? m_races[std::size_t(race)].name : nullptr;
}

InputDateEdit* InlineEditPlanPage::race_date_edit(int race) const
{
    return race >= 0 && race <= 2 ? m_races[std::size_t(race)].date : nullptr;
}

QPlainTextEdit* InlineEditPlanPage::race_goal_edit(int race) const
{
    return race >= 0 && race <= 2 ? m_races[std::size_t(race)].goal : nullptr;
}

} // namespace bm

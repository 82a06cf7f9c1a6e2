// The athlete page's two tabs (Profile, Nutrition) and the operations that span the whole form: the change
// wiring, blocking its signals, clearing it and filling its choice boxes.
#include "gui/athlete/athlete_page.h"

#include "core/base/i18n.h"
#include "core/intervals/intervals_constants.h"
#include "gui/athlete/stepper_int.h"
#include "gui/athlete/unit_spin_box.h"
#include "gui/kit/action_guard.h"
#include "gui/kit/brindlemar_typography.h"
#include "gui/kit/ui_primitives.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

namespace bm {

namespace {

// Builds the tab card of the athlete page on first demand and keeps its inputs, their change
// signals and their reset in step. ensure_form drives it: build_tabs_card fills the two tabs,
// connect_form_changes wires the inputs, and then the values and enable state that were waiting
// for a form are applied. An edit ends in hook_changed, which schedules a flush and emits
// changed(). Loading and clearing run with signals blocked and m_loading set, so that filling a
// field does not count as an edit. choice_boxes, all_checks and form_signal_widgets are the shared
// lists, so a new input has to be entered there too.
QFrame* make_card(QWidget* parent)
{
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("Card"));
    return card;
}

QLineEdit* make_line_edit(QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QStringLiteral("Input"));
    return edit;
}

QGroupBox* make_group(QWidget* parent)
{
    auto* group = new QGroupBox(parent);
    return group;
}

// The stored word an entry carries; its shown text when it carries none.
QString stored_word_at(const QComboBox* combo, int index)
{
    // An index outside the list gives an invalid QVariant and an empty text, so the result is then
    // an empty string. An entry with text "A" and data "b" gives "b"; with no data, or with empty
    // data, it gives "A".
    const QVariant data = combo->itemData(index);
    const QString word = data.isValid() ? data.toString() : QString();
    return word.isEmpty() ? combo->itemText(index) : word;
}

} // namespace

// ---- Labelled fields -----------------------------------------------------------------------------------

QLabel* AthletePage::pair(const char* key, const char* fallback, int label_width)
{
    const QString k = QString::fromUtf8(key);
    const QString f = QString::fromUtf8(fallback);
    // Created without a parent; the layout the caller adds it to hands it to that layout's widget.
    auto* label = new QLabel(t(m_i18n, k, f));
    // QLabel guesses the format by default, so a translation that looks like markup would be
    // rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    set_typo(label, TYPO_LABEL);
    // The design width, wider only where a language's text needs more: the grid's label column takes the
    // widest of its labels, so the fields stay aligned.
    label->setMinimumWidth(label_width);
    m_labels.insert(k, label);
    // Key and fallback are kept as a pair because they are the two inputs t() needs to work the
    // text out again; the label alone holds only the finished text.
    m_form_label_texts.emplace_back(k, f);
    return label;
}

// Makes a check box that is registered in m_checks under its translation key. It has no parent yet
// and no signal connection: the layout adopts it, and connect_form_changes reaches it through
// all_checks, so a new box must be listed there as well.
QCheckBox* AthletePage::mk_check(const char* key, const char* fallback)
{
    const QString k = QString::fromUtf8(key);
    auto* check = new QCheckBox(t(m_i18n, k, QString::fromUtf8(fallback)));
    m_checks.insert(k, check);
    return check;
}

// ---- Profile tab ---------------------------------------------------------------------------------------

void AthletePage::build_profile_tab(QWidget* page)
{
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(10);

    // Gives a group a four-column grid: labels in columns 0 and 2, fields in 1 and 3, which share
    // the spare width equally. The grid is attached to the group before it is returned, so widgets
    // added to it later become children of the group at once.
    auto grid_of = [](QGroupBox* group) {
        auto* group_layout = new QVBoxLayout(group);
        group_layout->setContentsMargins(14, 12, 14, 12);
        group_layout->setSpacing(10);
        auto* grid = new QGridLayout;
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(8);
        grid->setVerticalSpacing(10);
        grid->setColumnStretch(1, 1);
        grid->setColumnStretch(3, 1);
        group_layout->addLayout(grid);
        return grid;
    };

    m_grp_profile_intervals = make_group(page);
    m_grp_profile_intervals->setTitle(
        t(m_i18n, QStringLiteral("athlete.profile.group.intervals"), QLatin1String(INTERVALS_WEB_DOMAIN)));
    QGridLayout* grid = grid_of(m_grp_profile_intervals);

    m_cb_gender = new InputComboBox(m_grp_profile_intervals);
    set_combo_items(m_cb_gender, GENDER_CHOICES);
    m_cb_gender->setCurrentIndex(-1);
    m_de_bday = new InputDateEdit(m_grp_profile_intervals);
    m_de_bday->setCalendarPopup(true);
    // The minimum date doubles as "no birthday". The special value text is shown instead of the
    // date exactly when the date is the minimum, so the field looks blank. The text is a space
    // because Qt takes an empty one as switching the feature off.
    m_de_bday->setMinimumDate(ATHLETE_BLANK_BIRTHDAY);
    m_de_bday->setSpecialValueText(QStringLiteral(" "));
    m_de_bday->setDate(m_de_bday->minimumDate());
    m_sp_height = new UnitDoubleSpinBox(QStringLiteral(" cm"), m_grp_profile_intervals);
    m_sp_height->setObjectName(QStringLiteral("Input"));
    m_sp_height->setRange(0.0, HEIGHT_MAX_CM);
    // Values are rounded to this many decimals when they are set, so 181.26 is held as 181.3.
    m_sp_height->setDecimals(1);
    m_sp_height->setValue(0.0);
    m_sp_weight = new UnitDoubleSpinBox(QStringLiteral(" kg"), m_grp_profile_intervals);
    m_sp_weight->setObjectName(QStringLiteral("Input"));
    // The default of two decimals would round a loaded weight, 71.234 to 71.23; three keep it as
    // it is. Set ahead of the range because the limits are rounded to the decimals too.
    m_sp_weight->setDecimals(3);
    m_sp_weight->setRange(0.0, WEIGHT_MAX_KG);
    m_sp_weight->setValue(0.0);
    m_sp_ftp = new UnitSpinBox(QStringLiteral(" W"), m_grp_profile_intervals);
    m_sp_ftp->setObjectName(QStringLiteral("Input"));
    m_sp_ftp->setRange(0, FTP_MAX_W);
    m_sp_ftp->setValue(0);
    m_ed_email = make_line_edit(m_grp_profile_intervals);

    grid->addWidget(pair("athlete.gender.label", "Gender:"), 0, 0);
    grid->addWidget(m_cb_gender, 0, 1);
    grid->addWidget(pair("athlete.birthday.label", "Birthday:"), 0, 2);
    grid->addWidget(m_de_bday, 0, 3);
    grid->addWidget(pair("athlete.height.label", "Height:"), 1, 0);
    grid->addWidget(m_sp_height, 1, 1);
    grid->addWidget(pair("athlete.weight.label", "Weight:"), 1, 2);
    grid->addWidget(m_sp_weight, 1, 3);
    grid->addWidget(pair("athlete.ftp.label", "FTP:"), 2, 0);
    // Spans columns 1 to 3, so the field ends flush with the right-hand fields of the rows above.
    grid->addWidget(m_sp_ftp, 2, 1, 1, 3);
    grid->addWidget(pair("athlete.email.label", "Email:"), 3, 0);
    grid->addWidget(m_ed_email, 3, 1, 1, 3);

    m_grp_profile_extra = make_group(page);
    m_grp_profile_extra->setTitle(
        t(m_i18n, QStringLiteral("athlete.profile.group.extra"), QStringLiteral("Additional information")));
    QGridLayout* extra = grid_of(m_grp_profile_extra);
    m_cb_level = new InputComboBox(m_grp_profile_extra);
    set_combo_items(m_cb_level, LEVEL_CHOICES);
    m_cb_level->setCurrentIndex(-1);
    m_ed_profession = make_line_edit(m_grp_profile_extra);
    m_ed_profession_activity = make_line_edit(m_grp_profile_extra);
    extra->addWidget(pair("athlete.level.label", "Level:"), 0, 0);
    extra->addWidget(m_cb_level, 0, 1, 1, 3);
    extra->addWidget(pair("athlete.profession.label", "Profession:"), 1, 0);
    extra->addWidget(m_ed_profession, 1, 1);
    // The width set here is a minimum for the whole of column 2 in this group's grid, not just for
    // this label.
    extra->addWidget(pair("athlete.profession_activity.label", "Movement at work:", 118), 1, 2);
    extra->addWidget(m_ed_profession_activity, 1, 3);

    layout->addWidget(m_grp_profile_intervals);
    layout->addWidget(m_grp_profile_extra);
    layout->addStretch(1);
}

// ---- Nutrition tab -------------------------------------------------------------------------------------

void AthletePage::build_nutrition_tab(QWidget* page)
{
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(10);

    // Every stepper starts at 0, the lower end of its range, which is also the value clear_form
    // returns it to.
    auto make_stepper = [page](int maximum) {
        auto* stepper = new StepperInt(page);
        stepper->setFixedWidth(118);
        stepper->setRange(0, maximum);
        stepper->setValue(0);
        return stepper;
    };
    m_sp_meat_per_week = make_stepper(MEAT_FISH_PER_WEEK_MAX);
    m_sp_fish_per_week = make_stepper(MEAT_FISH_PER_WEEK_MAX);
    m_sp_meals_per_day = make_stepper(MEALS_PER_DAY_MAX);
    m_cb_primary_goal = new InputComboBox(page);
    set_combo_items(m_cb_primary_goal, PRIMARY_GOAL_CHOICES);
    m_cb_diet_type = new InputComboBox(page);
    set_combo_items(m_cb_diet_type, DIET_TYPE_CHOICES);
    m_cb_style = new InputComboBox(page);
    set_combo_items(m_cb_style, STYLE_CHOICES);
    for (QComboBox* box : { static_cast<QComboBox*>(m_cb_primary_goal), static_cast<QComboBox*>(m_cb_diet_type),
             static_cast<QComboBox*>(m_cb_style) })
        box->setCurrentIndex(-1);
    m_ed_dislikes = make_line_edit(page);
    m_ed_preferences = make_line_edit(page);
    m_ed_meals_text = make_line_edit(page);

    m_chk_secondary_performance = mk_check("athlete.nutrition.secondary.performance", "Secondary: performance");
    m_chk_secondary_muscle = mk_check("athlete.nutrition.secondary.muscle", "Secondary: muscle");
    m_chk_secondary_health = mk_check("athlete.nutrition.secondary.health", "Secondary: health");
    m_chk_include_training_program = mk_check("athlete.nutrition.include_training_program", "Include training program");

    // This grid has no parent while it is being filled, unlike the one in the profile tab. Labels
    // and check boxes placed directly in it stay without a parent until addLayout below.
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(10);
    // Column 6 holds no widget. It takes the spare width, so the fixed-width steppers stay next to
    // their labels instead of drifting apart when the page grows.
    grid->setColumnStretch(6, 1);
    grid->addWidget(pair("athlete.nutrition.meat_per_week.label", "Meat per week:", 120), 0, 0);
    grid->addWidget(m_sp_meat_per_week, 0, 1);
    grid->addWidget(pair("athlete.nutrition.fish_per_week.label", "Fish per week:", 120), 0, 2);
    grid->addWidget(m_sp_fish_per_week, 0, 3);
    grid->addWidget(pair("athlete.nutrition.meals_per_day.label", "Meals per day:", 120), 0, 4);
    grid->addWidget(m_sp_meals_per_day, 0, 5);
    grid->addWidget(pair("athlete.nutrition.primary_goal.label", "Primary goal:", 120), 1, 0);
    grid->addWidget(m_cb_primary_goal, 1, 1, 1, 3);
    grid->addWidget(m_chk_include_training_program, 1, 4, 1, 2);
    // The three secondary goals sit in a row widget of their own that spans columns 0 to 5. Placed
    // straight into the grid, their text widths would stretch the label and stepper columns.
    auto* secondary = new QWidget(page);
    secondary->setProperty("transparentBg", QStringLiteral("true"));
    auto* secondary_row = new QHBoxLayout(secondary);
    secondary_row->setContentsMargins(0, 0, 0, 0);
    secondary_row->setSpacing(10);
    secondary_row->addWidget(m_chk_secondary_performance);
    secondary_row->addWidget(m_chk_secondary_muscle);
    secondary_row->addWidget(m_chk_secondary_health);
    secondary_row->addStretch(1);
    grid->addWidget(secondary, 2, 0, 1, 6);
    grid->addWidget(pair("athlete.nutrition.dislikes.label", "Dislikes:", 120), 3, 0);
    grid->addWidget(m_ed_dislikes, 3, 1, 1, 5);
    grid->addWidget(pair("athlete.nutrition.preferences.label", "Preferences:", 120), 4, 0);
    grid->addWidget(m_ed_preferences, 4, 1, 1, 5);
    grid->addWidget(pair("athlete.nutrition.meals_text.label", "Meals text:", 120), 5, 0);
    grid->addWidget(m_ed_meals_text, 5, 1, 1, 5);
    grid->addWidget(pair("athlete.nutrition.diet_type.label", "Diet type:", 120), 6, 0);
    grid->addWidget(m_cb_diet_type, 6, 1, 1, 2);
    grid->addWidget(pair("athlete.nutrition.style.label", "Style:", 120), 6, 3);
    grid->addWidget(m_cb_style, 6, 4, 1, 2);
    // From here on the grid belongs to the page's layout, and the widgets in it that had no parent
    // become children of the page.
    layout->addLayout(grid);

    // Here the grid is itself the group's layout. The check boxes use columns 0 to 3, and the
    // empty column 4 takes the spare width, which keeps them packed to the left.
    auto group_grid = [](QGroupBox* group) {
        auto* g = new QGridLayout(group);
        g->setContentsMargins(10, 10, 10, 10);
        g->setHorizontalSpacing(18);
        g->setVerticalSpacing(6);
        g->setColumnStretch(4, 1);
        return g;
    };
    m_grp_character = make_group(page);
    m_grp_character->setTitle(t(m_i18n, QStringLiteral("athlete.nutrition.group.character.title"),
        QStringLiteral("Charakter / Zubereitungsstil")));
    QGridLayout* character = group_grid(m_grp_character);
    m_chk_character_hearty = mk_check("athlete.nutrition.character.hearty", "Hearty");
    m_chk_character_light = mk_check("athlete.nutrition.character.light", "Light");
    m_chk_character_rustic = mk_check("athlete.nutrition.character.rustic", "Rustic");
    m_chk_character_modern = mk_check("athlete.nutrition.character.modern", "Modern");
    m_chk_character_quick = mk_check("athlete.nutrition.character.quick", "Quick");
    m_chk_character_elaborate = mk_check("athlete.nutrition.character.elaborate", "Elaborate");
    m_chk_character_mealprep = mk_check("athlete.nutrition.character.mealprep", "Meal prep");
    character->addWidget(m_chk_character_hearty, 0, 0);
    character->addWidget(m_chk_character_light, 0, 1);
    character->addWidget(m_chk_character_rustic, 0, 2);
    character->addWidget(m_chk_character_modern, 0, 3);
    character->addWidget(m_chk_character_quick, 1, 0);
    character->addWidget(m_chk_character_elaborate, 1, 1);
    character->addWidget(m_chk_character_mealprep, 1, 2);

    m_grp_constraints = make_group(page);
    m_grp_constraints->setTitle(t(m_i18n, QStringLiteral("athlete.nutrition.group.constraints.title"),
        QStringLiteral("Unteroptionen / Einschränkungen")));
    QGridLayout* constraints = group_grid(m_grp_constraints);
    m_chk_gluten_free = mk_check("athlete.nutrition.constraint.gluten_free", "Gluten free");
    m_chk_lactose_free = mk_check("athlete.nutrition.constraint.lactose_free", "Lactose free");
    m_chk_low_fodmap = mk_check("athlete.nutrition.constraint.low_fodmap", "Low FODMAP");
    m_chk_low_histamine = mk_check("athlete.nutrition.constraint.low_histamine", "Low histamine");
    m_chk_low_carb = mk_check("athlete.nutrition.constraint.low_carb", "Low carb / keto");
    m_chk_high_protein = mk_check("athlete.nutrition.constraint.high_protein", "High protein");
    m_chk_calorie_reduced = mk_check("athlete.nutrition.constraint.calorie_reduced", "Calorie reduced");
    m_chk_heart_healthy = mk_check("athlete.nutrition.constraint.heart_healthy", "Heart healthy");
    constraints->addWidget(m_chk_gluten_free, 0, 0);
    constraints->addWidget(m_chk_lactose_free, 0, 1);
    constraints->addWidget(m_chk_low_fodmap, 0, 2);
    constraints->addWidget(m_chk_low_histamine, 0, 3);
    constraints->addWidget(m_chk_low_carb, 1, 0);
    constraints->addWidget(m_chk_high_protein, 1, 1);
    constraints->addWidget(m_chk_calorie_reduced, 1, 2);
    constraints->addWidget(m_chk_heart_healthy, 1, 3);
    layout->addWidget(m_grp_character);
    layout->addWidget(m_grp_constraints);

    m_lbl_remarks_title = new QLabel(
        t(m_i18n, QStringLiteral("athlete.nutrition.remarks_title"), QStringLiteral("Nutrition – remarks")), page);
    m_lbl_remarks_title->setTextFormat(Qt::PlainText);
    set_typo(m_lbl_remarks_title, TYPO_SMALL);
    // This title does not come from pair, so it is entered in m_labels by hand; it gets no entry
    // in m_form_label_texts.
    m_labels.insert(QStringLiteral("athlete.nutrition.remarks_title"), m_lbl_remarks_title);
    layout->addWidget(m_lbl_remarks_title);
    m_txt_nutrition = new QPlainTextEdit;
    m_txt_nutrition->setObjectName(QStringLiteral("TextArea"));
    m_txt_nutrition->setMinimumHeight(140);
    m_txt_nutrition->setPlaceholderText(t(m_i18n, QStringLiteral("athlete.nutrition.remarks.placeholder"),
        QStringLiteral("Notes, constraints, additional remarks…")));
    layout->addWidget(wrap_text_area(m_txt_nutrition));
    layout->addStretch(1);
}

// Builds the form once and brings it to the state it would have had if it had existed from the
// start. Further calls return at once, and so does a call made while the build is still running.
// The order matters: build, insert, connect, fill, then enable rules.
void AthletePage::ensure_form()
{
    if (m_form_built || m_building_form)
        return;
    // Has to come first: the steps below use m_content as the card's parent and look up
    // m_header_card in its layout.
    ensure_frame();
    m_building_form = true;
    build_tabs_card();
    // Between the header card and the stretch, where the constructor would have put it.
    auto* content_layout = static_cast<QVBoxLayout*>(m_content->layout());
    content_layout->insertWidget(content_layout->indexOf(m_header_card) + 1, m_tabs_card);
    m_form_built = true;
    m_building_form = false;
    // Connected only after the builders have set their starting values, so that none of those
    // reaches hook_changed.
    connect_form_changes();

    // The fill of the last load, blocked as it would have been then; afterwards the form's signals are as
    // block_form_signals left them. The name field in the header is not the form's to touch here.
    const bool loading = m_loading;
    m_loading = true;
    // Collected only now, because the members it reads are assigned by the builders; an earlier
    // list would not hold the new widgets.
    std::vector<QWidget*> widgets = form_signal_widgets();
    std::erase(widgets, static_cast<QWidget*>(m_ed_name));
    for (QWidget* widget : widgets)
        widget->blockSignals(true);
    // The values of a load that came before the form existed. Without one, the fields keep the
    // blank state the builders gave them.
    if (m_pending_form_model)
        set_form_fields(*m_pending_form_model);
    // Not simply unblocked: if block_form_signals(true) was called before the form existed, the
    // new widgets must stay blocked until the call with false comes.
    for (QWidget* widget : widgets)
        widget->blockSignals(m_form_signals_blocked);
    // Put back rather than set to false, since the form can be asked for in the middle of a load,
    // whose own end has to clear the flag.
    m_loading = loading;
    // Applied once and then dropped, so that old values are not kept beside the live fields.
    m_pending_form_model.reset();
    // Enable rules requested before there were widgets to apply them to. An empty optional means
    // nothing was requested, and the rules are not run here.
    if (m_pending_form_enabled)
        apply_form_enable_rules(*m_pending_form_enabled);
    m_pending_form_enabled.reset();
    // update_project_state_ui shows it on every call, the constructor's first.
    m_tabs_card->setVisible(true);
}

// Creates the card with its two pages but does not place it in the page's layout; ensure_form does
// that. Needs m_content, and replaces the pointers to the form's widgets, so it must run only
// once.
void AthletePage::build_tabs_card()
{
    m_tabs_card = make_card(m_content);
    auto* card_layout = new QVBoxLayout(m_tabs_card);
    card_layout->setContentsMargins(18, 16, 18, 16);
    card_layout->setSpacing(10);
    m_tabs = new QTabWidget(m_tabs_card);
    m_tabs->setObjectName(QStringLiteral("Tabs"));
    // Each page goes into the tab widget empty and is filled in place: a filled page moved in has the style of
    // every widget in it worked out once more.
    const auto add_page = [this](const QString& title) {
        auto* page = new QWidget(m_tabs);
        page->setProperty("transparentBg", QStringLiteral("true"));
        m_tabs->addTab(page, title);
        return page;
    };
    // The page added first becomes the current one, so the form opens on Profile.
    build_profile_tab(add_page(t(m_i18n, QStringLiteral("athlete.tab.profile"), QStringLiteral("Profile"))));
    build_nutrition_tab(add_page(t(m_i18n, QStringLiteral("athlete.tab.nutrition"), QStringLiteral("Nutrition"))));
    card_layout->addWidget(m_tabs);
}

// ---- Change wiring -------------------------------------------------------------------------------------

void AthletePage::hook_changed()
{
    // Scheduled before the signal is sent: a directly connected receiver of changed() runs inside
    // the emit and finds the flush already requested.
    schedule_flush_to_memory();
    emit changed();
}

// Wires the three header inputs apart from the form, because they exist without the tabs. The
// guard in the hook catches exceptions, which must not travel out of a slot into Qt's event
// handling.
void AthletePage::connect_header_changes()
{
    auto hook = [this] { run_guarded("athlete edit", [this] { hook_changed(); }); };
    for (QLineEdit* edit : { m_ed_name, m_ed_intervals_athlete_id, m_ed_intervals_api_key })
        connect(edit, &QLineEdit::textChanged, this, hook);
}

// Must run exactly once, after both tabs are built. The connections go to a lambda, which Qt
// cannot recognise as a duplicate, so a second call would make every edit report twice.
// ensure_form guarantees this through m_form_built.
void AthletePage::connect_form_changes()
{
    auto hook = [this] { run_guarded("athlete edit", [this] { hook_changed(); }); };
    for (QLineEdit* edit :
        { m_ed_profession, m_ed_profession_activity, m_ed_email, m_ed_dislikes, m_ed_preferences, m_ed_meals_text })
        connect(edit, &QLineEdit::textChanged, this, hook);
    connect(m_txt_nutrition, &QPlainTextEdit::textChanged, this, hook);
    // Refilling a box does not arrive here, because set_combo_items blocks the box while it works;
    // a choice by the user does.
    for (QComboBox* box : choice_boxes())
        connect(box, &QComboBox::currentIndexChanged, this, hook);
    connect(m_de_bday, &QDateEdit::dateChanged, this, hook);
    for (QDoubleSpinBox* box : { static_cast<QDoubleSpinBox*>(m_sp_height), static_cast<QDoubleSpinBox*>(m_sp_weight) })
        connect(box, &QDoubleSpinBox::valueChanged, this, hook);
    connect(m_sp_ftp, &QSpinBox::valueChanged, this, hook);
    for (StepperInt* stepper : { m_sp_meat_per_week, m_sp_fish_per_week, m_sp_meals_per_day })
        connect(stepper, &StepperInt::valueChanged, this, hook);
    for (QCheckBox* check : all_checks())
        connect(check, &QCheckBox::stateChanged, this, hook);
}

// The boxes whose index change counts as an edit. A new one also needs its place in
// form_signal_widgets and a select_choice call in clear_form, as neither of those uses this list.
std::vector<QComboBox*> AthletePage::choice_boxes() const
{
    return { m_cb_gender, m_cb_level, m_cb_primary_goal, m_cb_diet_type, m_cb_style };
}

// Used for the wiring, the signal blocking and the clearing alike. A check box left out would not
// report edits, would not be blocked during a load and would keep its tick for the next athlete.
std::vector<QCheckBox*> AthletePage::all_checks() const
{
    return { m_chk_secondary_performance, m_chk_secondary_muscle, m_chk_secondary_health,
        m_chk_include_training_program, m_chk_character_hearty, m_chk_character_light, m_chk_character_rustic,
        m_chk_character_modern, m_chk_character_quick, m_chk_character_elaborate, m_chk_character_mealprep,
        m_chk_gluten_free, m_chk_lactose_free, m_chk_low_fodmap, m_chk_low_histamine, m_chk_low_carb,
        m_chk_high_protein, m_chk_calorie_reduced, m_chk_heart_healthy };
}

// The inputs to silence while code, not the user, changes them. It includes m_ed_name from the
// header, which ensure_form takes out again. Before the form is built the entries for its widgets
// are not usable, so a caller at that stage has to test for null.
std::vector<QWidget*> AthletePage::form_signal_widgets() const
{
    std::vector<QWidget*> widgets { m_ed_name, m_cb_gender, m_de_bday, m_sp_height, m_sp_weight, m_ed_email,
        m_ed_profession, m_ed_profession_activity, m_sp_ftp, m_cb_level, m_txt_nutrition, m_sp_meat_per_week,
        m_sp_fish_per_week, m_sp_meals_per_day, m_cb_primary_goal, m_cb_diet_type, m_cb_style, m_ed_dislikes,
        m_ed_preferences, m_ed_meals_text };
    for (QCheckBox* check : all_checks())
        widgets.push_back(check);
    return widgets;
}

// ---- Form-wide operations ------------------------------------------------------------------------------

void AthletePage::block_form_signals(bool blocked)
{
    // A form built later starts in this state.
    m_form_signals_blocked = blocked;
    // Each widget has its own guard, so a failure at one does not leave the rest in the old state.
    // blockSignals is a flag and not a counter: two calls with true are undone by a single call
    // with false.
    for (QWidget* widget : form_signal_widgets())
        run_guarded("athlete form signals", [&] {
            // The form's widgets are null until ensure_form has run, and clear_form calls this
            // before that too.
            if (widget)
                widget->blockSignals(blocked);
        });
}

// Empties the header inputs and, if it exists, the form. The form's widgets change silently, so
// clearing them is not taken for an edit. On return the signals are unblocked and m_loading is
// false, whatever they were on entry, so a caller that wants them blocked has to block them again.
void AthletePage::clear_form()
{
    m_loading = true;
    block_form_signals(true);
    // One guard per field, here and below: an input that fails to clear must not leave the
    // previous athlete's data in the others.
    for (QLineEdit* edit : { m_ed_name, m_ed_intervals_athlete_id, m_ed_intervals_api_key })
        run_guarded("athlete clear", [&] { edit->clear(); });
    if (!m_form_built) {
        // A form built later starts empty.
        m_pending_form_model.reset();
        // This early return has to undo the blocking and the loading flag itself. Left in place,
        // they would carry over to the form built later, and its edits would go unreported.
        block_form_signals(false);
        m_loading = false;
        return;
    }
    for (QLineEdit* edit :
        { m_ed_profession, m_ed_profession_activity, m_ed_email, m_ed_dislikes, m_ed_preferences, m_ed_meals_text })
        run_guarded("athlete clear", [&] { edit->clear(); });
    run_guarded("athlete clear", [this] { m_txt_nutrition->clear(); });
    // Without selection, and without an entry a stored word of the previous athlete added.
    run_guarded("athlete clear", [this] {
        select_choice(m_cb_gender, GENDER_CHOICES, QString());
        select_choice(m_cb_level, LEVEL_CHOICES, QString());
        select_choice(m_cb_primary_goal, PRIMARY_GOAL_CHOICES, QString());
        select_choice(m_cb_diet_type, DIET_TYPE_CHOICES, QString());
        select_choice(m_cb_style, STYLE_CHOICES, QString());
    });
    // The minimum date is the one shown as blank, so this empties the field.
    run_guarded("athlete clear", [this] { m_de_bday->setDate(m_de_bday->minimumDate()); });
    run_guarded("athlete clear", [this] {
        // The minimum is the 0 that build_profile_tab sets as the lower limit and as the starting
        // value.
        m_sp_height->setValue(m_sp_height->minimum());
        m_sp_weight->setValue(m_sp_weight->minimum());
        m_sp_ftp->setValue(m_sp_ftp->minimum());
    });
    for (StepperInt* stepper : { m_sp_meat_per_week, m_sp_fish_per_week, m_sp_meals_per_day })
        run_guarded("athlete clear", [&] { stepper->setValue(0); });
    for (QCheckBox* check : all_checks())
        run_guarded("athlete clear", [&] { check->setChecked(false); });
    block_form_signals(false);
    m_loading = false;
}

// Refills a box with translated entries and keeps the choice by its stored word, not by its text
// or position, so a change of language does not lose it. Without a value in current the present
// selection is kept; a word in it is selected instead; an empty string in it clears the selection.
void AthletePage::set_combo_items(
    QComboBox* combo, std::span<const ChoiceEntry> items, const std::optional<QString>& current)
{
    std::optional<QString> word = current;
    // Read before clear() below, which takes the entries and their words away. With nothing
    // selected, word stays unset and the box ends up unselected.
    if (!current && combo->currentIndex() >= 0)
        word = stored_word_at(combo, combo->currentIndex());
    // Clearing and filling move the current index, which would otherwise be reported as edits. The
    // blocker restores the earlier state at the end instead of unblocking, so a box silenced by
    // block_form_signals stays silent.
    const QSignalBlocker blocker(combo);
    combo->clear();
    for (const ChoiceEntry& entry : items)
        combo->addItem(
            t(m_i18n, QString::fromUtf8(entry.key), QString::fromUtf8(entry.fallback)), QString::fromUtf8(entry.word));
    // Needed even though nothing was chosen: QComboBox makes the first entry added to an empty box
    // the current one.
    if (!word || word->isEmpty()) {
        combo->setCurrentIndex(-1);
        return;
    }
    // Searches the stored words, not the shown texts. The match is exact and case-sensitive, so a
    // word that differs only in case counts as not found.
    int index = combo->findData(*word);
    if (index < 0) {
        // A stored word of no entry (an older or hand-written one) stays shown and is written back as it is.
        combo->addItem(*word, *word);
        // The added entry is the last one: with four regular entries it makes the count 5 and gets
        // index 4. The next refill drops it, unless its word is still the one to select.
        index = combo->count() - 1;
    }
    combo->setCurrentIndex(index);
}

} // namespace bm

// The athlete page's form and the plan document's `athlete` object, both ways: the load with its migrations, the
// flush, the readers of the own and the selected athlete, the own-athlete rule and the enable rules. The rules
// without widgets are in core/athlete/athlete_fields.
#include "gui/athlete/athlete_page.h"

#include "core/base/json_text.h"
#include "core/plan/json_io.h"
#include "core/settings/app_config.h"
#include "core/settings/athlete_ids.h"
#include "gui/athlete/stepper_int.h"
#include "gui/athlete/unit_spin_box.h"
#include "gui/kit/action_guard.h"
#include "gui/kit/ui_primitives.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolButton>

#include <iostream>

namespace bm {

namespace {

// The settings document of one step; an empty one when it cannot be read (no own id, no roster: the own athlete).
Json settings_or_empty() noexcept
{
    try {
        // If the load throws, the exception must end here: leaving a noexcept function it would
        // terminate the program.
        return load_app_config();
    } catch (...) {
        return Json::object();
    }
}

// A copy of the document's athlete object; an empty one when there is none or it is no object.
Json athlete_copy()
{
    // Callers edit this copy and hand it to set_document_member, which compares it with the live
    // member. Editing the live object in place would leave that comparison without a difference to
    // find, and the change would go unreported.
    const JsonPtr doc = project_json().as_dict();
    const Json* athlete = doc ? find_member(*doc, "athlete") : nullptr;
    return athlete && athlete->is_object() ? *athlete : Json::object();
}

// The stored word an entry carries; its shown text when it carries none.
QString word_at(const QComboBox* combo, int index)
{
    // Data that is missing or converts to an empty string both fall back to the shown text, so an
    // entry without a word of its own still yields something to store.
    const QVariant data = combo->itemData(index);
    const QString word = data.isValid() ? data.toString() : QString();
    return word.isEmpty() ? combo->itemText(index) : word;
}

QString selected_word(const QComboBox* combo)
{
    // Without a selection the index is -1 and the result is empty; get_model then carries an empty
    // gender or level.
    return combo->currentIndex() < 0 ? QString() : word_at(combo, combo->currentIndex());
}

} // namespace

// ---- Loading -------------------------------------------------------------------------------------------

void AthletePage::reload_from_project()
{
    update_project_state_ui();
    // Without a project the enable rules still have to run, because they switch the nutrition
    // fields off, or note that for a form not built yet.
    if (!has_project_loaded()) {
        clear_form();
        apply_enable_rules();
        return;
    }
    // load_from_json keeps its exceptions to itself, so the three steps after it also run when the
    // load has failed.
    load_from_json();
    run_guarded("athlete reload: header", [this] { sync_selected_athlete_header_from_project(); });
    run_guarded("athlete reload: enable rules", [this] { apply_enable_rules(); });
    run_guarded("athlete reload: extras", [this] { prefill_athlete_extras_for_selected_athlete_best_effort(); });
}

// Works on copies: the migrations change `athlete` and `plan`, changed objects go back into the
// document, and the form is filled last from the migrated record. An exception before set_model
// leaves the form showing what it showed before.
void AthletePage::load_from_json()
{
    try {
        // One settings read serves the decision and every reader of this load.
        const Json cfg = settings_or_empty();
        // The body values are copied into `legacy` before a migration or drop_athlete_body_keys
        // can touch them. athlete_record_from_json therefore still gets them for an athlete who is
        // not managed, although they leave the document.
        Json athlete = athlete_copy();
        Json legacy = Json::object();
        for (std::string_view key : ATHLETE_BODY_KEYS)
            if (const Json* value = find_member(athlete, key))
                legacy[std::string(key)] = *value;

        bool athlete_changed = migrate_athlete_intervals(athlete);
        // Asked after the first migration, so the id comes from the migrated object. The answer is
        // used twice: it decides whether the body keys are dropped, and it goes into the building
        // of the record.
        const bool managed = is_managed_athlete_id(cfg, loaded_athlete_id(athlete));
        const JsonPtr doc = project_json().as_dict();
        const Json* live_plan = find_member(*doc, "plan");
        // Without a plan this is a null value; it reaches the document only if the migration
        // reports plan_changed.
        Json plan = live_plan ? *live_plan : Json();
        // One call can alter both objects, hence two flags: texts_left stands for `athlete`,
        // plan_changed for `plan`.
        const auto [texts_left, plan_changed] = migrate_athlete_plan_texts(athlete, plan);
        athlete_changed = texts_left || athlete_changed;
        // The call must stand left of ||. With athlete_changed already true, the reverse order
        // would stop at the flag and skip the migration; the same holds for the writes into
        // `written` below.
        athlete_changed = migrate_nutrition_info(athlete) || athlete_changed;
        if (!managed)
            athlete_changed = drop_athlete_body_keys(athlete) || athlete_changed;

        // Into the live document itself: the plan page's model reads that same document.
        bool written = false;
        if (plan_changed)
            written = set_document_member("plan", plan) || written;
        if (athlete_changed)
            written = set_document_member("athlete", athlete) || written;
        // One signal covers both members, and it is sent only if a write really altered the
        // document. A directly connected slot runs right here, while the form still shows the
        // previous record.
        if (written)
            emit changed();

        set_model(athlete_record_from_json(athlete, legacy, cfg, managed));
    } catch (const std::exception& e) {
        std::cout << "Fehler beim Laden der Athlete-Daten: " << e.what() << std::endl;
    } catch (...) {
        std::cout << "Fehler beim Laden der Athlete-Daten: unknown error" << std::endl;
    }
}

// Fills the box and selects `word`, which may be a stored word or a shown label. With an entry of
// data "a" and text "A", the word "A" misses findData, is found by findText, and `target` becomes
// "a". A word that matches neither is passed on unchanged.
void AthletePage::select_choice(QComboBox* combo, std::span<const ChoiceEntry> items, const QString& word)
{
    // This first fill is needed before the search: findData and findText look through the entries
    // the box holds at that moment.
    set_combo_items(combo, items, QString());
    if (is_blank_text(word))
        return;
    QString target = word;
    if (combo->findData(word) < 0) {
        const int shown = combo->findText(word, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (shown >= 0)
            target = word_at(combo, shown);
    }
    set_combo_items(combo, items, target);
}

void AthletePage::set_model(const AthleteModel& model)
{
    // While the flag is set, an unforced flush_to_memory returns at once. It also covers the
    // fields whose signals stay unblocked; without it, their change could write a half-filled form
    // back into the document.
    m_loading = true;
    block_form_signals(true);
    // The hidden fields are not blocked: a changed text announces itself.
    run_guarded("athlete form: names", [&] {
        // These three are set even while m_form_built is false. The remaining fields go through
        // set_form_fields or wait in m_pending_form_model.
        m_ed_name->setText(model.name);
        m_ed_intervals_athlete_id->setText(model.intervals_athlete_id);
        m_ed_intervals_api_key->setText(model.intervals_api_key);
    });
    // A form not built yet is filled with this record when it is.
    if (m_form_built)
        set_form_fields(model);
    else
        m_pending_form_model = model;
    block_form_signals(false);
    m_loading = false;
}

void AthletePage::set_form_fields(const AthleteModel& model)
{
    run_guarded("athlete form: professions", [&] {
        m_ed_profession->setText(model.profession);
        m_ed_profession_activity->setText(model.profession_activity);
    });
    run_guarded("athlete form: gender", [&] {
        // Only the three words (or their labels): anything else leaves the box without selection.
        set_combo_items(m_cb_gender, GENDER_CHOICES, QString());
        // The stored word is tried first, the label second; an empty word skips both searches and
        // keeps -1. Unlike select_choice, an unknown word is not kept as an entry, so get_model
        // reads an empty gender afterwards.
        int index = model.gender.isEmpty() ? -1 : m_cb_gender->findData(model.gender);
        if (index < 0 && !model.gender.isEmpty())
            index = m_cb_gender->findText(model.gender, Qt::MatchExactly | Qt::MatchCaseSensitive);
        m_cb_gender->setCurrentIndex(index);
    });
    run_guarded("athlete form: birthday", [&] {
        // The date field has no empty state, so its minimum date stands for "no birthday". An
        // invalid date and ATHLETE_BLANK_BIRTHDAY are both shown that way.
        const bool set = model.birthday.isValid() && model.birthday != ATHLETE_BLANK_BIRTHDAY;
        m_de_bday->setDate(set ? model.birthday : m_de_bday->minimumDate());
    });
    run_guarded("athlete form: body", [&] {
        // Zero and negative numbers mean "not known" and are shown as the box's own minimum: 182.0
        // is set as it is, 0.0 becomes minimum().
        m_sp_height->setValue(model.height_cm > 0.0 ? model.height_cm : m_sp_height->minimum());
        m_sp_weight->setValue(model.weight_kg > 0.0 ? model.weight_kg : m_sp_weight->minimum());
    });
    run_guarded("athlete form: e-mail and FTP", [&] {
        m_ed_email->setText(model.email);
        m_sp_ftp->setValue(model.ftp_w);
    });
    // A level of no entry stays as an entry of its own: nothing is lost, and no other athlete's shows.
    run_guarded("athlete form: level", [&] { select_choice(m_cb_level, LEVEL_CHOICES, model.level); });
    run_guarded("athlete form: nutrition", [&] { set_nutrition_widgets(model.nutrition); });
}

void AthletePage::set_nutrition_widgets(const Json& nutrition)
{
    // The widgets used below belong to the form, so it has to be built before one of them is
    // touched.
    ensure_form();
    // Null, an array or another type counts as an empty object. The widgets are then still set
    // instead of keeping the values of the previous record.
    const Json n = nutrition.is_object() ? nutrition : Json::object();
    run_guarded("athlete nutrition: counts", [&] {
        m_sp_meat_per_week->setValue(read_whole_number(find_member(n, "meat_per_week")));
        m_sp_fish_per_week->setValue(read_whole_number(find_member(n, "fish_per_week")));
        m_sp_meals_per_day->setValue(read_whole_number(find_member(n, "meals_per_day")));
    });
    // A missing key and a value that is_truthy rejects both give an empty text, so the fields need
    // no null check of their own.
    auto text_of_value = [&n](std::string_view key) {
        const Json* value = find_member(n, key);
        return value && is_truthy(value) ? qtext_of(*value) : QString();
    };
    run_guarded("athlete nutrition: goal",
        [&] { select_choice(m_cb_primary_goal, PRIMARY_GOAL_CHOICES, text_of_value("primary_goal")); });
    run_guarded("athlete nutrition: texts", [&] {
        m_ed_dislikes->setText(text_of_value("dislikes"));
        m_ed_preferences->setText(text_of_value("preferences"));
        m_ed_meals_text->setText(text_of_value("meals_text"));
        m_txt_nutrition->setPlainText(text_of_value("remarks"));
    });
    run_guarded("athlete nutrition: diet and style", [&] {
        // Both words are stripped here and again in build_nutrition_payload, so blanks around a
        // stored word do not defeat the lookup: " x " is searched as "x".
        select_choice(m_cb_diet_type, DIET_TYPE_CHOICES, py_strip(text_of_value("diet_type")));
        select_choice(m_cb_style, STYLE_CHOICES, py_strip(text_of_value("style")));
    });
    // The keys are paired by hand with those in build_nutrition_payload. A box added here needs
    // its key there too, otherwise its state is shown but not read back.
    const std::pair<std::string_view, QCheckBox*> checks[] = { { "secondary_performance", m_chk_secondary_performance },
        { "secondary_muscle", m_chk_secondary_muscle }, { "secondary_health", m_chk_secondary_health },
        { "include_training_program", m_chk_include_training_program }, { "character_hearty", m_chk_character_hearty },
        { "character_light", m_chk_character_light }, { "character_rustic", m_chk_character_rustic },
        { "character_modern", m_chk_character_modern }, { "character_quick", m_chk_character_quick },
        { "character_elaborate", m_chk_character_elaborate }, { "character_mealprep", m_chk_character_mealprep },
        { "gluten_free", m_chk_gluten_free }, { "lactose_free", m_chk_lactose_free },
        { "low_fodmap", m_chk_low_fodmap }, { "low_histamine", m_chk_low_histamine }, { "low_carb", m_chk_low_carb },
        { "high_protein", m_chk_high_protein }, { "calorie_reduced", m_chk_calorie_reduced },
        { "heart_healthy", m_chk_heart_healthy } };
    // A false result unchecks the box, so a tick left by the previous record does not stay.
    for (const auto& [key, check] : checks)
        run_guarded("athlete nutrition: check box", [&] { check->setChecked(member_truthy(n, key)); });
}

// ---- Reading the form ----------------------------------------------------------------------------------

AthleteModel AthletePage::get_model() const
{
    // The form has to exist before its fields are read; until then set_model may have left the
    // record waiting in m_pending_form_model.
    built();
    AthleteModel model;
    model.name = py_strip(m_ed_name->text());
    model.profession = py_strip(m_ed_profession->text());
    model.profession_activity = py_strip(m_ed_profession_activity->text());
    model.gender = selected_word(m_cb_gender);
    // Taken as shown: for "no birthday" this is the field's minimum date and not an invalid one.
    // Height and weight likewise carry the minimum of their boxes when nothing is known.
    model.birthday = m_de_bday->date();
    model.height_cm = m_sp_height->value();
    model.weight_kg = m_sp_weight->value();
    model.email = py_strip(m_ed_email->text());
    model.ftp_w = m_sp_ftp->value();
    model.level = selected_word(m_cb_level);
    model.intervals_athlete_id = py_strip(m_ed_intervals_athlete_id->text());
    model.intervals_api_key = m_ed_intervals_api_key->text();
    model.nutrition = build_nutrition_payload();
    return model;
}

Json AthletePage::build_nutrition_payload() const
{
    built();
    auto text = [](const QLineEdit* edit) { return ss(py_strip(edit->text())); };
    auto checked = [](const QCheckBox* check) { return check->isChecked(); };
    // The keys are written in full each time, with unchecked boxes as false and empty fields as
    // "". The result depends on the widgets alone and not on what the document held before.
    return Json {
        { "meat_per_week", m_sp_meat_per_week->value() },
        { "fish_per_week", m_sp_fish_per_week->value() },
        { "primary_goal", ss(selected_word(m_cb_primary_goal)) },
        { "secondary_performance", checked(m_chk_secondary_performance) },
        { "secondary_muscle", checked(m_chk_secondary_muscle) },
        { "secondary_health", checked(m_chk_secondary_health) },
        { "dislikes", text(m_ed_dislikes) },
        { "preferences", text(m_ed_preferences) },
        { "include_training_program", checked(m_chk_include_training_program) },
        { "meals_per_day", m_sp_meals_per_day->value() },
        { "meals_text", text(m_ed_meals_text) },
        { "remarks", ss(m_txt_nutrition->toPlainText()) },
        { "diet_type", ss(py_strip(selected_word(m_cb_diet_type))) },
        { "style", ss(py_strip(selected_word(m_cb_style))) },
        { "character_hearty", checked(m_chk_character_hearty) },
        { "character_light", checked(m_chk_character_light) },
        { "character_rustic", checked(m_chk_character_rustic) },
        { "character_modern", checked(m_chk_character_modern) },
        { "character_quick", checked(m_chk_character_quick) },
        { "character_elaborate", checked(m_chk_character_elaborate) },
        { "character_mealprep", checked(m_chk_character_mealprep) },
        { "gluten_free", checked(m_chk_gluten_free) },
        { "lactose_free", checked(m_chk_lactose_free) },
        { "low_fodmap", checked(m_chk_low_fodmap) },
        { "low_histamine", checked(m_chk_low_histamine) },
        { "low_carb", checked(m_chk_low_carb) },
        { "high_protein", checked(m_chk_high_protein) },
        { "calorie_reduced", checked(m_chk_calorie_reduced) },
        { "heart_healthy", checked(m_chk_heart_healthy) },
    };
}

// ---- Flushing ------------------------------------------------------------------------------------------

bool AthletePage::set_document_member(std::string_view key, const Json& value)
{
    const JsonPtr doc = project_json().as_dict();
    const Json* present = doc ? find_member(*doc, key) : nullptr;
    // An equal value is not set again, so callers may pass their result without checking for a
    // change first. A missing member counts as different: even an empty object is then written,
    // and the result is true.
    if (present && *present == value)
        return false;
    project_json().set(key, value);
    return true;
}

void AthletePage::flush_to_memory(bool force)
{
    // `force` skips both conditions, so a forced flush also runs during a load or without a
    // project. That is why has_project_loaded is asked again below, before the extras are
    // persisted.
    if (!force && (m_loading || !has_project_loaded()))
        return;
    run_guarded("athlete flush", [this] {
        const Json cfg = settings_or_empty();
        // Decided before the write, from the id in the document and the one in the id field.
        const bool own = is_selected_own_athlete(cfg);
        // The model from the form has no value for the document's `athlete_id`, so the stored
        // object is passed in beside it.
        const Json athlete = build_athlete_json_payload(athlete_copy(), get_model(), own);
        set_document_member("athlete", athlete);
        // The cache write of the extras follows 1500 ms after the last flush.
        if (has_project_loaded())
            persist_athlete_extras_best_effort(athlete);
        // The plan is looked up anew after the athlete was written. A plan that equals its cut
        // version is left alone by set_document_member.
        const JsonPtr doc = project_json().as_dict();
        if (const Json* plan = find_member(*doc, "plan")) {
            Json cut = plan_without_legacy_keys(*plan);
            set_document_member("plan", cut);
        }
    });
}

// ---- Clearing what came from the previous athlete ------------------------------------------------------

void AthletePage::clear_intervals_synced_fields()
{
    ensure_form();
    // As in set_model, the flag and the block keep the clearing from starting a flush through the
    // fields' own signals.
    m_loading = true;
    block_form_signals(true);
    run_guarded("athlete synced fields", [this] {
        m_ed_name->clear();
        m_ed_email->clear();
        m_cb_gender->setCurrentIndex(-1);
        // The minimum stands for "not set" here as in set_form_fields, and likewise for height and
        // weight below.
        m_de_bday->setDate(m_de_bday->minimumDate());
        m_sp_height->setValue(m_sp_height->minimum());
        m_sp_weight->setValue(m_sp_weight->minimum());
    });
    run_guarded("athlete synced fields", [this] {
        if (!has_project_loaded())
            return;
        // The document has to lose the same six values as the widgets, or the next load would
        // bring the previous athlete's back. Other keys, such as `athlete_id` or `nutrition`,
        // stay; erasing an absent key changes nothing.
        Json athlete = athlete_copy();
        for (const char* key : { "name", "gender", "birthday", "height_cm", "weight_kg", "email" })
            athlete.erase(key);
        set_document_member("athlete", athlete);
    });
    block_form_signals(false);
    m_loading = false;
}

void AthletePage::clear_intervals_profile_image_cache()
{
    // The image and the athlete id kept with it are cleared as a pair, so that neither is left
    // standing without the other.
    m_intervals_profile_b64_last.clear();
    m_intervals_profile_image_athlete_id_last.clear();
    run_guarded("athlete avatar placeholder", [this] { set_intervals_profile_image_placeholder(); });
    run_guarded("athlete avatar cache", [this] {
        if (!has_project_loaded())
            return;
        Json athlete = athlete_copy();
        // The pointer leads into the copy, so the erase below edits `athlete`, which is then
        // written back whole.
        Json* intervals = find_object(athlete, "intervals");
        // Nothing to forget: the document stays as it is.
        if (!intervals || !intervals->contains("profile_medium_b64"))
            return;
        intervals->erase("profile_medium_b64");
        set_document_member("athlete", athlete);
    });
}

// ---- The own athlete and the selected one --------------------------------------------------------------

QString AthletePage::get_own_intervals_athlete_id() const { return stored_own_athlete_id(settings_or_empty()); }

QString AthletePage::get_own_intervals_athlete_name() const { return own_intervals_athlete_name(settings_or_empty()); }

// Reads the id field, while get_selected_plan_athlete_id reads `athlete` in the document. The two
// can differ, and is_selected_own_athlete passes both on.
QString AthletePage::get_selected_intervals_athlete_id() const
{
    // The field may not exist yet when this is asked; that counts as no id.
    return m_ed_intervals_athlete_id ? py_strip(m_ed_intervals_athlete_id->text()) : QString();
}

QString AthletePage::get_selected_plan_athlete_id() const
{
    // An exception is answered like a missing choice, with an empty id, so callers have one case
    // to handle.
    try {
        return athlete_id_text(athlete_copy());
    } catch (...) {
        return {};
    }
}

void AthletePage::set_selected_plan_athlete_id(const QString& athlete_id)
{
    run_guarded("athlete choice", [&] {
        const QString id = py_strip(athlete_id);
        Json athlete = athlete_copy();
        // A blank id removes the key instead of storing an empty string, so "none chosen" has a
        // single form in the document. " 7 " is stored as "7".
        if (id.isEmpty())
            athlete.erase("athlete_id");
        else
            athlete["athlete_id"] = ss(id);
        set_document_member("athlete", athlete);
    });
}

// Reads the settings on each call. A caller that already holds them, such as flush_to_memory, uses
// the overload below, so its whole step rests on one state of the settings.
bool AthletePage::is_selected_own_athlete() const { return is_selected_own_athlete(settings_or_empty()); }

bool AthletePage::is_selected_own_athlete(const Json& cfg) const
{
    // The bm:: is needed: inside the class the plain name finds the two member functions, which
    // hide the one of the namespace.
    return bm::is_selected_own_athlete(cfg, get_selected_plan_athlete_id(), get_selected_intervals_athlete_id());
}

// ---- Enable rules --------------------------------------------------------------------------------------

void AthletePage::apply_enable_rules()
{
    run_guarded("athlete enable rules", [this] {
        // The button does not depend on a loaded project: an athlete can be picked without one.
        if (m_btn_pick_athlete) {
            m_btn_pick_athlete->setEnabled(true);
            m_btn_pick_athlete->setVisible(true);
        }
    });
    run_guarded("athlete enable rules", [this] {
        if (m_ed_name)
            m_ed_name->setEnabled(true);
    });
    // A form not built yet takes the rules when it is.
    const bool loaded = has_project_loaded();
    if (m_form_built)
        apply_form_enable_rules(loaded);
    else
        m_pending_form_enabled = loaded;
}

void AthletePage::apply_form_enable_rules(bool loaded)
{
    // These personal fields stay enabled without a project; only the nutrition group below follows
    // `loaded`.
    for (QWidget* widget : std::initializer_list<QWidget*> { m_cb_gender, m_de_bday, m_sp_height, m_sp_weight,
             m_ed_email, m_sp_ftp, m_cb_level, m_ed_profession, m_ed_profession_activity })
        run_guarded("athlete enable rules", [&] {
            if (widget)
                widget->setEnabled(true);
        });
    std::vector<QWidget*> nutrition { m_txt_nutrition, m_sp_meat_per_week, m_sp_fish_per_week, m_cb_primary_goal,
        m_ed_dislikes, m_ed_preferences, m_sp_meals_per_day, m_ed_meals_text, m_cb_diet_type, m_cb_style };
    // The boxes come from all_checks(), so one missing there would not follow the rule and would
    // keep its former state.
    for (QCheckBox* check : all_checks())
        nutrition.push_back(check);
    for (QWidget* widget : nutrition)
        run_guarded("athlete enable rules", [&] {
            if (widget)
                widget->setEnabled(loaded);
        });
}

// ---- Toasts --------------------------------------------------------------------------------------------

void AthletePage::toast_error(const QString& text, int timeout_ms)
{
    // The last argument picks the kind of toast and is all that sets the three methods apart. A
    // text of blanks only arrives as an empty string.
    try_show_toast(this, py_strip(text), timeout_ms, QStringLiteral("error"));
}

void AthletePage::toast_success(const QString& text, int timeout_ms)
{
    try_show_toast(this, py_strip(text), timeout_ms, QStringLiteral("success"));
}

void AthletePage::toast_info(const QString& text, int timeout_ms)
{
    try_show_toast(this, py_strip(text), timeout_ms, QStringLiteral("info"));
}

} // namespace bm

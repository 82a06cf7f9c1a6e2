#include "gui/wizard/athlete_editor_actions.h"

#include "core/base/json_text.h"
#include "core/coaching/coaching_slots.h"
#include "gui/athlete/athlete_page.h"
#include "gui/coaching/pick_managed_athlete_dialog.h"
#include "gui/kit/dialogs.h"

#include <QLineEdit>

namespace bm {

namespace {

// The own athlete: its id as the project's, the managed hidden fields emptied (so no managed id reaches the
// flush), its name, and the form reloaded from the document.
void select_own(AthletePage& editor)
{
    const QString own_id = editor.get_own_intervals_athlete_id();
    if (own_id.isEmpty())
        return;
    editor.ed_intervals_athlete_id()->clear();
    editor.ed_intervals_api_key()->clear();
    if (const QString name = editor.get_own_intervals_athlete_name(); !is_blank_text(name))
        editor.ed_name()->setText(py_strip(name));
    editor.set_selected_plan_athlete_id(own_id);
    editor.flush_to_memory(true);
    editor.reload_from_project();
}

void pick(AthletePage& editor, const I18n* i18n)
{
    std::optional<ManagedAthletePickItem> picked;
    {
        PickManagedAthleteDialog dialog(&editor, i18n);
        if (exec_dialog(dialog) != QDialog::Accepted)
            return;
        picked = dialog.selected();
    }
    if (!picked)
        return;
    const QString picked_id = py_strip(picked->athlete_id);
    if (picked_id.isEmpty())
        return;
    if (picked_id == editor.get_own_intervals_athlete_id()) {
        select_own(editor);
        return;
    }
    if (picked_id != editor.get_selected_intervals_athlete_id()) {
        editor.clear_intervals_synced_fields();
        editor.clear_intervals_profile_image_cache();
    }
    if (!is_blank_text(picked->name))
        editor.ed_name()->setText(py_strip(picked->name));
    editor.ed_intervals_athlete_id()->setText(picked_id);
    editor.ed_intervals_api_key()->setText(picked->api_key);
    editor.set_selected_plan_athlete_id(picked_id);
}

void load_profile(AthletePage& editor, std::function<void(bool)> done)
{
    editor.flush_to_memory(true);
    IntervalsAthleteFetch request;
    request.apply_to_form = true;
    request.athlete_id = py_strip(editor.ed_intervals_athlete_id()->text());
    request.api_key = py_strip(editor.ed_intervals_api_key()->text());
    editor.fetch_and_print_intervals_athlete(request);
    if (done)
        done(true);
}

} // namespace

AthleteEditorActions default_athlete_editor_actions(const I18n* i18n)
{
    return { [i18n](AthletePage& editor) { pick(editor, i18n); }, select_own, load_profile };
}

} // namespace bm

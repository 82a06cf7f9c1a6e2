#include "gui/wizard/athlete_editor_actions.h"

#include "gui/athlete/athlete_page.h"

#include <QObject>

#include <memory>

namespace bm {

namespace {

// The editor's fetch runs on a worker; `done` follows the editor's signal that the fetch's steps are done. The
// connection is made first, since a fetch that cannot start reports at once.
void load_profile(AthletePage& editor, std::function<void(bool)> done)
{
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(&editor, &AthletePage::intervals_fetch_finished, &editor, [connection, done](bool ok) {
        QObject::disconnect(*connection);
        if (done)
            done(ok);
    });
    try {
        editor.on_load_intervals_profile_clicked();
    } catch (...) {
        QObject::disconnect(*connection);
        throw;
    }
}

} // namespace

AthleteEditorActions default_athlete_editor_actions()
{
    return {
        [](AthletePage& editor) { editor.on_pick_managed_athlete_clicked(); },
        [](AthletePage& editor) { editor.select_own_athlete(); },
        load_profile,
    };
}

} // namespace bm

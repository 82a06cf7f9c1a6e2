// What the athlete pages ask of the shared athlete editor beyond its reload and flush: the picker, the own
// athlete's selection and the managed athlete's profile fetch. Held as callables so the dialog wires the
// editor's actions in one place and tests can stand in for them.
#pragma once

#include <functional>

namespace bm {

class AthletePage;

struct AthleteEditorActions {
    // Runs the athlete picker on the editor; a pick becomes the project's athlete. May throw.
    std::function<void(AthletePage& editor)> pick;
    // The own athlete as the project's: own id, the managed hidden fields emptied, own name, reload.
    std::function<void(AthletePage& editor)> use_own;
    // The managed athlete's profile fetch; `done(ok)` runs on the GUI thread once its steps are done.
    std::function<void(AthletePage& editor, std::function<void(bool ok)> done)> load_profile;
};

// The editor's own actions.
AthleteEditorActions default_athlete_editor_actions();

} // namespace bm

// The roster dialogs of the coach: the athlete picker with its rows, the add-athlete dialog (add and replace)
// and the API-key dialog. One include for their callers; each class has its own file pair.
#pragma once

#include "gui/coaching/add_coaching_athlete_dialog.h"
#include "gui/coaching/edit_managed_api_key_dialog.h"
#include "gui/coaching/managed_slot_row.h"
#include "gui/coaching/pick_managed_athlete_dialog.h"

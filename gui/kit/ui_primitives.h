// The widget kit every screen is built from: the chip, the buttons, the two self-painted inputs, the framed
// text area, the blink of a guiding button, plain-text clipboard access, the toast request and the painted
// action icons. Looks come from the application style sheet and the theme tokens; the kit keeps no state of
// its own beyond its widgets.
#pragma once

#include "gui/kit/buttons.h"
#include "gui/kit/chip.h"
#include "gui/kit/inputs.h"
#include "gui/kit/kit_helpers.h"

// The two panels of the plan page over the one shared plan model: the phases-and-weeks panel (left) and the
// week preview (right). The main window makes a pair per model, joins them (the left panel's selection to the
// preview, the preview's paste requests to the left panel, both change signals to the window) and replaces
// the pair whenever a new model is shown.
#pragma once

#include "gui/plan/preview_panel.h"
#include "gui/plan/timeline_panel.h"

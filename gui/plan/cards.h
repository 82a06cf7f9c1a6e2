// The phase card of the phases panel and its week tiles.
#pragma once

#include "gui/plan/phase_card.h"
#include "gui/plan/week_tile.h"

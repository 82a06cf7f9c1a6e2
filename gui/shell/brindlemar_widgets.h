// The program's widget classes under one include: HeaderWidget, TimelinePanel, PreviewPanel, Chip,
// PrimaryButton, GhostButton, IconGhostButton, TextGhostButton, NavButton, ToggleButton, PlanMetaEditDialog,
// FlowLayout, WeekTile, PhaseStatsBadges, PhaseCard, TimelineRail, WeekTimelineVertical and
// NutritionTimelineVertical. Nothing is defined here.
#pragma once

#include "gui/plan/cards.h"
#include "gui/kit/dialogs.h"
#include "gui/kit/flow_layout.h"
#include "gui/shell/header_widget.h"
#include "gui/plan/panels.h"
#include "gui/plan/stats_badges.h"
#include "gui/plan/timelines.h"
#include "gui/kit/ui_primitives.h"

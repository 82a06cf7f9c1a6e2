// The program's widget classes under one include: HeaderWidget, TimelinePanel, PreviewPanel, Chip,
// PrimaryButton, GhostButton, IconGhostButton, TextGhostButton, NavButton, ToggleButton, PlanMetaEditDialog,
// FlowLayout, WeekTile, PhaseStatsBadges, PhaseCard, TimelineRail, WeekTimelineVertical and
// NutritionTimelineVertical. Nothing is defined here.
#pragma once

#include "gui/widgets/cards.h"
#include "gui/widgets/dialogs.h"
#include "gui/widgets/flow_layout.h"
#include "gui/widgets/header_widget.h"
#include "gui/widgets/panels.h"
#include "gui/widgets/stats_badges.h"
#include "gui/widgets/timelines.h"
#include "gui/widgets/ui_primitives.h"

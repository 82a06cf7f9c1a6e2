// Publishing the shown nutrition week on the maker's server, after a one-time consent, and opening its web page
// there. The upload runs on the nutrition send runner; its toast reaches the window that showed the panel.
#pragma once

#include "gui/nutrition/nutrition_week_export.h"

namespace bm {

// The preview's upload button: consent (asked once, before anything else), then the week's record as stored is
// put to the server on a worker with the server settings and plan UID read here; toasts say how it went.
void run_nutrition_upload_action(const NutritionWeekContext& context);

// The preview's week page button: opens the week's page on the server in the browser, or says why it cannot.
// Nothing without a shown week.
void run_nutrition_show_week_action(const NutritionWeekContext& context);

} // namespace bm

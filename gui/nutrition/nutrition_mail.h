// The nutrition mail of the shown week: the PDF exported anew and attached, both bodies rendered from the shipped
// templates (the HTML one from escaped values), sent to the project's athlete over the user's SMTP server or
// relayed by the maker's server after a one-time consent. Everything up to the send runs on the GUI thread; the
// send runs on the nutrition send runner with a private copy of the PDF, and its toast reaches the window.
#pragma once

#include "gui/nutrition/nutrition_week_export.h"

#include <QString>

namespace bm {

// The templates and the logo, below the program's folder (asset_path).
inline constexpr const char* NUTRITION_MAIL_HTML_TEMPLATE = "instructions/nutrition_mail_template.html";
inline constexpr const char* NUTRITION_MAIL_TEXT_TEMPLATE = "instructions/nutrition_mail_template.txt";
inline constexpr const char* NUTRITION_MAIL_LOGO = "assets/Brindlemar_big.png";

// The preview's mail button. Nothing without a shown week.
void run_nutrition_mail_action(const NutritionWeekContext& context);

// Test seam: the CA bundle that SMTP sends verify the server with in place of the system's roots; "" restores
// them.
void set_nutrition_mail_ca_file(const QString& path);

} // namespace bm

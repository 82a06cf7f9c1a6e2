// The printable nutrition week: one A4 document at 150 dpi drawn top to bottom in a single pass on a PDF
// writer, and the pure layout rules (wrapping, badge rows, meal cards) that measure exactly what it draws.
#pragma once

#include "core/base/json_text.h"

#include <QDate>
#include <QString>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace bm {

class I18n;

// What the export hands over once it has chosen the week and the file.
struct NutritionPdfInput {
    const Json& week; // the nutrition week record of the phase's `nutrition` list
    int week_position = 0; // its index in that list, from 0
    const Json& phase; // the phase that holds it
    const Json& plan; // the whole plan document the week was taken from
    QString work_folder; // the project's work folder, where `assets/fonts/` may hold the document's font
    const I18n* i18n = nullptr; // without one every text is its fallback
    QString destination; // the PDF file, replaced as a whole only when the drawing succeeded
};

// The drawing failed (an entry that is no record, macros that are no record or no number, a file that cannot be
// written); `what()` is the text the export shows.
class NutritionPdfError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Draws the week into `destination`: title block, athlete block, week table, day sections with a card per meal,
// the shopping list on a page of its own, a running header on every later page and a footer on every page.
// The athlete comes from the live plan document and a fresh read of the settings, not from `plan`. Fonts
// registered from the work folder are removed again afterwards. GUI thread only. Throws NutritionPdfError, or
// IoError when the file cannot be replaced; an existing file is then left as it was.
void draw_nutrition_week_pdf(const NutritionPdfInput& input);

// Test seam: the date the footer prints and ages count to; std::nullopt restores today's.
void set_nutrition_pdf_today(std::optional<QDate> today);

// The four meal types that get a label, with their keys and German fallbacks.
struct MealTypeLabel {
    std::string_view type;
    const char* key;
    const char* fallback;
};
inline constexpr std::array<MealTypeLabel, 4> MEAL_TYPE_I18N_KEYS = { {
    { "breakfast", "nutrition.meal.breakfast", "Frühstück" },
    { "lunch", "nutrition.meal.lunch", "Mittagessen" },
    { "snack", "nutrition.meal.snack", "Snack" },
    { "dinner", "nutrition.meal.dinner", "Abendessen" },
} };

// ---- Layout rules, pure --------------------------------------------------------------------------------
// Every width is the advance in device pixels that the writer's font metrics give for the text; a text fits
// where that advance, rounded to whole pixels, does.

using TextWidth = std::function<double(const QString&)>;

// Wrapped text: paragraphs at line breaks, words at white space, filled greedily into max(1, width - 2); a
// word wider than that is broken between code points into the longest runs that fit. Each line advances by
// `leading`; a paragraph without words takes one leading, and a blank line (one leading) follows every
// paragraph but the last. Empty text has no lines and no height.
struct WrappedLine {
    QString text;
    int top = 0; // from the block's top
};
struct WrappedText {
    std::vector<WrappedLine> lines;
    int height = 0;
};
WrappedText wrap_text(const QString& text, int width, int leading, const TextWidth& width_of);

// Rows of badges across `width`: a badge that is not the first of its row starts a new one when its right edge
// (row end + 6 + its width) would pass the right edge; rows are `badge_height` + 4 apart. `widths` are the
// badges' own widths (already limited to `width`).
struct BadgePlace {
    int left = 0; // from the group's left edge
    int top = 0; // from the group's top
    int width = 0;
};
struct BadgeRows {
    std::vector<BadgePlace> places;
    int height = 0; // from the top of the first row to the bottom of the last; 0 without badges
};
BadgeRows layout_badge_rows(const std::vector<int>& widths, int width, int badge_height);

// A meal card's rows inside its inner margin: the title lines, the meta row (when there is meta text or a
// badge), then the ingredient and preparation lines, each block 6 px below the one before.
struct MealCardText {
    QString title;
    bool meta_row = false;
    QString ingredients; // "Zutaten: ..." or empty
    QString preparation; // "Zubereitung: ..." or empty
};
struct MealCardMetrics {
    int inner_width = 0;
    int title_leading = 0;
    int meta_leading = 0;
    int body_leading = 0;
    TextWidth title_width;
    TextWidth body_width;
};
struct MealCardRow {
    enum class Kind { Title, Meta, Ingredients, Preparation } kind;
    QString text; // empty for the meta row
    int top = 0; // from the inner top (card top + 12)
    int advance = 0; // its leading
};
struct MealCardLayout {
    std::vector<MealCardRow> rows;
    int content_height = 0; // inner top to the end of the last block
    int height = 0; // the whole card: content + 12 above + 18 below
};
MealCardLayout layout_meal_card(const MealCardText& text, const MealCardMetrics& metrics);

// Where a card is drawn from `top`: in one piece when it ends above `bottom_limit`, else in framed pieces that
// each end above it, the next one starting at `page_top` of a new page; rows are never cut and the first row
// of a piece always goes in. Rows [first_row, end_row) of a piece stand at piece top + 12 + (row top -
// row_offset).
struct MealCardPiece {
    int top = 0;
    int height = 0;
    std::size_t first_row = 0;
    std::size_t end_row = 0;
    int row_offset = 0;
};
std::vector<MealCardPiece> split_meal_card(const MealCardLayout& card, int top, int bottom_limit, int page_top);

} // namespace bm

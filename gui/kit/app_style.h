// The application's look: the light and dark colour tokens, the current theme, the theme install and the one
// application style sheet that every widget gets its look from through object names and dynamic properties.
#pragma once

#include "gui/kit/brindlemar_typography.h"

#include <QLatin1String>
#include <QString>

#include <array>

class QApplication;

namespace bm {

// The light values of every token but GHOST_BG. They never follow the theme: code that should show the dark
// colours in the dark theme reads theme_token() instead.
inline constexpr QLatin1String BORDER { "#E2E8F0" };
inline constexpr QLatin1String TEXT { "#0F172A" };
inline constexpr QLatin1String MUTED { "#64748B" };
inline constexpr QLatin1String CARD_BG { "#FFFFFF" };
inline constexpr QLatin1String PAGE_BG { "#F7F9FC" };
inline constexpr QLatin1String PRIMARY { "#2563EB" };
inline constexpr QLatin1String BADGE_TRAIN_BG { "#F1F5F9" };
inline constexpr QLatin1String BADGE_TRAIN_BORDER { "#BFDBFE" };
inline constexpr QLatin1String BADGE_MEAL_BG { "#ECFDF5" };
inline constexpr QLatin1String BADGE_MEAL_BORDER { "#A7F3D0" };
inline constexpr QLatin1String NUTRITION_DAY_HEADER_BG { "#EFF6FF" };
inline constexpr QLatin1String MACRO_KCAL_BG { "#FFF3E0" };
inline constexpr QLatin1String MACRO_KCAL_BORDER { "#FF9800" };
inline constexpr QLatin1String MACRO_PROTEIN_BG { "#E8F5E9" };
inline constexpr QLatin1String MACRO_PROTEIN_BORDER { "#4CAF50" };
inline constexpr QLatin1String MACRO_CARBS_BG { "#E3F2FD" };
inline constexpr QLatin1String MACRO_CARBS_BORDER { "#2196F3" };
inline constexpr QLatin1String MACRO_FAT_BG { "#F3E5F5" };
inline constexpr QLatin1String MACRO_FAT_BORDER { "#9C27B0" };

// One named colour of a theme. A dark value with eight hex digits is #AARRGGBB, as QColor reads it.
struct ThemeToken {
    QLatin1String name;
    QLatin1String value;
};
using ThemeTokens = std::array<ThemeToken, 20>;

// A theme name as the install keeps it: trimmed, lower-cased, "light" when empty.
QString normalize_theme_name(const QString& theme);

// The token table of a theme name: "dark" (after normalising) gives the dark table, every other name the light.
const ThemeTokens& theme_tokens(const QString& theme);

// The current theme's colour text of token `name`; `fallback` when the token is absent or empty, which is
// every token before the first install.
QString theme_token(const QString& name, const QString& fallback = {});

// The name of the installed theme, normalised; "light" before any install.
QString current_theme();

// The one entry point for switching the look: makes the system locale the default locale, then installs the
// theme with install_typography.
void install_app_style(QApplication* app, const QString& theme = QStringLiteral("light"));

// Makes `theme` current and applies it: the application font at 10 pt, the style sheet of the theme, the
// background fix-ups of certain inputs (with their one app-wide filter) and the themed three-dots icons.
void install_typography(QApplication* app, const QString& theme = QStringLiteral("light"));

// The whole application style sheet of a theme. Pure: reads only the theme's tokens and the icon paths.
QString build_stylesheet(const QString& theme = QStringLiteral("light"));

// A colour of the sheet by name in a theme: one it derives from the tokens ("disabled_text", "disabled_bg",
// "selected_bg", ...) or else a token. Lets painted widgets match what the sheet draws.
QString sheet_colour(const QString& name, const QString& theme);

} // namespace bm

// What both plan-page panels build their frames and headers from: the panel card, the header's icon buttons
// and the assistant popup below its button. For the two panels only.
#pragma once

#include "gui/plan/gpt_clipboard_popup.h"

#include <QIcon>
#include <QString>

class QFrame;
class QToolButton;
class QWidget;

namespace bm {

class I18n;

namespace panel_parts {

void make_panel_card(QFrame* panel);
// The icon of an asset, or a null icon when the file is missing.
QIcon asset_icon(const QString& rel);
QToolButton* header_button(QWidget* parent, const QString& tooltip);
// The assistant button's dots. Theme installs recolour them (`menuDots`); a panel made while the dark theme is
// installed starts in its text colour too, not in dark dots on the dark card.
QToolButton* menu_dots_button(QWidget* parent);
// The assistant popup of `opener`, made on first use, shown below it.
void show_popup_below(
    GptClipboardPopup*& popup, QToolButton* opener, I18n* i18n, QWidget* parent, GptClipboardPopup::Options options);

// What a text builder makes, or empty text when it throws: a copy button then does nothing or its fallback.
template <typename Build> QString built_or_empty(Build&& build)
{
    try {
        return build();
    } catch (...) {
        return {};
    }
}

} // namespace panel_parts

} // namespace bm

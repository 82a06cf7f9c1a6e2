// What the roster dialogs (the athlete picker, the add and the key dialog) share: the card surface, the avatar
// label, the credential rows and the message boxes.
#pragma once

#include <QString>

class QFrame;
class QLabel;
class QLayout;
class QLineEdit;
class QWidget;

namespace bm {

class I18n;

// A frame with the object name `Card`: the card surface of the application style sheet.
QFrame* make_roster_card(QWidget* parent);

// Shows the avatar of a Base64 text in `label`, at the label's fixed size: the picture (cover-scaled and centred),
// else the placeholder, else `no_image_text` when not even the placeholder can be drawn.
void show_roster_avatar(QLabel* label, const QString& profile_medium_b64, const QString& no_image_text);

// The athlete id and API key rows of the add and the key dialog, labels of one width, the key hidden as typed;
// the two edits are the caller's (parented to `parent`) and get the style sheet's input look.
QLayout* roster_credential_rows(const I18n* i18n, QWidget* parent, QLineEdit* athlete_id, QLineEdit* api_key);

// An informational box with one OK button, run through exec_dialog. The text may hold outside text: plain text.
void show_roster_message(QWidget* parent, const QString& title, const QString& text);

// A question with Yes and Cancel, Cancel the default, run through exec_dialog; true only for Yes.
bool ask_roster_question(QWidget* parent, const QString& title, const QString& text);

} // namespace bm

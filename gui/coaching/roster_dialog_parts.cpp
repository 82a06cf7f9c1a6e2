/*
 * Small building blocks for the roster dialogs: functions without state of their own that create
 * or fill widgets handed to them or parented to the caller's widget. The two message functions
 * build their box on the stack and return once it is closed.
 */
#include "gui/coaching/roster_dialog_parts.h"

#include "core/base/i18n.h"
#include "gui/kit/athlete_avatar.h"
#include "gui/kit/brindlemar_typography.h"
#include "gui/kit/dialogs.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace bm {

QFrame* make_roster_card(QWidget* parent)
{
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("Card"));
    return card;
}

void show_roster_avatar(QLabel* label, const QString& profile_medium_b64, const QString& no_image_text)
{
    const QPixmap picture = athlete_avatar_pixmap(profile_medium_b64, label->size());
    if (picture.isNull()) {
        // Setting a pixmap clears a label's text and setting a text clears its pixmap. Each branch
        // therefore sets what it wants to show last; the other order would leave the label blank.
        label->setPixmap(QPixmap());
        label->setText(no_image_text);
    } else {
        label->setText(QString());
        label->setPixmap(picture);
    }
}

// The returned layout has no parent yet: the caller must add it to its own layout. Both edits must
// exist beforehand, as they are only styled and placed here.
QLayout* roster_credential_rows(const I18n* i18n, QWidget* parent, QLineEdit* athlete_id, QLineEdit* api_key)
{
    auto* form = new QVBoxLayout;
    form->setSpacing(8);
    auto* id_label
        = new QLabel(t(i18n, QStringLiteral("coaching_slots.add.athlete_id"), QStringLiteral("Athleten ID")), parent);
    auto* key_label
        = new QLabel(t(i18n, QStringLiteral("coaching_slots.add.api_key"), QStringLiteral("API KEY")), parent);
    // Only the display is masked; text() still returns the key as typed.
    api_key->setEchoMode(QLineEdit::Password);
    const int label_width = std::max(id_label->sizeHint().width(), key_label->sizeHint().width());
    for (auto [label, edit] : { std::pair { id_label, athlete_id }, std::pair { key_label, api_key } }) {
        set_typo(label, TYPO_LABEL);
        label->setMinimumWidth(label_width);
        edit->setObjectName(QStringLiteral("Input"));
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        row->addWidget(label);
        row->addWidget(edit, 1);
        form->addLayout(row);
    }
    return form;
}

void show_roster_message(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    // Without this the box would guess the format and could render outside text as markup.
    box.setTextFormat(Qt::PlainText);
    exec_dialog(box);
}

bool ask_roster_question(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::Cancel, parent);
    box.setTextFormat(Qt::PlainText);
    // Enter picks Cancel, and Escape or closing the box also counts as Cancel, so only a
    // deliberate choice of Yes returns true.
    box.setDefaultButton(QMessageBox::Cancel);
    return exec_dialog(box) == QMessageBox::Yes;
}

} // namespace bm

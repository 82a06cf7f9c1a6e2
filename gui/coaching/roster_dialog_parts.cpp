#include "gui/coaching/roster_dialog_parts.h"

#include "gui/kit/athlete_avatar.h"
#include "gui/kit/dialogs.h"

#include <QFrame>
#include <QLabel>
#include <QMessageBox>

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
        label->setPixmap(QPixmap());
        label->setText(no_image_text);
    } else {
        label->setText(QString());
        label->setPixmap(picture);
    }
}

void show_roster_message(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    exec_dialog(box);
}

bool ask_roster_question(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::Cancel, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Cancel);
    return exec_dialog(box) == QMessageBox::Yes;
}

} // namespace bm

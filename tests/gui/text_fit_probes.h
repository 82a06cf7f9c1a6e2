// Probes for tests that check every language's texts fit their widgets: which shown label, button or tab is
// narrower than its text needs, so that the text is cut without an ellipsis.
#pragma once

#include "core/base/i18n.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QLabel>
#include <QStringList>
#include <QTabBar>
#include <QWidget>

#include <algorithm>
#include <string>
#include <vector>

namespace bm::test {

// The codes of every shipped translation table.
inline QStringList every_language()
{
    return I18n(I18n::default_base_dir(), QStringLiteral("de")).available_languages();
}

inline std::string describe(const QWidget* widget, const QString& text, int width, int needed)
{
    return QStringLiteral("%1 \"%2\": %3 px of %4")
        .arg(QString::fromLatin1(widget->metaObject()->className()), text)
        .arg(width)
        .arg(needed)
        .toStdString();
}

// Every label, button and tab bar shown under `root` whose text needs more room than it has. Labels that wrap
// are checked for height instead; labels that elide their text themselves (ignoring their width, with a tooltip
// that holds the whole text) are left out, as are labels showing a picture and the widgets in `may_cut` (those the
// design lets a narrow space cut).
inline std::vector<std::string> cut_texts(QWidget* root, const std::vector<const QWidget*>& may_cut = {})
{
    std::vector<std::string> cut;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        if ((!widget->isVisibleTo(root) && widget != root)
            || std::find(may_cut.begin(), may_cut.end(), widget) != may_cut.end())
            continue;
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            const QString text = label->text();
            if (text.isEmpty() || !label->pixmap().isNull())
                continue;
            if (label->toolTip() == text && !label->wordWrap()
                && label->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored)
                continue; // elides itself and shows the whole text as its tooltip
            if (label->wordWrap()) {
                if (label->hasHeightForWidth() && label->heightForWidth(label->width()) > label->height())
                    cut.push_back(describe(label, text, label->height(), label->heightForWidth(label->width())));
                continue;
            }
            if (label->width() < label->sizeHint().width())
                cut.push_back(describe(label, text, label->width(), label->sizeHint().width()));
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            if (button->text().isEmpty())
                continue;
            if (button->width() < button->sizeHint().width())
                cut.push_back(describe(button, button->text(), button->width(), button->sizeHint().width()));
        } else if (auto* tabs = qobject_cast<QTabBar*>(widget)) {
            // A tab bar too narrow for its tabs elides them or scrolls; either hides part of a tab's text.
            if (tabs->width() < tabs->sizeHint().width()) {
                QStringList texts;
                for (int i = 0; i < tabs->count(); ++i)
                    texts << tabs->tabText(i);
                cut.push_back(
                    describe(tabs, texts.join(QLatin1String(" | ")), tabs->width(), tabs->sizeHint().width()));
            }
        }
    }
    return cut;
}

// Every label and button shown under `root` with text that reaches past the edge of a widget it sits in, so the
// parent clips it. Inside a scroll area only the scrolled content's own width counts: what scrolls away is not cut.
inline std::vector<std::string> clipped_texts(QWidget* root)
{
    std::vector<std::string> cut;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    for (QWidget* widget : widgets) {
        if (!widget->isVisibleTo(root))
            continue;
        QString text;
        if (auto* label = qobject_cast<QLabel*>(widget))
            text = label->pixmap().isNull() ? label->text() : QString();
        else if (auto* button = qobject_cast<QAbstractButton*>(widget))
            text = button->text().isEmpty() ? button->toolTip() : button->text();
        if (text.isEmpty())
            continue;
        QRect rect(QPoint(0, 0), widget->size());
        for (QWidget* child = widget; child != root && child->parentWidget(); child = child->parentWidget()) {
            QWidget* parent = child->parentWidget();
            rect.translate(child->pos());
            if (qobject_cast<QAbstractScrollArea*>(parent->parentWidget())
                && parent == static_cast<QAbstractScrollArea*>(parent->parentWidget())->viewport()) {
                // Scrolled content: only its sideways reach counts, and the viewport is its width.
                if (rect.right() > parent->width() - 1)
                    cut.push_back(describe(widget, text, parent->width() - rect.left(), rect.width()));
                break;
            }
            if (rect.left() < 0 || rect.right() > parent->width() - 1 || rect.top() < 0
                || rect.bottom() > parent->height() - 1) {
                cut.push_back(describe(widget, text, parent->width() - rect.left(), rect.width()));
                break;
            }
        }
    }
    return cut;
}

} // namespace bm::test

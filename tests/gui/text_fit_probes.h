// Probes for tests that check every language's texts fit their widgets: which shown label, button or tab is
// narrower than its text needs, so that the text is cut without an ellipsis.
#pragma once

#include "core/base/i18n.h"

#include <QAbstractButton>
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

} // namespace bm::test

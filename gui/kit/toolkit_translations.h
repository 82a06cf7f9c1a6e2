// The toolkit's own texts (stock buttons, file dialogs) in the program's language, from the translations the
// Qt installation ships.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QTranslator;

namespace bm {

class I18n;

class ToolkitTranslations : public QObject {
    Q_OBJECT

public:
    // `dir` is where the `qtbase_<lang>.qm` files are looked for; empty means the installation's folder.
    explicit ToolkitTranslations(QObject* parent = nullptr, const QString& dir = QString());
    ~ToolkitTranslations() override;

    // Replaces the installed toolkit table with the one of `lang`. A language without a table leaves the
    // toolkit's untranslated texts, silently. Returns whether a table is installed now.
    bool switch_to(const QString& lang);

    // Switches to `i18n`'s language now and on every language change of it.
    void follow(I18n* i18n);

    // The file the toolkit's table of `lang` is loaded from, or "" when there is none.
    QString table_file(const QString& lang) const;

private:
    QString m_dir;
    QPointer<QTranslator> m_installed;
};

} // namespace bm

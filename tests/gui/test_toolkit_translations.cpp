// The toolkit's stock buttons follow the program's language, and a language without a table falls back silently.
#include "gui/kit/toolkit_translations.h"

#include "core/base/i18n.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>

using namespace bm;

namespace {

QString no_button_text()
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("q"), QMessageBox::Yes | QMessageBox::No);
    return box.button(QMessageBox::No)->text().remove(QLatin1Char('&'));
}

} // namespace

TEST(ToolkitTranslationsTest, StockButtonsSpeakTheChosenLanguageAndFollowEverySwitch)
{
    I18n i18n(I18n::default_base_dir(), QStringLiteral("de"));
    {
        ToolkitTranslations toolkit;
        toolkit.follow(&i18n);
        EXPECT_EQ(no_button_text(), QStringLiteral("Nein"));
        struct Row {
            const char* lang;
            const char* no;
        };
        // ro has no toolkit table, pt ships only as Brazilian: both must still give a usable button.
        for (const Row& row : { Row { "fr", "Non" }, Row { "en", "No" }, Row { "pt", "Não" }, Row { "ro", "No" },
                 Row { "de", "Nein" } }) {
            i18n.load(QString::fromLatin1(row.lang));
            EXPECT_EQ(no_button_text(), QString::fromUtf8(row.no)) << row.lang;
        }
        EXPECT_TRUE(toolkit.table_file(QStringLiteral("../de")).isEmpty()) << "a code names no path";
    }
    EXPECT_EQ(no_button_text(), QStringLiteral("No")) << "the table leaves with its owner";
}

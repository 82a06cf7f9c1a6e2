// Every language's texts fit the dialogs at the size each opens with.
#include "core/base/i18n.h"
#include "gui/kit/app_style.h"
#include "gui/settings/disclaimer_dialog.h"
#include "gui/intervals/intervals_oauth_dialog.h"
#include "gui/kit/dialogs.h"
#include "gui/intervals/intervals_tools_dialog.h"
#include "tests/gui/text_fit_probes.h"

#include <QApplication>
#include <QDialog>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace bm;

namespace {

struct DialogRow {
    const char* name;
    // Takes the language tables as a pointer, so one row can build its dialog anew for each
    // language.
    std::function<std::unique_ptr<QDialog>(const I18n*)> make;
};

const std::vector<DialogRow>& dialog_rows()
{
    // Built on the first call and kept; the rows hold factories, so no dialog exists until a test
    // calls make.
    static const std::vector<DialogRow> rows = {
        { "disclaimer",
            [](const I18n* i18n) {
                return std::make_unique<DisclaimerDialog>(nullptr, QStringLiteral("Brindlemar"), std::nullopt, i18n);
            } },
        { "consent",
            [](const I18n* i18n) {
                return std::make_unique<ConsentDialog>(nullptr, QStringLiteral("Mail"),
                    QStringLiteral("Mails go out through the configured server."), QStringLiteral("I agree"), i18n);
            } },
        { "plan meta", [](const I18n* i18n) { return std::make_unique<PlanMetaEditDialog>(i18n); } },
        { "intervals tools",
            [](const I18n* i18n) {
                return std::make_unique<ManagedAthleteIntervalsToolsDialog>(
                    nullptr, i18n, QStringLiteral("i123"), QStringLiteral("key"));
            } },
        { "intervals login", [](const I18n* i18n) { return std::make_unique<IntervalsOAuthDialog>(nullptr, i18n); } },
    };
    return rows;
}

} // namespace

TEST(DialogTexts, EveryDialogShowsItsWholeTextsOnEveryTabInEveryLanguage)
{
    // Style first: fonts and padding decide how much room a text needs.
    install_app_style(qApp, QStringLiteral("light"));
    for (const QString& language : test::every_language()) {
        // Lives outside the inner loop, so the tables outlast each dialog that was given their
        // address.
        const I18n i18n(I18n::default_base_dir(), language);
        for (const DialogRow& row : dialog_rows()) {
            const std::unique_ptr<QDialog> dialog = row.make(&i18n);
            dialog->show();
            QCoreApplication::processEvents();
            QList<QTabWidget*> tab_widgets = dialog->findChildren<QTabWidget*>();
            // A dialog without tabs counts as one page; with three tabs the loop checks pages 0, 1
            // and 2. Just the first tab widget found is switched.
            const int pages = tab_widgets.isEmpty() ? 1 : tab_widgets.front()->count();
            for (int page = 0; page < pages; ++page) {
                if (!tab_widgets.isEmpty())
                    tab_widgets.front()->setCurrentIndex(page);
                // Lets the newly selected page be laid out before its texts are measured.
                QCoreApplication::processEvents();
                // An empty list means no text is cut. EXPECT rather than ASSERT lets the loops go
                // on, so one run reports every failing dialog, page and language.
                EXPECT_EQ(test::cut_texts(dialog.get()), std::vector<std::string>())
                    << row.name << " page " << page << " in " << language.toStdString();
            }
        }
    }
}

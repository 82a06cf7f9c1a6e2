// Pictures of the dialogs and popups that the toolkit helps to build (stock buttons, calendars) in German and
// French, light and dark, with the toolkit's own translations in the language as the program loads them. Each
// picture is also read for what a user would see wrong: cut text, stock texts left in English, a calendar in
// another language.
#include "core/base/data_dirs.h"
#include "core/base/i18n.h"
#include "core/base/user_paths.h"
#include "core/plan/bm_project.h"
#include "core/plan/json_io.h"
#include "core/plan/plan_history.h"
#include "gui/kit/app_style.h"
#include "gui/kit/dialogs.h"
#include "gui/kit/inputs.h"
#include "gui/kit/kit_helpers.h"
#include "gui/kit/toolkit_translations.h"
#include "gui/plan/gpt_clipboard_popup.h"
#include "gui/plan/timeline_panel.h"
#include "gui/shell/brindlemar_app.h"
#include "tests/gui/main_window_fixtures.h"
#include "tests/gui/plan_page_fixtures.h"
#include "tests/gui/text_fit_probes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCalendarWidget>
#include <QDir>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

using namespace bm;
using bm::test::settle;

namespace {

// The toolkit's English texts that a German or French user must not meet.
const QStringList ENGLISH_STOCK_TEXTS = { QStringLiteral("Yes"), QStringLiteral("No"), QStringLiteral("Cancel"),
    QStringLiteral("Save"), QStringLiteral("Discard"), QStringLiteral("Close") };

// Every text shown under `root` (labels and buttons), without mnemonic marks.
QStringList shown_texts(QWidget* root)
{
    // The search goes down through all levels, so a text inside a nested frame or button box is
    // found too.
    QStringList texts;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        // Visibility is asked relative to `root`, so a part that was hidden on purpose is left out
        // whether or not `root` itself is on the screen.
        if (!widget->isVisibleTo(root))
            continue;
        if (auto* label = qobject_cast<QLabel*>(widget))
            texts << label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(widget))
            texts << button->text();
    }
    // The texts are compared whole with the stock words, so "&Cancel" has to become "Cancel"
    // first, or an English button with a mnemonic would slip through.
    for (QString& text : texts)
        text = text.remove(QLatin1Char('&')).trimmed();
    // A null QString equals an empty one, so this also drops icon-only buttons and labels without
    // text.
    texts.removeAll(QString());
    return texts;
}

// Read-only text views that need to scroll to show their text: their text is cut at the view's edge.
std::vector<std::string> scrolled_texts(QWidget* root)
{
    // Text views scroll instead of clipping their labels, so they get their own probe beside the
    // two from the test helpers.
    std::vector<std::string> cut;
    for (QTextBrowser* view : root->findChildren<QTextBrowser*>()) {
        if (!view->isVisibleTo(root))
            continue;
        // A bar's maximum is the length that lies beyond the view. With a page step of 200 and a
        // maximum of 60 the text needs 260 and has 200, and those two numbers go into the
        // description.
        for (const QScrollBar* bar : { view->verticalScrollBar(), view->horizontalScrollBar() })
            if (bar->maximum() > 0)
                cut.push_back(test::describe(
                    view, view->toPlainText().left(40), bar->pageStep(), bar->pageStep() + bar->maximum()));
    }
    return cut;
}

// One picture: where it goes and what it is called in failure messages.
struct Shot {
    // Goes into the file name and also makes the QLocale that the calendar's month is compared
    // with, so it must be a code QLocale understands, such as "de".
    QString lang;
    QString theme;
    // A directory without a closing slash; it must exist before the first picture is saved, since
    // saving does not create it.
    QString gallery;
};

// Saves the shown `widget` as `name`_<lang>_<theme>.png and checks its texts.
void look_at(QWidget& widget, const QString& name, const Shot& shot)
{
    // The widget is shown and the pending events run before the grab, because sizes and visibility
    // are not final until the layout has been applied.
    widget.show();
    settle();
    const QString file = QStringLiteral("%1/%2_%3_%4.png").arg(shot.gallery, name, shot.lang, shot.theme);
    // A failed save is reported but does not stop the function, so the text checks still run.
    EXPECT_TRUE(widget.grab().save(file)) << file.toStdString();
    EXPECT_EQ(test::cut_texts(&widget), std::vector<std::string>());
    EXPECT_EQ(test::clipped_texts(&widget), std::vector<std::string>());
    EXPECT_EQ(scrolled_texts(&widget), std::vector<std::string>());
    // The match is on the whole text: a button "No" fails, while a sentence that merely contains
    // the word passes.
    for (const QString& text : shown_texts(&widget))
        EXPECT_FALSE(ENGLISH_STOCK_TEXTS.contains(text)) << "English stock text: " << text.toStdString();
}

// Answers every modal run by looking at it as `name`, then with `answer`; counts the runs.
class LookAtDialogs {
public:
    LookAtDialogs(const QString& name, const Shot& shot, int answer)
    {
        // The hook takes the place of the modal loop, so the code that opened the dialog gets
        // `answer` back at once and the test does not block. It holds `this`, so the object must
        // stay alive as long as the hook is set.
        set_dialog_exec_hook([this, name, shot, answer](QDialog& dialog) {
            ++runs;
            look_at(dialog, name, shot);
            return answer;
        });
    }
    // Clears the hook rather than restoring an earlier one, so two of these objects must not
    // overlap.
    ~LookAtDialogs() { set_dialog_exec_hook({}); }
    // A copy would clear the hook on its own destruction while the first object still relied on
    // it.
    LookAtDialogs(const LookAtDialogs&) = delete;
    LookAtDialogs& operator=(const LookAtDialogs&) = delete;

    // Checked by the callers, since a dialog that never opened would otherwise pass without a
    // single look.
    int runs = 0;
};

// Opens a date input's pop-up calendar as a click on its arrow does.
QCalendarWidget* open_calendar(InputDateEdit* edit)
{
    // A date edit with a calendar popup draws itself as an editable combo box, so the arrow's
    // place is asked from the style with a combo box option. A fixed offset would miss it under
    // another style or size.
    QStyleOptionComboBox option;
    option.initFrom(edit);
    option.editable = true;
    option.subControls = QStyle::SC_All;
    const QRect arrow = edit->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, edit);
    // A press is enough, as the popup opens on the press and not on the release.
    QTest::mousePress(edit, Qt::LeftButton, {}, arrow.center());
    // Null when the edit has no calendar popup, which is why the caller asserts on it.
    return edit->calendarWidget();
}

// A whole plan as the assistant answers it: pasting it asks whether to replace the open plan.
const char* const PASTED_PLAN = R"({"plan": {"uid": "neu"}, "athlete": {},
    "phases": [{"id": "p1", "name": "Neu", "start_date": "2025-03-03", "end_date": "2025-03-16"}]})";

struct Subject {
    const char* name;
    // Builds the subject, looks at it and takes it down again. An ASSERT inside leaves just this
    // function, so the remaining subjects are still rendered.
    std::function<void(I18n&, const Shot&)> render;
};

const std::vector<Subject>& subjects()
{
    // Built on the first call and shared by all parameter runs, so the rows must not keep state
    // from one run to the next.
    static const std::vector<Subject> rows = {
        { "about_dialog",
            [](I18n& i18n, const Shot& shot) {
                // The empty settings document keeps the window from reading stored settings, so
                // its theme does not depend on what is on the disk.
                MainWindow w(nullptr, &i18n, Json::object());
                // The empty document means light, so the window is told the theme of this run as
                // well.
                w.on_toggle_dark_mode(shot.theme == u"dark");
                LookAtDialogs dialogs(QStringLiteral("about_dialog"), shot, QDialog::Accepted);
                w.on_about();
                EXPECT_EQ(dialogs.runs, 1);
            } },
        { "gpt_clipboard_popup",
            [](I18n& i18n, const Shot& shot) {
                // This popup does not run modally, so the dialog hook would not see it and it is
                // looked at directly.
                GptClipboardPopup popup(&i18n, test::training_plan_popup_options());
                popup.show_at(QPoint(0, 0));
                look_at(popup, QStringLiteral("gpt_clipboard_popup"), shot);
            } },
        { "unsaved_changes_question",
            [](I18n& i18n, const Shot& shot) {
                // Declared before the window so that the files are still there while the window is
                // being destroyed.
                QTemporaryDir dir;
                const QString bm_file = dir.filePath(QStringLiteral("Saison.bm"));
                create_bm_project_v1(bm_file, { .workdir = dir.filePath(QStringLiteral("Saison")) });
                // Written after the project is created and before it is opened, so that opening
                // finds a plan of two phases.
                write_json_file(dir.filePath(QStringLiteral("Saison/trainingsplan.json")), test::plan_with_phases(2));
                MainWindow w(nullptr, &i18n, Json::object());
                w.on_toggle_dark_mode(shot.theme == u"dark");
                w.open_bm_by_path(resolve_user_path(bm_file));
                settle();
                // Without unsaved changes there is nothing to ask about, and the run count below
                // would be 0.
                w.mark_dirty();
                {
                    LookAtDialogs dialogs(QStringLiteral("unsaved_changes_question"), shot, QMessageBox::Cancel);
                    w.on_file_new();
                    EXPECT_EQ(dialogs.runs, 1);
                }
                // The bound files are shared by the whole process; left set, they would point the
                // next subject into a deleted directory.
                set_project_files({}, {});
            } },
        { "replace_plan_question",
            [](I18n& i18n, const Shot& shot) {
                // Locals go in reverse order, so the host takes its panel down before the history
                // the panel points to.
                PlanHistory history;
                test::ToastHost host;
                auto* layout = new QVBoxLayout(&host);
                auto* panel = new TimelinePanel(test::bind_plan(test::two_phase_plan()), &i18n, &host, &history);
                layout->addWidget(panel);
                host.resize(760, 900);
                host.show();
                settle();
                clipboard_set_text(QString::fromUtf8(PASTED_PLAN));
                {
                    // Answering No leaves the open plan as it was.
                    LookAtDialogs dialogs(QStringLiteral("replace_plan_question"), shot, QMessageBox::No);
                    panel->on_paste_answer_clicked();
                    EXPECT_EQ(dialogs.runs, 1);
                }
                // The clipboard outlives the subject, so the pasted plan is removed from it.
                clipboard_set_text(QString());
                set_project_files({}, {});
            } },
        { "race_date_calendar",
            [](I18n& i18n, const Shot& shot) {
                PlanMetaEditOptions options;
                options.plan_start_date = QStringLiteral("2025-03-03");
                options.plan_end_date = QStringLiteral("2025-04-27");
                PlanMetaEditDialog dialog(&i18n, options);
                dialog.show();
                settle();
                QCalendarWidget* calendar = open_calendar(dialog.date_edit(QStringLiteral("event_a_date")));
                ASSERT_TRUE(calendar);
                // The calendar sits in a top-level popup of its own, and that is what has to be
                // grabbed, not the dialog.
                QWidget* popup = calendar->window();
                ASSERT_TRUE(popup->isVisible()) << "the arrow opens the calendar";
                look_at(*popup, QStringLiteral("race_date_calendar"), shot);
                // No race date is given, and March 2025 is the month of the plan's start.
                EXPECT_EQ(std::pair(calendar->yearShown(), calendar->monthShown()), std::pair(2025, 3));
                const QLocale locale(shot.lang);
                // The object names are the ones Qt gives the parts inside its calendar; the month
                // is compared with the name QLocale has for it.
                auto* month = calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton"));
                ASSERT_TRUE(month);
                EXPECT_EQ(month->text(), locale.standaloneMonthName(3));
                EXPECT_EQ(calendar->locale().language(), locale.language());
                // The day grid is drawn, not made of widgets: each of its weeks must lie inside the view.
                auto* days = calendar->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"));
                ASSERT_TRUE(days);
                const int last = days->model()->rowCount() - 1;
                // The lower edge of the last row is its top plus its height: a top of 150 and a
                // height of 25 need a viewport of at least 175.
                EXPECT_LE(days->rowViewportPosition(last) + days->rowHeight(last), days->viewport()->height())
                    << "the last week is cut";
                popup->hide();
            } },
    };
    return rows;
}

class LanguageGallery : public ::testing::TestWithParam<std::tuple<const char*, const char*>> {
protected:
    // Settings left by an earlier run could change what the windows show, so each case starts from
    // an empty data directory.
    void SetUp() override { QDir(app_data_dir()).removeRecursively(); }
    void TearDown() override
    {
        // The style belongs to the application, not to a window, so a dark run would carry over
        // into the next test.
        install_app_style(qApp, QStringLiteral("light"));
        QDir(app_data_dir()).removeRecursively();
    }
};

TEST_P(LanguageGallery, EveryToolkitBuiltDialogAndPopupSpeaksTheLanguageAndShowsItsTextsWhole)
{
    const Shot shot { QLatin1String(std::get<0>(GetParam())), QLatin1String(std::get<1>(GetParam())),
        QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery") };
    ASSERT_TRUE(QDir().mkpath(shot.gallery));
    install_app_style(qApp, shot.theme);
    I18n i18n(I18n::default_base_dir(), shot.lang);
    // Lives until the end of the test, so the toolkit's texts stay loaded while the subjects are
    // built.
    ToolkitTranslations toolkit;
    ASSERT_TRUE(toolkit.switch_to(shot.lang)) << "the toolkit's table of " << shot.lang.toStdString();
    for (const Subject& subject : subjects()) {
        SCOPED_TRACE(subject.name);
        subject.render(i18n, shot);
        // Widgets given to deleteLater are removed here, before the next subject is built.
        test::flush_deferred_deletes();
    }
}

// Two languages by two themes make four cases, named like "de_light".
INSTANTIATE_TEST_SUITE_P(Languages, LanguageGallery,
    ::testing::Combine(::testing::Values("de", "fr"), ::testing::Values("light", "dark")),
    [](const auto& info) { return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param); });

} // namespace

/*
 * Drives the kit's edit dialogs by finding their child widgets, setting text and clicking buttons,
 * then compares the result code and the returned value. Dialogs under test are clicked directly,
 * whereas the prompts they open are answered by a hook that stands in for running them modally.
 * That hook is global state, so whoever sets it must clear it again before the objects it captured
 * are gone. Widgets are found by object name, property or visible text, so renaming any of these
 * breaks the lookups. Dialogs built without language tables show German button texts such as
 * "Abbrechen".
 */
#include "gui/kit/dialogs.h"

#include "core/base/i18n.h"
#include "gui/kit/app_style.h"
#include "gui/kit/ui_primitives.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>

namespace {

// Returns the first button whose text matches exactly, searching all levels below the dialog, or
// null. The text depends on the dialog's language, so a translated dialog needs the translated
// word.
QPushButton* button_with_text(QWidget& dialog, const QString& text)
{
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// The error line has no object name to search for here; it is taken to be the first label whose
// "typo" property is "muted". Another muted label placed before it would be returned instead.
QLabel* error_label(QDialog& dialog)
{
    for (QLabel* label : dialog.findChildren<QLabel*>())
        if (label->property("typo").toString() == QLatin1String("muted"))
            return label;
    return nullptr;
}

// Answers the prompts of a list dialog in turn: a text to type and confirm, or nothing to cancel.
class PromptAnswers : public ::testing::Test {
protected:
    // What a prompt showed when it opened, recorded before any answer is typed.
    struct Seen {
        QString title;
        QString initial;
    };

    void SetUp() override
    {
        // Runs in place of the modal loop, so the test never blocks. The button click sets the
        // dialog's result, which is then returned as the outcome of the prompt.
        bm::set_dialog_exec_hook([this](QDialog& prompt) {
            auto* input = prompt.findChild<QLineEdit*>(QStringLiteral("Input"));
            seen.push_back({ prompt.windowTitle(), input ? input->text() : QStringLiteral("<no input>") });
            // A prompt is cancelled both when its answer is nullopt and when the queue has run
            // out; only the first case has an entry to remove.
            if (answers.empty() || !answers.front()) {
                if (!answers.empty())
                    answers.pop_front();
                button_with_text(prompt, QStringLiteral("Abbrechen"))->click();
                return prompt.result();
            }
            input->setText(*answers.front());
            answers.pop_front();
            button_with_text(prompt, QStringLiteral("OK"))->click();
            return prompt.result();
        });
    }
    // The hook captures this, and the fixture object is destroyed after each test, so a hook left
    // in place would point to a dead object.
    void TearDown() override { bm::set_dialog_exec_hook({}); }

    // Consumed from the front, one entry per prompt; nullopt stands for cancel.
    std::deque<std::optional<QString>> answers;
    std::vector<Seen> seen;
};

// ---- JSON object ----------------------------------------------------------------------------------------

TEST(JsonObjectEditDialog, RefusesTextThatIsNoJsonObjectAndAcceptsOnceCorrected)
{
    bm::JsonObjectEditDialog dialog(QStringLiteral("Extras"), QStringLiteral("JSON"), bm::Json::object());
    dialog.show();
    auto* editor = dialog.findChild<QPlainTextEdit*>(QStringLiteral("Mono"));
    ASSERT_NE(editor, nullptr);
    QLabel* error = error_label(dialog);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->isHidden());
    EXPECT_TRUE(error->text().isEmpty());
    QPushButton* ok = button_with_text(dialog, QStringLiteral("OK"));

    // Valid JSON but an array, so it gets the message about objects and not a parse error.
    editor->setPlainText(QStringLiteral("[1, 2]"));
    ok->click();
    EXPECT_TRUE(dialog.isVisible()) << "the dialog stays open";
    EXPECT_FALSE(error->isHidden());
    EXPECT_EQ(error->text(), QLatin1String("Please enter a JSON object (dictionary)."));

    // Column 11 is the "<": the brace is column 1, "level" with its quotes takes 2 to 8, the colon
    // is 9 and the space 10.
    editor->setPlainText(QStringLiteral("{\"level\": <b>Experte}"));
    ok->click();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(error->text().startsWith(QStringLiteral("Ungültiges JSON: parse error at line 1, column 11")))
        << error->text().toStdString();
    // The exception's own tag must not reach the user.
    EXPECT_FALSE(error->text().contains(QStringLiteral("json.exception")));
    // The typed text contains markup, and a message that quotes it must show the tags literally.
    EXPECT_EQ(error->textFormat(), Qt::PlainText);
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("{\"level\": <b>Experte}")) << "the text is kept";
    EXPECT_TRUE(dialog.object_value().empty());

    // Blanks and the newline around the object are accepted, and a refused attempt does not hinder
    // a later one.
    editor->setPlainText(QStringLiteral("  {\"level\": \"Experte\", \"n\": 45}\n"));
    ok->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(bm::dump_compact(dialog.object_value()), "{\"level\":\"Experte\",\"n\":45}");
}

// Whitespace alone is accepted as an empty object, although it is not valid JSON. Cancel also
// yields an empty object, not the {"a": 1} passed in, so a caller must look at result() to tell
// the two apart.
TEST(JsonObjectEditDialog, EmptyTextAcceptsAnEmptyObjectAndCancelLeavesNone)
{
    bm::JsonObjectEditDialog accepted(QStringLiteral("t"), QStringLiteral("l"), bm::Json { { "a", 1 } });
    accepted.findChild<QPlainTextEdit*>(QStringLiteral("Mono"))->setPlainText(QStringLiteral(" \n\t"));
    button_with_text(accepted, QStringLiteral("OK"))->click();
    EXPECT_EQ(accepted.result(), QDialog::Accepted);
    EXPECT_TRUE(accepted.object_value().is_object());
    EXPECT_TRUE(accepted.object_value().empty());

    bm::JsonObjectEditDialog cancelled(QStringLiteral("t"), QStringLiteral("l"), bm::Json { { "a", 1 } });
    button_with_text(cancelled, QStringLiteral("Abbrechen"))->click();
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
    EXPECT_TRUE(cancelled.object_value().is_object());
    EXPECT_TRUE(cancelled.object_value().empty());
}

TEST(JsonObjectEditDialog, EditorStartsWithTheObjectIndentedOrWithEmptyBraces)
{
    struct Case {
        const char* name;
        bm::Json value;
        QString text;
    };
    // The first case fixes two-space indentation, keys in the order given (name before kcal) and
    // 45.0 keeping its decimal. A null value opens as empty braces, and a single NaN deep inside
    // turns the whole text into empty braces.
    const Case cases[] = {
        { "object", bm::Json { { "name", "Müsli" }, { "kcal", 45.0 } },
            QStringLiteral("{\n  \"name\": \"Müsli\",\n  \"kcal\": 45.0\n}") },
        { "absent", bm::Json(), QStringLiteral("{}") },
        { "not writable as JSON", bm::Json { { "x", { 1.0, std::numeric_limits<double>::quiet_NaN() } } },
            QStringLiteral("{}") },
    };
    for (const Case& c : cases) {
        bm::JsonObjectEditDialog dialog(QStringLiteral("t"), QStringLiteral("l"), c.value);
        EXPECT_EQ(dialog.findChild<QPlainTextEdit*>(QStringLiteral("Mono"))->toPlainText(), c.text) << c.name;
    }
}

TEST(JsonObjectEditDialog, TranslatesButtonsAndMessagesThroughTheTables)
{
    // Declared before the dialog, so it is destroyed after it; the error messages are looked up as
    // late as the click on OK.
    bm::I18n i18n(bm::I18n::default_base_dir(), QStringLiteral("en"));
    bm::JsonObjectEditDialog dialog(QStringLiteral("t"), QStringLiteral("l"), bm::Json(), &i18n);
    EXPECT_NE(button_with_text(dialog, QStringLiteral("Cancel")), nullptr);
    QPushButton* ok = button_with_text(dialog, QStringLiteral("OK"));
    ASSERT_NE(ok, nullptr);
    auto* editor = dialog.findChild<QPlainTextEdit*>(QStringLiteral("Mono"));
    editor->setPlainText(QStringLiteral("42"));
    ok->click();
    EXPECT_EQ(error_label(dialog)->text(), QLatin1String("Please enter a JSON object (dictionary)."));
    // An unfinished object takes the parse error path, unlike 42 above, which parses but is no
    // object.
    editor->setPlainText(QStringLiteral("{"));
    ok->click();
    EXPECT_TRUE(error_label(dialog)->text().startsWith(QStringLiteral("Invalid JSON: parse error")));
}

// ---- Free text ------------------------------------------------------------------------------------------

TEST(TextEditDialog, ValueIsTheTextWithoutSurroundingBlankLines)
{
    // Expected below is "Woche 1", a blank line, "Woche 2": the outer newlines go, and so do the
    // spaces at both ends, while the blank line in the middle stays.
    bm::TextEditDialog dialog(QStringLiteral("Notizen"), QStringLiteral("Plan <b>notes</b>"),
        QStringLiteral("\n\n  Woche 1\n\nWoche 2  \n\n"));
    EXPECT_EQ(dialog.windowTitle(), QLatin1String("Notizen"));
    EXPECT_TRUE(dialog.isModal());
    EXPECT_TRUE(dialog.property("page").toBool());
    auto* editor = dialog.findChild<QPlainTextEdit*>(QStringLiteral("TextArea"));
    ASSERT_NE(editor, nullptr);
    // Pins the nesting of editor, frame and card by object name.
    EXPECT_EQ(editor->parentWidget()->objectName(), QLatin1String("TextAreaFrame"));
    EXPECT_EQ(editor->parentWidget()->parentWidget()->objectName(), QLatin1String("Card"));
    EXPECT_EQ(dialog.text_value(), QStringLiteral("Woche 1\n\nWoche 2"));
    for (QLabel* label : dialog.findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText);

    button_with_text(dialog, QStringLiteral("OK"))->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// ---- List of texts --------------------------------------------------------------------------------------

QStringList shown(bm::StringListEditDialog& dialog)
{
    // Reads the rows as displayed, which may still hold outer spaces, in contrast to values().
    QStringList out;
    auto* list = dialog.findChild<QListWidget*>();
    for (int i = 0; i < list->count(); ++i)
        out.append(list->item(i)->text());
    return out;
}

TEST_F(PromptAnswers, ListStartsWithTheNonBlankItemsAsTheyStandAndReturnsThemTrimmed)
{
    // Of four items two are blank and get no row. "  Pfeffer " keeps its spaces in the list and
    // loses them only in values().
    bm::StringListEditDialog dialog(QStringLiteral("Zutaten"), QStringLiteral("Liste"),
        { QStringLiteral("Salz"), QString(), QStringLiteral("   "), QStringLiteral("  Pfeffer ") });
    EXPECT_EQ(shown(dialog), (QStringList { QStringLiteral("Salz"), QStringLiteral("  Pfeffer ") }));
    EXPECT_EQ(dialog.values(), (QStringList { QStringLiteral("Salz"), QStringLiteral("Pfeffer") }));
}

TEST_F(PromptAnswers, AddAppendsATrimmedAnswerAndIgnoresBlankOrCancelledOnes)
{
    bm::StringListEditDialog dialog(QStringLiteral("t"), QStringLiteral("l"), { QStringLiteral("Salz") });
    QPushButton* add = button_with_text(dialog, QStringLiteral("Hinzufügen"));
    ASSERT_NE(add, nullptr);
    // One answer for each click: the first is trimmed and added, the second is confirmed but
    // blank, the third is cancelled. Three prompts are therefore seen, but just one row is added.
    answers = { QStringLiteral("  Kümmel "), QStringLiteral("   "), std::nullopt };
    add->click();
    add->click();
    add->click();
    EXPECT_EQ(shown(dialog), (QStringList { QStringLiteral("Salz"), QStringLiteral("Kümmel") }));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].title, QStringLiteral("Zutat hinzufügen"));
    EXPECT_EQ(seen[0].initial, QString());
}

TEST_F(PromptAnswers, ChangeAndRemoveWorkOnTheCurrentEntryOnly)
{
    bm::StringListEditDialog dialog(
        QStringLiteral("t"), QStringLiteral("l"), { QStringLiteral("Salz"), QStringLiteral(" Pfeffer ") });
    auto* list = dialog.findChild<QListWidget*>();
    QPushButton* edit = button_with_text(dialog, QStringLiteral("Ändern"));
    QPushButton* remove = button_with_text(dialog, QStringLiteral("Entfernen"));
    ASSERT_TRUE(edit && remove);

    // Clearing the current entry covers the case where neither button has anything to act on.
    list->setCurrentItem(nullptr);
    edit->click();
    remove->click();
    EXPECT_TRUE(seen.empty()) << "without a current entry Change asks nothing";
    EXPECT_EQ(list->count(), 2);

    list->setCurrentRow(1);
    // The first answer replaces the entry after trimming; the nullopt cancels the second Change,
    // which must leave "Chili" in place.
    answers = { QStringLiteral(" Chili  "), std::nullopt };
    edit->click();
    EXPECT_EQ(shown(dialog), (QStringList { QStringLiteral("Salz"), QStringLiteral("Chili") }));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, QStringLiteral("Zutat ändern"));
    // The prompt starts from the raw row text, so the spaces are still there.
    EXPECT_EQ(seen[0].initial, QLatin1String(" Pfeffer ")) << "the prompt holds the entry's text";
    edit->click();
    EXPECT_EQ(shown(dialog).at(1), QLatin1String("Chili")) << "a cancelled prompt changes nothing";

    list->setCurrentRow(0);
    remove->click();
    EXPECT_EQ(shown(dialog), (QStringList { QStringLiteral("Chili") }));
    // Still the two prompts from Change, so Remove opened none.
    EXPECT_EQ(seen.size(), 2u) << "Remove asks nothing";
}

TEST(StringListEditDialog, RowsTakeTheirStyledHeightOneBelowTheOther)
{
    bm::install_app_style(qApp, QStringLiteral("dark"));
    bm::StringListEditDialog dialog(QStringLiteral("Zutaten"), QStringLiteral("Zutaten"),
        { QStringLiteral("80 g Haferflocken"), QStringLiteral("200 ml Milch"), QStringLiteral("1 Banane") });
    dialog.show();
    // Lets the style and layout take effect before row rectangles are measured.
    QCoreApplication::processEvents();
    auto* list = dialog.findChild<QListWidget*>();
    ASSERT_NE(list, nullptr);
    const int text_height = list->fontMetrics().height();
    for (int row = 0; row < list->count(); ++row) {
        const QRect rect = list->visualItemRect(list->item(row));
        // With a text height of 16, for example, a row must be at least 24 high.
        EXPECT_GE(rect.height(), text_height + 8) << "padded row " << row;
        if (row > 0) {
            // QRect::bottom() is top + height - 1, so a row at 0 with height 24 ends at 23 and the
            // next one normally starts at 24.
            EXPECT_GE(rect.top(), list->visualItemRect(list->item(row - 1)).bottom()) << "no overlap at " << row;
        }
    }
    EXPECT_GE(list->viewport()->geometry().left(), 4) << "items keep off the border";
    // The style belongs to the shared application object, so it is set to light again for whatever
    // runs next.
    bm::install_app_style(qApp, QStringLiteral("light"));
}

// Sets its own hook because the fixture's hook clicks OK, while this test confirms with the Return
// key.
TEST(StringListPrompt, EnterInTheInputConfirmsIt)
{
    bm::set_dialog_exec_hook([](QDialog& prompt) {
        EXPECT_TRUE(prompt.isModal());
        EXPECT_TRUE(prompt.property("page").toBool());
        EXPECT_EQ(prompt.size(), QSize(520, 160));
        // QDialog hands Return to its default button only while that button is visible, so the
        // prompt is shown before the key is sent.
        prompt.show();
        auto* input = prompt.findChild<QLineEdit*>(QStringLiteral("Input"));
        input->setText(QStringLiteral(" Zimt "));
        QTest::keyClick(input, Qt::Key_Return);
        return prompt.result();
    });
    bm::StringListEditDialog dialog(QStringLiteral("t"), QStringLiteral("l"), {});
    button_with_text(dialog, QStringLiteral("Hinzufügen"))->click();
    // Otherwise this hook would go on answering dialogs opened by later tests.
    bm::set_dialog_exec_hook({});
    EXPECT_EQ(dialog.values(), (QStringList { QStringLiteral("Zimt") }));
}

} // namespace

// The box gets its look from exec_dialog itself: nothing here sets the properties or button names
// checked afterwards.
TEST(ExecDialog, AMessageBoxReadsInTheKitsLookWhateverItsCallerSet)
{
    QMessageBox box(
        QMessageBox::Warning, QStringLiteral("Title"), QStringLiteral("Body"), QMessageBox::Yes | QMessageBox::No);
    bool seen = false;
    // Captures two locals by reference, so it has to be cleared before the test ends. Comparing
    // addresses proves that the hook received this very box, and its return value becomes that of
    // exec_dialog.
    bm::set_dialog_exec_hook([&](QDialog& dialog) {
        seen = &dialog == &box;
        return int(QMessageBox::No);
    });
    EXPECT_EQ(bm::exec_dialog(box), int(QMessageBox::No));
    bm::set_dialog_exec_hook({});
    EXPECT_TRUE(seen);
    EXPECT_TRUE(box.property("page").toBool());
    ASSERT_EQ(box.buttons().size(), 2);
    // Yes and No get the same name, so neither stands out as the primary button.
    for (QAbstractButton* button : box.buttons())
        EXPECT_EQ(button->objectName(), QStringLiteral("secondaryButton"));
    // This is the object name QMessageBox itself gives to its text label.
    const auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    EXPECT_FALSE(label->property("typo").toString().isEmpty());
}

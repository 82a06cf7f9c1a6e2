/*
 * Checks the stored disclaimer consent, the gate that asks for it, and the two dialogs that
 * collect it. Dialogs that would block in a modal run are answered through a hook: an answer
 * function shows the dialog, lets the event loop turn once, operates it and hands back its result.
 * Store keeps the settings in a temporary file, so a test can write through the production
 * functions, reopen the file and check what was kept. Settling comes before any check of the
 * scroll state, because the accept button gets that state only once events have run.
 */
#include "gui/settings/disclaimer_dialog.h"

#include "gui/kit/app_style.h"
#include "gui/kit/dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// A settings store of the test's own, reopened from its file as the next process would see it.
class Store {
public:
    Store() { reopen(); }
    QSettings* get() const { return m_settings.get(); }
    void reopen()
    {
        // The constructor's first call has no store yet and skips this. Later calls push pending
        // writes to the file before another object opens the same path.
        if (m_settings)
            m_settings->sync();
        m_settings = std::make_unique<QSettings>(m_dir.path() + QStringLiteral("/store.ini"), QSettings::IniFormat);
    }

private:
    // Declared before the settings so that the folder exists when the constructor opens the file
    // and is removed only after the settings object has done its last write.
    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;
};

// Answers every modal run with `answer`, counting the runs.
class DialogAnswer {
public:
    // The hook keeps a pointer to this object, so the object has to stay where it was built while
    // dialogs run. Keep one alive at a time: a second would replace the first one's hook, and
    // whichever is destroyed first clears it for both.
    explicit DialogAnswer(std::function<int(QDialog&)> answer)
    {
        bm::set_dialog_exec_hook([this, answer](QDialog& dialog) {
            ++runs;
            return answer(dialog);
        });
    }
    // An empty function takes the hook out again; otherwise a later dialog would call into a
    // destroyed counter.
    ~DialogAnswer() { bm::set_dialog_exec_hook({}); }
    int runs = 0;
};

// Uses show() and one event turn in place of exec(), so the caller gets control back. That turn
// delivers the layout and the queued work that decides whether accept is enabled.
void open_and_settle(QDialog& dialog)
{
    dialog.show();
    QCoreApplication::processEvents();
}

// Shows the disclaimer, scrolls to the end and accepts it.
int accept_disclaimer(QDialog& dialog)
{
    open_and_settle(dialog);
    // A reference cast throws std::bad_cast for any other dialog, so using this answer with the
    // wrong dialog fails loudly.
    auto& disclaimer = dynamic_cast<bm::DisclaimerDialog&>(dialog);
    QScrollBar* bar = disclaimer.editor()->verticalScrollBar();
    bar->setValue(bar->maximum());
    // click() does nothing on a disabled button. If scrolling to the end had not enabled it, the
    // result would stay at QDialog's initial 0, which is Rejected.
    disclaimer.accept_button()->click();
    return dialog.result();
}

// The key goes to the dialog itself, where QDialog turns Escape into reject(). The returned value
// is therefore Rejected.
int press_escape(QDialog& dialog)
{
    open_and_settle(dialog);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    return dialog.result();
}

// Refuses through the window's close path, the one a title-bar button takes, which is separate
// from the Escape key handling.
int close_window(QDialog& dialog)
{
    open_and_settle(dialog);
    dialog.close();
    return dialog.result();
}

// The blank line after each sentence makes it a Markdown paragraph of its own. With 120 of them
// the text is far taller than the dialog, which gives the scroll bar a real range.
QString long_text()
{
    QString text;
    for (int i = 1; i <= 120; ++i)
        text += QStringLiteral("Absatz %1 des Haftungsausschlusses.\n\n").arg(i);
    return text;
}

// ---- The stored acceptance ------------------------------------------------------------------------------

TEST(DisclaimerStore, ReadsTruthValuesAndOnlyTruthfulTexts)
{
    struct Case {
        const char* name;
        QVariant stored; // invalid: the key is missing
        bool accepted;
    };
    // Texts count as true only for an affirmative word, whatever their case or outer blanks: "
    // TRUE " and "Y" pass, while an empty text is a refusal just like a missing key.
    const Case cases[] = {
        { "missing", QVariant(), false },
        { "bool true", QVariant(true), true },
        { "bool false", QVariant(false), false },
        { "text yes", QVariant(QStringLiteral("yes")), true },
        { "text padded TRUE", QVariant(QStringLiteral("  TRUE ")), true },
        { "text 1", QVariant(QStringLiteral("1")), true },
        { "text y", QVariant(QStringLiteral("Y")), true },
        { "text no", QVariant(QStringLiteral("no")), false },
        { "text off", QVariant(QStringLiteral("off")), false },
        { "text false", QVariant(QStringLiteral("false")), false },
        { "text empty", QVariant(QString()), false },
        { "number 1", QVariant(1), true },
        { "number 0", QVariant(0), false },
    };
    for (const Case& c : cases) {
        // A fresh store for each case, so a value from the row before cannot stand in for a key
        // that should be missing.
        Store store;
        if (c.stored.isValid())
            store.get()->setValue(bm::DISCLAIMER_SETTINGS_KEY, c.stored);
        EXPECT_EQ(bm::is_disclaimer_accepted(store.get()), c.accepted) << c.name;
    }
}

// The file is written by hand so that the value arrives as parsed text and not as a cached
// QVariant. The last case has the right section but another key, which has to read as not
// accepted.
TEST(DisclaimerStore, TextsAsTheNextProcessReadsThemFromTheIniFile)
{
    // Within one process the store keeps the written bool; a later process reads the file's text.
    struct Case {
        const char* line;
        bool accepted;
    };
    const Case cases[] = { { "accepted=true", true }, { "accepted=yes", true }, { "accepted=no", false },
        { "accepted=off", false }, { "accepted=false", false }, { "other=true", false } };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/store.ini");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("[disclaimer]\n") + c.line + "\n");
        // Closing flushes the buffered bytes; QSettings opens the same path next and has to find
        // the complete line.
        file.close();
        QSettings store(path, QSettings::IniFormat);
        EXPECT_EQ(bm::is_disclaimer_accepted(&store), c.accepted) << c.line;
    }
}

// Runs the reset twice: first on a store that never had the key, where it must not create one,
// then on a store with two keys, where the unrelated value 7 has to survive.
TEST(DisclaimerStore, ResetRemovesTheKeyAndLeavesAStoreWithoutItWithout)
{
    Store store;
    bm::reset_disclaimer_acceptance(store.get());
    store.reopen();
    EXPECT_FALSE(store.get()->contains(bm::DISCLAIMER_SETTINGS_KEY));

    bm::set_disclaimer_accepted(true, store.get());
    store.get()->setValue(QStringLiteral("other/key"), 7);
    bm::reset_disclaimer_acceptance(store.get());
    store.reopen();
    EXPECT_FALSE(store.get()->contains(bm::DISCLAIMER_SETTINGS_KEY));
    EXPECT_EQ(store.get()->value(QStringLiteral("other/key")).toInt(), 7);
}

TEST(DisclaimerGate, AskNothingWhenAlreadyAccepted)
{
    Store store;
    store.get()->setValue(bm::DISCLAIMER_SETTINGS_KEY, QStringLiteral("true"));
    // The answer would refuse, so a dialog opened by mistake shows up twice: in the return value
    // and in the run count.
    DialogAnswer answer([](QDialog&) { return int(QDialog::Rejected); });
    EXPECT_TRUE(bm::ensure_disclaimer_accepted(nullptr, QStringLiteral("Brindlemar"), nullptr, store.get()));
    EXPECT_EQ(answer.runs, 0);
}

TEST(DisclaimerGate, AcceptingStoresItAndRefusingStoresNothing)
{
    {
        // The inner scope ends the first answer before the second one installs its hook. It also
        // gives the accepting half a store in which nothing was ever refused.
        Store store;
        DialogAnswer answer(press_escape);
        EXPECT_FALSE(bm::ensure_disclaimer_accepted(nullptr, QStringLiteral("Brindlemar"), nullptr, store.get()));
        EXPECT_EQ(answer.runs, 1);
        // Looks at the reopened store, so an entry written on refusal would be found as well.
        store.reopen();
        EXPECT_FALSE(store.get()->contains(bm::DISCLAIMER_SETTINGS_KEY));
    }
    Store store;
    DialogAnswer answer(accept_disclaimer);
    EXPECT_TRUE(bm::ensure_disclaimer_accepted(nullptr, QStringLiteral("Brindlemar"), nullptr, store.get()));
    EXPECT_EQ(answer.runs, 1);
    store.reopen();
    EXPECT_TRUE(bm::is_disclaimer_accepted(store.get()));
    EXPECT_TRUE(bm::ensure_disclaimer_accepted(nullptr, QStringLiteral("Brindlemar"), nullptr, store.get()));
    EXPECT_EQ(answer.runs, 1) << "asked once per user";
}

// ---- Disclaimer dialog ----------------------------------------------------------------------------------

TEST(DisclaimerDialog, HasItsSurfaceTitleSizeAndBuiltInText)
{
    bm::DisclaimerDialog dialog(nullptr, QStringLiteral("Brindlemar"));
    EXPECT_EQ(dialog.objectName(), QStringLiteral("DisclaimerDialog"));
    EXPECT_EQ(dialog.property("page").toString(), QStringLiteral("true"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Brindlemar – Hinweis"));
    EXPECT_EQ(dialog.windowModality(), Qt::ApplicationModal);
    // The smallest size and the opening size are separate values: the dialog starts at 720 x 900
    // and may shrink only to 640 x 840.
    EXPECT_EQ(dialog.minimumSize(), QSize(640, 840));
    EXPECT_EQ(dialog.size(), QSize(720, 900));
    EXPECT_EQ(dialog.editor()->objectName(), QStringLiteral("TextArea"));
    EXPECT_TRUE(dialog.editor()->isReadOnly());
    ASSERT_NE(qobject_cast<QFrame*>(dialog.editor()->parentWidget()), nullptr);
    EXPECT_EQ(dialog.editor()->parentWidget()->objectName(), QStringLiteral("TextAreaFrame"));
    EXPECT_FALSE(dialog.accept_button()->isEnabled());
    EXPECT_EQ(dialog.accept_button()->objectName(), QStringLiteral("Primary"));
    // toPlainText() returns the document's text after parsing. Asterisks would remain in it only
    // if the Markdown had been inserted as plain text.
    const QString shown = dialog.editor()->toPlainText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Disclaimer / Haftungsausschluss – Brindlemar")))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("7. Zustimmung")));
    EXPECT_FALSE(shown.contains(QStringLiteral("**"))) << "the Markdown is rendered";
}

// With a short text the scroll range is empty, so the start already counts as the end and nobody
// has to scroll.
TEST(DisclaimerDialog, ATextThatFitsEnablesAcceptAtOnce)
{
    bm::DisclaimerDialog dialog(nullptr, QStringLiteral("Brindlemar"), QStringLiteral("Kurzer Hinweis."));
    EXPECT_FALSE(dialog.accept_button()->isEnabled()) << "disabled until the first event-loop turn";
    open_and_settle(dialog);
    EXPECT_TRUE(dialog.accept_button()->isEnabled());
    EXPECT_TRUE(dialog.scroll_hint()->isHidden());
}

TEST(DisclaimerDialog, AcceptFollowsTheScrollBarWithinTwoOfTheEnd)
{
    bm::DisclaimerDialog dialog(nullptr, QStringLiteral("Brindlemar"), long_text());
    open_and_settle(dialog);
    QScrollBar* bar = dialog.editor()->verticalScrollBar();
    // A range above 10 keeps maximum - 3 well away from 0, so the positions tested below are
    // distinct.
    ASSERT_GT(bar->maximum(), 10);
    EXPECT_FALSE(dialog.accept_button()->isEnabled());
    EXPECT_FALSE(dialog.scroll_hint()->isHidden());

    // The end has a tolerance of two steps. With a maximum of 500, the value 498 enables accept
    // and 497 does not; the hint is always in the opposite state to the button.
    bar->setValue(bar->maximum() - 2);
    EXPECT_TRUE(dialog.accept_button()->isEnabled());
    EXPECT_TRUE(dialog.scroll_hint()->isHidden());
    bar->setValue(bar->maximum() - 3);
    EXPECT_FALSE(dialog.accept_button()->isEnabled());
    EXPECT_FALSE(dialog.scroll_hint()->isHidden());
    bar->setValue(bar->maximum());
    EXPECT_TRUE(dialog.accept_button()->isEnabled());
    bar->setValue(0);
    EXPECT_FALSE(dialog.accept_button()->isEnabled()) << "scrolling back up disables it again";
    EXPECT_FALSE(dialog.scroll_hint()->isHidden());
}

// Growing the window changes the bar's range while its value stays 0. A dialog that watched only
// value changes would leave accept disabled here for good.
TEST(DisclaimerDialog, AWindowMadeTallEnoughForTheEndEnablesAccept)
{
    QString text;
    for (int i = 1; i <= 60; ++i)
        text += QStringLiteral("Absatz %1.\n\n").arg(i);
    bm::DisclaimerDialog dialog(nullptr, QStringLiteral("Brindlemar"), text);
    open_and_settle(dialog);
    ASSERT_GT(dialog.editor()->verticalScrollBar()->maximum(), 2);
    EXPECT_FALSE(dialog.accept_button()->isEnabled());
    // The end comes into view without the bar's value moving.
    dialog.resize(720, 4000);
    // Lets the resize reach the layout, so the editor recomputes its scroll range before it is
    // read.
    QCoreApplication::processEvents();
    ASSERT_EQ(dialog.editor()->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(dialog.accept_button()->isEnabled());
    EXPECT_TRUE(dialog.scroll_hint()->isHidden());
}

TEST(DisclaimerDialog, EscapeAndClosingRefuse)
{
    // Both functions have the same signature, so the braced list deduces one function pointer
    // type. The answer lives for one pass, which restarts its count at 0.
    for (auto answer_fn : { press_escape, close_window }) {
        DialogAnswer answer(answer_fn);
        EXPECT_FALSE(bm::DisclaimerDialog::run().accepted);
        EXPECT_EQ(answer.runs, 1);
    }
    DialogAnswer answer(accept_disclaimer);
    EXPECT_TRUE(bm::DisclaimerDialog::run().accepted);
}

// ---- Consent dialog -------------------------------------------------------------------------------------

std::unique_ptr<bm::ConsentDialog> make_consent()
{
    // No parent is passed, so the returned pointer is the only owner and the dialog goes when the
    // test drops it.
    return std::make_unique<bm::ConsentDialog>(nullptr, QStringLiteral("Disclaimer"),
        QStringLiteral("Hinweis: Beim Versand werden **Daten** übertragen."),
        QStringLiteral("Ich habe den Hinweis gelesen und stimme zu."));
}

TEST(ConsentDialog, AcceptOnlyWhileTickedAndTheLabelToggles)
{
    std::unique_ptr<bm::ConsentDialog> dialog = make_consent();
    open_and_settle(*dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Disclaimer"));
    EXPECT_EQ(dialog->minimumSize(), QSize(640, 760));
    QCheckBox* box = dialog->checkbox();
    QPushButton* accept = dialog->accept_button();
    EXPECT_FALSE(box->isChecked());
    // The box carries no text of its own. The wording sits in a separate label, which is why
    // clicks on that label need their own handling and their own checks.
    EXPECT_TRUE(box->text().isEmpty());
    EXPECT_FALSE(accept->isEnabled());

    box->setChecked(true);
    EXPECT_TRUE(accept->isEnabled());
    box->setChecked(false);
    EXPECT_FALSE(accept->isEnabled());

    QTest::mouseClick(dialog->checkbox_label(), Qt::LeftButton);
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(accept->isEnabled());
    QTest::mouseClick(dialog->checkbox_label(), Qt::LeftButton);
    EXPECT_FALSE(box->isChecked()) << "two presses leave it unticked";
    EXPECT_FALSE(accept->isEnabled());
    QTest::mouseClick(dialog->checkbox_label(), Qt::RightButton);
    EXPECT_FALSE(box->isChecked()) << "only the left button toggles";
}

TEST(ConsentDialog, TheConsentRowSitsInsideTheTextFrame)
{
    std::unique_ptr<bm::ConsentDialog> dialog = make_consent();
    QWidget* frame = dialog->findChild<QFrame*>(QStringLiteral("TextAreaFrame"));
    ASSERT_NE(frame, nullptr);
    open_and_settle(*dialog);
    // Both rectangles are mapped into the dialog's coordinates first; positions relative to
    // different parents could not be compared. The dialog has been settled by then, so the layout
    // has given them real geometry.
    const QRect frame_rect(frame->mapTo(dialog.get(), QPoint(0, 0)), frame->size());
    const QRect box_rect(dialog->checkbox()->mapTo(dialog.get(), QPoint(0, 0)), dialog->checkbox()->size());
    EXPECT_TRUE(frame_rect.contains(box_rect)) << "inside the frame's area";
    // x() is relative to the parent widget, so this comparison holds only while box and label
    // share one.
    EXPECT_GT(dialog->checkbox()->x(), dialog->checkbox_label()->x()) << "the box after the label";
}

TEST(ConsentDialog, RunGivesTrueOnlyForAccept)
{
    {
        DialogAnswer answer(close_window);
        EXPECT_FALSE(bm::ConsentDialog::run(nullptr, QStringLiteral("T"), QStringLiteral("B"), QStringLiteral("L")));
    }
    // Ticks the box before clicking, since the accept button ignores clicks until then.
    DialogAnswer answer([](QDialog& dialog) {
        open_and_settle(dialog);
        auto& consent = dynamic_cast<bm::ConsentDialog&>(dialog);
        consent.checkbox()->setChecked(true);
        consent.accept_button()->click();
        return dialog.result();
    });
    EXPECT_TRUE(bm::ConsentDialog::run(nullptr, QStringLiteral("T"), QStringLiteral("B"), QStringLiteral("L")));
}

// ---- Pictures -------------------------------------------------------------------------------------------

class DisclaimerPictures : public ::testing::TestWithParam<const char*> { };

TEST_P(DisclaimerPictures, BothDialogsRenderInTheTheme)
{
    const QString theme = QLatin1String(GetParam());
    // The style is installed before the dialogs are built, so they are created and painted with
    // the theme under test.
    bm::install_app_style(qApp, theme);
    const QString dir = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
    ASSERT_TRUE(QDir().mkpath(dir));

    bm::DisclaimerDialog disclaimer;
    open_and_settle(disclaimer);
    const QImage first = disclaimer.grab().toImage();
    EXPECT_TRUE(first.save(dir + QStringLiteral("/disclaimer_dialog_%1.png").arg(theme)));
    // The point (3, 3) lies in the dialog's outer edge, where only the page background is painted.
    // QColor::name() returns lower-case hex, hence toLower() on the token.
    EXPECT_EQ(first.pixelColor(3, 3).name(), bm::theme_token(QStringLiteral("PAGE_BG")).toLower());

    std::unique_ptr<bm::ConsentDialog> consent = make_consent();
    open_and_settle(*consent);
    consent->checkbox()->setChecked(true);
    const QImage second = consent->grab().toImage();
    EXPECT_TRUE(second.save(dir + QStringLiteral("/consent_dialog_%1.png").arg(theme)));
    EXPECT_EQ(second.pixelColor(3, 3).name(), bm::theme_token(QStringLiteral("PAGE_BG")).toLower());
    // The style belongs to the whole application, so light is put back for the tests that follow.
    bm::install_app_style(qApp, QStringLiteral("light"));
}

// The generator uses the theme as the test's suffix, so a failing case ends in "/light" or "/dark"
// and not in an index.
INSTANTIATE_TEST_SUITE_P(Themes, DisclaimerPictures, ::testing::Values("light", "dark"),
    [](const auto& info) { return std::string(info.param); });

} // namespace

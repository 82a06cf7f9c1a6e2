/*
 * Checks how notification toasts choose their kind and escape their text, and how the stack lays
 * them out, times them and removes them. The first tests call the free functions directly, while
 * the rest share a fixture holding a shown 1000 x 700 window with a stack on it. Showing or
 * removing a toast changes the stack's list at once, but layout and deletion wait for the event
 * loop. Tests therefore act, check what is immediate, call settle() and then measure geometry or
 * check that a toast is gone.
 */
#include "gui/shell/toasts.h"

#include "core/base/i18n.h"
#include "gui/kit/app_style.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

// GoogleTest finds this by argument-dependent lookup, so it must stay in QString's own namespace,
// the global one. Moved into the unnamed namespace below, it would no longer be picked up and
// failures would not print the quoted text.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

using namespace bm;

namespace {

// ---- Kinds and text -------------------------------------------------------------------------------------

struct KindRow {
    const char* message;
    const char* kind;
};

TEST(ToastKinds, InferenceTriesInfoWordsFirstThenFailureWordsThenMissingData)
{
    // The first row also shows that "Upload" alone is no info word, while "LOADING" is one in any
    // case. A "konnte" without "nicht" matches no failure rule and ends as success.
    const std::vector<KindRow> rows = {
        { "Upload fehlgeschlagen", "error" },
        // "Hochladen" holds "lade": the info words win over "fehlgeschlagen".
        { "Hochladen fehlgeschlagen", "info" },
        { "Plan hochgeladen", "info" },
        { "Sende Mail an den Athleten", "info" },
        { "Saving project", "info" },
        { "LOADING weeks", "info" },
        { "Fehler beim Lesen", "error" },
        { "Could not open the file", "error" },
        { "Cannot parse the answer", "error" },
        { "Export FAILED", "error" },
        // "konnte" or "kann" with "nicht" anywhere.
        { "Das konnte leider so nicht bleiben", "error" },
        { "Datei kann man nicht schreiben", "error" },
        { "Das konnte klappen", "success" },
        { "Keine Daten für diese Woche", "error" },
        { "No data yet", "error" },
        { "Athlete not found", "error" },
        { "Plan nicht gefunden", "error" },
        { "Nichts gefunden", "error" },
        { "Saved", "success" },
        { "In Zwischenablage kopiert", "success" },
    };
    for (const KindRow& row : rows)
        EXPECT_EQ(infer_toast_kind(QString::fromUtf8(row.message)), QLatin1String(row.kind)) << row.message;
}

TEST(ToastKinds, AGivenKindIsTrimmedAndLowerCasedAndAnyOtherIsReplacedByTheInferredOne)
{
    EXPECT_EQ(resolve_toast_kind(QStringLiteral(" ERROR "), QStringLiteral("Saved")), QStringLiteral("error"));
    EXPECT_EQ(resolve_toast_kind(QStringLiteral("Info"), QStringLiteral("Saved")), QStringLiteral("info"));
    // "warning" is not an accepted kind, so the message decides: "Saved" gives success here and
    // "Upload failed" gives error below.
    EXPECT_EQ(resolve_toast_kind(QStringLiteral("warning"), QStringLiteral("Saved")), QStringLiteral("success"));
    EXPECT_EQ(resolve_toast_kind(QStringLiteral("warning"), QStringLiteral("Upload failed")), QStringLiteral("error"));
    EXPECT_EQ(resolve_toast_kind(QString(), QStringLiteral("Saved")), QStringLiteral("success"));
}

TEST(ToastText, MarkupInPrefixAndMessageShowsAsText)
{
    // Both parts are trimmed before they are joined by one space, and the message's own "<br>"
    // comes out as "&lt;br&gt;", so only the two styling spans act as markup.
    EXPECT_EQ(toast_markup(QStringLiteral(" Fehler: "), QStringLiteral(" a<br>b ")),
        QStringLiteral(
            "<span style=\"font-weight:700\">Fehler:</span> <span style=\"font-weight:500\">a&lt;br&gt;b</span>"));
}

// ---- The stack in a window --------------------------------------------------------------------------------

class Toasts : public ::testing::Test {
protected:
    Toasts()
        : i18n(I18n::default_base_dir(), QStringLiteral("de"))
    {
        install_app_style(qApp, QStringLiteral("light"));
        window.resize(1000, 700);
        stack = new ToastStack(&window, &i18n);
        window.show();
        settle();
    }

    // Lets the coalesced passes run.
    static void settle()
    {
        // One turn is not enough, because work run in one turn may post more for the next; a burst
        // of toasts takes two reflow passes.
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
        // processEvents() leaves deleteLater() requests pending when no event loop is running, so
        // they are delivered here; without this the isNull() checks on closed toasts would fail.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Oldest first, newest last. The raw pointers are a snapshot: after a toast is closed and
    // settle() has run, fetch the list again or hold a QPointer.
    std::vector<Toast*> shown() const
    {
        std::vector<Toast*> out;
        for (const QPointer<Toast>& t : stack->toasts())
            out.push_back(t.data());
        return out;
    }

    // A toast's rectangle in window coordinates.
    QRect in_window(const QWidget* w) const { return QRect(w->mapTo(&window, QPoint(0, 0)), w->size()); }

    // Declared before the window so that it is destroyed after it; the stack is given pointers to
    // both.
    I18n i18n;
    QMainWindow window;
    ToastStack* stack = nullptr;
};

TEST_F(Toasts, BlankTextShowsNothingAndLeavesTheHostAsItWas)
{
    stack->show_toast(QStringLiteral("   \t "));
    settle();
    EXPECT_TRUE(stack->toasts().empty());
    EXPECT_TRUE(stack->host()->isHidden());
    EXPECT_FALSE(stack->reflow_scheduled());
}

TEST_F(Toasts, AToastShowsItsKindsPrefixGlyphAndTheMessageAsText)
{
    stack->show_toast(QStringLiteral("  <b>Plan</b> & 'Woche'  "), 3000, QStringLiteral(" ERROR "));
    settle();
    ASSERT_EQ(stack->toasts().size(), 1u);
    Toast* toast = shown()[0];
    EXPECT_EQ(toast->objectName(), QStringLiteral("Toast"));
    EXPECT_EQ(toast->property("toastKind").toString(), QStringLiteral("error"));
    EXPECT_EQ(toast->findChild<QLabel*>(QStringLiteral("ToastIcon"))->text(), QStringLiteral("!"));
    // Parsing the label's rich text back to plain text proves the escaping: an unescaped <b> would
    // be taken as a tag and vanish from the result.
    QTextDocument doc;
    doc.setHtml(toast->text_label()->text());
    EXPECT_EQ(doc.toPlainText(), QStringLiteral("Fehler: <b>Plan</b> & 'Woche'"));
    EXPECT_EQ(toast->close_button()->text(), QStringLiteral("\u00D7"));
    EXPECT_GE(toast->height(), 58);
    EXPECT_GE(toast->width(), 456);

    // The prefixes follow the language; a success shows the tick.
    i18n.load(QStringLiteral("en"));
    // No kind is passed, so it is inferred from "Saved".
    stack->show_toast(QStringLiteral("Saved"));
    settle();
    ASSERT_EQ(stack->toasts().size(), 2u);
    doc.setHtml(shown()[1]->text_label()->text());
    EXPECT_EQ(doc.toPlainText(), QStringLiteral("Success: Saved"));
    EXPECT_EQ(shown()[1]->findChild<QLabel*>(QStringLiteral("ToastIcon"))->text(), QStringLiteral("\u2713"));
}

TEST_F(Toasts, AShortDisplayTimeKeepsTheToastFor800Ms)
{
    stack->show_toast(QStringLiteral("kurz"), 300);
    stack->show_toast(QStringLiteral("lang"), 5000);
    ASSERT_EQ(stack->toasts().size(), 2u);
    EXPECT_EQ(shown()[0]->hide_timer()->interval(), 800);
    EXPECT_TRUE(shown()[0]->hide_timer()->isSingleShot());
    EXPECT_EQ(shown()[1]->hide_timer()->interval(), 5000);

    // 500 ms lies past the requested 300 and before the enforced 800, so a toast that kept its
    // short time would already be gone.
    QTest::qWait(500);
    EXPECT_EQ(stack->toasts().size(), 2u);
    // The wait ends at about 3500 ms at the latest, well before the second toast's 5000, so only
    // the first can have expired.
    EXPECT_TRUE(QTest::qWaitFor([&] { return stack->toasts().size() == 1; }, 3000));
    ASSERT_EQ(stack->toasts().size(), 1u);
    EXPECT_TRUE(shown()[0]->text_label()->text().contains(QLatin1String("lang")));
}

TEST_F(Toasts, ThreeToastsStackNewestLowest3PxApartIn22PxFromTheCorner)
{
    for (const char* text : { "eins", "zwei", "drei" })
        stack->show_toast(QString::fromUtf8(text));
    settle();
    const std::vector<Toast*> toasts = shown();
    ASSERT_EQ(toasts.size(), 3u);
    EXPECT_TRUE(toasts[2]->text_label()->text().contains(QLatin1String("drei")));
    // QRect::bottom() is the last row inside the rectangle, hence the + 1: a toast at 100 with
    // height 58 has bottom 157, and the next one starts at 161, giving 161 - 158 = 3.
    for (std::size_t i = 0; i + 1 < toasts.size(); ++i)
        EXPECT_EQ(in_window(toasts[i + 1]).top() - (in_window(toasts[i]).bottom() + 1), 3) << i;

    const QRect host = stack->host()->geometry();
    EXPECT_EQ(window.width() - (host.right() + 1), 22);
    EXPECT_EQ(window.height() - (host.bottom() + 1), 22);
    const QRect lowest = in_window(toasts[2]);
    // The host's 22 px plus 12 px between the host's edge and the toast.
    EXPECT_EQ(window.width() - (lowest.right() + 1), 34);
    EXPECT_EQ(window.height() - (lowest.bottom() + 1), 34);
    EXPECT_FALSE(stack->host()->isHidden());
}

TEST_F(Toasts, ALowWindowDropsTheOldestUntilTheRestFits)
{
    for (const char* text : { "eins", "zwei", "drei", "vier" })
        stack->show_toast(QString::fromUtf8(text));
    settle();
    // Measured, since the height depends on font and style. With a height of 58, a third toast
    // would need 58 + 3 = 61 px more, but only 29 are spare.
    const int one = shown()[0]->height();
    // Room for two toasts (two heights, one gap, the margins) but not for three.
    window.resize(1000, 2 * TOAST_CORNER_GAP + 2 * TOAST_HOST_MARGIN + 2 * one + TOAST_SPACING + one / 2);
    stack->schedule_reflow(); // what the main window's resize handler does
    settle();
    const std::vector<Toast*> toasts = shown();
    ASSERT_EQ(toasts.size(), 2u);
    EXPECT_TRUE(toasts[0]->text_label()->text().contains(QLatin1String("drei")));
    EXPECT_TRUE(toasts[1]->text_label()->text().contains(QLatin1String("vier")));
    EXPECT_LE(stack->host()->height(), stack->available_height());
    // The drops scheduled no further passes.
    EXPECT_FALSE(stack->reflow_scheduled());
}

TEST_F(Toasts, ALoneToastThatDoesNotFitStaysWithItsHostClamped22PxBelowTheTop)
{
    stack->show_toast(QStringLiteral("allein"));
    // 60 - 2 * 22 leaves 16 px, less than one toast. Anchored at the bottom, the host would start
    // above the window, so its top is held at 22 instead.
    window.resize(700, 60);
    stack->schedule_reflow();
    settle();
    ASSERT_EQ(stack->toasts().size(), 1u);
    EXPECT_EQ(stack->host()->y(), 22);
    EXPECT_EQ(stack->available_height(), 16);
}

TEST_F(Toasts, TheAvailableHeightLeavesOutTheMenuBar)
{
    window.menuBar()->addMenu(QStringLiteral("File"));
    settle();
    const int bar = window.menuWidget()->height();
    // Without a real bar height the next check would pass even if the bar were ignored.
    ASSERT_GT(bar, 0);
    EXPECT_EQ(stack->available_height(), window.height() - bar - 44);
}

TEST_F(Toasts, ClosingOneOfSeveralClosesTheGapAtTheNextReflow)
{
    for (const char* text : { "eins", "zwei", "drei" })
        stack->show_toast(QString::fromUtf8(text));
    settle();
    std::vector<Toast*> toasts = shown();
    const int top_of_first = in_window(toasts[0]).top();
    // Guarded, because the toast is deleted during settle() and the test still has to ask about
    // it.
    QPointer<Toast> middle = toasts[1];
    QTest::mouseClick(middle->close_button(), Qt::LeftButton);
    // Checked before settle(): the toast leaves the list and hides at once, while its deletion
    // waits, as its own button is still delivering the click.
    EXPECT_EQ(stack->toasts().size(), 2u);
    EXPECT_TRUE(middle->isHidden());
    settle();
    EXPECT_TRUE(middle.isNull());
    toasts = shown();
    ASSERT_EQ(toasts.size(), 2u);
    EXPECT_EQ(in_window(toasts[1]).top() - (in_window(toasts[0]).bottom() + 1), 3);
    // The stack hangs from the bottom corner, so the older toast moves down and the newest stays
    // put.
    EXPECT_GT(in_window(toasts[0]).top(), top_of_first);
    EXPECT_EQ(window.height() - (in_window(toasts[1]).bottom() + 1), 34);
}

TEST_F(Toasts, ABurstOfTenToastsCostsTwoReflowPasses)
{
    // The fixture's setup may already have run passes, so only the difference counts.
    const int before = stack->reflow_passes();
    for (int i = 0; i < 10; ++i)
        stack->show_toast(QStringLiteral("Toast %1").arg(i));
    EXPECT_TRUE(stack->reflow_scheduled());
    EXPECT_EQ(stack->reflow_passes(), before);
    settle();
    EXPECT_EQ(stack->reflow_passes(), before + 2);
    EXPECT_FALSE(stack->reflow_scheduled());
    // Ten toasts of 58 px need 580 + 9 * 3 + 2 * 12 = 631 px of the 656 available. Toasts taller
    // than 60 px would make the stack drop the oldest and fail this check.
    EXPECT_EQ(stack->toasts().size(), 10u);
}

TEST_F(Toasts, ALongMessageWrapsInA560PxHostThatIsTallEnoughForIt)
{
    // Long enough that the label prefers its widest wrap, which the host's cap then narrows.
    stack->show_toast(QStringLiteral("Eine sehr lange Meldung ").repeated(40));
    settle();
    ASSERT_EQ(stack->toasts().size(), 1u);
    Toast* toast = shown()[0];
    // Makes sure the cap is really what sets the width checked next.
    ASSERT_GT(stack->host()->sizeHint().width(), 560);
    EXPECT_EQ(stack->host()->width(), 560);
    // The size hint belongs to the wider wrap; at 560 px the text breaks into more lines and needs
    // more height.
    EXPECT_GT(stack->host()->height(), stack->host()->sizeHint().height());
    // The toast got all the height its wrapped text needs at the width it has.
    EXPECT_GE(toast->height(), toast->heightForWidth(toast->width()));
    EXPECT_GT(toast->height(), 58);
    EXPECT_EQ(window.height() - (stack->host()->geometry().bottom() + 1), 22);
}

TEST_F(Toasts, RemovingAToastNoLongerListedStillHidesAndDeletesIt)
{
    stack->show_toast(QStringLiteral("eins"));
    settle();
    QPointer<Toast> toast = shown()[0];
    stack->remove_toast(toast);
    // The first call already took the toast off the list, but its deletion is still pending, so
    // the pointer is valid for this second call.
    stack->remove_toast(toast);
    EXPECT_TRUE(toast->isHidden());
    settle();
    EXPECT_TRUE(toast.isNull());
    EXPECT_TRUE(stack->host()->isHidden());
}

} // namespace

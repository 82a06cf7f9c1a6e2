/*
 * Pins down how run_guarded turns the outcome of an action into a result: true when the body
 * returns, false when it throws, with the error's text going to an optional report.
 */
#include "gui/kit/action_guard.h"

#include <QString>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace bm;

TEST(ActionGuard, AFailingBodyIsCaughtAndItsTextReported)
{
    QString reported;
    EXPECT_FALSE(run_guarded(
        "open", [] { throw std::runtime_error("Datei fehlt"); }, [&](const QString& error) { reported = error; }));
    EXPECT_EQ(reported, QStringLiteral("Datei fehlt"));

    // Emptied so that a report that fails to come cannot pass with the text of the first call.
    reported.clear();
    // An int carries no message, so the fixed text has to stand in.
    EXPECT_FALSE(run_guarded(
        "open", [] { throw 42; }, [&](const QString& error) { reported = error; }));
    EXPECT_EQ(reported, QStringLiteral("unknown error"));
}

TEST(ActionGuard, ABodyThatReturnsIsNotReportedAndAFailingReportIsSwallowed)
{
    bool ran = false;
    bool reported = false;
    EXPECT_TRUE(run_guarded(
        "save", [&] { ran = true; }, [&](const QString&) { reported = true; }));
    EXPECT_TRUE(ran);
    EXPECT_FALSE(reported);

    // The second exception comes out of the report itself; if it escaped, this test would fail.
    EXPECT_FALSE(run_guarded(
        "save", [] { throw std::runtime_error("a"); }, [](const QString&) { throw std::runtime_error("b"); }));
    // Without a report the failure is only logged.
    EXPECT_FALSE(run_guarded("save", [] { throw std::runtime_error("a"); }));
}

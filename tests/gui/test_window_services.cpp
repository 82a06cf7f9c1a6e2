/*
 * Looks up a method by name along a widget's chain of parents and calls it on the first one that
 * has it, or returns false.
 */
#include "gui/kit/window_services.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace {

class FakeHost : public QWidget {
    Q_OBJECT
public:
    QString last;
    Q_INVOKABLE void show_toast(const QString& text) { last = text; }
};

} // namespace

TEST(WindowServices, CallsTheFirstAncestorThatOffersTheMethod)
{
    FakeHost host;
    // middle has no show_toast, so the search from leaf must pass it to reach host.
    QWidget middle(&host);
    QWidget leaf(&middle);
    EXPECT_EQ(bm::find_service_host(&leaf, "show_toast"), &host);
    EXPECT_TRUE(bm::call_window_service(&leaf, "show_toast", Q_ARG(QString, QStringLiteral("hi"))));
    EXPECT_EQ(host.last, QStringLiteral("hi"));
}

TEST(WindowServices, SkipsWhenNoneOffersIt)
{
    QWidget alone;
    EXPECT_EQ(bm::find_service_host(&alone, "show_toast"), nullptr);
    EXPECT_FALSE(bm::call_window_service(&alone, "show_toast", Q_ARG(QString, QStringLiteral("x"))));
}

#include "test_window_services.moc"

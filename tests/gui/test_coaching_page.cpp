#include "gui/coaching/coaching_page.h"

#include "core/base/i18n.h"
#include "core/plan/json_io.h"
#include "tests/gui/bound_plan.h"

#include <QDir>
#include <QLabel>

#include <gtest/gtest.h>

using namespace bm;

namespace {

Json small_plan()
{
    return Json::parse(R"({"plan": {"start_date": "2025-01-06", "end_date": "2025-03-30"}, "phases": []})");
}

TEST(CoachingPage, WithoutAWorkFolderItShowsTheNoProjectLineAndTheDefaultRange)
{
    I18n i18n(I18n::default_base_dir(), QStringLiteral("en"));
    CoachingPage page(nullptr, &i18n);
    EXPECT_EQ(page.property("page").toBool(), true);
    EXPECT_FALSE(page.no_project_label()->isHidden());
    EXPECT_EQ(
        page.no_project_label()->text(), QStringLiteral("No project loaded. Please create or open a project first."));
    EXPECT_EQ(page.days_past(), 14);
    EXPECT_EQ(page.days_future(), 4);
    EXPECT_FALSE(page.include_training_plan());

    i18n.load(QStringLiteral("de"));
    EXPECT_EQ(page.no_project_label()->text(), i18n.t(QStringLiteral("toast.no_project_loaded")));
}

TEST(CoachingPage, ItReadsTheRangeOfTheWorkFoldersConfigAndKeepsItWhenTheNextHasNone)
{
    test::BoundPlan bound;
    bound.bind(small_plan());
    ASSERT_TRUE(write_json(QDir(bound.root()).filePath(QStringLiteral("config.json")),
        Json::parse(
            R"({"other": 1, "coach_sync": {"days_past": 500, "days_future": "7", "include_training_plan": true}})")));
    CoachingPage page;
    EXPECT_TRUE(page.no_project_label()->isHidden());
    EXPECT_EQ(page.days_past(), 365);
    EXPECT_EQ(page.days_future(), 7);
    EXPECT_TRUE(page.include_training_plan());

    // Missing keys take their defaults; a section that is missing, or a value that is no number, changes nothing.
    ASSERT_TRUE(write_json(QDir(bound.root()).filePath(QStringLiteral("config.json")),
        Json::parse(R"({"coach_sync": {"days_future": 2.9}})")));
    page.load_settings();
    EXPECT_EQ(page.days_past(), 14);
    EXPECT_EQ(page.days_future(), 2);
    EXPECT_FALSE(page.include_training_plan());
    for (const char* config : { R"({"other": true})", R"({"coach_sync": {"days_past": "viele"}})" }) {
        ASSERT_TRUE(write_json(QDir(bound.root()).filePath(QStringLiteral("config.json")), Json::parse(config)));
        page.load_settings();
        EXPECT_EQ(page.days_past(), 14) << config;
        EXPECT_EQ(page.days_future(), 2) << config;
    }

    set_project_files({}, {});
    page.load_settings();
    EXPECT_FALSE(page.no_project_label()->isHidden());
    EXPECT_EQ(page.days_future(), 2);
}

} // namespace

#include "gui/athlete/athlete_page.h"

#include "core/base/i18n.h"
#include "core/plan/json_io.h"
#include "tests/gui/bound_plan.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <string>

using namespace bm;

namespace {

TEST(AthletePagePlaceholder, OffersTheWidgetsTheHeaderShowsWithTheLinkAndPickButtonsDisabled)
{
    I18n i18n(I18n::default_base_dir(), QStringLiteral("en"));
    AthletePage page(nullptr, &i18n);
    QPushButton* link = page.btn_link_intervals();
    EXPECT_EQ(link->objectName(), QStringLiteral("Primary"));
    EXPECT_EQ(link->property("variant").toString(), QStringLiteral("intervalsLock"));
    EXPECT_EQ(link->size(), QSize(64, 64));
    EXPECT_EQ(link->focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(link->isEnabled());
    EXPECT_EQ(page.lbl_intervals_bound_athlete_id()->textFormat(), Qt::PlainText);
    EXPECT_EQ(page.lbl_intervals_bound_athlete_id()->alignment(), Qt::AlignRight | Qt::AlignTop);
    EXPECT_FALSE(page.lbl_intervals_bound_athlete_id()->wordWrap());
    EXPECT_EQ(page.lbl_plan_for()->text(), QStringLiteral("Selected athlete:"));
    EXPECT_TRUE(page.header_athlete_form()->isAncestorOf(page.athlete_name_field()));
    EXPECT_TRUE(page.header_athlete_form()->isAncestorOf(page.btn_pick_athlete()));
    EXPECT_EQ(page.btn_pick_athlete()->size(), QSize(38, 34));
    EXPECT_FALSE(page.btn_pick_athlete()->isEnabled());
    EXPECT_EQ(page.lbl_intervals_profile_image()->objectName(), QStringLiteral("IntervalsProfileImage"));
    EXPECT_EQ(page.lbl_intervals_profile_image()->size(), QSize(44, 44));

    i18n.load(QStringLiteral("de"));
    EXPECT_EQ(page.lbl_plan_for()->text(), QStringLiteral("gewählter Athlet:"));
}

TEST(AthletePagePlaceholder, WritesNothingAndFetchesNothing)
{
    test::BoundPlan bound;
    bound.bind(Json { { "plan", Json::object() }, { "athlete", { { "athlete_id", "i5" } } } });
    const Json before = bound.doc();
    AthletePage page;
    QSignalSpy changed(&page, &AthletePage::changed);
    page.reload_from_project();
    page.flush_to_memory();
    page.flush_to_memory(true);
    EXPECT_EQ(bound.doc(), before);
    EXPECT_FALSE(project_json().is_dirty());

    IntervalsAthleteFetch request;
    request.athlete_id = QStringLiteral(" i5 ");
    request.api_key = QStringLiteral("secret-key-5");
    request.access_token = QStringLiteral("secret-token-5");
    testing::internal::CaptureStdout();
    page.fetch_and_print_intervals_athlete(request);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    EXPECT_NE(printed.find("i5"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("secret"), std::string::npos) << printed;
    EXPECT_EQ(changed.count(), 0);
}

} // namespace

#include "gui/widgets/panels.h"

#include "core/i18n.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using namespace bm;

namespace {

std::shared_ptr<PlanModel> model_of(const Json& doc)
{
    return std::make_shared<PlanModel>(plan_model_from_raw(std::make_shared<Json>(doc)));
}

Json two_phases()
{
    return Json::parse(R"({
        "plan": {"start_date": "2025-01-08", "end_date": "2025-02-09"},
        "phases": [
            {"id": "base_1", "type": "base_1", "start_date": "2025-01-08", "end_date": "2025-01-26"},
            {"id": "build_1", "type": "build_1", "start_date": "2025-01-27", "end_date": "2025-02-09"}
        ]
    })");
}

TEST(PlanPanels, TheLeftPanelSelectsTheFirstWeekOfTheFirstPhaseWhileItIsBuilt)
{
    I18n i18n(I18n::default_base_dir(), QStringLiteral("de"));
    const auto model = model_of(two_phases());
    TimelinePanel left(model, &i18n);
    ASSERT_TRUE(left.selected_week().has_value());
    EXPECT_EQ(*left.selected_week(), make_week_ref(QStringLiteral("base_1"), QDate(2025, 1, 8), QDate(2025, 1, 12)));
    EXPECT_EQ(left.model(), model);
    EXPECT_EQ(left.objectName(), QStringLiteral("Card"));
    EXPECT_EQ(left.property("panel").toString(), QStringLiteral("true"));

    PreviewPanel right(model, &i18n);
    EXPECT_FALSE(right.current_week().has_value());
    right.set_week(*left.selected_week());
    EXPECT_EQ(right.current_week(), left.selected_week());
}

TEST(PlanPanels, NoPhaseOrAFirstPhaseWithoutWeeksSelectsNothing)
{
    Json doc = two_phases();
    doc["phases"][0]["end_date"] = "2025-01-01"; // ends before it starts
    EXPECT_FALSE(TimelinePanel(model_of(doc), nullptr).selected_week().has_value());
    doc["phases"] = Json::array();
    EXPECT_FALSE(TimelinePanel(model_of(doc), nullptr).selected_week().has_value());
}

TEST(PlanPanels, APhaseWithoutReadableDatesMakesTheLeftPanelFail)
{
    for (const char* phase :
        { R"({"id": "p", "start_date": "2025-01-08"})", R"({"start_date": "2025-01-08", "end_date": "2025-01-26"})",
            R"({"id": "p", "start_date": "kein Datum", "end_date": "2025-01-26"})", R"("base")" }) {
        Json doc = two_phases();
        doc["phases"][1] = Json::parse(phase);
        std::shared_ptr<PlanModel> model;
        try {
            model = model_of(doc);
        } catch (const std::exception&) {
            continue; // refused by the model already
        }
        EXPECT_ANY_THROW(TimelinePanel(model, nullptr)) << phase;
    }
}

} // namespace

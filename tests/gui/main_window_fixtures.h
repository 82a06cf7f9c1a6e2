// Fixtures of the tests that drive the main window: a plan of up to three phases and a turn of the event loop.
#pragma once

#include "core/base/json_text.h"

#include <QCoreApplication>
#include <QEvent>
#include <QString>

namespace bm::test {

// A plan from 2025-03-03 to its race on 2025-04-27 with the first `phases` (up to three) of "base_1",
// "build_1" and "peak", each phase's id, type and name its kind; the plan's athlete is `athlete_id`.
inline Json plan_with_phases(int phases, const QString& athlete_id = {})
{
    Json doc = Json::parse(R"({
        "schema_version": "brindlemar.plan.v1",
        "plan": {"start_date": "2025-03-03", "end_date": "2025-04-27", "event_a": {"name": "Hamburg Marathon", "date": "2025-04-27"}},
        "athlete": {"athlete_id": ""},
        "phases": []
    })");
    doc["athlete"]["athlete_id"] = athlete_id.toStdString();
    const char* rows[][3] = { { "base_1", "2025-03-03", "2025-03-30" }, { "build_1", "2025-03-31", "2025-04-13" },
        { "peak", "2025-04-14", "2025-04-27" } };
    for (int i = 0; i < phases; ++i)
        doc["phases"].push_back({ { "id", rows[i][0] }, { "type", rows[i][0] }, { "name", rows[i][0] },
            { "start_date", rows[i][1] }, { "end_date", rows[i][2] } });
    return doc;
}

// A few turns of the event loop, then the deferred deletes.
inline void settle()
{
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace bm::test

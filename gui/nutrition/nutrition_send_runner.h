// The one runner of the nutrition deliveries that talk to a server (the week upload, the mail). Each send runs
// on a thread of its own with a stop flag; what it hands back runs on the GUI thread, on a receiver that lives
// as long as the application (never the panel that started it: an undo replaces panels). When the application
// is about to quit every send is asked to stop and all are joined within the quit's budget; what they still
// hand back then is dropped.
#pragma once

#include "core/base/bounded_join.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>

namespace bm {

// What a finished send hands to the GUI thread (a toast, a log line).
using NutritionSendDone = std::function<void()>;

// The work of one send, on its own thread; `stop` turns true when the program quits and ends a request under
// way. It must use only what it owns (copies taken on the GUI thread): a send still running at the end of the
// quit's budget is left behind and outlives whoever started it.
using NutritionSendWork = std::function<NutritionSendDone(const std::atomic<bool>& stop)>;

// Starts `work` on a new thread; false (nothing runs) once the application is quitting or when no thread can be
// started. GUI thread only.
bool start_nutrition_send(const QString& name, NutritionSendWork work);

// Asks every send under way to stop and waits for them together up to `budget`; their results are dropped.
// Returns the names of the sends left behind. Runs by itself when the application is about to quit.
QStringList stop_nutrition_sends(std::chrono::milliseconds budget = QUIT_JOIN_BUDGET);

// Sends started and not yet ended.
int running_nutrition_sends();

} // namespace bm

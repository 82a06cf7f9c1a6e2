// Two destructive clean-ups of one athlete's Intervals calendar: delete every event of a date range (workouts,
// notes, races alike), and delete every event of a plan, recognised by its external id (core/intervals/matching).
//
// Both block the calling thread until the last deletion has returned (one request at a time, 30 s each), so the
// GUI runs them on a worker and follows them through ToolsControl. They read the settings and the open plan
// document (or the caller's copy of it), never change them. Progress goes line by line to the caller's
// log function, else to standard output; no line holds a key, a token or a cookie. The request address is the
// service's constant or the caller's `base_url` override: an address found in the settings or in a plan file
// is never used, so a shared project file cannot send the athlete's key elsewhere.
#pragma once

#include "core/base/json_text.h"

#include <QDate>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace bm {

// Receives one progress line; whatever it throws is ignored.
using ToolsLog = std::function<void(const QString& line)>;

// How far a clean-up has come: the events it found to delete, and those deleted so far.
struct ToolsProgress {
    int found = 0;
    int deleted = 0;
};

// How a caller on another thread follows and ends a clean-up.
struct ToolsControl {
    // Checked between deletions (what was deleted stays deleted, the count says how many) and ends a waiting
    // event query; a stopped clean-up returns the number deleted until then.
    const std::atomic<bool>* stop = nullptr;
    // After the events are found and after each deletion, on the clean-up's thread; whatever it throws is ignored.
    std::function<void(const ToolsProgress&)> on_progress;
    // The open plan as the caller read it on its own thread; without it, the live document is read.
    std::shared_ptr<const Json> plan_document;
};

// A clean-up that did not run or could not read the calendar; `what()` is the text shown to the user (UTF-8).
class IntervalsToolsError : public std::runtime_error {
public:
    explicit IntervalsToolsError(const QString& text)
        : std::runtime_error(text.toStdString())
    {
    }
};

// The configuration of a clean-up: `api_key`, `oauth_access_token`, `athlete_id` and `base_url`.
// The first three come from the settings section `intervals`, then the plan's `athlete.intervals`, then the
// plan's top-level `intervals` (each value present, not null and not "" overwrites the earlier ones). Then the
// overrides: `oauth_access_token` is replaced by a text override trimmed, even when that is empty, so that a
// managed athlete's call never carries the own link's token; `api_key`, `athlete_id` and `base_url` only by a
// text override that is not blank (trimmed), or by any other non-null value. Without a `base_url` override the
// base is INTERVALS_API_BASE_URL. `plan_document` stands for the live document when given.
Json build_intervals_cfg(const Json& overrides, const std::shared_ptr<const Json>& plan_document = nullptr);

// Deletes every event dated from `start_date` to `end_date` (both included). The calendar is read one day
// wider on each side; an event is dated by the first ten characters of the first of `start_date_local`,
// `start_date`, `start_date_utc` that holds a date; each id is deleted once, in the order first seen. A refused
// or failed deletion is logged and skipped. Returns the number deleted.
// Throws IntervalsToolsError: end before start, no athlete id, no credentials, access denied (401 or 403), or
// no usable answer to either event query (the text is the logged cause).
int clear_calendar_range(const QDate& start_date, const QDate& end_date, const Json& overrides,
    const ToolsLog& log = {}, const ToolsControl& control = {});

// Deletes every event whose external id belongs to the plan, in the order of the answer. The calendar is read
// from 1970-01-01 to 2100-12-31; when `plan_uid` is the open plan's own uid and that plan's main race names the
// plan's first and last day, only from two days before to two days after them. Returns the number deleted.
// Throws IntervalsToolsError as clear_calendar_range does, and for a blank uid.
int clear_plan_by_uid(
    const QString& plan_uid, const Json& overrides, const ToolsLog& log = {}, const ToolsControl& control = {});

// The standard-output writer of progress lines (UTF-8, one line each, flushed).
void print_tools_line(const QString& line);

} // namespace bm

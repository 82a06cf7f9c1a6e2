/*
 * Makes one profile fetch for a typed athlete id and key and gathers the outcome, status, address
 * and profile fields in a single result. Failures end up in that result instead of being thrown:
 * an inner handler takes those of the fetch, an outer one those of the later steps. A fetched
 * profile loses its secrets before the preview or the field extraction sees it. The diagnostic
 * lines are optional and do not change the result.
 */
#include "core/coaching/roster_profile_test.h"

#include "core/base/failure_kinds.h"
#include "core/base/utils.h"
#include "core/intervals/intervals_api.h"
#include "core/intervals/intervals_athletes.h"

#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace bm {

namespace {

// Caps only the list of key names. They are sorted before the cut, so a larger profile shows its
// first 30 names in sort order; the birthday-like keys are listed separately and uncut.
constexpr int kPreviewKeyCount = 30;

// One whole line on standard output, so that lines of two threads never interleave.
void print_line(const QString& text)
{
    // One mutex for the whole process. The line is built before the lock is taken, so the lock
    // covers just the write and the flush.
    static std::mutex mutex;
    const QByteArray line = (QStringLiteral("[coaching_slots] ") + text + QLatin1Char('\n')).toUtf8();
    const std::lock_guard lock(mutex);
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
    std::fflush(stdout);
}

QString status_text(const std::optional<int>& status)
{
    return status ? QString::number(*status) : QStringLiteral("-");
}

QString present(bool yes) { return yes ? QStringLiteral("present") : QStringLiteral("absent"); }

// A missing member and a null both give an empty text. A string comes without quotes, other values
// as their JSON text, so the number 7 gives "7".
QString member_text(const Json& obj, const char* key)
{
    const Json* value = find_member(obj, key);
    if (!value || value->is_null())
        return {};
    return value->is_string() ? qs(value->get_ref<const std::string&>()) : qs(value->dump());
}

// The kind of value of a member as the preview names it.
QString value_kind(const Json& obj, const char* key)
{
    const Json* value = find_member(obj, key);
    return value ? QString::fromLatin1(value->type_name()) : QStringLiteral("absent");
}

// The profile's key names (never its values), the names and whether a birthday and an avatar address are there.
void print_preview(const Json& profile)
{
    QStringList keys;
    QStringList birthday_keys;
    // The iterator's key() exists only for objects, so the caller must check is_object() first.
    for (auto it = profile.begin(); it != profile.end(); ++it) {
        const QString key = qs(it.key());
        keys.append(key);
        // Matching ignores case and looks anywhere in the key: "icu_date_of_birth" and
        // "athleteDOB" are both listed.
        const QString lower = key.toLower();
        if (lower.contains(QLatin1String("birth")) || lower.contains(QLatin1String("dob")))
            birthday_keys.append(key);
    }
    keys.sort();
    print_line(QStringLiteral("Intervals athlete preview: keys=[%1] name=%2 firstname=%3 lastname=%4 "
                              "profile_medium_type=%5 birthday_keys_present=[%6]")
                   .arg(keys.mid(0, kPreviewKeyCount).join(QStringLiteral(", ")), member_text(profile, "name"),
                       member_text(profile, "firstname"), member_text(profile, "lastname"),
                       value_kind(profile, "profile_medium"), birthday_keys.join(QStringLiteral(", "))));
    const Json* avatar = find_member(profile, "profile_medium");
    QString address;
    if (avatar && avatar->is_string())
        address = qs(avatar->get_ref<const std::string&>());
    else if (avatar && avatar->is_object())
        address = member_text(*avatar, "url");
    // Birthday and avatar address are personal data, so they are reduced to "present" or "absent"
    // before printing.
    print_line(
        QStringLiteral("Intervals dob/raw icu_date_of_birth=%1 profile_medium_preview=%2")
            .arg(present(is_truthy(find_member(profile, "icu_date_of_birth"))), present(!py_strip(address).isEmpty())));
}

} // namespace

// An empty status gives false, so a call that got no answer does not count as a refusal.
bool is_roster_refusal_status(const std::optional<int>& status) noexcept
{
    return status
        && std::find(std::begin(ROSTER_AUTH_ERROR_STATUSES), std::end(ROSTER_AUTH_ERROR_STATUSES), *status)
        != std::end(ROSTER_AUTH_ERROR_STATUSES);
}

bool RosterProfileTest::refused() const noexcept { return !succeeded && is_roster_refusal_status(status); }

// A failure without a kind gives its bare text: a blank key yields "missing", not ": missing".
QString RosterProfileTest::failure_line() const
{
    if (succeeded)
        return {};
    return error_kind.isEmpty() ? error_text : error_kind + QStringLiteral(": ") + error_text;
}

RosterProfileTest run_roster_profile_test(const QString& athlete_id, const QString& api_key, const QString& base_url,
    const std::atomic<bool>* stop, bool print_diagnostics) noexcept
{
    RosterProfileTest result;
    try {
        const QString id = py_strip(athlete_id);
        // Stripping the key serves only this blank check. The client gets the key as typed, while
        // the id is used stripped.
        if (id.isEmpty() || py_strip(api_key).isEmpty()) {
            result.error_text = QString::fromLatin1(ROSTER_PROFILE_TEST_MISSING);
            return result;
        }
        IntervalsConfig config;
        config.api_key = api_key;
        config.athlete_id = id;
        config.base_url = base_url;
        IntervalsClient client(config);
        client.set_abort_flag(stop);
        // Set before the call so that a failure without any answer still reports an address; the
        // client's own last URL replaces it below.
        result.url = base_url + QStringLiteral("/athlete/") + IntervalsClient::path_segment(id);
        if (print_diagnostics)
            print_line(QStringLiteral("Intervals fetch start: athlete_id=%1 base_url=%2").arg(id, base_url));
        Json answer;
        // A separate handler for the fetch lets control go on to read status and URL from the
        // client. The outer handler would skip that, and refused() could not recognise a 401.
        try {
            answer = client.fetch_athlete();
            result.succeeded = true;
        } catch (const std::exception& e) {
            result.error_kind = qs(failure_kind_of(e));
            result.error_text = qs(e.what());
        }
        result.status = client.last_status_code();
        if (client.last_url())
            result.url = *client.last_url();
        if (print_diagnostics && result.status)
            print_line(QStringLiteral("Intervals fetch done: status=%1 url=%2").arg(*result.status).arg(result.url));
        if (!result.succeeded) {
            if (print_diagnostics)
                print_line(QStringLiteral("Intervals fetch failed: status=%1 url=%2 err=%3")
                               .arg(status_text(result.status), result.url, result.failure_line()));
            return result;
        }
        // An answer that is no object still counts as success; the profile then stays unset and
        // the fields stay empty.
        if (answer.is_object()) {
            result.profile = profile_without_secrets(answer);
            if (print_diagnostics)
                print_preview(*result.profile);
            result.fields = extract_name_birthdate_and_b64(*result.profile, stop);
            // The key is used only when the first pass found no avatar. If this attempt brings
            // nothing either, the test still succeeds with an empty avatar.
            if (result.fields.profile_medium_b64.isEmpty())
                result.fields.profile_medium_b64
                    = profile_medium_to_base64_with_auth(*result.profile, api_key, base_url, stop);
        }
        if (print_diagnostics)
            print_line(QStringLiteral("Extracted: name=%1 birthday=%2 avatar_b64_len=%3")
                           .arg(result.fields.name, present(!result.fields.birthday.isEmpty()))
                           .arg(code_point_count(result.fields.profile_medium_b64)));
    } catch (const std::exception& e) {
        // The fetch may already have set the flag when a later step throws, so it is reset here.
        // Status, URL and whatever was read before stay in the result.
        result.succeeded = false;
        result.error_kind = qs(failure_kind_of(e));
        result.error_text = qs(e.what());
    } catch (...) {
        // The function is noexcept, so an exception of another type leaving it would end the
        // program.
        result.succeeded = false;
        result.error_kind = QString::fromLatin1(failure_kind::GENERIC);
        result.error_text = QStringLiteral("unknown error");
    }
    return result;
}

} // namespace bm

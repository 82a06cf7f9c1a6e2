// The client of the maker's server: one blocking function per endpoint, the settings record they share, their
// error classes, and two readers of plan data for the upload (the plan's UID, the week's upload form).
//
// Every endpoint checks its arguments first, then reads the settings (afresh unless the caller hands a record
// over), forms the address, and only then sends. Nothing is kept between calls. Credentials (the device token,
// the Intervals access token of the registration) travel only over https or to this machine.
#pragma once

#include "core/base/failure_kinds.h"
#include "core/base/json_text.h"

#include <QString>

#include <atomic>
#include <optional>

namespace bm {

// The maker's server has no built-in address: without a configured one, no request is formed.
inline constexpr const char* DEFAULT_BASE_URL = "";
inline constexpr const char* DEFAULT_WEEKS_PUT_PATH_TEMPLATE = "/api/v1/plans/{plan_uid}";
inline constexpr const char* DEFAULT_NUTRITION_MAIL_POST_PATH = "/api/v1/nutrition/mail";

inline constexpr double BRINDLEMAR_MAIL_TIMEOUT_S = 20;
inline constexpr double BRINDLEMAR_TIMEOUT_S = 10;

// The server settings of one call; every field stripped of surrounding white space.
struct BrindlemarApiConfig {
    QString base_url; // scheme and host, optionally a path; "" when none is configured
    QString device_token; // "" while the installation is not registered
    QString weeks_put_url_template; // with "{plan_uid}" (or "{uuid}"); "" when no address can be formed
    QString nutrition_mail_post_url; // "" derives the relay's address from base_url
};

// Per field the section `brindlemar_api` of the settings, else the environment (BRINDLEMAR_BASE_URL,
// BRINDLEMAR_DEVICE_TOKEN, BRINDLEMAR_WEEKS_PUT_URL_TEMPLATE, BRINDLEMAR_NUTRITION_MAIL_POST_URL), else the
// default; a missing or empty value counts as absent. Settings that cannot be read count as empty. Reads
// afresh on every call and never writes.
BrindlemarApiConfig load_brindlemar_api_config();

// ---- Failures -------------------------------------------------------------------------------------------

// `what()` is an error code ("brindlemar.plan_uid_missing"), a code sent by the server, "pdf.not_found:" and a
// path, or the text of a transport failure; `kind()` names the cause in the program's one set of kinds.
class BrindlemarApiError : public KindedError {
public:
    explicit BrindlemarApiError(const std::string& message, const char* kind = failure_kind::GENERIC)
        : KindedError(kind, message)
    {
    }
    explicit BrindlemarApiError(const QString& message, const char* kind = failure_kind::GENERIC)
        : BrindlemarApiError(message.toStdString(), kind)
    {
    }
};

// A missing plan UID, or a target address that cannot be formed.
class BrindlemarApiNotConfiguredError : public BrindlemarApiError {
public:
    using BrindlemarApiError::BrindlemarApiError;
};

// An answer with a status of 400 or above: "HTTP <status>: <body>", trailing white space removed.
class BrindlemarApiHttpError : public BrindlemarApiError {
public:
    BrindlemarApiHttpError(int status_code, const QString& body);
    int status_code() const noexcept { return m_status_code; }
    // The answer's body stripped of surrounding white space; "" when the server sent none.
    const QString& body() const noexcept { return m_body; }

private:
    int m_status_code;
    QString m_body;
};

// ---- Reading bodies and plans ---------------------------------------------------------------------------

// The body's JSON object; an empty object for no body, an empty one, a body that is not JSON, or JSON that is
// not an object. Never fails.
Json try_parse_http_error_body(const QString& body = {}) noexcept;

// The plan's UUID in lower-case 8-4-4-4-12 form, from the first candidate that holds one as text (hyphens
// anywhere, braces or "urn:uuid:" allowed): top-level `plan_uid`, `uid`, `uuid`, `id`; then `plan`'s `uid`,
// `plan_uid`, `uuid`, `id`; then those of the race (`plan.event_a`, else `plan.event_A`, else `plan.event`,
// else the top-level `event`, the first that is an object): `plan_uid`, `uid`, `uuid`, `id`. "" when none
// does. Never fails.
QString extract_plan_uid(const Json& plan_doc) noexcept;

// A copy of the week ready for upload: `start_date` and `end_date` from the first non-blank text among their
// aliases (`start`, `week_start`, `weekStart`, `from`; `end`, `week_end`, `weekEnd`, `to`), else from the
// fallbacks; the aliases stay. `days` as an object becomes the list of its object values in stored order;
// `days` that is neither list nor object becomes []. Null gives the form of an empty week. Throws
// std::invalid_argument for a week that is neither an object nor null.
Json normalize_nutrition_week_for_upload(
    const Json& week, const QString& fallback_start_date = {}, const QString& fallback_end_date = {});

// ---- Addresses ------------------------------------------------------------------------------------------

// `nutrition_mail_post_url`, else the base followed by DEFAULT_NUTRITION_MAIL_POST_PATH. Throws
// BrindlemarApiNotConfiguredError "brindlemar.nutrition_mail_url_missing" when neither is set.
QString resolve_nutrition_mail_post_url(const std::optional<BrindlemarApiConfig>& settings = std::nullopt);

// The upload template (else the base followed by DEFAULT_WEEKS_PUT_PATH_TEMPLATE) with every "{uuid}", then
// every "{plan_uid}" replaced by the stripped plan UID. Throws BrindlemarApiNotConfiguredError:
// "brindlemar.plan_uid_missing" for an empty UID, "brindlemar.weeks_put_url_missing" when no address is set.
QString resolve_weeks_put_url(
    const QString& plan_uid, const std::optional<BrindlemarApiConfig>& settings = std::nullopt);

// ---- Endpoints ------------------------------------------------------------------------------------------
//
// Each returns the answer's JSON, whatever value it is; a body that is not JSON (an empty one too) gives
// {"ok": true, "status_code": <status>}. Failures throw BrindlemarApiError: an argument or address code
// (before any request), "brindlemar.insecure_url" when a credential would leave this machine unencrypted, the
// text of a transport failure (with its kind), or BrindlemarApiHttpError for a status of 400 or above. `stop`,
// when it turns true, ends a running request (an AbortedError).

// POST multipart/form-data to the mail relay: `plan_uid`, `to_email`, `subject`, `html_body`, `text_body`,
// then the file part `pdf`. An error answer whose JSON `error` begins with "brindlemar." throws that code.
Json send_nutrition_mail_via_brindlemar(const QString& plan_uid, const QString& to_email, const QString& subject,
    const QString& html_body, const QString& text_body, const QString& pdf_path,
    const std::optional<BrindlemarApiConfig>& settings = std::nullopt, double timeout_s = BRINDLEMAR_MAIL_TIMEOUT_S,
    const std::atomic<bool>* stop = nullptr);

// PUT the normalised week as JSON to the plan's upload address (the week as it is when it cannot be
// normalised).
Json upload_week_nutrition_json(const QString& plan_uid, const Json& week,
    const std::optional<BrindlemarApiConfig>& settings = std::nullopt, double timeout_s = BRINDLEMAR_TIMEOUT_S,
    const std::atomic<bool>* stop = nullptr);

// POST {device_id, action_id, intervals: {access_token}} to "/api/v1/device/register", never with the device
// token. The answer's `device_token` is the caller's to store.
Json device_register_oauth(const QString& device_id, const QString& access_token,
    const std::optional<BrindlemarApiConfig>& settings = std::nullopt, double timeout_s = BRINDLEMAR_TIMEOUT_S,
    const std::atomic<bool>* stop = nullptr);

// POST {device_id, athlete_id} to "/api/v1/athlete-extras/get".
Json athlete_extras_get(const QString& device_id, const QString& athlete_id,
    const std::optional<BrindlemarApiConfig>& settings = std::nullopt, double timeout_s = BRINDLEMAR_TIMEOUT_S,
    const std::atomic<bool>* stop = nullptr);

// POST {device_id, action_id, athlete_id, extras} to "/api/v1/athlete-extras/store"; `action_id` is the
// caller's (stripped) or, when empty, a fresh one.
Json athlete_extras_store(const QString& device_id, const QString& athlete_id, const Json& extras,
    const QString& action_id = {}, const std::optional<BrindlemarApiConfig>& settings = std::nullopt,
    double timeout_s = BRINDLEMAR_TIMEOUT_S, const std::atomic<bool>* stop = nullptr);

} // namespace bm

// The Intervals OAuth login: an authorization-code login with PKCE (S256) that ends in an OAuthResult. Two
// variants share the result and the PKCE pair: the loopback login, in which the program is the OAuth client and
// takes the redirect on a server of its own on this machine, and the broker login, in which the maker's server
// holds the client and hands the tokens over to a poll.
//
// Every call blocks the calling thread; drivers run them on a worker thread. Nothing here opens a browser or
// shows anything: a driver passes its opener in. Every failure carries one text (an error code such as
// "invalid_state" or "oauth_token_failed:400", or the HTTP module's or the JSON reader's own text), which the
// drivers show unchanged inside a translated frame. Tokens, codes, verifiers and secrets never reach the log.
#pragma once

#include "core/base/failure_kinds.h"
#include "core/base/json_text.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace bm {

class TcpConnection;
class TcpListener;

// ---- Fixed values ---------------------------------------------------------------------------------------

// The service's authorize page and token endpoint. Constants, not settings; tests pass their own through
// OAuthEndpoints.
inline constexpr const char* INTERVALS_OAUTH_AUTHORIZE_URL = "https://intervals.icu/oauth/authorize";
inline constexpr const char* INTERVALS_OAUTH_TOKEN_URL = "https://intervals.icu/api/oauth/token";

// The redirect server of the loopback login: bound on the loopback addresses, named "localhost" in the
// redirect address (the name the service's client registration carries).
inline constexpr const char* OAUTH_CALLBACK_HOST = "127.0.0.1";
inline constexpr int OAUTH_CALLBACK_PORT = 8765;
inline constexpr const char* OAUTH_CALLBACK_PATH = "/oauth-callback";
inline constexpr const char* OAUTH_REDIRECT_HOST_NAME = "localhost";

// The broker's endpoints below the maker's server base address.
inline constexpr const char* OAUTH_BROKER_BEGIN_PATH = "/api/v1/intervals/oauth/begin";
inline constexpr const char* OAUTH_BROKER_FINISH_PATH = "/api/v1/intervals/oauth/finish";

inline constexpr double OAUTH_WAIT_TIMEOUT_S = 180; // the redirect wait and the broker's polling
inline constexpr double OAUTH_TOKEN_TIMEOUT_S = 30; // one call to the token endpoint
inline constexpr double OAUTH_BROKER_TIMEOUT_S = 20; // one call to the broker
inline constexpr double OAUTH_BROKER_POLL_INTERVAL_S = 0.7; // pause after a "pending" answer
// One slice of the redirect wait lies between these; a stop request is seen between slices.
inline constexpr double OAUTH_WAIT_SLICE_MIN_S = 0.2;
inline constexpr double OAUTH_WAIT_SLICE_MAX_S = 1.0;

// The scopes the two drivers ask for: comma-separated, no blanks.
inline constexpr const char* OAUTH_SCOPE_LOGIN_DIALOG = "ACTIVITY:READ,WELLNESS:READ,SETTINGS:READ,CALENDAR:WRITE";
inline constexpr const char* OAUTH_SCOPE_ATHLETE_PAGE = "ACTIVITY:READ,WELLNESS:READ,SETTINGS:WRITE,CALENDAR:WRITE";

// The environment's OAuth client, read when the settings hold none.
inline constexpr const char* OAUTH_CLIENT_ID_ENV = "BRINDLEMAR_INTERVALS_OAUTH_CLIENT_ID";
inline constexpr const char* OAUTH_CLIENT_SECRET_ENV = "BRINDLEMAR_INTERVALS_OAUTH_CLIENT_SECRET";

// ---- Records --------------------------------------------------------------------------------------------

// The result of a login; every text trimmed. A login result always has an access token and an athlete id.
struct OAuthResult {
    QString access_token;
    QString refresh_token; // may be ""
    long long expires_in = 0; // seconds; 0 when not reported
    QString token_type; // as answered, may be ""
    QString scope; // as granted, may be ""
    QString athlete_id; // "" only in a refresh result
    QString athlete_name; // may be ""

    bool operator==(const OAuthResult&) const = default;
};

// The service's two addresses; tests pass their fakes'.
struct OAuthEndpoints {
    QString authorize_url = QString::fromLatin1(INTERVALS_OAUTH_AUTHORIZE_URL);
    QString token_url = QString::fromLatin1(INTERVALS_OAUTH_TOKEN_URL);
};

// Time as the waits see it. The default is the steady clock and real sleeps; a test's clock runs the 180 s
// waits at once. Its methods are called on the thread that waits.
class OAuthClock {
public:
    virtual ~OAuthClock() = default;
    virtual std::chrono::steady_clock::time_point now() const;
    virtual void sleep(std::chrono::milliseconds duration) const;
    // How long the redirect server really waits for a connection in a slice of `slice`: the slice itself here;
    // a test's clock advances by the slice and answers 0 (look once, do not block).
    virtual std::chrono::milliseconds socket_wait(std::chrono::milliseconds slice) const { return slice; }
};
const OAuthClock& system_oauth_clock();

// ---- Failures -------------------------------------------------------------------------------------------
// Argument checks marked "invalid argument" throw std::invalid_argument with the code as its text. Transport
// failures come as HttpTransportError, a body that should be JSON and is not as JsonParseError.

// A login that did not succeed; `what()` is the text the drivers show.
class OAuthError : public KindedError {
public:
    explicit OAuthError(const QString& text, const char* kind = failure_kind::GENERIC)
        : KindedError(kind, text.toStdString())
    {
    }
};

// "oauth_timeout" and "brindlemar_oauth_timeout".
class OAuthTimeoutError : public OAuthError {
public:
    explicit OAuthTimeoutError(const QString& text)
        : OAuthError(text, failure_kind::TIMEOUT)
    {
    }
};

// The redirect server could not bind its address; `what()` is the system's text.
class OAuthBindError : public OAuthError {
public:
    using OAuthError::OAuthError;
};

// ---- PKCE and state -------------------------------------------------------------------------------------

// 64 random bytes as URL-safe Base64 without padding: 86 characters.
QString generate_pkce_verifier();
// SHA-256 of the verifier's ASCII characters (others dropped) as URL-safe Base64 without padding: 43 characters.
QString pkce_challenge_s256(const QString& verifier);
// 24 random bytes as URL-safe Base64: 32 characters.
QString generate_oauth_state();

// ---- Loopback login -------------------------------------------------------------------------------------

// What the redirect has brought so far. The request handler fills it; the wait reads it.
struct OAuthCallbackState {
    std::optional<QString> code;
    std::optional<QString> error;
    QString expected_state;

    void set_code(const QString& value); // trimmed
    void set_error(const QString& value); // trimmed; "unknown_error" when blank
};

// The redirect server: one request per call of handle_request, on the thread that created it, no request log.
// It listens on 127.0.0.1 and, where the system has it, on ::1 on the same port, so that "localhost" reaches it
// whichever address a browser tries first. Only `GET /oauth-callback` counts: its `state` must equal the
// expected one (compared in constant time), else the login fails with "invalid_state"; then an `error` fails
// it with that error, a `code` ends it, and neither fails it with "missing_code". Any other path gets 404 and
// any other method 501, and the wait goes on. No page echoes a parameter unescaped.
class OAuthRedirectServer {
public:
    // Binds `host` (127.0.0.1 or "localhost": both loopback addresses) on `port` (0: the system chooses).
    // Throws OAuthBindError with the system's text when an address is busy or cannot be bound.
    OAuthRedirectServer(const QString& host, int port);
    ~OAuthRedirectServer();
    OAuthRedirectServer(const OAuthRedirectServer&) = delete;
    OAuthRedirectServer& operator=(const OAuthRedirectServer&) = delete;

    int port() const noexcept { return m_port; }
    bool listens_on_ipv6() const noexcept;
    // Waits up to `wait` for a connection and handles its one request into `state`; false when none came or
    // `stop` turned true first. A request that stalls is given up after a few seconds.
    bool handle_request(
        OAuthCallbackState& state, std::chrono::milliseconds wait, const std::atomic<bool>* stop = nullptr);
    // Stops listening and frees the port; also done by the destructor.
    void close() noexcept;

private:
    std::unique_ptr<TcpConnection> next_connection(std::chrono::milliseconds wait, const std::atomic<bool>* stop);
    void serve(TcpConnection& socket, OAuthCallbackState& state);
    bool another_connection_waits();

    std::unique_ptr<TcpListener> m_v4;
    std::unique_ptr<TcpListener> m_v6;
    int m_port = 0;
};

struct LocalCallbackServer {
    std::unique_ptr<OAuthRedirectServer> server;
    QString redirect_uri; // "http://localhost:<port>/oauth-callback"
    OAuthCallbackState state; // with a fresh OAuth state as `expected_state`
};

// Binds the redirect server and makes a callback state with a fresh OAuth state. Throws OAuthBindError.
LocalCallbackServer start_local_callback_server(
    const QString& host = QString::fromLatin1(OAUTH_CALLBACK_HOST), int port = 0);

// The authorize page's address: "?" and the form-encoded query (letters, digits, "-", "_", "." and "~" kept, a
// blank as "+", every other byte as upper-case %XX): `response_type` "code", `client_id`, `redirect_uri` and
// `scope` (each trimmed), then `state` when not empty, then `code_challenge` and `code_challenge_method`
// ("S256" when blank) when a challenge is given.
QString build_authorize_url(const QString& client_id, const QString& redirect_uri, const QString& scope,
    const QString& state = {}, const QString& code_challenge = {},
    const QString& code_challenge_method = QStringLiteral("S256"), const OAuthEndpoints& endpoints = {});

// Serves the redirect server in slices of 0.2 to 1 s until the state holds a code (returned) or an error
// (thrown as OAuthError with the error's text); after `timeout_s` OAuthTimeoutError "oauth_timeout". A failure
// while handling one request is ignored. When `stop` turns true the wait ends with OAuthError "oauth_cancelled"
// (AbortedError) within a few hundredths of a second.
QString wait_for_oauth_code(OAuthRedirectServer& server, OAuthCallbackState& state,
    double timeout_s = OAUTH_WAIT_TIMEOUT_S, const OAuthClock& clock = system_oauth_clock(),
    const std::atomic<bool>* stop = nullptr);

// POSTs the code form-encoded to the token endpoint (30 s, no authorization header): `grant_type`
// "authorization_code", `client_id`, `code`, `redirect_uri`, `code_verifier`, and `client_secret` only when
// not empty. Invalid argument "oauth_missing_client_or_code" when one of the first four is blank; a status of
// 400 or more "oauth_token_failed:<status>"; an answer without access token or athlete id (or that is no JSON
// object) "oauth_token_response_incomplete".
OAuthResult exchange_code_for_token(const QString& client_id, const QString& code, const QString& redirect_uri,
    const QString& code_verifier, const std::optional<QString>& client_secret = std::nullopt,
    const OAuthEndpoints& endpoints = {}, const std::atomic<bool>* abort = nullptr);

// Trades a refresh token for a new access token: invalid argument "oauth_missing_refresh",
// "oauth_refresh_failed:<status>", "oauth_refresh_response_incomplete". The refresh token is the answer's, else
// the one sent; the athlete fields are "". No flow of the program calls it yet.
OAuthResult refresh_access_token(const QString& client_id, const QString& refresh_token,
    const std::optional<QString>& client_secret = std::nullopt, const OAuthEndpoints& endpoints = {},
    const std::atomic<bool>* abort = nullptr);

// How a driver runs the loopback login; the defaults are the program's.
struct LoopbackLoginOptions {
    OAuthEndpoints endpoints;
    QString host = QString::fromLatin1(OAUTH_CALLBACK_HOST);
    int port = OAUTH_CALLBACK_PORT;
    double timeout_s = OAUTH_WAIT_TIMEOUT_S;
    const OAuthClock* clock = nullptr; // nullptr: system_oauth_clock()
    const std::atomic<bool>* stop = nullptr; // ends the wait and a running token call
};

// The loopback login from start to end: binds the redirect server, makes the PKCE pair, hands the authorize
// address to `open_browser` (a failure there is ignored: the wait still runs), waits for the code, exchanges
// it, and closes the server in every case. A bind failure is thrown as OAuthError
// "oauth_callback_port_in_use:" followed by the system's text; every other failure with its own text.
OAuthResult run_loopback_oauth_login(const QString& client_id, const std::optional<QString>& client_secret,
    const QString& scope, const std::function<void(const QString& authorize_url)>& open_browser,
    const LoopbackLoginOptions& options = {});

// ---- Broker login ---------------------------------------------------------------------------------------
// Every call takes the maker's server base address; blanks and trailing "/" are removed from it. The broker
// carries the verifier and hands out tokens, so an http base that is not this machine is refused before
// anything is sent (OAuthError "brindlemar.insecure_url", InsecureCredentialsError).

struct BrokerBegin {
    QString state;
    QString authorize_url;
    QString redirect_uri;
};

// POSTs {scope, code_challenge, code_challenge_method} as JSON (Accept and Content-Type "application/json", no
// authorization header). Invalid argument "brindlemar_api_not_configured" without a base; a status of 400 or
// more "brindlemar_oauth_begin_failed:<status>"; an answer that is no JSON object
// "brindlemar_oauth_begin_invalid_response"; no state or authorize address "brindlemar_oauth_begin_missing_fields".
BrokerBegin broker_begin(const QString& brindlemar_base_url, const QString& scope, const QString& code_challenge = {},
    const QString& code_challenge_method = QStringLiteral("S256"), double timeout_s = OAUTH_BROKER_TIMEOUT_S,
    const std::atomic<bool>* abort = nullptr);

struct BrokerFinish {
    bool pending = false; // the server answered 202: the login is not done yet
    Json payload = Json::object(); // the answer (an empty object when it is none)
};

// POSTs {state, code_verifier} as JSON. Invalid argument "brindlemar_oauth_missing_state" without a base or a
// state; 202 is pending; another status of 400 or more "brindlemar_oauth_finish_failed:<status>".
BrokerFinish broker_finish(const QString& brindlemar_base_url, const QString& state, const QString& code_verifier = {},
    double timeout_s = OAUTH_BROKER_TIMEOUT_S, const std::atomic<bool>* abort = nullptr);

struct BrokerPrepared {
    QString authorize_url;
    QString state;
    QString code_verifier;
};

// A new PKCE pair and broker_begin with it; "brindlemar_oauth_begin_incomplete" without a state or an authorize
// address. The caller opens `authorize_url`, then waits with broker_wait_for_token. `stop` stops the begin call.
BrokerPrepared broker_prepare_via_brindlemar(
    const QString& brindlemar_base_url, const QString& scope, const std::atomic<bool>* stop = nullptr);

// Polls broker_finish (20 s each) at once and 0.7 s after every "pending" answer until the tokens come:
// "brindlemar_oauth_token_response_incomplete" without access token or athlete id, OAuthTimeoutError
// "brindlemar_oauth_timeout" at the deadline; a failing poll ends the wait with its failure. `stop` ends it
// between polls ("oauth_cancelled") and stops a running poll.
OAuthResult broker_wait_for_token(const QString& brindlemar_base_url, const QString& state,
    const QString& code_verifier, double timeout_s = OAUTH_WAIT_TIMEOUT_S,
    const OAuthClock& clock = system_oauth_clock(), const std::atomic<bool>* stop = nullptr);

// ---- The OAuth client -----------------------------------------------------------------------------------

struct OAuthClientCredentials {
    QString client_id; // trimmed
    QString client_secret; // readable form
};

// The OAuth client of the loopback login: `intervals.oauth_client_id` (trimmed) and the readable
// `intervals.oauth_client_secret` of the settings ("" when they cannot be read), each gap filled from the
// environment (trimmed); the settings' value always wins. When a value came from the environment and an id is
// known, the id and (when not empty) the secret, in stored form, are written into the settings in one step, so
// later logins find them there; a failing write is ignored. Never fails.
OAuthClientCredentials resolve_oauth_client_credentials() noexcept;

} // namespace bm

// AthletePage: the login driver behind the lock button (the broker flow through the maker's server, else the
// loopback flow), the steps after a login and the device registration that follows every login.
#include "gui/athlete/athlete_page.h"

#include "core/base/data_dirs.h"
#include "core/base/i18n.h"
#include "core/base/json_text.h"
#include "core/intervals/intervals_athletes.h"
#include "core/intervals/intervals_oauth.h"
#include "core/net/tcp_socket.h"
#include "core/server/brindlemar_server_api.h"
#include "core/settings/app_config.h"
#include "gui/intervals/intervals_oauth_dialog.h"
#include "gui/kit/action_guard.h"
#include "gui/kit/kit_helpers.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <iostream>
#include <limits>

namespace bm {

namespace {

// Used by the workers as well as the GUI thread. std::endl flushes, so a line is out before a long
// wait begins.
void print_oauth_line(const QString& line) { std::cout << line.toStdString() << std::endl; }

// Lets the log tell whether a token arrived without printing the token itself.
QString yes_no(bool value) { return value ? QStringLiteral("yes") : QStringLiteral("no"); }

// An address the browser may be sent to for the broker: https, or http on this machine only. The server's
// answer is outside input; a file: or custom-scheme address must not reach the desktop's opener.
bool openable_authorize_url(const QString& address)
{
    // StrictMode rejects a malformed address, where the default tolerant mode would try to repair
    // it. A host is required as well, so an address with a scheme and a path alone fails here.
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    if (url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // Over http, a host other than localhost has to parse as an IP address and be a loopback one;
    // a host that does not parse gives false.
    const std::optional<IpAddress> host = IpAddress::parse(url.host());
    return host && host->is_loopback();
}

// Has the GUI thread open `address`: open_external_url opens nothing off it.
std::function<void(const QString&)> gui_thread_opener(QPointer<QWidget> origin)
{
    // The returned function is called on the worker. The application object serves as context
    // because it lives in the GUI thread, so the queued call runs there. `origin` may be gone by
    // then, in which case data() gives null.
    return [origin](const QString& address) {
        QObject* context = QCoreApplication::instance();
        if (!context)
            return;
        // Queued, so the worker does not wait for the browser to open and can go straight on to
        // waiting for the login.
        QMetaObject::invokeMethod(
            context, [origin, address] { open_external_url(address, origin.data()); }, Qt::QueuedConnection);
    };
}

// Keeps the trimmed address together with its reply: the wait for the token has to go to the same
// server, with the state and verifier of that reply.
struct BrokerChoice {
    QString base_url;
    BrokerPrepared prepared;
};

// The broker's begin step; nullopt selects the loopback flow (no server address, an insecure one, no answer,
// an error status, an incomplete reply or an address that may not be opened).
std::optional<BrokerChoice> prepare_broker(const QString& base_url, const std::atomic<bool>& stop) noexcept
{
    try {
        if (base_url.trimmed().isEmpty())
            return std::nullopt;
        BrokerChoice choice { base_url.trimmed(),
            broker_prepare_via_brindlemar(base_url.trimmed(), QString::fromLatin1(OAUTH_SCOPE_ATHLETE_PAGE), &stop) };
        // Trimmed in place, so the checks below and the later wait use the same values. A state of
        // blanks only counts as missing.
        BrokerPrepared& p = choice.prepared;
        p.authorize_url = p.authorize_url.trimmed();
        p.state = p.state.trimmed();
        p.code_verifier = p.code_verifier.trimmed();
        // All three are needed: the address for the browser, the state and the verifier for
        // broker_wait_for_token. Giving up here still leaves the loopback flow open, since no
        // browser has been sent anywhere yet.
        if (p.authorize_url.isEmpty() || p.state.isEmpty() || p.code_verifier.isEmpty()
            || !openable_authorize_url(p.authorize_url))
            return std::nullopt;
        return choice;
    } catch (...) {
        return std::nullopt;
    }
}

QString failure_text(const std::exception& error)
{
    const QString text = QString::fromStdString(error.what()).trimmed();
    // An exception with an empty or blank message still gives a word, so the {msg} of the failure
    // toast does not stay empty.
    return text.isEmpty() ? QStringLiteral("unknown_error") : text;
}

} // namespace

void AthletePage::set_intervals_link_settings(const QString& api_key)
{
    try {
        const QString key = api_key.trimmed();
        mutate_app_config([&key](Json& cfg) {
            // Root and section must be objects before they can be indexed by key; a value of
            // another type is replaced. In an existing section only `api_key` changes, and its
            // other keys stay.
            if (!cfg.is_object())
                cfg = Json::object();
            if (!cfg.contains("intervals") || !cfg["intervals"].is_object())
                cfg["intervals"] = Json::object();
            cfg["intervals"]["api_key"] = key.toStdString();
        });
    } catch (...) {
    }
}

OAuthClientCredentials AthletePage::get_intervals_oauth_credentials() const
{
    return resolve_oauth_client_credentials();
}

// Gathers the inputs on the page's side and leaves the login to a worker job. The worker does not
// touch the page itself: each of its ends returns a function that does, through a QPointer, and
// leads to on_intervals_oauth_finished or on_intervals_oauth_failed.
void AthletePage::start_intervals_oauth_login()
{
    // 1. One login at a time, also after a refresh enabled the button again.
    if (m_oauth_login_running)
        return;
    const QString scope = QString::fromLatin1(OAUTH_SCOPE_ATHLETE_PAGE);
    // 2. and 3.
    print_oauth_line(QStringLiteral("[Intervals OAuth] start: scope=") + scope);
    m_btn_link_intervals->setEnabled(false);
    // 4. The inputs of the worker: the server address, the client, where the login goes.
    const QString base_url = load_brindlemar_api_config().base_url;
    // Client and options are copied into the job, because the worker runs on after this method has
    // returned and the page may close while the login waits.
    const OAuthClientCredentials client = get_intervals_oauth_credentials();
    const LoopbackLoginOptions options = m_oauth_options;
    const QPointer<QWidget> origin(this);
    QPointer<AthletePage> page(this);
    // Set before the job starts. Both outcomes reach cleanup_intervals_oauth_login, which resets
    // it; an outcome that did not would block every further login of this page.
    m_oauth_login_running = true;
    start_intervals_job(QStringLiteral("bm-intervals-oauth"),
        [base_url, client, scope, options, origin, page](const std::atomic<bool>& stop) -> std::function<void()> {
            const auto open = gui_thread_opener(origin);
            // The reference may point into `options`, which the worker's function holds for the
            // whole run.
            const OAuthClock& clock = options.clock ? *options.clock : system_oauth_clock();
            try {
                OAuthResult result;
                if (const std::optional<BrokerChoice> broker = prepare_broker(base_url, stop)) {
                    // A chosen broker flow has no fallback: its failures are the login's.
                    print_oauth_line(QStringLiteral("[Intervals OAuth] broker enabled: base_url=%1 state=%2\u2026")
                            .arg(broker->base_url, broker->prepared.state.left(6)));
                    // The browser must be opened before the wait begins, since the token can only
                    // come once the user has agreed there. The wait gets the timeout and the stop
                    // flag so that it need not go on forever.
                    open(broker->prepared.authorize_url);
                    print_oauth_line(QStringLiteral("[Intervals OAuth] broker: waiting for token\u2026"));
                    result = broker_wait_for_token(broker->base_url, broker->prepared.state,
                        broker->prepared.code_verifier, options.timeout_s, clock, &stop);
                    print_oauth_line(
                        QStringLiteral("[Intervals OAuth] broker: token ok: athlete_id=%1 athlete_name=%2 scope=%3 "
                                       "access_token=%4")
                            .arg(result.athlete_id, result.athlete_name, result.scope,
                                yes_no(!result.access_token.isEmpty())));
                } else {
                    // Checked on this path only, because the broker flow does not use the client
                    // id. The throw ends in the handlers below and so becomes an ordinary failed
                    // login.
                    if (client.client_id.trimmed().isEmpty())
                        throw OAuthError(QStringLiteral("oauth_missing_client_id"));
                    // The captured options are constant, so a copy takes the pointer to this job's
                    // stop flag. With it, stopping the job also reaches a login that is still
                    // waiting.
                    LoopbackLoginOptions run = options;
                    run.stop = &stop;
                    // An empty secret is passed on as absent, not as an empty string.
                    const std::optional<QString> secret = client.client_secret.isEmpty()
                        ? std::nullopt
                        : std::optional<QString>(client.client_secret);
                    result = run_loopback_oauth_login(client.client_id, secret, scope, open, run);
                }
                // `page` is tested when this function runs and not when it is made, because the
                // page can be closed in between.
                return [page, result] {
                    if (page)
                        page->on_intervals_oauth_finished(result);
                };
            } catch (const std::exception& error) {
                // The text is taken out now, as the exception no longer exists when the returned
                // function runs.
                const QString text = failure_text(error);
                return [page, text] {
                    if (page)
                        page->on_intervals_oauth_failed(text);
                };
            } catch (...) {
                return [page] {
                    if (page)
                        page->on_intervals_oauth_failed(QStringLiteral("unknown_error"));
                };
            }
        });
}

void AthletePage::cleanup_intervals_oauth_login()
{
    // The flag and the button are released together: an enabled button with the flag still set
    // would ignore each click.
    m_oauth_login_running = false;
    run_guarded("oauth cleanup: link button", [this] { m_btn_link_intervals->setEnabled(true); });
}

void AthletePage::on_intervals_oauth_failed(const QString& text)
{
    run_guarded("oauth failed: toast", [&] {
        toast_error(t(m_i18n, QStringLiteral("toast.intervals.oauth_failed_fmt"),
                        QStringLiteral("Intervals OAuth fehlgeschlagen: {msg}"), { { QStringLiteral("msg"), text } }),
            4500);
    });
    // The button comes back one turn of the event loop later, after this handler has returned.
    // With `this` as context the call is dropped if the page is deleted first.
    QTimer::singleShot(0, this, [this] { cleanup_intervals_oauth_login(); });
}

// The common end of the broker flow, the loopback flow and the dialog. The order matters: the link
// is stored first, and if that throws a std::exception the method returns, so neither the
// registration nor the profile fetch starts for a link that was not saved.
void AthletePage::on_intervals_oauth_finished(const OAuthResult& result)
{
    // 1. A login result always carries a token and an athlete id.
    if (result.access_token.trimmed().isEmpty() || result.athlete_id.trimmed().isEmpty()) {
        run_guarded("oauth: toast", [&] {
            toast_error(
                t(m_i18n, QStringLiteral("toast.intervals.oauth_failed"), QStringLiteral("Intervals OAuth fehlgeschlagen.")),
                4500);
        });
        cleanup_intervals_oauth_login();
        return;
    }
    // 2. and 3.
    print_oauth_line(
        QStringLiteral("[Intervals OAuth] UI: received OAuthResult: athlete_id=%1 athlete_name=%2 scope=%3 access_token=%4")
            .arg(result.athlete_id, result.athlete_name, result.scope, yes_no(!result.access_token.isEmpty())));
    // Released before the link is stored, so the early return after a failed store leaves the
    // button usable.
    cleanup_intervals_oauth_login();
    // 4. to 6.
    const QString athlete_id = result.athlete_id.trimmed();
    const QString athlete_name = result.athlete_name.trimmed();
    const QString access_token = result.access_token.trimmed();
    const QString scope = result.scope.trimmed();
    const QString refresh_token = result.refresh_token.trimmed();
    // Zero or a negative number means that no lifetime was given: 3600 is kept, 0 becomes nullopt.
    const std::optional<long long> expires_in
        = result.expires_in > 0 ? std::optional<long long>(result.expires_in) : std::nullopt;
    set_intervals_link_settings(QString());
    try {
        GlobalIntervalsLink link;
        link.access_token = access_token;
        link.oauth_scope = scope;
        link.athlete_name = athlete_name;
        link.athlete_id = athlete_id;
        // Without a refresh token the link's field keeps its default instead of being set to an
        // empty string.
        if (!refresh_token.isEmpty())
            link.refresh_token = refresh_token;
        link.expires_in = expires_in;
        persist_global_intervals_link(link);
    } catch (const std::exception& error) {
        print_oauth_line(QStringLiteral("[Intervals OAuth] minimal persist failed: ") + failure_text(error));
        return;
    }
    // 7. and 8.
    print_oauth_line(QStringLiteral("[Intervals OAuth] persisted minimal link -> %1 linked_athlete_id=%2")
            .arg(app_data_dir() + QLatin1Char('/') + QLatin1String(APP_CONFIG_FILENAME), athlete_id));
    run_guarded("oauth: link button", [this] { refresh_intervals_link_button(); });
    run_guarded("oauth: project state", [this] { update_project_state_ui(); });
    // 9.
    run_guarded("oauth: device registration", [&] { start_device_registration(access_token); });
    // 10.
    IntervalsAthleteFetch fetch;
    // The fetch carries the same trimmed values that were just stored, except that an absent
    // refresh token is an empty string here.
    fetch.set_linked = true;
    fetch.access_token = access_token;
    fetch.oauth_scope = scope;
    fetch.athlete_id = athlete_id;
    fetch.athlete_name = athlete_name;
    fetch.refresh_token = refresh_token;
    // The login gives a long long, the fetch takes an int. A lifetime above the int maximum is
    // left unset, because the cast would change its value; 3600 passes.
    if (expires_in && *expires_in <= std::numeric_limits<int>::max())
        fetch.expires_in = static_cast<int>(*expires_in);
    // Starts after this handler has returned, with its own copy of `fetch`, and not at all if the
    // page is deleted before.
    QTimer::singleShot(0, this, [this, fetch] {
        print_oauth_line(QStringLiteral("[Intervals OAuth] starting post-login profile fetch\u2026"));
        run_guarded("oauth: post-login fetch", [&] {
            // A failed profile fetch is only logged: the link is already stored and stays.
            start_intervals_fetch(fetch, [](bool ok) {
                if (!ok)
                    print_oauth_line(QStringLiteral("[Intervals OAuth] post-login fetch failed"));
            });
        });
    });
}

// Runs as a job of its own beside the profile fetch. A failure is logged and does not undo the
// login.
void AthletePage::start_device_registration(const QString& access_token)
{
    const QString token = access_token.trimmed();
    QPointer<AthletePage> page(this);
    start_intervals_job(
        QStringLiteral("bm-device-register"), [token, page](const std::atomic<bool>& stop) -> std::function<void()> {
            // Each path of the job returns this function, so the button is refreshed after a
            // failed or skipped registration too.
            const auto done = [page] {
                if (page)
                    page->refresh_intervals_link_button();
            };
            try {
                // The id from a fresh read, made and stored in the same step when blank: an id never saved
                // would get a token that no later call sends.
                QString device_id;
                mutate_app_config([&device_id](Json& fresh) { device_id = ensure_installation_uuid(fresh); });
                // With an empty token the installation id has still been made and stored; only the
                // request is skipped.
                if (token.isEmpty() || device_id.isEmpty())
                    return done;
                const Json reply = device_register_oauth(device_id, token, std::nullopt, BRINDLEMAR_TIMEOUT_S, &stop);
                // A reply that is no object is treated like one without a token: nothing is
                // written, and a device token stored earlier stays.
                const QString device_token = reply.is_object() ? member_trimmed(reply, "device_token") : QString();
                // The stop flag is asked once more after the request, so a job stopped in the
                // meantime does not write to the settings.
                if (device_token.isEmpty() || stop.load())
                    return done;
                // Only this key changes: the GUI thread writes the section `intervals` in the same seconds.
                mutate_app_config([&device_token](Json& fresh) {
                    // A missing section, or one of another type, becomes an empty object first; an
                    // existing one keeps its other keys.
                    if (!fresh.contains("brindlemar_api") || !fresh["brindlemar_api"].is_object())
                        fresh["brindlemar_api"] = Json::object();
                    fresh["brindlemar_api"]["device_token"] = device_token.toStdString();
                });
            } catch (const std::exception& error) {
                print_oauth_line(QStringLiteral("[Brindlemar] device register (oauth) failed: ") + failure_text(error));
            } catch (...) {
                print_oauth_line(QStringLiteral("[Brindlemar] device register (oauth) failed: unknown_error"));
            }
            return done;
        });
}

void AthletePage::open_intervals_link_dialog()
{
    LoopbackLoginOptions options = m_oauth_options;
    // The page's options may carry a stop flag. It is cleared for the dialog, because no worker
    // job started here stands behind this login.
    options.stop = nullptr;
    const std::optional<OAuthResult> result = open_intervals_oauth_dialog(this, m_i18n, options);
    // No result means there is no login to finish, so link, registration and profile stay
    // untouched.
    if (!result)
        return;
    // The dialog's login takes the driver's steps: the link, the registration, the profile.
    on_intervals_oauth_finished(*result);
}

} // namespace bm

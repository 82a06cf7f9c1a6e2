/*
 * Obtains OAuth tokens in two ways. The loopback login listens on this machine, sends the browser
 * to the authorize page, waits for its redirect and exchanges the code found there; the broker
 * login begins at a server and then polls it until the tokens are ready. Both draw a PKCE verifier
 * first, send its hash at the start and the verifier itself at the end, so one verifier must be
 * kept across the steps. The redirect server writes its outcome into an OAuthCallbackState, which
 * the waiting loop reads after each connection. Token answers of both ways, and of a refresh, are
 * read by read_token_answer.
 */
#include "core/intervals/intervals_oauth.h"

#include "core/settings/app_config.h"
#include "core/base/app_logger.h"
#include "core/net/http_client.h"
#include "core/net/tcp_socket.h"
#include "core/settings/secret_crypto.h"
#include "core/base/utils.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <openssl/crypto.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <map>
#include <thread>
#include <vector>

namespace bm {

namespace {

using std::chrono::milliseconds;

// A request that has not arrived whole after this long, or grows beyond this size, is dropped.
constexpr milliseconds REQUEST_READ_LIMIT { 5000 };
// The head limit is tested before each further read, so a head that completes in the very read
// that passes the limit is still taken. The body limit caps the announced length; body bytes are
// counted, not kept.
constexpr qsizetype REQUEST_HEAD_MAX_BYTES = 16 * 1024;
constexpr qsizetype REQUEST_BODY_MAX_BYTES = 64 * 1024;
// The wait for a connection looks at each listener and at the stop flag in steps this long.
constexpr milliseconds LISTEN_STEP { 20 };
// After the answer, how long the peer may take to end the connection before it is closed regardless.
constexpr milliseconds CLOSE_LINGER { 1000 };
// Tries for a port both loopback addresses have free when the system chooses it.
constexpr int FREE_PORT_ATTEMPTS = 8;

// Both waiting loops throw this text with failure_kind::ABORTED when the stop flag is set, which
// tells a cancelled login from one that timed out.
const QString CANCELLED = QStringLiteral("oauth_cancelled");

// Rounds up, so a short positive wait does not collapse to nothing: 0.0004 s is 0.4 ms and gives 1
// ms. NaN, infinity, zero and negative values give 0, which the waiting loops treat as a deadline
// already reached.
milliseconds to_ms(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0)
        return milliseconds(0);
    return milliseconds(static_cast<long long>(std::ceil(seconds * 1000.0)));
}

// Takes each byte from the system's random source and writes base64url without padding, so the
// text needs no escaping in a URL. 64 bytes give 86 characters, 24 bytes give 32.
QString random_urlsafe(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    for (int i = 0; i < bytes; ++i)
        raw[i] = char(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The time taken does not tell how many leading characters of a wrong state were right. The sizes
// are compared first because CRYPTO_memcmp reads the same count of bytes from both buffers.
bool constant_time_equal(const QString& a, const QString& b)
{
    const QByteArray x = a.toUtf8();
    const QByteArray y = b.toUtf8();
    // The length of the expected state is no secret (it is always 32).
    return x.size() == y.size() && CRYPTO_memcmp(x.constData(), y.constData(), size_t(x.size())) == 0;
}

// Form encoding as HTML forms and Python's urlencode write it.
QByteArray form_encode(const QString& text)
{
    static const char HEX[] = "0123456789ABCDEF";
    QByteArray out;
    // Works on UTF-8 bytes, not on characters: "ü" is the bytes C3 BC and comes out as "%C3%BC".
    // For C3 the high half is 12, which picks "C" from the table, and the low half 3 picks "3".
    for (const char ch : text.toUtf8()) {
        // Where char is signed, a byte such as C3 is negative, and shifting it would index before
        // the start of HEX; the unsigned copy rules that out.
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
            || c == '.' || c == '~') {
            out += char(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0xF];
        }
    }
    return out;
}

// Names and values are escaped before they are joined, so a bare "&" or "=" in the result is a
// separator: the fields a = "x y" and b = "&" give "a=x+y&b=%26". The order of the fields is kept.
QByteArray form_encode(const HttpFields& fields)
{
    QByteArray out;
    for (const auto& [name, value] : fields) {
        // A field adds at least its "=", so an empty output means that this is the first one.
        if (!out.isEmpty())
            out += '&';
        out += form_encode(name) + '=' + form_encode(value);
    }
    return out;
}

// The form decoding of a query: "+" is a blank, %XX a byte, the bytes UTF-8.
QString form_decode(QByteArray bytes)
{
    // The plus signs must go before the percent decoding. In the other order an escaped plus,
    // "%2B", would first become "+" and then wrongly a blank.
    bytes.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
}

// The first value of each parameter; a parameter with an empty value counts as absent.
std::map<QString, QString> query_parameters(const QByteArray& query)
{
    std::map<QString, QString> params;
    for (const QByteArray& pair : query.split('&')) {
        // Split at the first "=", so a value may hold more of them: "code=ab==" gives the value
        // "ab==". A piece without any "=" is skipped.
        const qsizetype eq = pair.indexOf('=');
        if (eq < 0)
            continue;
        const QString value = form_decode(pair.mid(eq + 1));
        if (value.isEmpty())
            continue;
        // try_emplace leaves an existing entry alone, so "code=a&code=b" gives "a". Empty values
        // were skipped before this point, so "code=&code=b" gives "b".
        params.try_emplace(form_decode(pair.left(eq)), value);
    }
    return params;
}

// An absent name gives an empty text. As query_parameters drops empty values, callers can test
// both cases with isEmpty().
QString param(const std::map<QString, QString>& params, const char* name)
{
    const auto it = params.find(QString::fromLatin1(name));
    return it == params.end() ? QString() : it->second;
}

// Both arguments go into the HTML as they stand, so text that comes from outside must be escaped
// by the caller, as failure_page does.
QByteArray page(const QByteArray& heading, const QByteArray& paragraph)
{
    return QByteArrayLiteral(
               "<!doctype html>\n<html lang=\"de\"><head><meta charset=\"utf-8\"><title>Brindlemar</title>"
               "</head>\n<body>\n<h3>")
        + heading + QByteArrayLiteral("</h3>\n<p>") + paragraph + QByteArrayLiteral("</p>\n</body></html>\n");
}

QByteArray success_page()
{
    return page(QStringLiteral("Login erfolgreich").toUtf8(),
        QStringLiteral("Du kannst dieses Fenster jetzt schließen und zur App zurückkehren.").toUtf8());
}

// The reason may be the error parameter of the redirect, hence the limit and the escaping. Cutting
// to 200 characters comes first; cutting afterwards could split an escape such as "&lt;" in the
// middle.
QByteArray failure_page(const QString& reason)
{
    return page(QStringLiteral("Login fehlgeschlagen").toUtf8(),
        QStringLiteral("Die Anmeldung bei Intervals hat nicht geklappt (").toUtf8()
            + html_escape(reason.left(200)).toUtf8()
            + QStringLiteral("). Bitte kehre zur App zurück und versuche es dort erneut.").toUtf8());
}

// Content-Length counts bytes, which is why the body arrives here already encoded. "Connection:
// close" matches serve, which handles one request per connection. With an empty body the
// Content-Type line is left out and content_type is not used.
QByteArray answer(int status, const char* reason, const QByteArray& body, const char* content_type)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    if (!body.isEmpty())
        out += QByteArray("Content-Type: ") + content_type + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    return out + body;
}

// Every answer leaves through here, so the graceful close follows each of them and the browser
// gets time to read the page before the connection ends.
void write_all(TcpConnection& socket, const QByteArray& bytes)
{
    socket.write_all(bytes, REQUEST_READ_LIMIT);
    socket.close_gracefully(CLOSE_LINGER);
}

// Reads the head of one request (up to the blank line) and, when it announces one, its body, so that closing
// the connection never resets it under the answer. Empty when the request does not arrive whole, or when the
// connection stays silent while another one waits (browsers open spare connections they may never use).
QByteArray read_request_head(TcpConnection& socket, const std::function<bool()>& another_waits)
{
    // One clock covers head and body together, so a peer that trickles single bytes cannot stretch
    // the limit by sending each of them just in time.
    QElapsedTimer clock;
    clock.start();
    QByteArray data;
    qsizetype head_end = -1;
    // The whole buffer is searched again after each read, because the blank line can be split
    // between two reads.
    while ((head_end = data.indexOf("\r\n\r\n")) < 0) {
        if (data.size() > REQUEST_HEAD_MAX_BYTES || !socket.is_open())
            return {};
        const qint64 left = REQUEST_READ_LIMIT.count() - clock.elapsed();
        if (left <= 0)
            return {};
        // The wait runs in steps of at most 20 ms so that another_waits is asked often. Only a
        // connection that has sent nothing gives way to another; once a byte has arrived, the peer
        // may use the full time limit.
        if (!socket.wait_readable(milliseconds(std::min<qint64>(left, LISTEN_STEP.count())))) {
            if (data.isEmpty() && another_waits())
                return {};
            continue;
        }
        data += socket.read_available();
    }
    const QByteArray head = data.left(head_end);
    qint64 body_length = 0;
    // Splitting at "\n" leaves a "\r" at the end of each line, which trimmed() takes off the
    // value. If the header occurs twice, the last one counts. A value that is no number gives 0;
    // -5 is raised to 0 and 1000000 lowered to 65536.
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
            body_length = std::clamp<qint64>(line.mid(colon + 1).trimmed().toLongLong(), 0, REQUEST_BODY_MAX_BYTES);
    }
    // The read that completed the head may have brought part of the body too. With the head ending
    // at 100 and 134 bytes read, 134 - (100 + 4) = 30 body bytes are already here; the 4 is the
    // length of the "\r\n\r\n".
    qint64 have = data.size() - (head_end + 4);
    // The body is read just to drain it. If it stays short or comes late, the loop simply ends and
    // the request is still answered, since the head is all that serve uses.
    while (have < body_length && socket.is_open()) {
        const qint64 left = REQUEST_READ_LIMIT.count() - clock.elapsed();
        if (left <= 0 || !socket.wait_readable(milliseconds(left)))
            break;
        have += socket.read_available().size();
    }
    return head;
}

// A JSON answer's body as an object: an empty body is an empty object; invalid JSON throws JsonParseError;
// anything but an object gives std::nullopt.
std::optional<Json> body_object(const HttpResponse& response)
{
    if (response.body.trimmed().isEmpty())
        return Json::object();
    Json value = response.json();
    if (!value.is_object())
        return std::nullopt;
    return value;
}

// Python's str(value or "").strip() of a member.
QString member_token_text(const Json& obj, std::string_view key)
{
    const Json* value = find_member(obj, key);
    return is_truthy(value) ? py_strip(qtext_of(*value)) : QString();
}

// Python's int(value or 0), 0 when that fails.
long long whole_seconds(const Json* value)
{
    if (!value || value->is_null())
        return 0;
    if (value->is_boolean())
        return value->get<bool>() ? 1 : 0;
    // This test must come before the one for integers, which is true for unsigned values as well:
    // a value above LLONG_MAX would turn negative there, while here it is capped.
    if (value->is_number_unsigned())
        return static_cast<long long>(std::min<std::uint64_t>(value->get<std::uint64_t>(), LLONG_MAX));
    if (value->is_number_integer())
        return value->get<long long>();
    if (value->is_number_float()) {
        // Converting a double outside the range of long long is undefined. The bound 9.2e18 lies
        // just below the largest value, about 9.223e18. A fraction is cut towards zero: 3599.9
        // gives 3599.
        const double d = value->get<double>();
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
            return 0;
        return static_cast<long long>(std::trunc(d));
    }
    if (value->is_string())
        return parse_py_int(qtext_of(*value)).value_or(0);
    return 0;
}

// The token answer's fields, as both the code exchange and the broker read them.
OAuthResult read_token_answer(const Json& data)
{
    // Nothing is refused here: missing fields come out empty or 0, and each caller decides what it
    // needs. The code exchange and the broker wait demand an access token and an athlete id, a
    // refresh just the access token.
    OAuthResult r;
    r.access_token = member_token_text(data, "access_token");
    r.refresh_token = member_token_text(data, "refresh_token");
    r.scope = member_token_text(data, "scope");
    r.token_type = member_token_text(data, "token_type");
    r.expires_in = whole_seconds(find_member(data, "expires_in"));
    // Stands in when the answer has no athlete object, so id and name come out empty by the same
    // path and the callers' checks see them as missing.
    static const Json NO_ATHLETE = Json::object();
    const Json* athlete = find_object(data, "athlete");
    r.athlete_id = member_token_text(athlete ? *athlete : NO_ATHLETE, "id");
    r.athlete_name = member_token_text(athlete ? *athlete : NO_ATHLETE, "name");
    return r;
}

QString trimmed_secret(const std::optional<QString>& secret) { return secret ? py_strip(*secret) : QString(); }

HttpRequest form_post(const QString& url, const HttpFields& fields, const std::atomic<bool>* abort)
{
    HttpRequest request;
    request.method = QStringLiteral("POST");
    request.url = url;
    // Our own encoding, so the token endpoint reads exactly the bytes a browser form would send.
    request.body = HttpRawBody { form_encode(fields), QStringLiteral("application/x-www-form-urlencoded") };
    request.timeout = to_ms(OAUTH_TOKEN_TIMEOUT_S);
    // The request holds the address of the flag, not its value, so the caller's atomic must live
    // until the request has ended.
    request.abort = abort;
    return request;
}

// ---- Broker helpers ---------------------------------------------------------------------------------------

QString stripped_base(const QString& base)
{
    // The callers append a path directly to the result, so trailing slashes go: "base//" gives
    // "base". The second strip removes blanks that stood before a slash, as in "base /". A base of
    // nothing but slashes becomes empty, which the callers refuse.
    QString out = py_strip(base);
    while (out.endsWith(QLatin1Char('/')))
        out.chop(1);
    return py_strip(out);
}

// The verifier and the tokens travel here: plain http only to this machine.
void refuse_insecure_base(const QString& url)
{
    if (redact_url(url).startsWith(QStringLiteral("http://"), Qt::CaseInsensitive) && !may_send_credentials(url))
        throw OAuthError(QStringLiteral("brindlemar.insecure_url"), failure_kind::INSECURE_CREDENTIALS);
}

// Returns the response whatever its status, because the callers read it differently: to
// broker_finish a 202 means "ask again".
HttpResponse broker_post(const QString& url, const Json& body, double timeout_s, const std::atomic<bool>* abort)
{
    refuse_insecure_base(url);
    HttpRequest request;
    request.method = QStringLiteral("POST");
    request.url = url;
    request.headers = { { QStringLiteral("Accept"), QStringLiteral("application/json") },
        { QStringLiteral("Content-Type"), QStringLiteral("application/json") } };
    request.body = HttpJsonBody { body };
    request.timeout = to_ms(timeout_s);
    request.abort = abort;
    return http_send(request);
}

// A null pointer stands for a wait that cannot be cancelled.
bool stop_requested(const std::atomic<bool>* stop) { return stop && stop->load(); }

} // namespace

// ---- Clock ------------------------------------------------------------------------------------------------

std::chrono::steady_clock::time_point OAuthClock::now() const { return std::chrono::steady_clock::now(); }

void OAuthClock::sleep(std::chrono::milliseconds duration) const { std::this_thread::sleep_for(duration); }

// Used by a login whose options name no clock. The static local is initialised once, even when
// several threads get here first together.
const OAuthClock& system_oauth_clock()
{
    static const OAuthClock clock;
    return clock;
}

// ---- PKCE and state -----------------------------------------------------------------------------------------

QString generate_pkce_verifier() { return random_urlsafe(64); }

QString pkce_challenge_s256(const QString& verifier)
{
    // The hash runs over the ASCII characters of the verifier; others are dropped, which does not
    // touch the base64url verifiers made above. The 32 bytes of the digest always give 43
    // characters without padding.
    QByteArray ascii;
    for (const QChar c : verifier)
        if (c.unicode() < 0x80)
            ascii += char(c.unicode());
    const QByteArray digest = QCryptographicHash::hash(ascii, QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString generate_oauth_state() { return random_urlsafe(24); }

// ---- Callback state ---------------------------------------------------------------------------------------

void OAuthCallbackState::set_code(const QString& value) { code = py_strip(value); }

void OAuthCallbackState::set_error(const QString& value)
{
    const QString text = py_strip(value);
    // A blank error still has to end the wait with a text that can be thrown and shown, so it gets
    // a name of its own.
    error = text.isEmpty() ? QStringLiteral("unknown_error") : text;
}

// ---- Redirect server --------------------------------------------------------------------------------------

OAuthRedirectServer::OAuthRedirectServer(const QString& host, int port)
{
    // The two usual names of this machine lead to a listener on each loopback address, since a
    // browser may resolve "localhost" to either. Any other host must parse as an address and gets
    // a single listener.
    const QString name = py_strip(host).toLower();
    const bool both_loopbacks = name == QLatin1String(OAUTH_CALLBACK_HOST) || name == QLatin1String("localhost");
    const std::optional<IpAddress> first = both_loopbacks ? IpAddress::loopback_v4() : IpAddress::parse(name);
    if (!first)
        throw OAuthBindError(QStringLiteral("not an address: %1").arg(host.left(80)));
    // The redirect URI has room for one port, so both listeners need the same number. With port 0
    // the system chooses one for IPv4, and IPv6 is then asked for exactly that; if it is taken
    // there, both start again with a fresh choice, up to 8 times. A fixed port cannot be exchanged
    // for another, so its first clash throws.
    for (int attempt = 1;; ++attempt) {
        TcpListenError error;
        m_v4 = TcpListener::listen(*first, std::uint16_t(port), &error);
        if (!m_v4)
            throw OAuthBindError(error.text);
        // Read back from the listener, because with port 0 the argument does not tell which number
        // the system chose.
        m_port = m_v4->port();
        if (!both_loopbacks)
            return;
        m_v6 = TcpListener::listen(IpAddress::loopback_v6(), std::uint16_t(m_port), &error);
        if (m_v6)
            return;
        if (!error.address_in_use)
            return; // this system has no ::1; "localhost" then means 127.0.0.1
        m_v4.reset();
        if (port != 0 || attempt >= FREE_PORT_ATTEMPTS)
            throw OAuthBindError(error.text);
    }
}

OAuthRedirectServer::~OAuthRedirectServer() { close(); }

bool OAuthRedirectServer::listens_on_ipv6() const noexcept { return m_v6 != nullptr; }

// May be called again: resetting an empty pointer does nothing, and the destructor calls this
// after a login has already done so. Once closed, next_connection finds no listener and returns
// null at once.
void OAuthRedirectServer::close() noexcept
{
    m_v4.reset();
    m_v6.reset();
}

std::unique_ptr<TcpConnection> OAuthRedirectServer::next_connection(milliseconds wait, const std::atomic<bool>* stop)
{
    std::vector<TcpListener*> servers;
    for (TcpListener* s : { m_v4.get(), m_v6.get() })
        if (s)
            servers.push_back(s);
    if (servers.empty())
        return nullptr;
    QElapsedTimer clock;
    clock.start();
    // The condition stands at the end, so even a wait of 0 looks at each listener once.
    do {
        // Short steps: both listeners get their turn, and a stop request is seen within one step.
        const qint64 left = std::max<qint64>(0, wait.count() - clock.elapsed());
        // The wait is on the first listener alone; the second is asked by accept() after each
        // step. A connection to ::1 is therefore noticed up to about 20 ms later than one to
        // 127.0.0.1.
        servers[0]->wait_for_connection(milliseconds(std::min<qint64>(left, LISTEN_STEP.count())));
        for (TcpListener* s : servers)
            if (std::unique_ptr<TcpConnection> connection = s->accept())
                return connection;
    } while (clock.elapsed() < wait.count() && !stop_requested(stop));
    return nullptr;
}

// True means that a connection was taken, not that it brought a result. A spare connection or a
// request for another path also gives true and leaves the state untouched, so the caller must look
// at the state itself.
bool OAuthRedirectServer::handle_request(OAuthCallbackState& state, milliseconds wait, const std::atomic<bool>* stop)
{
    const std::unique_ptr<TcpConnection> socket = next_connection(wait, stop);
    if (!socket)
        return false;
    serve(*socket, state);
    return true;
}

// Looks with a wait of 0 and does not accept, so a connection found here is left for the next call
// of next_connection.
bool OAuthRedirectServer::another_connection_waits()
{
    for (TcpListener* s : { m_v4.get(), m_v6.get() })
        if (s && s->wait_for_connection(milliseconds(0)))
            return true;
    return false;
}

void OAuthRedirectServer::serve(TcpConnection& socket, OAuthCallbackState& state)
{
    const QByteArray head = read_request_head(socket, [this] { return another_connection_waits(); });
    // Without a whole request there is nobody to answer: the connection is dropped and the state
    // stays as it was, so the login goes on waiting.
    if (head.isEmpty()) {
        socket.abort();
        return;
    }
    try {
        const qsizetype line_end = head.indexOf('\n');
        const QByteArray request_line = (line_end < 0 ? head : head.left(line_end)).trimmed();
        const QList<QByteArray> parts = request_line.split(' ');
        // The line must have exactly three parts, such as "GET /path?x=1 HTTP/1.1". Two blanks in
        // a row produce an empty fourth part and so lead to the 400 as well.
        if (parts.size() != 3 || !parts[2].startsWith("HTTP/")) {
            write_all(socket, answer(400, "Bad Request", "Bad Request\n", "text/plain; charset=utf-8"));
            return;
        }
        if (parts[0] != "GET") {
            write_all(socket, answer(501, "Not Implemented", "Not Implemented\n", "text/plain; charset=utf-8"));
            return;
        }
        QByteArray target = parts[1];
        // The fragment is cut off before the query is searched for, so a "?" inside the fragment
        // is not taken for the start of the query.
        if (const qsizetype hash = target.indexOf('#'); hash >= 0)
            target.truncate(hash);
        const qsizetype question = target.indexOf('?');
        const QByteArray path = question < 0 ? target : target.left(question);
        // Browsers also ask for other things, such as a tab icon. Those requests must leave the
        // state alone; if they went on, they would set an error and end the login before the real
        // redirect came.
        if (path != OAUTH_CALLBACK_PATH) {
            write_all(socket, answer(404, "Not Found", "Not Found\n", "text/plain; charset=utf-8"));
            return;
        }
        const auto params = query_parameters(question < 0 ? QByteArray() : target.mid(question + 1));
        const QString error = param(params, "error");
        const QString code = param(params, "code");
        // The state is checked before the error or the code is believed, so a redirect that does
        // not belong to this login cannot hand over its code. An empty expected_state switches the
        // check off. One of the four branches always runs, so a request that gets this far leaves
        // either a code or an error behind.
        if (!state.expected_state.isEmpty()
            && !constant_time_equal(py_strip(param(params, "state")), state.expected_state))
            state.set_error(QStringLiteral("invalid_state"));
        else if (!error.isEmpty())
            state.set_error(error);
        else if (!code.isEmpty())
            state.set_code(code);
        else
            state.set_error(QStringLiteral("missing_code"));
        // The outcome is stored before the page is sent, so a browser that breaks off during the
        // answer does not lose the code. Success and failure both go out with status 200; the page
        // makes the difference.
        const QByteArray body = state.code ? success_page() : failure_page(state.error.value_or(QString()));
        write_all(socket, answer(200, "OK", body, "text/html; charset=utf-8"));
    } catch (...) {
        // The first answer may have failed because the peer is gone, and then this one fails too.
        // That is swallowed, because the trouble of one connection must not end the login.
        try {
            write_all(socket, answer(500, "Internal Server Error", {}, ""));
        } catch (...) {
        }
    }
}

LocalCallbackServer start_local_callback_server(const QString& host, int port)
{
    LocalCallbackServer out;
    out.server = std::make_unique<OAuthRedirectServer>(host, port);
    // The port comes from the bound server, not from the argument, so port 0 works. The authorize
    // page and the token endpoint must both be given this same URI, which is why it is kept with
    // the server.
    out.redirect_uri = QStringLiteral("http://%1:%2%3")
                           .arg(QLatin1String(OAUTH_REDIRECT_HOST_NAME))
                           .arg(out.server->port())
                           .arg(QLatin1String(OAUTH_CALLBACK_PATH));
    out.state.expected_state = generate_oauth_state();
    return out;
}

// ---- Loopback login ---------------------------------------------------------------------------------------

QString build_authorize_url(const QString& client_id, const QString& redirect_uri, const QString& scope,
    const QString& state, const QString& code_challenge, const QString& code_challenge_method,
    const OAuthEndpoints& endpoints)
{
    HttpFields fields { { QStringLiteral("response_type"), QStringLiteral("code") },
        { QStringLiteral("client_id"), py_strip(client_id) },
        { QStringLiteral("redirect_uri"), py_strip(redirect_uri) }, { QStringLiteral("scope"), py_strip(scope) } };
    // Without a state the parameter is left out rather than sent empty; the challenge and its
    // method are treated likewise.
    if (!state.isEmpty())
        fields.append({ QStringLiteral("state"), state });
    if (!code_challenge.isEmpty()) {
        fields.append({ QStringLiteral("code_challenge"), code_challenge });
        const QString method = py_strip(code_challenge_method);
        // A blank method falls back to S256, the kind that pkce_challenge_s256 makes.
        fields.append({ QStringLiteral("code_challenge_method"), method.isEmpty() ? QStringLiteral("S256") : method });
    }
    // The "?" is added unconditionally, so authorize_url must come without a query of its own. The
    // encoded fields are pure ASCII, so reading them as Latin-1 loses nothing.
    return endpoints.authorize_url + QLatin1Char('?') + QString::fromLatin1(form_encode(fields));
}

QString wait_for_oauth_code(OAuthRedirectServer& server, OAuthCallbackState& state, double timeout_s,
    const OAuthClock& clock, const std::atomic<bool>* stop)
{
    const auto deadline = clock.now() + to_ms(timeout_s);
    const milliseconds min_slice = to_ms(OAUTH_WAIT_SLICE_MIN_S);
    const milliseconds max_slice = to_ms(OAUTH_WAIT_SLICE_MAX_S);
    while (clock.now() < deadline) {
        if (stop_requested(stop))
            throw OAuthError(CANCELLED, failure_kind::ABORTED);
        // The slice is the remaining time, held between the two limits. Near the end the lower
        // limit can carry the wait a little past the deadline; a redirect that arrives then still
        // counts, because the state is read before the deadline is looked at again.
        const auto remaining = std::chrono::duration_cast<milliseconds>(deadline - clock.now());
        const milliseconds slice = std::clamp(remaining, min_slice, max_slice);
        try {
            server.handle_request(state, clock.socket_wait(slice), stop);
        } catch (...) {
            // One bad request never ends the wait.
        }
        // After a quiet slice or a request for another path both members are empty and the loop
        // goes round again; an error from the redirect ends the wait at once.
        if (state.code)
            return *state.code;
        if (state.error)
            throw OAuthError(*state.error);
    }
    throw OAuthTimeoutError(QStringLiteral("oauth_timeout"));
}

OAuthResult exchange_code_for_token(const QString& client_id, const QString& code, const QString& redirect_uri,
    const QString& code_verifier, const std::optional<QString>& client_secret, const OAuthEndpoints& endpoints,
    const std::atomic<bool>* abort)
{
    const QString id = py_strip(client_id);
    const QString c = py_strip(code);
    const QString redirect = py_strip(redirect_uri);
    const QString verifier = py_strip(code_verifier);
    const QString secret = trimmed_secret(client_secret);
    // Missing input is the caller's mistake and throws std::invalid_argument before anything is
    // sent. A refusal by the service throws OAuthError instead.
    if (id.isEmpty() || c.isEmpty() || redirect.isEmpty() || verifier.isEmpty())
        throw std::invalid_argument("oauth_missing_client_or_code");
    HttpFields fields { { QStringLiteral("grant_type"), QStringLiteral("authorization_code") },
        { QStringLiteral("client_id"), id }, { QStringLiteral("code"), c },
        { QStringLiteral("redirect_uri"), redirect }, { QStringLiteral("code_verifier"), verifier } };
    // A client without a secret sends no such parameter at all, since an empty one would be a
    // credential that the service has to judge.
    if (!secret.isEmpty())
        fields.append({ QStringLiteral("client_secret"), secret });
    const HttpResponse response = http_send(form_post(endpoints.token_url, fields, abort));
    if (response.status >= 400)
        throw OAuthError(QStringLiteral("oauth_token_failed:%1").arg(response.status), failure_kind::HTTP_STATUS);
    // Invalid JSON leaves here as JsonParseError. Valid JSON that is not an object, such as a
    // list, becomes an empty result and ends in the "incomplete" error below.
    const std::optional<Json> data = body_object(response);
    const OAuthResult result = data ? read_token_answer(*data) : OAuthResult {};
    if (result.access_token.isEmpty() || result.athlete_id.isEmpty())
        throw OAuthError(QStringLiteral("oauth_token_response_incomplete"));
    return result;
}

OAuthResult refresh_access_token(const QString& client_id, const QString& refresh_token,
    const std::optional<QString>& client_secret, const OAuthEndpoints& endpoints, const std::atomic<bool>* abort)
{
    const QString id = py_strip(client_id);
    const QString refresh = py_strip(refresh_token);
    const QString secret = trimmed_secret(client_secret);
    if (id.isEmpty() || refresh.isEmpty())
        throw std::invalid_argument("oauth_missing_refresh");
    HttpFields fields { { QStringLiteral("grant_type"), QStringLiteral("refresh_token") },
        { QStringLiteral("client_id"), id }, { QStringLiteral("refresh_token"), refresh } };
    if (!secret.isEmpty())
        fields.append({ QStringLiteral("client_secret"), secret });
    const HttpResponse response = http_send(form_post(endpoints.token_url, fields, abort));
    if (response.status >= 400)
        throw OAuthError(QStringLiteral("oauth_refresh_failed:%1").arg(response.status), failure_kind::HTTP_STATUS);
    const std::optional<Json> data = body_object(response);
    OAuthResult result = data ? read_token_answer(*data) : OAuthResult {};
    if (result.access_token.isEmpty())
        throw OAuthError(QStringLiteral("oauth_refresh_response_incomplete"));
    // A service may go on accepting the old refresh token and send no new one. Carrying the old
    // one over means that the result can be stored whole without losing it.
    if (result.refresh_token.isEmpty())
        result.refresh_token = refresh;
    // The result of a refresh names no athlete, even when the answer does, so the caller has to
    // keep the id it got at login.
    result.athlete_id.clear();
    result.athlete_name.clear();
    return result;
}

OAuthResult run_loopback_oauth_login(const QString& client_id, const std::optional<QString>& client_secret,
    const QString& scope, const std::function<void(const QString&)>& open_browser, const LoopbackLoginOptions& options)
{
    // Checked before a port is bound or the browser opens, so a missing id has no side effects.
    if (py_strip(client_id).isEmpty())
        throw OAuthError(QStringLiteral("oauth_missing_client_id"));
    const OAuthClock& clock = options.clock ? *options.clock : system_oauth_clock();
    // Declared outside the try because the server and the state are needed until the end: the wait
    // below writes into callback.state.
    LocalCallbackServer callback;
    try {
        callback = start_local_callback_server(options.host, options.port);
    } catch (const OAuthBindError& e) {
        log_message(
            QStringLiteral("[oauth] redirect server: port %1 not available").arg(options.port), LogLevel::Warning);
        // Any failure to bind gets this prefix, also a host that is not an address; the detail
        // follows after the colon.
        throw OAuthError(QStringLiteral("oauth_callback_port_in_use:") + QString::fromStdString(e.what()));
    }
    // The server goes with `callback` whichever way this ends.
    const QString verifier = generate_pkce_verifier();
    const QString challenge = pkce_challenge_s256(verifier);
    // By now the port is bound and the state drawn, so even a redirect that comes back immediately
    // finds a listener and something to be compared with.
    const QString url = build_authorize_url(client_id, callback.redirect_uri, scope, callback.state.expected_state,
        challenge, QStringLiteral("S256"), options.endpoints);
    // The log names the port but not the URL, which carries the state.
    log_message(QStringLiteral("[oauth] loopback login: waiting for the redirect on port %1%2")
                    .arg(callback.server->port())
                    .arg(callback.server->listens_on_ipv6() ? QStringLiteral(" (127.0.0.1 and ::1)") : QString()));
    try {
        if (open_browser)
            open_browser(url);
    } catch (...) {
        // The user may still open the page; the wait runs.
    }
    try {
        const QString code
            = wait_for_oauth_code(*callback.server, callback.state, options.timeout_s, clock, options.stop);
        // The redirect URI must equal the one in the authorize URL, and the verifier must be the
        // one whose hash went there, or the service refuses the code. The stop flag that ended the
        // wait now serves to abort the request.
        OAuthResult result = exchange_code_for_token(
            client_id, code, callback.redirect_uri, verifier, client_secret, options.endpoints, options.stop);
        callback.server->close();
        // Logs whether there is a refresh token, not the token itself.
        log_message(QStringLiteral("[oauth] loopback login done (refresh token %1)")
                        .arg(result.refresh_token.isEmpty() ? QStringLiteral("absent") : QStringLiteral("present")));
        return result;
    } catch (const std::exception& e) {
        callback.server->close();
        log_message(QStringLiteral("[oauth] loopback login failed: %1").arg(QString::fromStdString(e.what()).left(200)),
            LogLevel::Warning);
        // Rethrows the caught object itself, so a timeout, a cancel and a refusal keep their types
        // for the caller; the cut to 200 characters concerns the log alone.
        throw;
    }
}

// ---- Broker login -----------------------------------------------------------------------------------------

BrokerBegin broker_begin(const QString& brindlemar_base_url, const QString& scope, const QString& code_challenge,
    const QString& code_challenge_method, double timeout_s, const std::atomic<bool>* abort)
{
    const QString base = stripped_base(brindlemar_base_url);
    if (base.isEmpty())
        throw std::invalid_argument("brindlemar_api_not_configured");
    Json body = Json::object();
    body["scope"] = py_strip(scope).toStdString();
    // Without a challenge the body holds the scope alone, and the login runs without PKCE.
    if (!code_challenge.isEmpty()) {
        body["code_challenge"] = code_challenge.toStdString();
        const QString method = py_strip(code_challenge_method);
        body["code_challenge_method"] = (method.isEmpty() ? QStringLiteral("S256") : method).toStdString();
    }
    const HttpResponse response = broker_post(base + QLatin1String(OAUTH_BROKER_BEGIN_PATH), body, timeout_s, abort);
    if (response.status >= 400)
        throw OAuthError(
            QStringLiteral("brindlemar_oauth_begin_failed:%1").arg(response.status), failure_kind::HTTP_STATUS);
    std::optional<Json> data;
    try {
        // A body that is not JSON and one that is not an object end in the same error below, so
        // the caller need not handle JsonParseError. An empty body counts as an empty object and
        // fails later, at the missing fields.
        data = body_object(response);
    } catch (const JsonParseError&) {
        data.reset();
    }
    if (!data)
        throw OAuthError(QStringLiteral("brindlemar_oauth_begin_invalid_response"), failure_kind::JSON_DECODE);
    BrokerBegin out;
    out.state = member_token_text(*data, "state");
    out.authorize_url = member_token_text(*data, "authorize_url");
    out.redirect_uri = member_token_text(*data, "redirect_uri");
    // The login cannot go on without these two: the browser needs the URL and the polling needs
    // the state. redirect_uri may stay empty.
    if (out.state.isEmpty() || out.authorize_url.isEmpty())
        throw OAuthError(QStringLiteral("brindlemar_oauth_begin_missing_fields"));
    return out;
}

BrokerFinish broker_finish(const QString& brindlemar_base_url, const QString& state, const QString& code_verifier,
    double timeout_s, const std::atomic<bool>* abort)
{
    const QString base = stripped_base(brindlemar_base_url);
    const QString s = py_strip(state);
    if (base.isEmpty() || s.isEmpty())
        throw std::invalid_argument("brindlemar_oauth_missing_state");
    Json body = Json::object();
    body["state"] = s.toStdString();
    // This is where the broker first sees the verifier; at the beginning it got the hash, against
    // which it can now be checked.
    if (!code_verifier.isEmpty())
        body["code_verifier"] = code_verifier.toStdString();
    const HttpResponse response = broker_post(base + QLatin1String(OAUTH_BROKER_FINISH_PATH), body, timeout_s, abort);
    BrokerFinish out;
    // 202 means that the user has not finished yet. It has to be singled out here, because below
    // 400 any other status is taken as the final answer.
    if (response.status == 202) {
        out.pending = true;
        out.payload = response.body.trimmed().isEmpty() ? Json::object() : response.json();
        return out;
    }
    if (response.status >= 400)
        throw OAuthError(
            QStringLiteral("brindlemar_oauth_finish_failed:%1").arg(response.status), failure_kind::HTTP_STATUS);
    try {
        if (std::optional<Json> data = body_object(response))
            out.payload = std::move(*data);
    } catch (const JsonParseError&) {
        // Not an object: the payload stays empty and the caller finds no tokens in it.
    }
    return out;
}

BrokerPrepared broker_prepare_via_brindlemar(
    const QString& brindlemar_base_url, const QString& scope, const std::atomic<bool>* stop)
{
    // The verifier is returned to the caller and stored nowhere else. It must go to
    // broker_wait_for_token together with the state of this same beginning.
    const QString verifier = generate_pkce_verifier();
    const QString challenge = pkce_challenge_s256(verifier);
    const BrokerBegin begun = broker_begin(brindlemar_base_url, scope, challenge, QStringLiteral("S256"), OAUTH_BROKER_TIMEOUT_S, stop);
    if (begun.state.isEmpty() || begun.authorize_url.isEmpty())
        throw OAuthError(QStringLiteral("brindlemar_oauth_begin_incomplete"));
    return { begun.authorize_url, begun.state, verifier };
}

OAuthResult broker_wait_for_token(const QString& brindlemar_base_url, const QString& state,
    const QString& code_verifier, double timeout_s, const OAuthClock& clock, const std::atomic<bool>* stop)
{
    const auto deadline = clock.now() + to_ms(timeout_s);
    while (clock.now() < deadline) {
        if (stop_requested(stop))
            throw OAuthError(CANCELLED, failure_kind::ABORTED);
        // Each poll has its own time limit, so one begun just before the deadline may end after
        // it, and its tokens still count. A poll that throws ends the whole wait; a pending answer
        // alone leads to another try.
        const BrokerFinish finish
            = broker_finish(brindlemar_base_url, state, code_verifier, OAUTH_BROKER_TIMEOUT_S, stop);
        if (!finish.pending) {
            const OAuthResult result = read_token_answer(finish.payload);
            if (result.access_token.isEmpty() || result.athlete_id.isEmpty())
                throw OAuthError(QStringLiteral("brindlemar_oauth_token_response_incomplete"));
            return result;
        }
        // Slept after a pending answer, so the first poll starts at once. The stop flag is looked
        // at again after this pause.
        clock.sleep(to_ms(OAUTH_BROKER_POLL_INTERVAL_S));
    }
    throw OAuthTimeoutError(QStringLiteral("brindlemar_oauth_timeout"));
}

// ---- The OAuth client -------------------------------------------------------------------------------------

OAuthClientCredentials resolve_oauth_client_credentials() noexcept
{
    // The function is noexcept, so the outer try takes whatever the inner ones let through. The
    // caller then gets what was filled in up to that point, which may be empty.
    OAuthClientCredentials out;
    try {
        try {
            const Json cfg = load_app_config();
            if (const Json* section = find_object(cfg, "intervals")) {
                out.client_id = member_token_text(*section, "oauth_client_id");
                const Json* secret = find_member(*section, "oauth_client_secret");
                out.client_secret = is_truthy(secret) ? decrypt_secret(qtext_of(*secret)) : QString();
            }
        } catch (...) {
            // Also discards an id that was already read when the secret then fails to decrypt, so
            // the environment can supply the pair as a whole.
            out = {};
        }
        const QString env_id = py_strip(qEnvironmentVariable(OAUTH_CLIENT_ID_ENV));
        const QString env_secret = py_strip(qEnvironmentVariable(OAUTH_CLIENT_SECRET_ENV));
        bool from_env = false;
        // The settings win field by field, and the environment fills the gaps: with a stored id
        // but no stored secret, the id stays and just the secret is taken from there.
        if (out.client_id.isEmpty() && !env_id.isEmpty()) {
            out.client_id = env_id;
            from_env = true;
        }
        if (out.client_secret.isEmpty() && !env_secret.isEmpty()) {
            out.client_secret = env_secret;
            from_env = true;
        }
        // Values from the environment are kept for later runs, but not without an id: a secret
        // alone is returned and not stored.
        if (from_env && !out.client_id.isEmpty()) {
            try {
                mutate_app_config([&out](Json& cfg) {
                    Json& section = ensure_object(cfg, "intervals");
                    section["oauth_client_id"] = out.client_id.toStdString();
                    // The secret is stored encrypted, the id as plain text. Without a secret the
                    // stored member is left as it is rather than overwritten with an empty one.
                    if (!out.client_secret.isEmpty())
                        section["oauth_client_secret"] = encrypt_secret(out.client_secret).toStdString();
                });
            } catch (const std::exception& e) {
                // A failed save costs nothing now, since the values in `out` still serve this run;
                // it is logged and the function goes on.
                log_message(
                    QStringLiteral("[oauth] could not store the OAuth client: %1").arg(e.what()), LogLevel::Warning);
            }
        }
    } catch (...) {
    }
    return out;
}

} // namespace bm

/*
 * Sends one HTTP request through libcurl and hands back the whole answer in memory, or throws an
 * error that carries a kind. http_send parses and checks the request before it creates a transfer,
 * then sets up options, authentication, body and headers, runs perform() and fills the response
 * that the callbacks collected. The callbacks share one Transfer on the stack of http_send, and
 * the flags in it decide which error is reported. http_fetch adds the rule that a status of 400 or
 * more is an error. The name lookup hook is the state that calls on different threads share,
 * guarded by a mutex.
 */
#include "core/net/http_client.h"

#include "core/base/app_logger.h"
#include "core/base/version.h"
#include "core/net/tcp_socket.h"

#include <QElapsedTimer>
#include <QFile>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

namespace bm {

namespace {

void ensure_curl_initialised()
{
    // Initialising a function-local static runs once even when several threads arrive together;
    // the others wait for it. A failed start is not tried again.
    static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)done;
}

// Guards the pointer below, not the running of the hook: lookup_hook() copies the pointer under
// the lock and the call happens after it is released, so a slow hook does not block other
// transfers.
std::mutex g_lookup_hook_lock;
std::shared_ptr<const NameLookupHook> g_lookup_hook;

std::shared_ptr<const NameLookupHook> lookup_hook()
{
    std::lock_guard lock(g_lookup_hook_lock);
    return g_lookup_hook;
}

// The context of on_resolver_start. Its own shared_ptr keeps the hook alive through the transfer,
// even if set_name_lookup_hook replaces it meanwhile.
struct LookupCall {
    std::shared_ptr<const NameLookupHook> hook;
    QString host;
};

int on_resolver_start(void*, void*, void* clientp)
{
    const auto* call = static_cast<const LookupCall*>(clientp);
    // libcurl's C code calls this function, and an exception must not unwind through C frames. A
    // hook that throws is therefore ignored, and the 0 below lets the lookup go on; another value
    // would end the transfer.
    try {
        (*call->hook)(call->host);
    } catch (...) {
    }
    return 0;
}

// These deleters tie libcurl's objects to unique_ptr, so an exception from fail() in the middle of
// http_send releases what was built up to that point.
struct CurlUrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

struct CurlEasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct CurlMimeDeleter {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};
struct CurlSlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The parsed address, or nullptr when libcurl's parser refuses it. The same parser decides what is sent, so the
// credential rule and the transfer can never read one address two ways.
CurlUrl parse_url(const QString& url)
{
    CurlUrl handle(curl_url());
    if (!handle)
        return nullptr;
    const QByteArray bytes = url.toUtf8();
    // libcurl reads a C string, so an address with a zero byte would be cut there and a different
    // address checked than the caller gave. With flags 0 an address without a scheme, such as
    // "example.com/x", is refused instead of guessed.
    if (bytes.contains('\0') || curl_url_set(handle.get(), CURLUPART_URL, bytes.constData(), 0) != CURLUE_OK)
        return nullptr;
    return handle;
}

// One part of a parsed address; "" when it has none.
QString url_part(CURLU* handle, CURLUPart part)
{
    char* value = nullptr;
    // libcurl allocates the text, so it is copied into a QString and then released with curl_free.
    // A missing part comes back as an error code, which gives the same empty result as a part that
    // is present but empty; url_has_part tells these two apart.
    if (curl_url_get(handle, part, &value, 0) != CURLUE_OK || !value)
        return {};
    QString text = QString::fromUtf8(value);
    curl_free(value);
    return text;
}

// True also for a part that is present but empty. Calling curl_free with null is harmless, so the
// failed case needs no branch.
bool url_has_part(CURLU* handle, CURLUPart part)
{
    char* value = nullptr;
    const bool has = curl_url_get(handle, part, &value, 0) == CURLUE_OK && value;
    curl_free(value);
    return has;
}

bool is_http_scheme(const QString& scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool may_send_credentials_to(CURLU* handle)
{
    const QString scheme = url_part(handle, CURLUPART_SCHEME).toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && is_loopback_host(url_part(handle, CURLUPART_HOST));
}

QString redact(CURLU* handle)
{
    QString out = url_part(handle, CURLUPART_SCHEME) + QStringLiteral("://") + url_part(handle, CURLUPART_HOST);
    const QString port = url_part(handle, CURLUPART_PORT);
    if (!port.isEmpty())
        out += QLatin1Char(':') + port;
    return out + url_part(handle, CURLUPART_PATH);
}

// A line break in a header would end it and start another one. A zero byte counts too, because the
// header line goes to libcurl as a C string and would be cut there.
bool has_line_break(const QString& text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) || text.contains(QChar(0));
}

bool has_header(const HttpFields& headers, QStringView name)
{
    // Names are trimmed before comparing because http_send also trims them when it sends: "
    // content-type " counts as Content-Type, and no second one is added.
    for (const auto& [n, v] : headers)
        if (QStringView(n).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Serves both the query and the form body. Order and repeated names are kept, and a space becomes
// %20, not a plus: ("a b", "c&d") gives a%20b=c%26d. No fields give an empty result.
QByteArray percent_encoded(const HttpFields& fields)
{
    QByteArray out;
    for (const auto& [name, value] : fields) {
        if (!out.isEmpty())
            out += '&';
        out += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return out;
}

const char* body_kind_name(const HttpBody& body)
{
    // The numbers are positions in the HttpBody variant. Reordering its alternatives needs the
    // same change here, and the compiler will not point it out.
    switch (body.index()) {
    case 1:
        return "json";
    case 2:
        return "form";
    case 3:
        return "multipart";
    case 4:
        return "raw";
    default:
        return "none";
    }
}

// The password or token passes through mask_secret_value before it enters the log line; the user
// name is left out.
QString auth_summary(const HttpAuth& auth)
{
    if (const auto* basic = std::get_if<HttpBasicAuth>(&auth))
        return QStringLiteral("basic ") + mask_secret_value(basic->password);
    if (const auto* bearer = std::get_if<HttpBearerAuth>(&auth))
        return QStringLiteral("bearer ") + mask_secret_value(bearer->token);
    return QStringLiteral("none");
}

QString headers_summary(const HttpFields& headers)
{
    QStringList parts;
    for (const auto& [name, value] : headers)
        parts << name + QStringLiteral(": ") + mask_header_value(name, value);
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

void log_debug(const QString& line) { log_message(line, LogLevel::Debug); }

// Logs the failure, then throws. Since it does not return, http_send can use the address and the
// handle after its checks without testing them again.
[[noreturn]] void fail(const char* kind, const QString& text, const QString& method, const QString& where)
{
    log_debug(QStringLiteral("HTTP %1 %2 failed: %3: %4").arg(method, where, QLatin1String(kind), text));
    throw HttpTransportError(kind, ss(text));
}

// What one transfer collects, shared with libcurl's callbacks.
struct Transfer {
    const HttpRequest* request = nullptr;
    HttpResponse response;
    bool cap_exceeded = false;
    bool aborted = false;
};

// Returning a count other than the one received makes libcurl stop with a write error. That code
// does not tell a size limit from an abort, so the flag is set first and http_send reads it before
// the code.
size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->request->abort && t->request->abort->load()) {
        t->aborted = true;
        return 0;
    }
    // A negative limit means none. With a limit of 100 and 90 bytes held, 10 more are accepted and
    // 11 are refused. The check comes before the append, so the body does not grow past the limit.
    if (t->request->max_body_bytes >= 0 && t->response.body.size() + qint64(n) > t->request->max_body_bytes) {
        t->cap_exceeded = true;
        return 0;
    }
    t->response.body.append(data, qsizetype(n));
    return n;
}

// libcurl calls this once per header line, including the status line and the blank line at the
// end. The blank line has no colon and is dropped.
size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    const QByteArray line = QByteArray(data, qsizetype(n)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new answer begins (after a redirect or an interim answer): only the last one counts.
        t->response.headers.clear();
        // The reason is what follows the second space: "HTTP/1.1 404 Not Found" has spaces at 8
        // and 12 and gives "Not Found". "HTTP/2 200" has one space, so the reason is empty.
        const qsizetype first = line.indexOf(' ');
        const qsizetype second = first < 0 ? -1 : line.indexOf(' ', first + 1);
        t->response.reason = second < 0 ? QString() : QString::fromLatin1(line.mid(second + 1)).trimmed();
        return n;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon > 0)
        t->response.headers.append(
            { QString::fromLatin1(line.left(colon)).trimmed(), QString::fromUtf8(line.mid(colon + 1)).trimmed() });
    return n;
}

// A nonzero return ends the transfer with CURLE_ABORTED_BY_CALLBACK. This catches an abort while
// no body data arrives, when on_body is not called.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* t = static_cast<Transfer*>(user);
    if (t->request->abort && t->request->abort->load()) {
        t->aborted = true;
        return 1;
    }
    return 0;
}

// Groups libcurl's codes into the kinds callers can test. A write error caused by on_body would
// land in the default, which is why http_send looks at the flags of Transfer before it asks here.
const char* kind_of(CURLcode code)
{
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return failure_kind::TIMEOUT;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_WEIRD_SERVER_REPLY:
        return failure_kind::CONNECTION;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
        return failure_kind::TLS;
    case CURLE_FILESIZE_EXCEEDED:
        return failure_kind::BODY_TOO_LARGE;
    case CURLE_ABORTED_BY_CALLBACK:
        return failure_kind::ABORTED;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return failure_kind::INVALID_URL;
    case CURLE_TOO_MANY_REDIRECTS:
        return failure_kind::TOO_MANY_REDIRECTS;
    default:
        return failure_kind::REQUEST;
    }
}

std::string utf8(const QString& text) { return text.toStdString(); }

// The transfer in libcurl's multi interface, so that a set abort flag ends a waiting call within one short poll
// instead of at the next progress callback (libcurl calls that about once a second while a peer is silent).
CURLcode perform(CURL* c, const std::atomic<bool>* abort, Transfer& transfer)
{
    // Without an abort flag nothing has to interrupt the wait, so the plain blocking call is
    // enough.
    if (!abort)
        return curl_easy_perform(c);
    struct MultiDeleter {
        CURL* easy;
        void operator()(CURLM* m) const
        {
            // The easy handle belongs to http_send and outlives this function, so it is detached
            // before the multi handle is destroyed. This runs on each way out, including the early
            // returns.
            curl_multi_remove_handle(m, easy);
            curl_multi_cleanup(m);
        }
    };
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init(), MultiDeleter { c });
    if (!multi || curl_multi_add_handle(multi.get(), c) != CURLM_OK)
        return CURLE_FAILED_INIT;
    constexpr int ABORT_POLL_MS = 50;
    int running = 1;
    while (running) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK)
            return CURLE_FAILED_INIT;
        // Checked before the abort flag: a transfer that has just finished keeps its result even
        // when the flag was set at the same moment.
        if (!running)
            break;
        if (abort->load()) {
            transfer.aborted = true;
            return CURLE_ABORTED_BY_CALLBACK;
        }
        // Waits until a socket is ready or 50 ms have passed, so the flag is looked at again soon
        // even when the peer is silent.
        if (curl_multi_poll(multi.get(), nullptr, 0, ABORT_POLL_MS, nullptr) != CURLM_OK)
            return CURLE_FAILED_INIT;
    }
    int queued = 0;
    // curl_multi_perform reports on the multi handle itself; the result of the transfer comes as a
    // message. If there is none, the call counts as failed and not as a success.
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued))
        if (message->msg == CURLMSG_DONE && message->easy_handle == c)
            return message->data.result;
    return CURLE_FAILED_INIT;
}

} // namespace

// ---- Response -------------------------------------------------------------------------------------------

QString HttpResponse::header(QStringView name) const
{
    // Returns the first match when a header is repeated, and an empty string when it is absent;
    // has_header tells absent from empty. Names were already trimmed in on_header.
    for (const auto& [n, v] : headers)
        if (QStringView(n).compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return {};
}

// The bm:: prefix is needed: inside the class, the plain name finds this member and hides the free
// function.
bool HttpResponse::has_header(QStringView name) const { return bm::has_header(headers, name); }

Json HttpResponse::json() const { return parse_json(std::string_view(body.constData(), size_t(body.size()))); }

void HttpResponse::raise_for_status() const
{
    // Answers below 400 pass, including a 3xx that was not followed.
    if (status >= 400)
        throw HttpStatusError(*this);
}

namespace {
std::string status_text(const HttpResponse& r)
{
    std::string text = std::to_string(r.status) + (r.status >= 500 ? " Server Error" : " Client Error");
    if (!r.reason.isEmpty())
        text += ": " + utf8(r.reason);
    return text + " for url: " + utf8(redact_url(r.url));
}
} // namespace

// The base class is initialised before the member, so status_text reads the response before it is
// moved into m_response.
HttpStatusError::HttpStatusError(HttpResponse response)
    : HttpError(failure_kind::HTTP_STATUS, status_text(response))
    , m_response(std::move(response))
{
}

// ---- Rules ----------------------------------------------------------------------------------------------

bool is_loopback_host(const QString& host)
{
    QString h = host.trimmed().toLower();
    // libcurl returns an IPv6 host in brackets, which the address parser should not see: "[::1]"
    // becomes "::1".
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']')))
        h = h.mid(1, h.size() - 2);
    if (h == QLatin1String("localhost"))
        return true;
    const std::optional<IpAddress> address = IpAddress::parse(h);
    return address && address->is_loopback();
}

bool may_send_credentials(const QString& url)
{
    // An address that cannot be parsed gives false.
    const CurlUrl handle = parse_url(url);
    return handle && may_send_credentials_to(handle.get());
}

// Basic authentication counts even with empty fields, while a bearer without a token does not, in
// line with http_send, which sends none then. A user or password inside the address counts because
// libcurl turns it into an Authorization header.
bool request_has_credentials(const HttpRequest& request)
{
    if (std::holds_alternative<HttpBasicAuth>(request.auth))
        return true;
    if (const auto* bearer = std::get_if<HttpBearerAuth>(&request.auth); bearer && !bearer->token.isEmpty())
        return true;
    for (const auto& [name, value] : request.headers)
        if (is_secret_header(name))
            return true;
    const CurlUrl handle = parse_url(request.url);
    return handle && (url_has_part(handle.get(), CURLUPART_USER) || url_has_part(handle.get(), CURLUPART_PASSWORD));
}

void set_name_lookup_hook(NameLookupHook hook)
{
    std::lock_guard lock(g_lookup_hook_lock);
    // An empty hook is stored as a null pointer, so a transfer needs to test the pointer alone.
    // Transfers already running keep the hook they started with.
    g_lookup_hook = hook ? std::make_shared<const NameLookupHook>(std::move(hook)) : nullptr;
}

QString redact_url(const QString& url)
{
    const CurlUrl handle = parse_url(url);
    // A refused address is replaced by a fixed text and not echoed, since it may hold a password
    // that could not be located.
    return handle ? redact(handle.get()) : QStringLiteral("<invalid url>");
}

// ---- Calls ----------------------------------------------------------------------------------------------

HttpResponse http_send(const HttpRequest& request)
{
    ensure_curl_initialised();
    const QString method = request.method.trimmed().toUpper();

    const CurlUrl url = parse_url(request.url);
    const QString where = url ? redact(url.get()) : QStringLiteral("<invalid url>");
    if (!url || !is_http_scheme(url_part(url.get(), CURLUPART_SCHEME).toLower()))
        fail(failure_kind::INVALID_URL, QStringLiteral("not an http or https address"), method, where);
    // all_of is true for an empty range, so emptiness is tested separately. Trimming and upper
    // case come first: " get" is accepted as GET, while "M-SEARCH" is refused for its hyphen.
    if (method.isEmpty() || !std::all_of(method.begin(), method.end(), [](QChar c) { return c >= u'A' && c <= u'Z'; }))
        fail(failure_kind::REQUEST, QStringLiteral("invalid method"), method, where);
    // Runs before any header is built. The error quotes at most 40 characters of the name and
    // leaves the value out, as it may be a secret.
    for (const auto& [name, value] : request.headers)
        if (name.trimmed().isEmpty() || name.contains(QLatin1Char(':')) || has_line_break(name)
            || has_line_break(value))
            fail(failure_kind::REQUEST, QStringLiteral("invalid header %1").arg(name.left(40)), method, where);
    // This must stay ahead of the transfer setup: once libcurl has the credentials, no later step
    // compares them with the scheme and host.
    if (request_has_credentials(request) && !may_send_credentials_to(url.get()))
        fail(failure_kind::INSECURE_CREDENTIALS,
            QStringLiteral("credentials are sent only over https or to this machine; refused for %1").arg(where),
            method, where);
    if (request.abort && request.abort->load())
        fail(failure_kind::ABORTED, QStringLiteral("aborted before sending"), method, where);
    if (!request.query.isEmpty()) {
        const QByteArray q = percent_encoded(request.query);
        // Appends to a query already in the address: "x=1" and "a=2" give "x=1&a=2". The text is
        // already percent-encoded, so libcurl is not asked to encode it again, which would turn
        // %20 into %2520.
        curl_url_set(url.get(), CURLUPART_QUERY, q.constData(), CURLU_APPENDQUERY);
    }

    std::unique_ptr<CURL, CurlEasyDeleter> curl(curl_easy_init());
    if (!curl)
        fail(failure_kind::REQUEST, QStringLiteral("libcurl could not start a transfer"), method, where);
    CURL* c = curl.get();
    Transfer transfer;
    transfer.request = &request;
    char error_buffer[CURL_ERROR_SIZE] = {};

    // libcurl uses this handle itself, so the address that passed the checks is the one requested.
    // It must stay alive until the transfer ends.
    curl_easy_setopt(c, CURLOPT_CURLU, url.get());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    // Keeps libcurl from using signals for timeouts, which would be unsafe in a process with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect never downgrades an https call: a body that carries a token would follow it in clear.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR,
        url_part(url.get(), CURLUPART_SCHEME).toLower() == QLatin1String("https") ? "https" : "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, long(HTTP_MAX_REDIRECTS));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string ca_file = utf8(request.ca_file);
    if (!ca_file.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
    // libcurl reads 0 as no total limit, so zero or negative timeouts become 1 ms and fail quickly
    // instead of waiting forever.
    const long timeout_ms = long(std::max<std::chrono::milliseconds::rep>(1, request.timeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    // Lets libcurl refuse an answer early from its announced size. libcurl takes 0 as no limit
    // here, so on_body is what enforces a limit of 0, as well as answers that announce no size.
    if (request.max_body_bytes >= 0)
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(request.max_body_bytes));
    const std::string user_agent = "Brindlemar/" + utf8(compiled_build_record().version);
    curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
    // Loopback peers are never reached through a proxy from the environment.
    if (is_loopback_host(url_part(url.get(), CURLUPART_HOST)))
        curl_easy_setopt(c, CURLOPT_PROXY, "");

    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    // libcurl's default turns progress calls off; without this, on_progress would not run.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    // libcurl keeps the address of this object, so it has to live until perform() returns. The
    // hook is taken once, and a change during the transfer applies to the next call.
    LookupCall lookup { lookup_hook(), url_part(url.get(), CURLUPART_HOST) };
    if (lookup.hook) {
        curl_easy_setopt(c, CURLOPT_RESOLVER_START_FUNCTION, on_resolver_start);
        curl_easy_setopt(c, CURLOPT_RESOLVER_START_DATA, &lookup);
    }

    // Authentication.
    std::string user, password, token;
    if (const auto* basic = std::get_if<HttpBasicAuth>(&request.auth)) {
        user = utf8(basic->user);
        password = utf8(basic->password);
        // With a single method allowed, libcurl sends the credentials in the first request and
        // does not wait for a challenge.
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
        curl_easy_setopt(c, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str());
    } else if (const auto* bearer = std::get_if<HttpBearerAuth>(&request.auth); bearer && !bearer->token.isEmpty()) {
        token = utf8(bearer->token);
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, long(CURLAUTH_BEARER));
        curl_easy_setopt(c, CURLOPT_XOAUTH2_BEARER, token.c_str());
    }

    // Headers and body.
    HttpFields headers = request.headers;
    // libcurl does not copy the data given as POSTFIELDS, so this buffer must stay alive and
    // unchanged until the transfer is over.
    QByteArray payload;
    std::unique_ptr<curl_mime, CurlMimeDeleter> mime;
    bool has_body = true;
    if (const auto* json = std::get_if<HttpJsonBody>(&request.body)) {
        payload = QByteArray::fromStdString(dump_compact(json->value));
        // A Content-Type set by the caller wins, here and in the form and raw cases.
        if (!bm::has_header(headers, u"Content-Type"))
            headers.append({ QStringLiteral("Content-Type"), QStringLiteral("application/json") });
    } else if (const auto* form = std::get_if<HttpFormBody>(&request.body)) {
        payload = percent_encoded(form->fields);
        if (!bm::has_header(headers, u"Content-Type"))
            headers.append({ QStringLiteral("Content-Type"), QStringLiteral("application/x-www-form-urlencoded") });
    } else if (const auto* raw = std::get_if<HttpRawBody>(&request.body)) {
        payload = raw->data;
        if (!raw->content_type.isEmpty() && !bm::has_header(headers, u"Content-Type"))
            headers.append({ QStringLiteral("Content-Type"), raw->content_type });
    } else if (const auto* multipart = std::get_if<HttpMultipartBody>(&request.body)) {
        // The parts belong to this object and go with it. libcurl copies the strings given to a
        // part, so the temporaries below may end with their statement.
        mime.reset(curl_mime_init(c));
        for (const HttpPart& p : multipart->parts) {
            curl_mimepart* part = curl_mime_addpart(mime.get());
            curl_mime_name(part, utf8(p.name).c_str());
            if (!p.file_path.isEmpty()) {
                // The file's content is read during the transfer, not here; this step finds a file
                // that cannot be opened before anything is sent.
                if (curl_mime_filedata(part, QFile::encodeName(p.file_path).constData()) != CURLE_OK)
                    fail(failure_kind::REQUEST, QStringLiteral("file part %1 cannot be read").arg(p.name), method,
                        where);
            } else {
                curl_mime_data(part, p.data.constData(), size_t(p.data.size()));
            }
            // Must follow curl_mime_filedata, which sets the sent file name to the base name of
            // the path; set earlier, this name would be overwritten.
            if (!p.filename.isEmpty())
                curl_mime_filename(part, utf8(p.filename).c_str());
            if (!p.content_type.isEmpty())
                curl_mime_type(part, utf8(p.content_type).c_str());
        }
        curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
    } else {
        has_body = false;
    }
    if (has_body && !mime) {
        // The size is given explicitly because the payload may hold zero bytes, and libcurl would
        // otherwise measure it as a C string.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(payload.size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload.constData());
    }
    // POSTFIELDS and MIMEPOST make a POST; other methods with a body keep it and name themselves.
    if (method == QLatin1String("HEAD")) {
        // Tells libcurl to expect no body. With just the method name changed, it would wait for
        // the bytes that Content-Length announces.
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (method == QLatin1String("GET") && !has_body) {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (method == QLatin1String("POST")) {
        if (!has_body) {
            // A POST without a body is sent with length 0. Without these options libcurl would try
            // to read the body from its read callback.
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
        }
    } else {
        // Changes the method name and nothing else, so a GET with a body also comes here and keeps
        // both.
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, utf8(method).c_str());
    }
    std::unique_ptr<curl_slist, CurlSlistDeleter> header_list;
    auto add_header = [&header_list](const std::string& line) {
        // Appending to a non-empty list returns the same head, so release() comes before reset(),
        // which would otherwise free the list it is about to hold. On null the old list is
        // untouched and still owned.
        if (curl_slist* next = curl_slist_append(header_list.get(), line.c_str())) {
            header_list.release();
            header_list.reset(next);
        }
    };
    // "Name;" is libcurl's form for a header with an empty value; "Name:" would remove the header
    // instead.
    for (const auto& [name, value] : headers)
        add_header(utf8(name.trimmed()) + (value.isEmpty() ? ";" : ": " + utf8(value)));
    if (has_body)
        add_header("Expect:"); // no 100-continue round trip before large bodies
    // libcurl keeps the pointer and does not copy the list, so header_list must outlive perform().
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());

    // Logs the number of query fields but not their content, and masked headers and
    // authentication. A multipart body shows 0 bytes because its data is in mime and not in
    // payload.
    log_debug(QStringLiteral("HTTP %1 %2 query=%3 headers=%4 auth=%5 body=%6 (%7 bytes)")
                  .arg(method, where, QString::number(request.query.size()), headers_summary(headers),
                      auth_summary(request.auth), QLatin1String(body_kind_name(request.body)),
                      QString::number(payload.size())));

    QElapsedTimer clock;
    clock.start();
    const CURLcode code = perform(c, request.abort, transfer);
    if (code != CURLE_OK) {
        // The flags come before the code: a body over the limit arrives as a write error, which
        // kind_of would call a plain request failure.
        const char* kind = transfer.cap_exceeded ? failure_kind::BODY_TOO_LARGE
            : transfer.aborted                   ? failure_kind::ABORTED
                                                 : kind_of(code);
        // libcurl's own message is the most precise, but it can be empty; the general text for the
        // code then takes its place.
        QString text = QString::fromUtf8(error_buffer).trimmed();
        if (transfer.cap_exceeded || code == CURLE_FILESIZE_EXCEEDED)
            text = QStringLiteral("the answer is larger than %1 bytes").arg(request.max_body_bytes);
        else if (transfer.aborted)
            text = QStringLiteral("aborted");
        else if (text.isEmpty())
            text = QString::fromUtf8(curl_easy_strerror(code));
        fail(kind, text + QStringLiteral(" (") + where + QLatin1Char(')'), method, where);
    }

    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // The string belongs to the easy handle, so it is copied and not freed. After redirects it is
    // the last address, not the requested one.
    char* effective = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
    transfer.response.status = int(status);
    transfer.response.url = effective ? QString::fromUtf8(effective) : request.url;
    log_debug(QStringLiteral("HTTP %1 %2 -> %3 (%4 bytes, %5 ms)")
                  .arg(method, where, QString::number(status), QString::number(transfer.response.body.size()),
                      QString::number(clock.elapsed())));
    // A member of a local object is not moved by itself on return; without std::move the whole
    // body would be copied.
    return std::move(transfer.response);
}

// http_send returns a 404 or 500 like any other answer; here it throws HttpStatusError, which
// carries the full response.
HttpResponse http_fetch(const HttpRequest& request)
{
    HttpResponse response = http_send(request);
    response.raise_for_status();
    return response;
}

} // namespace bm

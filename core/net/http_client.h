// The one HTTP module of the program: blocking calls over libcurl's easy interface, usable from any thread and
// before any application object exists (it needs no event loop).
//
// Rules every call keeps:
// - TLS certificates and host names are always verified (a test may name its own CA file; nothing turns it off).
// - Credentials (Basic or Bearer auth, an Authorization, Proxy-Authorization or Cookie header, user info in the
//   address) go only to https addresses or to this machine (127.0.0.0/8, ::1, localhost); any other address is
//   refused before a connection is made.
// - The answer's body is capped per call; an abort flag stops a running call.
// - Log lines show the method, the address without user info and query, masked headers, sizes, status and
//   duration; never a key, a token or a body.
#pragma once

#include "core/base/failure_kinds.h"
#include "core/base/json_text.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringView>

#include <atomic>
#include <chrono>
#include <functional>
#include <variant>

namespace bm {

// No answer of a call grows beyond this unless the call says otherwise.
inline constexpr qint64 HTTP_DEFAULT_MAX_BODY_BYTES = 64LL * 1024 * 1024;
// The cap of downloads from outside addresses (avatars and other images).
inline constexpr qint64 HTTP_DOWNLOAD_MAX_BODY_BYTES = 5LL * 1024 * 1024;
inline constexpr std::chrono::milliseconds HTTP_DEFAULT_TIMEOUT { 30000 };
// Redirects a call follows at most.
inline constexpr int HTTP_MAX_REDIRECTS = 10;

// Name-value pairs in their order (query parameters, form fields, headers); a name may repeat.
using HttpFields = QList<QPair<QString, QString>>;

// ---- Authentication -------------------------------------------------------------------------------------

// HTTP Basic (RFC 7617): user and password, UTF-8; an empty password is sent as such ("user:").
struct HttpBasicAuth {
    QString user;
    QString password;
};
// "Authorization: Bearer <token>" (RFC 6750); an empty token sends no header.
struct HttpBearerAuth {
    QString token;
};
using HttpAuth = std::variant<std::monostate, HttpBasicAuth, HttpBearerAuth>;

// ---- Bodies ---------------------------------------------------------------------------------------------

// Sent compact as "application/json" (unless the request names another Content-Type).
struct HttpJsonBody {
    Json value;
};
// "application/x-www-form-urlencoded", fields percent-encoded in their order.
struct HttpFormBody {
    HttpFields fields;
};
// One part of a multipart/form-data body: a plain field, or a file part from memory or from disk.
struct HttpPart {
    QString name;
    QByteArray data; // the content, unless `file_path` is set
    QString file_path; // a file read during the transfer; `filename` defaults to its base name
    QString filename; // the part's file name; empty for a plain field from memory
    QString content_type; // empty: libcurl's default
};
struct HttpMultipartBody {
    QList<HttpPart> parts;
};
// Bytes as they stand, with their Content-Type (none when empty).
struct HttpRawBody {
    QByteArray data;
    QString content_type;
};
using HttpBody = std::variant<std::monostate, HttpJsonBody, HttpFormBody, HttpMultipartBody, HttpRawBody>;

// ---- Request and response -------------------------------------------------------------------------------

struct HttpRequest {
    QString method = QStringLiteral("GET"); // any case; sent upper-cased
    QString url; // http or https
    HttpFields query; // appended to the address's own query, percent-encoded
    HttpFields headers;
    HttpBody body;
    HttpAuth auth;
    std::chrono::milliseconds timeout = HTTP_DEFAULT_TIMEOUT; // the whole call, connecting included
    qint64 max_body_bytes = HTTP_DEFAULT_MAX_BODY_BYTES; // the answer's body; a larger one fails the call
    const std::atomic<bool>* abort = nullptr; // when it turns true the call stops with AbortedError
    QString ca_file; // PEM certificates trusted in place of the system's (tests); verification stays on
    bool follow_redirects = true; // credentials are dropped when a redirect leaves the host
};

struct HttpResponse {
    int status = 0;
    QString reason; // the status line's phrase (empty over HTTP/2)
    QString url; // the address that answered, after redirects
    HttpFields headers; // of the final answer, in order
    QByteArray body;

    // The first header of that name, any case; "" when absent.
    QString header(QStringView name) const;
    bool has_header(QStringView name) const;
    QString content_type() const { return header(u"Content-Type"); }
    QString text() const { return QString::fromUtf8(body); }
    // The body parsed as JSON; throws JsonParseError.
    Json json() const;
    // Throws HttpStatusError for a status of 400 or above.
    void raise_for_status() const;
};

// ---- Failures -------------------------------------------------------------------------------------------

class HttpError : public KindedError {
public:
    using KindedError::KindedError;
};

// An answer with a status of 400 or above; it carries the whole answer.
class HttpStatusError : public HttpError {
public:
    explicit HttpStatusError(HttpResponse response);
    int status() const noexcept { return m_response.status; }
    const HttpFields& headers() const noexcept { return m_response.headers; }
    const QByteArray& body() const noexcept { return m_response.body; }
    const HttpResponse& response() const noexcept { return m_response; }

private:
    HttpResponse m_response;
};

// No answer came: the kind (failure_kind::TIMEOUT, CONNECTION, TLS, INSECURE_CREDENTIALS, BODY_TOO_LARGE,
// ABORTED, INVALID_URL, TOO_MANY_REDIRECTS, REQUEST) says why, the text says what happened.
class HttpTransportError : public HttpError {
public:
    using HttpError::HttpError;
};

// ---- Calls ----------------------------------------------------------------------------------------------

// Sends the request and returns the answer whatever its status. Throws HttpTransportError when no complete
// answer came.
HttpResponse http_send(const HttpRequest& request);

// http_send, then raise_for_status.
HttpResponse http_fetch(const HttpRequest& request);

// Tests: called on the calling thread each time a call starts a name lookup, with the host. A hook that
// blocks stands for a resolver that cannot be interrupted (the abort flag is not seen meanwhile). An empty hook
// removes it.
using NameLookupHook = std::function<void(const QString& host)>;
void set_name_lookup_hook(NameLookupHook hook);

// ---- Rules, for callers and tests -----------------------------------------------------------------------

// True when the request carries credentials (see the rules at the top).
bool request_has_credentials(const HttpRequest& request);
// True when credentials may go to `url`: https, or http to a loopback host.
bool may_send_credentials(const QString& url);
// "localhost", an address of 127.0.0.0/8 or ::1 (brackets allowed).
bool is_loopback_host(const QString& host);
// The address as logs show it: scheme, host, port and path, without user info, query or fragment;
// "<invalid url>" when it does not parse.
QString redact_url(const QString& url);

} // namespace bm

// The one set of failure kind names of the program. A failure shown to a user or written to the log reads
// "{Kind}: {text}"; every module that raises a failure of the network or the mail takes its kind from here, so
// the same cause has the same name everywhere.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace bm {

namespace failure_kind {
// An HTTP answer with a status of 400 or above.
inline constexpr const char* HTTP_STATUS = "HttpStatusError";
// The call took longer than its time-out.
inline constexpr const char* TIMEOUT = "TimeoutError";
// No connection (refused, unreachable, name not resolved) or a connection lost before the answer was complete.
inline constexpr const char* CONNECTION = "ConnectionError";
// The peer's certificate or the TLS handshake failed.
inline constexpr const char* TLS = "TlsError";
// Credentials were about to travel unencrypted to a host that is not this machine; nothing was sent.
inline constexpr const char* INSECURE_CREDENTIALS = "InsecureCredentialsError";
// The answer's body grew beyond the call's cap.
inline constexpr const char* BODY_TOO_LARGE = "BodyTooLargeError";
// The caller asked the call to stop.
inline constexpr const char* ABORTED = "AbortedError";
// The address cannot be used (malformed, or a scheme other than http and https).
inline constexpr const char* INVALID_URL = "InvalidUrlError";
// More redirects than a call follows.
inline constexpr const char* TOO_MANY_REDIRECTS = "TooManyRedirectsError";
// A body that should be JSON is not.
inline constexpr const char* JSON_DECODE = "JsonDecodeError";
// Any other failure of a request.
inline constexpr const char* REQUEST = "RequestError";
// Mail: the server refused the login, refused every recipient, or answered otherwise unexpectedly; an input file
// is missing, or an input cannot be used. (The mailer's own names, MailFailureKind, are the same texts.)
inline constexpr const char* AUTH = "AuthError";
inline constexpr const char* RECIPIENTS_REFUSED = "RecipientsRefused";
inline constexpr const char* SMTP = "SmtpError";
inline constexpr const char* FILE_NOT_FOUND = "FileNotFound";
inline constexpr const char* INVALID_INPUT = "InvalidInput";
// A failure that names no kind of its own.
inline constexpr const char* GENERIC = "Error";
} // namespace failure_kind

// A failure that carries its kind name; `what()` is the text without the kind.
class KindedError : public std::runtime_error {
public:
    KindedError(const char* kind, const std::string& text)
        : std::runtime_error(text)
        , m_kind(kind)
    {
    }
    const char* kind() const noexcept { return m_kind; }

private:
    const char* m_kind;
};

// The kind name of any failure: a KindedError's own, JsonDecodeError for a JSON parse failure, else "Error".
std::string failure_kind_of(const std::exception& e) noexcept;

// "{Kind}: {text}" of a failure.
std::string failure_line(const std::exception& e);

} // namespace bm

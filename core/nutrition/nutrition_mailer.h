// The nutrition mail over the user's own SMTP server: the template renderer, the sender (libcurl SMTP with a
// MIME body built by curl_mime) and the texts its failures show to the user.
#pragma once

#include "core/base/json_text.h"
#include "core/base/utils.h"

#include <QString>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>

namespace bm {

// ---- Failures ------------------------------------------------------------------------------------------

// What went wrong, by the names failure lines write ("SMTP send failed: TimeoutError: ...").
enum class MailFailureKind {
    ConnectionError,
    TimeoutError,
    TlsError,
    AuthError,
    RecipientsRefused,
    SmtpError,
    FileNotFound,
    InvalidInput,
};

// "ConnectionError", "TimeoutError", ...
QString mail_failure_kind_name(MailFailureKind kind);

// A failed render or send. `what()` is the text the user is shown (through nutrition_mail_error_text): a
// dotted code for a check ("smtp.host_missing", "pdf.not_found:" + path), else the failure's own words.
class MailError : public std::runtime_error {
public:
    MailError(MailFailureKind kind, const QString& message);
    MailFailureKind kind() const noexcept { return m_kind; }

private:
    MailFailureKind m_kind;
};

// ---- Templates -----------------------------------------------------------------------------------------

struct RenderedTemplate {
    QString subject; // from an optional first line "SUBJECT: ...", stripped; "" without one
    QString body;
};

// Renders template text: lines split at LF, CR LF or CR; an optional first line of blanks, "SUBJECT:" in any
// case, blanks and the subject; the other lines joined by LF (no final break). Every "{{ key }}" (key of ASCII
// letters, digits and "_") in the body, then in the subject, is replaced in one pass by its value, "" for a
// key the map lacks; inserted values are never scanned again and nothing is escaped.
RenderedTemplate render_template_text(const QString& text, const NamedValues& values);

// The same for a template file, read whole as strict UTF-8 (a leading byte-order mark is skipped). Throws
// MailError: FileNotFound when the file is missing or unreadable, InvalidInput when it is not UTF-8.
RenderedTemplate render_template_with_subject(const QString& path, const NamedValues& values);

// ---- Sending -------------------------------------------------------------------------------------------

inline constexpr int SMTP_DEFAULT_PORT = 587;
inline constexpr int SMTP_DEFAULT_TIMEOUT_S = 25;
inline constexpr const char* MAIL_LOGO_CONTENT_ID = "brindlemar_logo";
// The Subject of a mail whose subject is empty.
inline constexpr const char* NUTRITION_MAIL_DEFAULT_SUBJECT = "Ernährungsplan";

// The settings section `smtp` as the sender reads it.
struct SmtpSettings {
    QString host; // stripped
    int port = SMTP_DEFAULT_PORT; // missing, 0 or "" give 587
    QString user; // stripped; "" means no login
    QString password; // as stored
    bool use_tls = true; // STARTTLS, mandatory once asked for
    bool use_ssl = false; // implicit TLS; wins over use_tls
    QString from; // stripped `from`, else the user
    int timeout_s = SMTP_DEFAULT_TIMEOUT_S; // per operation; missing or 0 give 25
};

// Reads the section (anything but an object counts as empty). Throws MailError InvalidInput for a port or
// time-out that is no whole number, a port outside 1..65535 or a negative time-out.
SmtpSettings read_smtp_settings(const Json& smtp);

// The arguments of one send, by name.
struct SmtpMailOptions {
    Json smtp = Json::object(); // the settings section `smtp`
    QString to;
    QString subject; // "" sends the Subject "Ernährungsplan"
    QString html_body;
    QString text_body;
    QString pdf_path;
    QString logo_path; // optional; an unreadable logo is left out
    QString logo_content_id = QString::fromLatin1(MAIL_LOGO_CONTENT_ID);
    // Set from another thread to end the send early (checked by libcurl's progress callback).
    const std::atomic<bool>* stop = nullptr;
    // Tests only: the CA bundle that verifies the server in place of the system's roots.
    QString ca_file;
};

// Sends one mail: multipart/mixed of (multipart/related of (multipart/alternative of text, HTML), the inline
// logo) and the PDF attachment, from the sender to the one recipient. Checks first, before connecting, in
// this order: "smtp.host_missing", "smtp.to_missing", "smtp.to_invalid", "smtp.from_missing",
// "smtp.from_invalid", "pdf.not_found:" + path, "smtp.login_requires_tls" (a login never travels in clear).
// Logs its steps without the password and without any address. Throws MailError on every failure.
void send_email_with_pdf(const SmtpMailOptions& options);

// ---- Texts shown to the user ---------------------------------------------------------------------------

// A translation lookup: the table's text for `key`, else `fallback`, formatted with `values`.
using MailTextLookup = std::function<QString(const QString& key, const QString& fallback, const NamedValues& values)>;

// The text of a failed nutrition mail, from the failure's message (stripped): "" for none; the SMTP check codes
// and every "brindlemar." code through the key "error." + code (the code as fallback); "pdf.not_found:" + path
// through "error.pdf.not_found" with {path}; anything else as it stands. Without a lookup the fallbacks serve.
QString nutrition_mail_error_text(const QString& message, const MailTextLookup& lookup);

} // namespace bm

/*
 * Renders mail templates and sends one mail with a PDF attachment through libcurl, turning
 * failures into MailError values and their messages into display text. A send reads and checks its
 * settings first, loads the PDF and the optional logo into memory, then builds the MIME tree and
 * runs the conversation in one blocking call. During that call libcurl's trace and progress
 * callbacks feed a small record of the last command and reply. That record decides both whether
 * the send is cut short and which kind of failure is reported. Check failures travel as dotted
 * codes in the exception text, which the last function maps back to translation keys.
 */
#include "core/nutrition/nutrition_mailer.h"

#include "core/base/failure_kinds.h"

#include "core/base/app_logger.h"

#include <QByteArrayView>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

#include <curl/curl.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>

namespace bm {

namespace {

// These codes are thrown as the MailError text and compared as whole strings in
// nutrition_mail_error_text, which also builds the translation key from them
// ("error.smtp.host_missing"). A changed or added code must therefore be carried into the list
// there and into the translations.
const QString CODE_HOST_MISSING = QStringLiteral("smtp.host_missing");
const QString CODE_TO_MISSING = QStringLiteral("smtp.to_missing");
const QString CODE_TO_INVALID = QStringLiteral("smtp.to_invalid");
const QString CODE_FROM_MISSING = QStringLiteral("smtp.from_missing");
const QString CODE_FROM_INVALID = QStringLiteral("smtp.from_invalid");
const QString CODE_LOGIN_REQUIRES_TLS = QStringLiteral("smtp.login_requires_tls");
// The closing colon is part of the prefix: nutrition_mail_error_text takes the path to be
// everything after the first colon.
const QString PDF_NOT_FOUND_PREFIX = QStringLiteral("pdf.not_found:");

// The host names of the iCloud mail service, which only answers on 587 and 465.
const QStringList ICLOUD_SMTP_HOSTS { QStringLiteral("smtp.mail.me.com"), QStringLiteral("smtp.me.com") };

// Plain words and not a code, so nutrition_mail_error_text passes it on unchanged.
const QString AUTH_NOT_OFFERED = QStringLiteral("SMTP AUTH extension not supported by server");

// ---- Settings ------------------------------------------------------------------------------------------

// str(value or "") of a member.
QString setting_text(const Json& smtp, std::string_view key)
{
    // A missing member arrives here as a null pointer, so the dereference depends on is_truthy
    // being false for it.
    const Json* value = find_member(smtp, key);
    return is_truthy(value) ? qtext_of(*value) : QString();
}

// A whole number of a member; `fallback` for a missing, empty or zero value; std::nullopt for anything that
// is no whole number (a fraction is cut towards zero, as a number's integer part).
std::optional<long long> setting_whole(const Json& smtp, std::string_view key, long long fallback)
{
    const Json* value = find_member(smtp, key);
    if (!is_truthy(value))
        return fallback;
    // Stays empty for each type not handled below, such as an array or the value true, which the
    // callers then report as invalid.
    std::optional<long long> whole;
    if (value->is_number_integer()) {
        // An unsigned value above LLONG_MAX would turn negative in the conversion, so it is
        // rejected before it is read as signed.
        whole = value->is_number_unsigned() && value->get<unsigned long long>() > LLONG_MAX
            ? std::nullopt
            : std::optional<long long>(value->get<long long>());
    } else if (value->is_number_float()) {
        // Truncation gives 587.9 as 587 and 0.4 as 0; the latter then takes the fallback below.
        const double d = std::trunc(value->get<double>());
        // The bound keeps the cast defined, since converting an infinite or too large double to an
        // integer is undefined behaviour. Doubles below 1e15 also hold whole numbers exactly.
        if (std::isfinite(d) && std::fabs(d) < 1e15)
            whole = static_cast<long long>(d);
    } else if (value->is_string()) {
        whole = parse_py_int(qs(value->get_ref<const std::string&>()));
    }
    // Tested after the conversion so that 0, 0.4 and the text "0" all end at the fallback, and not
    // only a number that was zero to begin with.
    if (whole && *whole == 0)
        return fallback;
    return whole;
}

// The fallback serves only a member that is absent. One that is present but falsy, such as null or
// an empty string, switches the setting off, so "use_tls": null means no STARTTLS although the
// default is true.
bool setting_switch(const Json& smtp, std::string_view key, bool fallback)
{
    const Json* value = find_member(smtp, key);
    return value ? is_truthy(value) : fallback;
}

// ---- Checks --------------------------------------------------------------------------------------------

// An address that goes into a header and an SMTP command as it stands: no control character (CR, LF, ...),
// no line separator and no angle bracket, which would end the address or the line early.
bool is_clean_address(const QString& address)
{
    // An empty address passes, because the loop finds nothing to object to; send_email_with_pdf
    // tests for emptiness first and reports that with its own code.
    for (const QChar c : address) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph || c == u'<' || c == u'>')
            return false;
    }
    return true;
}

// ---- Log -----------------------------------------------------------------------------------------------

QString py_bool(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

// Server replies may quote an address ("<bob@example.com>: Recipient rejected"); the log keeps none.
QString without_addresses(const QString& text)
{
    static const QRegularExpression address(QStringLiteral(R"([^\s<>()\[\]"',;:]+@[^\s<>()\[\]"',;]+)"));
    QString out = text;
    out.replace(address, mask_secret_value(QStringLiteral("x")));
    return out;
}

// CR LF is replaced before the single characters, so "a\r\nb" becomes "a b" with one blank; the
// other way round it would get two.
QString one_line(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(u'\r', u' ');
    text.replace(u'\n', u' ');
    return text;
}

// Diagnostic only: the result goes to the log and is not handed to libcurl, which resolves the
// host itself, so a failure here does not stop the send. The lookup blocks the calling thread and
// does not look at the stop flag.
void log_resolver(const QString& host, int port)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // toAce turns an international host name into its ASCII form and returns nothing for a name it
    // cannot convert; the raw text is then tried, so the log still shows the resolver's own
    // verdict.
    const QByteArray name = QUrl::toAce(host).isEmpty() ? host.toUtf8() : QUrl::toAce(host);
    const int rc = ::getaddrinfo(name.constData(), QByteArray::number(port).constData(), &hints, &found);
    if (rc != 0) {
        // Only EAI_SYSTEM leaves the cause in errno, which has to be read before another call can
        // overwrite it. Other codes have their text in gai_strerror.
        const QString reason = rc == EAI_SYSTEM ? QString::fromLocal8Bit(std::strerror(errno))
                                                : QString::fromLocal8Bit(::gai_strerror(rc));
        log_message(QStringLiteral("SMTP: getaddrinfo failed: ConnectionError: ") + reason, LogLevel::Warning);
        return;
    }
    // The set keeps each family once while the counter takes every entry: two IPv4 addresses and
    // one IPv6 address are logged as two families and addrs=3.
    std::set<int> families;
    int count = 0;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        families.insert(entry->ai_family);
        ++count;
    }
    ::freeaddrinfo(found);
    QStringList names;
    for (const int family : families)
        names.append(family == AF_INET ? QStringLiteral("AF_INET")
                : family == AF_INET6   ? QStringLiteral("AF_INET6")
                                       : QString::number(family));
    log_message(QStringLiteral("SMTP: getaddrinfo ok (families=[%1], addrs=%2)")
                    .arg(names.join(QStringLiteral(", ")))
                    .arg(count));
}

// ---- MIME headers --------------------------------------------------------------------------------------

// A header value with its line breaks turned into blanks, as printable ASCII or else as RFC 2047 encoded
// words (UTF-8, Base64) of at most 75 characters on folded lines, each word holding whole characters.
QByteArray header_value(const QString& raw)
{
    const QString value = one_line(raw);
    // Text containing "=?" is encoded even when it is ASCII, since a mail reader could take it for
    // an encoded word. The 900 limit leaves room for the header name within the 998 characters a
    // mail line may have; longer text is split into folded words.
    bool plain = !value.contains(QStringLiteral("=?")) && value.size() <= 900;
    for (const QChar c : value)
        plain = plain && c.unicode() >= 0x20 && c.unicode() < 0x7f;
    if (plain)
        return value.toLatin1();

    // "=?utf-8?b?" + Base64 + "?=": 12 characters around 60 of Base64, which carry 45 bytes.
    constexpr qsizetype max_bytes = 45;
    QByteArrayList words;
    QByteArray chunk;
    for (qsizetype i = 0; i < value.size();) {
        // A surrogate pair is taken as one step of two units. Split across two words, each half
        // would be converted to UTF-8 alone and the character would be lost.
        const qsizetype units = value.at(i).isHighSurrogate() && i + 1 < value.size() ? 2 : 1;
        const QByteArray bytes = value.mid(i, units).toUtf8();
        // Flushes before the limit is passed. Thirty times "ä" is 60 bytes: 22 of them fill 44
        // bytes, the next would make 46, so the first word holds 22 and the second the other 8. A
        // character has at most 4 bytes, so an empty chunk is not flushed.
        if (chunk.size() + bytes.size() > max_bytes) {
            words.append(chunk);
            chunk.clear();
        }
        chunk += bytes;
        i += units;
    }
    if (!chunk.isEmpty() || words.isEmpty())
        words.append(chunk);
    QByteArray out;
    for (const QByteArray& word : words) {
        // The line break and blank fold the header. Readers drop white space between neighbouring
        // encoded words, so the text joins up again without a gap.
        if (!out.isEmpty())
            out += "\r\n ";
        out += "=?utf-8?b?" + word.toBase64() + "?=";
    }
    return out;
}

// The filename parameter of a Content-Disposition: a quoted string for printable ASCII, else RFC 2231.
QByteArray filename_parameter(const QString& raw)
{
    const QString name = one_line(raw);
    bool ascii = true;
    for (const QChar c : name)
        ascii = ascii && c.unicode() >= 0x20 && c.unicode() < 0x7f;
    if (ascii) {
        QByteArray quoted = name.toLatin1();
        // Backslashes are escaped before quotes. In the reverse order the backslash added in front
        // of a quote would itself be doubled and the quote would end the string early.
        quoted.replace("\\", "\\\\").replace("\"", "\\\"");
        return "filename=\"" + quoted + "\"";
    }
    // Percent-encoding works on the UTF-8 bytes, so "Plän.pdf" gives
    // filename*=utf-8''Pl%C3%A4n.pdf. Quotes and control characters are encoded too, which makes
    // escaping needless here.
    return "filename*=utf-8''" + QUrl::toPercentEncoding(name);
}

// ---- The transfer --------------------------------------------------------------------------------------

void init_curl_once()
{
    // Global initialisation is not safe to run from several threads at once in every libcurl
    // build, so the first transfer does it under call_once and later ones wait for it or skip it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Reports failure only through `error`, which is left untouched on success, so the caller must
// pass in an empty string and test that. The bytes are no guide: an empty file gives none without
// an error, and a read that breaks off may still return some.
QByteArray read_whole_file(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return {};
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        *error = file.errorString();
    return bytes;
}

// Includes CURLE_USE_SSL_FAILED, which libcurl returns when TLS was demanded but the server did
// not grant STARTTLS, so that case is reported as TlsError too.
bool is_tls_failure(CURLcode rc)
{
    switch (rc) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
        return true;
    default:
        return false;
    }
}

// One SMTP conversation through libcurl's easy interface. libcurl runs the whole conversation in one call,
// so the steps are logged from its trace as they happen; the trace itself never reaches the log (after AUTH
// it carries the credentials).
class SmtpTransfer {
public:
    // Settings and options are kept by reference and must outlive the object. If no handle can be
    // made the constructor throws; the destructor does not run then, but nothing else has been
    // allocated yet.
    SmtpTransfer(const SmtpSettings& settings, const SmtpMailOptions& options)
        : m_settings(settings)
        , m_options(options)
    {
        init_curl_once();
        m_curl = curl_easy_init();
        if (!m_curl)
            throw MailError(MailFailureKind::ConnectionError, QStringLiteral("libcurl could not be initialised"));
    }
    // Freeing the root MIME handle releases the nested multiparts and the header lists given to
    // their parts. The two lists freed here belong to this object, since libcurl only borrows them
    // for the transfer. Each of these calls accepts null, so a transfer that was never built can
    // be destroyed as well.
    ~SmtpTransfer()
    {
        curl_mime_free(m_mime);
        curl_slist_free_all(m_headers);
        curl_slist_free_all(m_recipients);
        curl_easy_cleanup(m_curl);
    }
    // A copy would free the same libcurl handles twice, and the callbacks hold the address of this
    // one object.
    SmtpTransfer(const SmtpTransfer&) = delete;
    SmtpTransfer& operator=(const SmtpTransfer&) = delete;

    // Must be called once, before run, which hands the finished headers and MIME tree to libcurl.
    // The tree is built from the inside out, each level being given to its parent when its parts
    // are complete.
    void build_message(const QString& to, const QByteArray& pdf, const QByteArray& logo, const QString& logo_type)
    {
        const QString subject
            = m_options.subject.isEmpty() ? QString::fromUtf8(NUTRITION_MAIL_DEFAULT_SUBJECT) : m_options.subject;
        // Our only headers; libcurl adds Content-Type and Mime-Version.
        m_headers = curl_slist_append(m_headers, ("From: " + header_value(m_settings.from)).constData());
        m_headers = curl_slist_append(m_headers, ("To: " + header_value(to)).constData());
        m_headers = curl_slist_append(m_headers, ("Subject: " + header_value(subject)).constData());

        m_mime = curl_mime_init(m_curl); // multipart/mixed
        curl_mime* related = curl_mime_init(m_curl);
        curl_mime* alternative = curl_mime_init(m_curl);
        // The order matters: in multipart/alternative the last version a reader can show is
        // preferred, so the plain text goes before the HTML.
        add_data_part(alternative, m_options.text_body.toUtf8(), "text/plain; charset=utf-8", {});
        add_data_part(alternative, m_options.html_body.toUtf8(), "text/html; charset=utf-8", {});
        add_multipart(related, alternative, "multipart/alternative");
        // Without a logo the related level stays, holding just the alternative part, so the
        // structure around it does not change.
        if (!logo.isEmpty()) {
            curl_slist* logo_headers = nullptr;
            // The HTML refers to the image as "cid:" plus this identifier; the angle brackets
            // belong to the header and not to the reference.
            logo_headers = curl_slist_append(
                logo_headers, ("Content-ID: <" + header_value(m_options.logo_content_id) + ">").constData());
            logo_headers = curl_slist_append(logo_headers,
                ("Content-Disposition: inline; " + filename_parameter(QFileInfo(m_options.logo_path).fileName()))
                    .constData());
            add_data_part(related, logo, logo_type.toLatin1(), logo_headers);
        }
        add_multipart(m_mime, related, "multipart/related");
        curl_slist* pdf_headers = curl_slist_append(nullptr,
            ("Content-Disposition: attachment; " + filename_parameter(QFileInfo(m_options.pdf_path).fileName()))
                .constData());
        // The part takes over the header list, so it must not be freed here.
        add_data_part(m_mime, pdf, "application/pdf", pdf_headers);
    }

    // Runs the conversation on the calling thread and returns only when the mail was accepted;
    // otherwise it throws. libcurl copies string options, which is why temporaries may be passed,
    // but it keeps pointers to the error buffer, the recipient and header lists and the MIME tree,
    // so those are members.
    void run(const QString& to)
    {
        CURL* h = m_curl;
        curl_easy_setopt(h, CURLOPT_URL, server_url().constData());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
        // Keeps libcurl from using signals for time-outs, which is unsuitable in a program with
        // several threads.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, m_errbuf);
        // The trace callback is called only in verbose mode. Without it no reply or command would
        // be recorded, and failure() could not tell a refused recipient from another refusal.
        curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &SmtpTransfer::on_trace);
        curl_easy_setopt(h, CURLOPT_DEBUGDATA, this);
        // Progress calls are off by default; with them off, neither the stop flag nor the missing
        // AUTH offer could end the transfer.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &SmtpTransfer::on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
        // Time-outs per operation, never for the whole send: the connection, each reply, a stalled upload.
        const long timeout_s = m_settings.timeout_s;
        // The product fits a 32-bit long because read_smtp_settings limits the seconds to INT_MAX
        // / 1000.
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_s * 1000L);
        curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, timeout_s);
        // Together with the next option this aborts a transfer that stays below 1 byte per second
        // for the time-out, 25 seconds by default. A slow upload that keeps moving may take as
        // long as it needs.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, timeout_s);
        // One connection per mail, ended with QUIT where libcurl still can.
        curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
        const bool tls = m_settings.use_ssl || m_settings.use_tls;
        // CURLUSESSL_ALL makes TLS a condition: if STARTTLS fails, libcurl gives up instead of
        // going on in clear text. With use_ssl the smtps scheme has already chosen TLS from the
        // first byte.
        curl_easy_setopt(h, CURLOPT_USE_SSL, tls ? long(CURLUSESSL_ALL) : long(CURLUSESSL_NONE));
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        // The value 2 requires the certificate to match the host name, in addition to the chain
        // check above.
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!m_options.ca_file.isEmpty())
            curl_easy_setopt(h, CURLOPT_CAINFO, QFile::encodeName(m_options.ca_file).constData());
        if (!m_settings.user.isEmpty()) {
            curl_easy_setopt(h, CURLOPT_USERNAME, m_settings.user.toUtf8().constData());
            curl_easy_setopt(h, CURLOPT_PASSWORD, m_settings.password.toUtf8().constData());
        }
        curl_easy_setopt(h, CURLOPT_MAIL_FROM, m_settings.from.toUtf8().constData());
        // The list receives its own copy of the address, so the temporary may go.
        m_recipients = curl_slist_append(m_recipients, to.toUtf8().constData());
        curl_easy_setopt(h, CURLOPT_MAIL_RCPT, m_recipients);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, m_headers);
        curl_easy_setopt(h, CURLOPT_MIMEPOST, m_mime);

        const CURLcode rc = curl_easy_perform(h);
        if (rc == CURLE_OK) {
            log_message(QStringLiteral("SMTP send ok"));
            return;
        }
        // Built before logging because the same error is both logged and thrown. The log line is
        // stripped of addresses, while the exception keeps the full text.
        const MailError error = failure(rc);
        // A failure before the greeting is a failed connection: it says nothing more.
        if (m_connected)
            log_message(QStringLiteral("SMTP send failed: ") + mail_failure_kind_name(error.kind())
                    + QStringLiteral(": ") + without_addresses(QString::fromUtf8(error.what())),
                LogLevel::Error);
        throw error;
    }

private:
    // curl_mime_data copies the bytes, so the caller's buffers need not live until run. Base64
    // keeps the body in short ASCII lines whatever the content. A non-null header list passes into
    // the part's ownership through the final 1.
    void add_data_part(curl_mime* mime, const QByteArray& bytes, const QByteArray& type, curl_slist* headers)
    {
        curl_mimepart* part = curl_mime_addpart(mime);
        curl_mime_data(part, bytes.constData(), size_t(bytes.size()));
        curl_mime_type(part, type.constData());
        curl_mime_encoder(part, "base64");
        if (headers)
            curl_mime_headers(part, headers, 1);
    }
    // curl_mime_subparts moves `sub` into the parent, so it must not be freed separately
    // afterwards.
    static void add_multipart(curl_mime* mime, curl_mime* sub, const char* type)
    {
        curl_mimepart* part = curl_mime_addpart(mime);
        curl_mime_subparts(part, sub);
        curl_mime_type(part, type);
    }

    // Builds the URL part by part through libcurl's URL API instead of joining strings, so a host
    // the API rejects ends as InvalidInput before any connection is made.
    QByteArray server_url() const
    {
        QString host = m_settings.host;
        // An IPv6 address needs brackets, or its colons would be confused with the port separator:
        // "::1" becomes "[::1]".
        if (host.contains(u':') && !host.startsWith(u'['))
            host = u'[' + host + u']';
        CURLU* url = curl_url();
        char* text = nullptr;
        const bool ok = url
            && curl_url_set(url, CURLUPART_SCHEME, m_settings.use_ssl ? "smtps" : "smtp", 0) == CURLUE_OK
            && curl_url_set(url, CURLUPART_HOST, host.toUtf8().constData(), 0) == CURLUE_OK
            && curl_url_set(url, CURLUPART_PORT, QByteArray::number(m_settings.port).constData(), 0) == CURLUE_OK
            && curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK;
        // Copied out before the library's string is released. Both clean-up calls accept null and
        // come before the throw, so the failure path leaks nothing.
        const QByteArray out = ok ? QByteArray(text) : QByteArray();
        curl_free(text);
        curl_url_cleanup(url);
        if (!ok)
            throw MailError(
                MailFailureKind::InvalidInput, QStringLiteral("SMTP host is no host name: ") + m_settings.host);
        return out;
    }

    // Static because libcurl wants a plain C callback; `self` is the pointer set as
    // CURLOPT_DEBUGDATA. Only protocol lines are examined, and message data passes unread. The
    // chunk has no terminating zero, hence the explicit size. "250 OK\r\n" splits into "250 OK"
    // and an empty rest, which is skipped.
    static int on_trace(CURL*, curl_infotype type, char* data, size_t size, void* self)
    {
        auto* transfer = static_cast<SmtpTransfer*>(self);
        // An exception must not travel through libcurl's C frames, so a failure while recording or
        // logging is dropped and the transfer goes on.
        try {
            if (type == CURLINFO_HEADER_IN || type == CURLINFO_HEADER_OUT) {
                const QByteArray chunk(data, qsizetype(size));
                for (const QByteArray& raw : chunk.split('\n')) {
                    const QByteArray line = raw.endsWith('\r') ? raw.chopped(1) : raw;
                    if (line.isEmpty())
                        continue;
                    if (type == CURLINFO_HEADER_IN)
                        transfer->on_reply(line);
                    else
                        transfer->on_command(line);
                }
            }
        } catch (...) {
        }
        return 0;
    }

    // A non-zero result makes libcurl abort with CURLE_ABORTED_BY_CALLBACK, which failure() then
    // explains from m_auth_not_offered. A null stop pointer counts as not stopped.
    static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        const auto* transfer = static_cast<const SmtpTransfer*>(self);
        const bool stop = transfer->m_options.stop && transfer->m_options.stop->load();
        return stop || transfer->m_auth_not_offered ? 1 : 0;
    }

    void on_reply(const QByteArray& line)
    {
        bool ok = false;
        const int code = line.left(3).toInt(&ok);
        // Only the final line of a reply is recorded: "250-SIZE" is skipped, while "250 HELP" or a
        // bare "250" is taken.
        if (!ok || (line.size() > 3 && line.at(3) == '-'))
            return; // a continuation line of a multi-line reply
        // Otherwise the 221 answering QUIT would overwrite, say, the 550 that made the send fail,
        // and the failure would lose its cause.
        if (m_quitting)
            return; // the farewell says nothing about the mail
        m_last_reply = QString::fromUtf8(line);
        m_last_reply_code = code;
        m_reply_to = m_last_command;
        // 334 asks for another answer and keeps the exchange open. Any other code, such as 235 or
        // 535, ends it, so the next outgoing line is read as a command again.
        if (m_in_auth && code != 334)
            m_in_auth = false;
        // STARTTLS is answered with 220 as well; the flag makes only the greeting count as the
        // connection.
        if (!m_connected && code == 220) {
            m_connected = true;
            log_message(QStringLiteral("SMTP: connected"));
        }
    }

    // Records the verb of each outgoing command, so "MAIL FROM:<...>" is kept as "MAIL". Only the
    // verb is stored or compared, and the rest of the line goes nowhere.
    void on_command(const QByteArray& line)
    {
        if (m_in_auth)
            return; // the answers to the server's AUTH challenges: credentials
        const qsizetype blank = line.indexOf(' ');
        const QByteArray verb = (blank < 0 ? line : line.left(blank)).toUpper();
        m_last_command = verb;
        m_quitting = verb == "QUIT";
        const bool login = !m_settings.user.isEmpty();
        if (verb == "STARTTLS") {
            log_message(QStringLiteral("SMTP: starting TLS"));
        } else if (verb == "AUTH") {
            // Set as soon as AUTH goes out, because the lines that follow carry the credentials
            // until on_reply sees the closing code.
            m_in_auth = true;
            m_auth_sent = true;
            log_login();
        } else if (verb == "MAIL") {
            // MAIL is the first command after the login stage, so reaching it with a user but no
            // AUTH sent proves that no login took place. The flag set here makes on_progress
            // abort, and failure() reports an AuthError.
            if (!login) {
                log_message(QStringLiteral("SMTP: no user set, skipping login"));
            } else if (!m_auth_sent) {
                // libcurl goes on without a login when the server offers none; the progress callback ends it.
                log_login();
                m_auth_not_offered = true;
            }
        }
    }

    void log_login() { log_message(QStringLiteral("SMTP: login user=") + mask_secret_value(m_settings.user)); }

    // Sorts a failed transfer into a kind from the libcurl code and the last recorded reply. The
    // order of the tests decides: specific codes come first, then the server's refusal, and what
    // remains, such as a failed connection, is a ConnectionError.
    MailError failure(CURLcode rc) const
    {
        QString text = QString::fromUtf8(m_errbuf).trimmed();
        // libcurl does not fill the buffer for every error; its general text for the code then
        // stands in.
        if (text.isEmpty())
            text = QString::fromUtf8(curl_easy_strerror(rc));
        // Only the last final reply counts, so a refusal followed by an accepted command no longer
        // marks the failure as refused.
        const bool refused = m_last_reply_code >= 400;
        auto with_reply = [&](const QString& base) {
            return refused ? base + QStringLiteral(" (server reply: ") + m_last_reply + u')' : base;
        };
        // Comes before the reply-based tests, since an abort is this side's decision whatever the
        // server said last.
        if (rc == CURLE_ABORTED_BY_CALLBACK) {
            if (m_auth_not_offered)
                return MailError(MailFailureKind::AuthError, AUTH_NOT_OFFERED);
            return MailError(MailFailureKind::ConnectionError, QStringLiteral("The send was stopped"));
        }
        if (rc == CURLE_OPERATION_TIMEDOUT)
            return MailError(MailFailureKind::TimeoutError, text);
        if (rc == CURLE_LOGIN_DENIED)
            return MailError(MailFailureKind::AuthError, with_reply(text));
        if (is_tls_failure(rc))
            return MailError(MailFailureKind::TlsError, with_reply(text));
        if (rc == CURLE_URL_MALFORMAT)
            return MailError(MailFailureKind::InvalidInput, text);
        // The same 550 is RecipientsRefused when it answered RCPT and SmtpError when it answered
        // MAIL, which is why the command is stored along with the reply.
        if (refused && m_reply_to == "RCPT")
            return MailError(MailFailureKind::RecipientsRefused, with_reply(text));
        if (refused || rc == CURLE_WEIRD_SERVER_REPLY)
            return MailError(MailFailureKind::SmtpError, with_reply(text));
        return MailError(MailFailureKind::ConnectionError, text);
    }

    const SmtpSettings& m_settings;
    const SmtpMailOptions& m_options;
    CURL* m_curl = nullptr;
    curl_mime* m_mime = nullptr;
    curl_slist* m_headers = nullptr;
    curl_slist* m_recipients = nullptr;
    // libcurl writes into this buffer during the transfer. It starts zeroed so that an untouched
    // buffer reads as empty.
    char m_errbuf[CURL_ERROR_SIZE] = {};

    // What the trace showed so far.
    bool m_connected = false;
    // True from the AUTH command until a final reply other than 334.
    bool m_in_auth = false;
    // Unlike m_in_auth this stays set, so the MAIL command can still tell that a login was tried.
    bool m_auth_sent = false;
    bool m_auth_not_offered = false;
    bool m_quitting = false;
    // Verb in upper case; answers within the AUTH exchange do not change it.
    QByteArray m_last_command;
    QByteArray m_reply_to; // the command the last reply answered
    QString m_last_reply;
    int m_last_reply_code = 0;
};

} // namespace

// ---- Failures ------------------------------------------------------------------------------------------

QString mail_failure_kind_name(MailFailureKind kind)
{
    switch (kind) {
    case MailFailureKind::ConnectionError:
        return QString::fromLatin1(failure_kind::CONNECTION);
    case MailFailureKind::TimeoutError:
        return QString::fromLatin1(failure_kind::TIMEOUT);
    case MailFailureKind::TlsError:
        return QString::fromLatin1(failure_kind::TLS);
    case MailFailureKind::AuthError:
        return QString::fromLatin1(failure_kind::AUTH);
    case MailFailureKind::RecipientsRefused:
        return QString::fromLatin1(failure_kind::RECIPIENTS_REFUSED);
    case MailFailureKind::SmtpError:
        return QString::fromLatin1(failure_kind::SMTP);
    case MailFailureKind::FileNotFound:
        return QString::fromLatin1(failure_kind::FILE_NOT_FOUND);
    case MailFailureKind::InvalidInput:
        return QString::fromLatin1(failure_kind::INVALID_INPUT);
    }
    // Reached only for a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new kind is not handled.
    return QString::fromLatin1(failure_kind::SMTP);
}

// The message is stored as UTF-8, so what() has to be read back with fromUtf8, as run does.
MailError::MailError(MailFailureKind kind, const QString& message)
    : std::runtime_error(message.toStdString())
    , m_kind(kind)
{
}

// ---- Templates -----------------------------------------------------------------------------------------

RenderedTemplate render_template_text(const QString& text, const NamedValues& values)
{
    QString unified = text;
    // CR LF goes first; replacing CR alone beforehand would turn each pair into two line breaks.
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    unified.replace(u'\r', u'\n');
    QStringList lines = unified.split(u'\n');
    // Removes one empty last element only: "a\n" gives the body "a", while "a\n\n" keeps one break
    // as "a\n". Empty text splits into a single empty line, which is removed here, hence the
    // further check below.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // the file's final line break

    RenderedTemplate out;
    // With Unicode properties on, \s also matches blanks such as the no-break space. The
    // placeholder pattern further down spells out its key letters, so keys remain ASCII despite
    // the same option.
    static const QRegularExpression subject_line(QStringLiteral(R"(^\s*SUBJECT:\s*(.*)$)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    if (!lines.isEmpty()) {
        const QRegularExpressionMatch m = subject_line.match(lines.first());
        if (m.hasMatch()) {
            out.subject = py_strip(m.captured(1));
            // Taken out so that the subject line does not show up in the body.
            lines.removeFirst();
        }
    }
    out.body = lines.join(u'\n');

    static const QRegularExpression placeholder(
        QStringLiteral(R"(\{\{\s*([A-Za-z0-9_]+)\s*\}\})"), QRegularExpression::UseUnicodePropertiesOption);
    // Copies the text between matches and puts the values in their place, with `at` marking the
    // end of the last match. In "Hi {{ name }}!" the match runs from 3 to 13, so the result is "Hi
    // ", the value, then "!". Writing to a new string keeps the match positions valid.
    auto fill = [&](const QString& source) {
        QString result;
        qsizetype at = 0;
        for (const QRegularExpressionMatch& m : placeholder.globalMatch(source)) {
            result += QStringView(source).mid(at, m.capturedStart() - at);
            result += values.value(m.captured(1));
            at = m.capturedEnd();
        }
        result += QStringView(source).mid(at);
        return result;
    };
    out.body = fill(out.body);
    // Stripped again after filling, because a value may bring blanks of its own or be empty at
    // either end. The body keeps such blanks.
    out.subject = py_strip(fill(out.subject));
    return out;
}

RenderedTemplate render_template_with_subject(const QString& path, const NamedValues& values)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // A missing file gets a fixed English text, while other causes, such as missing
        // permission, keep Qt's description.
        const QString reason
            = QFileInfo::exists(path) ? file.errorString() : QStringLiteral("No such file or directory");
        throw MailError(MailFailureKind::FileNotFound, reason + QStringLiteral(": ") + path);
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw MailError(MailFailureKind::FileNotFound, file.errorString() + QStringLiteral(": ") + path);
    QStringDecoder decoder(QStringConverter::Utf8);
    // decode returns a lazy object, and the conversion happens on assignment to QString. With
    // `auto` here, hasError below would be asked before anything had been decoded.
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw MailError(MailFailureKind::InvalidInput, QStringLiteral("Template is not valid UTF-8: ") + path);
    return render_template_text(text, values);
}

// ---- Sending -------------------------------------------------------------------------------------------

SmtpSettings read_smtp_settings(const Json& smtp_section)
{
    // Static so that the reference bound on the next line stays valid for a section that is no
    // object.
    static const Json empty = Json::object();
    const Json& smtp = smtp_section.is_object() ? smtp_section : empty;
    SmtpSettings s;
    s.host = py_strip(setting_text(smtp, "host"));
    const std::optional<long long> port = setting_whole(smtp, "port", SMTP_DEFAULT_PORT);
    // The default port is within range, so this branch is reached only when the section holds a
    // port value; that is what makes dereferencing find_member in the message valid.
    if (!port || *port < 1 || *port > 65535)
        throw MailError(MailFailureKind::InvalidInput,
            QStringLiteral("SMTP port is no whole number from 1 to 65535: ") + qtext_of(*find_member(smtp, "port")));
    s.port = int(*port);
    s.user = py_strip(setting_text(smtp, "user"));
    // Not stripped, unlike the other texts, since blanks may belong to a password.
    s.password = setting_text(smtp, "password");
    s.use_tls = setting_switch(smtp, "use_tls", true);
    s.use_ssl = setting_switch(smtp, "use_ssl", false);
    s.from = py_strip(setting_text(smtp, "from"));
    // Must follow the reading of `user`. If both are empty, `from` stays empty and
    // send_email_with_pdf reports it.
    if (s.from.isEmpty())
        s.from = s.user;
    const std::optional<long long> timeout = setting_whole(smtp, "timeout_s", SMTP_DEFAULT_TIMEOUT_S);
    // The upper bound, 2147483 seconds, allows run to multiply by 1000. As with the port, a bad
    // value implies that the member exists.
    if (!timeout || *timeout < 0 || *timeout > INT_MAX / 1000)
        throw MailError(MailFailureKind::InvalidInput,
            QStringLiteral("SMTP time-out is no whole number of seconds: ")
                + qtext_of(*find_member(smtp, "timeout_s")));
    s.timeout_s = int(*timeout);
    return s;
}

// Everything that can fail locally is settled before the network is touched: settings, checks,
// then the files. The call blocks until the mail is accepted or a MailError is thrown.
void send_email_with_pdf(const SmtpMailOptions& options)
{
    const SmtpSettings settings = read_smtp_settings(options.smtp);
    const QString to = py_strip(options.to);

    if (settings.host.isEmpty())
        throw MailError(MailFailureKind::InvalidInput, CODE_HOST_MISSING);
    if (to.isEmpty())
        throw MailError(MailFailureKind::InvalidInput, CODE_TO_MISSING);
    if (!is_clean_address(to))
        throw MailError(MailFailureKind::InvalidInput, CODE_TO_INVALID);
    if (settings.from.isEmpty())
        throw MailError(MailFailureKind::InvalidInput, CODE_FROM_MISSING);
    if (!is_clean_address(settings.from))
        throw MailError(MailFailureKind::InvalidInput, CODE_FROM_INVALID);
    // isFile is false for a directory as well as for a missing path, so both give the same code.
    if (options.pdf_path.isEmpty() || !QFileInfo(options.pdf_path).isFile())
        throw MailError(MailFailureKind::FileNotFound, PDF_NOT_FOUND_PREFIX + options.pdf_path);
    // Either form of TLS is enough. Without a user, a plain connection is allowed.
    if (!settings.user.isEmpty() && !settings.use_ssl && !settings.use_tls)
        throw MailError(MailFailureKind::InvalidInput, CODE_LOGIN_REQUIRES_TLS);

    // All values go into one arg call, which fills the places in a single pass; with chained calls
    // a "%1" inside a subject or file name could be replaced by a later value. one_line keeps the
    // subject from breaking the log line.
    log_message(
        QStringLiteral("SMTP send start: host=%1 port=%2 ssl=%3 tls=%4 timeout_s=%5 from=%6 to=%7 "
                       "subject=%8 pdf=%9")
            .arg(settings.host, QString::number(settings.port), py_bool(settings.use_ssl), py_bool(settings.use_tls),
                QString::number(settings.timeout_s), mask_secret_value(settings.from), mask_secret_value(to),
                one_line(options.subject), QFileInfo(options.pdf_path).fileName()));
    // Only a warning; the send goes on with the configured port.
    if (ICLOUD_SMTP_HOSTS.contains(settings.host.toLower()) && settings.port != 587 && settings.port != 465)
        log_message(QStringLiteral("SMTP warning: suspicious iCloud SMTP port; expected 587 (STARTTLS) or 465 (SSL)."),
            LogLevel::Warning);

    QString error;
    // Read again after the isFile check because the file may be unreadable or gone by now.
    const QByteArray pdf = read_whole_file(options.pdf_path, &error);
    if (!error.isEmpty())
        throw MailError(MailFailureKind::FileNotFound,
            QStringLiteral("PDF cannot be read: ") + options.pdf_path + QStringLiteral(": ") + error);
    QByteArray logo;
    QString logo_type;
    if (!options.logo_path.isEmpty() && QFileInfo(options.logo_path).isFile()) {
        QString logo_error;
        logo = read_whole_file(options.logo_path, &logo_error);
        // An empty logo makes build_message leave out the image part, so a partly read picture is
        // not sent; the type found below is then unused.
        if (!logo_error.isEmpty())
            logo.clear(); // the mail goes without its logo
        logo_type = QMimeDatabase().mimeTypeForFileNameAndData(options.logo_path, logo).name();
        if (logo_type.isEmpty())
            logo_type = QStringLiteral("application/octet-stream");
    }
    // Refers to `settings` and `options`, which both live until this function returns.
    SmtpTransfer transfer(settings, options);
    transfer.build_message(to, pdf, logo, logo_type);

    log_resolver(settings.host, settings.port);
    transfer.run(to);
}

// ---- Texts shown to the user ---------------------------------------------------------------------------

QString nutrition_mail_error_text(const QString& message, const MailTextLookup& lookup)
{
    // Without a lookup the fallback itself is formatted with the values, so {path} is filled in
    // either way.
    auto look_up = [&](const QString& key, const QString& fallback, const NamedValues& values) {
        return lookup ? lookup(key, fallback, values) : format_named_or_raw(fallback, values);
    };
    const QString code = py_strip(message);
    if (code.isEmpty())
        return {};
    static const QStringList smtp_codes { CODE_HOST_MISSING, CODE_TO_MISSING, CODE_FROM_MISSING, CODE_TO_INVALID,
        CODE_FROM_INVALID, CODE_LOGIN_REQUIRES_TLS };
    // The code serves both as the end of the key and as the fallback, so an untranslated code
    // appears as itself.
    if (smtp_codes.contains(code) || code.startsWith(QStringLiteral("brindlemar.")))
        return look_up(QStringLiteral("error.") + code, code, {});
    // Cut at the first colon only, so later colons stay in the path: "pdf.not_found:/tmp/a:b.pdf"
    // gives "/tmp/a:b.pdf".
    if (code.startsWith(PDF_NOT_FOUND_PREFIX))
        return look_up(QStringLiteral("error.pdf.not_found"), QStringLiteral("PDF nicht gefunden: {path}"),
            { { QStringLiteral("path"), code.mid(code.indexOf(u':') + 1) } });
    return code;
}

} // namespace bm

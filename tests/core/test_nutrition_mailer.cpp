/*
 * Tests the nutrition mailer from template to delivered message: template rendering, SMTP
 * settings, error texts, the checks made before connecting, and real sends to local test servers.
 * The fixtures build on each other: one provides a temporary folder with a PDF, the next adds the
 * servers and a complete set of send options that a test then changes. Sends are judged by the
 * thrown MailError, by the log lines written since a LogTail was made, and by the mail the server
 * stored.
 */
#include "core/nutrition/nutrition_mailer.h"

#include "core/base/app_logger.h"
#include "tests/support/smtp_fake.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <vector>

using namespace bm;

namespace {

// ---- Helpers -------------------------------------------------------------------------------------------

// The log messages written after construction.
class LogTail {
public:
    // Remembers the log's current length, so it must be created before the action whose lines are
    // wanted. If there is no log file yet, the size is 0 and reading starts at the beginning.
    LogTail()
        : m_from(QFileInfo(get_log_file_path()).size())
    {
    }
    QStringList messages() const
    {
        QFile file(get_log_file_path());
        // An unreadable log gives an empty list, as does a log without new lines.
        if (!file.open(QIODevice::ReadOnly) || !file.seek(m_from))
            return {};
        QStringList out;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
            // Cuts off all that comes before the message, up to and including the 13 characters of
            // the tag. A line without the tag, such as the continuation of a longer message, stays
            // whole.
            const qsizetype at = line.indexOf(QLatin1String("[Brindlemar] "));
            out.append(at < 0 ? line : line.mid(at + 13));
        }
        return out;
    }
    // The messages that begin with "SMTP".
    QStringList smtp() const { return messages().filter(QRegularExpression(QStringLiteral("^SMTP"))); }

private:
    qint64 m_from;
};

// Turns the outcome into a value: empty when the mail went out, otherwise a copy of the error. An
// exception of another type passes through and fails the test.
std::optional<MailError> send_failure(const SmtpMailOptions& options)
{
    try {
        send_email_with_pdf(options);
    } catch (const MailError& e) {
        return e;
    }
    return std::nullopt;
}

// Walks down the nested "parts" arrays by index: { 0, 0, 1 } is the second part of the first part
// of the root's first part, and an empty path is the root itself. A step that does not exist gives
// a null value, so a comparison on the result fails instead of reading past the array.
Json node_at(const Json& root, std::initializer_list<int> path)
{
    const Json* node = &root;
    for (const int i : path) {
        const Json* parts = find_array(*node, "parts");
        if (!parts || i >= int(parts->size()))
            return nullptr;
        node = &(*parts)[std::size_t(i)];
    }
    return *node;
}

// Decodes the part's content as the mail inspection returned it, giving bytes that can be compared
// with the source file.
QByteArray payload(const Json& node)
{
    return QByteArray::fromBase64(QByteArray::fromStdString(member_text(node, "payload_b64")));
}

// Log lines as one text, so a failing comparison prints readably.
std::string lines_text(const QStringList& lines) { return lines.join(u'\n').toStdString(); }

// The decoded value of a top-level header of an inspected mail.
QString header_of(const Json& mail, const char* name)
{
    // Headers are pairs of name and value. Names are compared without regard to case, and the
    // first match counts. The fallback text keeps a missing header apart from an empty one.
    for (const Json& header : mail["headers"])
        if (QString::fromStdString(header[0].get<std::string>()).compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return qs(header[1].get<std::string>());
    return QStringLiteral("<none>");
}

// The header block of a raw mail with folded lines joined.
QString unfolded_headers(const QByteArray& raw)
{
    // Latin-1 maps each byte to one character, so no byte is lost or rejected, whatever the
    // headers hold. The first empty line ends the header block.
    QString head = QString::fromLatin1(raw.left(raw.indexOf("\r\n\r\n")));
    // A line break followed by a blank or tab only continues the header, so both become a single
    // blank.
    head.replace(QRegularExpression(QStringLiteral("\r\n[ \t]")), QStringLiteral(" "));
    return head;
}

// ---- Templates -----------------------------------------------------------------------------------------

struct TemplateCase {
    const char* name;
    QString text;
    QString subject;
    QString body;
};

TEST(MailTemplate, RendersSubjectLineLineBreaksAndPlaceholdersByTheRules)
{
    // "padded" brings its own blanks, to see whether the subject is stripped after filling.
    // "nested" holds a placeholder as its value, which must come out as plain text and not be
    // filled in turn.
    const NamedValues values { { "mail_subject", "Plan KW07" }, { "name", "Jörg" }, { "padded", "  x  " },
        { "nested", "{{name}}" }, { "empty", "" } };
    // The rows fix the order of the steps. Line breaks are unified first, so a CR LF file splits
    // like an LF file. Only the first line can be a subject line. One final break is dropped, so
    // "A\n\n" keeps one. "{{ bad-key }}" stays as it is because the hyphen makes it no valid key,
    // while a valid but unknown key gives empty text.
    const std::vector<TemplateCase> cases {
        { "lower-case subject line with a placeholder", "subject: {{mail_subject}}\nHallo {{name}}\n", "Plan KW07",
            "Hallo Jörg" },
        { "no subject line: whole text is the body", "Hallo\n{{name}}", "", "Hallo\nJörg" },
        { "blanks around the subject line", "  SuBjEcT:   Hi there  \nA", "Hi there", "A" },
        { "CR LF lines become LF, final break dropped", "SUBJECT: S\r\nA\r\nB\r\n", "S", "A\nB" },
        { "CR lines become LF", "A\rB\r", "", "A\nB" },
        { "only one final break is dropped", "A\n\n", "", "A\n" },
        { "blanks inside the braces", "{{  name\t}}|{{name}}", "", "Jörg|Jörg" },
        { "unknown key gives empty text", "[{{unknown}}]", "", "[]" },
        { "inserted values are not scanned again", "{{nested}}", "", "{{name}}" },
        { "no placeholder without a valid key", "{{ bad-key }} {{}} {name}", "", "{{ bad-key }} {{}} {name}" },
        { "subject is stripped after filling", "Subject: {{padded}}{{empty}}\nB", "x", "B" },
        { "a subject line further down stays in the body", "A\nSUBJECT: x", "", "A\nSUBJECT: x" },
        { "subject line alone", "SUBJECT: only", "only", "" },
        { "empty text", "", "", "" },
    };
    for (const TemplateCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RenderedTemplate out = render_template_text(c.text, values);
        EXPECT_EQ(out.subject, c.subject);
        EXPECT_EQ(out.body, c.body);
    }
}

TEST(MailTemplate, FileIsReadAsStrictUtf8)
{
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("t.txt"));
    // The first three bytes are the UTF-8 byte order mark. It has to be removed before the first
    // line is examined, or that line would not begin with SUBJECT.
    test::write_file(good, QByteArray("\xEF\xBB\xBFSUBJECT: Ern\xC3\xA4hrung {{w}}\r\nText\r\n"));
    const RenderedTemplate out = render_template_with_subject(good, { { "w", "KW07" } });
    EXPECT_EQ(out.subject, QStringLiteral("Ernährung KW07"));
    EXPECT_EQ(out.body, QStringLiteral("Text"));

    const QString latin1 = dir.filePath(QStringLiteral("latin1.txt"));
    // The byte E4 opens a three-byte sequence in UTF-8, but the letter h follows, so the file
    // cannot be decoded and must be refused instead of being read with replacement characters.
    test::write_file(latin1, QByteArray("Ern\xE4hrung"));
    try {
        render_template_with_subject(latin1, {});
        // Reached only if nothing was thrown; without it an accepted template would pass
        // unnoticed.
        ADD_FAILURE() << "Latin-1 template accepted";
    } catch (const MailError& e) {
        EXPECT_EQ(e.kind(), MailFailureKind::InvalidInput);
    }
    try {
        render_template_with_subject(dir.filePath(QStringLiteral("missing.html")), {});
        ADD_FAILURE() << "missing template accepted";
    } catch (const MailError& e) {
        EXPECT_EQ(e.kind(), MailFailureKind::FileNotFound);
        // The message has to name the file, so that a user can tell which template is missing.
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("missing.html"))) << e.what();
    }
}

// ---- Settings ------------------------------------------------------------------------------------------

TEST(SmtpSettings, DefaultsAndTheTextAndNumberForms)
{
    // An empty section shows the built-in values: port 587, 25 seconds and TLS by STARTTLS.
    const SmtpSettings none = read_smtp_settings(Json::object());
    EXPECT_EQ(none.host, QString());
    EXPECT_EQ(none.port, 587);
    EXPECT_EQ(none.timeout_s, 25);
    EXPECT_TRUE(none.use_tls);
    EXPECT_FALSE(none.use_ssl);
    EXPECT_EQ(none.from, QString());
    EXPECT_EQ(read_smtp_settings(Json(nullptr)).port, 587); // no section at all

    struct Case {
        const char* name;
        Json smtp;
        int port;
        int timeout_s;
    };
    // Zero, empty text and null all count as not set and take the default. A JSON number loses its
    // fraction, so 465.9 gives 465, but the text "2.5" is refused in the next test.
    const std::vector<Case> numbers {
        { "zero", { { "port", 0 }, { "timeout_s", 0 } }, 587, 25 },
        { "empty text", { { "port", "" }, { "timeout_s", "" } }, 587, 25 },
        { "null", { { "port", nullptr }, { "timeout_s", nullptr } }, 587, 25 },
        { "numbers", { { "port", 465 }, { "timeout_s", 10 } }, 465, 10 },
        { "texts with blanks", { { "port", " 2525 " }, { "timeout_s", "7" } }, 2525, 7 },
        { "fractions are cut", { { "port", 465.9 }, { "timeout_s", 2.5 } }, 465, 2 },
    };
    for (const Case& c : numbers) {
        SCOPED_TRACE(c.name);
        const SmtpSettings s = read_smtp_settings(c.smtp);
        EXPECT_EQ(s.port, c.port);
        EXPECT_EQ(s.timeout_s, c.timeout_s);
    }

    // Host, user and sender are trimmed. The password is left alone, since blanks can belong to
    // it.
    const SmtpSettings text = read_smtp_settings(
        { { "host", " smtp.example.test " }, { "user", "  u  " }, { "password", " p w " }, { "from", "   " } });
    EXPECT_EQ(text.host, QStringLiteral("smtp.example.test"));
    EXPECT_EQ(text.user, QStringLiteral("u"));
    EXPECT_EQ(text.password, QStringLiteral(" p w ")); // never stripped
    EXPECT_EQ(text.from, QStringLiteral("u")); // the user when `from` is blank
    EXPECT_EQ(read_smtp_settings({ { "from", " a@b.test " }, { "user", "u" } }).from, QStringLiteral("a@b.test"));

    // The text "yes" counts as true. Null does not bring back the default for use_tls, unlike null
    // for the port above.
    const SmtpSettings switches = read_smtp_settings({ { "use_tls", nullptr }, { "use_ssl", "yes" } });
    EXPECT_FALSE(switches.use_tls); // present but null is false; only a missing switch takes its default
    EXPECT_TRUE(switches.use_ssl);
}

TEST(SmtpSettings, PortOrTimeOutThatIsNoWholeNumberFails)
{
    // Text must be a whole number, true does not pass as 1, and a port has to lie between 0 and
    // 65535. A port of 0 is not among these rows because it selects the default.
    const std::vector<Json> bad { { { "port", "abc" } }, { { "port", "2.5" } }, { { "port", true } },
        { { "port", 70000 } }, { { "port", -1 } }, { { "port", Json::array({ 1 }) } }, { { "timeout_s", "soon" } },
        { { "timeout_s", -5 } } };
    for (const Json& smtp : bad) {
        // The rows have no names, so a failure shows the settings themselves.
        SCOPED_TRACE(dump_compact(smtp));
        try {
            read_smtp_settings(smtp);
            ADD_FAILURE() << "accepted";
        } catch (const MailError& e) {
            EXPECT_EQ(e.kind(), MailFailureKind::InvalidInput);
        }
    }
}

// ---- Error texts ---------------------------------------------------------------------------------------

TEST(NutritionMailErrorText, CodesGoThroughTheirKeysOtherMessagesStand)
{
    QStringList asked;
    // Stands in for the translation table. It packs the key, the fallback and each value into the
    // result, so one comparison shows what was asked for and with which arguments.
    const MailTextLookup lookup = [&](const QString& key, const QString& fallback, const NamedValues& values) {
        asked.append(key);
        QString out = QStringLiteral("T[") + key + u'|' + fallback;
        for (auto it = values.begin(); it != values.end(); ++it)
            out += u'|' + it.key() + u'=' + it.value();
        return out + u']';
    };
    struct Case {
        QString message;
        QString shown;
    };
    // The known codes are looked up under "error." plus the code, after trimming. Any code shown
    // here that starts with "brindlemar." goes through too, but "smtp.unknown_code" stands as it
    // is. The PDF message is split at its first colon only, so the path "C:/a:b.pdf" keeps both of
    // its own. Messages that are no code come back trimmed.
    const std::vector<Case> cases {
        { "", "" },
        { "   ", "" },
        { "smtp.host_missing", "T[error.smtp.host_missing|smtp.host_missing]" },
        { " smtp.to_missing\n", "T[error.smtp.to_missing|smtp.to_missing]" },
        { "smtp.from_missing", "T[error.smtp.from_missing|smtp.from_missing]" },
        { "smtp.to_invalid", "T[error.smtp.to_invalid|smtp.to_invalid]" },
        { "smtp.from_invalid", "T[error.smtp.from_invalid|smtp.from_invalid]" },
        { "smtp.login_requires_tls", "T[error.smtp.login_requires_tls|smtp.login_requires_tls]" },
        { "brindlemar.plan_uid_missing", "T[error.brindlemar.plan_uid_missing|brindlemar.plan_uid_missing]" },
        { "brindlemar.some_server_code", "T[error.brindlemar.some_server_code|brindlemar.some_server_code]" },
        { "pdf.not_found:/w/Ernährung/KW07.pdf",
            "T[error.pdf.not_found|PDF nicht gefunden: {path}|path=/w/Ernährung/KW07.pdf]" },
        { "pdf.not_found:C:/a:b.pdf", "T[error.pdf.not_found|PDF nicht gefunden: {path}|path=C:/a:b.pdf]" },
        { "smtp.unknown_code", "smtp.unknown_code" },
        { "RCPT failed: 550 (server reply: 550 5.1.1 Mailbox unavailable)",
            "RCPT failed: 550 (server reply: 550 5.1.1 Mailbox unavailable)" },
        { "HTTP 500: ", "HTTP 500:" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(nutrition_mail_error_text(c.message, lookup), c.shown) << c.message.toStdString();

    // Without a lookup the fallbacks serve, formatted.
    EXPECT_EQ(nutrition_mail_error_text(QStringLiteral("pdf.not_found:/p.pdf"), {}),
        QStringLiteral("PDF nicht gefunden: /p.pdf"));
    // With no lookup the fallback is shown, and for this code the fallback is the code itself.
    EXPECT_EQ(nutrition_mail_error_text(QStringLiteral("smtp.host_missing"), {}), QStringLiteral("smtp.host_missing"));
}

// ---- Checks before connecting --------------------------------------------------------------------------

struct SendFixture : ::testing::Test {
    // Googletest builds a new fixture for each test, so each one has its own folder, which is
    // removed together with the fixture.
    QTemporaryDir dir;
    QString pdf;
    QByteArray pdf_bytes;

    void SetUp() override
    {
        pdf = dir.filePath(QStringLiteral("KW07_2025-02-10_2025-02-16.pdf"));
        // Content that would suffer if it were sent as text: bytes above 127, a run of zero bytes,
        // and a line with a single dot, which ends the message in SMTP. A byte-for-byte comparison
        // after delivery shows that the encoding protects all of them.
        pdf_bytes = QByteArray("%PDF-1.4\n%\xE2\xE3\xCF\xD3\r\n", 17) + QByteArray(2000, '\0') + QByteArray("\r\n.\r\n")
            + QByteArray("%%EOF\n");
        test::write_file(pdf, pdf_bytes);
    }
};

using SmtpChecks = SendFixture;

TEST_F(SmtpChecks, RefusedBeforeConnectingInTheirOrder)
{
    // A listener that records contact. It gives the settings a port that could be reached, so a
    // check that came too late would show as a connection.
    test::MuteListener server;
    ASSERT_GT(server.port(), 0);
    // Settings that pass all the checks, without TLS and without a user. Each row breaks one
    // thing, or two where the order matters.
    const Json base { { "host", "127.0.0.1" }, { "port", server.port() }, { "use_tls", false }, { "timeout_s", 2 },
        { "from", "coach@example.test" } };
    // Copies the base and overwrites the named members, so one row's changes do not reach the
    // next.
    auto with = [&](Json changes) {
        Json smtp = base;
        smtp.update(changes);
        return smtp;
    };
    struct Case {
        const char* name;
        Json smtp;
        QString to;
        QString pdf_path;
        // The exact message expected; left empty where only the kind is checked.
        QString code;
        MailFailureKind kind;
    };
    const QString missing_pdf = dir.filePath(QStringLiteral("none.pdf"));
    // Rows with two faults fix the order: host, recipient, sender, then PDF. The last row has a
    // bad port as well as no recipient and no PDF, and is refused for its settings. The line break
    // in a recipient would start a header of its own, and the angle bracket would close the
    // address and add a parameter to the SMTP command, so both are refused. A user name with TLS
    // off is refused too, because the login would travel in clear.
    const std::vector<Case> cases {
        { "blank host", with({ { "host", "  " } }), "a@example.test", pdf, "smtp.host_missing",
            MailFailureKind::InvalidInput },
        { "host before recipient", with({ { "host", "" } }), "", pdf, "smtp.host_missing",
            MailFailureKind::InvalidInput },
        { "blank recipient", base, " ", pdf, "smtp.to_missing", MailFailureKind::InvalidInput },
        { "CR LF in the recipient", base, "a@example.test\r\nBcc: b@example.test", pdf, "smtp.to_invalid",
            MailFailureKind::InvalidInput },
        { "angle bracket in the recipient", base, "a@example.test> NOTIFY=NEVER", pdf, "smtp.to_invalid",
            MailFailureKind::InvalidInput },
        { "recipient before sender", with({ { "from", "" } }), "", pdf, "smtp.to_missing",
            MailFailureKind::InvalidInput },
        { "no sender and no user", with({ { "from", "" } }), "a@example.test", pdf, "smtp.from_missing",
            MailFailureKind::InvalidInput },
        { "LF in the sender", with({ { "from", "c@example.test\nX-Evil: 1" } }), "a@example.test", pdf,
            "smtp.from_invalid", MailFailureKind::InvalidInput },
        { "sender before PDF", with({ { "from", "<c@example.test>" } }), "a@example.test", "", "smtp.from_invalid",
            MailFailureKind::InvalidInput },
        { "no PDF path", base, "a@example.test", "", "pdf.not_found:", MailFailureKind::FileNotFound },
        { "no PDF at the path", base, "a@example.test", missing_pdf, "pdf.not_found:" + missing_pdf,
            MailFailureKind::FileNotFound },
        { "a login in clear", with({ { "user", "u" }, { "password", "pw" } }), "a@example.test", pdf,
            "smtp.login_requires_tls", MailFailureKind::InvalidInput },
        { "a port that is no number", with({ { "port", "smtp" } }), "", "", "", MailFailureKind::InvalidInput },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LogTail log;
        SmtpMailOptions options;
        options.smtp = c.smtp;
        options.to = c.to;
        options.pdf_path = c.pdf_path;
        const std::optional<MailError> error = send_failure(options);
        // An assertion, not an expectation, because the lines below read the error.
        ASSERT_TRUE(error);
        if (!c.code.isEmpty()) {
            EXPECT_EQ(QString::fromUtf8(error->what()), c.code);
        }
        EXPECT_EQ(error->kind(), c.kind);
        // A refused send logs no SMTP line at all, not even the start line.
        EXPECT_EQ(log.smtp(), QStringList());
    }
    // Checked once after the loop, so it covers all the rows.
    EXPECT_FALSE(server.was_contacted());
}

// ---- Against real SMTP servers -------------------------------------------------------------------------

const QString USER = QStringLiteral("athlete.login@example.test");
// The server is given this password as well, and the log checks search for it in each line.
const QString PASSWORD = QStringLiteral("S3cret-pa55word");
const QString FROM = QStringLiteral("coach@example.test");
const QString TO = QStringLiteral("athlete@example.test");
// Json takes std::string, not QString. Variables in one source file are initialised from top to
// bottom, so this must stay below FROM.
const std::string FROM_UTF8 = FROM.toStdString();

struct SmtpServers : SendFixture {
    // Created in SetUp, since it needs the temporary folder. As a member of the derived fixture it
    // is destroyed before that folder, so the servers are gone when their files are removed.
    std::unique_ptr<test::SmtpFakeServers> servers;
    QString logo = QStringLiteral(BRINDLEMAR_SOURCE_DIR "/assets/Brindlemar_big.png");

    void SetUp() override
    {
        // Has to come first: it writes the PDF that options_for refers to.
        SendFixture::SetUp();
        servers = std::make_unique<test::SmtpFakeServers>(dir.filePath(QStringLiteral("smtp")), USER, PASSWORD);
        // A fatal failure here makes googletest skip the test body, so no test runs against
        // servers that did not start.
        ASSERT_EQ(servers->error(), QString());
    }

    // Builds a send that succeeds with STARTTLS and a login. The server is chosen by name, and the
    // changes overwrite single settings, as in { "use_ssl", true }. Tests then alter the returned
    // options for all that lies outside the SMTP section.
    SmtpMailOptions options_for(const QString& server, Json smtp_changes = Json::object())
    {
        SmtpMailOptions o;
        o.smtp = { { "host", "127.0.0.1" }, { "port", servers->port(server) }, { "user", USER.toStdString() },
            { "password", PASSWORD.toStdString() }, { "use_tls", true }, { "use_ssl", false }, { "from", FROM_UTF8 },
            { "timeout_s", 5 } };
        o.smtp.update(smtp_changes);
        o.to = TO;
        o.subject = QStringLiteral("Ernährungsplan KW07");
        o.text_body = QStringLiteral("Hallo Jörg,\nanbei dein Plan.\n");
        // The image address must equal the content id of the logo part without its angle brackets;
        // otherwise the mail program could not find the picture.
        o.html_body = QStringLiteral("<p>Hallo J&ouml;rg – <img src=\"cid:brindlemar_logo\"></p>\n");
        o.pdf_path = pdf;
        o.logo_path = logo;
        // Makes the client trust the test servers' certificate; with the path cleared, the TLS
        // handshakes fail.
        o.ca_file = servers->ca_file();
        return o;
    }

    // No log line names the password, the login or an address.
    void expect_log_clean(const QStringList& lines)
    {
        for (const QString& line : lines) {
            EXPECT_FALSE(line.contains(PASSWORD)) << line.toStdString();
            // The login, the sender and the recipient all contain an at sign, so this single test
            // covers the three of them.
            EXPECT_FALSE(line.contains(u'@')) << line.toStdString();
        }
    }
};

TEST_F(SmtpServers, StartTlsWithLoginDeliversTheMailLayout)
{
    // 200 characters, none of them plain ASCII only: umlauts, a dash and an emoji (two UTF-16 units).
    QString subject;
    const QString piece = QStringLiteral("Ernährungsplan für Jörg – Woche 07 🍝 ");
    // Counts code points, not UTF-16 units, since the emoji takes two units. The last round may
    // overshoot 200.
    while (code_point_count(subject) < 200)
        subject += piece;
    // Cuts to 199 code points without splitting the emoji and ends in a visible character, so that
    // no trailing blank can get lost on the way.
    subject = code_point_left(subject, 199) + u'!';
    ASSERT_EQ(code_point_count(subject), 200);

    SmtpMailOptions options = options_for(QStringLiteral("starttls"));
    options.subject = subject;
    const LogTail log;
    ASSERT_NO_THROW(send_email_with_pdf(options));

    // Compares the complete sequence, so an added, missing or reordered line fails. Login and
    // addresses are masked, the subject appears in full, and the PDF is logged by file name
    // without its folder. The numeric host resolves to exactly one IPv4 address.
    EXPECT_EQ(lines_text(log.smtp()),
        lines_text({ "SMTP send start: host=127.0.0.1 port=" + QString::number(servers->port("starttls"))
                + " ssl=False tls=True timeout_s=5 from=<masked> to=<masked> subject=" + subject
                + " pdf=KW07_2025-02-10_2025-02-16.pdf",
            "SMTP: getaddrinfo ok (families=[AF_INET], addrs=1)", "SMTP: connected", "SMTP: starting TLS",
            "SMTP: login user=<masked>", "SMTP send ok" }));
    expect_log_clean(log.messages());

    const QStringList received = servers->received();
    ASSERT_EQ(received.size(), 1);
    // The envelope is what the server saw in the SMTP dialogue, apart from the headers in the
    // mail. It shows that the login took place under TLS and that there was a single recipient.
    const Json envelope = test::SmtpFakeServers::envelope(received[0]);
    EXPECT_EQ(envelope["server"], "starttls");
    EXPECT_EQ(envelope["login"], USER.toStdString());
    EXPECT_EQ(envelope["tls"], true);
    EXPECT_EQ(envelope["mail_from"], FROM.toStdString());
    EXPECT_EQ(envelope["rcpt_tos"], Json::array({ TO.toStdString() }));

    const Json mail = test::inspect_mail(received[0]);
    ASSERT_TRUE(mail.is_object());
    // Our headers only: no Date, no Message-ID.
    QStringList names;
    for (const Json& header : mail["headers"])
        names.append(qs(header[0].get<std::string>()).toLower());
    // Sorted, because the order of the headers does not matter here, just which ones there are.
    names.sort();
    EXPECT_EQ(names, QStringList({ "content-type", "from", "mime-version", "subject", "to" }));
    EXPECT_EQ(header_of(mail, "From"), FROM);
    EXPECT_EQ(header_of(mail, "To"), TO);
    EXPECT_EQ(header_of(mail, "Subject"), subject);

    // Encoded words of at most 75 characters, whole characters each (Python decoded them exactly above).
    const QString head = unfolded_headers(test::read_all(received[0]));
    int words = 0;
    for (const auto& m : QRegularExpression(QStringLiteral(R"(=\?[^?\s]+\?[bBqQ]\?[^?\s]*\?=)")).globalMatch(head)) {
        ++words;
        EXPECT_LE(m.capturedLength(), 75) << m.captured().toStdString();
    }
    // A subject of 200 characters does not fit into one encoded word. The count also shows that
    // the pattern found something to measure.
    EXPECT_GT(words, 1);

    // The layout is mixed [ related [ alternative [ text, html ], logo ], pdf ]. The index paths
    // below follow it from the outside in.
    const Json& root = mail["root"];
    EXPECT_EQ(root["type"], "multipart/mixed");
    EXPECT_EQ(root["defects"], Json::array());
    EXPECT_EQ(node_at(root, { 0 })["type"], "multipart/related");
    EXPECT_EQ(node_at(root, { 0, 0 })["type"], "multipart/alternative");
    // The pointer refers to a temporary that lives until the end of the statement, so it must be
    // used here and not stored.
    EXPECT_EQ(find_array(node_at(root, {}), "parts")->size(), 2u);
    EXPECT_EQ(find_array(node_at(root, { 0 }), "parts")->size(), 2u);
    EXPECT_EQ(find_array(node_at(root, { 0, 0 }), "parts")->size(), 2u);

    // Plain text comes before HTML, because mail programs prefer the last alternative they can
    // show.
    const Json text = node_at(root, { 0, 0, 0 });
    const Json html = node_at(root, { 0, 0, 1 });
    const Json image = node_at(root, { 0, 1 });
    const Json attachment = node_at(root, { 1 });
    EXPECT_EQ(text["type"], "text/plain");
    EXPECT_EQ(html["type"], "text/html");
    for (const Json& part : { text, html }) {
        EXPECT_EQ(part["charset"], "utf-8");
        EXPECT_EQ(part["cte"], "base64");
        EXPECT_EQ(part["disposition"], nullptr);
    }
    EXPECT_EQ(QString::fromUtf8(payload(text)), options.text_body);
    EXPECT_EQ(QString::fromUtf8(payload(html)), options.html_body);

    EXPECT_EQ(image["type"], "image/png");
    EXPECT_EQ(image["cte"], "base64");
    // The brackets belong to the header value; the HTML body refers to the same id without them.
    EXPECT_EQ(image["content_id"], "<brindlemar_logo>");
    EXPECT_EQ(image["disposition"], "inline");
    EXPECT_EQ(image["filename"], "Brindlemar_big.png");
    EXPECT_EQ(payload(image), test::read_all(logo));

    EXPECT_EQ(attachment["type"], "application/pdf");
    EXPECT_EQ(attachment["cte"], "base64");
    EXPECT_EQ(attachment["disposition"], "attachment");
    EXPECT_EQ(attachment["filename"], "KW07_2025-02-10_2025-02-16.pdf");
    // Must equal the source bytes, including the zero bytes and the line with the single dot.
    EXPECT_EQ(payload(attachment), pdf_bytes);
}

TEST_F(SmtpServers, ImplicitTlsWithoutLogoAndWithDefaultSubject)
{
    // The umlaut and the quotes both need care in a header parameter, where a bare quote would end
    // the name.
    const QString umlaut_pdf = dir.filePath(QStringLiteral("KW07_Ernährung \"A\".pdf"));
    test::write_file(umlaut_pdf, pdf_bytes);
    // With both switches on, implicit TLS wins and the STARTTLS step is left out, as the log below
    // confirms.
    SmtpMailOptions options = options_for(QStringLiteral("implicit"), { { "use_ssl", true }, { "use_tls", true } });
    options.subject.clear();
    options.text_body.clear();
    // There is no file of this name. A missing logo does not stop the mail, unlike a missing PDF.
    options.logo_path = dir.filePath(QStringLiteral("no_logo.png"));
    options.pdf_path = umlaut_pdf;
    const LogTail log;
    ASSERT_NO_THROW(send_email_with_pdf(options));

    const QStringList lines = log.smtp();
    EXPECT_FALSE(lines.contains(QStringLiteral("SMTP: starting TLS"))); // TLS from the first byte, no STARTTLS
    EXPECT_TRUE(lines.contains(QStringLiteral("SMTP: login user=<masked>")));
    EXPECT_EQ(lines.last(), QStringLiteral("SMTP send ok"));
    expect_log_clean(log.messages());

    const QStringList received = servers->received();
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(test::SmtpFakeServers::envelope(received[0])["server"], "implicit");
    const Json mail = test::inspect_mail(received[0]);
    ASSERT_TRUE(mail.is_object());
    // An empty subject is replaced by the default one.
    EXPECT_EQ(header_of(mail, "Subject"), QStringLiteral("Ernährungsplan"));

    // No logo: the related part holds the alternative bodies only.
    const Json& root = mail["root"];
    EXPECT_EQ(node_at(root, { 0 })["type"], "multipart/related");
    EXPECT_EQ(find_array(node_at(root, { 0 }), "parts")->size(), 1u);
    // The empty text body still gets its own part, so the HTML part keeps its place as the second
    // alternative.
    EXPECT_EQ(payload(node_at(root, { 0, 0, 0 })), QByteArray());
    const Json attachment = node_at(root, { 1 });
    EXPECT_EQ(attachment["filename"], "KW07_Ernährung \"A\".pdf");
    EXPECT_EQ(payload(attachment), pdf_bytes);
}

TEST_F(SmtpServers, PlainWithoutUserSkipsTheLogin)
{
    // No user means no login, which is why this clear connection passes the check that refuses a
    // login without TLS.
    const SmtpMailOptions options
        = options_for(QStringLiteral("plain"), { { "use_tls", false }, { "user", "" }, { "password", "" } });
    const LogTail log;
    ASSERT_NO_THROW(send_email_with_pdf(options));
    const QStringList lines = log.smtp();
    // Skips the start line and the address lookup line, which the STARTTLS test compares in full.
    EXPECT_EQ(lines_text(lines.mid(2)),
        lines_text({ "SMTP: connected", "SMTP: no user set, skipping login", "SMTP send ok" }));
    const QStringList received = servers->received();
    ASSERT_EQ(received.size(), 1);
    const Json envelope = test::SmtpFakeServers::envelope(received[0]);
    EXPECT_EQ(envelope["tls"], false);
    EXPECT_EQ(envelope["login"], nullptr);
}

struct FailureCase {
    const char* name;
    QString server;
    Json smtp;
    QString to;
    // False clears the path of the test CA, so the server's certificate cannot be verified.
    bool trust_ca;
    MailFailureKind kind;
    QString text; // what the message contains
    bool connected; // "SMTP: connected" and the failure line are logged
};

TEST_F(SmtpServers, FailedSendsReportTheirKindAndDeliverNothing)
{
    // The cases differ in how far they get. With implicit TLS the handshake comes before the
    // greeting, so a bad certificate leaves neither a "connected" line nor a failure line. With
    // STARTTLS the connection stands first and the same fault is logged. The plain server offers
    // no STARTTLS, and the send must fail there rather than go on in clear.
    const std::vector<FailureCase> cases {
        { "user but no AUTH offered", "starttls_noauth", Json::object(), TO, true, MailFailureKind::AuthError,
            "SMTP AUTH extension not supported by server", true },
        { "bad password", "starttls", { { "password", "wrong" } }, TO, true, MailFailureKind::AuthError, "535", true },
        { "refused recipient", "starttls", Json::object(), "refused@example.test", true,
            MailFailureKind::RecipientsRefused, "550 5.1.1", true },
        { "test CA left out, STARTTLS", "starttls", Json::object(), TO, false, MailFailureKind::TlsError, "", true },
        { "test CA left out, implicit TLS", "implicit", { { "use_ssl", true } }, TO, false, MailFailureKind::TlsError,
            "", false },
        { "STARTTLS asked of a server without it", "plain", Json::object(), TO, true, MailFailureKind::TlsError,
            "STARTTLS", true },
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpMailOptions options = options_for(c.server, c.smtp);
        options.to = c.to;
        if (!c.trust_ca)
            options.ca_file.clear();
        const LogTail log;
        const std::optional<MailError> error = send_failure(options);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), c.kind) << error->what();
        // Rows with an empty text pass here in any case, since every string contains the empty
        // one; for them the kind is what counts.
        EXPECT_TRUE(QString::fromUtf8(error->what()).contains(c.text)) << error->what();
        const QStringList lines = log.smtp();
        EXPECT_EQ(lines.contains(QStringLiteral("SMTP: connected")), c.connected);
        // The log line carries the name of the kind, and it is escaped because it becomes part of
        // a pattern.
        const QString failed = "SMTP send failed: " + mail_failure_kind_name(c.kind) + ": ";
        EXPECT_EQ(!lines.filter(QRegularExpression("^" + QRegularExpression::escape(failed))).isEmpty(), c.connected)
            << lines.join(u'\n').toStdString();
        EXPECT_FALSE(lines.contains(QStringLiteral("SMTP send ok")));
        expect_log_clean(log.messages());
    }
    // All rows share one set of servers, so this covers each failed send, including those that had
    // already connected.
    EXPECT_EQ(servers->received(), QStringList());
}

// ---- Time-outs and stopping ----------------------------------------------------------------------------

using SmtpSilence = SendFixture;

TEST_F(SmtpSilence, MuteServerTimesOutPerOperation)
{
    // Takes the connection but sends no greeting, so the client is left waiting for the first
    // reply.
    test::MuteListener server;
    SmtpMailOptions options;
    options.smtp = { { "host", "127.0.0.1" }, { "port", server.port() }, { "use_tls", false }, { "timeout_s", 1 },
        { "from", FROM_UTF8 } };
    options.to = TO;
    options.pdf_path = pdf;
    const LogTail log;
    QElapsedTimer clock;
    clock.start();
    // Nothing but the time-out can end this send, since no stop flag is set and the server stays
    // silent.
    const std::optional<MailError> error = send_failure(options);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), MailFailureKind::TimeoutError) << error->what();
    EXPECT_LT(clock.elapsed(), 10000); // the 1 s setting, not libcurl's 120 s reply wait
    EXPECT_TRUE(server.was_contacted());
    EXPECT_FALSE(log.smtp().contains(QStringLiteral("SMTP: connected"))); // no greeting, no connection
}

TEST_F(SmtpSilence, StopFlagEndsTheSend)
{
    test::MuteListener server;
    // Already set before the send begins, so the result does not depend on timing between threads.
    std::atomic<bool> stop = true;
    SmtpMailOptions options;
    // The time-out of 30 seconds lies well above the 10 seconds allowed below, so an early end can
    // come only from the flag.
    options.smtp = { { "host", "127.0.0.1" }, { "port", server.port() }, { "use_tls", false }, { "timeout_s", 30 },
        { "from", FROM_UTF8 } };
    options.to = TO;
    options.pdf_path = pdf;
    // The options hold just the address, so the flag must outlive the send.
    options.stop = &stop;
    QElapsedTimer clock;
    clock.start();
    const std::optional<MailError> error = send_failure(options);
    ASSERT_TRUE(error);
    // A stopped send is reported as a connection error, which keeps it apart from the time-out in
    // the test above.
    EXPECT_EQ(error->kind(), MailFailureKind::ConnectionError) << error->what();
    EXPECT_LT(clock.elapsed(), 10000);
}

} // namespace

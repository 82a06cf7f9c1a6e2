/*
 * Runs a test's mail servers as one Python child process and reads back what they received. The
 * constructor makes a certificate with openssl, starts the script and waits for a line of JSON
 * with the ports, so port() is useful only if error() is empty afterwards. received() lists the
 * mails in the output folder, and envelope() and inspect_mail() each take such a path.
 * MuteListener is independent of this: a bare listening socket that never accepts.
 */
#include "tests/support/smtp_fake.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bm::test {

namespace {

QString support_script(const char* name)
{
    return QStringLiteral(BRINDLEMAR_SOURCE_DIR "/tests/support/") + QLatin1String(name);
}

// Runs a program to its end; its standard output, or std::nullopt (with `error` set) when it fails.
std::optional<QByteArray> run_program(const QString& program, const QStringList& args, QString* error)
{
    QProcess process;
    process.start(program, args);
    // waitForFinished is also false when the program could not be started, so a missing program, a
    // run over 30 seconds, a crash and a non-zero exit code all end here.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = program + QStringLiteral(" failed: ") + process.errorString() + u' '
            + QString::fromUtf8(process.readAllStandardError());
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

} // namespace

SmtpFakeServers::SmtpFakeServers(const QString& dir, const QString& user, const QString& password)
{
    m_cert = dir + QStringLiteral("/cert.pem");
    const QString key = dir + QStringLiteral("/key.pem");
    m_out = dir + QStringLiteral("/mail");
    QDir().mkpath(m_out);
    if (!run_program(QStringLiteral("openssl"),
            { "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key,
                "-out", m_cert, "-days", "2", "-subj", "/CN=localhost", "-addext",
                "subjectAltName=IP:127.0.0.1,DNS:localhost" },
            &m_error))
        return;

    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->start(QString::fromLatin1(DEBIAN_PYTHON),
        { support_script("smtp_fake.py"), "--cert", m_cert, "--key", key, "--out", m_out, "--user", user, "--password",
            password });
    QByteArray line;
    // The line may arrive in pieces, so output is gathered up to the newline. The 20 seconds apply
    // to each wait for more, and a script that ends early breaks the loop as well.
    while (!line.endsWith('\n') && m_process->waitForReadyRead(20000))
        line += m_process->readAllStandardOutput();
    const std::optional<Json> ports = try_parse_json(line.trimmed().toStdString());
    if (!ports || !ports->is_object()) {
        m_error = QStringLiteral("SMTP servers did not start: ") + QString::fromUtf8(m_process->readAllStandardError());
        return;
    }
    // An object such as {"plain": 40001} becomes m_ports["plain"] = 40001.
    for (const auto& [name, port] : ports->items())
        m_ports[qs(name)] = port.get<int>();
}

SmtpFakeServers::~SmtpFakeServers()
{
    // There is no process when openssl failed, as the constructor returned before making one.
    if (!m_process)
        return;
    m_process->closeWriteChannel(); // the servers end at the end of their input
    if (!m_process->waitForFinished(5000)) {
        m_process->kill();
        m_process->waitForFinished(2000);
    }
}

int SmtpFakeServers::port(const QString& server) const
{
    // An unknown name, or servers that did not start, give port 0.
    const auto it = m_ports.find(server);
    return it == m_ports.end() ? 0 : it->second;
}

QStringList SmtpFakeServers::received() const
{
    QStringList paths;
    // The list is sorted by file name, so it matches the order of arrival only as long as the
    // script's names sort that way.
    for (const QString& name : QDir(m_out).entryList({ QStringLiteral("*.eml") }, QDir::Files, QDir::Name))
        paths.append(m_out + u'/' + name);
    return paths;
}

Json SmtpFakeServers::envelope(const QString& eml_path)
{
    // The envelope lies beside the mail under the same base name: 1.eml goes with 1.json. A file
    // that is missing or not JSON gives a null document.
    QString json = eml_path;
    json.replace(QStringLiteral(".eml"), QStringLiteral(".json"));
    QFile file(json);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    return try_parse_json(file.readAll().toStdString()).value_or(nullptr);
}

Json inspect_mail(const QString& eml_path)
{
    QString error;
    const std::optional<QByteArray> out
        = run_program(QString::fromLatin1(DEBIAN_PYTHON), { support_script("mail_inspect.py"), eml_path }, &error);
    if (!out)
        return nullptr;
    return try_parse_json(out->toStdString()).value_or(nullptr);
}

MuteListener::MuteListener()
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port asks the kernel for a free one, and getsockname then writes the chosen port
    // back into addr. If a step fails, m_port stays 0.
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(m_fd, 8) != 0
        || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return;
    m_port = ntohs(addr.sin_port);
}

MuteListener::~MuteListener()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool MuteListener::was_contacted() const
{
    // A listening socket is readable while a connection waits to be accepted, and the zero timeout
    // makes this a look without waiting. poll skips a negative descriptor, so a failed listener
    // reports false.
    pollfd p { m_fd, POLLIN, 0 };
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

} // namespace bm::test

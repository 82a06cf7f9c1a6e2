// Real SMTP servers for the mailer tests: Debian's aiosmtpd (tests/support/smtp_fake.py) on free loopback
// ports, with a certificate for 127.0.0.1 made by openssl, and received mails read back by Python's email
// package (tests/support/mail_inspect.py). Both run with Debian's own python3, never one earlier on PATH.
#pragma once

#include "core/base/json_text.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

namespace bm::test {

// Debian's python3, which sees the python3-aiosmtpd package.
inline constexpr const char* DEBIAN_PYTHON = "/usr/bin/python3";

// The SMTP servers of one test: "starttls" (STARTTLS and AUTH required), "implicit" (TLS from the first byte,
// AUTH required), "plain" (no TLS, no AUTH), "starttls_noauth" (STARTTLS required, no AUTH offered). Login
// `user` with `password`; a recipient beginning with "refused" gets 550.
class SmtpFakeServers {
public:
    // Starts them with their own certificate and mail folder below `dir`; check `error()` afterwards.
    SmtpFakeServers(const QString& dir, const QString& user, const QString& password);
    ~SmtpFakeServers();
    SmtpFakeServers(const SmtpFakeServers&) = delete;
    SmtpFakeServers& operator=(const SmtpFakeServers&) = delete;

    // Empty when all servers listen, else what went wrong.
    const QString& error() const { return m_error; }
    int port(const QString& server) const;
    // The certificate the servers show, as the CA file that trusts them.
    QString ca_file() const { return m_cert; }

    // The received mails (.eml paths) in the order they arrived, and the envelope of one
    // ({"server", "mail_from", "rcpt_tos", "login", "tls"}).
    QStringList received() const;
    static Json envelope(const QString& eml_path);

private:
    QString m_error;
    QString m_cert;
    QString m_out;
    std::map<QString, int> m_ports;
    std::unique_ptr<QProcess> m_process;
};

// What Python's email package reads from a mail file (see mail_inspect.py); a null document on failure.
Json inspect_mail(const QString& eml_path);

// A listening TCP socket on 127.0.0.1 that never accepts: connections complete in the backlog and then hear
// nothing. Also tells whether a client tried to connect.
class MuteListener {
public:
    MuteListener();
    ~MuteListener();
    MuteListener(const MuteListener&) = delete;
    MuteListener& operator=(const MuteListener&) = delete;

    int port() const { return m_port; }
    // True when a connection is waiting in the backlog.
    bool was_contacted() const;

private:
    int m_fd = -1;
    int m_port = 0;
};

} // namespace bm::test

/*
 * Runs the loopback OAuth login behind a modal dialog without blocking the GUI. A click resolves
 * the client credentials, builds a thread, a worker and a shared stop flag, and gives the thread
 * to a program-wide registry before starting it. The worker blocks in the login and reports by
 * signal; queued connections bring the answer back to the dialog, which either keeps the result
 * and accepts or shows the failure and allows another try. The registry, not the dialog, owns the
 * thread, so closing the dialog never destroys a running login, and quitting can still stop and
 * join it.
 */
#include "gui/intervals/intervals_oauth_dialog.h"

#include "core/base/app_logger.h"
#include "core/base/i18n.h"
#include "gui/kit/brindlemar_typography.h"
#include "gui/kit/dialogs.h"
#include "gui/kit/ui_primitives.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>

#include <QDeadlineTimer>

#include <algorithm>
#include <vector>

namespace bm {

namespace {

// One loopback login on its own thread. It only runs the blocking login and reports through its two signals.
class OAuthWorker : public QObject {
    Q_OBJECT

public:
    // Id and secret are trimmed here, so one made only of spaces counts as empty further on.
    OAuthWorker(const OAuthClientCredentials& client, const QString& scope, const LoopbackLoginOptions& options,
        std::shared_ptr<std::atomic<bool>> stop)
        : m_client_id(client.client_id.trimmed())
        , m_client_secret(client.client_secret.trimmed())
        , m_scope(scope.trimmed())
        , m_options(options)
        , m_stop(std::move(stop))
    {
        // The options carry only a raw pointer to the flag; it stays valid because m_stop holds a
        // share for the worker's whole life. A stop flag set by the caller in `options` is
        // replaced.
        m_options.stop = m_stop.get();
    }

    // Runs in the login thread, started by QThread::started after the move. Failures become the
    // failed signal, since an exception leaving a slot would end the program.
    void run()
    {
        try {
            // A browser is GUI-thread business: the authorize address goes there to be opened.
            const auto open_in_browser = [](const QString& url) {
                // Queued to the application object, so the call runs in the GUI thread's event
                // loop. `url` is captured by value because the lambda runs after this function has
                // returned.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [url] { open_external_url(url); }, Qt::QueuedConnection);
            };
            // An empty secret is passed as "no secret" rather than as an empty string.
            const std::optional<QString> secret
                = m_client_secret.isEmpty() ? std::nullopt : std::optional<QString>(m_client_secret);
            emit finished(run_loopback_oauth_login(m_client_id, secret, m_scope, open_in_browser, m_options));
        } catch (const std::exception& e) {
            emit failed(QString::fromStdString(e.what()));
        } catch (...) {
            emit failed(QStringLiteral("unknown_error"));
        }
        // Reached after success and failure alike. Without it the thread's event loop would idle
        // on, QThread::finished would not come, and the registry would keep counting this login as
        // running.
        QThread::currentThread()->quit();
    }

signals:
    // Crosses threads in a queued call that stores a copy of the argument, hence the metatype
    // declaration in the header.
    void finished(const bm::OAuthResult& result);
    void failed(const QString& text);

private:
    QString m_client_id;
    QString m_client_secret;
    QString m_scope;
    LoopbackLoginOptions m_options;
    // Shared with the registry's entry, so the flag outlives whichever of the two goes first.
    std::shared_ptr<std::atomic<bool>> m_stop;
};

// Holds every login thread until it has ended, so that no running thread is destroyed with the dialog that
// started it; asks them all to stop when the application is about to quit.
class OAuthLoginThreads : public QObject {
public:
    // The registry is a child of the application and dies with it; the QPointer then turns null,
    // so a later call builds a new one instead of using a dangling pointer.
    static OAuthLoginThreads* instance()
    {
        static QPointer<OAuthLoginThreads> registry;
        if (!registry) {
            QCoreApplication* app = QCoreApplication::instance();
            registry = new OAuthLoginThreads(app);
            if (app)
                connect(app, &QCoreApplication::aboutToQuit, registry, [] { stop_oauth_logins(); });
        }
        return registry;
    }

    // Takes over the thread and must be called before it starts, so that its end cannot be missed.
    // With `this` as context, the finished handler runs in the registry's thread, not in the one
    // that is ending.
    void adopt(QThread* thread, std::shared_ptr<std::atomic<bool>> stop)
    {
        m_entries.push_back({ thread, std::move(stop) });
        // stop_all may already have released the thread when the queued handler runs; the guard is
        // null once the thread object is gone.
        const QPointer<QThread> guard(thread);
        connect(thread, &QThread::finished, this, [this, guard] {
            if (guard)
                release(guard.data());
        });
    }

    // A thread still running at the deadline stays in the registry and is never destroyed.
    void stop_all(std::chrono::milliseconds timeout)
    {
        // The whole target list is built before joining, because on_ended erases from m_entries
        // and would otherwise invalidate the loop over it.
        std::vector<QuitJoinTarget> targets;
        for (const Entry& e : m_entries) {
            const QPointer<QThread> thread(e.thread);
            QuitJoinTarget target = qthread_target(
                QStringLiteral("the login thread"), e.thread, [stop = e.stop] { *stop = true; });
            // Releases directly instead of waiting for the queued finished signal, which needs a
            // running event loop. Whichever of the two comes second finds no entry and does
            // nothing.
            target.on_ended = [this, thread] {
                if (thread)
                    release(thread.data());
            };
            targets.push_back(std::move(target));
        }
        stop_and_join_within(std::move(targets), timeout, QStringLiteral("[oauth]"));
    }

    // Counts entries, so a thread that has just ended still counts until its release has run.
    int running() const { return int(m_entries.size()); }

    ~OAuthLoginThreads() override
    {
        stop_all(QUIT_JOIN_BUDGET);
        // A thread that is still running is left alone: destroying it would end the process.
    }

private:
    struct Entry {
        QThread* thread;
        std::shared_ptr<std::atomic<bool>> stop;
    };

    explicit OAuthLoginThreads(QObject* parent)
        : QObject(parent)
    {
    }

    // Reached from the finished signal and from stop_all; an unknown thread is ignored, which
    // makes a second call harmless.
    void release(QThread* thread)
    {
        const auto it
            = std::find_if(m_entries.begin(), m_entries.end(), [thread](const Entry& e) { return e.thread == thread; });
        if (it == m_entries.end())
            return;
        m_entries.erase(it);
        // Deferred, because the call may come from a handler of this thread object's own signal.
        thread->deleteLater();
    }

    // Has no lock: the registry must be used from the GUI thread only.
    std::vector<Entry> m_entries;
};

} // namespace

// ---- Dialog -----------------------------------------------------------------------------------------------

IntervalsOAuthDialog::IntervalsOAuthDialog(QWidget* parent, const I18n* i18n, const LoopbackLoginOptions& options)
    : QDialog(parent)
    , m_i18n(i18n)
    , m_options(options)
{
    setObjectName(QStringLiteral("IntervalsOAuthDialog"));
    setProperty("page", true);
    setAttribute(Qt::WA_StyledBackground, true);
    setAutoFillBackground(true);
    setModal(true);
    // Wide enough for the hint on two lines and a failure text without a ragged column.
    setMinimumWidth(420);
    const QString title = t(i18n, QStringLiteral("athlete.link.dialog.title"), QStringLiteral("Intervals Login"));
    setWindowTitle(title);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(18, 18, 18, 18);
    outer->setSpacing(12);

    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("Card"));
    outer->addWidget(card);
    auto* lay = new QVBoxLayout(card);
    lay->setContentsMargins(18, 16, 18, 16);
    lay->setSpacing(10);

    auto* heading = new QLabel(title, card);
    set_typo(heading, TYPO_H2);
    lay->addWidget(heading);

    auto* hint = new QLabel(
        t(i18n, QStringLiteral("athlete.link.dialog.hint.oauth"),
            QStringLiteral("Du meldest dich per OAuth bei Intervals an. Es öffnet sich ein Browserfenster.")),
        card);
    set_typo(hint, TYPO_SMALL);
    hint->setWordWrap(true);
    lay->addWidget(hint);

    // Failure texts may carry what the service's redirect said: shown as plain text.
    m_status = new QLabel(card);
    m_status->setObjectName(QStringLiteral("oauthStatus"));
    m_status->setTextFormat(Qt::PlainText);
    set_typo(m_status, TYPO_SMALL);
    m_status->setWordWrap(true);
    lay->addWidget(m_status);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_cancel = new GhostButton(t(i18n, QStringLiteral("athlete.link.dialog.cancel"), QStringLiteral("Cancel")), card);
    m_login = new PrimaryButton(t(i18n, QStringLiteral("athlete.link.dialog.login"), QStringLiteral("Login")), card);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_login);
    lay->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Exceptions must not leave a slot. They take the same path as a failed login, which also
    // enables the button again if the handler had already disabled it.
    connect(m_login, &QPushButton::clicked, this, [this] {
        try {
            handle_login_clicked();
        } catch (const std::exception& e) {
            handle_login_failed(QString::fromStdString(e.what()));
        } catch (...) {
            handle_login_failed(QStringLiteral("unknown_error"));
        }
    });
}

// A login still waiting goes on without the dialog; its thread stays with the registry until it ends.
IntervalsOAuthDialog::~IntervalsOAuthDialog() = default;

// Starts at most one login per dialog. Credentials are resolved anew on each click, and nothing is
// disabled or created until a client id is present.
void IntervalsOAuthDialog::handle_login_clicked()
{
    if (login_running())
        return;
    const OAuthClientCredentials client = resolve_oauth_client_credentials();
    if (client.client_id.isEmpty()) {
        QMessageBox box(QMessageBox::Information,
            t(m_i18n, QStringLiteral("athlete.link.oauth.missing.title"), QStringLiteral("Fehlende Angaben")),
            t(m_i18n, QStringLiteral("athlete.link.oauth.missing.body"),
                QStringLiteral(
                    "OAuth Client ID fehlt. Bitte über die Software bereitstellen (Env oder Konfiguration).")),
            QMessageBox::Ok, this);
        exec_dialog(box);
        return;
    }
    m_login->setEnabled(false);
    m_status->setText(
        t(m_i18n, QStringLiteral("athlete.link.oauth.waiting"), QStringLiteral("Warte auf OAuth Login…")));

    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("bm-intervals-oauth-login"));
    // Created without a parent, since Qt refuses to move an object that has one to another thread.
    auto* worker = new OAuthWorker(client, QString::fromLatin1(OAUTH_SCOPE_LOGIN_DIALOG), m_options, stop);
    worker->moveToThread(thread);
    connect(thread, &QThread::started, worker, &OAuthWorker::run);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    // The dialog is the receiver: once it is destroyed, Qt drops the connection and pending calls,
    // so the result of a login left behind by Cancel goes nowhere.
    connect(worker, &OAuthWorker::finished, this, &IntervalsOAuthDialog::handle_login_finished, Qt::QueuedConnection);
    connect(worker, &OAuthWorker::failed, this, &IntervalsOAuthDialog::handle_login_failed, Qt::QueuedConnection);
    // Adopted before start(); the worker already has its own share of the flag, so this one can be
    // moved.
    OAuthLoginThreads::instance()->adopt(thread, std::move(stop));
    m_thread = thread;
    thread->start();
}

void IntervalsOAuthDialog::handle_login_finished(const bm::OAuthResult& result)
{
    // Both values are required: a token with an empty athlete id still counts as a failure, and
    // the dialog stays open for another try.
    if (result.access_token.isEmpty() || result.athlete_id.isEmpty()) {
        m_status->setText(
            t(m_i18n, QStringLiteral("athlete.link.oauth.failed"), QStringLiteral("OAuth fehlgeschlagen.")));
        m_login->setEnabled(true);
        clean_up();
        return;
    }
    // Stored before accept(), because open_intervals_oauth_dialog reads it as soon as the modal
    // loop returns.
    m_result = result;
    m_status->setText(t(m_i18n, QStringLiteral("athlete.link.oauth.success"), QStringLiteral("Login erfolgreich.")));
    clean_up();
    accept();
}

// Also called by the click handler, possibly before a thread exists. With the fallback text,
// "unknown_error" shows as "OAuth fehlgeschlagen: unknown_error".
void IntervalsOAuthDialog::handle_login_failed(const QString& text)
{
    m_status->setText(t(m_i18n, QStringLiteral("athlete.link.oauth.failed_detail"),
        QStringLiteral("OAuth fehlgeschlagen: {error}"), { { QStringLiteral("error"), text } }));
    m_login->setEnabled(true);
    clean_up();
}

// Ends the dialog's interest in the thread; afterwards login_running() is false and a new login
// may start.
void IntervalsOAuthDialog::clean_up()
{
    try {
        if (m_thread) {
            m_thread->quit();
            // The worker has already reported and is about to quit, so this is normally short; the
            // limit keeps the GUI from hanging for more than two seconds.
            m_thread->wait(2000);
        }
    } catch (...) {
    }
    // The registry deletes the thread and the thread the worker once they have ended.
    m_thread.clear();
}

std::optional<OAuthResult> open_intervals_oauth_dialog(
    QWidget* parent, const I18n* i18n, const LoopbackLoginOptions& options) noexcept
{
    try {
        IntervalsOAuthDialog dialog(parent, i18n, options);
        // The result is copied out before the local dialog is destroyed.
        if (exec_dialog(dialog) == QDialog::Accepted)
            return dialog.oauth_result();
    } catch (const std::exception& e) {
        log_message(QStringLiteral("[oauth] login dialog failed: %1").arg(e.what()), LogLevel::Warning);
    } catch (...) {
    }
    return std::nullopt;
}

// If no login was ever started, this creates an empty registry and has nothing to join.
void stop_oauth_logins(std::chrono::milliseconds timeout) noexcept
{
    try {
        OAuthLoginThreads::instance()->stop_all(timeout);
    } catch (...) {
    }
}

int running_oauth_logins() noexcept
{
    try {
        return OAuthLoginThreads::instance()->running();
    } catch (...) {
        return 0;
    }
}

} // namespace bm

#include "intervals_oauth_dialog.moc"

// The Intervals login dialog: the loopback OAuth login runs on a worker thread while the user signs in in the
// browser, and the dialog hands the result back to its caller. It stores nothing but the OAuth client when that
// came from the environment.
//
// A login thread belongs to the program, not to the dialog: Cancel closes the dialog at once while its login
// runs out in the background (up to the 180 s wait, holding the redirect port), and at quit every login still
// running is asked to stop and joined.
#pragma once

#include "core/base/bounded_join.h"
#include "core/intervals/intervals_oauth.h"

#include <QDialog>
#include <QMetaType>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QThread;

Q_DECLARE_METATYPE(bm::OAuthResult)

namespace bm {

class I18n;

class IntervalsOAuthDialog : public QDialog {
    Q_OBJECT

public:
    // `options` are the login's addresses, port and clock: the program's defaults unless a test sets its own
    // (the dialog brings its own stop flag).
    IntervalsOAuthDialog(QWidget* parent, const I18n* i18n, const LoopbackLoginOptions& options = {});
    ~IntervalsOAuthDialog() override;

    // The result of the login that accepted the dialog.
    const std::optional<OAuthResult>& oauth_result() const noexcept { return m_result; }
    // True while a login started here runs.
    bool login_running() const noexcept { return !m_thread.isNull(); }

    QLabel* status_label() const noexcept { return m_status; }
    QPushButton* login_button() const noexcept { return m_login; }
    QPushButton* cancel_button() const noexcept { return m_cancel; }

private:
    void handle_login_clicked();
    void handle_login_finished(const bm::OAuthResult& result);
    void handle_login_failed(const QString& text);
    void clean_up();

    const I18n* m_i18n;
    LoopbackLoginOptions m_options;
    std::optional<OAuthResult> m_result;
    QLabel* m_status = nullptr;
    QPushButton* m_login = nullptr;
    QPushButton* m_cancel = nullptr;
    QPointer<QThread> m_thread;
};

// Shows the dialog modally (through exec_dialog) and returns the result of a successful login, else
// std::nullopt (Cancel, the window closed). Never fails.
std::optional<OAuthResult> open_intervals_oauth_dialog(
    QWidget* parent, const I18n* i18n, const LoopbackLoginOptions& options = {}) noexcept;

// Asks every login that still runs, also of dialogs already closed, to stop, and waits up to `timeout` for
// their threads; run when the application is about to quit. A login sees the request between two slices of its
// wait (at most a second) and frees the redirect port.
void stop_oauth_logins(std::chrono::milliseconds timeout = QUIT_JOIN_BUDGET) noexcept;

// The number of login threads that have not ended yet.
int running_oauth_logins() noexcept;

} // namespace bm

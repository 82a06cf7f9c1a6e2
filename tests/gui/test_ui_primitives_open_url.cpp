// Opening outside addresses and local files through the one opener and its test hook.
#include "gui/kit/ui_primitives.h"

#include "core/base/i18n.h"

#include <QDesktopServices>
#include <QObject>
#include <QThread>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Records what the opener handed over, in place of the desktop.
struct HookedOpener {
    // Addresses stay in the order they arrived, so a test can check them by index; a call turned
    // down before the hook adds no entry.
    std::vector<QUrl> opened;
    bool answer = true;
    HookedOpener()
    {
        // The lambda keeps this object's address and reads the answer at each call, so a test may
        // switch it midway, but the object must not be copied or moved while the hook is set.
        bm::set_open_url_hook([this](const QUrl& url) {
            opened.push_back(url);
            return answer;
        });
    }
    // The hook outlives any single test, so an empty function removes it here; the test of the
    // desktop services needs no hook left behind.
    ~HookedOpener() { bm::set_open_url_hook({}); }
};

// Catches what reaches the desktop services for one scheme.
class DesktopCatcher : public QObject {
    Q_OBJECT

public:
    explicit DesktopCatcher(const QString& scheme)
        : m_scheme(scheme)
    {
        // Qt finds the receiving method by its name, so it must remain a slot that takes one QUrl,
        // and renaming it means changing this string too.
        QDesktopServices::setUrlHandler(m_scheme, this, "open");
    }
    ~DesktopCatcher() override { QDesktopServices::unsetUrlHandler(m_scheme); }
    std::vector<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.push_back(url); }

private:
    QString m_scheme;
};

// A window that offers toasts and the program's words, as the main window does.
class ToastWindow : public QWidget {
    Q_OBJECT

public:
    explicit ToastWindow(const QString& lang)
        : m_i18n(bm::I18n::default_base_dir(), lang)
    {
    }
    struct Shown {
        QString text;
        QString kind;
    };
    std::vector<Shown> toasts;
    // This class is local to the test, so the opener can reach the method by name through the
    // meta-object; the invokable mark is what makes that possible. The int is dropped, while text
    // and kind are kept for the checks.
    Q_INVOKABLE void show_toast(const QString& text, int, const QString& kind) { toasts.push_back({ text, kind }); }
    // The pointer leads to a member, so it is valid just as long as the window lives.
    Q_INVOKABLE bm::I18n* i18n() { return &m_i18n; }

private:
    bm::I18n m_i18n;
};

} // namespace

TEST(OpenExternalUrl, ARefusedAddressGivesAnErrorToastNamingItInTheWindowsLanguage)
{
    HookedOpener hook;
    hook.answer = false;
    ToastWindow window(QStringLiteral("fr"));
    // The calls name a child as their origin, which shows that the toast finds its way up to the
    // window.
    QWidget child(&window);
    EXPECT_FALSE(bm::open_external_url(QStringLiteral("https://example.org/docs"), &child));
    EXPECT_FALSE(bm::open_external_url(QStringLiteral("/tmp/KW10 plan.pdf"), &child));
    ASSERT_EQ(window.toasts.size(), 2u);
    EXPECT_EQ(window.toasts[0].kind, QStringLiteral("error"));
    EXPECT_TRUE(window.toasts[0].text.contains(QStringLiteral("https://example.org/docs")));
    EXPECT_TRUE(window.toasts[1].text.contains(QStringLiteral("/tmp/KW10 plan.pdf")));
    // A second table for the same language gives the expected wording, so the check still holds
    // when the translation is reworded.
    bm::I18n fr(bm::I18n::default_base_dir(), QStringLiteral("fr"));
    EXPECT_EQ(window.toasts[0].text,
        fr.t(QStringLiteral("toast.open_url_failed"), QString(),
            { { QStringLiteral("url"), QStringLiteral("https://example.org/docs") } }));

    // A refused scheme is no desktop failure: nothing to copy, no toast.
    EXPECT_FALSE(bm::open_external_url(QStringLiteral("javascript:alert(1)"), &child));
    EXPECT_EQ(window.toasts.size(), 2u);
    // A caller without origin says the failure in its own words: no second toast.
    window.activateWindow();
    // The window was activated first, so a fallback to the active window would show up here as a
    // third toast.
    EXPECT_FALSE(bm::open_external_url(QStringLiteral("https://example.org/docs")));
    EXPECT_EQ(window.toasts.size(), 2u);
}

TEST(OpenExternalUrl, WebAddressesAndLocalFilesReachTheHook)
{
    HookedOpener hook;
    // The blanks around the address are cut before it becomes a URL, as the first check on the
    // recorded list shows.
    EXPECT_TRUE(bm::open_external_url(QStringLiteral("  https://example.org/page?q=1  ")));
    EXPECT_TRUE(bm::open_external_url(QStringLiteral("http://127.0.0.1:8765/x")));
    // An absolute path becomes a file URL, and the space in its name survives the conversion.
    EXPECT_TRUE(bm::open_external_url(QStringLiteral("/tmp/KW10 plan.pdf")));
    EXPECT_TRUE(bm::open_external_url(QUrl::fromLocalFile(QStringLiteral("/tmp/folder"))));
    ASSERT_EQ(hook.opened.size(), 4u);
    EXPECT_EQ(hook.opened[0], QUrl(QStringLiteral("https://example.org/page?q=1")));
    EXPECT_EQ(hook.opened[1], QUrl(QStringLiteral("http://127.0.0.1:8765/x")));
    EXPECT_EQ(hook.opened[2], QUrl::fromLocalFile(QStringLiteral("/tmp/KW10 plan.pdf")));
    EXPECT_EQ(hook.opened[3].toLocalFile(), QStringLiteral("/tmp/folder"));

    hook.answer = false; // the desktop refused
    EXPECT_FALSE(bm::open_external_url(QStringLiteral("https://example.org/")));
}

TEST(OpenExternalUrl, BlankUnreadableAndOtherAddressesOpenNothing)
{
    HookedOpener hook;
    // These fail for different reasons: no text, no host, no absolute path, a scheme that is not
    // opened, or a space inside the host name.
    for (const char* address : { "", "   ", "https://", "relative/file.pdf", "javascript:alert(1)",
             "ftp://example.org/x", "smb://host/share", "mailto:someone@example.org", "http://exa mple.org/" }) {
        EXPECT_FALSE(bm::open_external_url(QString::fromUtf8(address))) << address;
    }
    EXPECT_FALSE(bm::open_external_url(QUrl()));
    EXPECT_TRUE(hook.opened.empty());
}

TEST(OpenExternalUrl, OnlyTheGuiThreadOpens)
{
    HookedOpener hook;
    // It starts as true so that the false expected below can only have been written by the worker.
    bool result = true;
    QThread* worker
        = QThread::create([&result] { result = bm::open_external_url(QStringLiteral("https://example.org/")); });
    worker->start();
    // Waiting for the worker to end comes before reading the result, which the two threads share
    // without a lock.
    ASSERT_TRUE(worker->wait(10000));
    delete worker;
    EXPECT_FALSE(result);
    EXPECT_TRUE(hook.opened.empty());
}

TEST(OpenExternalUrl, WithoutAHookTheDesktopServicesOpen)
{
    // The handler takes https inside this process, so the test starts no browser.
    DesktopCatcher catcher(QStringLiteral("https"));
    EXPECT_TRUE(bm::open_external_url(QStringLiteral("https://example.org/week")));
    ASSERT_EQ(catcher.opened.size(), 1u);
    EXPECT_EQ(catcher.opened.front(), QUrl(QStringLiteral("https://example.org/week")));
}

#include "test_ui_primitives_open_url.moc"

// Opening outside addresses and local files through the one opener and its test hook.
#include "gui/kit/ui_primitives.h"

#include <QDesktopServices>
#include <QObject>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Records what the opener handed over, in place of the desktop.
struct HookedOpener {
    std::vector<QUrl> opened;
    bool answer = true;
    HookedOpener()
    {
        bm::set_open_url_hook([this](const QUrl& url) {
            opened.push_back(url);
            return answer;
        });
    }
    ~HookedOpener() { bm::set_open_url_hook({}); }
};

// Catches what reaches the desktop services for one scheme.
class DesktopCatcher : public QObject {
    Q_OBJECT

public:
    explicit DesktopCatcher(const QString& scheme)
        : m_scheme(scheme)
    {
        QDesktopServices::setUrlHandler(m_scheme, this, "open");
    }
    ~DesktopCatcher() override { QDesktopServices::unsetUrlHandler(m_scheme); }
    std::vector<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.push_back(url); }

private:
    QString m_scheme;
};

} // namespace

TEST(OpenExternalUrl, WebAddressesAndLocalFilesReachTheHook)
{
    HookedOpener hook;
    EXPECT_TRUE(bm::open_external_url(QStringLiteral("  https://example.org/page?q=1  ")));
    EXPECT_TRUE(bm::open_external_url(QStringLiteral("http://127.0.0.1:8765/x")));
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
    bool result = true;
    QThread* worker
        = QThread::create([&result] { result = bm::open_external_url(QStringLiteral("https://example.org/")); });
    worker->start();
    ASSERT_TRUE(worker->wait(10000));
    delete worker;
    EXPECT_FALSE(result);
    EXPECT_TRUE(hook.opened.empty());
}

TEST(OpenExternalUrl, WithoutAHookTheDesktopServicesOpen)
{
    DesktopCatcher catcher(QStringLiteral("https"));
    EXPECT_TRUE(bm::open_external_url(QStringLiteral("https://example.org/week")));
    ASSERT_EQ(catcher.opened.size(), 1u);
    EXPECT_EQ(catcher.opened.front(), QUrl(QStringLiteral("https://example.org/week")));
}

#include "test_ui_primitives_open_url.moc"

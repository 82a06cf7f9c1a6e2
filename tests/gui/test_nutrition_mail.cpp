// The nutrition mail end to end in a temporary project: the button exports the week's PDF and Debian's aiosmtpd
// (STARTTLS, the test CA) receives the mail for the rule's recipient, read back by Python's email package; the
// relay through the fake of the maker's server after the consent; the extras filling a copy of the athlete; the
// private PDF copy of each send; the toast after an undo replaced the panels; a quit that ends a send a mute
// server holds; and the early failures with their toasts.
#include "gui/nutrition/nutrition_mail.h"

#include "core/assistant/plan_paste.h"
#include "core/base/i18n.h"
#include "core/base/locale_format.h"
#include "core/plan/json_io.h"
#include "core/settings/app_config.h"
#include "gui/kit/app_style.h"
#include "gui/kit/dialogs.h"
#include "gui/kit/ui_primitives.h"
#include "gui/nutrition/nutrition_send_runner.h"
#include "gui/plan/preview_panel.h"
#include "gui/settings/disclaimer_dialog.h"
#include "gui/shell/brindlemar_app.h"
#include "gui/shell/toasts.h"
#include "tests/gui/bound_plan.h"
#include "tests/gui/plan_page_fixtures.h"
#include "tests/support/captured_log.h"
#include "tests/support/fake_brindlemar_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/smtp_fake.h"
#include "tests/support/test_files.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace bm;
using bm::test::ToastHost;

namespace {

// Must equal plan.uid in plan_doc(); it comes back in the mail's week link and in the relay's
// plan_uid field.
const char* const UID = "0f8fad5b-d9cb-469f-a165-70867728950e";
const QString USER = QStringLiteral("coach");
const QString PASSWORD = QStringLiteral("geheim-123");
const QString TO = QStringLiteral("lena@example.test");
// Follows from the week's dates: Monday 2025-02-10 opens ISO week 7, written here as KW7 without
// padding, whereas the subject has "KW 07" and the link "2025-KW07".
const QString PDF_NAME = QStringLiteral("KW7_2025-02-10_2025-02-16.pdf");

Json plan_doc()
{
    // The values are picked for the checks below. The remark holds markup to show escaping, the
    // empty profession leaves room for the cached extras, and "vegan" is a choice those extras
    // must not replace. The phase id and dates have to match the week reference the tests select.
    return parse_json(R"({
        "schema_version": "brindlemar.plan.v1",
        "plan": {"uid": "0f8fad5b-d9cb-469f-a165-70867728950e", "start_date": "2025-02-10", "end_date": "2025-02-16",
                 "event_a": {"name": "Frühjahrslauf", "date": "2025-04-06"}},
        "athlete": {"athlete_id": "i42", "profession": "", "nutrition": {"remarks": "<b>x</b>", "diet_type": "vegan"}},
        "phases": [{"id": "p1", "type": "base_1", "name": "Grundlage", "start_date": "2025-02-10", "end_date": "2025-02-16",
            "trainings": [], "nutrition": [{"start_date": "2025-02-10", "end_date": "2025-02-16",
                "days": [{"day": "2025-02-10", "meals": [{"name": "Haferbrei", "kcal": 450}]}]}]}]})");
}

// The node at a path of part indices below the mail's root.
Json node_at(const Json& root, std::initializer_list<int> path)
{
    // Works on a copy, so the caller's tree stays as it is. In these mails { 0, 0, 0 } leads to
    // the plain text, { 0, 0, 1 } to the HTML, { 0, 1 } to the logo and { 1 } to the PDF.
    Json node = root;
    for (int i : path)
        node = node["parts"][std::size_t(i)];
    return node;
}

QByteArray payload(const Json& node)
{
    // Decoding restores the exact bytes, which lets attachments be compared with files byte for
    // byte.
    return QByteArray::fromBase64(QByteArray::fromStdString(node["payload_b64"].get<std::string>()));
}

QString header_of(const Json& mail, const char* name)
{
    // Each header is a name and value pair, kept in a list because mail may repeat a name; the
    // first match wins. Names are compared without case, as mail treats them, and a missing header
    // gives a null string.
    for (const Json& header : mail["headers"])
        if (QString::fromStdString(header[0].get<std::string>()).compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return QString::fromStdString(header[1].get<std::string>());
    return {};
}

QString pdfinfo_of(const QByteArray& bytes, const QString& dir)
{
    const QString path = dir + QStringLiteral("/check.pdf");
    test::write_file(path, bytes);
    QProcess pdfinfo;
    pdfinfo.start(QStringLiteral("pdfinfo"), { path });
    pdfinfo.waitForFinished(30000);
    // A PDF that pdfinfo rejects yields an empty string, so a caller's contains() check fails
    // without separate error handling.
    return pdfinfo.exitCode() == 0 ? QString::fromUtf8(pdfinfo.readAllStandardOutput()) : QString();
}

// Each test gets its own folders, settings and SMTP servers. The dialog hook and the CA file are
// process-wide, so the constructor sets them and the destructor takes them back.
class NutritionMail : public ::testing::Test {
protected:
    NutritionMail()
        : i18n(I18n::default_base_dir(), QStringLiteral("de"))
    {
        install_app_style(qApp, QStringLiteral("light"));
        env.set("TMPDIR", tmp.path()); // the sends' private copies, to see them go
        // Values from the surrounding shell could otherwise steer a test away from the settings it
        // saves.
        for (const char* name : { "BRINDLEMAR_BASE_URL", "BRINDLEMAR_DEVICE_TOKEN", "BRINDLEMAR_WEEKS_PUT_URL_TEMPLATE",
                 "BRINDLEMAR_NUTRITION_MAIL_POST_URL" })
            env.unset(name);
        servers = std::make_unique<test::SmtpFakeServers>(work.filePath(QStringLiteral("smtp")), USER, PASSWORD);
        set_nutrition_mail_ca_file(servers->ca_file());
        // Answers dialogs in place of a user, so none blocks the run. Consent dialogs are counted,
        // and accept_consent is read at the moment of asking, so a test can change its answer
        // between two sends. The box is ticked before accepting, as a user would do; any other
        // dialog is rejected.
        set_dialog_exec_hook([this](QDialog& dialog) {
            auto* consent = qobject_cast<ConsentDialog*>(&dialog);
            if (!consent)
                return int(QDialog::Rejected);
            ++consents;
            if (!accept_consent)
                return int(QDialog::Rejected);
            consent->checkbox()->setChecked(true);
            return int(QDialog::Accepted);
        });
    }
    ~NutritionMail() override
    {
        // Order matters: running sends end first, while the host that shows their toasts still
        // exists. Then the host goes, and pending deletions are flushed while the model and
        // translations are alive. The hook is cleared because it captures this fixture.
        stop_nutrition_sends();
        host.reset();
        test::flush_deferred_deletes();
        set_dialog_exec_hook({});
        set_nutrition_mail_ca_file({});
    }

    // SMTP over STARTTLS with login; the own athlete i42 with an address; `change` adjusts the document.
    void set_settings(const std::function<void(Json&)>& change = {})
    {
        // Starts from the defaults on each call, so a second call in the same test drops what an
        // earlier `change` did.
        Json cfg = default_app_config();
        cfg["smtp"] = { { "host", "127.0.0.1" }, { "port", servers->port(QStringLiteral("starttls")) },
            { "user", USER.toStdString() }, { "password", PASSWORD.toStdString() }, { "use_tls", true },
            { "from", "coach@example.test" }, { "timeout_s", 10 } };
        cfg["intervals"]["linked"] = true;
        cfg["intervals"]["athlete_id"] = "i42";
        cfg["intervals"]["athlete_profile"]
            = { { "id", "i42" }, { "email", TO.toStdString() }, { "name", "Lena Läufer" } };
        cfg["brindlemar_api"]["base_url"] = "https://bm.example.test";
        if (change)
            change(cfg);
        // `change` has run by now, so it can override or erase anything set above. Saving is what
        // makes the settings take effect, so this may be called again between two sends.
        save_app_config(cfg);
    }

    void open(const Json& doc = plan_doc())
    {
        // Binding comes first, because the model is built from project_json(), which has to be
        // this document by then. The week is set last, on the finished panel, and tells the mail
        // button what to export.
        bound.bind(doc);
        model = std::make_shared<PlanModel>(plan_model_from_raw(project_json().as_dict()));
        panel = test::show_preview_panel(host, model, &i18n);
        panel->set_week(make_week_ref(QStringLiteral("p1"), QDate(2025, 2, 10), QDate(2025, 2, 16)));
    }
    // When click() returns, the PDF is exported and the first toast is recorded; the send itself
    // goes on, and its result needs wait_for.
    void mail() { panel->nutrition_mail_button()->click(); }
    QString exported() const
    {
        return QDir(bound.root()).filePath(QString::fromUtf8(NUTRITION_PDF_FOLDER)) + u'/' + PDF_NAME;
    }

    bool wait_for(const std::function<bool()>& done, int ms = 20000)
    {
        // Keeps the event loop turning, since a finished send reports through it; a plain sleep
        // would wait for a toast that could not arrive. The condition is asked once more at the
        // end, so one met just at the deadline still counts.
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(5);
        }
        return done();
    }
    void expect_toast(std::size_t i, const QString& text, int timeout_ms, const char* kind)
    {
        // A fatal assertion leaves this helper but not the calling test. It protects the indexing
        // below, and the test carries on with its next line.
        ASSERT_GT(host->calls.size(), i);
        EXPECT_EQ(host->calls[i].text, text);
        EXPECT_EQ(host->calls[i].timeout_ms, timeout_ms);
        EXPECT_EQ(host->calls[i].kind, QString::fromUtf8(kind));
    }
    QStringList private_copies() const
    {
        // TMPDIR points at tmp, so the folders that sends make for their PDF copies show up here.
        // An empty list after a send means its folder was removed.
        return QDir(tmp.path()).entryList({ QStringLiteral("brindlemar-mail-*") }, QDir::Dirs | QDir::NoDotAndDotDot);
    }

    // Both folders are declared first and so destroyed last, after the environment is restored and
    // the servers working inside them are gone.
    QTemporaryDir tmp;
    QTemporaryDir work;
    test::ScopedEnv env;
    // Time zone and date format are pinned so that expected texts such as "10.02.25" do not depend
    // on the machine.
    test::ScopedEnv tz { { "TZ", "Europe/Berlin" } };
    ScopedSystemDateLocale locale { QLocale(QLocale::German, QLocale::Germany), QStringLiteral("dd.MM.yy") };
    test::BoundPlan bound;
    std::unique_ptr<test::SmtpFakeServers> servers;
    I18n i18n;
    std::shared_ptr<PlanModel> model;
    std::unique_ptr<ToastHost> host;
    // A plain pointer to the panel shown through host; it must not be used after host is reset.
    PreviewPanel* panel = nullptr;
    int consents = 0;
    bool accept_consent = true;
};

} // namespace

TEST_F(NutritionMail, TheButtonExportsThePdfAndTheSmtpServerReceivesTheMailForTheRulesRecipient)
{
    ASSERT_EQ(servers->error(), QString());
    set_settings();
    // Capture starts before the panel exists, so the address check at the end covers the whole
    // run.
    test::CapturedLog log;
    open();
    mail();
    ASSERT_TRUE(QFile::exists(exported())) << "exported before the send";
    expect_toast(0, QStringLiteral("Sende Email…"), 1600, "info");
    // Toast 0 announces the send and toast 1 carries its result, so a count of two is the sign
    // that the send has ended.
    ASSERT_TRUE(wait_for([&] { return host->calls.size() >= 2; }));
    expect_toast(1, QStringLiteral("Email versendet"), 2000, "success");
    EXPECT_EQ(consents, 0) << "SMTP asks no consent";

    const QStringList received = servers->received();
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(test::SmtpFakeServers::envelope(received[0])["rcpt_tos"], Json::array({ TO.toStdString() }));
    const Json message = test::inspect_mail(received[0]);
    ASSERT_TRUE(message.is_object());
    EXPECT_EQ(header_of(message, "Subject"), QStringLiteral("Ernährungsplan KW 07 (10.02.25 – 16.02.25)"));
    EXPECT_EQ(header_of(message, "To"), TO);

    const Json& root = message["root"];
    const QString text = QString::fromUtf8(payload(node_at(root, { 0, 0, 0 })));
    const QString html = QString::fromUtf8(payload(node_at(root, { 0, 0, 1 })));
    // The same remark is checked in both bodies: plain text keeps the markup as typed, while HTML
    // must show it escaped and must not contain the raw form anywhere.
    EXPECT_TRUE(text.contains(QStringLiteral("<b>x</b>"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Hallo Lena Läufer,")));
    EXPECT_TRUE(text.contains(QStringLiteral("Zeitraum 10.02.25 bis 16.02.25")));
    EXPECT_TRUE(text.contains(QStringLiteral("https://bm.example.test/weeks/") + QLatin1String(UID)
        + QStringLiteral("/2025-KW07/bring-first.html")));
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;b&gt;x&lt;/b&gt;")));
    EXPECT_FALSE(html.contains(QStringLiteral("<b>x</b>")));
    EXPECT_TRUE(html.contains(QStringLiteral("<html lang=\"de\">")));
    EXPECT_TRUE(html.contains(QStringLiteral("src=\"cid:brindlemar_logo\"")));
    EXPECT_TRUE(html.contains(QStringLiteral("bgcolor=\"#2563eb\"")));
    const Json logo = node_at(root, { 0, 1 });
    EXPECT_EQ(logo["type"], "image/png");
    // The header has angle brackets and the HTML's cid: link has none, but the name between them
    // must be the same or the image does not resolve.
    EXPECT_EQ(logo["content_id"], "<brindlemar_logo>");
    const Json attachment = node_at(root, { 1 });
    EXPECT_EQ(attachment["type"], "application/pdf");
    EXPECT_EQ(attachment["filename"], PDF_NAME.toStdString());
    EXPECT_EQ(payload(attachment), test::read_all(exported()));

    // A look at the HTML body as a simple mail program lays it out (the gallery).
    QTextDocument document;
    document.setHtml(html);
    document.setTextWidth(640);
    // The document's height can be fractional, and the cast cuts it off: 812.4 becomes 812, and
    // the added pixel keeps the last line in the picture.
    QImage picture(640, int(document.size().height()) + 1, QImage::Format_ARGB32);
    picture.fill(Qt::white);
    {
        // The inner block ends the painter before the picture is saved.
        QPainter painter(&picture);
        document.drawContents(&painter);
    }
    const QString gallery = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
    QDir().mkpath(gallery);
    EXPECT_TRUE(picture.save(gallery + QStringLiteral("/nutrition_mail_html.png")));

    EXPECT_EQ(log.text().find(TO.toStdString()), std::string::npos) << "no log line holds the address";
    EXPECT_TRUE(private_copies().isEmpty()) << "the private copy went with the send";
}

TEST_F(NutritionMail, TheRelayChannelPostsAfterTheConsentAndADeclinedOneSendsNothing)
{
    test::FakeBrindlemarServer fake;
    set_settings([&](Json& cfg) {
        // The spaces and the capital letter are deliberate: the relay must be chosen even when the
        // provider is not written in its plain form.
        cfg["mail"]["provider"] = " Brindlemar ";
        cfg["brindlemar_api"]["base_url"] = fake.base_url().toStdString();
    });
    open();
    accept_consent = false;
    mail();
    EXPECT_EQ(consents, 1);
    // A refusal comes before any "Sende Email…" toast, so the abort message is toast 0. The stored
    // flag stays false, which is why the next click asks again.
    expect_toast(0, QStringLiteral("Email Versand abgebrochen."), 2200, "error");
    EXPECT_FALSE(load_app_config()["mail"]["brindlemar_disclaimer_accepted"].get<bool>());
    EXPECT_EQ(fake.http().request_count(), 0u);

    accept_consent = true;
    mail();
    ASSERT_TRUE(wait_for([&] { return host->calls.size() >= 3; }));
    expect_toast(1, QStringLiteral("Sende Email…"), 1600, "info");
    expect_toast(2, QStringLiteral("Email versendet"), 2000, "success");
    EXPECT_TRUE(load_app_config()["mail"]["brindlemar_disclaimer_accepted"].get<bool>());
    const auto mails = fake.mails();
    ASSERT_EQ(mails.size(), 1u);
    std::map<std::string, std::string> parts;
    // Indexing a map by a missing name gives an empty string, so an absent form field fails its
    // comparison below and does not crash.
    for (const auto& part : mails[0])
        parts[part.name] = part.content;
    EXPECT_EQ(parts["to_email"], TO.toStdString());
    EXPECT_EQ(parts["plan_uid"], UID);
    EXPECT_EQ(parts["subject"], "Ernährungsplan KW 07 (10.02.25 – 16.02.25)");
    EXPECT_NE(parts["html_body"].find("&lt;b&gt;x&lt;/b&gt;"), std::string::npos);
    EXPECT_EQ(QByteArray::fromStdString(parts["pdf"]), test::read_all(exported()));
    // The SMTP settings are still complete here, so this shows the relay replaces that channel and
    // does not run beside it.
    EXPECT_TRUE(servers->received().isEmpty());

    mail();
    // The count stays at two, one refusal and one consent, because the saved flag answers for the
    // third click. Toasts add up to five: one from the refusal and two from each send.
    EXPECT_EQ(consents, 2) << "not asked again once given";
    ASSERT_TRUE(wait_for([&] { return host->calls.size() >= 5; }));
    EXPECT_EQ(fake.mails().size(), 2u);
}

TEST_F(NutritionMail, TheExtrasFillTheMailAndThePlanStaysByteIdentical)
{
    set_settings([](Json& cfg) {
        // The cached entry meets three cases: the profession is empty in the plan and gets filled,
        // the dislikes are absent and get added, and the diet type is already set, so "omni" must
        // lose to "vegan".
        cfg["athlete_extras_cache"]["entries"]["i42"] = { { "updated_utc", "" }, { "cached_utc", "" },
            { "payload",
                { { "profession", "Försterin" },
                    { "nutrition", { { "diet_type", "omni" }, { "dislikes", "Pilze" } } } } } };
    });
    open();
    // A compact dump taken before the send reveals any write to the shared project document, even
    // to a field this test does not otherwise look at.
    const std::string before = dump_compact(*project_json().as_dict());
    mail();
    ASSERT_TRUE(wait_for([&] { return host->calls.size() >= 2; }));
    EXPECT_EQ(dump_compact(*project_json().as_dict()), before);
    const QStringList received = servers->received();
    ASSERT_EQ(received.size(), 1);
    const QString text = QString::fromUtf8(payload(node_at(test::inspect_mail(received[0])["root"], { 0, 0, 0 })));
    EXPECT_TRUE(text.contains(QStringLiteral("Försterin"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Pilze")));
    EXPECT_TRUE(text.contains(QStringLiteral(": Vegan"))) << "the plan's own choice wins";
}

TEST_F(NutritionMail, EachSendCarriesAnIntactPdfWhateverLaterExportsOrAPasteDoToTheFile)
{
    set_settings();
    open();
    mail();
    mail(); // a second export replaces the file the first send was started with
    // One file is deleted although two exports ran, since both wrote the same name. It disappears
    // before the test has waited for either send, so a send still reading the exported file would
    // fail.
    EXPECT_EQ(
        delete_nutrition_pdfs_for_week_range(bound.root(), QStringLiteral("2025-02-10"), QStringLiteral("2025-02-16")),
        1);
    // Each click announces itself at once, giving toasts 0 and 1; the two results follow as 2 and
    // 3.
    ASSERT_TRUE(wait_for([&] { return host->calls.size() >= 4; }));
    for (std::size_t i : { 2u, 3u })
        EXPECT_EQ(host->calls[i].text, QStringLiteral("Email versendet")) << i;
    const QStringList received = servers->received();
    ASSERT_EQ(received.size(), 2);
    for (const QString& eml : received) {
        const QByteArray pdf = payload(node_at(test::inspect_mail(eml)["root"], { 1 }));
        // Reading the page size proves that the attachment parses as a PDF; a truncated or
        // half-replaced file would not get that far.
        EXPECT_TRUE(pdfinfo_of(pdf, work.path()).contains(QStringLiteral("595 x 842 pts (A4)")));
    }
    EXPECT_TRUE(private_copies().isEmpty());
}

TEST_F(NutritionMail, ASendWhosePanelAnUndoReplacedStillToastsInTheWindow)
{
    set_settings();
    bound.bind(plan_doc());
    MainWindow w(std::make_shared<PlanModel>(plan_model_from_raw(project_json().as_dict())), &i18n, Json::object());
    w.setAttribute(Qt::WA_DontShowOnScreen);
    w.show();
    // A QPointer turns null when its panel is deleted, so the comparison after the replacement
    // does not touch a dangling pointer.
    QPointer<PreviewPanel> first = w.right();
    ASSERT_TRUE(first);
    first->set_week(make_week_ref(QStringLiteral("p1"), QDate(2025, 2, 10), QDate(2025, 2, 16)));
    first->nutrition_mail_button()->click();
    // No events are processed between the click and this call, so the result has to find its way
    // to the window after its panel was replaced.
    w.apply_raw_snapshot(*project_json().as_dict()); // as undo does: new panels
    test::flush_deferred_deletes();
    EXPECT_TRUE(first.isNull() || first != w.right());
    const auto has_done_toast = [&] {
        for (const auto& toast : w.toasts()->toasts()) {
            if (!toast)
                continue;
            QTextDocument doc;
            // The label's text may be rich text, so it is reduced to plain text before searching;
            // otherwise tags or entities could split the phrase.
            doc.setHtml(toast->text_label()->text());
            if (doc.toPlainText().contains(QStringLiteral("Email versendet")))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(wait_for(has_done_toast));
    EXPECT_EQ(servers->received().size(), 1);
}

TEST_F(NutritionMail, QuittingWhileAMuteServerHoldsASendEndsIt)
{
    test::MuteListener mute;
    set_settings([&](Json& cfg) {
        // Replaces the whole smtp object, so login and TLS are gone and the send simply waits for
        // a greeting. Its 30 s timeout is far above the 1.5 s allowed for stopping, so the stop
        // cannot pass by waiting it out.
        cfg["smtp"] = { { "host", "127.0.0.1" }, { "port", mute.port() }, { "use_tls", false }, { "timeout_s", 30 },
            { "from", "coach@example.test" } };
    });
    open();
    mail();
    // Stopping before the connection exists would test an easier case; contact shows that the send
    // is already held by the server.
    ASSERT_TRUE(wait_for([&] { return mute.was_contacted(); }, 5000));
    EXPECT_EQ(running_nutrition_sends(), 1);
    ASSERT_EQ(private_copies().size(), 1) << "the send reads its own copy";
    EXPECT_TRUE(QFile::exists(tmp.filePath(private_copies()[0] + u'/' + PDF_NAME)));
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(stop_nutrition_sends().isEmpty());
    EXPECT_LT(clock.elapsed(), 1500);
    EXPECT_EQ(running_nutrition_sends(), 0);
    // Lets the event loop run briefly, so that a result toast queued by the stopped send would
    // appear and break the count below.
    QTest::qWait(50);
    ASSERT_EQ(host->calls.size(), 1u) << "only the sending toast; a stopped send says nothing";
    EXPECT_TRUE(private_copies().isEmpty());
}

TEST_F(NutritionMail, EarlyFailuresEndWithTheirOwnToastsAndSendNothing)
{
    // No recipient, a refused address, a week without nutrition, no project.
    set_settings([](Json& cfg) { cfg["intervals"]["athlete_profile"].erase("email"); });
    // The missing recipient is noticed before the send starts, so this click leaves a single toast
    // and no "Sende Email…".
    open();
    mail();
    // The line break would start a second header if the address went into the mail as it stands.
    // The refusal comes from the send itself, so the sending toast appears first and the error
    // follows.
    set_settings(
        [](Json& cfg) { cfg["intervals"]["athlete_profile"]["email"] = "lena@example.test\r\nBcc: x@example.test"; });
    mail();
    // The second click's result must be in before the next click, or its toast could land after
    // later ones and shift the indices below.
    ASSERT_TRUE(wait_for([&] { return host->calls.size() >= 3; }));
    // The plan has no phase p9, so no nutrition week can be found although the dates are right.
    panel->set_week(make_week_ref(QStringLiteral("p9"), QDate(2025, 2, 10), QDate(2025, 2, 16)));
    mail();
    // Clears the project files, then gives a new panel a model of its own, so the missing project
    // is the failure that shows. The panel is created with host's widget as its parent, which
    // deletes it.
    set_project_files({}, {});
    model = test::bind_plan(plan_doc());
    {
        auto* other = new PreviewPanel(model, &i18n, host.get());
        other->set_week(make_week_ref(QStringLiteral("p1"), QDate(2025, 2, 10), QDate(2025, 2, 16)));
        other->nutrition_mail_button()->click();
    }
    expect_toast(0, QStringLiteral("Keine Empfänger-Email in app_config (Intervals/Coaching Slots)."), 3200, "error");
    expect_toast(1, QStringLiteral("Sende Email…"), 1600, "info");
    expect_toast(2, QStringLiteral("Email senden fehlgeschlagen: ") + i18n.t(QStringLiteral("error.smtp.to_invalid")),
        4200, "error");
    expect_toast(3, QStringLiteral("Konnte Ernährungswoche nicht bestimmen."), 2600, "error");
    expect_toast(4, QStringLiteral("Kein Projekt geladen."), 2600, "info");
    // One toast each from the missing recipient, the unknown week and the missing project, plus
    // two from the refused address, make five.
    EXPECT_EQ(host->calls.size(), 5u);
    EXPECT_TRUE(servers->received().isEmpty());
}

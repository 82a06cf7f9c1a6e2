/*
 * Prepares one mail from the week on display and hands its transmission to a background runner.
 * run_nutrition_mail_action checks the week, the project, the export, the consent and the
 * recipient in turn, and a failed check ends the action before anything is sent. What passes is
 * gathered in a MailSend, so the worker reads that copy and no widgets, settings or plan records.
 * transmit turns a failure into text, and the closure returned from the worker shows the result.
 * The temporary folder with the PDF copy belongs to the send and is removed when the send ends.
 */
#include "gui/nutrition/nutrition_mail.h"

#include "core/base/app_logger.h"
#include "core/base/failure_kinds.h"
#include "core/base/i18n.h"
#include "core/intervals/intervals_athletes.h"
#include "core/nutrition/nutrition_mail_values.h"
#include "core/nutrition/nutrition_mailer.h"
#include "core/plan/json_io.h"
#include "core/server/brindlemar_server_api.h"
#include "core/settings/app_config.h"
#include "gui/kit/brindlemar_assets.h"
#include "gui/kit/ui_primitives.h"
#include "gui/nutrition/nutrition_send_runner.h"
#include "gui/settings/disclaimer_dialog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QWidget>

#include <mutex>

namespace bm {

namespace {

const QString ERROR_KIND = QStringLiteral("error");

// Guards g_ca_file, which set_nutrition_mail_ca_file writes and a send reads once while it is
// prepared; the worker gets the copy in MailSend.
std::mutex g_ca_lock;
QString g_ca_file;

QString ca_file_for_sends()
{
    std::lock_guard lock(g_ca_lock);
    return g_ca_file;
}

MailTextLookup lookup_of(const QPointer<I18n>& i18n)
{
    // The QPointer is captured by value, so the lookup can still be called after the I18n object
    // is gone: data() is then null, and t gets a null translator.
    return [i18n](const QString& key, const QString& fallback, const NamedValues& values) {
        return t(i18n.data(), key, fallback, values);
    };
}

// The failure toast of a mail, its error text translated here on the GUI thread.
void show_failure(QWidget* where, const QPointer<I18n>& i18n, const QString& message)
{
    try_show_toast(where,
        t(i18n.data(), QStringLiteral("toast.nutrition_mail_failed"),
            QStringLiteral("Email senden fehlgeschlagen: {err}"),
            { { "err", nutrition_mail_error_text(message, lookup_of(i18n)) } }),
        4200, ERROR_KIND);
}

// True with the consent given now or before; false after a declined or failing dialog (with its toast). A
// consent that cannot be stored still holds for this send.
bool relay_consent(const NutritionWeekContext& context, const Json& cfg)
{
    // A stored consent ends the question here, without a dialog or a write to the settings.
    if (is_truthy(find_path(cfg, { "mail", "brindlemar_disclaimer_accepted" })))
        return true;
    const I18n* i18n = context.i18n.data();
    bool accepted = false;
    try {
        accepted = ConsentDialog::run(context.panel,
            t(i18n, QStringLiteral("disclaimer.mail.title"), QStringLiteral("Disclaimer")),
            t(i18n, QStringLiteral("disclaimer.mail.body_md"),
                QStringLiteral(
                    "Hinweis: Beim Versand über den Brindlemar Server werden für den Emailversand notwendige "
                    "Daten an den Brindlemar Server übertragen.")),
            t(i18n, QStringLiteral("disclaimer.mail.checkbox"),
                QStringLiteral("Ich habe den Hinweis gelesen und stimme dem Versand über den Brindlemar Server zu.")),
            i18n);
    } catch (const std::exception& e) {
        log_message(QStringLiteral("[nutrition_mail_disclaimer] ERROR: ") + qs(failure_line(e)), LogLevel::Error);
        accepted = false;
    }
    if (!accepted) {
        try_show_toast(context.panel,
            t(i18n, QStringLiteral("toast.nutrition_mail_cancelled"), QStringLiteral("Email Versand abgebrochen.")),
            2200, ERROR_KIND);
        return false;
    }
    try {
        // Written through mutate_app_config and not into cfg, which is this action's own copy: cfg
        // stays without the flag, and the true result is what lets the send go on.
        mutate_app_config([](Json& c) { ensure_object(c, "mail")["brindlemar_disclaimer_accepted"] = true; });
    } catch (const std::exception& e) {
        log_message(QStringLiteral("[nutrition_mail_disclaimer] consent not stored, it holds for this send: ")
                + qs(failure_line(e)),
            LogLevel::Warning);
    }
    return true;
}

// A copy of the PDF under its own name in a folder of this send's own, so that a later export of the week or a
// paste's deletion never touches the file the send reads. Returns the copy; `folder` is the folder to remove.
QString private_copy(const QString& pdf, QString& folder)
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/brindlemar-mail-XXXXXX"));
    if (!dir.isValid())
        throw MailError(MailFailureKind::FileNotFound, QStringLiteral("pdf.not_found:") + pdf);
    // The folder has to outlive this function, since the worker reads the copy later. From here on
    // its removal is up to the code below and to the holder of the folder path.
    dir.setAutoRemove(false);
    folder = dir.path();
    const QString copy = QDir(folder).filePath(QFileInfo(pdf).fileName());
    if (!QFile::copy(pdf, copy)) {
        // The path is cleared together with the folder, so the caller's MailSend does not name a
        // folder that is gone.
        QDir(folder).removeRecursively();
        folder.clear();
        throw MailError(MailFailureKind::FileNotFound, QStringLiteral("pdf.not_found:") + pdf);
    }
    return copy;
}

// Everything one send needs, fixed on the GUI thread.
struct MailSend {
    bool relay = false;
    // Checked again by transmit on the relay route, so a MailSend built without consent fails
    // there instead of reaching the server.
    bool consent = false;
    Json smtp = Json::object();
    QString to;
    QString subject;
    QString html_body;
    QString text_body;
    QString pdf_path;
    // The folder private_copy made for this send; whoever ends the send removes it with its
    // contents.
    QString pdf_folder;
    QString logo_path;
    QString plan_uid;
    BrindlemarApiConfig server;
    QString ca_file;
};

// The transmission on the worker; the message of its failure, or std::nullopt after success.
std::optional<QString> transmit(const MailSend& send, const std::atomic<bool>& stop)
{
    // Exceptions end here as text, because the result is carried back to the toast as a plain
    // value. Both routes get the stop flag.
    try {
        if (send.relay) {
            if (!send.consent)
                throw BrindlemarApiError(std::string("brindlemar.mail.disclaimer_not_accepted"));
            send_nutrition_mail_via_brindlemar(send.plan_uid, send.to, send.subject, send.html_body, send.text_body,
                send.pdf_path, send.server, BRINDLEMAR_MAIL_TIMEOUT_S, &stop);
        } else {
            SmtpMailOptions options;
            options.smtp = send.smtp;
            options.to = send.to;
            options.subject = send.subject;
            options.html_body = send.html_body;
            options.text_body = send.text_body;
            options.pdf_path = send.pdf_path;
            options.logo_path = send.logo_path;
            options.stop = &stop;
            options.ca_file = send.ca_file;
            send_email_with_pdf(options);
        }
        return std::nullopt;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

void set_nutrition_mail_ca_file(const QString& path)
{
    std::lock_guard lock(g_ca_lock);
    g_ca_file = path;
}

void run_nutrition_mail_action(const NutritionWeekContext& context)
{
    if (!context.week || !context.model)
        return;
    const I18n* i18n = context.i18n.data();
    const WeekRef week = *context.week;

    const std::optional<NutritionWeekIndices> indices = find_nutrition_indices_for_week(*context.model, week);
    if (!indices) {
        try_show_toast(context.panel,
            t(i18n, QStringLiteral("toast.nutrition_mail_week_missing"),
                QStringLiteral("Konnte Ernährungswoche nicht bestimmen.")),
            2600, ERROR_KIND);
        return;
    }
    const QString root = bound_project_root();
    if (is_blank_text(root)) {
        try_show_toast(context.panel,
            t(i18n, QStringLiteral("toast.nutrition_mail_no_project"), QStringLiteral("Kein Projekt geladen.")), 2600,
            QStringLiteral("info"));
        return;
    }
    // The export reports its own failures.
    const std::optional<QString> pdf = export_shown_nutrition_week(context, *indices, root);
    if (!pdf)
        return;

    Json cfg = Json::object();
    try {
        cfg = load_app_config();
    } catch (const std::exception& e) {
        log_message(QStringLiteral("[nutrition_mail] settings unreadable, read as empty: ") + qs(failure_line(e)),
            LogLevel::Warning);
    }
    MailSend send;
    const Json* mail = find_object(cfg, "mail");
    // The provider is compared trimmed and in lower case, so " Brindlemar " selects the relay; a
    // missing mail record or another provider selects SMTP.
    send.relay = mail && py_strip(member_qtext(*mail, "provider")).toLower() == QLatin1String("brindlemar");
    if (send.relay && !relay_consent(context, cfg))
        return;
    // Reached on the SMTP route too, where the flag is not read.
    send.consent = true;

    if (const Json* smtp = find_object(cfg, "smtp"))
        send.smtp = *smtp;
    // Stores a real boolean whatever the settings hold: a missing or empty use_ssl becomes false.
    send.smtp["use_ssl"] = is_truthy(find_member(send.smtp, "use_ssl"));

    // The mail reads a copy of the athlete: the extras fill it, the plan stays as it is.
    Json plan_athlete = Json::object();
    if (const JsonPtr doc = project_json().as_dict(); doc && doc->is_object())
        if (const Json* athlete = find_object(*doc, "athlete"))
            plan_athlete = *athlete;
    const QString athlete_id = mail_athlete_id(plan_athlete);
    const Json athlete = athlete_record_with_extras(plan_athlete, cfg, athlete_id);

    send.to = nutrition_mail_recipient(cfg, athlete_id);
    if (send.to.isEmpty()) {
        try_show_toast(context.panel,
            t(i18n, QStringLiteral("toast.nutrition_mail_recipient_missing"),
                QStringLiteral("Keine Empfänger-Email in app_config (Intervals/Coaching Slots).")),
            3200, ERROR_KIND);
        return;
    }

    try {
        send.server = load_brindlemar_api_config();
        // A model without raw plan data gives an empty plan id, not an error.
        send.plan_uid = context.model->raw ? extract_plan_uid(*context.model->raw) : QString();
        NutritionMailInput input;
        input.model = context.model.get();
        input.week = week;
        input.athlete = athlete;
        input.profile = get_cached_intervals_athlete_profile(cfg, athlete_id);
        input.i18n = i18n;
        input.server_base = send.server.base_url;
        input.plan_uid = send.plan_uid;
        const NamedValues raw = nutrition_mail_values(input);
        const QString html_template = asset_path(QLatin1String(NUTRITION_MAIL_HTML_TEMPLATE));
        const QString text_template = asset_path(QLatin1String(NUTRITION_MAIL_TEXT_TEMPLATE));
        // Assistant notes and Intervals names go into the HTML body escaped; subject and text body take them raw.
        send.html_body = render_template_with_subject(html_template, html_escaped_mail_values(raw)).body;
        const RenderedTemplate text = render_template_with_subject(text_template, raw);
        send.text_body = text.body;
        // The subject comes from the HTML template, but from a second rendering with raw values,
        // since a subject is plain text and an escaped ampersand would show as its entity. If that
        // template yields no subject, the text template's is taken.
        send.subject = render_template_with_subject(html_template, raw).subject;
        if (send.subject.isEmpty())
            send.subject = text.subject;
        send.logo_path = asset_path(QLatin1String(NUTRITION_MAIL_LOGO));
        send.ca_file = ca_file_for_sends();
        // Last in this block: an error in the settings, the values or the templates is reported
        // before a folder exists, so the handler has none to remove.
        send.pdf_path = private_copy(*pdf, send.pdf_folder);
    } catch (const std::exception& e) {
        show_failure(context.panel, context.i18n, QString::fromUtf8(e.what()));
        return;
    }

    try_show_toast(context.panel,
        t(i18n, QStringLiteral("toast.nutrition_mail_sending"), QStringLiteral("Sende Email…")), 1600,
        QStringLiteral("info"));
    // The result toast is bound to the top-level window and not to the panel, so it can still
    // appear if the panel is destroyed during the send. The QPointer becomes null if the window
    // goes as well.
    const QPointer<QWidget> window(context.panel ? context.panel->window() : nullptr);
    const QPointer<I18n> lookup = context.i18n;
    // Taken before send is moved into the closure below, because the path is needed again if the
    // start fails.
    const QString folder = send.pdf_folder;
    const bool started = start_nutrition_send(QStringLiteral("the nutrition mail"),
        [send = std::move(send), window, lookup](const std::atomic<bool>& stop) -> NutritionSendDone {
            const std::optional<QString> failure = transmit(send, stop);
            // Runs after success and failure alike, as transmit lets no exception out; the PDF is
            // no longer read by then.
            QDir(send.pdf_folder).removeRecursively();
            return [failure, window, lookup] {
                if (failure)
                    show_failure(window.data(), lookup, *failure);
                else
                    try_show_toast(window.data(),
                        t(lookup.data(), QStringLiteral("toast.nutrition_mail_done"),
                            QStringLiteral("Email versendet")),
                        2000, QStringLiteral("success"));
            };
        });
    // After a refused start the closure has not run, so its cleanup and its toast have to happen
    // here.
    if (!started) {
        QDir(folder).removeRecursively();
        show_failure(context.panel, context.i18n, QStringLiteral("worker_not_started"));
    }
}

} // namespace bm

/*
 * Uploads the shown nutrition week to the server, and opens the week's page in the browser. The
 * upload asks for consent first, then gathers the record, the plan's uid and the settings on the
 * GUI thread and gives copies of them to a background send. The worker touches no widget: it
 * returns a function with the success or failure toast, which the send runner later calls on the
 * GUI thread. Showing the page starts no send; it builds the address from the settings, the uid
 * and the week's start.
 */
#include "gui/nutrition/nutrition_week_publish.h"

#include "core/base/app_logger.h"
#include "core/base/failure_kinds.h"
#include "core/base/i18n.h"
#include "core/nutrition/nutrition_week_links.h"
#include "core/server/brindlemar_server_api.h"
#include "core/settings/app_config.h"
#include "gui/kit/ui_primitives.h"
#include "gui/nutrition/nutrition_send_runner.h"
#include "gui/settings/disclaimer_dialog.h"

#include <QPointer>
#include <QWidget>

namespace bm {

namespace {

const QString ERROR_KIND = QStringLiteral("error");

// True once the consent is given, now or before; false after a declined dialog or a failure, each with its
// toast. A consent that cannot be stored still holds for this upload.
bool nutrition_upload_consent(const NutritionWeekContext& context)
{
    const I18n* i18n = context.i18n.data();
    try {
        const Json cfg = load_app_config();
        // A stored consent skips the dialog. The config is loaded anew on each call, so the answer
        // follows what is stored at that moment.
        if (is_truthy(find_path(cfg, { "disclaimers", "nutrition_upload_disclaimer_accepted" })))
            return true;
        const bool accepted = ConsentDialog::run(context.panel,
            t(i18n, QStringLiteral("disclaimer.nutrition_upload.title"), QStringLiteral("Disclaimer")),
            t(i18n, QStringLiteral("disclaimer.nutrition_upload.body_md"),
                QStringLiteral("Hinweis: Beim Upload werden Inhalte (Rezepte & Einkaufsliste) an den Brindlemar Server "
                               "übertragen.\n\n(Disclaimer-Text folgt.)")),
            t(i18n, QStringLiteral("disclaimer.nutrition_upload.checkbox"),
                QStringLiteral(
                    "Ich habe den Hinweis zum Hochladen und Bereitstellen meines Ernährungsplans gelesen und "
                    "stimme der Speicherung sowie der Bereitstellung unter einer nicht öffentlich bekannten "
                    "URL zu.")),
            i18n);
        if (!accepted) {
            try_show_toast(context.panel,
                t(i18n, QStringLiteral("toast.nutrition_upload_cancelled"), QStringLiteral("Upload abgebrochen.")),
                1800, ERROR_KIND);
            return false;
        }
    } catch (const std::exception& e) {
        // Reached when either the config or the dialog fails. Without a clear answer the upload
        // counts as not agreed to.
        log_message(QStringLiteral("[nutrition_upload_disclaimer] ERROR: ") + qs(failure_line(e)), LogLevel::Error);
        try_show_toast(context.panel,
            t(i18n, QStringLiteral("toast.nutrition_upload_disclaimer_failed"),
                QStringLiteral("Disclaimer konnte nicht angezeigt werden. Upload abgebrochen.")),
            3400, ERROR_KIND);
        return false;
    }
    try {
        // Kept in a try block of its own, after the one that decides, so that a failed write
        // cannot turn a given consent into a refusal. As the flag is then not stored, the dialog
        // comes up again at the next upload.
        mutate_app_config(
            [](Json& cfg) { ensure_object(cfg, "disclaimers")["nutrition_upload_disclaimer_accepted"] = true; });
    } catch (const std::exception& e) {
        log_message(QStringLiteral("[nutrition_upload_disclaimer] consent not stored, it holds for this upload: ")
                + qs(failure_line(e)),
            LogLevel::Warning);
    }
    return true;
}

} // namespace

// Consent is asked for before the week is checked, so the dialog can appear even when no week is
// selected. The remaining checks each end with a toast, and nothing is sent until all have passed.
void run_nutrition_upload_action(const NutritionWeekContext& context)
{
    const I18n* i18n = context.i18n.data();
    if (!nutrition_upload_consent(context))
        return;
    if (!context.week || !context.model) {
        try_show_toast(context.panel,
            t(i18n, QStringLiteral("toast.nutrition_upload_week_missing"),
                QStringLiteral("Bitte wähle zuerst eine Woche aus.")),
            2200, ERROR_KIND);
        return;
    }
    const Json* record = nutrition_week_record(*context.model, *context.week);
    if (!record) {
        try_show_toast(context.panel,
            t(i18n, QStringLiteral("toast.nutrition_upload_missing"),
                QStringLiteral("Keine Ernährungs-Daten für diese Woche gefunden.")),
            2600, ERROR_KIND);
        return;
    }
    const QString plan_uid = context.model->raw ? extract_plan_uid(*context.model->raw) : QString();
    // The uid is passed to the upload along with the week, so a plan without one stops here. A
    // model without a raw plan gives the same empty text and the same toast.
    if (plan_uid.isEmpty()) {
        try_show_toast(context.panel,
            t(i18n, QStringLiteral("toast.nutrition_upload_plan_uid_missing"),
                QStringLiteral("Kein plan_uid im trainingsplan.json gefunden.")),
            3400, ERROR_KIND);
        return;
    }

    // Everything the worker uses is fixed here; its toast goes to the window, which outlives the panel.
    const Json week = *record;
    const BrindlemarApiConfig settings = load_brindlemar_api_config();
    // The pointer turns null if the window is destroyed during the upload. The worker only carries
    // it along; it is read in the returned functions, on the GUI thread.
    const QPointer<QWidget> window(context.panel ? context.panel->window() : nullptr);
    const QPointer<I18n> lookup = context.i18n;
    // The lambda captures by value, so edits to the plan or a replaced panel during the upload do
    // not reach the worker's data.
    const bool started = start_nutrition_send(QStringLiteral("the nutrition week upload"),
        [week, settings, plan_uid, window, lookup](const std::atomic<bool>& stop) -> NutritionSendDone {
            try {
                // The stop flag goes into the request itself, so that quitting can end an upload
                // under way. The reference stays valid because the runner's thread holds a share
                // of the flag.
                upload_week_nutrition_json(plan_uid, week, settings, BRINDLEMAR_TIMEOUT_S, &stop);
                return [window, lookup] {
                    try_show_toast(window.data(),
                        t(lookup.data(), QStringLiteral("toast.nutrition_upload_done"),
                            QStringLiteral("Woche hochgeladen")),
                        2200, QStringLiteral("success"));
                };
            } catch (const std::exception& e) {
                // Copied into a QString because the exception, and with it the text of what(), is
                // gone by the time the returned function runs.
                const QString err = QString::fromUtf8(e.what());
                // Only failures derived from std::exception get this toast; anything else passes
                // on to the runner, which logs it without a result.
                return [window, lookup, err, plan_uid] {
                    log_message(
                        QStringLiteral("Nutrition upload failed: ") + err + QStringLiteral(" | plan_uid=") + plan_uid,
                        LogLevel::Error);
                    try_show_toast(window.data(),
                        t(lookup.data(), QStringLiteral("toast.nutrition_upload_failed"),
                            QStringLiteral("Upload fehlgeschlagen: {err}"), { { "err", err } }),
                        4200, ERROR_KIND);
                };
            }
        });
    // When no thread was started no result will ever arrive, so the failure is shown directly, on
    // the panel, while still on the GUI thread.
    if (!started)
        try_show_toast(context.panel,
            t(i18n, QStringLiteral("toast.nutrition_upload_failed"), QStringLiteral("Upload fehlgeschlagen: {err}"),
                { { "err", QStringLiteral("worker_not_started") } }),
            4200, ERROR_KIND);
}

// Neither asks for consent nor checks whether the week was uploaded; it only opens the page's
// address.
void run_nutrition_show_week_action(const NutritionWeekContext& context)
{
    if (!context.week)
        return;
    const I18n* i18n = context.i18n.data();
    QString plan_uid;
    QString base_url;
    try {
        plan_uid = context.model && context.model->raw ? extract_plan_uid(*context.model->raw) : QString();
        base_url = load_brindlemar_api_config().base_url;
    } catch (...) {
        // Both are cleared together, so a failure in either step ends at the uid check below.
        plan_uid.clear();
        base_url.clear();
    }
    if (plan_uid.isEmpty()) {
        try_show_toast(context.panel,
            t(i18n, QStringLiteral("toast.nutrition_show_week_plan_uid_missing"),
                QStringLiteral("Kein plan_uid im trainingsplan.json gefunden.")),
            3200, ERROR_KIND);
        return;
    }
    // Checked ahead of the address, so that a week without a key gets its own message and is not
    // reported as a missing server.
    if (server_week_key(context.week->start).isEmpty()) {
        try_show_toast(context.panel,
            t(i18n, QStringLiteral("toast.nutrition_show_week_weekkey_failed"),
                QStringLiteral("Konnte Kalenderwoche nicht bestimmen.")),
            2600, ERROR_KIND);
        return;
    }
    const QString address = nutrition_week_page_url(base_url, plan_uid, context.week->start);
    if (address.isEmpty()) {
        try_show_toast(context.panel,
            t(i18n, QStringLiteral("toast.nutrition_show_week_not_configured"),
                QStringLiteral("Kein Brindlemar-Server konfiguriert.")),
            2600, ERROR_KIND);
        return;
    }
    // The result tells only whether the address could be handed over, not whether the page loaded.
    if (!open_external_url(QUrl(address)))
        try_show_toast(context.panel,
            t(i18n, QStringLiteral("toast.nutrition_show_week_open_failed"),
                QStringLiteral("Konnte Browser nicht öffnen.")),
            2600, ERROR_KIND);
}

} // namespace bm

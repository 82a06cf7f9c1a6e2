/*
 * Shows one week of the plan under a heading with chips, on a training tab and a nutrition tab.
 * set_week() is the entry: it stores the week, fills the chips and the training timeline, and
 * fills the nutrition page only while that tab is in front; on_tab_changed() fills or empties that
 * page later. An edit in the nutrition timeline flows back through the model and the plan document
 * to the changed() signal. The buttons and the two assistant popups copy texts built from the
 * stored week, emit paste signals for others to act on, or hand the week to the delivery actions.
 * Copies without a week or a model do nothing.
 */
#include "gui/plan/preview_panel.h"

#include "core/base/i18n.h"
#include "core/plan/json_io.h"
#include "core/base/locale_format.h"
#include "core/assistant/phase_ai_prompt.h"
#include "core/assistant/summary_clipboard.h"
#include "gui/kit/flow_layout.h"
#include "gui/kit/action_guard.h"
#include "gui/kit/brindlemar_typography.h"
#include "gui/plan/gpt_clipboard_popup.h"
#include "gui/plan/panel_parts.h"
#include "gui/kit/ui_primitives.h"
#include "gui/nutrition/nutrition_mail.h"
#include "gui/nutrition/nutrition_week_publish.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QScrollArea>
#include <QTabWidget>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace bm {

using namespace panel_parts;

// ---- Week preview ---------------------------------------------------------------------------------------

namespace {

// The first icon that can be made of the given assets.
QIcon first_asset_icon(std::initializer_list<const char*> rels)
{
    // An asset counts only when it renders to a picture at 20 by 20, so a file that loads but
    // draws nothing is passed over. With "assets/pdf.svg" and "assets/mail-print.svg", the second
    // is tried only when the first gives no picture.
    for (const char* rel : rels) {
        const QIcon icon = asset_icon(QLatin1String(rel));
        if (!icon.isNull() && !icon.pixmap(20, 20).isNull())
            return icon;
    }
    // No usable asset gives a null icon, which leaves the button without a picture but still
    // working.
    return {};
}

// A chip of the panel's heading: always its text's width; the heading's layout moves it below the title when
// the line is too narrow.
Chip* header_chip(QWidget* parent)
{
    auto* chip = new Chip(QString(), {}, {}, parent);
    chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return chip;
}

// Starts without a text; retranslate() sets it, so a title created here must also get its line
// there.
QLabel* page_title(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setFrameShape(QFrame::NoFrame);
    set_typo(label, TYPO_H2);
    return label;
}

// A tab page: the panel box of its kind with its header row.
QFrame* tab_page(const char* kind, QHBoxLayout*& header)
{
    // Created without a parent: addTab() in the constructor takes it over. `header` comes back
    // already owned by the box's layout, so the caller only adds widgets to it and does not delete
    // it.
    auto* box = new QFrame();
    box->setProperty("panelBox", QStringLiteral("true"));
    box->setProperty("kind", QLatin1String(kind));
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(14, 12, 14, 12);
    v->setSpacing(10);
    header = new QHBoxLayout();
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(10);
    v->addLayout(header);
    return box;
}

// The `week` member of both JSON copies. The dates are ISO text whatever the language, so 3 March
// 2025 becomes "2025-03-03", while the week chip formats its range locally.
Json week_head(const WeekRef& week)
{
    return Json { { "label", ss(week.label) }, { "start_date", ss(week.start.toString(Qt::ISODate)) },
        { "end_date", ss(week.end.toString(Qt::ISODate)) } };
}

} // namespace

// Builds the widgets mostly without texts, then connects them, then sets the placeholder chips and
// lets retranslate() fill in the rest. Both timelines get the same shared model object, which is
// why a later rebuild has to change that object in place.
PreviewPanel::PreviewPanel(std::shared_ptr<PlanModel> model, I18n* i18n, QWidget* parent)
    : QFrame(parent)
    , m_model(std::move(model))
    , m_i18n(i18n)
{
    make_panel_card(this);
    // The cast is unchecked and relies on make_panel_card() having given this frame a QVBoxLayout,
    // so that call has to stay first.
    auto* outer = static_cast<QVBoxLayout*>(layout());

    auto* header = new HeadingFlowLayout();
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(outer->spacing());
    m_lbl_title = page_title(this);
    header->addWidget(m_lbl_title);
    m_ch_week = header_chip(this);
    m_ch_trainings = header_chip(this);
    m_ch_meals = header_chip(this);
    header->addWidget(m_ch_week);
    header->addWidget(m_ch_trainings);
    header->addWidget(m_ch_meals);
    outer->addLayout(header);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("Tabs"));

    // Both pages go into the tabs before they are filled: the tabs show their first page at once, and an empty
    // page is shown without measuring what it will hold.
    QHBoxLayout* training_header = nullptr;
    m_training_box = tab_page("training", training_header);
    QHBoxLayout* nutrition_header = nullptr;
    m_nutrition_box = tab_page("nutrition", nutrition_header);
    // The order of the two calls fixes the tab indexes: 0 is training, 1 is nutrition. set_week()
    // and on_tab_changed() test for 1, and retranslate() names the tabs by index, so a new or
    // moved tab means changing all three.
    m_tabs->addTab(m_training_box, QString());
    m_tabs->addTab(m_nutrition_box, QString());

    // Training page.
    m_lbl_ttitle = page_title(m_training_box);
    training_header->addWidget(m_lbl_ttitle);
    m_btn_training_menu = menu_dots_button(m_training_box);
    training_header->addWidget(m_btn_training_menu);
    m_btn_training_summary = header_button(m_training_box, QString());
    m_btn_training_summary->setIcon(first_asset_icon({ "assets/summary_clean.svg" }));
    training_header->addWidget(m_btn_training_summary);
    training_header->addStretch(1);

    m_week_timeline_scroll = new QScrollArea(m_training_box);
    // Lets the timeline follow the size of the viewport; otherwise it would keep its own size
    // however wide the panel gets.
    m_week_timeline_scroll->setWidgetResizable(true);
    m_week_timeline_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_week_timeline_scroll->setFrameShape(QFrame::NoFrame);
    m_week_timeline = new WeekTimelineVertical(m_model, m_i18n.data(), m_week_timeline_scroll);
    // Before the timeline goes in: placing it shows and styles it.
    for (QWidget* w : { static_cast<QWidget*>(m_week_timeline_scroll), m_week_timeline_scroll->viewport(),
             static_cast<QWidget*>(m_week_timeline) })
        w->setProperty("transparentBg", QStringLiteral("true"));
    m_week_timeline_scroll->setWidget(m_week_timeline);
    // The stretch of 1 gives the timeline the height the header row leaves over. The cast holds
    // because tab_page() installs a QVBoxLayout.
    static_cast<QVBoxLayout*>(m_training_box->layout())->addWidget(m_week_timeline_scroll, 1);

    // Nutrition page.
    m_lbl_ntitle = page_title(m_nutrition_box);
    nutrition_header->addWidget(m_lbl_ntitle);
    m_btn_nutrition_menu = menu_dots_button(m_nutrition_box);
    m_btn_nutrition_summary = header_button(m_nutrition_box, QString());
    m_btn_nutrition_summary->setIcon(first_asset_icon({ "assets/summary_clean.svg" }));
    m_btn_nutrition_pdf = header_button(m_nutrition_box, QString());
    m_btn_nutrition_pdf->setIcon(first_asset_icon({ "assets/pdf.svg", "assets/mail-print.svg" }));
    m_btn_nutrition_mail = header_button(m_nutrition_box, QString());
    m_btn_nutrition_mail->setIcon(first_asset_icon({ "assets/email.svg", "assets/mail.svg" }));
    m_btn_nutrition_upload = header_button(m_nutrition_box, QString());
    m_btn_nutrition_upload->setIcon(first_asset_icon({ "assets/cloud-upload.svg" }));
    m_btn_nutrition_week_menu = header_button(m_nutrition_box, QString());
    m_btn_nutrition_week_menu->setIcon(first_asset_icon({ "assets/internet.svg" }));
    for (QToolButton* b : { m_btn_nutrition_menu, m_btn_nutrition_summary, m_btn_nutrition_pdf, m_btn_nutrition_mail,
             m_btn_nutrition_upload, m_btn_nutrition_week_menu })
        nutrition_header->addWidget(b);
    nutrition_header->addStretch(1);

    auto* nutrition_v = static_cast<QVBoxLayout*>(m_nutrition_box->layout());
    m_lbl_ndesc = new QLabel(m_nutrition_box);
    // The description is text from the plan, so it is shown literally; with automatic detection,
    // text that looks like markup would be rendered instead.
    m_lbl_ndesc->setTextFormat(Qt::PlainText);
    m_lbl_ndesc->setWordWrap(true);
    set_typo(m_lbl_ndesc, TYPO_MUTED);
    // A hidden label takes no room in the layout. apply_nutrition_week() shows it once a week has
    // a description.
    m_lbl_ndesc->hide();
    nutrition_v->addWidget(m_lbl_ndesc);
    m_nutrition_timeline = new NutritionTimelineVertical(m_model, m_i18n.data(), m_nutrition_box);
    nutrition_v->addWidget(m_nutrition_timeline, 1);

    outer->addWidget(m_tabs, 1);

    // Connects a button to a member function inside a guard. `what` is kept as a bare pointer
    // until the click, so it has to be a string literal or something else that lives as long as
    // the connection. The two popup openers have no guard of their own and depend on this one; the
    // other handlers connected here guard themselves as well, since some are also called from
    // elsewhere.
    const auto on = [this](QToolButton* button, const char* what, void (PreviewPanel::*slot)()) {
        connect(
            button, &QToolButton::clicked, this, [this, what, slot] { run_guarded(what, [&] { (this->*slot)(); }); });
    };
    on(m_btn_training_menu, "PreviewPanel.open_training_popup", &PreviewPanel::open_training_popup);
    on(m_btn_nutrition_menu, "PreviewPanel.open_nutrition_popup", &PreviewPanel::open_nutrition_popup);
    on(m_btn_training_summary, "PreviewPanel.on_week_training_summary_clicked",
        &PreviewPanel::on_week_training_summary_clicked);
    on(m_btn_nutrition_summary, "PreviewPanel.on_week_nutrition_summary_clicked",
        &PreviewPanel::on_week_nutrition_summary_clicked);
    on(m_btn_nutrition_pdf, "PreviewPanel.on_nutrition_pdf_clicked", &PreviewPanel::on_nutrition_pdf_clicked);
    on(m_btn_nutrition_mail, "PreviewPanel.on_nutrition_mail_clicked", &PreviewPanel::on_nutrition_mail_clicked);
    on(m_btn_nutrition_upload, "PreviewPanel.on_nutrition_upload_clicked", &PreviewPanel::on_nutrition_upload_clicked);
    on(m_btn_nutrition_week_menu, "PreviewPanel.on_nutrition_show_week_clicked",
        &PreviewPanel::on_nutrition_show_week_clicked);
    // Connected only after the pages are complete: adding the first tab already emits
    // currentChanged, and on_tab_changed() uses the description label and the nutrition timeline,
    // which are created after the tabs.
    connect(m_tabs, &QTabWidget::currentChanged, this,
        [this](int index) { run_guarded("PreviewPanel.on_tab_changed", [&] { on_tab_changed(index); }); });
    connect(m_nutrition_timeline, &NutritionTimelineVertical::nutrition_changed, this, [this](const WeekRef& week) {
        run_guarded("PreviewPanel.on_inline_nutrition_changed", [&] { on_inline_nutrition_changed(week); });
    });
    // `i18n` may be null. There is then no language change to follow, and the texts set below
    // stay.
    if (i18n)
        connect(i18n, &I18n::languageChanged, this,
            [this] { run_guarded("PreviewPanel.retranslate", [this] { retranslate(); }); });

    // Placeholders for the time before the first set_week(). They are set here because
    // retranslate() renews the chips only by way of set_week(), and no week is selected yet.
    m_ch_week->setText(t(QStringLiteral("preview.chip.week"), QStringLiteral("—")));
    m_ch_trainings->setText(t(QStringLiteral("preview.chip.trainings"), QStringLiteral("Trainings: —")));
    m_ch_meals->setText(t(QStringLiteral("preview.chip.nutrition"), QStringLiteral("Nutrition: —")));
    retranslate();
}

QString PreviewPanel::t(const QString& key, const QString& fallback, const I18nValues& values) const
{
    // The `bm::` is needed: inside the class the plain name finds this member, which hides the
    // free function. `values` fill the placeholders of a text, such as {count} in "Trainings:
    // {count}".
    return bm::t(m_i18n, key, fallback, values);
}

// Runs at the end of the constructor and again on each language change. It touches the widgets of
// both pages without checks, so it must not be called before all of them exist.
void PreviewPanel::retranslate()
{
    m_lbl_title->setText(t(QStringLiteral("preview.title"), QStringLiteral("Week – Preview")));
    m_tabs->setTabText(0, t(QStringLiteral("preview.menu.training"), QStringLiteral("Training")));
    m_tabs->setTabText(1, t(QStringLiteral("preview.menu.nutrition"), QStringLiteral("Ernährung")));
    m_lbl_ttitle->setText(t(QStringLiteral("preview.training.title"), QStringLiteral("Training - Wochenübersicht")));
    m_lbl_ntitle->setText(t(QStringLiteral("preview.nutrition.title"), QStringLiteral("Ernährungsplan Übersicht")));
    const QString menu = t(QStringLiteral("preview.menu"), QStringLiteral("Menü"));
    m_btn_training_menu->setToolTip(menu);
    m_btn_nutrition_menu->setToolTip(menu);
    const QString summary = t(QStringLiteral("tooltip.copy_summary"), QStringLiteral("Zusammenfassung kopieren"));
    m_btn_training_summary->setToolTip(summary);
    m_btn_nutrition_summary->setToolTip(summary);
    m_btn_nutrition_pdf->setToolTip(
        t(QStringLiteral("preview.menu.nutrition_pdf"), QStringLiteral("Ernährungsplan PDF öffnen")));
    m_btn_nutrition_mail->setToolTip(
        t(QStringLiteral("preview.menu.nutrition_mail"), QStringLiteral("Ernährungsplan mailen")));
    m_btn_nutrition_upload->setToolTip(
        t(QStringLiteral("preview.menu.nutrition_upload"), QStringLiteral("Rezepte & Einkaufsliste hochladen")));
    m_btn_nutrition_week_menu->setToolTip(
        t(QStringLiteral("preview.menu.week_menu"), QStringLiteral("Wochenmenü öffnen")));
    // The chips and the painted week timeline hold texts of the shown week: drawn again in the new language.
    if (m_current_week) {
        // A copy, because set_week() assigns m_current_week while it still reads its argument; a
        // reference into the optional would make both the same object.
        const WeekRef week = *m_current_week;
        set_week(week);
    }
}

// Stores the week first, since the copies, the delivery actions and on_tab_changed() all read it
// from there. The timeline and the nutrition figures are guarded separately, so a failure in one
// still lets the other parts show the new week.
void PreviewPanel::set_week(const WeekRef& week)
{
    m_current_week = week;
    m_ch_week->setText(
        week.label + QStringLiteral(" (") + format_range_local_no_year(week.start, week.end) + QLatin1Char(')'));
    run_guarded("PreviewPanel.set_week timeline", [&] { m_week_timeline->set_week(week); });
    int trainings = 0;
    // Both ends count: 2025-03-03 to 2025-03-09 looks at seven days, and two trainings on the 4th
    // plus one on the 8th give 3. The validity test matters because addDays() on an invalid date
    // stays invalid, so the loop could run without end; such a week shows 0. find() is used so
    // that counting adds no empty days to the model's map.
    if (m_model && week.start.isValid() && week.end.isValid())
        for (QDate day = week.start; day <= week.end; day = day.addDays(1))
            if (const auto it = m_model->trainings_by_day.find(day); it != m_model->trainings_by_day.end())
                trainings += int(it->second.size());
    m_ch_trainings->setText(t(QStringLiteral("preview.chip.trainings_value"), QStringLiteral("Trainings: {count}"),
        { { "count", trainings } }));
    // Keeps its default values when there is no model or the lookup fails, so the chip below is
    // set in every case and does not go on showing the week before.
    NutritionStats stats;
    run_guarded("PreviewPanel.set_week nutrition", [&] {
        if (m_model)
            stats = m_model->nutrition_stats(week);
    });
    // Whether a number appears depends on `meaningful`, not on the count. With 21 meals the
    // fallback reads "Nutrition: 21 meals"; otherwise the chip shows the dash.
    m_ch_meals->setText(stats.meaningful ? t(QStringLiteral("preview.chip.nutrition_value"),
                            QStringLiteral("Nutrition: {meals} meals"), { { "meals", stats.meals } })
                                         : t(QStringLiteral("preview.chip.nutrition"), QStringLiteral("Nutrition: —")));
    // Skips the nutrition page while the training tab is in front. Nothing is lost, because
    // on_tab_changed() fills it from m_current_week when the user switches.
    if (m_tabs->currentIndex() == 1)
        apply_nutrition_week(week);
}

void PreviewPanel::on_tab_changed(int index)
{
    // A tooltip belonging to the page just left would otherwise stay on screen over the new one.
    QToolTip::hideText();
    // Leaving the nutrition tab passes no week and so empties its page; entering it passes the
    // stored week, which may itself be none when nothing was selected yet.
    apply_nutrition_week(index == 1 ? m_current_week : std::nullopt);
}

// Fills the nutrition page for `week`, or empties it for none. The label and the timeline are set
// together on both paths, so the description and the timeline do not show different weeks.
void PreviewPanel::apply_nutrition_week(const std::optional<WeekRef>& week)
{
    if (!week) {
        m_lbl_ndesc->clear();
        m_lbl_ndesc->hide();
        m_nutrition_timeline->set_week(std::nullopt);
        return;
    }
    // Stays empty without a model or without a nutrition entry for the week. The label is then
    // cleared and hidden, so no text of an earlier week remains.
    QString description;
    if (m_model)
        if (const Json* nw = m_model->nutrition_for_week(*week))
            description = member_trimmed(*nw, "description");
    m_lbl_ndesc->setText(description);
    m_lbl_ndesc->setVisible(!description.isEmpty());
    m_nutrition_timeline->set_week(week);
}

// Brings everything derived from the raw plan up to date after an edit in the nutrition timeline.
// The order matters: model, plan document, signal, then this page. The edited week is not needed,
// as the whole model is rebuilt and the page is refilled for the selected week.
void PreviewPanel::on_inline_nutrition_changed(const WeekRef&)
{
    // Each step runs even when the one before failed.
    run_guarded("PreviewPanel inline edit: model", [this] {
        if (m_model && m_model->raw) {
            // Built completely before the assignment, so a plan that cannot be read leaves the old
            // model whole. The assignment goes into the existing object rather than a new pointer,
            // because the timelines hold the same shared model and would otherwise keep the old
            // one.
            PlanModel fresh = plan_model_from_raw(m_model->raw);
            *m_model = std::move(fresh);
        }
    });
    run_guarded("PreviewPanel inline edit: plan document", [this] {
        // Comes before changed(), so that a listener reading the plan document finds the edited
        // plan there.
        if (m_model && m_model->raw)
            project_json().replace(m_model->raw);
    });
    run_guarded("PreviewPanel inline edit: changed", [this] { emit changed(); });
    run_guarded("PreviewPanel inline edit: refill", [this] {
        // m_current_week is read only now: if a listener of changed() selected another week in the
        // meantime, that week is the one filled in.
        if (m_current_week)
            apply_nutrition_week(m_current_week);
    });
}

// ---- Copies and pastes ----------------------------------------------------------------------------------

void PreviewPanel::on_week_training_json_clicked()
{
    run_guarded("PreviewPanel.on_week_training_json_clicked", [this] {
        if (!m_current_week || !m_model)
            return;
        const WeekRef& week = *m_current_week;
        Json trainings = Json::array();
        try {
            // Walks the week in date order with both ends included, so the copied trainings are
            // sorted by day. Entries that are not JSON objects are left out, and the const view of
            // the model keeps the copy from changing the plan.
            for (QDate day = week.start; day <= week.end; day = day.addDays(1))
                for (const Json* training : std::as_const(*m_model).trainings_on(day))
                    if (training && training->is_object())
                        trainings.push_back(*training);
        } catch (...) {
            // Drops the days gathered before the failure. The copy then has an empty list rather
            // than part of a week that would pass for the whole.
            trainings = Json::array();
        }
        copy_with_toast(
            qs(dump_pretty(Json { { "week", week_head(week) }, { "trainings", std::move(trainings) } }, false)),
            QStringLiteral("toast.week_training_json_copied"), QStringLiteral("Wochen-JSON in Zwischenablage kopiert"));
    });
}

void PreviewPanel::on_week_nutrition_json_clicked()
{
    run_guarded("PreviewPanel.on_week_nutrition_json_clicked", [this] {
        if (!m_current_week || !m_model)
            return;
        const Json* nw = std::as_const(*m_model).nutrition_for_week(*m_current_week);
        // Both members are present in every copy. A week without a nutrition object gives an empty
        // object for `nutrition`, not null and not a missing member.
        const Json doc { { "week", week_head(*m_current_week) },
            { "nutrition", nw && nw->is_object() ? *nw : Json::object() } };
        copy_with_toast(qs(dump_pretty(doc, false)), QStringLiteral("toast.week_nutrition_json_copied"),
            QStringLiteral("Wochen-JSON in Zwischenablage kopiert"));
    });
}

void PreviewPanel::on_week_training_summary_clicked()
{
    // The training and nutrition handlers differ only in the builder they pass; the checks, the
    // clipboard and the toast are shared in copy_week_summary().
    run_guarded("PreviewPanel.on_week_training_summary_clicked",
        [this] { copy_week_summary(&build_week_training_summary_text); });
}

void PreviewPanel::on_week_nutrition_summary_clicked()
{
    run_guarded("PreviewPanel.on_week_nutrition_summary_clicked",
        [this] { copy_week_summary(&build_week_nutrition_summary_text); });
}

void PreviewPanel::on_training_prompt_clicked()
{
    // Passes the translation object for the fallback text too, unlike the nutrition prompt below.
    run_guarded("PreviewPanel.on_training_prompt_clicked",
        [this] { copy_week_prompt(&build_week_copy_for_ai_prompt, m_i18n.data()); });
}

void PreviewPanel::on_nutrition_prompt_clicked()
{
    // The fallback takes no translation object here: its weekday names stay in the fallback texts.
    run_guarded("PreviewPanel.on_nutrition_prompt_clicked",
        [this] { copy_week_prompt(&build_week_nutrition_copy_for_ai_prompt, nullptr); });
}

void PreviewPanel::copy_with_toast(const QString& text, const QString& toast_key, const QString& toast_fallback)
{
    // The clipboard is filled before the toast, so the message appears only after the copy was
    // made.
    clipboard_set_text(text);
    try_show_toast(this, t(toast_key, toast_fallback), 1800, QStringLiteral("success"));
}

void PreviewPanel::copy_week_summary(WeekTextBuilder build)
{
    if (!m_current_week || !m_model)
        return;
    const QString summary = built_or_empty([&] { return build(*m_model, *m_current_week, m_i18n); });
    // A blank summary ends here: the clipboard keeps its earlier content and no toast claims a
    // copy.
    if (is_blank_text(summary))
        return;
    copy_with_toast(
        summary, QStringLiteral("toast.summary_copied"), QStringLiteral("Zusammenfassung in Zwischenablage kopiert"));
}

// Unlike a summary, a blank prompt is replaced by the model's own text for the week, and the
// result goes to the clipboard without another check. `fallback_i18n` serves only that replacement
// and may be null; the builder gets the panel's translation object in either case.
void PreviewPanel::copy_week_prompt(WeekTextBuilder build, const I18n* fallback_i18n)
{
    if (!m_current_week || !m_model)
        return;
    QString prompt = built_or_empty([&] { return build(*m_model, *m_current_week, m_i18n); });
    if (is_blank_text(prompt))
        prompt = m_model->training_text_for_week(*m_current_week, fallback_i18n);
    clipboard_set_text(prompt);
    // Emitted after the clipboard is set, so a listener can already read the prompt there. No
    // toast is shown here.
    emit prompt_clicked();
}

void PreviewPanel::on_training_paste_clicked()
{
    // The panel does not read the clipboard itself; whoever listens does the paste. Training and
    // nutrition use separate signals, so each answer reaches its own handler.
    run_guarded("PreviewPanel.on_training_paste_clicked", [this] { emit paste_clicked(); });
}

void PreviewPanel::on_nutrition_paste_clicked()
{
    run_guarded("PreviewPanel.on_nutrition_paste_clicked", [this] { emit paste_nutrition_clicked(); });
}

// Made anew for each click, so an action gets the week selected at that moment. The week may be
// none and the model null; neither is checked here.
NutritionWeekContext PreviewPanel::delivery_context() { return { this, m_model, m_current_week, m_i18n }; }

void PreviewPanel::on_nutrition_pdf_clicked()
{
    run_guarded("PreviewPanel.on_nutrition_pdf_clicked", [this] { run_nutrition_pdf_action(delivery_context()); });
}

void PreviewPanel::on_nutrition_mail_clicked()
{
    run_guarded("PreviewPanel.on_nutrition_mail_clicked", [this] { run_nutrition_mail_action(delivery_context()); });
}

void PreviewPanel::on_nutrition_upload_clicked()
{
    run_guarded(
        "PreviewPanel.on_nutrition_upload_clicked", [this] { run_nutrition_upload_action(delivery_context()); });
}

void PreviewPanel::on_nutrition_show_week_clicked()
{
    run_guarded(
        "PreviewPanel.on_nutrition_show_week_clicked", [this] { run_nutrition_show_week_action(delivery_context()); });
}

void PreviewPanel::open_training_popup()
{
    // The callbacks can run after this function has returned, outside the guard of the button
    // click, so they call handlers that guard themselves. They capture a bare `this`, so the popup
    // must not outlive the panel.
    show_popup_below(m_gpt_popup_training, m_btn_training_menu, m_i18n, this,
        { .context_key = QStringLiteral("gpt.menu.context.trainingplan_week"),
            .context_fallback = QStringLiteral("Trainingsplan (Woche)"),
            .gpt_url = QLatin1String(BM_GPT_TRAININGPLAN_URL),
            .on_copy_existing = [this] { on_week_training_json_clicked(); },
            .on_copy_new = [this] { on_training_prompt_clicked(); },
            .on_paste_answer = [this] { on_training_paste_clicked(); } });
}

void PreviewPanel::open_nutrition_popup()
{
    // Mirrors the training popup with its own popup pointer, assistant address and handlers. Its
    // paste ends in paste_nutrition_clicked(), not paste_clicked(), so the two sets of callbacks
    // must not be mixed up.
    show_popup_below(m_gpt_popup_nutrition, m_btn_nutrition_menu, m_i18n, this,
        { .context_key = QStringLiteral("gpt.menu.context.nutrition_week"),
            .context_fallback = QStringLiteral("Ernährungsplan (Woche)"),
            .gpt_url = QLatin1String(BM_GPT_NUTRITION_URL),
            .on_copy_existing = [this] { on_week_nutrition_json_clicked(); },
            .on_copy_new = [this] { on_nutrition_prompt_clicked(); },
            .on_paste_answer = [this] { on_nutrition_paste_clicked(); } });
}

} // namespace bm

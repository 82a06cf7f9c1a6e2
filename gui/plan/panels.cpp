/*
 * Builds two panels over one shared PlanModel: a column of phase cards with a scroll rail, and a
 * tabbed preview of one week's trainings and nutrition. The first panel also takes plan changes
 * from the clipboard: a paste parses the text, makes a new plan document, moves it into the shared
 * model, rebuilds the cards, hands the document to the project store and then emits changed. The
 * preview writes no pasted text itself; it sends signals for that and rereads the model after an
 * inline edit. Work started by clicks and language changes runs inside run_guarded. Selected weeks
 * are copies, so they outlive a rebuild.
 */
#include "gui/plan/panels.h"

#include "core/assistant/ai_utils.h"
#include "core/base/i18n.h"
#include "core/plan/json_io.h"
#include "core/base/locale_format.h"
#include "core/assistant/phase_ai_prompt.h"
#include "core/assistant/plan_paste.h"
#include "core/assistant/summary_clipboard.h"
#include "gui/kit/action_guard.h"
#include "gui/kit/app_style.h"
#include "gui/kit/brindlemar_assets.h"
#include "gui/kit/brindlemar_typography.h"
#include "gui/kit/dialogs.h"
#include "gui/plan/gpt_clipboard_popup.h"
#include "gui/kit/ui_primitives.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace bm {

namespace {

// Gives the panel a vertical layout. Both constructors call this first and then cast layout() to
// QVBoxLayout with static_cast, so another layout type here would make those casts undefined.
void make_panel_card(QFrame* panel)
{
    panel->setObjectName(QStringLiteral("Card"));
    panel->setProperty("panel", QStringLiteral("true"));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(10);
}

// Three dots in "#334155" on a transparent 20 x 20 picture, for a missing dots image.
QIcon painted_dots_icon()
{
    QPixmap pm(20, 20);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(QStringLiteral("#334155")));
    // Each dot has radius 2 around x = 10, so the three cover y 4 to 8, 8 to 12 and 12 to 16, a
    // column centred in the 20 px picture.
    for (const int y : { 6, 10, 14 })
        p.drawEllipse(QPointF(10, y), 2, 2);
    // Painting ends before the pixmap is handed to the icon; a pixmap should not be copied while a
    // painter is still active on it.
    p.end();
    return QIcon(pm);
}

// Returns a null icon for a missing file. A QIcon made from a path is not null even when nothing
// exists there, so without the exists() test callers could not tell that they need a fallback.
QIcon asset_icon(const QString& rel)
{
    const QString path = asset_path(rel);
    return QFileInfo::exists(path) ? QIcon(path) : QIcon();
}

// The fixed 32 px button around a 20 px icon is shared by the header buttons of both panels. An
// empty tooltip is fine here when the panel's retranslate() fills it in later.
QToolButton* header_button(QWidget* parent, const QString& tooltip)
{
    auto* button = new QToolButton(parent);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoRaise(true);
    button->setProperty("variant", QStringLiteral("iconMenu"));
    button->setFixedSize(32, 32);
    button->setIconSize(QSize(20, 20));
    button->setToolTip(tooltip);
    return button;
}

// The assistant button's dots. Theme installs recolour them (`menuDots`); a panel made while the dark theme is
// installed starts in its text colour too, not in dark dots on the dark card.
QToolButton* menu_dots_button(QWidget* parent)
{
    QToolButton* button = header_button(parent, QString());
    button->setProperty("menuDots", true);
    // In the dark theme the dots are rendered in the theme's TEXT colour, with the TEXT constant
    // as the fallback. If rendering gives nothing, control falls through to the plain asset below,
    // so the button still gets an icon.
    if (current_theme() == QLatin1String("dark")) {
        const QPixmap tinted = render_svg_asset(
            QStringLiteral("assets/dots.svg"), 20, QColor(theme_token(QStringLiteral("TEXT"), QString(TEXT))));
        if (!tinted.isNull()) {
            button->setIcon(QIcon(tinted));
            return button;
        }
    }
    const QIcon dots = asset_icon(QStringLiteral("assets/dots.svg"));
    // The null test covers a missing file. The pixmap test covers a file that exists but yields no
    // picture, for example when it cannot be read as SVG. Either way the painted dots step in.
    button->setIcon(dots.isNull() || dots.pixmap(20, 20).isNull() ? painted_dots_icon() : dots);
    return button;
}

// Compares ids with outer whitespace stripped, so "p1 " and "p1" name the same phase. Card lookup
// and the choice of expanded card rely on this tolerance.
bool same_id(const QString& a, const QString& b) { return py_strip(a) == py_strip(b); }

// The assistant popup of `opener`, made on first use, shown below it.
void show_popup_below(
    GptClipboardPopup*& popup, QToolButton* opener, I18n* i18n, QWidget* parent, GptClipboardPopup::Options options)
{
    // The options count on the first call alone; later calls build them and drop them. Their
    // callbacks should therefore capture the panel and read its state when they run, not capture a
    // week or text of the moment. The popup is created with the panel as its parent argument, and
    // the reference stores it back in the panel's member.
    if (!popup)
        popup = new GptClipboardPopup(i18n, std::move(options), parent);
    // The opener's bottom left corner is turned into screen coordinates, so the popup follows the
    // button wherever the window stands.
    popup->show_at(opener->mapToGlobal(opener->rect().bottomLeft()));
}

// What a text builder makes, or empty text when it throws: a copy button then does nothing or its fallback.
template <typename Build> QString built_or_empty(Build&& build)
{
    try {
        return build();
    } catch (...) {
        return {};
    }
}

// Translation keys with their fallback texts, kept together because several paste paths report the
// same outcome and should do so in the same words.
const QString PLAN_PARSE_FAILED_KEY = QStringLiteral("toast.ai_plan_parse_failed");
const QString PLAN_PARSE_FAILED = QStringLiteral("KI-Plan konnte nicht eingelesen werden (Datum/Schema).");
const QString NO_JSON_KEY = QStringLiteral("toast.ai_no_json_found");
const QString NO_JSON = QStringLiteral("Kein gültiges JSON in der Zwischenablage gefunden.");
const QString NO_WEEK_KEY = QStringLiteral("toast.no_week_selected");
const QString NO_WEEK = QStringLiteral("Keine Woche ausgewählt.");
const QString ANSWER_LOADED_KEY = QStringLiteral("toast.ai_answer_loaded");
const QString ANSWER_LOADED = QStringLiteral("KI-Antwort im RAM übernommen");

} // namespace

// Colours repeat after four positions. The double modulo keeps a negative position in range, since
// % keeps the sign in C++: position 5 gives 1, and -1 gives -1 + 4 = 3, the last colour.
QColor phase_palette_color(int position)
{
    static const char* const palette[] = { "#2563EB", "#7C3AED", "#F97316", "#0EA5E9" };
    return QColor(QLatin1String(palette[((position % 4) + 4) % 4]));
}

// ---- Phases and weeks -----------------------------------------------------------------------------------

struct TimelinePanel::CardSet {
    // The cards stay in unique_ptr until install_cards passes them to the layout. If make_cards
    // throws halfway, the cards made so far are destroyed with the set and the visible column is
    // unchanged.
    std::vector<std::unique_ptr<PhaseCard>> cards;
    // Maps a week key to its week for all cards of the set. It becomes the panel's lookup, and a
    // key that is not in it cannot be selected.
    QHash<QString, WeekRef> index;
};

// Throws when there is no plan document or when strict card building fails, so an existing panel
// starts with a complete column. Later rebuilds are lenient, because by then there is an old
// column to fall back on.
TimelinePanel::TimelinePanel(std::shared_ptr<PlanModel> model, I18n* i18n, QWidget* parent, PlanHistory* history)
    : QFrame(parent)
    , m_model(std::move(model))
    , m_i18n(i18n)
    , m_history(history)
{
    // Later code dereferences m_model and, for the most part, m_model->raw without testing them
    // again, so this check is the precondition for the rest of the class.
    if (!m_model || !m_model->raw)
        throw PlanModelError("No plan model to show.");
    make_panel_card(this);
    auto* outer = static_cast<QVBoxLayout*>(layout());
    if (i18n)
        connect(i18n, &I18n::languageChanged, this,
            [this] { run_guarded("TimelinePanel.retranslate", [this] { retranslate(); }); });

    auto* header = new QHBoxLayout();
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(6);
    m_title = new QLabel(this);
    m_title->setFrameShape(QFrame::NoFrame);
    set_typo(m_title, TYPO_H2);
    header->addWidget(m_title);

    m_btn_actions_menu = menu_dots_button(this);
    header->addWidget(m_btn_actions_menu);

    m_btn_plan_summary = header_button(
        this, t(m_i18n, QStringLiteral("tooltip.copy_summary"), QStringLiteral("Zusammenfassung kopieren")));
    m_btn_plan_summary->setIcon(asset_icon(QStringLiteral("assets/summary_clean.svg")));
    header->addWidget(m_btn_plan_summary);
    header->addStretch(1);
    outer->addLayout(header);

    m_rail = new TimelineRail(this);
    m_scroll_area = new QScrollArea(this);
    m_scroll_area->setWidgetResizable(true);
    m_scroll_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll_area->setFrameShape(QFrame::NoFrame);
    m_content = new QWidget(m_scroll_area);
    m_v = new QVBoxLayout(m_content);
    m_v->setContentsMargins(0, 10, 10, 10);
    m_v->setSpacing(14);
    m_scroll_area->setWidget(m_content);
    for (QWidget* w : { static_cast<QWidget*>(m_scroll_area), m_content, m_scroll_area->viewport() })
        w->setProperty("transparentBg", QStringLiteral("true"));

    // Construction refuses a plan it cannot show whole.
    install_cards(make_cards(std::nullopt, true));

    auto* body = new QHBoxLayout();
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    body->addWidget(m_rail, 0);
    body->addWidget(m_scroll_area, 1);
    outer->addLayout(body, 1);

    // The rail is a separate widget beside the scroll area and does not move with the content, so
    // it has to be repainted whenever the scroll position changes. The rail is also the
    // connection's context, which ends the connection when the rail is destroyed.
    connect(m_scroll_area->verticalScrollBar(), &QScrollBar::valueChanged, m_rail, [this] { m_rail->update(); });
    connect(m_btn_actions_menu, &QToolButton::clicked, this, [this] { open_gpt_popup(); });
    connect(m_btn_plan_summary, &QToolButton::clicked, this, [this] { copy_plan_summary(); });
    // The title and the menu tooltip were left empty above and get their first text here, through
    // the same path as a language change.
    retranslate();

    // Sets the first selection. The week_selected signal sent from here can reach just those
    // receivers that were connected during construction; whoever connects afterwards has missed
    // it.
    if (const std::optional<WeekRef> first = first_week_of_first_phase())
        select_and_announce(*first);
}

// Builds a full set of cards without touching the visible column, so a caller can still give up.
// With strict set, an error in a phase is passed on. Without it, a phase that is no object or
// whose card cannot be made is left out, and a phase whose weeks cannot be read keeps its card but
// adds no weeks to the index.
TimelinePanel::CardSet TimelinePanel::make_cards(const std::optional<QString>& preferred_phase_id, bool strict)
{
    CardSet set;
    // A plan without a phases array gives an empty set in both modes; that alone is no error here.
    Json* phases = find_array(*m_model->raw, "phases");
    if (!phases)
        return set;
    for (int i = 0; i < int(phases->size()); ++i) {
        Json& phase = (*phases)[std::size_t(i)];
        if (!phase.is_object() && !strict)
            continue;
        // The first phase starts open, and so does the preferred one. With the third phase
        // preferred, cards 0 and 2 both start open; the collapsing of others happens in
        // on_phase_toggled and not here.
        const bool expanded = i == 0
            || (preferred_phase_id && phase.is_object() && same_id(member_qtext(phase, "id"), *preferred_phase_id));
        // The weeks first: their error names what the phase lacks.
        std::vector<WeekRef> weeks;
        try {
            weeks = PlanModel::weeks_for_phase(phase);
        } catch (...) {
            if (strict)
                throw;
        }
        std::unique_ptr<PhaseCard> card;
        try {
            // The colour comes from the position in the plan, not from the number of cards made,
            // so a skipped phase does not shift the colours of those after it. The card has no
            // parent yet; the unique_ptr owns it.
            card = std::make_unique<PhaseCard>(
                m_model, m_i18n.data(), phase, phase_palette_color(i), nullptr, expanded, m_history.data());
        } catch (...) {
            if (strict)
                throw;
            continue;
        }
        // The weeks enter the index after the card exists, so a skipped card leaves no weeks
        // behind that could be selected. Inserting a key twice replaces the earlier entry, so the
        // later phase wins.
        for (const WeekRef& week : weeks)
            set.index.insert(week.key, week);
        // The raw pointer is taken before the unique_ptr is moved into the set. The move changes
        // the owner and not the address, so the connections stay valid.
        PhaseCard* c = card.get();
        connect(c, &PhaseCard::phase_toggled, this, &TimelinePanel::on_phase_toggled);
        connect(c, &PhaseCard::week_selected, this, &TimelinePanel::on_week_selected_key);
        set.cards.push_back(std::move(card));
    }
    return set;
}

// Swaps the column for the given set and passes ownership of the cards to Qt. It also drops the
// selection, so a caller that wants a selected week must choose one again afterwards, as the
// constructor and rebuild_phase_cards do.
void TimelinePanel::install_cards(CardSet set)
{
    // The old cards leave the column now and go at the next turn of the event loop: one of them may be in
    // the middle of its own paste.
    while (QLayoutItem* item = m_v->takeAt(0)) {
        // takeAt hands over the layout item but does not delete it or its widget. The trailing
        // stretch is an item with no widget, hence the test; the item itself is deleted in both
        // cases.
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    // These are plain pointers to cards now waiting for deletion, so the list is emptied before it
    // is filled again.
    m_phase_cards.clear();
    m_week_index.clear();
    m_selected_week.reset();

    m_week_index = std::move(set.index);
    for (std::unique_ptr<PhaseCard>& card : set.cards) {
        // release() gives up ownership, and addWidget makes the card a child of the content
        // widget, which then deletes it.
        PhaseCard* c = card.release();
        m_v->addWidget(c);
        m_phase_cards.push_back(c);
    }
    // The stretch takes up spare height so that the cards stay at the top. It is one of the items
    // the loop above removes at the next install, so stretches do not pile up.
    m_v->addStretch(1);
    m_rail->update();
}

// Looks at the first phase alone. A missing or empty phase list, a phase without weeks and an
// error while reading them all give nullopt; it does not move on to the second phase.
std::optional<WeekRef> TimelinePanel::first_week_of_first_phase() const
{
    const Json& phases = m_model->phases();
    if (!phases.is_array() || phases.empty())
        return std::nullopt;
    try {
        const std::vector<WeekRef> weeks = PlanModel::weeks_for_phase(phases.front());
        if (!weeks.empty())
            return weeks.front();
    } catch (...) {
    }
    return std::nullopt;
}

// Announces the week just when its key is in the index. For an unknown key the selection ends up
// empty and no signal goes out.
void TimelinePanel::select_and_announce(const WeekRef& week)
{
    set_selected_week(week.key);
    if (m_selected_week)
        emit week_selected(*m_selected_week);
}

// Replaces the cards after a plan change. New cards are made first and the old ones removed
// afterwards, so a failure leaves the old column on screen. The preferred phase starts expanded,
// and the preferred week is selected again if it still exists.
void TimelinePanel::rebuild_phase_cards(
    const std::optional<QString>& preferred_week_key, const std::optional<QString>& preferred_phase_id)
{
    CardSet set;
    try {
        set = make_cards(preferred_phase_id, false);
    } catch (...) {
        return;
    }
    const Json& phases = m_model->phases();
    // The lenient build may have skipped all phases. An empty result for a plan that does have
    // phases counts as a failure and keeps the old cards; a plan with no phases is shown as an
    // empty column.
    if (set.cards.empty() && phases.is_array() && !phases.empty())
        return;
    install_cards(std::move(set));

    // After a merge the previously selected week can be gone, for example when its phase was
    // replaced. The index of the new cards decides that, and the first week is the fallback.
    if (preferred_week_key && m_week_index.contains(*preferred_week_key)) {
        select_and_announce(m_week_index.value(*preferred_week_key));
        return;
    }
    // The index test matters because this week is read straight from the plan, while the lenient
    // build may have left out the card it belongs to.
    if (const std::optional<WeekRef> first = first_week_of_first_phase(); first && m_week_index.contains(first->key))
        select_and_announce(*first);
}

// Changes the selection without sending a signal; select_and_announce is the variant that does. An
// unknown key clears the stored week, yet the cards still receive the key, so each can update its
// own marking.
void TimelinePanel::set_selected_week(const QString& week_key)
{
    const auto it = m_week_index.constFind(week_key);
    m_selected_week = it != m_week_index.constEnd() ? std::optional<WeekRef>(*it) : std::nullopt;
    for (PhaseCard* card : m_phase_cards)
        card->set_selected_week(week_key);
}

void TimelinePanel::on_week_selected_key(const QString& key)
{
    run_guarded("TimelinePanel.on_week_selected_key", [&] {
        // A key the index does not know is ignored, which leaves the present selection as it was
        // instead of clearing it.
        if (m_week_index.contains(key))
            select_and_announce(m_week_index.value(key));
    });
}

// Makes the cards act as an accordion: opening one closes the others and moves the selection into
// the opened phase. Closing a card changes no selection.
void TimelinePanel::on_phase_toggled(const QString& phase_id, bool expanded)
{
    run_guarded("TimelinePanel.on_phase_toggled", [&] {
        if (expanded) {
            try {
                // Collapsing emits the card's own phase_toggled(id, false), which only repaints the rail.
                const std::vector<PhaseCard*> cards = m_phase_cards;
                // Each collapse sends a signal that comes back into this method while the loop
                // runs. Iterating over a copy keeps the loop independent of changes to the member
                // list.
                for (PhaseCard* card : cards)
                    if (!same_id(card->phase_id(), phase_id) && card->expanded())
                        card->set_expanded(false);
                for (PhaseCard* card : m_phase_cards) {
                    if (!same_id(card->phase_id(), phase_id))
                        continue;
                    const std::vector<WeekRef> weeks = PlanModel::weeks_for_phase(card->phase());
                    // The first week is selected when the current selection is empty or lies in
                    // another phase. Reopening the phase that holds the selected week therefore
                    // keeps that week instead of jumping back to the first.
                    if (!weeks.empty() && (!m_selected_week || !same_id(m_selected_week->phase_id, phase_id)))
                        select_and_announce(weeks.front());
                    // Leaves the loop right after the announcement, so the member list is not
                    // walked further once receivers of week_selected have run.
                    break;
                }
            } catch (...) {
            }
        }
        // Opening or closing changes the card heights, so the rail is repainted in both cases,
        // even when the block above failed.
        m_rail->update();
    });
}

// Parses the document into a separate model first and moves it over the shared one just when that
// worked. A document that cannot be parsed returns false and leaves the present plan as it was.
// The cards are not touched here; callers rebuild them afterwards.
bool TimelinePanel::apply_raw_to_model_in_place(const JsonPtr& raw)
{
    if (!raw)
        return false;
    try {
        PlanModel fresh = plan_model_from_raw(raw);
        // The shared model keeps its identity; every holder sees the new plan.
        *m_model = std::move(fresh);
        return true;
    } catch (...) {
        return false;
    }
}

void TimelinePanel::emit_changed() { emit changed(); }

void TimelinePanel::retranslate()
{
    m_title->setText(t(m_i18n, QStringLiteral("left.title"), QStringLiteral("Phases & weeks")));
    m_btn_actions_menu->setToolTip(t(m_i18n, QStringLiteral("left.menu"), QStringLiteral("Menü")));
}

// ---- Header actions -------------------------------------------------------------------------------------

void TimelinePanel::open_gpt_popup()
{
    run_guarded("TimelinePanel.open_gpt_popup", [this] {
        show_popup_below(m_gpt_popup, m_btn_actions_menu, m_i18n, this,
            { .context_key = QStringLiteral("gpt.menu.context.trainingplan"),
                .context_fallback = QStringLiteral("Trainingsplan"),
                .gpt_url = QLatin1String(BM_GPT_TRAININGPLAN_URL),
                .on_copy_existing = [this] { on_export_raw_clicked(); },
                .on_copy_new = [this] { on_copy_prompt_clicked(); },
                .on_paste_answer = [this] { on_paste_answer_clicked(); },
                .secondary_actions = { { QStringLiteral("btn.generate_nutrition_weeks_only"),
                    QStringLiteral("Erzeuge nur Ernährungswochen"),
                    [this] { on_generate_nutrition_weeks_only_clicked(); } } } });
    });
}

void TimelinePanel::copy_plan_summary()
{
    run_guarded("TimelinePanel.copy_plan_summary", [this] {
        // An error in the builder becomes empty text, and blank text returns before the clipboard
        // is written, so what the user copied earlier is not lost to a failed summary.
        const QString text = built_or_empty([this] { return build_plan_summary_text(*m_model, m_i18n); });
        if (is_blank_text(text))
            return;
        clipboard_set_text(text);
        toast_success(
            QStringLiteral("toast.summary_copied"), QStringLiteral("Zusammenfassung in Zwischenablage kopiert"), 1800);
    });
}

void TimelinePanel::on_export_raw_clicked()
{
    run_guarded("TimelinePanel.on_export_raw_clicked", [this] {
        const QString text = plan_structure_json(m_model->raw ? *m_model->raw : Json::object());
        clipboard_set_text(text);
        toast_success(QStringLiteral("toast.plan_structure_json_copied"),
            QStringLiteral("Planstruktur-JSON (ohne Trainings) in Zwischenablage kopiert"), 1800);
    });
}

void TimelinePanel::on_copy_prompt_clicked()
{
    run_guarded("TimelinePanel.on_copy_prompt_clicked", [this] {
        const QString text = built_or_empty([this] { return build_structure_copy_for_ai_prompt({}, m_i18n); });
        if (is_blank_text(text))
            return;
        clipboard_set_text(text);
        toast_success(QStringLiteral("toast.ai_prompt_copied"), QStringLiteral("In Zwischenablage kopiert"), 2200);
    });
}

// ---- The pastes -----------------------------------------------------------------------------------------

void TimelinePanel::toast_error(const QString& key, const QString& fallback, int ms, const I18nValues& values)
{
    try_show_toast(this, t(m_i18n, key, fallback, values), ms, QStringLiteral("error"));
}

void TimelinePanel::toast_success(const QString& key, const QString& fallback, int ms, const I18nValues& values)
{
    try_show_toast(this, t(m_i18n, key, fallback, values), ms, QStringLiteral("success"));
}

// Runs a modal question and returns true for Yes alone; every other result and an exception count
// as no. Other events are handled while it waits, so a caller must hold a QPointer to the panel
// and test it before using members again.
bool TimelinePanel::ask_yes_no(const QString& title, const QString& text)
{
    try {
        // On the heap: the panel (its parent) may go while the box runs its own event loop.
        QPointer<QMessageBox> box
            = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, this);
        // Plain text keeps the box from reading inserted values as markup and shows the blank
        // lines in the message as line breaks.
        box->setTextFormat(Qt::PlainText);
        // With No as the default, pressing Enter by habit does not confirm a step that removes
        // trainings or a whole plan.
        box->setDefaultButton(QMessageBox::No);
        const int answer = exec_dialog(*box);
        // If the panel was deleted during the dialog, it took the box with it and the QPointer is
        // null; deleting null does nothing. The method uses no members after this point for the
        // same reason.
        delete box.data();
        return answer == QMessageBox::Yes;
    } catch (...) {
        return false;
    }
}

// Runs what must follow a changed model, in this order. The document is replaced before changed
// goes out, so a receiver that reads the project document finds the new plan. Each step has its
// own guard, so a failed rebuild does not keep the document from being updated.
void TimelinePanel::finish_paste(
    const std::optional<QString>& preferred_week_key, const std::optional<QString>& preferred_phase_id)
{
    run_guarded("TimelinePanel paste: rebuild", [&] { rebuild_phase_cards(preferred_week_key, preferred_phase_id); });
    run_guarded("TimelinePanel paste: document", [&] { project_json().replace(m_model->raw); });
    run_guarded("TimelinePanel paste: changed", [&] { emit changed(); });
}

// Records the model's document as it stands at the moment of the call. The paste methods therefore
// call it after the new plan was applied; called earlier, it would record the state before the
// paste.
void TimelinePanel::record_history(const QString& kind, const QString& label, const QString& text)
{
    run_guarded("TimelinePanel paste: history", [&] {
        if (m_history && m_model->raw)
            m_history->record_clipboard_import(kind, label, text, *m_model->raw);
    });
}

// Builds the label from the selected week and the phase in the current model. Since a rebuild
// first drops the selection, this has to run after finish_paste, which selects the pasted week
// again.
void TimelinePanel::record_week_history(const QString& kind, const QString& label_key, const QString& label_fallback,
    const QString& phase_id, const QString& text)
{
    const auto [week_text, range_text] = week_label_for_history(m_i18n, m_selected_week);
    record_history(kind,
        tidy_history_label(t(m_i18n, label_key, label_fallback,
            { { "phase", phase_label_by_id_for_history(*m_model, phase_id) }, { "week", week_text },
                { "range", range_text } })),
        text);
}

// Wraps the new plan in its own shared document and applies it. On false the error toast has been
// shown and the model is unchanged, so callers simply return.
bool TimelinePanel::apply_pasted_plan(Json plan)
{
    if (apply_raw_to_model_in_place(std::make_shared<Json>(std::move(plan))))
        return true;
    toast_error(PLAN_PARSE_FAILED_KEY, PLAN_PARSE_FAILED, 3200);
    return false;
}

// The phase of the selected week comes first, then the first expanded card with a non-empty id.
// Two cards can be open at once after a rebuild, so the selection has to take priority. An empty
// result means there is no target.
QString TimelinePanel::selected_phase_id_for_paste() const
{
    if (m_selected_week)
        if (const QString id = py_strip(m_selected_week->phase_id); !id.isEmpty())
            return id;
    for (PhaseCard* card : m_phase_cards)
        if (card->expanded())
            if (const QString id = member_trimmed(card->phase(), "id"); !id.isEmpty())
                return id;
    return {};
}

void TimelinePanel::on_paste_answer_clicked()
{
    run_guarded("TimelinePanel.on_paste_answer_clicked", [this] { paste_answer(); });
}

void TimelinePanel::on_paste_week_clicked()
{
    run_guarded("TimelinePanel.on_paste_week_clicked", [this] { paste_week(); });
}

void TimelinePanel::on_paste_nutrition_week_clicked()
{
    run_guarded("TimelinePanel.on_paste_nutrition_week_clicked", [this] { paste_nutrition_week(); });
}

void TimelinePanel::on_paste_phase_trainings_clicked()
{
    run_guarded("TimelinePanel.on_paste_phase_trainings_clicked", [this] { paste_phase_trainings(); });
}

void TimelinePanel::on_generate_nutrition_weeks_only_clicked()
{
    run_guarded("TimelinePanel.on_generate_nutrition_weeks_only_clicked", [this] { generate_nutrition_weeks_only(); });
}

// Takes an answer for the whole plan and picks one of three ways: a list of trainings goes to
// paste_week, a full plan replaces the present one after a question, and other objects are merged
// into the plan.
void TimelinePanel::paste_answer()
{
    const QString text = py_strip(clipboard_get_text());
    if (text.isEmpty())
        return;
    // The key is copied now because the rebuild after the paste clears m_selected_week. It also
    // serves as the key for storing the answer; with no week selected, PLAN_ANSWER_KEY is used.
    const std::optional<QString> preferred_week
        = m_selected_week ? std::optional<QString>(m_selected_week->key) : std::nullopt;
    // The answer stays with the plan whatever follows.
    store_ai_answer(*m_model->raw, preferred_week.value_or(QLatin1String(PLAN_ANSWER_KEY)), text);

    std::optional<Json> parsed = parse_ai_json_from_clipboard_text(text);
    if (!parsed || !parsed->is_object() || parsed->empty()) {
        toast_error(NO_JSON_KEY, NO_JSON, 2400);
        return;
    }
    const Json answer = normalize_ai_plan_schema(unwrap_ai_payload(std::move(*parsed)));
    const bool whole_plan = looks_like_full_plan_payload(answer);

    // paste_week reads the clipboard itself and sends full plans back to this method. The two
    // handovers must keep testing opposite results of looks_like_full_plan_payload, or the methods
    // could call each other without end.
    if (!whole_plan && find_array(answer, "trainings")) {
        if (!m_selected_week) {
            toast_error(NO_WEEK_KEY, NO_WEEK, 2200);
            return;
        }
        paste_week();
        return;
    }

    if (whole_plan) {
        // Checked before the question, so the user is not asked to give up the current plan for an
        // answer that has no usable phases.
        if (!validate_full_plan_payload(answer)) {
            toast_error(QStringLiteral("toast.ai_invalid_plan_json"),
                QStringLiteral("Ungültiges/leereres Plan-JSON: keine Phasen gefunden."), 2600);
            return;
        }
        // The question runs its own event loop, during which the panel may be destroyed. The
        // pointer is tested first in the condition below, before any member is used.
        const QPointer<TimelinePanel> self(this);
        const bool confirmed = ask_yes_no(
            t(m_i18n, QStringLiteral("dialogs.replace_plan.title"), QStringLiteral("Trainingsplan ersetzen?")),
            t(m_i18n, QStringLiteral("dialogs.replace_plan.text"),
                QStringLiteral("Soll der aktuelle Trainingsplan vollständig gelöscht und durch das JSON aus der "
                               "Zwischenablage ersetzt werden?\n\nDas entfernt alle aktuellen Phasen, Trainings "
                               "und Ernährungs-Wochen in diesem Plan.")));
        if (!self || !confirmed)
            return;
        // Built after the question, from the plan as it stands now.
        if (!apply_pasted_plan(build_replaced_plan(*m_model->raw, answer)))
            return;
        // These are the steps of finish_paste written out, with the toast placed after the
        // rebuild. The count in the toast is read from the new model, so it states the phases now
        // in the plan.
        run_guarded("TimelinePanel paste: rebuild", [&] { rebuild_phase_cards(preferred_week, std::nullopt); });
        toast_success(QStringLiteral("toast.ai_plan_replaced"), QStringLiteral("Plan ersetzt: {n} Phasen"), 2200,
            { { "n", int(m_model->phases().size()) } });
        run_guarded("TimelinePanel paste: document", [&] { project_json().replace(m_model->raw); });
        run_guarded("TimelinePanel paste: changed", [&] { emit changed(); });
        record_history(QStringLiteral("plan"),
            t(m_i18n, QStringLiteral("history.plan_replaced"), QStringLiteral("Plan ersetzt")), text);
        return;
    }

    // What arrives here is an object that is neither a full plan nor a bare list of trainings. It
    // is merged without a phase id, unlike the merge in paste_week.
    if (!apply_pasted_plan(merge_ai_response_into_trainingsplan(*m_model->raw, answer)))
        return;
    finish_paste(preferred_week, std::nullopt);
    toast_success(ANSWER_LOADED_KEY, ANSWER_LOADED, 2000);
    record_history(QStringLiteral("merge"),
        t(m_i18n, QStringLiteral("history.clipboard_merge"), QStringLiteral("Clipboard import")), text);
}

// Common start of the two week pastes. It returns copies of the text and of the selected week, so
// both stay valid when a rebuild resets the selection or the clipboard changes.
std::optional<std::pair<QString, WeekRef>> TimelinePanel::clipboard_text_for_week()
{
    QString text = py_strip(clipboard_get_text());
    // Empty text is tested before the week, so pressing paste with an empty clipboard ends
    // quietly, even when no week is selected.
    if (text.isEmpty())
        return std::nullopt;
    if (!m_selected_week) {
        toast_error(NO_WEEK_KEY, NO_WEEK, 2200);
        return std::nullopt;
    }
    return std::pair { std::move(text), *m_selected_week };
}

// Puts trainings from the clipboard into the selected week. The order is: store the raw answer,
// parse it, refuse lists that leave the week, hand full plans to paste_answer, ask about wide date
// ranges, merge, and then refresh and record.
void TimelinePanel::paste_week()
{
    const std::optional<std::pair<QString, WeekRef>> input = clipboard_text_for_week();
    if (!input)
        return;
    const auto& [text, week] = *input;
    // Stored before parsing, so the text is kept under the week's key even if it turns out to hold
    // no usable JSON.
    store_ai_answer(*m_model->raw, week.key, text);

    Json answer;
    // A bare array is accepted here: [a, b] becomes {"trainings": [a, b]}. An object is unwrapped
    // and normalised instead. An empty object, plain values and unreadable text end in the error
    // toast, while an empty array goes on.
    std::optional<Json> parsed = parse_ai_json_any_from_clipboard_text(text);
    if (parsed && parsed->is_array())
        answer = Json { { "trainings", std::move(*parsed) } };
    else if (parsed && parsed->is_object() && !parsed->empty())
        answer = normalize_ai_plan_schema(unwrap_ai_payload(std::move(*parsed)));
    else {
        toast_error(NO_JSON_KEY, NO_JSON, 2400);
        return;
    }

    if (answer_leaves_week(answer, week)) {
        toast_error(QStringLiteral("toast.ai_trainings_span_multiple_weeks"),
            QStringLiteral("Diese Trainingsliste enthält Tage außerhalb der ausgewählten Woche. Bitte im Phasen-Menü "
                           "„Antwort einfügen“ verwenden."),
            4200);
        return;
    }
    if (looks_like_full_plan_payload(answer)) {
        paste_answer();
        return;
    }
    // The merge is aimed at a phase by its id. A week without one has no target, so the paste
    // stops before anything in the plan's phases changes.
    const QString phase_id = py_strip(week.phase_id);
    if (phase_id.isEmpty()) {
        toast_error(PLAN_PARSE_FAILED_KEY, PLAN_PARSE_FAILED, 2600);
        return;
    }

    // The merge clears every phase's trainings between the answer's first and last date: a stray date would
    // empty far more than the week, so a wide window is confirmed first.
    if (const std::optional<TrainingsMergeReach> reach = trainings_merge_reach(*m_model->raw, answer, week);
        reach && reach->window.days() > WIDE_WEEK_PASTE_DAYS) {
        const QPointer<TimelinePanel> self(this);
        const bool confirmed = ask_yes_no(
            t(m_i18n, QStringLiteral("dialogs.week_paste_wide.title"), QStringLiteral("Trainings einfügen?")),
            t(m_i18n, QStringLiteral("dialogs.week_paste_wide.text_fmt"),
                QStringLiteral("Die Antwort enthält Trainings vom {a} bis {b}, weit über die ausgewählte Woche hinaus. "
                               "Beim Einfügen werden {n} Trainings in diesem Zeitraum außerhalb der Woche "
                               "entfernt.\n\nTrotzdem einfügen?"),
                { { "a", reach->window.first.toString(Qt::ISODate) }, { "b", reach->window.last.toString(Qt::ISODate) },
                    { "n", reach->removed_outside_week } }));
        if (!self || !confirmed)
            return;
    }

    // The merge starts from the document as it stands after the question. The text and week still
    // refer to the local input, not to members that the dialog's event loop could have changed.
    if (!apply_pasted_plan(merge_ai_response_into_trainingsplan(*m_model->raw, answer, phase_id)))
        return;
    // Comes before the history entry because it selects the week again, and the label is built
    // from that selection.
    finish_paste(week.key, phase_id);
    record_week_history(QStringLiteral("week_trainings"), QStringLiteral("history.week_trainings_detail"),
        QStringLiteral("Phase: {phase} · {week} · {range} · Trainings eingefügt"), phase_id, text);
    toast_success(ANSWER_LOADED_KEY, ANSWER_LOADED, 2000);
}

// Puts a nutrition answer into the selected week. Unlike paste_week it needs a JSON object, uses
// the nutrition unwrapping and does not store the raw answer in the plan.
void TimelinePanel::paste_nutrition_week()
{
    const std::optional<std::pair<QString, WeekRef>> input = clipboard_text_for_week();
    if (!input)
        return;
    const auto& [text, week] = *input;
    std::optional<Json> parsed = parse_ai_json_from_clipboard_text(text);
    if (!parsed || !parsed->is_object() || parsed->empty()) {
        toast_error(NO_JSON_KEY, NO_JSON, 2400);
        return;
    }
    const Json answer = unwrap_ai_nutrition_payload(std::move(*parsed));
    const QString phase_id = py_strip(week.phase_id);
    // The dates are needed as well as the phase id: the merge and the removal of old PDFs both
    // take the week's bounds as ISO text, and an invalid QDate would turn into an empty string.
    if (phase_id.isEmpty() || !week.start.isValid() || !week.end.isValid()) {
        toast_error(PLAN_PARSE_FAILED_KEY, PLAN_PARSE_FAILED, 2600);
        return;
    }
    const QString start_iso = week.start.toString(Qt::ISODate);
    const QString end_iso = week.end.toString(Qt::ISODate);

    if (!apply_pasted_plan(merge_ai_response_into_nutrition_week(*m_model->raw, answer, phase_id, start_iso, end_iso)))
        return;
    finish_paste(week.key, phase_id);
    // The week's exported PDFs no longer match the plan.
    run_guarded("TimelinePanel paste: nutrition PDFs",
        [&] { delete_nutrition_pdfs_for_week_range(get_project_root(), start_iso, end_iso); });
    record_week_history(QStringLiteral("nutrition_week"), QStringLiteral("history.nutrition_week_detail"),
        QStringLiteral("Phase: {phase} · {week} · {range} · Ernährung eingefügt"), phase_id, text);
    toast_success(ANSWER_LOADED_KEY, ANSWER_LOADED, 2000);
}

// Puts a list of trainings into one phase. The change is prepared in a copy of the document and
// applied at the end, so every early return leaves the plan as it was. The raw answer is not
// stored in the plan, as the other training pastes do.
void TimelinePanel::paste_phase_trainings()
{
    const QString text = py_strip(clipboard_get_text());
    if (text.isEmpty())
        return;
    const QString phase_id = selected_phase_id_for_paste();
    if (phase_id.isEmpty()) {
        toast_error(QStringLiteral("toast.no_phase_selected"), QStringLiteral("Keine Phase ausgewählt."), 2200);
        return;
    }

    // Stays null when the text cannot be parsed or holds a plain value. The lookup below then
    // finds no list, so those cases share one message with an object that lacks trainings.
    Json answer;
    if (std::optional<Json> parsed = parse_ai_json_any_from_clipboard_text(text)) {
        if (parsed->is_array())
            answer = Json { { "trainings", std::move(*parsed) } };
        else if (parsed->is_object())
            answer = unwrap_ai_payload(std::move(*parsed));
    }
    // Normalising happens after both branches, so a bare array wrapped above is normalised too.
    if (answer.is_object())
        answer = normalize_ai_plan_schema(std::move(answer));
    const Json* list = answer.is_object() ? find_array(answer, "trainings") : nullptr;
    if (!list) {
        toast_error(QStringLiteral("toast.ai_no_trainings_found"),
            QStringLiteral("Kein Trainings-JSON in der Zwischenablage gefunden."), 2400);
        return;
    }
    // Entries that are not objects are dropped without a message. The decision, the merge and the
    // number in the final toast work with what is left: three entries with one plain string among
    // them count as 2.
    std::vector<Json> incoming;
    for (const Json& training : *list)
        if (training.is_object())
            incoming.push_back(training);

    Json copy = *m_model->raw;
    Json* phases = find_array(copy, "phases");
    if (!phases) {
        toast_error(PLAN_PARSE_FAILED_KEY, PLAN_PARSE_FAILED, 2600);
        return;
    }
    // The target lives in this paste's own copy, which nothing else sees: the pointer survives the question.
    Json* target = nullptr;
    for (Json& phase : *phases) {
        // Both sides are trimmed, since selected_phase_id_for_paste returns a stripped id. If two
        // phases share an id, the first one is the target.
        if (phase.is_object() && member_trimmed(phase, "id") == phase_id) {
            target = &phase;
            break;
        }
    }
    if (!target) {
        toast_error(QStringLiteral("toast.ai_phase_not_found"), QStringLiteral("Phase nicht gefunden."), 2200);
        return;
    }

    // The decision steers the rest: trainings outside the phase's window refuse the whole paste,
    // ask puts a question first, and whole_replace chooses between swapping the list and merging
    // into it. Nothing has been written up to this point.
    const PhasePasteDecision d = decide_phase_paste(*target, incoming);
    if (d.outside_window) {
        toast_error(QStringLiteral("toast.ai_trainings_outside_phase"),
            QStringLiteral("Trainings liegen außerhalb des Phase-Zeitraums und wurden nicht eingefügt."), 3600);
        return;
    }
    if (d.ask) {
        const QPointer<TimelinePanel> self(this);
        const bool confirmed = ask_yes_no(
            t(m_i18n, QStringLiteral("dialog.paste_trainings_title"), QStringLiteral("Trainings einfügen")),
            phase_paste_question_text(d, m_i18n));
        if (!self || !confirmed)
            return;
    }
    // A whole replacement discards the phase's old list, while the merge takes the old list into
    // account. Both write to the copy; the model changes at apply_pasted_plan.
    if (d.whole_replace)
        (*target)["trainings"] = Json(incoming);
    else
        (*target)["trainings"] = merge_phase_trainings(*target, incoming, d);

    if (!apply_pasted_plan(std::move(copy)))
        return;
    // Applying the plan leaves the panel's selection alone, so the key can still be read here. It
    // must be copied before finish_paste, whose rebuild clears the selection.
    const std::optional<QString> preferred_week
        = m_selected_week ? std::optional<QString>(m_selected_week->key) : std::nullopt;
    finish_paste(preferred_week, phase_id);
    record_history(QStringLiteral("phase_trainings"),
        t(m_i18n, QStringLiteral("history.phase_trainings_detail"),
            QStringLiteral("Phase: {phase} · Trainings eingefügt"),
            { { "phase", phase_label_by_id_for_history(*m_model, phase_id) } }),
        text);
    // The number is the count of pasted trainings, not the total the phase holds after a merge.
    toast_success(QStringLiteral("toast.phase_trainings_overwritten"),
        QStringLiteral("Trainings der Phase überschrieben: {n}"), 2200, { { "n", int(incoming.size()) } });
}

// Replaces the plan by one built from the current document for the current year. It reads no
// clipboard, and if the built document cannot be applied it returns without a message and without
// a change.
void TimelinePanel::generate_nutrition_weeks_only()
{
    const int year = year_plan_today().year();
    const JsonPtr plan = std::make_shared<Json>(build_year_plan(*m_model->raw, year));
    if (!apply_raw_to_model_in_place(plan))
        return;
    // The id is derived from the year in the same way as the new phase, so the rebuild can open
    // that card. No week is preferred, so the first week of the first phase is selected.
    const QString phase_id = member_qtext(year_phase(year), "id");
    // Handed to the document before `changed`, and recorded, so that Undo brings the dropped phases back.
    finish_paste(std::nullopt, phase_id);
    // One text serves as the history label and as the toast, so both name the same year. The
    // history entry carries empty text because nothing was pasted.
    const QString done = t(m_i18n, QStringLiteral("toast.nutrition_weeks_only_created_fmt"),
        QStringLiteral("Ernährungswochen für Jahr {y} erstellt"), { { "y", year } });
    record_history(QStringLiteral("plan"), done, QString());
    run_guarded("TimelinePanel year plan: toast", [&] { try_show_toast(this, done, 2200, QStringLiteral("success")); });
}

// ---- Week preview ---------------------------------------------------------------------------------------

namespace {

// The first icon that can be made of the given assets.
QIcon first_asset_icon(std::initializer_list<const char*> rels)
{
    // The order of the names is the order of preference: with pdf.svg and mail-print.svg, the
    // second is used when the first is missing or gives no picture. If none works, the result is a
    // null icon and the button stays without one.
    for (const char* rel : rels) {
        const QIcon icon = asset_icon(QLatin1String(rel));
        if (!icon.isNull() && !icon.pixmap(20, 20).isNull())
            return icon;
    }
    return {};
}

// A chip that takes its own width where the row has room and is cut, never widening the panel, where it has not.
// (An ignored width policy beside the row's stretch left the chips 0 px wide at every size.)
Chip* header_chip(QWidget* parent)
{
    auto* chip = new Chip(QString(), {}, {}, parent);
    chip->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    chip->setMinimumWidth(1); // 0 would fall back to the text's width as the least
    return chip;
}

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

// The head shared by the training and nutrition exports, so both describe a week with the same
// fields. Dates are ISO text, for example 2024-03-04; an invalid date becomes an empty string.
Json week_head(const WeekRef& week)
{
    return Json { { "label", ss(week.label) }, { "start_date", ss(week.start.toString(Qt::ISODate)) },
        { "end_date", ss(week.end.toString(Qt::ISODate)) } };
}

} // namespace

// Unlike the phase panel, this one does not refuse a null model; its own methods test m_model
// before reading it. No week is shown until set_week is called, so the chips start with
// placeholders.
PreviewPanel::PreviewPanel(std::shared_ptr<PlanModel> model, I18n* i18n, QWidget* parent)
    : QFrame(parent)
    , m_model(std::move(model))
    , m_i18n(i18n)
{
    make_panel_card(this);
    auto* outer = static_cast<QVBoxLayout*>(layout());

    auto* header = new QHBoxLayout();
    header->setContentsMargins(0, 0, 0, 0);
    m_lbl_title = page_title(this);
    header->addWidget(m_lbl_title);
    header->addStretch(1);
    m_ch_week = header_chip(this);
    m_ch_trainings = header_chip(this);
    m_ch_meals = header_chip(this);
    header->addWidget(m_ch_week);
    header->addWidget(m_ch_trainings);
    header->addWidget(m_ch_meals);
    outer->addLayout(header);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("Tabs"));

    // Training page.
    QHBoxLayout* training_header = nullptr;
    m_training_box = tab_page("training", training_header);
    m_lbl_ttitle = page_title(m_training_box);
    training_header->addWidget(m_lbl_ttitle);
    m_btn_training_menu = menu_dots_button(m_training_box);
    training_header->addWidget(m_btn_training_menu);
    m_btn_training_summary = header_button(m_training_box, QString());
    m_btn_training_summary->setIcon(first_asset_icon({ "assets/summary_clean.svg" }));
    training_header->addWidget(m_btn_training_summary);
    training_header->addStretch(1);

    m_week_timeline_scroll = new QScrollArea(m_training_box);
    m_week_timeline_scroll->setWidgetResizable(true);
    m_week_timeline_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_week_timeline_scroll->setFrameShape(QFrame::NoFrame);
    m_week_timeline = new WeekTimelineVertical(m_model, m_i18n.data(), m_week_timeline_scroll);
    m_week_timeline_scroll->setWidget(m_week_timeline);
    for (QWidget* w : { static_cast<QWidget*>(m_week_timeline_scroll), m_week_timeline_scroll->viewport(),
             static_cast<QWidget*>(m_week_timeline) })
        w->setProperty("transparentBg", QStringLiteral("true"));
    static_cast<QVBoxLayout*>(m_training_box->layout())->addWidget(m_week_timeline_scroll, 1);

    // Nutrition page.
    QHBoxLayout* nutrition_header = nullptr;
    m_nutrition_box = tab_page("nutrition", nutrition_header);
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
    // The deliveries come with the nutrition output; until then their buttons are there but idle.
    for (QToolButton* b :
        { m_btn_nutrition_pdf, m_btn_nutrition_mail, m_btn_nutrition_upload, m_btn_nutrition_week_menu })
        b->setEnabled(false);

    auto* nutrition_v = static_cast<QVBoxLayout*>(m_nutrition_box->layout());
    m_lbl_ndesc = new QLabel(m_nutrition_box);
    m_lbl_ndesc->setTextFormat(Qt::PlainText);
    m_lbl_ndesc->setWordWrap(true);
    set_typo(m_lbl_ndesc, TYPO_MUTED);
    // Hidden until a week brings a description, so an empty label takes no height above the
    // timeline.
    m_lbl_ndesc->hide();
    nutrition_v->addWidget(m_lbl_ndesc);
    m_nutrition_timeline = new NutritionTimelineVertical(m_model, m_i18n.data(), m_nutrition_box);
    nutrition_v->addWidget(m_nutrition_timeline, 1);

    // The order fixes the tab numbers: 0 is training and 1 is nutrition. retranslate, set_week and
    // on_tab_changed use these numbers directly and must change together with it. Adding the first
    // page makes it current before currentChanged is connected, so that change does not reach
    // on_tab_changed.
    m_tabs->addTab(m_training_box, QString());
    m_tabs->addTab(m_nutrition_box, QString());
    outer->addWidget(m_tabs, 1);

    // Connects a button to a member function inside run_guarded. The name is kept as a bare
    // pointer for as long as the connection lives, so it must be a string literal and not a
    // temporary buffer.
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
    connect(m_tabs, &QTabWidget::currentChanged, this,
        [this](int index) { run_guarded("PreviewPanel.on_tab_changed", [&] { on_tab_changed(index); }); });
    connect(m_nutrition_timeline, &NutritionTimelineVertical::nutrition_changed, this, [this](const WeekRef& week) {
        run_guarded("PreviewPanel.on_inline_nutrition_changed", [&] { on_inline_nutrition_changed(week); });
    });
    if (i18n)
        connect(i18n, &I18n::languageChanged, this,
            [this] { run_guarded("PreviewPanel.retranslate", [this] { retranslate(); }); });

    // The chip texts are set here and in set_week, not in retranslate, which would otherwise
    // replace the figures of the shown week with placeholders on a language change.
    m_ch_week->setText(t(QStringLiteral("preview.chip.week"), QStringLiteral("—")));
    m_ch_trainings->setText(t(QStringLiteral("preview.chip.trainings"), QStringLiteral("Trainings: —")));
    m_ch_meals->setText(t(QStringLiteral("preview.chip.nutrition"), QStringLiteral("Nutrition: —")));
    retranslate();
}

QString PreviewPanel::t(const QString& key, const QString& fallback, const I18nValues& values) const
{
    // The bm:: prefix is needed: inside the class the member of the same name hides the free
    // function.
    return bm::t(m_i18n, key, fallback, values);
}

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
}

// Shows a week: the chips are refreshed at once, the training timeline always, and the nutrition
// page just when it is in front. The timeline and the nutrition figures are guarded separately, so
// an error in one does not keep the rest from updating.
void PreviewPanel::set_week(const WeekRef& week)
{
    m_current_week = week;
    m_ch_week->setText(
        week.label + QStringLiteral(" (") + format_range_local_no_year(week.start, week.end) + QLatin1Char(')'));
    run_guarded("PreviewPanel.set_week timeline", [&] { m_week_timeline->set_week(week); });
    int trainings = 0;
    // Counts both end days, so a week from the 4th to the 10th looks at seven dates; two trainings
    // on the 4th and one on the 6th give 3. Invalid dates leave the count at 0. Using find()
    // avoids adding empty days to the map, which operator[] would do.
    if (m_model && week.start.isValid() && week.end.isValid())
        for (QDate day = week.start; day <= week.end; day = day.addDays(1))
            if (const auto it = m_model->trainings_by_day.find(day); it != m_model->trainings_by_day.end())
                trainings += int(it->second.size());
    m_ch_trainings->setText(t(QStringLiteral("preview.chip.trainings_value"), QStringLiteral("Trainings: {count}"),
        { { "count", trainings } }));
    // If reading the figures throws, the object keeps its default values and the chip is still
    // written from them.
    NutritionStats stats;
    run_guarded("PreviewPanel.set_week nutrition", [&] {
        if (m_model)
            stats = m_model->nutrition_stats(week);
    });
    m_ch_meals->setText(stats.meaningful ? t(QStringLiteral("preview.chip.nutrition_value"),
                            QStringLiteral("Nutrition: {meals} meals"), { { "meals", stats.meals } })
                                         : t(QStringLiteral("preview.chip.nutrition"), QStringLiteral("Nutrition: —")));
    // With the training tab in front the nutrition page is left alone; on_tab_changed fills it
    // from m_current_week when the user switches.
    if (m_tabs->currentIndex() == 1)
        apply_nutrition_week(week);
}

void PreviewPanel::on_tab_changed(int index)
{
    // Removes a tooltip that may still be showing for something on the page just left.
    QToolTip::hideText();
    // Leaving the nutrition tab empties its page, and returning fills it again from the model, so
    // edits made in between are picked up. Opening it with no week set also shows an empty page.
    apply_nutrition_week(index == 1 ? m_current_week : std::nullopt);
}

// The one place that fills or clears the nutrition page, so the description and the timeline stay
// on the same week. nullopt clears both.
void PreviewPanel::apply_nutrition_week(const std::optional<WeekRef>& week)
{
    if (!week) {
        m_lbl_ndesc->clear();
        m_lbl_ndesc->hide();
        m_nutrition_timeline->set_week(std::nullopt);
        return;
    }
    // Stays empty without a model, without nutrition for the week or without a description, and an
    // empty description hides the label below.
    QString description;
    if (m_model)
        if (const Json* nw = m_model->nutrition_for_week(*week))
            description = member_trimmed(*nw, "description");
    m_lbl_ndesc->setText(description);
    m_lbl_ndesc->setVisible(!description.isEmpty());
    m_nutrition_timeline->set_week(week);
}

// The week passed by the signal is not used: the whole model is read again, and the refill takes
// the panel's current week.
void PreviewPanel::on_inline_nutrition_changed(const WeekRef&)
{
    // Each step runs even when the one before failed.
    run_guarded("PreviewPanel inline edit: model", [this] {
        if (m_model && m_model->raw) {
            // The document is parsed again so that what the model derives from it, such as its
            // per-day lookup, matches the document. The fresh model is complete before it is moved
            // into the shared object, so a failed parse leaves that object as it was.
            PlanModel fresh = plan_model_from_raw(m_model->raw);
            *m_model = std::move(fresh);
        }
    });
    run_guarded("PreviewPanel inline edit: plan document", [this] {
        // Comes before changed is sent, so that receivers reading the project document find the
        // edit in it.
        if (m_model && m_model->raw)
            project_json().replace(m_model->raw);
    });
    run_guarded("PreviewPanel inline edit: changed", [this] { emit changed(); });
    run_guarded("PreviewPanel inline edit: refill", [this] {
        // Refilled last, from the reparsed model, since the timeline was filled before that model
        // was replaced.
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
        // An error on one day drops the days already collected too. The export then has an empty
        // list, which is still valid JSON, instead of part of a week that looks complete.
        try {
            for (QDate day = week.start; day <= week.end; day = day.addDays(1))
                for (const Json* training : std::as_const(*m_model).trainings_on(day))
                    if (training && training->is_object())
                        trainings.push_back(*training);
        } catch (...) {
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
        // A week without nutrition is exported with an empty object, so the result has the same
        // two keys in either case.
        const Json* nw = std::as_const(*m_model).nutrition_for_week(*m_current_week);
        const Json doc { { "week", week_head(*m_current_week) },
            { "nutrition", nw && nw->is_object() ? *nw : Json::object() } };
        copy_with_toast(qs(dump_pretty(doc, false)), QStringLiteral("toast.week_nutrition_json_copied"),
            QStringLiteral("Wochen-JSON in Zwischenablage kopiert"));
    });
}

void PreviewPanel::on_week_training_summary_clicked()
{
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
    clipboard_set_text(text);
    try_show_toast(this, t(toast_key, toast_fallback), 1800, QStringLiteral("success"));
}

// The training and nutrition summaries differ just in the builder passed in. A builder that throws
// or returns blank text leaves the clipboard untouched and shows no toast.
void PreviewPanel::copy_week_summary(WeekTextBuilder build)
{
    if (!m_current_week || !m_model)
        return;
    const QString summary = built_or_empty([&] { return build(*m_model, *m_current_week, m_i18n); });
    if (is_blank_text(summary))
        return;
    copy_with_toast(
        summary, QStringLiteral("toast.summary_copied"), QStringLiteral("Zusammenfassung in Zwischenablage kopiert"));
}

// Unlike the summary copy, this one does not stop at blank text: it falls back to the model's
// plain training text for the week and puts that on the clipboard. The separate translation
// argument applies to the fallback alone; the builder gets the panel's own. There is no toast
// here, just the prompt_clicked signal.
void PreviewPanel::copy_week_prompt(WeekTextBuilder build, const I18n* fallback_i18n)
{
    if (!m_current_week || !m_model)
        return;
    QString prompt = built_or_empty([&] { return build(*m_model, *m_current_week, m_i18n); });
    if (is_blank_text(prompt))
        prompt = m_model->training_text_for_week(*m_current_week, fallback_i18n);
    clipboard_set_text(prompt);
    emit prompt_clicked();
}

// The preview does not read the clipboard or change the plan for a paste. It reports the click,
// and the work is left to whatever is connected to the signal; the nutrition paste below does the
// same with its own signal.
void PreviewPanel::on_training_paste_clicked()
{
    run_guarded("PreviewPanel.on_training_paste_clicked", [this] { emit paste_clicked(); });
}

void PreviewPanel::on_nutrition_paste_clicked()
{
    run_guarded("PreviewPanel.on_nutrition_paste_clicked", [this] { emit paste_nutrition_clicked(); });
}

void PreviewPanel::on_nutrition_pdf_clicked() { }
void PreviewPanel::on_nutrition_mail_clicked() { }
void PreviewPanel::on_nutrition_upload_clicked() { }
void PreviewPanel::on_nutrition_show_week_clicked() { }

// Each tab has its own popup member, because a popup keeps the options of its first use and the
// two differ in context, address and callbacks. The callbacks read the current week when clicked,
// so a popup made for one week also serves the next.
void PreviewPanel::open_training_popup()
{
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
    show_popup_below(m_gpt_popup_nutrition, m_btn_nutrition_menu, m_i18n, this,
        { .context_key = QStringLiteral("gpt.menu.context.nutrition_week"),
            .context_fallback = QStringLiteral("Ernährungsplan (Woche)"),
            .gpt_url = QLatin1String(BM_GPT_NUTRITION_URL),
            .on_copy_existing = [this] { on_week_nutrition_json_clicked(); },
            .on_copy_new = [this] { on_nutrition_prompt_clicked(); },
            .on_paste_answer = [this] { on_nutrition_paste_clicked(); } });
}

} // namespace bm

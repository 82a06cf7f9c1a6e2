/*
 * Shows the own athlete and the roster as a scrolling list and carries out what the rows' buttons
 * ask for. The settings are the source of truth: a handler changes them, directly or through a
 * sub-dialog, and reload() then builds all rows afresh. Row numbers and stored positions therefore
 * belong to one rebuild and must not be kept across it. The own picture may arrive later from a
 * worker, which a rebuild or the end of the dialog stops first. A pick copies the item and accepts
 * the dialog.
 */
#include "gui/coaching/pick_managed_athlete_dialog.h"

#include "core/base/i18n.h"
#include "core/settings/app_config.h"
#include "gui/coaching/add_coaching_athlete_dialog.h"
#include "gui/coaching/coaching_jobs.h"
#include "gui/coaching/edit_managed_api_key_dialog.h"
#include "gui/coaching/managed_slot_row.h"
#include "gui/coaching/roster_dialog_parts.h"
#include "gui/kit/action_guard.h"
#include "gui/kit/dialogs.h"
#include "gui/kit/ui_primitives.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace bm {

namespace {

// The list area keeps this height, so a longer roster scrolls instead of stretching the dialog.
constexpr int kListHeight = 320;

// The settings as one rebuild reads them; an empty document when they cannot be read.
Json read_settings() noexcept
{
    try {
        return load_app_config();
    } catch (...) {
        return Json::object();
    }
}

} // namespace

PickManagedAthleteDialog::PickManagedAthleteDialog(QWidget* parent, const I18n* i18n)
    : QDialog(parent)
    , m_i18n(i18n)
{
    setObjectName(QStringLiteral("PickManagedAthleteDialog"));
    setWindowTitle(t(i18n, QStringLiteral("coaching_slots.pick.title"), QStringLiteral("Athlet suchen")));
    setModal(true);
    setProperty("page", true);
    resize(720, 520);
    setMinimumWidth(620);
    setAttribute(Qt::WA_StyledBackground, true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(14, 14, 14, 14);
    outer->setSpacing(0);
    // The stretches above and below, together with the card's Maximum policy, keep the card at its
    // natural height and centred when the dialog grows.
    outer->addStretch(1);
    QFrame* card = make_roster_card(this);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    card->setMinimumWidth(0);
    outer->addWidget(card);
    outer->addStretch(1);

    auto* lay = new QVBoxLayout(card);
    lay->setContentsMargins(14, 14, 14, 14);
    lay->setSpacing(10);

    m_area = new QScrollArea(card);
    m_area->setObjectName(QStringLiteral("CardList"));
    m_area->setWidgetResizable(true);
    m_area->setFixedHeight(kListHeight);
    m_area->setFrameShape(QFrame::NoFrame);
    m_area->setAttribute(Qt::WA_StyledBackground, true);
    m_area->viewport()->setObjectName(QStringLiteral("CardListViewport"));
    m_area->viewport()->setAutoFillBackground(true);
    // The viewport can change width without the dialog being resized, so its own events are
    // watched.
    m_area->viewport()->installEventFilter(this);
    m_container = new QWidget;
    m_container->setObjectName(QStringLiteral("CardListContainer"));
    m_container->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_container->setMinimumWidth(0);
    m_container->setAutoFillBackground(true);
    m_container->setAttribute(Qt::WA_StyledBackground, true);
    m_list = new QVBoxLayout(m_container);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(8);
    // This stretch stays the last layout entry and holds the rows at the top; rebuild() inserts in
    // front of it.
    m_list->addStretch(1);
    m_area->setWidget(m_container);
    lay->addWidget(m_area);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    actions->addStretch(1);
    m_add = new PrimaryButton(t(i18n, QStringLiteral("coaching_slots.pick.add"), QStringLiteral("Hinzufügen")), card);
    m_add->setMinimumWidth(140);
    m_close = new GhostButton(t(i18n, QStringLiteral("coaching_slots.pick.cancel"), QStringLiteral("Schließen")), card);
    actions->addWidget(m_add);
    actions->addWidget(m_close);
    lay->addLayout(actions);

    connect(m_add, &QPushButton::clicked, this, [this] { run_guarded("roster add", [this] { handle_add(); }); });
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);

    // Needs the container and its layout, so it runs once everything is built.
    reload();
}

// Defined here and not in the header because destroying the unique_ptr needs the complete
// CoachingJob type.
PickManagedAthleteDialog::~PickManagedAthleteDialog() = default;

// Row numbers start at 1 and the vector at 0, and the own row has no entry. With stored positions
// {0, 2}, row 2 gives 2, while 0 and 3 give nothing.
std::optional<int> PickManagedAthleteDialog::stored_index_of_row(int slot_number) const
{
    if (slot_number < 1 || std::size_t(slot_number) > m_stored_positions.size())
        return std::nullopt;
    return m_stored_positions[std::size_t(slot_number - 1)];
}

// A finished job stays in the pointer until the next rebuild or done(), so the pointer alone would
// not tell whether work is still going on.
bool PickManagedAthleteDialog::own_picture_pending() const noexcept { return m_own_job && m_own_job->running(); }

// Both accept() and reject() end here, so a pick and a close stop the worker alike.
void PickManagedAthleteDialog::done(int result)
{
    if (m_own_job) {
        m_own_job->stop_and_join();
        m_own_job.reset();
    }
    QDialog::done(result);
}

// One read serves the whole rebuild, so the rows and their stored positions come from the same
// state of the settings.
void PickManagedAthleteDialog::reload() { rebuild(read_settings()); }

void PickManagedAthleteDialog::rebuild(const Json& cfg)
{
    // Raised before anything else so that a picture result from an earlier rebuild no longer
    // matches, even if it is applied after its job was stopped.
    ++m_generation;
    if (m_own_job) {
        m_own_job->stop_and_join();
        m_own_job.reset();
    }
    // Rows may be rebuilt from inside one of their own button handlers: they go from the event loop.
    for (ManagedSlotRow* row : m_rows) {
        // Deletion is deferred, so the old row must leave the layout and be hidden now, or it
        // would show beside its replacement.
        m_list->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    m_rows.clear();
    m_stored_positions.clear();
    // Must be cleared along with the rows: it points to one of them, and handle_delete() reads it
    // to tell whether an own row exists.
    m_own_row = nullptr;

    if (std::optional<ManagedAthletePickItem> own = own_athlete_pick_item_without_download(cfg)) {
        auto* row = new ManagedSlotRow(0, std::move(own), true, m_i18n, m_container);
        connect(row, &ManagedSlotRow::pickRequested, this,
            [this](const ManagedAthletePickItem& item) { handle_pick(item); });
        // The last entry is the stretch, so count() - 1 appends in front of it. With only the
        // stretch, count is 1 and the row goes to index 0; the next goes to index 1.
        m_list->insertWidget(m_list->count() - 1, row);
        m_rows.push_back(row);
        // Set before the worker starts, since the worker's result is applied through this pointer.
        m_own_row = row;
        if (own_athlete_pick_item_may_download(cfg))
            start_own_item_worker(cfg);
    }

    // Roster numbers begin at 1 whether or not there is an own row, which always has number 0.
    int number = 1;
    for (ListedRosterAthlete& listed : list_managed_athletes_with_positions(cfg)) {
        auto* row = new ManagedSlotRow(number++, std::move(listed.item), false, m_i18n, m_container);
        connect(row, &ManagedSlotRow::pickRequested, this,
            [this](const ManagedAthletePickItem& item) { handle_pick(item); });
        connect(row, &ManagedSlotRow::replaceRequested, this,
            [this](int n) { run_guarded("roster replace", [&] { handle_replace(n); }); });
        connect(row, &ManagedSlotRow::deleteRequested, this,
            [this](int n) { run_guarded("roster delete", [&] { handle_delete(n); }); });
        connect(row, &ManagedSlotRow::editApiKeyRequested, this, [this](const ManagedAthletePickItem& item) {
            run_guarded("roster key change", [&] { handle_edit_api_key(item); });
        });
        m_list->insertWidget(m_list->count() - 1, row);
        m_rows.push_back(row);
        // Pushed once per roster row and in the same order, which is what stored_index_of_row()
        // relies on.
        m_stored_positions.push_back(listed.stored_index);
    }
    adjust_list_width();
}

// The worker gets its own copy of the settings and touches no widget; the row is changed only in
// the returned Apply. That step checks the generation, the row and the item first, so a late or
// empty result leaves the list as it is.
void PickManagedAthleteDialog::start_own_item_worker(const Json& cfg)
{
    const int generation = m_generation;
    m_own_job
        = CoachingJob::start(this, "bm-own-athlete-picture", [this, cfg, generation](const std::atomic<bool>& stop) {
              std::optional<ManagedAthletePickItem> own = own_athlete_pick_item_from_app_config(cfg, &stop);
              return CoachingJob::Apply([this, own, generation] {
                  if (generation != m_generation || !m_own_row || !own)
                      return;
                  m_own_row->set_item(own);
                  emit own_picture_loaded();
              });
          });
}

// The item refers to data inside the row, so it is copied into the dialog before accept() starts
// closing it.
void PickManagedAthleteDialog::handle_pick(const ManagedAthletePickItem& item)
{
    m_selected = item;
    accept();
}

void PickManagedAthleteDialog::handle_add()
{
    AddCoachingAthleteDialog dialog(this, m_i18n);
    if (exec_dialog(dialog) == QDialog::Accepted)
        reload();
}

// The number is turned into the stored position before the sub-dialog opens, because the roster is
// addressed by position and not by row.
void PickManagedAthleteDialog::handle_replace(int slot_number)
{
    const std::optional<int> index = stored_index_of_row(slot_number);
    if (!index)
        return;
    AddCoachingAthleteDialog dialog(this, m_i18n, *index);
    if (exec_dialog(dialog) == QDialog::Accepted)
        reload();
}

// With an own row at index 0, roster row 1 is at index 1; without one it is at index 0. Number 0
// without an own row would wrap around to a huge index, and the checks turn it away before any
// access.
void PickManagedAthleteDialog::handle_delete(int slot_number)
{
    const std::size_t at = std::size_t(slot_number) - (m_own_row ? 0 : 1);
    if (slot_number < 1 || at >= m_rows.size() || !m_rows[at]->item())
        return;
    try {
        delete_coaching_athlete_from_app_config(m_rows[at]->item()->athlete_id);
    } catch (...) {
        // A failed write changes nothing; the list is rebuilt all the same.
    }
    reload();
}

// A blank id, a cancelled dialog or a blank key ends this with the settings and the list
// unchanged.
void PickManagedAthleteDialog::handle_edit_api_key(const ManagedAthletePickItem& item)
{
    const QString athlete_id = item.athlete_id.trimmed();
    if (athlete_id.isEmpty())
        return;
    EditManagedApiKeyDialog dialog(this, athlete_id, item.api_key, m_i18n);
    if (exec_dialog(dialog) != QDialog::Accepted || dialog.api_key().trimmed().isEmpty())
        return;
    try {
        // When the dialog fetched no profile, a JSON null is passed in its place.
        upsert_coaching_athlete_to_app_config(athlete_id, dialog.api_key(), dialog.name(), dialog.birthday(),
            dialog.profile_b64(), dialog.profile() ? *dialog.profile() : Json(nullptr));
    } catch (...) {
        // Ignored: the mark is cleared and the list rebuilt all the same.
    }
    // Must precede reload(), or the rebuilt row would still show the old authentication error.
    clear_managed_athlete_intervals_auth_error_in_app_config(athlete_id);
    reload();
}

void PickManagedAthleteDialog::showEvent(QShowEvent* event)
{
    try {
        QDialog::showEvent(event);
    } catch (...) {
    }
    // The viewport may get its real width only with the layout done for showing, so the width
    // taken during construction is not enough.
    adjust_list_width();
}

void PickManagedAthleteDialog::resizeEvent(QResizeEvent* event)
{
    try {
        QDialog::resizeEvent(event);
    } catch (...) {
    }
    adjust_list_width();
}

bool PickManagedAthleteDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (m_area && watched == m_area->viewport() && event->type() == QEvent::Resize)
        adjust_list_width();
    return QDialog::eventFilter(watched, event);
}

// The minimum has to follow the viewport down as well as up. If a scroll bar narrows it from 660
// to 646 and the minimum stayed at 660, the list would scroll sideways. A width of 0 is skipped
// and the last minimum kept.
void PickManagedAthleteDialog::adjust_list_width()
{
    const int width = m_area->viewport()->width();
    if (width > 0)
        m_container->setMinimumWidth(width);
}

} // namespace bm

// The modal "Athlet suchen" dialog: the own linked Intervals athlete (row 0) and the coach's roster (rows 1 to N),
// one of which the user picks for the open project. It keeps the roster in place too: add, replace, delete and a
// new API key are written to the settings at once, and the list is rebuilt from the settings after each. A pick
// writes nothing; the caller reads `selected` after Accepted.
//
// Row 0 shows at once with the stored own avatar, else the placeholder. When the settings hold no own avatar, the
// own item is built once more on a worker, which may download the cached profile's avatar, and row 0's picture
// follows; closing the dialog stops that worker.
#pragma once

#include "core/base/json_text.h"
#include "core/coaching/coaching_slots.h"

#include <QDialog>

#include <memory>
#include <optional>
#include <vector>

class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace bm {

class CoachingJob;
class I18n;
class ManagedSlotRow;

class PickManagedAthleteDialog : public QDialog {
    Q_OBJECT

public:
    explicit PickManagedAthleteDialog(QWidget* parent = nullptr, const I18n* i18n = nullptr);
    ~PickManagedAthleteDialog() override;

    // The picked item (the own athlete's for row 0); std::nullopt until a pick.
    const std::optional<ManagedAthletePickItem>& selected() const noexcept { return m_selected; }

    // The rows of the list in order (row 0 first when there is an own athlete).
    const std::vector<ManagedSlotRow*>& rows() const noexcept { return m_rows; }
    // The stored roster position of row `slot_number` (from 1); std::nullopt for another number.
    std::optional<int> stored_index_of_row(int slot_number) const;
    QPushButton* add_button() const noexcept { return m_add; }
    QPushButton* close_button() const noexcept { return m_close; }
    QScrollArea* list_area() const noexcept { return m_area; }
    QWidget* list_container() const noexcept { return m_container; }
    // The own item is being built on a worker (its picture may still come).
    bool own_picture_pending() const noexcept;

    // Reads the settings once and rebuilds the list.
    void reload();

    // Stops the own picture's worker before the dialog ends.
    void done(int result) override;

signals:
    // The worker's own item was applied to row 0.
    void own_picture_loaded();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // The viewport's own resizes (a scroll bar coming or going) adjust the list's width too.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild(const Json& cfg);
    void start_own_item_worker(const Json& cfg);
    void handle_pick(const ManagedAthletePickItem& item);
    void handle_add();
    void handle_replace(int slot_number);
    void handle_delete(int slot_number);
    void handle_edit_api_key(const ManagedAthletePickItem& item);
    void adjust_list_width();

    const I18n* m_i18n;
    std::optional<ManagedAthletePickItem> m_selected;
    QScrollArea* m_area = nullptr;
    QWidget* m_container = nullptr;
    QVBoxLayout* m_list = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_close = nullptr;
    std::vector<ManagedSlotRow*> m_rows;
    ManagedSlotRow* m_own_row = nullptr;
    // Stored roster position of rows 1 to N, in row order.
    std::vector<int> m_stored_positions;
    std::unique_ptr<CoachingJob> m_own_job;
    int m_generation = 0;
};

} // namespace bm

// One athlete of the picker's list: number, avatar, name, birthday and the last authentication error, with the
// pick, replace, key and delete buttons (the delete one the kit's DangerButton).
#pragma once

#include "core/coaching/coaching_slots.h"
#include "gui/kit/danger_button.h"

#include <QMetaType>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace bm {

class I18n;

// The error line of a row: the invalid-credentials text for 401, 403 and 404, else the stored message; each
// followed by the stored time in parentheses when one is stored. "" when there is nothing to show.
QString managed_slot_error_text(const ManagedAthletePickItem& item, const I18n* i18n);

class ManagedSlotRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int AVATAR_SIDE = 44;

    ManagedSlotRow(int slot_number, std::optional<ManagedAthletePickItem> item, bool is_owner,
        const I18n* i18n = nullptr, QWidget* parent = nullptr);

    int slot_number() const noexcept { return m_slot_number; }
    const std::optional<ManagedAthletePickItem>& item() const noexcept { return m_item; }
    bool is_owner() const noexcept { return m_is_owner; }
    // Shows another item in the row (the own athlete's once its picture has come).
    void set_item(std::optional<ManagedAthletePickItem> item);

    QLabel* number_label() const noexcept { return m_number; }
    QLabel* avatar_label() const noexcept { return m_avatar; }
    QLabel* name_label() const noexcept { return m_name; }
    QLabel* birthday_label() const noexcept { return m_birthday; }
    QLabel* error_label() const noexcept { return m_error; }
    QPushButton* pick_button() const noexcept { return m_pick; }
    QPushButton* replace_button() const noexcept { return m_replace; }
    QPushButton* key_button() const noexcept { return m_key; }
    QPushButton* delete_button() const noexcept { return m_delete; }

signals:
    void pickRequested(const bm::ManagedAthletePickItem& item);
    void replaceRequested(int slot_number);
    void deleteRequested(int slot_number);
    void editApiKeyRequested(const bm::ManagedAthletePickItem& item);

private:
    void show_item();

    const I18n* m_i18n;
    int m_slot_number;
    std::optional<ManagedAthletePickItem> m_item;
    bool m_is_owner;
    QLabel* m_number = nullptr;
    QLabel* m_avatar = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_birthday = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_pick = nullptr;
    QPushButton* m_replace = nullptr;
    QPushButton* m_key = nullptr;
    QPushButton* m_delete = nullptr;
};

} // namespace bm

Q_DECLARE_METATYPE(bm::ManagedAthletePickItem)

// The modal window around the settings page, made anew each time the settings are opened.
#pragma once

#include "core/base/json_text.h"

#include <QDialog>

class QPushButton;

namespace bm {

class I18n;
class SettingsPage;

class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    // The page starts from `app_cfg` (a non-object counts as an empty document) and then reads the file fresh.
    explicit SettingsDialog(
        const I18n* i18n = nullptr, const Json& app_cfg = Json::object(), QWidget* parent = nullptr);

    SettingsPage* page() const noexcept { return m_page; }
    QPushButton* close_button() const noexcept { return m_close; }

    // However the dialog ends (its button, Escape, the window's close), a change still waiting is saved first.
    void done(int result) override;

private:
    SettingsPage* m_page;
    QPushButton* m_close;
};

} // namespace bm

// The athlete page: page 2 of the main window's stack, bound to the project's `athlete` object, and the owner
// of the widgets the header shows (the Intervals link button, the bound athlete's id, the plan-for label, the
// athlete-name row with its picker button, the avatar).
//
// For now the page is empty: its members exist with their final shape and the header can mount them, but the
// link and pick buttons are disabled, nothing is fetched and nothing is written. The athlete page proper
// fills this class in place, so its callers stay as they are.
#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace bm {

class I18n;

// What a profile fetch is asked to do (the link, the fields to fill, the credentials to use).
struct IntervalsAthleteFetch {
    bool set_linked = false;
    bool apply_to_form = false;
    QString api_key;
    QString access_token;
    QString oauth_scope;
    QString athlete_name;
    QString athlete_id;
    QString refresh_token;
    std::optional<int> expires_in;
};

class AthletePage : public QWidget {
    Q_OBJECT

public:
    explicit AthletePage(QWidget* parent = nullptr, I18n* i18n = nullptr);

    // Loads the project's athlete into the form; without a bound plan the form is cleared.
    void reload_from_project();
    // Writes the form into the in-memory plan document (never to disk). Nothing to write yet.
    void flush_to_memory(bool force = false);
    // Redraws the link button and the header's label lines.
    void refresh_intervals_link_button();
    // Fetches and applies the athlete's Intervals profile. Not built yet: prints one line (which athlete, and
    // whether a key or token was given, never their values) and does nothing else.
    void fetch_and_print_intervals_athlete(const IntervalsAthleteFetch& request);
    void retranslate();

    // The widgets the header shows; the page keeps them current.
    QPushButton* btn_link_intervals() const noexcept { return m_btn_link_intervals; }
    QLabel* lbl_intervals_bound_athlete_id() const noexcept { return m_lbl_intervals_bound_athlete_id; }
    QLabel* lbl_plan_for() const noexcept { return m_lbl_plan_for; }
    QWidget* header_athlete_form() const noexcept { return m_header_athlete_form; }
    QLabel* lbl_intervals_profile_image() const noexcept { return m_lbl_intervals_profile_image; }
    QLineEdit* athlete_name_field() const noexcept { return m_athlete_name; }
    QPushButton* btn_pick_athlete() const noexcept { return m_btn_pick_athlete; }

signals:
    // On every user edit of the form and after programmatic changes of the project's athlete.
    void changed();

private:
    I18n* m_i18n;
    QPushButton* m_btn_link_intervals;
    QLabel* m_lbl_intervals_bound_athlete_id;
    QLabel* m_lbl_plan_for;
    QWidget* m_header_athlete_form;
    QLineEdit* m_athlete_name;
    QPushButton* m_btn_pick_athlete;
    QLabel* m_lbl_intervals_profile_image;
};

} // namespace bm

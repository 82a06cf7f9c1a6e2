#include "gui/athlete/athlete_page.h"

#include "core/base/i18n.h"
#include "core/base/json_text.h"
#include "gui/kit/brindlemar_assets.h"
#include "gui/kit/brindlemar_typography.h"
#include "gui/kit/ui_primitives.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <iostream>

namespace bm {

AthletePage::AthletePage(QWidget* parent, I18n* i18n)
    : QWidget(parent)
    , m_i18n(i18n)
{
    setProperty("page", true);

    m_btn_link_intervals = new QPushButton(this);
    m_btn_link_intervals->setObjectName(QStringLiteral("Primary"));
    m_btn_link_intervals->setProperty("variant", QStringLiteral("intervalsLock"));
    m_btn_link_intervals->setFocusPolicy(Qt::NoFocus);
    m_btn_link_intervals->setFixedSize(64, 64);
    m_btn_link_intervals->setIconSize(QSize(44, 44));
    if (const QPixmap logo = render_svg_asset(QStringLiteral("assets/logo_intervals.svg"), 44); !logo.isNull())
        m_btn_link_intervals->setIcon(QIcon(logo));
    m_btn_link_intervals->setEnabled(false);

    m_lbl_intervals_bound_athlete_id = new QLabel(this);
    m_lbl_intervals_bound_athlete_id->setTextFormat(Qt::PlainText);
    m_lbl_intervals_bound_athlete_id->setAlignment(Qt::AlignRight | Qt::AlignTop);
    m_lbl_intervals_bound_athlete_id->setWordWrap(false);
    set_typo(m_lbl_intervals_bound_athlete_id, TYPO_SMALL);

    m_lbl_plan_for = new QLabel(this);
    m_lbl_plan_for->setTextFormat(Qt::PlainText);
    set_typo(m_lbl_plan_for, TYPO_SMALL);

    m_header_athlete_form = new QWidget(this);
    m_header_athlete_form->setProperty("transparentBg", QStringLiteral("true"));
    auto* form_row = new QHBoxLayout(m_header_athlete_form);
    form_row->setContentsMargins(0, 0, 0, 0);
    form_row->setSpacing(6);
    m_athlete_name = new QLineEdit(m_header_athlete_form);
    m_athlete_name->setObjectName(QStringLiteral("Input"));
    m_athlete_name->setReadOnly(true);
    m_athlete_name->setFixedHeight(34);
    m_btn_pick_athlete = new QPushButton(m_header_athlete_form);
    m_btn_pick_athlete->setObjectName(QStringLiteral("secondaryButton"));
    m_btn_pick_athlete->setFixedSize(38, 34);
    set_theme_tinted_icon(m_btn_pick_athlete, QStringLiteral("assets/search.svg"), 16, [] { return action_icon_color(); });
    m_btn_pick_athlete->setEnabled(false);
    form_row->addWidget(m_athlete_name, 1);
    form_row->addWidget(m_btn_pick_athlete);

    m_lbl_intervals_profile_image = new QLabel(this);
    m_lbl_intervals_profile_image->setObjectName(QStringLiteral("IntervalsProfileImage"));
    m_lbl_intervals_profile_image->setFixedSize(44, 44);
    m_lbl_intervals_profile_image->setAlignment(Qt::AlignCenter);

    // Until the header mounts them, the widgets sit hidden on the empty page.
    for (QWidget* widget : std::initializer_list<QWidget*> { m_btn_link_intervals, m_lbl_intervals_bound_athlete_id,
             m_lbl_plan_for, m_header_athlete_form, m_lbl_intervals_profile_image })
        widget->hide();

    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);

    if (m_i18n)
        connect(m_i18n, &I18n::languageChanged, this, [this] { retranslate(); });
    retranslate();
    reload_from_project();
}

void AthletePage::reload_from_project()
{
    m_athlete_name->clear();
    refresh_intervals_link_button();
}

void AthletePage::flush_to_memory(bool force) { (void)force; }

void AthletePage::refresh_intervals_link_button() { m_lbl_intervals_bound_athlete_id->clear(); }

void AthletePage::fetch_and_print_intervals_athlete(const IntervalsAthleteFetch& request)
{
    const bool has_credentials = !is_blank_text(request.api_key) || !is_blank_text(request.access_token);
    std::cout << "[athlete] Intervals profile fetch not available yet (athlete_id="
              << py_strip(request.athlete_id).toStdString() << ", credentials "
              << (has_credentials ? "given" : "missing") << ")" << std::endl;
}

void AthletePage::retranslate()
{
    m_lbl_plan_for->setText(t(m_i18n, QStringLiteral("athlete.plan_for.label"), QStringLiteral("gewählter Athlet:")));
}

} // namespace bm

/*
 * Builds and fills one row widget of the athlete list. The constructor lays out labels and buttons
 * once, and show_item() then writes the current item into the labels, both at the end of
 * construction and after each set_item(). Button clicks change nothing here: they leave as signals
 * that carry either the stored item or the slot number, and the receiver does the work. The own
 * athlete's row has the same widgets, but its replace, key and delete buttons are hidden.
 */
#include "gui/coaching/managed_slot_row.h"

#include "core/base/i18n.h"
#include "core/coaching/roster_profile_test.h"
#include "gui/coaching/roster_dialog_parts.h"
#include "gui/kit/brindlemar_typography.h"
#include "gui/kit/ui_primitives.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QTextDocument>
#include <QVBoxLayout>

namespace bm {

namespace {

// A line of the text column: it ignores its text's width and, when narrower, shows the text cut with an ellipsis
// and the whole of it as tooltip. text() stays the whole text.
class ElidingLabel : public QLabel {
public:
    // Plain text keeps names and messages from being read as markup. The ignored horizontal policy
    // makes the layout disregard the text's size hint, so the width comes from the stretch of the
    // text column alone.
    explicit ElidingLabel(QWidget* parent)
        : QLabel(parent)
    {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

    void set_line(const QString& text)
    {
        setText(text);
        // Outside text: a tooltip that could be taken for rich text is shown escaped.
        setToolTip(
            Qt::mightBeRichText(text) ? QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>") : text);
    }

protected:
    // The cut is worked out at every paint from the current width, so a resize needs no extra
    // handling. Calling the base method instead would draw the full text, clipped without an
    // ellipsis.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QRect area = contentsRect();
        style()->drawItemText(&painter, area, int(alignment()), palette(), isEnabled(),
            fontMetrics().elidedText(text(), Qt::ElideRight, area.width()), foregroundRole());
    }
};

} // namespace

// A refusal status takes precedence over the stored message, and a time alone yields nothing. With
// status 500, message " timeout " and time "12:00" the result is "timeout (12:00)"; with status
// 401 the message is ignored and the translated text with 401 in it is used.
QString managed_slot_error_text(const ManagedAthletePickItem& item, const I18n* i18n)
{
    try {
        QString text;
        const std::optional<int>& status = item.last_intervals_auth_error_status;
        if (is_roster_refusal_status(status))
            text = t(i18n, QStringLiteral("coaching_slots.slot.invalid_creds"),
                QStringLiteral("Ungültige Athleten-ID oder API-Key (Status {s})."),
                { { QStringLiteral("s"), *status } });
        else
            text = item.last_intervals_auth_error_message.trimmed();
        if (text.isEmpty())
            return {};
        const QString when = item.last_intervals_auth_error_utc.trimmed();
        return when.isEmpty() ? text : text + QStringLiteral(" (") + when + QLatin1Char(')');
    } catch (...) {
        // show_item() hides the error line for an empty text, so a failure here costs the row only
        // that line.
        return {};
    }
}

ManagedSlotRow::ManagedSlotRow(
    int slot_number, std::optional<ManagedAthletePickItem> item, bool is_owner, const I18n* i18n, QWidget* parent)
    : QWidget(parent)
    , m_i18n(i18n)
    , m_slot_number(slot_number)
    , m_item(std::move(item))
    , m_is_owner(is_owner)
{
    setObjectName(QStringLiteral("ManagedSlotRow"));
    // The fixed height keeps a row at its size hint when the list has room to spare.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumWidth(0);

    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(10);

    m_number = new QLabel(QString::number(slot_number), this);
    m_number->setObjectName(QStringLiteral("Subtle"));
    m_number->setFixedWidth(28);
    m_number->setAlignment(Qt::AlignCenter);
    set_typo(m_number, TYPO_LABEL);
    lay->addWidget(m_number);

    m_avatar = new QLabel(this);
    // The size must be set before show_item() runs, because the avatar picture is made for the
    // label's current size.
    m_avatar->setFixedSize(AVATAR_SIDE, AVATAR_SIDE);
    m_avatar->setAlignment(Qt::AlignCenter);
    set_typo(m_avatar, TYPO_SMALL);
    lay->addWidget(m_avatar);

    // The texts ignore their own width, so a long name never widens the dialog.
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_name = new ElidingLabel(this);
    set_typo(m_name, TYPO_LABEL);
    m_birthday = new ElidingLabel(this);
    m_birthday->setObjectName(QStringLiteral("Subtle"));
    set_typo(m_birthday, TYPO_SMALL);
    m_error = new ElidingLabel(this);
    m_error->setObjectName(QStringLiteral("Subtle"));
    set_typo(m_error, TYPO_MUTED);
    for (QLabel* label : { m_name, m_birthday, m_error })
        texts->addWidget(label);
    lay->addLayout(texts, 1);

    m_pick = new PrimaryButton(t(i18n, QStringLiteral("coaching_slots.pick"), QStringLiteral("Übernehmen")), this);
    m_pick->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_pick->setMinimumWidth(120);
    m_replace
        = new PrimaryButton(t(i18n, QStringLiteral("coaching_slots.slot.replace"), QStringLiteral("Ersetzen")), this);
    m_key = new GhostButton(
        t(i18n, QStringLiteral("coaching_slots.slot.edit_key"), QStringLiteral("API-Key ändern")), this);
    m_delete = new DangerButton(t(i18n, QStringLiteral("coaching_slots.slot.delete"), QStringLiteral("Löschen")), this);
    for (QPushButton* button : { m_pick, m_replace, m_key, m_delete })
        lay->addWidget(button);
    // Hidden buttons take no space in the layout, so the own athlete's text column gets their
    // width.
    m_replace->setVisible(!is_owner);
    m_key->setVisible(!is_owner);
    m_delete->setVisible(!is_owner);

    // A row may have been built without an item; a click then emits nothing.
    connect(m_pick, &QPushButton::clicked, this, [this] {
        if (m_item)
            emit pickRequested(*m_item);
    });
    connect(m_replace, &QPushButton::clicked, this, [this] { emit replaceRequested(m_slot_number); });
    connect(m_delete, &QPushButton::clicked, this, [this] { emit deleteRequested(m_slot_number); });
    // The owner check repeats what hiding the button does, so even a click triggered from code
    // sends no key change for the own athlete.
    connect(m_key, &QPushButton::clicked, this, [this] {
        if (!m_is_owner && m_item)
            emit editApiKeyRequested(*m_item);
    });

    // Comes last because it writes to the labels created above.
    show_item();
}

void ManagedSlotRow::set_item(std::optional<ManagedAthletePickItem> item)
{
    m_item = std::move(item);
    show_item();
}

// Rewrites every label that depends on the item, so nothing of a previous item stays behind. It
// also copes with an empty item.
void ManagedSlotRow::show_item()
{
    QString name = m_item ? m_item->name.trimmed() : QString();
    // A blank name falls back to the owner text in the own row and to the athlete id elsewhere:
    // name "  " with id "i12" shows "i12". Without an item a roster row's name stays empty.
    if (name.isEmpty())
        name = m_is_owner ? t(m_i18n, QStringLiteral("coaching_slots.owner"), QStringLiteral("Eigener Athlet"))
                          : (m_item ? m_item->athlete_id : QString());
    // The member is a plain QLabel pointer, as ElidingLabel is known only in this source. The cast
    // holds because the constructor creates all three text labels as ElidingLabel; keep it so when
    // changing them.
    static_cast<ElidingLabel*>(m_name)->set_line(name);

    const QString birthday = m_item ? m_item->birthday.trimmed() : QString();
    static_cast<ElidingLabel*>(m_birthday)
        ->set_line(t(m_i18n, QStringLiteral("coaching_slots.row.bday"), QStringLiteral("Geburtsdatum: {v}"),
            { { QStringLiteral("v"), birthday.isEmpty() ? QStringLiteral("\u2013") : birthday } }));

    const QString error = m_item ? managed_slot_error_text(*m_item, m_i18n) : QString();
    static_cast<ElidingLabel*>(m_error)->set_line(error);
    m_error->setVisible(!error.isEmpty());

    show_roster_avatar(m_avatar, m_item ? m_item->profile_medium_b64 : QString(),
        t(m_i18n, QStringLiteral("coaching_slots.row.no_image"), QStringLiteral("Kein\nBild")));
}

} // namespace bm

/*
 * Shows the program settings as a list of three entries beside a stack of pages, and writes
 * changes back to the stored configuration. Stored sections are read from the copy m_cfg into the
 * widgets; an edit restarts a one-shot timer, and its timeout gathers the widgets' values, puts
 * them into m_cfg and merges them into a fresh read of the store. Consents take a detour through a
 * dialog and fall back when it is declined. The flag m_loading, held by a small guard object,
 * tells the page's own changes to its widgets from the user's, so the signals are connected before
 * the first load without causing a save.
 */
#include "gui/settings/brindlemar_settings_page.h"

#include "core/settings/app_config.h"
#include "core/base/i18n.h"
#include "core/base/utils.h"
#include "gui/kit/action_guard.h"
#include "gui/kit/brindlemar_typography.h"
#include "gui/settings/disclaimer_dialog.h"
#include "gui/kit/ui_primitives.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

namespace bm {

namespace {

constexpr int kDefaultSmtpPort = 587;
constexpr int kMinPort = 1;
constexpr int kMaxPort = 65535;
// The least width of the navigation; fit_nav_width starts from it again for each language, so the
// list can shrink back after a long one.
constexpr int NAV_WIDTH = 220;

const QString kProgramName = QStringLiteral("Brindlemar");

// Both bounds are compared before the cast, because turning a floating-point value outside the
// range of int into an int is undefined. So 70000 gives 65535 and -5 gives 1.
int clamp_port(long double value) noexcept
{
    if (value < kMinPort)
        return kMinPort;
    if (value > kMaxPort)
        return kMaxPort;
    return int(value);
}

// A stored port as the page shows it: a whole number (a fraction cut) within 1 to 65535; missing, null, false,
// zero, empty or a text that is no whole number gives 587.
int smtp_port_from_value(const Json* value) noexcept
{
    if (!value || !is_truthy(value))
        return kDefaultSmtpPort;
    // False has already left through the truthiness test, so this can be nothing but true, which
    // counts as the number 1.
    if (value->is_boolean())
        return 1;
    if (value->is_number_integer()) {
        // Read by its own signedness: an unsigned number above the signed 64-bit range would turn
        // negative if read as signed and end up as port 1 instead of 65535.
        const long double whole = value->is_number_unsigned() ? (long double)value->get<std::uint64_t>()
                                                              : (long double)value->get<std::int64_t>();
        return clamp_port(whole);
    }
    if (value->is_number_float()) {
        const double number = value->get<double>();
        // Infinity and NaN have no whole part to clamp, so they take the default.
        if (!std::isfinite(number))
            return kDefaultSmtpPort;
        const double whole = std::trunc(number);
        // The zero test comes after the cut: 0.4 is truthy but truncates to 0 and gives 587, while
        // 25.9 gives 25 and -3.2 gives -3, clamped to 1.
        return whole == 0 ? kDefaultSmtpPort : clamp_port(whole);
    }
    if (value->is_string()) {
        const std::optional<long long> parsed = parse_py_int(QString::fromStdString(value->get<std::string>()));
        // A text such as "0" is not empty, so its zero is caught here and not by the test at the
        // top. Without this it would be clamped to port 1.
        if (!parsed || *parsed == 0)
            return kDefaultSmtpPort;
        return clamp_port((long double)*parsed);
    }
    // Arrays and objects with content end here, as no branch above takes them.
    return kDefaultSmtpPort;
}

// A section of `cfg` to read from; an empty object when it is missing or no object.
const Json& section_of(const Json& cfg, std::string_view name)
{
    // Static, so the returned reference outlives the call. In the other case the reference points
    // into `cfg` and holds only until that document is changed or replaced.
    static const Json empty = Json::object();
    const Json* section = find_object(cfg, name);
    return section ? *section : empty;
}

// A copy of the section to write into: the one of `cfg` when it is an object, else a new object.
Json section_copy(const Json& cfg, std::string_view name) { return section_of(cfg, name); }

// A stored truth value by the value's truthiness; `fallback` when the key is missing.
bool flag_of(const Json& section, std::string_view key, bool fallback) noexcept
{
    // A key that is present beats the fallback whatever its value: use_tls stored as false gives
    // false, though its fallback is true.
    const Json* value = find_member(section, key);
    return value ? is_truthy(value) : fallback;
}

// A missing section or key reads as not given, so a consent has to be stored before it counts.
bool mail_consent_of(const Json& cfg) noexcept
{
    return flag_of(section_of(cfg, "mail"), "brindlemar_disclaimer_accepted", false);
}

bool nutrition_consent_of(const Json& cfg) noexcept
{
    return flag_of(section_of(cfg, "disclaimers"), "nutrition_upload_disclaimer_accepted", false);
}

// For fields where blanks at the ends carry no meaning. The password is read without it.
QString trimmed_text_of(const Json& section, std::string_view key) { return py_strip(member_qtext(section, key)); }

std::string utf8(const QString& text) { return text.toStdString(); }

// Made without a text, which retranslate sets for the current language. Plain text keeps Qt from
// taking a translation with angle brackets for markup.
QLabel* make_row_label(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    set_typo(label, TYPO_LABEL);
    return label;
}

QLineEdit* make_field(QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(QStringLiteral("Input"));
    return field;
}

// `icon` drawn at most `side` pixels square, centred on a transparent square of `side`, so every entry's text
// starts at the same place (a platform icon may come only smaller). The same picture serves the selected
// entry: the selection shows in the entry's background, not as a tint of the icon.
QIcon square_icon(const QIcon& icon, int side)
{
    // A null icon goes back as it came; the entry then shows its text without a picture.
    if (icon.isNull())
        return icon;
    const qreal dpr = primary_screen_dpr();
    const QPixmap source = icon.pixmap(QSize(side, side), dpr);
    if (source.isNull())
        return icon;
    const int device_side = device_pixel_side(side, dpr);
    QPixmap canvas(device_side, device_side);
    // Set before painting, so the painter below counts in logical pixels. With a side of 28 and a
    // ratio of 1.5 the drawing still runs from 0 to 28 while the pixmap has 42 device pixels.
    canvas.setDevicePixelRatio(dpr);
    canvas.fill(Qt::transparent);
    {
        // The inner block ends the painter before the canvas is handed to the icon; a pixmap
        // should not be copied while a painter is active on it.
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Limits the size but does not enlarge it. A 16 pixel picture on a side of 28 stays at 16
        // and is drawn at offset (28 - 16) / 2 = 6.
        const QSizeF size = source.deviceIndependentSize().boundedTo(QSizeF(side, side));
        painter.drawPixmap(QRectF(QPointF((side - size.width()) / 2, (side - size.height()) / 2), size), source,
            QRectF(source.rect()));
    }
    QIcon squared;
    squared.addPixmap(canvas, QIcon::Normal);
    // Without a picture for this mode Qt would derive one from the normal picture in the current
    // style.
    squared.addPixmap(canvas, QIcon::Selected);
    return squared;
}

// The sidebar's entries without the focus frame around their text: the selected entry's background already
// shows where the list stands.
class NavItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The option arrives const, so the focus bit is cleared in a copy. Measuring is inherited
        // unchanged, so fit_nav_width gets the base class's size.
        QStyleOptionViewItem plain(option);
        plain.state &= ~QStyle::State_HasFocus;
        QStyledItemDelegate::paint(painter, plain, index);
    }
};

// A stacked page: one group at the top, the free space below it.
QVBoxLayout* add_stack_page(QStackedWidget* stack, QGroupBox* group)
{
    // The order of calls sets the page's index in the stack, and the navigation selects pages by
    // that index. The stretch after the group takes the spare height, so the group is not pulled
    // apart.
    auto* page = new QWidget(stack);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(group);
    column->addStretch(1);
    stack->addWidget(page);
    return column;
}

} // namespace

// Marks a stretch of code in which the page itself changes its widgets. The slots and the save
// functions return at once while the flag is set, so such changes neither open a dialog nor start
// a save. The destructor puts the flag back even when an exception leaves the block.
class SettingsPage::Loading {
public:
    explicit Loading(SettingsPage& page)
        : m_page(page)
        , m_was(page.m_loading)
    {
        m_page.m_loading = true;
    }
    // Restores the earlier value instead of false, so a guard inside another one does not end the
    // outer one's protection.
    ~Loading() { m_page.m_loading = m_was; }
    Loading(const Loading&) = delete;
    Loading& operator=(const Loading&) = delete;

private:
    SettingsPage& m_page;
    bool m_was;
};

// Takes the given document as a starting point, which stays in use if the load at the end fails.
// The order matters: build creates the widgets that the later steps use, and retranslate fills in
// their texts.
SettingsPage::SettingsPage(QWidget* parent, const Json& app_cfg, const I18n* i18n)
    : QFrame(parent)
    , m_i18n(i18n)
    , m_cfg(app_cfg.is_object() ? app_cfg : Json::object())
    , m_save_timer(new QTimer(this))
{
    // Starting a running timer begins its interval anew, so a run of keystrokes leads to one save,
    // one interval after the last of them.
    m_save_timer->setSingleShot(true);
    m_save_timer->setInterval(SETTINGS_SAVE_DEBOUNCE_MS);
    connect(m_save_timer, &QTimer::timeout, this,
        [this] { run_guarded("settings: save", [this] { flush_program_settings(); }); });

    if (i18n)
        connect(i18n, &I18n::languageChanged, this,
            [this] { run_guarded("settings: retranslate", [this] { retranslate(); }); });
    // The page is the context: a save on another thread reaches the page queued, on the GUI thread.
    connect(get_app_config_bus(), &AppConfigBus::changed, this,
        [this](const Json& cfg) { run_guarded("settings: settings bus", [&] { on_app_config_changed(cfg); }); });

    build();
    retranslate();
    wire();
    reload_from_project();
}

SettingsPage::~SettingsPage()
{
    // An edit still waiting for the timer would be lost with the page. The timer and the input
    // widgets are children of the page and are deleted after this body, so they can still be read
    // here.
    if (m_save_timer->isActive())
        run_guarded("settings: save", [this] { flush_to_memory(); });
}

// ---- Building --------------------------------------------------------------------------------------------

void SettingsPage::build()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(14);

    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("Card"));
    outer->addWidget(card);
    auto* body = new QVBoxLayout(card);
    body->setContentsMargins(18, 16, 18, 16);
    body->setSpacing(12);

    m_title = new QLabel(card);
    m_title->setObjectName(QStringLiteral("Title"));
    m_title->setTextFormat(Qt::PlainText);
    set_typo(m_title, TYPO_H1);
    body->addWidget(m_title);

    m_subtitle = new QLabel(card);
    m_subtitle->setObjectName(QStringLiteral("Subtle"));
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setWordWrap(true);
    set_typo(m_subtitle, TYPO_MUTED);
    body->addWidget(m_subtitle);

    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    body->addLayout(row, 1);

    m_nav = new QListWidget(card);
    m_nav->setObjectName(QStringLiteral("SettingsNav"));
    m_nav->setSelectionMode(QAbstractItemView::SingleSelection);
    m_nav->setProperty("transparentBg", QStringLiteral("true"));
    // The viewport is a widget of its own that draws the area behind the entries, so it needs the
    // property as well as the list.
    m_nav->viewport()->setProperty("transparentBg", QStringLiteral("true"));
    m_nav->setIconSize(QSize(28, 28));
    m_nav->setUniformItemSizes(true);
    m_nav->setFixedWidth(NAV_WIDTH);
    // The view does not take ownership of a delegate, so the list is also made its parent and
    // deletes it.
    m_nav->setItemDelegate(new NavItemDelegate(m_nav));
    const QIcon at_sign = [] {
        const QPixmap pixmap = render_svg_asset(QStringLiteral("assets/at-sign.svg"), 28);
        return pixmap.isNull() ? QIcon() : QIcon(pixmap);
    }();
    // The order of icons is the order of rows: start-up, disclaimers, mail. The pages added below
    // and the texts in retranslate follow the same order, so a new entry has to go to the same
    // place in all three.
    for (const QIcon& icon : { style()->standardIcon(QStyle::SP_ComputerIcon),
             style()->standardIcon(QStyle::SP_MessageBoxWarning), at_sign })
        new QListWidgetItem(square_icon(icon, 28), QString(), m_nav);
    row->addWidget(m_nav);

    m_pages = new QStackedWidget(card);
    m_pages->setObjectName(QStringLiteral("SettingsPages"));
    row->addWidget(m_pages, 1);

    // 1: start-up behaviour.
    m_startup_group = new QGroupBox(m_pages);
    auto* startup = new QVBoxLayout(m_startup_group);
    m_splash = new QCheckBox(m_startup_group);
    startup->addWidget(m_splash);
    add_stack_page(m_pages, m_startup_group);

    // 2: disclaimers and consents.
    m_disclaimers_group = new QGroupBox(m_pages);
    auto* disclaimers = new QVBoxLayout(m_disclaimers_group);
    m_startup_disclaimer = new QCheckBox(m_disclaimers_group);
    m_mail_consent = new QCheckBox(m_disclaimers_group);
    m_nutrition_consent = new QCheckBox(m_disclaimers_group);
    for (QCheckBox* box : { m_startup_disclaimer, m_mail_consent, m_nutrition_consent })
        disclaimers->addWidget(box);
    add_stack_page(m_pages, m_disclaimers_group);

    // 3: how nutrition mails are sent.
    m_email_group = new QGroupBox(m_pages);
    auto* form = new QFormLayout(m_email_group);
    auto* providers = new QVBoxLayout;
    providers->setSpacing(6);
    // Two radio buttons with the same parent exclude each other in Qt, so selecting one clears the
    // other and both report a change.
    m_server_radio = new QRadioButton(m_email_group);
    m_own_radio = new QRadioButton(m_email_group);
    providers->addWidget(m_server_radio);
    providers->addWidget(m_own_radio);
    m_host = make_field(m_email_group);
    m_port = new QSpinBox(m_email_group);
    m_port->setObjectName(QStringLiteral("Input"));
    // The range has to be set before a value: a spin box starts with a maximum of 99 and would cut
    // 587 down to that.
    m_port->setRange(kMinPort, kMaxPort);
    m_user = make_field(m_email_group);
    m_password = make_field(m_email_group);
    m_password->setEchoMode(QLineEdit::Password);
    m_from = make_field(m_email_group);
    m_tls = new QCheckBox(m_email_group);
    m_ssl = new QCheckBox(m_email_group);

    m_provider_label = make_row_label(m_email_group);
    m_host_label = make_row_label(m_email_group);
    m_port_label = make_row_label(m_email_group);
    m_user_label = make_row_label(m_email_group);
    m_password_label = make_row_label(m_email_group);
    m_from_label = make_row_label(m_email_group);
    m_tls_label = make_row_label(m_email_group);
    m_ssl_label = make_row_label(m_email_group);
    form->addRow(m_provider_label, providers);
    form->addRow(m_host_label, m_host);
    form->addRow(m_port_label, m_port);
    form->addRow(m_user_label, m_user);
    form->addRow(m_password_label, m_password);
    form->addRow(m_from_label, m_from);
    form->addRow(m_tls_label, m_tls);
    form->addRow(m_ssl_label, m_ssl);
    add_stack_page(m_pages, m_email_group);

    connect(m_nav, &QListWidget::currentRowChanged, m_pages, [this](int row) {
        // Qt reports row -1 when no entry is current; the visible page then stays as it is.
        if (row >= 0 && row < m_pages->count())
            m_pages->setCurrentIndex(row);
    });
    // Comes after the connection, so that the page switches along with the row.
    m_nav->setCurrentRow(0);
}

// Connects the inputs to the save timer or to their handlers. These signals also fire when code
// sets a value, so code that fills the widgets has to hold a Loading guard. Connections that may
// open a dialog or touch the stored acceptance go through run_guarded.
void SettingsPage::wire()
{
    for (QLineEdit* field : { m_host, m_user, m_password, m_from })
        connect(field, &QLineEdit::textChanged, this, [this] { schedule_save(); });
    connect(m_port, &QSpinBox::valueChanged, this, [this] { schedule_save(); });
    for (QCheckBox* box : { m_tls, m_ssl, m_splash })
        connect(box, &QCheckBox::toggled, this, [this] { schedule_save(); });
    // Both radio buttons report a switch; the handler reads which one is selected now.
    for (QRadioButton* radio : { m_server_radio, m_own_radio })
        connect(radio, &QRadioButton::toggled, this,
            [this] { run_guarded("settings: provider choice", [this] { handle_provider_toggled(); }); });
    connect(m_mail_consent, &QCheckBox::toggled, this,
        [this](bool on) { run_guarded("settings: mail consent", [&] { handle_mail_consent_toggled(on); }); });
    connect(m_startup_disclaimer, &QCheckBox::toggled, this, [this](bool on) {
        run_guarded("settings: start-up disclaimer", [&] { handle_startup_disclaimer_toggled(on); });
    });
    connect(m_nutrition_consent, &QCheckBox::toggled, this, [this](bool on) {
        run_guarded("settings: nutrition upload consent", [&] { handle_nutrition_consent_toggled(on); });
    });
}

// The navigation keeps its 220 px unless a language's longest entry would be elided there (the disclaimer
// entry in Bulgarian, Finnish, Romanian, Slovenian and Turkish is wider). Measured as selected: that entry's
// border takes room too.
void SettingsPage::fit_nav_width()
{
    // Applies the style sheet first; before that the font and the margins may not be the ones the
    // list is shown with.
    m_nav->ensurePolished();
    int widest = 0;
    for (int row = 0; row < m_nav->count(); ++row) {
        QStyleOptionViewItem option;
        option.initFrom(m_nav);
        option.widget = m_nav;
        // The general widget state does not include the icon size, so it is set by hand for the
        // measurement.
        option.decorationSize = m_nav->iconSize();
        option.state |= QStyle::State_Selected;
        widest = std::max(widest, m_nav->itemDelegate()->sizeHint(option, m_nav->model()->index(row, 0)).width());
    }
    const QMargins frame = m_nav->contentsMargins(); // the border and the padding
    // With margins of 8 on both sides, a widest entry of 230 gives 246, while one of 190 gives 206
    // and the list keeps 220.
    m_nav->setFixedWidth(std::max(NAV_WIDTH, widest + frame.left() + frame.right()));
}

// Sets the visible texts again without touching any value: titles, captions, tips and placeholders
// do not emit the signals that start a save. The German literals are passed along as fallback
// texts. Runs once before the signals are connected and again on a language change.
void SettingsPage::retranslate()
{
    const I18n* i18n = m_i18n.data();
    m_title->setText(t(i18n, QStringLiteral("settings.title"), QStringLiteral("Einstellungen")));
    m_subtitle->setText(t(i18n, QStringLiteral("settings.subtitle"),
        QStringLiteral("Konfiguration für Intervals, Email-Versand, Farben und Wartungsfunktionen.")));

    const QString entries[] = {
        t(i18n, QStringLiteral("settings.sidebar.startup"), QStringLiteral("Startverhalten")),
        t(i18n, QStringLiteral("settings.sidebar.disclaimers"), QStringLiteral("Disclaimer")),
        t(i18n, QStringLiteral("settings.sidebar.email"), QStringLiteral("Email")),
    };
    // Bound by the number of rows and by the size of the array, so neither is read past its end.
    for (int row = 0; row < m_nav->count() && row < 3; ++row)
        m_nav->item(row)->setText(entries[row]);
    // Has to follow the new entry texts, since it measures them.
    fit_nav_width();

    m_startup_group->setTitle(t(i18n, QStringLiteral("settings.startup.group"), QStringLiteral("Start")));
    m_splash->setText(
        t(i18n, QStringLiteral("settings.startup.show_splash"), QStringLiteral("Splashscreen beim Start anzeigen")));

    m_disclaimers_group->setTitle(t(i18n, QStringLiteral("settings.disclaimers.group"), QStringLiteral("Disclaimer")));
    m_startup_disclaimer->setText(t(i18n, QStringLiteral("settings.disclaimers.brindlemar.checkbox"),
        QStringLiteral("Brindlemar Disclaimer bestätigt (beim Start)")));
    m_startup_disclaimer->setToolTip(t(i18n, QStringLiteral("settings.disclaimers.brindlemar.tooltip"),
        QStringLiteral("Wenn deaktiviert, wird der Brindlemar-Disclaimer beim nächsten Start erneut angezeigt.")));
    m_mail_consent->setText(
        t(i18n, QStringLiteral("settings.disclaimers.email.checkbox"), QStringLiteral("Email Disclaimer bestätigt")));
    m_mail_consent->setToolTip(t(i18n, QStringLiteral("settings.disclaimers.email.tooltip"),
        QStringLiteral("Erforderlich, wenn der Versand über den Brindlemar Server erfolgt.")));
    m_nutrition_consent->setText(t(i18n, QStringLiteral("settings.disclaimers.nutrition_upload.checkbox"),
        QStringLiteral("Upload Ernährung Disclaimer bestätigt")));
    m_nutrition_consent->setToolTip(t(i18n, QStringLiteral("settings.disclaimers.nutrition_upload.tooltip"),
        QStringLiteral("Einmalige Bestätigung vor dem Upload von Rezepten & Einkaufsliste.")));

    m_email_group->setTitle(t(i18n, QStringLiteral("settings.email.group"), QStringLiteral("Email")));
    m_provider_label->setText(t(i18n, QStringLiteral("settings.email.provider.label"), QStringLiteral("Versand:")));
    m_server_radio->setText(
        t(i18n, QStringLiteral("settings.email.provider.brindlemar"), QStringLiteral("Brindlemar Server nutzen")));
    m_own_radio->setText(
        t(i18n, QStringLiteral("settings.email.provider.smtp"), QStringLiteral("Eigenen Email Account nutzen")));
    m_host_label->setText(t(i18n, QStringLiteral("settings.email.smtp_host.label"), QStringLiteral("SMTP Host:")));
    m_host->setPlaceholderText(
        t(i18n, QStringLiteral("settings.email.smtp_host.placeholder"), QStringLiteral("smtp.example.com")));
    m_port_label->setText(t(i18n, QStringLiteral("settings.email.smtp_port.label"), QStringLiteral("SMTP Port:")));
    m_user_label->setText(t(i18n, QStringLiteral("settings.email.smtp_user.label"), QStringLiteral("SMTP User:")));
    m_user->setPlaceholderText(
        t(i18n, QStringLiteral("settings.email.smtp_user.placeholder"), QStringLiteral("name@example.com")));
    m_password_label->setText(
        t(i18n, QStringLiteral("settings.email.smtp_password.label"), QStringLiteral("SMTP Passwort:")));
    m_password->setPlaceholderText(
        t(i18n, QStringLiteral("settings.email.smtp_password.placeholder"), QStringLiteral("Passwort…")));
    m_from_label->setText(t(i18n, QStringLiteral("settings.email.from.label"), QStringLiteral("From (optional):")));
    m_from->setPlaceholderText(t(i18n, QStringLiteral("settings.email.from.placeholder"),
        QStringLiteral("Absender (optional; Default = SMTP User)")));
    m_tls_label->setText(t(i18n, QStringLiteral("settings.email.tls.label"), QStringLiteral("TLS:")));
    m_tls->setText(t(i18n, QStringLiteral("settings.email.tls.checkbox"), QStringLiteral("STARTTLS verwenden")));
    m_ssl_label->setText(t(i18n, QStringLiteral("settings.email.ssl.label"), QStringLiteral("SSL:")));
    m_ssl->setText(t(i18n, QStringLiteral("settings.email.ssl.checkbox"), QStringLiteral("SSL verwenden (SMTP_SSL)")));
}

// ---- Reading ---------------------------------------------------------------------------------------------

void SettingsPage::reload_from_project()
{
    try {
        Json fresh = load_app_config();
        if (fresh.is_object())
            m_cfg = std::move(fresh);
    } catch (...) {
        // The page keeps the document it has; missing keys show their defaults.
    }
    load_program_settings();
    // Needed here because the provider handler, which normally does this, returns early while the
    // values are being loaded.
    apply_enabled_state();
}

// Fills the widgets from m_cfg. The section references point into that document; the guard keeps
// the connected handlers from replacing it while they are in use.
void SettingsPage::load_program_settings()
{
    Loading loading(*this);
    const Json& ui = section_of(m_cfg, "ui");
    const Json& mail = section_of(m_cfg, "mail");
    const Json& smtp = section_of(m_cfg, "smtp");

    // Blanks and case do not matter, so " Brindlemar" selects the server. Another value, or none,
    // selects the user's own account.
    const bool server = py_strip(member_qtext(mail, "provider")).toLower() == QLatin1String("brindlemar");
    // Both buttons are set, because Qt ignores unchecking the selected button of an exclusive
    // pair. When the server was selected and is no longer wanted, the switch comes from the next
    // line.
    m_server_radio->setChecked(server);
    m_own_radio->setChecked(!server);
    m_mail_consent->setChecked(mail_consent_of(m_cfg));

    m_host->setText(trimmed_text_of(smtp, "host"));
    m_port->setValue(smtp_port_from_value(find_member(smtp, "port")));
    m_user->setText(trimmed_text_of(smtp, "user"));
    // Shown exactly as stored, since a blank at either end may be part of it; saving does not trim
    // it either.
    m_password->setText(member_qtext(smtp, "password"));
    m_from->setText(trimmed_text_of(smtp, "from"));
    m_tls->setChecked(flag_of(smtp, "use_tls", true));
    m_ssl->setChecked(flag_of(smtp, "use_ssl", false));

    m_splash->setChecked(flag_of(ui, "show_splash", true));
    m_startup_disclaimer->setChecked(flag_of(ui, "hide_disclaimer", false));
    m_nutrition_consent->setChecked(nutrition_consent_of(m_cfg));
}

// Greys out the account fields while the server sends the mails. They keep their values and are
// still saved, so switching back brings the same account up again.
void SettingsPage::apply_enabled_state()
{
    const bool own = m_own_radio->isChecked();
    for (QWidget* widget : std::initializer_list<QWidget*> { m_host, m_port, m_user, m_password, m_from, m_tls, m_ssl })
        widget->setEnabled(own);
}

// ---- Saving ----------------------------------------------------------------------------------------------

void SettingsPage::schedule_save()
{
    if (m_loading)
        return;
    m_save_timer->start();
}

// Saves at once instead of waiting for the timer. It goes the full way through
// flush_program_settings, so the stored configuration is written as well as m_cfg. The destructor
// uses it.
void SettingsPage::flush_to_memory()
{
    if (m_loading)
        return;
    m_save_timer->stop();
    flush_program_settings();
}

void SettingsPage::flush_program_settings()
{
    if (m_loading)
        return;
    // A direct call covers the edits that were waiting, so the timer must not save them a second
    // time.
    m_save_timer->stop();

    // Each section starts as a copy of the one in m_cfg, so keys this page has no widget for
    // survive. The copies also leave m_cfg untouched until the four sections are complete.
    Json mail = section_copy(m_cfg, "mail");
    mail["provider"] = m_server_radio->isChecked() ? "brindlemar" : "smtp";
    mail["brindlemar_disclaimer_accepted"] = m_mail_consent->isChecked();

    Json smtp = section_copy(m_cfg, "smtp");
    smtp["host"] = utf8(py_strip(m_host->text()));
    // The spin box cannot leave its range, so the stored port is between 1 and 65535.
    smtp["port"] = m_port->value();
    smtp["user"] = utf8(py_strip(m_user->text()));
    // The password as typed: blanks may belong to it. The settings store protects it at rest.
    smtp["password"] = utf8(m_password->text());
    smtp["use_tls"] = m_tls->isChecked();
    smtp["use_ssl"] = m_ssl->isChecked();
    smtp["from"] = utf8(py_strip(m_from->text()));

    Json ui = section_copy(m_cfg, "ui");
    ui["show_splash"] = m_splash->isChecked();
    ui["hide_disclaimer"] = m_startup_disclaimer->isChecked();

    Json disclaimers = section_copy(m_cfg, "disclaimers");
    disclaimers["nutrition_upload_disclaimer_accepted"] = m_nutrition_consent->isChecked();

    // Done before the store is written, so that a failed write leaves m_cfg with the same values
    // as the widgets.
    m_cfg["mail"] = mail;
    m_cfg["smtp"] = smtp;
    m_cfg["ui"] = ui;
    m_cfg["disclaimers"] = disclaimers;

    try {
        // A fresh read under the settings lock, so that what other parts saved meanwhile stays.
        Json saved = mutate_app_config([&](Json& fresh) {
            fresh["mail"] = mail;
            fresh["smtp"] = smtp;
            fresh["ui"] = ui;
            fresh["disclaimers"] = disclaimers;
        });
        // Takes over the whole stored document, including sections that were changed elsewhere.
        // The four sections of this page were replaced as a whole, not key by key.
        m_cfg = std::move(saved);
        // Cleared after a successful write only. Until then the user's choice has to keep winning
        // over documents that arrive through on_app_config_changed.
        m_mail_consent_edited = false;
        m_nutrition_consent_edited = false;
    } catch (...) {
        // Dropped without a message: the copy keeps the edits and the next save writes them.
    }
}

// ---- Consents --------------------------------------------------------------------------------------------

bool SettingsPage::ensure_brindlemar_mail_disclaimer_accepted()
{
    // The dialog runs while this call waits, so a signal may lead here again. That second call is
    // refused instead of opening another dialog.
    if (m_mail_prompt_open)
        return false;
    if (mail_consent_of(m_cfg))
        return true;

    const I18n* i18n = m_i18n.data();
    bool accepted = false;
    // An exception from the dialog is caught below, so the flag is reset on that path too; left
    // set, it would refuse later requests.
    m_mail_prompt_open = true;
    try {
        accepted = ConsentDialog::run(this,
            t(i18n, QStringLiteral("disclaimer.mail.title"), QStringLiteral("Disclaimer")),
            t(i18n, QStringLiteral("disclaimer.mail.body_md"),
                QStringLiteral("Hinweis: Beim Versand über den Brindlemar Server werden für den Emailversand "
                               "notwendige Daten an den Brindlemar Server übertragen.")),
            t(i18n, QStringLiteral("disclaimer.mail.checkbox"),
                QStringLiteral("Ich habe den Hinweis gelesen und stimme dem Versand über den Brindlemar Server zu.")),
            i18n);
    } catch (...) {
        accepted = false; // a consent that could not be asked was not given
    }
    m_mail_prompt_open = false;
    if (!accepted)
        return false;

    try {
        // Stored right away and not by the timer, so the consent is on record before the provider
        // choice that depends on it. Just this one key is changed; other edits on the page wait
        // for their own save.
        m_cfg = mutate_app_config(
            [](Json& fresh) { ensure_object(fresh, "mail")["brindlemar_disclaimer_accepted"] = true; });
    } catch (...) {
        // The write failed, but the consent was given: it counts for this page from now on, and
        // the next save writes it from the ticked box.
        ensure_object(m_cfg, "mail")["brindlemar_disclaimer_accepted"] = true;
    }
    // Ticking the box must not enter handle_mail_consent_toggled, which would treat it as a new
    // edit.
    Loading loading(*this);
    m_mail_consent->setChecked(true);
    return true;
}

// One click can bring two calls, one for each button. The second asks nothing: either the consent
// is in m_cfg by then, or the choice has already gone back to the own account.
void SettingsPage::handle_provider_toggled()
{
    if (m_loading)
        return;
    // The order of the test matters: with the own account selected, the consent is not asked for.
    if (m_server_radio->isChecked() && !ensure_brindlemar_mail_disclaimer_accepted()) {
        Loading loading(*this);
        m_own_radio->setChecked(true);
        m_mail_consent->setChecked(false);
        // The cleared box counts as the user's decision, so a document saved elsewhere does not
        // tick it again before the pending save.
        m_mail_consent_edited = true;
    }
    // Outside the block above, whose guard has ended by now; with it still in place schedule_save
    // would do nothing.
    apply_enabled_state();
    schedule_save();
}

void SettingsPage::handle_mail_consent_toggled(bool checked)
{
    if (m_loading)
        return;
    // Withdrawing the consent needs no question, so the dialog comes only with a tick.
    if (checked && !ensure_brindlemar_mail_disclaimer_accepted()) {
        Loading loading(*this);
        m_mail_consent->setChecked(false);
        // Nothing is saved after a refusal, as the box is back where it was before the click.
        return;
    }
    m_mail_consent_edited = true;
    schedule_save();
}

// Ticking asks for acceptance again; clearing resets the acceptance at once. The value of the box
// itself, ui.hide_disclaimer, follows with the delayed save.
void SettingsPage::handle_startup_disclaimer_toggled(bool checked)
{
    if (m_loading)
        return;
    if (checked) {
        bool accepted = false;
        try {
            accepted = ensure_disclaimer_accepted(this, kProgramName, m_i18n.data());
        } catch (...) {
            // A disclaimer that could not be shown was not accepted (the start-up treats it the same way).
            accepted = false;
        }
        if (!accepted) {
            // Without the guard, clearing the box would call this handler again with false and
            // reset the acceptance.
            Loading loading(*this);
            m_startup_disclaimer->setChecked(false);
            return;
        }
    } else {
        reset_disclaimer_acceptance();
    }
    schedule_save();
}

// Unlike the mail consent, an accepted one is not written at once: the box stays ticked, is marked
// as edited and is stored by the delayed save.
void SettingsPage::handle_nutrition_consent_toggled(bool checked)
{
    if (m_loading)
        return;
    // Asks just when m_cfg holds no such consent; with a stored one the tick is taken without a
    // dialog.
    if (checked && !nutrition_consent_of(m_cfg)) {
        const I18n* i18n = m_i18n.data();
        bool accepted = false;
        try {
            accepted = ConsentDialog::run(this,
                t(i18n, QStringLiteral("disclaimer.nutrition_upload.title"), QStringLiteral("Disclaimer")),
                t(i18n, QStringLiteral("disclaimer.nutrition_upload.body_md"),
                    QStringLiteral("Hinweis: Beim Upload werden Inhalte (Rezepte & Einkaufsliste) an den Brindlemar "
                                   "Server übertragen.\n\n(Disclaimer-Text folgt.)")),
                t(i18n, QStringLiteral("disclaimer.nutrition_upload.checkbox"),
                    QStringLiteral("Ich habe den Hinweis zum Hochladen und Bereitstellen meines Ernährungsplans "
                                   "gelesen und stimme der Speicherung sowie der Bereitstellung unter einer nicht "
                                   "öffentlich bekannten URL zu.")),
                i18n);
        } catch (...) {
            accepted = false;
        }
        if (!accepted) {
            Loading loading(*this);
            m_nutrition_consent->setChecked(false);
            return;
        }
    }
    m_nutrition_consent_edited = true;
    schedule_save();
}

// ---- Saves made elsewhere ----------------------------------------------------------------------------------

void SettingsPage::on_app_config_changed(const Json& cfg)
{
    if (m_loading || !cfg.is_object())
        return;
    // A consent the user changed since the last save wins: the pending save stores what the user set.
    const bool nutrition = m_nutrition_consent_edited ? m_nutrition_consent->isChecked() : nutrition_consent_of(cfg);
    const bool mail = m_mail_consent_edited ? m_mail_consent->isChecked() : mail_consent_of(cfg);
    if (nutrition != m_nutrition_consent->isChecked() || mail != m_mail_consent->isChecked()) {
        // m_cfg is still the old document here. Without the guard, ticking the nutrition box would
        // find no consent in it and open the dialog for a consent given elsewhere.
        Loading loading(*this);
        m_nutrition_consent->setChecked(nutrition);
        m_mail_consent->setChecked(mail);
    }
    // Replaced even when no box changed, so that the next save copies its sections from the newest
    // document.
    m_cfg = cfg;
}

} // namespace bm

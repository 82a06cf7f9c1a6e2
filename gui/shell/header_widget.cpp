/*
 * Builds the window's top bar once and afterwards only refills it. reload_from_project() reads the
 * open document and the model into the labels and chips, bind_history() ties two more chips and a
 * menu to the plan history, and edit_meta() writes edited dates and races back into the document
 * and reloads. Upload clicks and history jumps leave as signals, so the work itself is done
 * elsewhere. Widgets lent by another page are mounted into two slots, and remount() remembers
 * where they came from so that they can be returned. The widgets must be built before anything
 * reloads, because the refills write straight into them.
 */
#include "gui/shell/header_widget.h"

#include "core/settings/app_config.h"
#include "core/base/i18n.h"
#include "core/intervals/intervals_athletes.h"
#include "core/plan/json_io.h"
#include "core/base/locale_format.h"
#include "core/plan/plan_history.h"
#include "core/base/utils.h"
#include "gui/kit/action_guard.h"
#include "gui/kit/app_style.h"
#include "gui/kit/brindlemar_assets.h"
#include "gui/kit/brindlemar_typography.h"
#include "gui/kit/dialogs.h"
#include "gui/intervals/intervals_tools_dialog.h"
#include "gui/kit/ui_primitives.h"

#include <QAction>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <string_view>

namespace bm {

namespace {

// Caps the history menu: build_history_menu() lists at most this many entries, taken from the end
// of the list.
constexpr int kHistoryMenuEntries = 80;
const QString kEmDash = QStringLiteral("\u2014");
// Shared by the goal chip and the event date in the meta line, so that the race has one colour in
// both places.
const QString kOrange = QStringLiteral("#F97316");
const QString kGoalBackground = QStringLiteral("#FFF7ED");
const QString kBrand = QStringLiteral("Brindlemar");

// The SVG asset as an icon of `size`, tinted when a tint is given; an empty icon when it cannot be rendered
// (the callers then load the file as a plain icon).
QIcon load_svg_icon(const QString& rel_path, int size, const QColor& tint = {})
{
    const QPixmap pixmap = render_svg_asset(rel_path, size, tint);
    return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}

QIcon svg_icon_or_file(const QString& rel_path, int size, const QColor& tint)
{
    // Two attempts: the tinted rendering first, then the asset file as it is. The second icon
    // ignores `tint`, so a failed rendering costs the colour but not the symbol.
    QIcon icon = load_svg_icon(rel_path, size, tint);
    if (icon.isNull())
        icon = QIcon(asset_path(rel_path));
    return icon;
}

const Json* object_member(const Json& obj, std::string_view key)
{
    // A missing member and one of another type both come back as null, so callers need a single
    // test. A document whose "plan" is a string, for example, counts as having no plan.
    const Json* value = find_member(obj, key);
    return value && value->is_object() ? value : nullptr;
}

// The text of the first member among `keys` that is set (not null, false, 0 or empty); "" for none.
QString first_set_text(const Json& obj, std::initializer_list<std::string_view> keys)
{
    // The order of `keys` is the precedence. With "start_date" empty and "plan_start_date" filled,
    // the second is returned; with both filled, the second is never looked at.
    for (std::string_view key : keys) {
        const Json* value = find_member(obj, key);
        if (is_truthy(value))
            return qtext_of(*value);
    }
    return {};
}

// The project's athlete: the first non-blank of `athlete.athlete_id`, `athlete.intervals.athlete_id` and the
// top-level `intervals.athlete_id`, trimmed.
QString extract_project_athlete_id(const Json& plan)
{
    if (!plan.is_object())
        return {};
    // The order decides when several places name an athlete. A holder may be null or no object and
    // is skipped, and an id of blanks only falls through to the next holder instead of ending the
    // search.
    for (const Json* holder : { find_path(plan, { "athlete" }), find_path(plan, { "athlete", "intervals" }),
             find_path(plan, { "intervals" }) }) {
        if (!holder || !holder->is_object())
            continue;
        const QString id = py_strip(member_qtext(*holder, "athlete_id"));
        if (!id.isEmpty())
            return id;
    }
    return {};
}

// The plan's main race: the first object among `plan.event_a`, `plan.event_A`, `plan.event` and the
// top-level `event`.
// An entry's time as users read it: local time in the system's short date and time format; the stored text
// when it cannot be read.
QString history_time_text(const QString& created_utc)
{
    // Qt reads a trailing Z as UTC and a text without an offset as local time. The text is trimmed
    // for reading only; an unreadable one is returned with its blanks.
    const QDateTime when = QDateTime::fromString(py_strip(created_utc), Qt::ISODate);
    return when.isValid() ? format_datetime_local(when) : created_utc;
}

// How wide an entry's text of the history menu may be: half the screen the window is on, so that the menu
// with its check column and margins always fits beside or below the version chip.
int history_menu_text_width(const QScreen* screen)
{
    // Falls back to the primary screen and then to a width of 1024. A 1920 pixel screen gives 960,
    // no screen gives 512, and a 300 pixel one gives 160 rather than 150.
    const QScreen* shown_on = screen ? screen : QGuiApplication::primaryScreen();
    const int width = shown_on ? shown_on->availableGeometry().width() : 1024;
    return std::max(160, width / 2);
}

const Json* main_race(const Json& doc, const Json* plan)
{
    // The plan's own slots win over the top-level race, and a slot that is no object is passed
    // over. The result points into the caller's document, so the caller must hold that document
    // for as long as it uses the race.
    if (plan) {
        for (std::string_view key : { "event_a", "event_A", "event" })
            if (const Json* race = object_member(*plan, key))
                return race;
    }
    return object_member(doc, "event");
}

QString plan_uid_of(const Json* plan)
{
    if (!plan)
        return {};
    // A "uid" of blanks only counts as missing, so the older-style "plan_uid" is still tried. The
    // result is empty when neither holds text.
    QString uid = py_strip(member_qtext(*plan, "uid"));
    if (uid.isEmpty())
        uid = py_strip(member_qtext(*plan, "plan_uid"));
    return uid;
}

// A plan date as the meta line shows it: an em dash when empty, the local short date when it reads, else the
// stored text; HTML-escaped for the rich-text label.
QString meta_date(const QString& stored)
{
    const QString text = py_strip(stored);
    if (text.isEmpty())
        return kEmDash;
    // Both branches escape, since the result goes into a label that interprets HTML. A stored
    // "<b>" that is no date therefore appears as those three characters.
    if (const std::optional<QDate> date = try_parse_date(text))
        return html_escape(format_date_local(*date));
    return html_escape(text);
}

// The folder shown for a plan file: its folder, or the one above when that is an older "trainingsplan" folder.
QString project_folder_of(const QString& plan_path)
{
    // dir() is the folder holding the file. For "/work/tour/trainingsplan/plan.json" the name
    // matches in any letter case and cdUp() leads to "/work/tour"; for "/work/tour/plan.json" the
    // folder stays "/work/tour".
    QDir dir = QFileInfo(plan_path).dir();
    if (dir.dirName().compare(QLatin1String("trainingsplan"), Qt::CaseInsensitive) == 0)
        dir.cdUp();
    return QDir::toNativeSeparators(dir.path());
}

QString separator_style()
{
    // One source for the colour of the vertical lines: they are built with it, and
    // refresh_theme_colours() compares against it to find lines that still carry the previous
    // theme.
    return QStringLiteral("background: %1;").arg(theme_token(QStringLiteral("BORDER"), BORDER));
}

QColor nav_icon_tint()
{
    QColor tint(theme_token(QStringLiteral("PRIMARY"), QStringLiteral("#3B82F6")));
    // 200 of 255 leaves the icon about 78 percent opaque. The theme is asked on each call, so a
    // caller that wants the new colour after a switch has to build its icons again.
    tint.setAlpha(200);
    return tint;
}

// The position is the navigation index: build_first_row() and refresh_theme_colours() pair these
// files with the plan, coach and athlete buttons by position, so the order must change in both of
// them together.
constexpr std::array<const char*, 3> NAV_ICONS
    = { "assets/square-chart-gantt.svg", "assets/user-round-cog.svg", "assets/user-round.svg" };

QFrame* make_vertical_separator(QWidget* parent)
{
    auto* line = new QFrame(parent);
    // refresh_theme_colours() finds the lines by this object name; a line under another name would
    // keep the colours it was built with.
    line->setObjectName(QStringLiteral("HeaderVSeparator"));
    line->setProperty("role", QStringLiteral("headerSeparator"));
    line->setFixedWidth(1);
    line->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    line->setStyleSheet(separator_style());
    return line;
}

QWidget* make_placeholder(QWidget* parent)
{
    auto* placeholder = new QWidget(parent);
    // Holds a place in a layout until real widgets are mounted; remount() then hides and deletes
    // it.
    placeholder->setFixedSize(1, 1);
    return placeholder;
}

// Every widget a layout holds, taken out of it (nested layouts are emptied too and deleted, except `keep`).
std::vector<QWidget*> take_all(QLayout* layout, int from = 0, const QLayout* keep = nullptr)
{
    std::vector<QWidget*> widgets;
    // Taking an item moves the later ones down, so the index stays at `from` while the count
    // shrinks. With three items and `from` 1, two are taken and the item at 0 stays.
    while (layout->count() > from) {
        QLayoutItem* item = layout->takeAt(from);
        if (!item)
            break;
        if (QWidget* widget = item->widget()) {
            widgets.push_back(widget);
            // Deletes only the layout's wrapper around the widget. The widget itself lives on
            // under its parent, and the caller must place it again, return it or delete it.
            delete item;
        } else if (QLayout* inner = item->layout(); inner && inner != keep) {
            // The inner layout is emptied before it is deleted, so its widgets reach the caller as
            // well instead of staying behind without a layout.
            const std::vector<QWidget*> nested = take_all(inner);
            widgets.insert(widgets.end(), nested.begin(), nested.end());
            delete inner;
        } else if (!item->layout()) {
            // What is left here is neither widget nor layout, such as a stretch, and nothing else
            // refers to it.
            delete item;
        }
    }
    return widgets;
}

} // namespace

// ---- Avatar filter ---------------------------------------------------------------------------------------

// The avatar's pointer: the hand over it while the athlete's calendar tools can be opened, which a press then
// does (and consumes); the arrow otherwise, and the press passes on.
class HeaderWidget::AvatarFilter : public QObject {
public:
    // Being a child of the header, the filter is deleted with it, so its pointer to the header
    // needs no check.
    explicit AvatarFilter(HeaderWidget* header)
        : QObject(header)
        , m_header(header)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget)
            return false;
        // Carries the answer out of the lambda below. It stays false for events that are not
        // handled here, which lets the avatar process them as usual.
        bool consumed = false;
        run_guarded("header: avatar", [&] {
            switch (event->type()) {
            case QEvent::Enter:
                // Decided when the pointer enters. If a project is opened or credentials change
                // while it rests on the avatar, the cursor follows at the next entry; a press asks
                // again for itself.
                widget->setCursor(m_header->tools_can_open() ? Qt::PointingHandCursor : Qt::ArrowCursor);
                break;
            case QEvent::Leave:
                widget->setCursor(Qt::ArrowCursor);
                break;
            case QEvent::MouseButtonPress:
                if (m_header->tools_can_open()) {
                    // Set before the tools open, because that call runs a modal dialog and returns
                    // only after it closes.
                    consumed = true;
                    m_header->open_intervals_tools();
                }
                break;
            default:
                break;
            }
        });
        return consumed;
    }

private:
    HeaderWidget* m_header;
};

// ---- HeaderWidget ----------------------------------------------------------------------------------------

HeaderWidget::HeaderWidget(std::shared_ptr<const PlanModel> model, I18n* i18n, QWidget* parent, PlanHistory* history)
    : QFrame(parent)
    , m_model(std::move(model))
    , m_i18n(i18n)
    , m_history(history)
{
    setObjectName(QStringLiteral("Header"));
    // Without a translator the header still works: t() gets the null pointer together with a
    // built-in text, and there is simply no language signal to follow.
    if (m_i18n)
        connect(m_i18n, &I18n::languageChanged, this, [this] { retranslate(); });
    // Must come before the reload and the logo below, which write into the widgets made here.
    build_layout();
    // Waits for the event loop's next turn, after construction has finished, so that the size
    // hints are measured on a complete header.
    QTimer::singleShot(0, this, [this] { sync_upload_button_width(); });
    reload_from_project();
    // Last: at the start the icon is still being decoded on a worker, and the logo's size is fixed.
    load_logo();
}

HeaderWidget::~HeaderWidget()
{
    // Mounted widgets belong to the athlete page: they go back to it rather than die with the header.
    for (std::vector<Mounted>* mounted : { &m_lock_mounted, &m_picker_mounted }) {
        // This runs before the base class deletes its children, which is the last moment to move a
        // lent widget out. One whose home is gone, or is the header itself, stays and is deleted
        // with the header.
        for (Mounted& entry : *mounted) {
            if (entry.widget && entry.home && entry.home != this) {
                entry.widget->removeEventFilter(m_avatar_filter);
                entry.widget->hide();
                entry.widget->setParent(entry.home);
            }
        }
    }
}

// Only swaps the pointer. The title and the model's chips keep their old texts until
// reload_from_project() runs.
void HeaderWidget::set_model(std::shared_ptr<const PlanModel> model) { m_model = std::move(model); }

void HeaderWidget::build_layout()
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(16, 14, 16, 14);
    root->setSpacing(10);
    root->addWidget(build_first_row());
    root->addWidget(build_project_area());
    // Needs the edit button, which build_project_area() has just made.
    refresh_meta_edit_icon();
}

void HeaderWidget::load_logo()
{
    // The application's icon, read once for the window's icon and this logo.
    const QPixmap logo = asset_file_icon(QStringLiteral("assets/app.ico")).pixmap(QSize(48, 48));
    if (!logo.isNull()) {
        // Scaled in device pixels, since the pixmap carries its own ratio: at a ratio of 2 the
        // target is 96 by 96, which fills the 48 by 48 label without blurring.
        m_logo->setPixmap(
            logo.scaled(QSize(48, 48) * logo.devicePixelRatio(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } else {
        m_logo->setText(t(m_i18n, QStringLiteral("header.logo_fallback"), QStringLiteral("LOGO")));
        m_logo->setAlignment(Qt::AlignCenter);
    }
}

QWidget* HeaderWidget::build_first_row()
{
    auto* row_widget = new QWidget(this);
    row_widget->setProperty("transparentBg", QStringLiteral("true"));
    auto* row = new QHBoxLayout(row_widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);

    m_logo = new QLabel(row_widget);
    m_logo->setFixedSize(48, 48);
    m_logo->setTextFormat(Qt::PlainText);
    row->addWidget(m_logo);

    m_brand = new QLabel(kBrand, row_widget);
    m_brand->setTextFormat(Qt::PlainText);
    set_typo(m_brand, TYPO_H1);
    row->addWidget(m_brand);
    row->addSpacing(14);

    // Pointers to the members, so that one loop can fill them. The order is that of NAV_ICONS and
    // set_active_nav().
    const std::array<NavButton**, 3> navs = { &m_btn_plan, &m_btn_coach, &m_btn_athlete };
    for (std::size_t i = 0; i < navs.size(); ++i) {
        auto* button = new NavButton(QString(), i == 0, row_widget);
        button->setIcon(svg_icon_or_file(QLatin1String(NAV_ICONS[i]), 18, nav_icon_tint()));
        button->setIconSize(QSize(18, 18));
        // `i` is captured by value, as the loop variable is gone by the time of a click. A click
        // here changes only which button is marked.
        connect(button, &QPushButton::clicked, this, [this, i] { set_active_nav(int(i)); });
        *navs[i] = button;
        row->addWidget(button);
    }
    row->addStretch(1);

    auto* right = new QVBoxLayout;
    right->setSpacing(6);
    // Starts hidden with just a placeholder in it; attach_intervals_lock_widgets() fills and shows
    // it.
    m_lock_slot = new QWidget(row_widget);
    m_lock_slot->setObjectName(QStringLiteral("IntervalsLock"));
    m_lock_slot->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_lock_row = new QHBoxLayout(m_lock_slot);
    m_lock_row->setContentsMargins(0, 0, 0, 0);
    m_lock_row->setSpacing(10);
    m_lock_row->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_lock_labels = new QVBoxLayout;
    m_lock_labels->setSpacing(2);
    m_lock_labels->setAlignment(Qt::AlignRight);
    // The label column comes first in the row. attach_intervals_lock_widgets() relies on that: it
    // keeps this layout and clears what follows it.
    m_lock_row->addLayout(m_lock_labels);
    m_lock_placeholder = make_placeholder(m_lock_slot);
    m_lock_row->addWidget(m_lock_placeholder);
    m_lock_slot->hide();
    right->addWidget(m_lock_slot, 0, Qt::AlignRight | Qt::AlignTop);
    row->addLayout(right);

    // The buttons were made without text in the loop. retranslate() repeats these three lookups,
    // so a changed key has to be changed there too.
    m_btn_plan->setText(t(m_i18n, QStringLiteral("nav.trainingplan"), QStringLiteral("Training plan")));
    m_btn_coach->setText(t(m_i18n, QStringLiteral("nav.coaching"), QStringLiteral("Coaching")));
    m_btn_athlete->setText(t(m_i18n, QStringLiteral("nav.athlete"), QStringLiteral("Athlete")));
    return row_widget;
}

QWidget* HeaderWidget::build_project_area()
{
    auto* area = new QWidget(this);
    area->setObjectName(QStringLiteral("HeaderProjectArea"));
    area->setProperty("transparentBg", QStringLiteral("true"));
    auto* area_layout = new QVBoxLayout(area);
    area_layout->setContentsMargins(0, 0, 0, 0);
    area_layout->setSpacing(10);
    auto* divider = new QFrame(area);
    divider->setFrameShape(QFrame::HLine);
    divider->setProperty("variant", QStringLiteral("divider"));
    area_layout->addWidget(divider);

    auto* second = new QWidget(area);
    second->setProperty("transparentBg", QStringLiteral("true"));
    auto* second_row = new QHBoxLayout(second);
    second_row->setContentsMargins(0, 0, 0, 0);
    second_row->setSpacing(12);
    area_layout->addWidget(second);

    // The project block: folder, title with the edit button, meta line, UID; the model's chips beside them.
    m_project_block = new QWidget(second);
    m_project_block->setProperty("transparentBg", QStringLiteral("true"));
    m_project_block->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* block = new QHBoxLayout(m_project_block);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(12);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    m_folder = new ElidedLabel(m_project_block);
    set_typo(m_folder, TYPO_MUTED);
    // Ignored makes the layout disregard the text's width, so a long path is elided to the room
    // there is instead of pushing the column wider.
    m_folder->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_folder->setMinimumWidth(0);
    column->addWidget(m_folder);

    auto* title_row = new QHBoxLayout;
    title_row->setSpacing(8);
    // A first text only; the constructor's reload replaces it, preferring the race's name over the
    // model's.
    m_title = new QLabel(m_model ? m_model->plan_name : QString(), m_project_block);
    m_title->setTextFormat(Qt::PlainText);
    set_typo(m_title, TYPO_H2);
    title_row->addWidget(m_title);
    m_meta_edit = new QToolButton(m_project_block);
    m_meta_edit->setProperty("variant", QStringLiteral("metaEdit"));
    m_meta_edit->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_meta_edit->setIconSize(QSize(16, 16));
    m_meta_edit->setFixedSize(34, 28);
    m_meta_edit->setCursor(Qt::PointingHandCursor);
    m_meta_edit->setToolTip(t(m_i18n, QStringLiteral("header.edit.tooltip"), QStringLiteral("Edit plan/event")));
    connect(m_meta_edit, &QToolButton::clicked, this, [this] { edit_meta(); });
    title_row->addWidget(m_meta_edit);
    title_row->addStretch(1);
    column->addLayout(title_row);

    m_meta = new QLabel(m_project_block);
    // This label interprets HTML, so stored text has to be escaped before it is put in;
    // meta_date() does that for the dates.
    m_meta->setTextFormat(Qt::RichText);
    set_typo(m_meta, TYPO_MUTED);
    column->addWidget(m_meta);

    m_uid_row = new QWidget(m_project_block);
    m_uid_row->setProperty("transparentBg", QStringLiteral("true"));
    m_uid_row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* uid_layout = new QHBoxLayout(m_uid_row);
    uid_layout->setContentsMargins(0, 0, 0, 0);
    uid_layout->setSpacing(6);
    m_uid_chip
        = new Chip(t(m_i18n, QStringLiteral("header.plan_uid"), QStringLiteral("UID")) + QStringLiteral(": ") + kEmDash,
            {}, {}, m_uid_row, true);
    m_uid_chip->setMinimumWidth(90);
    m_uid_chip->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_uid_chip->setCursor(Qt::PointingHandCursor);
    m_uid_chip->setToolTip(t(m_i18n, QStringLiteral("header.plan_uid.copy"), QStringLiteral("UID kopieren")));
    // Copies the id remembered by the last reload and not the chip's text, which also holds the
    // translated prefix.
    connect(m_uid_chip, &Chip::clicked, this, [this] { run_guarded("header: copy uid", [this] { copy_plan_uid(); }); });
    uid_layout->addWidget(m_uid_chip);
    uid_layout->addStretch(1);
    column->addWidget(m_uid_row);
    block->addLayout(column, 1);

    // Made once and kept: every reload gives them the current model's texts and shows those with a value.
    m_chips_box = new QWidget(m_project_block);
    m_chips_box->setProperty("transparentBg", QStringLiteral("true"));
    m_chips_box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* chips = new QHBoxLayout(m_chips_box);
    chips->setContentsMargins(0, 0, 0, 0);
    chips->setSpacing(8);
    chips->addStretch(1);
    m_ftp_chip = new Chip(QString(), {}, {}, m_chips_box, true);
    m_training_days_chip = new Chip(QString(), {}, {}, m_chips_box, true);
    m_goal_chip = new Chip(QString(), QColor(kOrange), QColor(kGoalBackground), m_chips_box, true);
    // The chips are measured although they are hidden and still empty, and the box is then fixed
    // to the tallest. Showing or hiding a chip later therefore does not change the height of the
    // row.
    int chip_height = 0;
    for (Chip* chip : { m_ftp_chip, m_training_days_chip, m_goal_chip }) {
        chips->addWidget(chip);
        chip->hide();
        chip_height = std::max(chip_height, chip->sizeHint().height());
    }
    chips->addSpacing(10);
    if (chip_height > 0)
        m_chips_box->setFixedHeight(chip_height);
    block->addWidget(m_chips_box, 0, Qt::AlignRight | Qt::AlignVCenter);
    // The stretch of 2 against the right block's 1 gives the project block twice the share of
    // spare width.
    second_row->addWidget(m_project_block, 2);

    second_row->addSpacing(10);
    second_row->addWidget(make_vertical_separator(second));
    second_row->addSpacing(10);

    // The right block: the project's athlete, then the last export, the version and the upload.
    auto* right = new QWidget(second);
    right->setProperty("transparentBg", QStringLiteral("true"));
    auto* right_row = new QHBoxLayout(right);
    right_row->setContentsMargins(0, 0, 0, 0);
    right_row->setSpacing(10);

    auto* athlete_area = new QWidget(right);
    athlete_area->setProperty("transparentBg", QStringLiteral("true"));
    athlete_area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* athlete_layout = new QHBoxLayout(athlete_area);
    athlete_layout->setContentsMargins(0, 0, 0, 0);
    // Hidden until attach_athlete_picker_widgets() mounts the real label, picker row and avatar in
    // place of the placeholders made here.
    m_athlete_slot = new QWidget(athlete_area);
    m_athlete_slot->setObjectName(QStringLiteral("HeaderAthletePicker"));
    m_athlete_slot->setProperty("transparentBg", QStringLiteral("true"));
    m_athlete_slot->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_athlete_row = new QHBoxLayout(m_athlete_slot);
    m_athlete_row->setContentsMargins(0, 0, 0, 0);
    m_athlete_row->setSpacing(10);
    // This column belongs to the header and outlives a mount: it is taken out of the row and put
    // back, while its contents are exchanged.
    m_athlete_column = new QWidget(m_athlete_slot);
    m_athlete_column->setProperty("transparentBg", QStringLiteral("true"));
    m_athlete_column_layout = new QVBoxLayout(m_athlete_column);
    m_athlete_column_layout->setContentsMargins(0, 0, 0, 0);
    m_athlete_column_layout->setSpacing(4);
    m_athlete_placeholder_label = new QLabel(
        t(m_i18n, QStringLiteral("header.athlete.label"), QStringLiteral("gewählter Athlet:")), m_athlete_column);
    m_athlete_placeholder_label->setTextFormat(Qt::PlainText);
    set_typo(m_athlete_placeholder_label, TYPO_SMALL);
    m_athlete_column_layout->addWidget(m_athlete_placeholder_label);
    m_athlete_placeholder_row = make_placeholder(m_athlete_column);
    m_athlete_column_layout->addWidget(m_athlete_placeholder_row);
    m_athlete_row->addWidget(m_athlete_column);
    m_avatar_placeholder = make_placeholder(m_athlete_slot);
    m_athlete_row->addWidget(m_avatar_placeholder);
    m_athlete_slot->hide();
    athlete_layout->addWidget(m_athlete_slot, 0, Qt::AlignLeft | Qt::AlignVCenter);
    athlete_layout->addStretch(1);
    right_row->addWidget(athlete_area, 1);

    right_row->addWidget(make_vertical_separator(right));

    auto* intervals_area = new QWidget(right);
    intervals_area->setProperty("transparentBg", QStringLiteral("true"));
    intervals_area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* intervals_layout = new QHBoxLayout(intervals_area);
    intervals_layout->setContentsMargins(0, 0, 0, 0);
    intervals_layout->addStretch(1);
    auto* intervals_block = new QWidget(intervals_area);
    intervals_block->setProperty("transparentBg", QStringLiteral("true"));
    intervals_block->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* block_row = new QHBoxLayout(intervals_block);
    block_row->setContentsMargins(0, 0, 0, 0);
    block_row->setSpacing(12);
    auto* info = new QVBoxLayout;
    info->setSpacing(6);
    // Both chips start with texts for a plan without history; update_history_chips() replaces them
    // once a history is set.
    m_last_export_chip
        = new Chip(t(m_i18n, QStringLiteral("header.last_export"), QStringLiteral("Last export: \u2014")), {}, {},
            intervals_block, true);
    m_version_chip = new Chip(
        t(m_i18n, QStringLiteral("header.version"), QStringLiteral("Plan version: v0")), {}, {}, intervals_block, true);
    m_version_chip->setCursor(Qt::PointingHandCursor);
    // The menu is built on each click, so it shows the entries as they are at that moment.
    connect(m_version_chip, &Chip::clicked, this,
        [this] { run_guarded("header: history menu", [this] { open_history_menu(); }); });
    info->addWidget(m_last_export_chip);
    info->addWidget(m_version_chip);
    info->addStretch(1);
    block_row->addLayout(info);
    block_row->setAlignment(info, Qt::AlignTop);
    block_row->addWidget(build_upload_column(), 0, Qt::AlignTop);
    intervals_layout->addWidget(intervals_block, 0, Qt::AlignRight | Qt::AlignVCenter);
    intervals_layout->addStretch(1);
    right_row->addWidget(intervals_area, 1);

    second_row->addWidget(right, 1);
    return area;
}

QWidget* HeaderWidget::build_upload_column()
{
    auto* column_widget = new QWidget(this);
    column_widget->setProperty("transparentBg", QStringLiteral("true"));
    column_widget->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(column_widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    m_btn_upload = new PrimaryButton(
        t(m_i18n, QStringLiteral("header.upload"), QStringLiteral("Upload to Intervals")), column_widget);
    // Expanding lets the button fill its column; sync_upload_button_width() then limits it to the
    // width shared with the row and the progress bar below.
    m_btn_upload->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_btn_upload->setIcon(svg_icon_or_file(QStringLiteral("assets/cloud-upload.svg"), 18, QColor(Qt::white)));
    m_btn_upload->setIconSize(QSize(18, 18));
    // Forwarded as a signal. The header does not upload; it is told about the state through
    // set_upload_running() and set_upload_progress().
    connect(m_btn_upload, &QPushButton::clicked, this, &HeaderWidget::upload_clicked);
    column->addWidget(m_btn_upload);

    m_upload_lower_row = new QWidget(column_widget);
    m_upload_lower_row->setProperty("transparentBg", QStringLiteral("true"));
    auto* lower = new QHBoxLayout(m_upload_lower_row);
    lower->setContentsMargins(0, 0, 0, 0);
    lower->setSpacing(8);
    m_chk_upload_wipe = new QCheckBox(
        t(m_i18n, QStringLiteral("upload.wipe"), QStringLiteral("lösche bestehende Trainings")), m_upload_lower_row);
    m_chk_upload_wipe->setCursor(Qt::PointingHandCursor);
    m_chk_upload_wipe->setChecked(false);
    m_chk_upload_wipe->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    lower->addWidget(m_chk_upload_wipe, 1);
    m_btn_upload_cancel
        = new GhostButton(t(m_i18n, QStringLiteral("upload.cancel"), QStringLiteral("Cancel")), m_upload_lower_row);
    m_btn_upload_cancel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Disabled and hidden at rest; set_upload_running() shows it for the length of a run.
    m_btn_upload_cancel->setEnabled(false);
    m_btn_upload_cancel->hide();
    connect(m_btn_upload_cancel, &QPushButton::clicked, this, &HeaderWidget::upload_cancel_clicked);
    lower->addWidget(m_btn_upload_cancel);
    column->addWidget(m_upload_lower_row);

    m_progress_upload = new QProgressBar(column_widget);
    m_progress_upload->setRange(0, 100);
    m_progress_upload->setValue(0);
    m_progress_upload->hide();
    column->addWidget(m_progress_upload);
    return column_widget;
}

void HeaderWidget::sync_upload_button_width()
{
    run_guarded("header: upload width", [this] {
        // As wide as the lower row, or as the upload button's own text where a language needs more.
        const int row_width = m_upload_lower_row->sizeHint().width();
        if (row_width <= 0)
            return;
        // Applies the style before measuring, because its font and padding change the size hint.
        m_btn_upload->ensurePolished();
        // The wider of the two sets the limit for all three. A row of 210 and a button of 180 give
        // 210; a longer text that needs 240 raises the limit to 240.
        const int width = std::max(row_width, m_btn_upload->sizeHint().width());
        m_upload_lower_row->setMaximumWidth(width);
        m_btn_upload->setMaximumWidth(width);
        m_progress_upload->setMaximumWidth(width);
        // Gives the cancel button the upload button's height. A hint of 0 is ignored, since it
        // would make the button vanish.
        if (const int height = m_btn_upload->sizeHint().height(); height > 0)
            m_btn_upload_cancel->setFixedHeight(height);
    });
}

void HeaderWidget::refresh_meta_edit_icon()
{
    run_guarded("header: edit icon", [this] {
        // The dark theme takes the stronger text colour and any other theme the muted one, each
        // with a fixed colour to fall back on.
        const QColor tint = current_theme() == QLatin1String("dark")
            ? QColor(theme_token(QStringLiteral("TEXT"), QStringLiteral("#F8FAFC")))
            : QColor(theme_token(QStringLiteral("MUTED"), QStringLiteral("#64748B")));
        QIcon icon = svg_icon_or_file(QStringLiteral("assets/pencil.svg"), 16, tint);
        // A null check alone is not enough: an icon made from a file name is not null even if the
        // file cannot be read, but then it offers no sizes. In that case a drawn icon takes its
        // place.
        if (icon.isNull() || icon.availableSizes().isEmpty())
            icon = make_action_icon(QStringLiteral("edit"), tint);
        m_meta_edit->setIcon(icon);
    });
}

void HeaderWidget::changeEvent(QEvent* event)
{
    // The base class goes first, so that the colours below are taken after it has handled the
    // change itself.
    QFrame::changeEvent(event);
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange) {
        refresh_meta_edit_icon();
        refresh_theme_colours();
    }
}

// The header lives as long as the window, so what it coloured from the theme at build time follows a switch.
void HeaderWidget::refresh_theme_colours()
{
    run_guarded("header: theme colours", [this] {
        const QString style = separator_style();
        // Searches by object name through the whole header, so separators in nested areas are
        // found too. Lines that already have the right style are skipped, which spares them a
        // needless restyle.
        for (QFrame* line : findChildren<QFrame*>(QStringLiteral("HeaderVSeparator")))
            if (line->styleSheet() != style)
                line->setStyleSheet(style);
        const std::array<NavButton*, 3> buttons = { m_btn_plan, m_btn_coach, m_btn_athlete };
        for (std::size_t i = 0; i < buttons.size(); ++i)
            if (buttons[i])
                buttons[i]->setIcon(svg_icon_or_file(QLatin1String(NAV_ICONS[i]), 18, nav_icon_tint()));
    });
}

void HeaderWidget::set_active_nav(int idx)
{
    const std::array<NavButton*, 3> buttons = { m_btn_plan, m_btn_coach, m_btn_athlete };
    // Each button is set, not just the chosen one: index 1 marks the second and clears the other
    // two. An index outside 0 to 2 asks for all three to be cleared. setChecked() does not emit
    // clicked, so this cannot call itself.
    for (std::size_t i = 0; i < buttons.size(); ++i)
        buttons[i]->setChecked(int(i) == idx);
}

// ---- The project ---------------------------------------------------------------------------------------

void HeaderWidget::reload_from_project()
{
    // An empty path means that no project is open, and `open` decides below between real contents
    // and the texts for the empty state.
    const QString path = project_json().path();
    const bool open = !path.isEmpty();
    // Uses the chip flags of the previous reload. The last step of this method works them out
    // again from the new contents and corrects the chips.
    run_guarded("header: project area", [&] { set_project_area_enabled(open); });
    run_guarded("header: edit button", [&] {
        m_meta_edit->setEnabled(open);
        m_meta_edit->setToolTip(open
                ? t(m_i18n, QStringLiteral("header.edit.tooltip"), QStringLiteral("Edit plan/event"))
                : t(m_i18n, QStringLiteral("header.edit.no_project"), QStringLiteral("Please open a project first")));
    });

    // Read in place: the header's work does not grow with the plan.
    const JsonPtr doc = project_json().as_dict();
    // Both pointers lead into `doc`, which is held until the method ends. They are null when no
    // project is open, and the steps below have to cope with that.
    const Json* plan = open ? object_member(*doc, "plan") : nullptr;
    const Json* race = open ? main_race(*doc, plan) : nullptr;

    run_guarded("header: folder", [&] { m_folder->setText(open ? project_folder_of(path) : QString()); });
    run_guarded("header: uid", [&] {
        // Kept as a member because copy_plan_uid() needs the plain id later. The dash shown for a
        // missing id is not stored, so it can never be copied.
        m_plan_uid = plan_uid_of(plan);
        m_uid_chip->setText(t(m_i18n, QStringLiteral("header.plan_uid"), QStringLiteral("UID")) + QStringLiteral(": ")
            + (m_plan_uid.isEmpty() ? kEmDash : m_plan_uid));
        m_uid_row->setVisible(open);
        m_uid_chip->setVisible(open);
    });
    run_guarded("header: title", [&] {
        QString title;
        // Three sources in order: the text for no project, the race's name if it is not blank,
        // then the model's plan name. Without a model the title stays empty.
        if (!open)
            title = t(m_i18n, QStringLiteral("header.no_project_loaded"), QStringLiteral("No project loaded"));
        else if (const QString name = race ? py_strip(member_qtext(*race, "name")) : QString(); !name.isEmpty())
            title = name;
        else
            title = m_model ? m_model->plan_name : QString();
        m_title->setText(title);
    });
    run_guarded("header: meta line", [&] {
        // Lets the lookups below run unchanged without a plan: they find nothing and each date
        // becomes a dash. It has to stay alive while `p` refers to it.
        const Json empty = Json::object();
        const Json& p = plan ? *plan : empty;
        // The current key goes first and the older name second, so plans written with either one
        // show their dates.
        const QString start = meta_date(first_set_text(p, { "start_date", "plan_start_date" }));
        const QString end = meta_date(first_set_text(p, { "end_date", "plan_end_date" }));
        const QString event_date = meta_date(race ? member_qtext(*race, "date") : QString());
        const QString fallback = QStringLiteral("Period: {start} \u2013 {end} (Event: <span "
                                                "style=\"color:{orange}; font-weight:700\">{event_date}</span>)");
        // The template as the table gives it (a lookup without values leaves one with placeholders as it is).
        const QString templ = t(m_i18n, QStringLiteral("header.plan_meta_v1"), fallback);
        // Named values let a translation put the dates in another order. The dates are already
        // escaped, and the colour is a constant of this file.
        const NamedValues values { { QStringLiteral("start"), start }, { QStringLiteral("end"), end },
            { QStringLiteral("event_date"), event_date }, { QStringLiteral("orange"), kOrange } };
        const std::optional<QString> line = format_named(templ, values);
        // If the template cannot be filled in, the line is put together in plain English without
        // the colour, so the dates still appear.
        m_meta->setText(line ? *line : QStringLiteral("Period: %1 \u2013 %2 (Event: %3)").arg(start, end, event_date));
    });
    run_guarded("header: model chips", [&] {
        // The race date as the document holds it now: the meta editor changes the document, not the model.
        m_goal_date = race ? race_event_date(*race) : std::nullopt;
        // Only after the race date is set, because the goal chip takes its text and its visibility
        // from it.
        update_model_chips();
    });
}

void HeaderWidget::update_model_chips()
{
    const PlanModel* model = m_model.get();
    // The flags are members because set_project_area_enabled() uses them again when it shows or
    // hides the chips without looking at the model.
    m_has_ftp = model && model->ftp.has_value();
    m_has_training_days = model && !is_blank_text(model->sport_days);
    m_has_goal = m_goal_date.has_value() && m_goal_date->isValid();
    if (m_has_ftp) {
        m_ftp_chip->setText(t(m_i18n, QStringLiteral("header.ftp"), QStringLiteral("FTP"))
            + QStringLiteral(": %1 W").arg(QString::number(*model->ftp)));
    }
    if (m_has_training_days)
        m_training_days_chip->setText(
            t(m_i18n, QStringLiteral("header.training_days"), QStringLiteral("Training days: set")));
    if (m_has_goal) {
        m_goal_chip->setText(t(m_i18n, QStringLiteral("header.goal"), QStringLiteral("Goal")) + QStringLiteral(": ")
            + format_date_local(*m_goal_date));
    }
    // Two conditions: a project is open and the chip has a value. A model that is still set after
    // the project has closed therefore shows no chips, and a hidden chip may keep an old text.
    const bool open = !project_json().path().isEmpty();
    m_ftp_chip->setVisible(open && m_has_ftp);
    m_training_days_chip->setVisible(open && m_has_training_days);
    m_goal_chip->setVisible(open && m_has_goal);
}

void HeaderWidget::set_project_area_enabled(bool enabled)
{
    // Two ways of switching off: what stays on screen is greyed out here, while chips that would
    // have nothing to say without a project are hidden below.
    for (QWidget* widget : std::initializer_list<QWidget*> {
             m_project_block, m_btn_upload, m_btn_upload_cancel, m_chk_upload_wipe, m_meta_edit })
        widget->setEnabled(enabled);
    for (QWidget* widget :
        std::initializer_list<QWidget*> { m_uid_row, m_uid_chip, m_last_export_chip, m_version_chip })
        widget->setVisible(enabled);
    m_ftp_chip->setVisible(enabled && m_has_ftp);
    m_training_days_chip->setVisible(enabled && m_has_training_days);
    m_goal_chip->setVisible(enabled && m_has_goal);
}

void HeaderWidget::copy_plan_uid()
{
    // With no id the clipboard keeps what it holds instead of being emptied.
    if (!m_plan_uid.isEmpty())
        clipboard_set_text(m_plan_uid);
}

// ---- Upload --------------------------------------------------------------------------------------------

bool HeaderWidget::upload_wipe_enabled() const noexcept
{
    try {
        // A missing checkbox or a failure counts as not ticked, so neither can turn into a request
        // to delete existing sessions.
        return m_chk_upload_wipe && m_chk_upload_wipe->isChecked();
    } catch (...) {
        return false;
    }
}

void HeaderWidget::set_upload_running(bool running, std::optional<int> total)
{
    run_guarded("header: upload state", [&] {
        // Upload and cancel are exact opposites, and the wipe option is locked during a run so
        // that it cannot be changed under it.
        m_btn_upload->setEnabled(!running);
        m_btn_upload_cancel->setEnabled(running);
        m_btn_upload_cancel->setVisible(running);
        m_chk_upload_wipe->setEnabled(!running);
        m_progress_upload->setVisible(running);
        if (total) {
            // At least 1, because Qt draws a bar with the range 0 to 0 as an endless busy
            // animation. Without a total, the range and value of the previous run stay.
            m_progress_upload->setRange(0, std::max(1, *total));
            m_progress_upload->setValue(0);
        }
    });
}

void HeaderWidget::set_upload_progress(int total, int index)
{
    run_guarded("header: upload progress", [&] {
        m_progress_upload->setRange(0, std::max(1, total));
        // Keeps the value within the range: with a total of 10, an index of 12 shows 10 and -1
        // shows 0. With a total of 0 the range is 0 to 1 and the value 0.
        m_progress_upload->setValue(std::clamp(index, 0, std::max(0, total)));
    });
}

// ---- History -------------------------------------------------------------------------------------------

void HeaderWidget::bind_history(PlanHistory* history)
{
    // The old history is let go first; otherwise its changes would go on refreshing chips that now
    // describe another one.
    if (m_history_connection)
        disconnect(m_history_connection);
    m_history_connection = {};
    m_history = history;
    if (history) {
        // Passing `this` as the context makes Qt drop the connection when the header is destroyed.
        m_history_connection = connect(history, &PlanHistory::changed, this, [this] { update_history_chips(); });
    }
    // Shows the new history at once instead of at its next change. With null it returns early and
    // the chips keep their last texts.
    update_history_chips();
}

void HeaderWidget::update_history_chips()
{
    if (!m_history)
        return;
    run_guarded("header: last export", [this] {
        const std::optional<QString>& stored = m_history->last_export_utc();
        if (!stored || stored->isEmpty()) {
            m_last_export_chip->setText(
                t(m_i18n, QStringLiteral("header.last_export"), QStringLiteral("Last export: \u2014")));
            // Leaves only this lambda; the version chip below is still updated.
            return;
        }
        QString shown = *stored;
        // Converted to local time before the date is taken: an export at 23:30 UTC shows the
        // following day in a zone one hour ahead. A text that cannot be read is shown as stored.
        const QDateTime when = QDateTime::fromString(py_strip(*stored), Qt::ISODate);
        if (when.isValid())
            shown = format_date_local(when.toLocalTime().date());
        m_last_export_chip->setText(t(m_i18n, QStringLiteral("header.last_export_fmt"),
            QStringLiteral("Last export: {date}"), { { QStringLiteral("date"), shown } }));
    });
    run_guarded("header: version", [this] {
        const qint64 seq = m_history->cursor_seq();
        const QString templ = t(m_i18n, QStringLiteral("header.version_fmt"), QStringLiteral("Plan-Version: v{v}"));
        const std::optional<QString> line = format_named(templ, { { QStringLiteral("v"), QString::number(seq) } });
        // A version template that cannot be filled in gives way to the built-in wording, so the
        // number is shown either way.
        m_version_chip->setText(line ? *line : QStringLiteral("Plan-Version: v%1").arg(seq));
    });
}

std::unique_ptr<QMenu> HeaderWidget::build_history_menu()
{
    if (!m_history)
        return nullptr;
    const QList<HistoryEntry> entries = m_history->entries();
    // No history and an empty one both give null, which open_history_menu() takes as nothing to
    // open.
    if (entries.isEmpty())
        return nullptr;
    // Owned by the returned pointer although the header is its parent. Deleting the menu takes it
    // off the parent's list, so it is not deleted a second time.
    auto menu = std::make_unique<QMenu>(this);
    menu->setProperty("variant", QStringLiteral("context"));
    menu->setToolTipsVisible(true);
    // Applies the style first, so that the font measured next is the one the entries are drawn
    // with.
    menu->ensurePolished();
    const QFontMetrics metrics(menu->font());
    const int budget = history_menu_text_width(window() ? window()->screen() : screen());
    const qint64 current = m_history->cursor_seq();
    // With 200 entries this is 120, so the loop runs from 199 down to 120; with 5 entries the
    // difference is negative and 0 is used.
    const qsizetype first = std::max<qsizetype>(0, entries.size() - kHistoryMenuEntries);
    for (qsizetype i = entries.size() - 1; i >= first; --i) {
        const HistoryEntry& entry = entries[i];
        const QString prefix = QStringLiteral("v%1 \u00B7 %2 \u00B7 ")
                                   .arg(QString::number(entry.seq), history_time_text(entry.created_utc));
        // The label is cut so that the menu fits the screen; its whole text stays in the tooltip.
        const int room = std::max(metrics.horizontalAdvance(QChar(0x2026)), budget - metrics.horizontalAdvance(prefix));
        // Only the label is cut, so the version and time stay readable. With 960 to spend and a
        // prefix 140 wide, 820 remain; where the prefix uses up the whole width, there is still
        // room for the ellipsis.
        const QString shown = metrics.elidedText(entry.label, Qt::ElideRight, room);
        // A single "&" would mark a shortcut letter and vanish from the menu.
        QString label = prefix + shown;
        // Done after cutting, so that the doubled characters do not count towards the width and a
        // pair cannot be split.
        label.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction* action = menu->addAction(label);
        // Only a shortened entry needs its own tooltip. It is HTML so that long lines wrap and
        // line breaks survive, which is why the label is escaped.
        if (shown != entry.label)
            action->setToolTip(QStringLiteral("<p style='white-space:pre-wrap'>") + html_escape(entry.label)
                + QStringLiteral("</p>"));
        action->setCheckable(true);
        // Marks the version the history stands at. setChecked() does not emit triggered, so
        // building the menu requests no jump.
        action->setChecked(entry.seq == current);
        const int seq = int(entry.seq);
        // Captures the number and not the entry, because the local list is gone before the menu is
        // even shown. The header only asks for the jump.
        connect(action, &QAction::triggered, this, [this, seq] { emit history_jump_requested(seq); });
    }
    return menu;
}

void HeaderWidget::open_history_menu()
{
    std::unique_ptr<QMenu> menu = build_history_menu();
    if (!menu)
        return;
    // exec() returns when the menu closes, so a chosen entry has sent its signal before the menu
    // is destroyed at the end of this method.
    menu->exec(m_version_chip->mapToGlobal(m_version_chip->rect().bottomLeft()));
}

// ---- Mounts --------------------------------------------------------------------------------------------

std::vector<HeaderWidget::Mounted> HeaderWidget::remount(
    std::vector<Mounted>& old, std::initializer_list<QWidget*> keep, const std::vector<QWidget*>& taken)
{
    // Three sets meet here: `old` is what was mounted, `keep` what is to be mounted now, and
    // `taken` what the layouts just gave up. A widget may be in several, and that decides whether
    // it stays, goes home or is deleted.
    auto find_old = [&old](const QWidget* widget) {
        return std::find_if(old.begin(), old.end(), [widget](const Mounted& m) { return m.widget == widget; });
    };
    std::vector<Mounted> mounted;
    for (QWidget* widget : keep) {
        if (!widget)
            continue;
        const auto known = find_old(widget);
        // The home is the parent at the first mount. On a later mount the parent is already one of
        // the header's slots, so the home recorded earlier is carried over instead.
        mounted.push_back({ widget, known != old.end() ? known->home : QPointer<QWidget>(widget->parentWidget()) });
    }
    auto kept = [&keep](const QWidget* widget) { return std::find(keep.begin(), keep.end(), widget) != keep.end(); };
    for (QWidget* widget : taken) {
        // Lent widgets must not be deleted: those mounted again are placed by the caller, and
        // those no longer wanted are sent home in the next loop.
        if (!widget || kept(widget) || find_old(widget) != old.end())
            continue;
        // One of the header's own placeholders.
        widget->hide();
        // Deleted from the event loop and not at once, so the callers must clear their pointers to
        // the placeholders afterwards.
        widget->deleteLater();
    }
    for (Mounted& entry : old) {
        // A widget that was destroyed meanwhile has left a null entry and needs no return.
        if (!entry.widget || kept(entry.widget))
            continue;
        entry.widget->removeEventFilter(m_avatar_filter);
        entry.widget->hide();
        // Never without a parent: a parentless widget would become a window of its own and leak.
        entry.widget->setParent(entry.home ? entry.home.data() : static_cast<QWidget*>(this));
    }
    // Each remaining entry has been returned or carried over, and the callers store the returned
    // list in the member that `old` refers to.
    old.clear();
    return mounted;
}

void HeaderWidget::attach_intervals_lock_widgets(QWidget* button, QWidget* bound_id_label)
{
    run_guarded("header: mount link", [&] {
        std::vector<QWidget*> taken = take_all(m_lock_labels);
        // Looked up instead of assumed to be 0. Clearing starts one past it, which leaves the
        // label layout in the row for the new label.
        const int after = m_lock_row->indexOf(m_lock_labels);
        const std::vector<QWidget*> rest = take_all(m_lock_row, after + 1, m_lock_labels);
        taken.insert(taken.end(), rest.begin(), rest.end());
        // Must come before the widgets are added below: adding gives them the slot as parent, and
        // the page they came from could no longer be recorded.
        m_lock_mounted = remount(m_lock_mounted, { button, bound_id_label }, taken);
        // remount() has marked the placeholder for deletion on the first call, so the pointer must
        // not be used again.
        m_lock_placeholder = nullptr;
        if (bound_id_label) {
            m_lock_labels->addWidget(bound_id_label, 0, Qt::AlignRight);
            bound_id_label->show();
        }
        if (button) {
            m_lock_row->addWidget(button, 0, Qt::AlignRight | Qt::AlignTop);
            button->show();
        }
        // Shown even if both widgets are null; nothing here hides the slot again.
        m_lock_slot->show();
    });
}

void HeaderWidget::attach_athlete_picker_widgets(QWidget* label, QWidget* row, QWidget* avatar)
{
    run_guarded("header: mount athlete", [&] {
        // The column is emptied on its own, because take_all() goes into nested layouts but not
        // into a widget's own layout.
        std::vector<QWidget*> taken = take_all(m_athlete_column_layout);
        std::vector<QWidget*> slot_items = take_all(m_athlete_row);
        // The left column is the header's own and goes back in below.
        slot_items.erase(std::remove(slot_items.begin(), slot_items.end(), m_athlete_column), slot_items.end());
        // Without the removal just above, remount() would take the column for a placeholder and
        // delete it.
        taken.insert(taken.end(), slot_items.begin(), slot_items.end());
        m_picker_mounted = remount(m_picker_mounted, { label, row, avatar }, taken);
        // On the first call all three placeholders have just been marked for deletion; on later
        // calls the pointers are null already.
        m_athlete_placeholder_label = nullptr;
        m_athlete_placeholder_row = nullptr;
        m_avatar_placeholder = nullptr;
        for (QWidget* widget : { label, row }) {
            if (widget) {
                m_athlete_column_layout->addWidget(widget);
                widget->show();
            }
        }
        if (avatar) {
            // The size is imposed here and is not undone when the avatar goes back to its page.
            avatar->setFixedSize(44, 44);
            if (!m_avatar_filter)
                m_avatar_filter = new AvatarFilter(this);
            // Removing before installing keeps a single registration when the same avatar is
            // mounted again, so one press is not handled twice. remount() takes the filter off
            // avatars that are sent away.
            avatar->removeEventFilter(m_avatar_filter);
            avatar->installEventFilter(m_avatar_filter);
            m_athlete_row->addWidget(avatar, 0, Qt::AlignVCenter);
            avatar->show();
        }
        // Added after the avatar, so the picture stands to the left, and the stretch of 1 gives
        // the column the remaining width.
        m_athlete_row->addWidget(m_athlete_column, 1, Qt::AlignVCenter);
        m_athlete_slot->show();
    });
}

// ---- The athlete's calendar tools ----------------------------------------------------------------------

bool HeaderWidget::tools_can_open() const
{
    // The cheap test goes first: without a project neither the document nor the credentials are
    // looked at.
    if (project_json().path().isEmpty())
        return false;
    const QString athlete_id = extract_project_athlete_id(*project_json().as_dict());
    if (athlete_id.isEmpty())
        return false;
    // Looked up on each call and not remembered, so a changed project or changed credentials count
    // at the next hover or press.
    const IntervalsCredentials credentials = resolve_intervals_credentials_for_athlete_id(athlete_id);
    // Either kind of credential is enough; the dialog receives both.
    return !is_blank_text(credentials.api_key) || !is_blank_text(credentials.oauth_access_token);
}

void HeaderWidget::open_intervals_tools()
{
    try {
        // Held until the method ends. The id and the plan's UID are copied out as strings, so the
        // dialog does not depend on the document staying as it is.
        const JsonPtr doc = project_json().as_dict();
        const QString athlete_id = extract_project_athlete_id(*doc);
        const QString plan_uid = plan_uid_of(object_member(*doc, "plan"));
        const IntervalsCredentials credentials = resolve_intervals_credentials_for_athlete_id(athlete_id);
        const Json cfg = load_app_config();
        QString display_name;
        // The roster's name goes first, then the name of the user's own linked account if the ids
        // match. Otherwise the dialog gets an empty name.
        if (const Json* entry = find_roster_entry(cfg, athlete_id))
            display_name = member_qtext(*entry, "name");
        else if (linked_own_athlete_id(cfg) == athlete_id)
            display_name = member_qtext(*find_object(cfg, "intervals"), "athlete_name");
        ManagedAthleteIntervalsToolsDialog dialog(
            this, m_i18n, athlete_id, credentials.api_key, credentials.oauth_access_token, display_name, plan_uid);
        exec_dialog(dialog);
    } catch (const std::exception& e) {
        const QString err = QString::fromUtf8(e.what());
        run_guarded("header: tools failure box", [&] {
            QMessageBox box(QMessageBox::Warning,
                t(m_i18n, QStringLiteral("dialogs.error.title"), QStringLiteral("Error")),
                t(m_i18n, QStringLiteral("dialogs.intervals_tools_open_failed_fmt"),
                    QStringLiteral("Intervals tools could not be opened: {err}"), { { QStringLiteral("err"), err } }),
                QMessageBox::Ok, this);
            // The message contains an error text from elsewhere, and plain text keeps Qt from
            // reading parts of it as markup.
            box.setTextFormat(Qt::PlainText);
            exec_dialog(box);
        });
    }
}

// ---- Meta edit -----------------------------------------------------------------------------------------

namespace {

// A race slot as the editor opens it: `plan.<lower>`, else `plan.<upper>`, objects only (a copy).
Json race_slot(const Json& plan, std::string_view lower, std::string_view upper)
{
    // A slot that is no object is skipped, so a null under the lower-case key does not hide a race
    // under the upper-case one.
    for (std::string_view key : { lower, upper })
        if (const Json* race = object_member(plan, key))
            return *race;
    // An empty object and not null, so that reading members and writing the edited ones need no
    // special case for a new race.
    return Json::object();
}

// A race slot without a single member that is not blank.
bool holds_nothing(const Json& race)
{
    // True for a race without members as well, since all_of() holds on an empty range. A single
    // filled member, such as a name, makes it false.
    return std::all_of(race.begin(), race.end(), [](const Json& value) { return is_blank(value); });
}

std::optional<bool> active_flag(const Json& race)
{
    const Json* value = find_member(race, "active");
    // Three answers: true, false, or unknown if the member is missing or no boolean. A stored
    // "yes" is therefore unknown and not true.
    if (value && value->is_boolean())
        return value->get<bool>();
    return std::nullopt;
}

// The race slot written back: the slot as it was opened with the edited name, date, goal and switch, and its
// type and priority when it has none.
Json edited_race(Json race, const Json& values, const char* prefix, bool active, const char* type, int priority)
{
    // The prefix selects the dialog's fields: "event_b" leads to "event_b_name", "event_b_date"
    // and "event_b_notes". at() throws on a missing key instead of writing an empty value.
    const std::string p(prefix);
    race["name"] = values.at(p + "_name");
    race["date"] = values.at(p + "_date");
    race["goal"] = values.at(p + "_notes");
    race["active"] = active;
    // Filled in only when the member is absent; a type or priority that is already there is kept,
    // whatever its value. Other members of the slot pass through untouched, since `race` is a full
    // copy.
    if (!race.contains("type"))
        race["type"] = type;
    if (!race.contains("priority"))
        race["priority"] = priority;
    // The editor reads "goal" and falls back to "notes". Now that the text is stored as the goal,
    // an old "notes" left behind would come back once the goal is cleared.
    race.erase("notes");
    return race;
}

} // namespace

void HeaderWidget::edit_meta()
{
    run_guarded("header: meta edit", [this] {
        // The button is disabled without a project, but the method checks for itself as well,
        // because the code below writes to the document.
        if (project_json().path().isEmpty()) {
            QMessageBox box(QMessageBox::Information,
                t(m_i18n, QStringLiteral("dialogs.no_project.title"), QStringLiteral("No project")),
                t(m_i18n, QStringLiteral("dialogs.no_project.body"), QStringLiteral("Please open a project first.")),
                QMessageBox::Ok, this);
            exec_dialog(box);
            return;
        }

        // Copies: the modal run may change the document, so nothing here points into it across the dialog.
        Json plan = Json::object();
        Json athlete = Json::object();
        std::array<Json, 3> races;
        {
            // Held only inside this block, so the reference to the document is released before the
            // dialog runs.
            const JsonPtr doc = project_json().as_dict();
            if (const Json* p = object_member(*doc, "plan"))
                plan = *p;
            if (const Json* a = object_member(*doc, "athlete"))
                athlete = *a;
            // The index stands for the slot from here on: 0 is A, 1 is B and 2 is C, and the
            // pointer arrays below use the same order.
            races = { race_slot(plan, "event_a", "event_A"), race_slot(plan, "event_b", "event_B"),
                race_slot(plan, "event_c", "event_C") };
            // Older plans keep one race under `event` (in the plan, else at the top): it fills an empty A slot.
            // Binding gives every plan an A slot holding a blank `ai_comment`; that slot counts as empty too,
            // or the older race would be dropped below without ever being shown.
            const Json* older = object_member(plan, "event");
            if (!older)
                older = object_member(*doc, "event");
            // The older race fills only an A slot without contents; once that slot has a name, for
            // example, it wins and the older race is not shown.
            if (older && holds_nothing(races[0]))
                races[0] = *older;
        }

        PlanMetaEditOptions options;
        options.plan_start_date = first_set_text(plan, { "start_date", "plan_start_date" });
        options.plan_end_date = first_set_text(plan, { "end_date", "plan_end_date" });
        options.plan_notes = first_set_text(plan, { "notes", "plan_notes" });
        options.training_days = first_set_text(plan, { "training_days" });
        // Plans without training days of their own take the athlete's. On saving, the text is
        // written to both, so the two agree afterwards.
        if (options.training_days.isEmpty())
            options.training_days = first_set_text(athlete, { "training_days" });
        std::array<QString*, 3> names = { &options.event_a_name, &options.event_b_name, &options.event_c_name };
        std::array<QString*, 3> dates = { &options.event_a_date, &options.event_b_date, &options.event_c_date };
        std::array<QString*, 3> notes = { &options.event_a_notes, &options.event_b_notes, &options.event_c_notes };
        // The three arrays point at the option fields, so one loop fills all the slots. The text
        // field takes the goal and, if that is not set, the older notes.
        for (std::size_t i = 0; i < races.size(); ++i) {
            *names[i] = member_qtext(races[i], "name");
            *dates[i] = member_qtext(races[i], "date");
            *notes[i] = first_set_text(races[i], { "goal", "notes" });
        }
        // Only B and C have a switch; A is written back as active below.
        options.event_b_active = active_flag(races[1]);
        options.event_c_active = active_flag(races[2]);

        PlanMetaEditDialog dialog(m_i18n, options, this);
        // Any other outcome ends here, before the code below writes a single value.
        if (exec_dialog(dialog) != QDialog::Accepted)
            return;

        // The dialog has stored its settings tab (the colours are in the document's plan now): start from the
        // document as it stands after it.
        const Json values = dialog.values();
        const JsonPtr doc = project_json().as_dict();
        const Json* plan_after = object_member(*doc, "plan");
        // Starts from the whole plan, so members the editor does not know about survive the write.
        Json new_plan = plan_after ? *plan_after : Json::object();
        const Json* athlete_after = object_member(*doc, "athlete");
        Json new_athlete = athlete_after ? *athlete_after : Json::object();

        new_plan["start_date"] = values.at("start_date");
        new_plan["end_date"] = values.at("end_date");
        new_plan["notes"] = values.at("notes");
        new_plan["training_days"] = values.at("training_days");
        // These names have to go, because the readers fall back to them: if the user clears
        // "start_date" and an old "plan_start_date" stays, the old date would show again.
        for (const char* key : { "plan_start_date", "plan_end_date", "plan_notes", "plan_for", "plan_info", "plan_goal",
                 "for", "info", "goal" })
            new_plan.erase(key);
        // Slot A is always active. The letters and numbers are defaults for slots that have no
        // type or priority yet.
        new_plan["event_a"] = edited_race(races[0], values, "event_a", true, "A", 1);
        new_plan["event_b"] = edited_race(races[1], values, "event_b", values.at("event_b_active").get<bool>(), "B", 2);
        new_plan["event_c"] = edited_race(races[2], values, "event_c", values.at("event_c_active").get<bool>(), "C", 3);
        // The slots now live under the lower-case keys alone. A remaining "event" would be offered
        // again as the A race as soon as that slot is emptied.
        for (const char* key : { "event_A", "event_B", "event_C", "event" })
            new_plan.erase(key);
        // Written only if something differs, so confirming without a change leaves the plan alone.
        // `plan_after` points into `doc`, which is still held here.
        if (!plan_after || *plan_after != new_plan)
            project_json().set("plan", std::move(new_plan));

        new_athlete["training_days"] = values.at("training_days");
        // Compared and written separately from the plan, so a change to a race does not rewrite
        // the athlete as well.
        if (!athlete_after || *athlete_after != new_athlete)
            project_json().set("athlete", std::move(new_athlete));

        // The header is brought up to date before the signal goes out, so its receivers find it
        // showing the new values. The signal is sent for an accepted dialog even if nothing
        // differed.
        reload_from_project();
        emit plan_meta_changed();
    });
}

// ---- Language --------------------------------------------------------------------------------------------

void HeaderWidget::retranslate()
{
    // Covers only the texts that the reload below does not set; the title, the edit tooltip, the
    // UID and the meta line follow there.
    run_guarded("header: texts", [this] {
        m_btn_plan->setText(t(m_i18n, QStringLiteral("nav.trainingplan"), QStringLiteral("Training plan")));
        m_btn_coach->setText(t(m_i18n, QStringLiteral("nav.coaching"), QStringLiteral("Coaching")));
        m_btn_athlete->setText(t(m_i18n, QStringLiteral("nav.athlete"), QStringLiteral("Athlete")));
        m_btn_upload->setText(t(m_i18n, QStringLiteral("header.upload"), QStringLiteral("Upload to Intervals")));
        m_chk_upload_wipe->setText(
            t(m_i18n, QStringLiteral("upload.wipe"), QStringLiteral("lösche bestehende Trainings")));
        m_btn_upload_cancel->setText(t(m_i18n, QStringLiteral("upload.cancel"), QStringLiteral("Cancel")));
        m_uid_chip->setToolTip(t(m_i18n, QStringLiteral("header.plan_uid.copy"), QStringLiteral("UID kopieren")));
    });
    run_guarded("header: history chips", [this] {
        // The text for no export goes in first and stays only without a history; with one,
        // update_history_chips() replaces it straight away.
        m_last_export_chip->setText(
            t(m_i18n, QStringLiteral("header.last_export"), QStringLiteral("Last export: \u2014")));
        if (m_history)
            update_history_chips();
        else
            m_version_chip->setText(t(m_i18n, QStringLiteral("header.version"), QStringLiteral("Plan version: v0")));
    });
    // Dates and chip texts are made from translated templates, so they are rebuilt from the
    // document instead of being translated in place.
    reload_from_project();
    // The new texts have other widths, so the shared limit is measured again once the event loop
    // has run.
    QTimer::singleShot(0, this, [this] { sync_upload_button_width(); });
}

} // namespace bm

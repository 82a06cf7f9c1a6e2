#include "gui/kit/kit_helpers.h"

#include "core/base/app_logger.h"
#include "core/base/i18n.h"
#include "gui/kit/app_style.h"
#include "gui/kit/brindlemar_assets.h"
#include "gui/kit/window_services.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFrame>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QStyle>
#include <QSvgRenderer>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <future>
#include <mutex>

namespace bm {

namespace {

bool matches_card_surface(const QObject* w)
{
    const QString name = w->objectName();
    if (name == QLatin1String("Header") || name == QLatin1String("Card"))
        return true;
    const QVariant panel = w->property("panel");
    if (!panel.isValid())
        return false;
    // The panels set the text "true"; any non-empty text or true value counts as set.
    if (panel.typeId() == QMetaType::QString)
        return !panel.toString().isEmpty();
    return panel.toBool();
}

void repolish(QWidget* w)
{
    try {
        QStyle* style = w->style();
        style->unpolish(w);
        style->polish(w);
        w->update();
    } catch (...) {
        // A widget whose style cannot be refreshed keeps its look until its next polish.
    }
}

// Keeps a framed text area's `focused` property in step with its editor's focus; never consumes an event.
class FocusSyncFilter : public QObject {
public:
    FocusSyncFilter(QFrame* frame)
        : QObject(frame)
        , m_frame(frame)
    {
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::FocusIn || type == QEvent::FocusOut) {
            m_frame->setProperty("focused", type == QEvent::FocusIn);
            repolish(m_frame);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QFrame* m_frame;
};

constexpr auto BLINK_TIMER_NAME = "_blink_timer";
constexpr int BLINK_INTERVAL_MS = 320;

// The exact signatures a window's toast operation may have, richest first.
bool call_show_toast(QObject* target, const QString& text, int timeout_ms, const QString& kind)
{
    if (!target || !has_invokable(target, "show_toast"))
        return false;
    const QMetaObject* meta = target->metaObject();
    if (meta->indexOfMethod("show_toast(QString,int,QString)") >= 0)
        return QMetaObject::invokeMethod(target, "show_toast", Qt::DirectConnection, Q_ARG(QString, text),
            Q_ARG(int, timeout_ms), Q_ARG(QString, kind));
    if (meta->indexOfMethod("show_toast(QString,int)") >= 0)
        return QMetaObject::invokeMethod(
            target, "show_toast", Qt::DirectConnection, Q_ARG(QString, text), Q_ARG(int, timeout_ms));
    return false;
}

} // namespace

QString outer_fill_token(const QWidget* widget, OuterFillRule rule) noexcept
{
    try {
        for (const QObject* cur = widget ? widget->parent() : nullptr; cur; cur = cur->parent()) {
            if (rule == OuterFillRule::Chip) {
                const QString variant = cur->property("variant").toString();
                if (variant == QLatin1String("nutritionDayHeader"))
                    return QStringLiteral("NUTRITION_DAY_HEADER_BG");
                if (variant == QLatin1String("nutritionDayCard"))
                    return QStringLiteral("CARD_BG");
            }
            if (matches_card_surface(cur))
                return QStringLiteral("CARD_BG");
        }
    } catch (...) {
    }
    return QStringLiteral("PAGE_BG");
}

QColor kit_color(const QString& token)
{
    QString light;
    for (const ThemeToken& t : theme_tokens(QStringLiteral("light")))
        if (t.name == token)
            light = QString(t.value);
    return QColor(theme_token(token, light));
}

QFrame* wrap_text_area(QWidget* editor, const QMargins& padding)
{
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("TextAreaFrame"));
    frame->setAttribute(Qt::WA_StyledBackground, true);
    frame->setAutoFillBackground(false);
    frame->setProperty("focused", false);

    auto* filter = new FocusSyncFilter(frame);
    editor->installEventFilter(filter);
    frame->setProperty("_bm_focus_sync", QVariant::fromValue<QObject*>(filter));

    if (auto* editor_frame = qobject_cast<QFrame*>(editor))
        editor_frame->setFrameShape(QFrame::NoFrame);

    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(padding);
    layout->setSpacing(0);
    layout->addWidget(editor);
    return frame;
}

void set_button_blinking(QWidget* button, bool enabled)
{
    if (!button)
        return;
    auto* timer = button->findChild<QTimer*>(QLatin1String(BLINK_TIMER_NAME), Qt::FindDirectChildrenOnly);
    if (enabled) {
        if (!timer) {
            timer = new QTimer(button);
            timer->setObjectName(QLatin1String(BLINK_TIMER_NAME));
            timer->setInterval(BLINK_INTERVAL_MS);
            QObject::connect(timer, &QTimer::timeout, button, [button] {
                button->setProperty("blinkAlt", !button->property("blinkAlt").toBool());
                repolish(button);
            });
        }
        button->setProperty("blinkOn", true);
        button->setProperty("blinkAlt", false);
        repolish(button);
        timer->start();
        return;
    }
    if (timer)
        timer->stop();
    button->setProperty("blinkOn", false);
    button->setProperty("blinkAlt", false);
    repolish(button);
}

void clipboard_set_text(const QString& text) { QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard); }

QString clipboard_get_text() noexcept
{
    try {
        QClipboard* clipboard = QGuiApplication::clipboard();
        return clipboard ? clipboard->text(QClipboard::Clipboard) : QString();
    } catch (...) {
        return {};
    }
}

namespace {

OpenUrlHook& open_url_hook()
{
    static OpenUrlHook hook;
    return hook;
}

// The window a toast about `origin` goes to: its own, else the active one, else any shown window that
// offers toasts (a test or a start without focus has no active window).
// A dialog hands the toast on to the window it belongs to.
QWidget* toast_window(QWidget* origin)
{
    QWidget* start = origin ? origin->window() : QApplication::activeWindow();
    if (auto* host = qobject_cast<QWidget*>(find_service_host(start, "show_toast")))
        return host;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && has_invokable(top, "show_toast"))
            return top;
    return nullptr;
}

void report_open_failure(const QUrl& url, QWidget* origin)
{
    QWidget* window = toast_window(origin);
    I18n* i18n = nullptr;
    if (QObject* host = find_service_host(window, "i18n"))
        QMetaObject::invokeMethod(host, "i18n", Qt::DirectConnection, Q_RETURN_ARG(bm::I18n*, i18n));
    const QString shown = url.isLocalFile() ? QDir::toNativeSeparators(url.toLocalFile()) : url.toString();
    try_show_toast(window,
        t(i18n, QStringLiteral("toast.open_url_failed"),
            QStringLiteral("Nothing on this computer could open {url}. Copy the address and open it yourself."),
            { { QStringLiteral("url"), shown } }),
        10000, QStringLiteral("error"));
}

} // namespace

void set_open_url_hook(OpenUrlHook hook) { open_url_hook() = std::move(hook); }

bool open_external_url(const QUrl& url, QWidget* origin) noexcept
{
    try {
        const QCoreApplication* app = QCoreApplication::instance();
        if (!app || QThread::currentThread() != app->thread()) {
            log_message(QStringLiteral("[open-url] refused: not on the GUI thread"), LogLevel::Warning);
            return false;
        }
        const QString scheme = url.scheme().toLower();
        const bool web = scheme == u"http" || scheme == u"https";
        if (!url.isValid() || !(web || (scheme == u"file" && url.isLocalFile())) || (web && url.host().isEmpty())) {
            // The address may carry a query worth keeping out of the log: only its scheme is named.
            log_message(
                QStringLiteral("[open-url] refused an address with scheme '%1'").arg(scheme), LogLevel::Warning);
            return false;
        }
        const bool opened = open_url_hook() ? open_url_hook()(url) : QDesktopServices::openUrl(url);
        if (!opened) {
            log_message(
                QStringLiteral("[open-url] the desktop did not open a %1 address").arg(scheme), LogLevel::Warning);
            // Callers that say the failure in their own words pass no origin: one failure, one toast.
            if (origin)
                report_open_failure(url, origin);
        }
        return opened;
    } catch (...) {
        return false;
    }
}

bool open_external_url(const QString& address, QWidget* origin) noexcept
{
    try {
        const QString text = py_strip(address);
        if (text.isEmpty())
            return false;
        if (QDir::isAbsolutePath(text))
            return open_external_url(QUrl::fromLocalFile(text), origin);
        return open_external_url(QUrl(text, QUrl::StrictMode), origin);
    } catch (...) {
        return false;
    }
}

void try_show_toast(QWidget* widget, const QString& text, int timeout_ms, const QString& kind) noexcept
{
    try {
        const QString message = py_strip(text);
        if (message.isEmpty())
            return;
        QWidget* top = widget ? widget->window() : nullptr;
        bool shown = false;
        try {
            shown = call_show_toast(top, message, timeout_ms, kind);
        } catch (...) {
            shown = false;
        }
        if (!shown)
            call_show_toast(QApplication::activeWindow(), message, timeout_ms, kind);
    } catch (...) {
        // A toast that cannot be shown is dropped.
    }
}

QImage action_icon_image(const QString& kind, const QColor& color)
{
    QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color);
    pen.setWidthF(2.0);
    pen.setStyle(Qt::SolidLine);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    auto line = [&p](qreal x1, qreal y1, qreal x2, qreal y2) { p.drawLine(QPointF(x1, y1), QPointF(x2, y2)); };

    if (kind == QLatin1String("send")) {
        line(5, 15, 15, 5);
        line(11, 5, 15, 5);
        line(15, 5, 15, 9);
    } else if (kind == QLatin1String("receive")) {
        line(15, 5, 5, 15);
        line(9, 15, 5, 15);
        line(5, 15, 5, 11);
    } else if (kind == QLatin1String("export")) {
        p.drawRoundedRect(QRectF(4.5, 8.5, 11, 7.5), 2, 2);
        line(10, 13, 10, 4);
        line(7, 7, 10, 4);
        line(13, 7, 10, 4);
    } else if (kind == QLatin1String("json")) {
        QFont font(QStringLiteral("Segoe UI"), 10);
        font.setBold(true);
        p.setFont(font);
        p.drawText(QRectF(0, 0, 20, 20), Qt::AlignCenter, QStringLiteral("{}"));
    } else if (kind == QLatin1String("menu")) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        constexpr qreal d = 2.8;
        for (qreal cy : { 6.0, 10.0, 14.0 })
            p.drawEllipse(QRectF(9, cy - d / 2, d, d));
    } else if (kind == QLatin1String("edit")) {
        line(6, 14, 14, 6);
        line(7.5, 15.5, 15.5, 7.5);
        line(5, 15, 7.5, 17.5);
        line(6, 14, 8, 16);
        line(14, 6, 16.5, 4.5);
        line(15.5, 7.5, 17.5, 5.5);
        line(5, 16.5, 15, 16.5);
    } else {
        p.drawEllipse(QRectF(9, 9, 2, 2));
    }
    p.end();
    return image;
}

qreal primary_screen_dpr() noexcept
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal ratio = screen ? screen->devicePixelRatio() : 0.0;
    return ratio > 0 ? ratio : 1.0;
}

int device_pixel_side(int size, qreal dpr) noexcept { return std::max(1, int(std::nearbyint(qreal(size) * dpr))); }

namespace {

// What the kit drew or loaded from the assets, for the life of the application object: the same icon is asked
// for by many widgets of the first window, and again at every theme switch. Keyed by the absolute path (and
// size, tint and ratio); dropped when the asset base moves and when the application object goes, before the
// pixmaps would outlive it.
struct AssetCaches {
    std::mutex mutex;
    quint64 generation = 0;
    const QCoreApplication* app = nullptr;
    QHash<QString, QPixmap> drawings;
    QHash<QString, QIcon> icons;
    // Icon files whose images a worker is decoding (prefetch_asset_file_icon), by path.
    QHash<QString, std::shared_future<QList<QImage>>> decoding;

    void clear()
    {
        drawings.clear();
        icons.clear();
        decoding.clear();
    }
};

constexpr qsizetype MAX_CACHED_DRAWINGS = 512;

AssetCaches& asset_caches()
{
    static AssetCaches caches;
    return caches;
}

void clear_asset_caches()
{
    AssetCaches& caches = asset_caches();
    const std::lock_guard lock(caches.mutex);
    caches.clear();
}

// The caches' lock taken, and the caches emptied first if the asset base moved or the application object
// changed since they were filled.
std::unique_lock<std::mutex> current_asset_caches(AssetCaches*& out)
{
    AssetCaches& caches = asset_caches();
    std::unique_lock lock(caches.mutex);
    const quint64 generation = asset_base_generation();
    const QCoreApplication* app = QCoreApplication::instance();
    if (caches.generation != generation || caches.app != app) {
        caches.clear();
        caches.generation = generation;
        if (app && caches.app != app)
            qAddPostRoutine(clear_asset_caches);
        caches.app = app;
    }
    out = &caches;
    return lock;
}

QString drawing_key(const QString& path, int width, int height, const QColor& tint, qreal ratio)
{
    return path + QLatin1Char('|') + QString::number(width) + QLatin1Char('x') + QString::number(height)
        + QLatin1Char('|') + (tint.isValid() ? QString::number(tint.rgba(), 16) : QStringLiteral("-"))
        + QLatin1Char('|') + QString::number(ratio);
}

// The SVG asset drawn over a transparent pixmap of `width` x `height` device pixels, marked with `ratio`.
QPixmap draw_svg_device(const QByteArray& svg, int width, int height, const QColor& tint, qreal ratio)
{
    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        return {};
    QPixmap pixmap(width, height);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    renderer.render(&painter, QRectF(0, 0, width, height));
    if (tint.isValid()) {
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(QRect(0, 0, width, height), tint);
    }
    painter.end();
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

// The drawing from the cache, else drawn and kept; pixmaps exist only with the application object.
QPixmap render_svg_device(const QString& rel_path, int width, int height, const QColor& tint, qreal ratio)
{
    // Reading first keeps the renderer from logging a warning for every missing file.
    const QByteArray svg = asset_bytes(rel_path);
    if (svg.isEmpty())
        return {};
    const QString key = drawing_key(asset_path(rel_path), width, height, tint, ratio);
    AssetCaches* caches = nullptr;
    {
        const auto lock = current_asset_caches(caches);
        if (const auto it = caches->drawings.constFind(key); it != caches->drawings.constEnd())
            return *it;
    }
    QPixmap pixmap = draw_svg_device(svg, width, height, tint, ratio);
    if (pixmap.isNull() || !QCoreApplication::instance())
        return pixmap;
    const auto lock = current_asset_caches(caches);
    if (caches->drawings.size() >= MAX_CACHED_DRAWINGS)
        caches->drawings.clear();
    caches->drawings.insert(key, pixmap);
    return pixmap;
}

// The images an icon made from the file at `path` holds: every image of the file, except that of a Windows icon
// file only the deepest image of each size counts, as QIcon takes them.
QList<QImage> icon_file_images(const QString& path)
{
    QImageReader reader(path);
    const bool windows_icon = reader.format() == "ico";
    QList<QImage> images;
    for (bool more = true; more;) {
        const QImage image = reader.read();
        if (!image.size().isValid())
            break;
        more = reader.jumpToNextImage();
        const auto same_size
            = std::find_if(images.begin(), images.end(), [&](const QImage& i) { return i.size() == image.size(); });
        if (!windows_icon || same_size == images.end())
            images.append(image);
        else if (image.depth() > same_size->depth())
            *same_size = image;
    }
    return images;
}

// The file's icon: from the images a worker decoded when it was asked ahead, else read here.
QIcon load_file_icon(const QString& path, std::shared_future<QList<QImage>> decoded)
{
    if (!decoded.valid())
        return QIcon(path);
    QIcon icon;
    for (const QImage& image : decoded.get())
        icon.addPixmap(QPixmap::fromImage(image));
    return icon;
}

} // namespace

void clear_asset_icon_caches() { clear_asset_caches(); }

void prefetch_asset_file_icon(const QString& rel_path) noexcept
{
    try {
        const QString path = asset_path(rel_path);
        // A drawing is no picture to decode: QIcon draws it at each size asked for.
        const QString suffix = QFileInfo(path).suffix().toLower();
        if (suffix == u"svg" || suffix == u"svgz" || !QCoreApplication::instance() || !QFileInfo::exists(path))
            return;
        AssetCaches* caches = nullptr;
        const auto lock = current_asset_caches(caches);
        if (caches->icons.contains(path) || caches->decoding.contains(path))
            return;
        caches->decoding.insert(path, std::async(std::launch::async, icon_file_images, path).share());
    } catch (...) {
        // asset_file_icon reads the file itself.
    }
}

QIcon asset_file_icon(const QString& rel_path) noexcept
{
    try {
        const QString path = asset_path(rel_path);
        AssetCaches* caches = nullptr;
        std::shared_future<QList<QImage>> decoded;
        {
            const auto lock = current_asset_caches(caches);
            if (const auto it = caches->icons.constFind(path); it != caches->icons.constEnd())
                return *it;
            decoded = caches->decoding.take(path);
        }
        if (!QFileInfo::exists(path))
            return {};
        const QIcon icon = load_file_icon(path, std::move(decoded));
        if (icon.isNull() || !QCoreApplication::instance())
            return icon;
        const auto lock = current_asset_caches(caches);
        caches->icons.insert(path, icon);
        return icon;
    } catch (...) {
        return {};
    }
}

QPixmap render_svg_asset(const QString& rel_path, int size, const QColor& tint, qreal dpr) noexcept
{
    try {
        const qreal ratio = dpr > 0 ? dpr : primary_screen_dpr();
        const int side = device_pixel_side(size, ratio);
        return render_svg_device(rel_path, side, side, tint, ratio);
    } catch (...) {
        return {};
    }
}

QPixmap render_svg_asset(const QString& rel_path, const QSize& size, const QColor& tint, qreal dpr) noexcept
{
    try {
        if (size.isEmpty())
            return {};
        const qreal ratio = dpr > 0 ? dpr : primary_screen_dpr();
        return render_svg_device(
            rel_path, device_pixel_side(size.width(), ratio), device_pixel_side(size.height(), ratio), tint, ratio);
    } catch (...) {
        return {};
    }
}

namespace {

// Keeps a button's tinted icon in the current theme's colour; lives as the button's child.
class TintedIconKeeper : public QObject {
public:
    TintedIconKeeper(QAbstractButton* button, QString rel_path, int size, std::function<QColor()> tint)
        : QObject(button)
        , m_button(button)
        , m_rel_path(std::move(rel_path))
        , m_size(size)
        , m_tint(std::move(tint))
    {
        setObjectName(QStringLiteral("bm_tinted_icon"));
        button->installEventFilter(this);
        apply();
    }

    void apply()
    {
        const QPixmap pixmap = render_svg_asset(m_rel_path, m_size, m_tint ? m_tint() : QColor());
        m_button->setIcon(pixmap.isNull() ? QIcon(asset_path(m_rel_path)) : QIcon(pixmap));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_button && event->type() == QEvent::StyleChange) {
            try {
                apply();
            } catch (...) {
                // The button keeps the icon it had.
            }
        }
        return false;
    }

private:
    QAbstractButton* m_button;
    QString m_rel_path;
    int m_size;
    std::function<QColor()> m_tint;
};

} // namespace

void set_theme_tinted_icon(
    QAbstractButton* button, const QString& rel_path, int size, std::function<QColor()> tint) noexcept
{
    try {
        if (!button)
            return;
        delete button->findChild<QObject*>(QStringLiteral("bm_tinted_icon"), Qt::FindDirectChildrenOnly);
        new TintedIconKeeper(button, rel_path, size, std::move(tint));
    } catch (...) {
        // The button keeps the icon it had.
    }
}

QColor action_icon_color()
{
    const QColor color(theme_token(QStringLiteral("TEXT"), QString(ICON_COLOR)));
    return color.isValid() ? color : QColor(ICON_COLOR);
}

QIcon make_action_icon(const QString& kind, const QColor& color)
{
    return QIcon(QPixmap::fromImage(action_icon_image(kind, color)));
}

} // namespace bm

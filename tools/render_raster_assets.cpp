// Renders the raster images of assets/ from the drawings in tools/asset_sources/.
//
// clang-format off
// Build and run from the repository root:
//   g++ -std=c++20 -fPIC tools/render_raster_assets.cpp $(pkg-config --cflags --libs Qt6Gui Qt6Svg) -o /tmp/render_raster_assets
//   QT_QPA_PLATFORM=offscreen /tmp/render_raster_assets tools/asset_sources assets
// clang-format on
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>

#include <cstdio>
#include <vector>

namespace {

// Gives a null image when the drawing cannot be loaded, which callers detect with isNull().
QImage render(const QString& svg_path, QSize size)
{
    QSvgRenderer renderer(svg_path);
    if (!renderer.isValid())
        return {};
    // A default-constructed QSize counts as empty, so passing {} selects the drawing's own size.
    if (size.isEmpty())
        size = renderer.defaultSize();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialized pixels. Without this fill, areas the drawing leaves uncovered
    // would show garbage.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return image;
}

QByteArray png_bytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// An icon file whose entries are PNG images (readable by every current platform and by Qt's icon reader).
bool write_ico(const QString& path, const std::vector<QImage>& images)
{
    // All images are encoded before anything is written, because the directory at the front of the
    // file needs each entry's byte size and offset.
    std::vector<QByteArray> entries;
    for (const QImage& image : images)
        entries.push_back(png_bytes(image));
    QByteArray out;
    // Icon files store their numbers in little-endian order, so both helpers convert first and the
    // output is the same on any host.
    auto put16 = [&out](quint16 v) {
        const quint16 le = qToLittleEndian(v);
        out.append(reinterpret_cast<const char*>(&le), 2);
    };
    auto put32 = [&out](quint32 v) {
        const quint32 le = qToLittleEndian(v);
        out.append(reinterpret_cast<const char*>(&le), 4);
    };
    // The header is a reserved 0, type 1 for icons, and the image count.
    put16(0);
    put16(1);
    put16(quint16(images.size()));
    // Image data starts after the 6-byte header and one 16-byte directory entry per image. For the
    // seven sizes main passes, that is 6 + 16 * 7 = 118.
    quint32 offset = 6 + 16 * quint32(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        const int w = images[i].width();
        const int h = images[i].height();
        // Width and height have one byte each, and the format writes 256 as 0.
        out.append(char(w >= 256 ? 0 : w));
        out.append(char(h >= 256 ? 0 : h));
        out.append(char(0));
        out.append(char(0));
        put16(1);
        put16(32);
        put32(quint32(entries[i].size()));
        put32(offset);
        // The next image begins where this one ends, so the data must be appended below in the
        // same order as the directory.
        offset += quint32(entries[i].size());
    }
    for (const QByteArray& entry : entries)
        out.append(entry);
    QFile file(path);
    // A short write counts as failure, not only a file that cannot be opened.
    return file.open(QIODevice::WriteOnly) && file.write(out) == out.size();
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: render_raster_assets SOURCE_DIR ASSETS_DIR\n");
        return 2;
    }
    const QDir sources(QString::fromLocal8Bit(argv[1]));
    const QDir assets(QString::fromLocal8Bit(argv[2]));
    int failures = 0;
    const QStringList names = sources.entryList({ QStringLiteral("*.svg") }, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        // Drops the ".svg" suffix, so "logo.svg" becomes "logo.png". The drawing named app is left
        // out here because it becomes the icon below.
        const QString base = name.chopped(4);
        if (base == QLatin1String("app"))
            continue;
        const QImage image = render(sources.filePath(name), {});
        // A drawing that fails is counted and the loop goes on, so one run names every failing
        // file.
        if (image.isNull() || !image.save(assets.filePath(base + QStringLiteral(".png")), "PNG")) {
            std::fprintf(stderr, "failed: %s\n", qPrintable(name));
            ++failures;
        }
    }
    std::vector<QImage> icons;
    for (int size : { 16, 24, 32, 48, 64, 128, 256 })
        icons.push_back(render(sources.filePath(QStringLiteral("app.svg")), { size, size }));
    // All sizes come from the same drawing and render gives up only on an unloadable file, so the
    // first image answers for the rest. A null one keeps write_ico from touching app.ico.
    if (icons.front().isNull() || !write_ico(assets.filePath(QStringLiteral("app.ico")), icons)) {
        std::fprintf(stderr, "failed: app.ico\n");
        ++failures;
    }
    return failures ? 1 : 0;
}

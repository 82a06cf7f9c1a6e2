// Pixel probes for tests that check what a widget painted.
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>

#include <algorithm>
#include <cstdlib>

namespace bm::test {

// The pixel farthest from the colour at `background_at`: the strongest part of a thin drawing (a text's ink).
inline QColor strongest_pixel(const QImage& image, QPoint background_at)
{
    const QColor bg = image.pixelColor(background_at);
    QColor best = bg;
    int best_distance = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int d
                = std::abs(c.red() - bg.red()) + std::abs(c.green() - bg.green()) + std::abs(c.blue() - bg.blue());
            if (d > best_distance) {
                best_distance = d;
                best = c;
            }
        }
    return best;
}

// The greatest lightness among the opaque pixels of a picture (an icon's ink on a transparent ground).
inline int lightest_opaque(const QImage& image)
{
    int lightest = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() > 200)
                lightest = std::max(lightest, image.pixelColor(x, y).lightness());
    return lightest;
}

} // namespace bm::test

#pragma once
// Checks a copy made for the screen against the plain mean of the block of page pixels under each
// of its pixels, on black-and-white pages with ink of every density.

#include <QImage>
#include <QList>
#include <QSize>
#include <QtGlobal>
#include <cmath>

// A black-and-white page (0 white, 1 black) with blank bands, sparse specks, text-like bars and
// solid areas.
inline QImage inkedPage(const QSize &size, quint32 seed)
{
    QImage page(size, QImage::Format_Mono);
    page.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    page.fill(0);
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            seed = seed * 1103515245u + 12345u;
            const int density = (y / 40) % 4 == 0 ? 0 : (x / 100) % 5 * 25; // percent
            if (int((seed >> 16) % 100) < density)
                page.setPixel(x, y, 1);
        }
    return page;
}

// The largest difference between `copy` and the mean grey of the block of `page` under each of
// its pixels (blocks of whole pixels starting at i / scale).
inline int worstBlockError(const QImage &page, const QImage &copy, qreal scale)
{
    const auto starts = [scale](int n, int out) {
        QList<int> s;
        for (int i = 0; i < out; ++i)
            s << qMin(n - 1, int(i / scale));
        s << n;
        return s;
    };
    const QList<int> xs = starts(page.width(), copy.width());
    const QList<int> ys = starts(page.height(), copy.height());
    int worst = 0;
    for (int oy = 0; oy < copy.height(); ++oy)
        for (int ox = 0; ox < copy.width(); ++ox) {
            const int x0 = xs[ox], x1 = qMax(x0 + 1, xs[ox + 1]);
            const int y0 = ys[oy], y1 = qMax(y0 + 1, ys[oy + 1]);
            double sum = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    sum += qGray(page.pixel(x, y));
            const double mean = sum / ((x1 - x0) * (y1 - y0));
            worst = qMax(worst, qAbs(qGray(copy.pixel(ox, oy)) - int(std::lround(mean))));
        }
    return worst;
}

#include "BlockMeans.h"
#include "PageEdits.h"

#include <QPainter>
#include <QTest>
#include <QTransform>

// The edits the viewer makes, against the plain pixel-by-pixel result: black-and-white pages are
// turned and made grey from their bits (also under the sanitizers).
class TestPageEdits : public QObject
{
    Q_OBJECT

    static QImage page(const QString &kind, const QSize &size)
    {
        QImage p = inkedPage(size, 777);
        p.setDotsPerMeterX(11811); // 300 dpi across, 200 dpi down: a turn swaps them
        p.setDotsPerMeterY(7874);
        if (kind == QLatin1String("mono, 0 black"))
            p.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        else if (kind == QLatin1String("mono lsb"))
            p = p.convertToFormat(QImage::Format_MonoLSB);
        else if (kind == QLatin1String("grey"))
            p = p.convertToFormat(QImage::Format_Grayscale8);
        return p;
    }

    // Where pixel (x, y) of `image` lands when it is turned a quarter.
    static QPoint turned(const QImage &image, int x, int y, bool clockwise)
    {
        return clockwise ? QPoint(image.height() - 1 - y, x) : QPoint(y, image.width() - 1 - x);
    }

private slots:
    void rotated90_everyPixelInItsPlace_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QSize>("size");
        // Sides that end inside a byte, shorter than a byte, and whole bytes.
        QTest::newRow("black and white") << "mono" << QSize(203, 149);
        QTest::newRow("black and white, index 0 black") << "mono, 0 black" << QSize(203, 149);
        QTest::newRow("black and white, least significant bit first") << "mono lsb" << QSize(77, 130);
        QTest::newRow("black and white, whole bytes") << "mono" << QSize(64, 40);
        QTest::newRow("black and white, narrower than a byte") << "mono" << QSize(5, 3);
        QTest::newRow("black and white, one row") << "mono" << QSize(19, 1);
        QTest::newRow("grey") << "grey" << QSize(61, 33);
    }
    void rotated90_everyPixelInItsPlace()
    {
        QFETCH(QString, kind);
        QFETCH(QSize, size);
        const QImage in = page(kind, size);
        for (bool clockwise : {true, false}) {
            const QImage out = PageEdits::rotated90(in, clockwise);
            QCOMPARE(out.format(), in.format());
            QCOMPARE(out.size(), size.transposed());
            QCOMPARE(out.colorTable(), in.colorTable());
            QCOMPARE(out.dotsPerMeterX(), in.dotsPerMeterY());
            QCOMPARE(out.dotsPerMeterY(), in.dotsPerMeterX());
            for (int y = 0; y < in.height(); ++y)
                for (int x = 0; x < in.width(); ++x) {
                    const QPoint at = turned(in, x, y, clockwise);
                    if (out.pixel(at) != in.pixel(x, y))
                        QFAIL(qPrintable(QStringLiteral("%1: pixel %2,%3").arg(clockwise).arg(x).arg(y)));
                }
            // Four quarter turns give the page back.
            QImage back = in;
            for (int n = 0; n < 4; ++n)
                back = PageEdits::rotated90(back, clockwise);
            QCOMPARE(back, in);
        }
    }

    // A black-and-white page turned by degrees stays black and white, each pixel the page pixel
    // under its centre as Qt's painter draws it without smoothing, the corners white.
    void rotatedDegrees_blackAndWhite_asPaintedWithoutSmoothing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("degrees");
        QTest::newRow("3 degrees") << "mono" << 3;
        QTest::newRow("-2 degrees, index 0 black") << "mono, 0 black" << -2;
        QTest::newRow("17 degrees, least significant bit first") << "mono lsb" << 17;
        QTest::newRow("45 degrees") << "mono" << 45;
        QTest::newRow("a quarter") << "mono" << 90;
        QTest::newRow("-135 degrees") << "mono" << -135;
    }
    void rotatedDegrees_blackAndWhite_asPaintedWithoutSmoothing()
    {
        QFETCH(QString, kind);
        QFETCH(int, degrees);
        const QImage in = page(kind, QSize(403, 299));
        const QImage out = PageEdits::rotatedDegrees(in, degrees);
        QCOMPARE(out.format(), in.format());
        QCOMPARE(out.colorTable(), in.colorTable());
        QCOMPARE(out.dotsPerMeterX(), in.dotsPerMeterX());
        // What the painter draws into a white full-colour page.
        const QTransform turn = QTransform().rotate(-degrees);
        const QRect bounds = turn.mapRect(QRectF(in.rect())).toAlignedRect();
        QCOMPARE(out.size(), bounds.size());
        QImage painted(bounds.size(), QImage::Format_RGB32);
        painted.fill(Qt::white);
        {
            QPainter p(&painted);
            p.translate(-bounds.topLeft());
            p.setTransform(turn, true);
            p.drawImage(0, 0, in.convertToFormat(QImage::Format_RGB32));
        }
        // Where a pixel centre falls on a page pixel's edge, rounding may pick either neighbour.
        int differing = 0;
        for (int y = 0; y < out.height(); ++y)
            for (int x = 0; x < out.width(); ++x)
                differing += qGray(out.pixel(x, y)) != qGray(painted.pixel(x, y));
        QVERIFY2(differing <= out.width() * out.height() / 200, qPrintable(QString::number(differing)));
        QCOMPARE(qGray(out.pixel(0, 0)), 255);
        QCOMPARE(qGray(out.pixel(out.width() - 1, out.height() - 1)), 255);
        if (degrees == 90)
            QCOMPARE(out, PageEdits::rotated90(in, false).copy(QRect(QPoint(0, 0), out.size())));
    }

    void toGrey_sameAsThePixels_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QSize>("size");
        QTest::newRow("black and white") << "mono" << QSize(203, 149);
        QTest::newRow("black and white, index 0 black") << "mono, 0 black" << QSize(203, 9);
        QTest::newRow("black and white, least significant bit first") << "mono lsb" << QSize(77, 13);
        QTest::newRow("black and white, narrower than a byte") << "mono" << QSize(5, 3);
    }
    void toGrey_sameAsThePixels()
    {
        QFETCH(QString, kind);
        QFETCH(QSize, size);
        const QImage in = page(kind, size);
        const QImage grey = PageEdits::toGrey(in);
        QCOMPARE(grey.format(), QImage::Format_Grayscale8);
        QCOMPARE(grey.size(), in.size());
        QCOMPARE(grey.dotsPerMeterX(), in.dotsPerMeterX());
        QCOMPARE(grey.dotsPerMeterY(), in.dotsPerMeterY());
        QCOMPARE(grey, in.convertToFormat(QImage::Format_Grayscale8));
    }
};

QTEST_GUILESS_MAIN(TestPageEdits)
#include "tst_pageedits.moc"

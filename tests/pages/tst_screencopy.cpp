#include "BlockMeans.h"
#include "PageImageIO.h"
#include "ScreenCopy.h"

#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

// The copies of a page made for the screen, apart from the viewer: the byte-level reductions are
// checked here against the plain mean of each block (also under the sanitizers).
class TestScreenCopy : public QObject
{
    Q_OBJECT

private slots:
    void reduced_meanOfEachBlock_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<qreal>("scale");
        // Widths that end inside a byte and a word, scales that give blocks of one to fourteen.
        QTest::newRow("black and white, a third") << "mono" << QSize(1001, 703) << 0.334;
        QTest::newRow("black and white, index 0 black") << "mono, 0 black" << QSize(1001, 703) << 0.334;
        QTest::newRow("black and white, 7 %") << "mono" << QSize(997, 401) << 0.07;
        QTest::newRow("black and white, 61 %") << "mono" << QSize(1003, 211) << 0.61;
        QTest::newRow("black and white, 65 pixels wide") << "mono" << QSize(65, 90) << 0.5;
        QTest::newRow("grey") << "grey" << QSize(601, 333) << 0.3;
        QTest::newRow("colour") << "colour" << QSize(601, 333) << 0.41;
    }
    void reduced_meanOfEachBlock()
    {
        QFETCH(QString, kind);
        QFETCH(QSize, size);
        QFETCH(qreal, scale);
        QImage page = inkedPage(size, 4242);
        if (kind == QLatin1String("mono, 0 black")) {
            page.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        } else if (kind == QLatin1String("grey")) {
            page = page.convertToFormat(QImage::Format_Grayscale8);
            for (int y = 0; y < page.height(); ++y)
                page.scanLine(y)[y % page.width()] = uchar(y * 7);
        } else if (kind == QLatin1String("colour")) {
            page = page.convertToFormat(QImage::Format_RGB32);
            for (int y = 0; y < page.height(); ++y)
                page.setPixel(y % page.width(), y, qRgb(y % 256, 128, 255 - y % 256));
        }
        const QImage copy = ScreenCopy::reducedForScreen(page, scale);
        QCOMPARE(copy.size(), ScreenCopy::reducedSize(page.size(), scale));
        const int worst = worstBlockError(page, copy, scale);
        QVERIFY2(worst <= 1, qPrintable(QString::number(worst)));
    }

    // Nothing to reduce: a copy is only made smaller than the page.
    void reduced_noCopyAtOrAboveFullSize()
    {
        const QImage page = inkedPage(QSize(300, 200), 1);
        QVERIFY(ScreenCopy::reducedForScreen(page, 1.0).isNull());
        QVERIFY(ScreenCopy::reducedForScreen(page, 2.0).isNull());
        QVERIFY(ScreenCopy::reducedForScreen(page, 0).isNull());
        QVERIFY(ScreenCopy::reducedForScreen(QImage(), 0.5).isNull());
    }

    // A stored black-and-white TIFF page reduced while it decodes (on a second thread from its
    // rows; with no thread free, from the runs of a fax-coded page or the rows of others on the
    // decoding thread; told by bands, on both decoding threads band by band) gives the copy of
    // the whole page.
    void whileDecoding_sameAsFromWholePage_data()
    {
        QTest::addColumn<int>("compression");
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<bool>("threadFree");
        QTest::addColumn<bool>("bands");
        const int g4 = int(PageImageIO::TiffCompression::Group4);
        const int none = int(PageImageIO::TiffCompression::None);
        QTest::newRow("group 4, a quarter") << g4 << 0.25 << true << false;
        QTest::newRow("group 4, 61 %") << g4 << 0.61 << true << false;
        QTest::newRow("uncompressed, a quarter") << none << 0.25 << true << false;
        QTest::newRow("group 4, a quarter, no thread free") << g4 << 0.25 << false << false;
        QTest::newRow("group 4, 61 %, no thread free") << g4 << 0.61 << false << false;
        QTest::newRow("uncompressed, no thread free") << none << 0.25 << false << false;
        // Blocks of three rows, two, and one or two: some reach across the edge of a strip.
        QTest::newRow("group 4 by bands, a third") << g4 << 0.34 << true << true;
        QTest::newRow("group 4 by bands, 61 %") << g4 << 0.61 << true << true;
        QTest::newRow("group 4 by bands, a quarter") << g4 << 0.25 << true << true;
        QTest::newRow("uncompressed by bands, a third") << none << 0.34 << true << true;
        QTest::newRow("group 4 by bands, no thread free") << g4 << 0.34 << false << true;
    }
    void whileDecoding_sameAsFromWholePage()
    {
        QFETCH(int, compression);
        QFETCH(qreal, scale);
        QFETCH(bool, threadFree);
        QFETCH(bool, bands);
        // Every thread of the pool kept busy until the read is over.
        QSemaphore release;
        QSemaphore started;
        const int threads = QThreadPool::globalInstance()->maxThreadCount();
        if (!threadFree) {
            for (int i = 0; i < threads; ++i)
                QThreadPool::globalInstance()->start([&] {
                    started.release();
                    release.acquire();
                });
            started.acquire(threads);
        }
        const auto freeThreads = qScopeGuard([&] {
            if (!threadFree)
                release.release(threads);
            QThreadPool::globalInstance()->waitForDone();
        });
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QImage page = inkedPage(QSize(2001, 1403), 777);
        const QString file = dir.filePath(QStringLiteral("page.tif"));
        PageImageIO::writeTiff(page, file, PageImageIO::TiffCompression(compression));
        ScreenCopy::BandedReduction banded([scale](const QSize &) { return scale; });
        const QImage read = PageImageIO::readImage(
            file, {}, [&banded](const QImage &image, int rows) { banded.onRows(image, rows); },
            [&banded](const QSize &size, int row, const uint32_t *runs, int count) {
                banded.onRuns(size, row, runs, count);
            },
            bands ? PageImageIO::BandDecoded([&banded](const QImage &image, int first, int count) {
                banded.onBand(image, first, count);
            })
                  : PageImageIO::BandDecoded());
        QCOMPARE(read, page);
        const QImage copy = banded.result();
        QVERIFY(!copy.isNull());
        QCOMPARE(banded.scale(), scale);
        QCOMPARE(copy, ScreenCopy::reducedForScreen(read, scale));
    }
};

QTEST_GUILESS_MAIN(TestScreenCopy)
#include "tst_screencopy.moc"

#include "Database.h"
#include "Globals.h"
#include "Logging.h"
#include "OutputFixture.h"
#include "PageImageIO.h"
#include "PageOutput.h"
#include "TestGui.h"
#include "TestSupport.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPdfWriter>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QTemporaryDir>

using PageImageIO::OutputFormat;

Q_DECLARE_METATYPE(PageImageIO::OutputFormat)

namespace
{

int activityCount(int key)
{
    return sqlCount(
        QStringLiteral("t_kayit"),
        QStringLiteral("evrakid=%1 and islemid=4 and kullaniciid=%2").arg(key).arg(CurrentUser.kid));
}

// Bounding box of the dark pixels of a greyscale rendering.
QRect darkBox(const QImage &image)
{
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    int left = grey.width(), top = grey.height(), right = -1, bottom = -1;
    for (int y = 0; y < grey.height(); ++y) {
        const uchar *line = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x) {
            if (line[x] < 128) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

} // namespace

class TestPageOutput : public QObject
{
    Q_OBJECT

    TestServer m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
    const QImage m_page = pageImage(QSize(320, 450), QColor(200, 120, 40));

    QString path(const QString &name) const { return m_dir->filePath(name); }
    QStringList twoPageFiles()
    {
        const QString a = path(QStringLiteral("_1.jpg")), b = path(QStringLiteral("_2.tif"));
        PageImageIO::writeStoredPage(pageImage(QSize(300, 420), Qt::white), a, PageImageIO::StoredJpeg);
        PageImageIO::writeStoredPage(pageImage(QSize(420, 300), Qt::lightGray), b,
                                     PageImageIO::SinglePageTiff);
        return {a, b};
    }
    int previewPages(QPrintPreviewDialog *preview)
    {
        auto *widget = preview->findChild<QPrintPreviewWidget *>();
        return widget ? widget->pageCount() : -1;
    }

private slots:
    void initTestCase()
    {
        initProgramValues();
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        QVERIFY(connectTo(m_server));
        failOnDbError([] { CurrentUser.kid = addUser(QStringLiteral("cemil"), QStringLiteral("p"), {}); });
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        failOnDbError([] { Db::exec(QStringLiteral("delete from t_kayit")); });
    }

    void writesEachFormat_data()
    {
        QTest::addColumn<OutputFormat>("format");
        QTest::addColumn<QString>("chosen");  // what the user typed in the dialog
        QTest::addColumn<QString>("written"); // the file that must appear
        QTest::addColumn<QString>("filter");
        QTest::newRow("jpg") << OutputFormat::Jpg << "sayfa"
                             << "sayfa.jpg"
                             << "JPG Dosyası (*.jpg)";
        QTest::newRow("png") << OutputFormat::Png << "sayfa.png"
                             << "sayfa.png"
                             << "PNG Dosyası (*.png)";
        QTest::newRow("bmp") << OutputFormat::Bmp << "sayfa"
                             << "sayfa.bmp"
                             << "BMP Dosyası (*.bmp)";
        QTest::newRow("gif") << OutputFormat::Gif << "sayfa"
                             << "sayfa.gif"
                             << "GIF Dosyası (*.gif)";
        QTest::newRow("tif") << OutputFormat::Tif << "Şubat çıktısı"
                             << "Şubat çıktısı.tif"
                             << "TIF Dosyası (*.tif)";
    }

    void writesEachFormat()
    {
        QFETCH(OutputFormat, format);
        QFETCH(QString, chosen);
        QFETCH(QString, written);
        QFETCH(QString, filter);
        const int key = -4321; // a new document's temporary key
        OutputPrompts prompts;
        prompts.path = path(chosen);

        std::optional<QImage> shown;
        failOnDbError([&] { shown = PageOutput::saveDisplayedPage(nullptr, m_page, format, key); });
        QVERIFY(shown.has_value());

        QCOMPARE(prompts.prompts.size(), 1);
        QCOMPARE(prompts.prompts.first().kind, Prompts::Kind::SaveFile);
        QCOMPARE(prompts.prompts.first().caption, QStringLiteral("Dosyaya Kaydet"));
        QCOMPARE(prompts.prompts.first().text, filter);
        const QString file = path(written);
        QVERIFY2(QFileInfo::exists(file), qPrintable(file));
        QCOMPARE(activityCount(key), 1);

        if (format == OutputFormat::Tif) {
            const TiffTags tags = tiffTagsOf(file);
            QCOMPARE(tags.pages, 1);
            QCOMPARE(tags.bits.first(), uint16_t(1));
            QCOMPARE(tags.samples.first(), uint16_t(1));
            QCOMPARE(tags.compression.first(), uint16_t(COMPRESSION_CCITTFAX4));
            QCOMPARE(tags.sizes.first(), m_page.size());
            // The viewer is handed the black-and-white image that was written.
            QCOMPARE(shown->format(), QImage::Format_Mono);
        } else {
            // Told apart by content, not by the name.
            const QString suffix = QFileInfo(written).suffix();
            QCOMPARE(QString::fromLatin1(QImageReader::imageFormat(file)),
                     suffix == QLatin1String("jpg") ? QStringLiteral("jpeg") : suffix);
            QImageReader reader(file);
            const QImage back = reader.read();
            QVERIFY2(!back.isNull(), qPrintable(reader.errorString()));
            QCOMPARE(back.size(), m_page.size());
            // The page's colour survives (GIF through its palette, JPEG within its loss).
            const QColor c = back.pixelColor(10, 10);
            QVERIFY2(qAbs(c.red() - 200) < 16 && qAbs(c.green() - 120) < 16 && qAbs(c.blue() - 40) < 16,
                     qPrintable(c.name()));
            QCOMPARE(shown->size(), m_page.size());
        }
    }

    void cancelledOrDeclinedWritesNothing_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<bool>("replace");
        QTest::addColumn<bool>("writes");
        QTest::newRow("dialog cancelled") << false << true << true << false;
        QTest::newRow("existing file, replace refused") << true << false << false << false;
        QTest::newRow("existing file, replace accepted") << true << false << true << true;
    }

    void cancelledOrDeclinedWritesNothing()
    {
        QFETCH(bool, exists);
        QFETCH(bool, cancel);
        QFETCH(bool, replace);
        QFETCH(bool, writes);
        const QString file = path(QStringLiteral("eski.png"));
        if (exists) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("eski içerik");
        }
        OutputPrompts prompts;
        prompts.path = file;
        prompts.cancelFiles = cancel;
        prompts.yes = replace;

        std::optional<QImage> shown;
        failOnDbError([&] { shown = PageOutput::saveDisplayedPage(nullptr, m_page, OutputFormat::Png, 12); });

        QCOMPARE(shown.has_value(), writes);
        QCOMPARE(activityCount(12), writes ? 1 : 0);
        const auto questions = prompts.ofKind(Prompts::Kind::Question);
        QCOMPARE(questions.size(), exists ? 1 : 0);
        if (exists)
            QCOMPARE(questions.first().text,
                     QStringLiteral("\"eski.png\" dosyası zaten var. Üzerine yazılsın mı?"));
        QImage back(file);
        QCOMPARE(!back.isNull(), writes);
        QCOMPARE(QFileInfo::exists(file), exists || writes);
    }

    void failedWriteRecordsNoActivity()
    {
        OutputPrompts prompts;
        prompts.path = path(QStringLiteral("yok/olmayan/klasor/sayfa.jpg"));
        QVERIFY_THROWS_EXCEPTION(PageImageError,
                                 PageOutput::saveDisplayedPage(nullptr, m_page, OutputFormat::Jpg, 55));
        QCOMPARE(activityCount(55), 0);
    }

    void nothingDisplayedAsksNothing()
    {
        OutputPrompts prompts;
        prompts.path = path(QStringLiteral("bos.jpg"));
        QVERIFY(!PageOutput::saveDisplayedPage(nullptr, QImage(), OutputFormat::Jpg, 56).has_value());
        QVERIFY(prompts.prompts.isEmpty());
        QCOMPARE(activityCount(56), 0);
    }

    void viewerCopyReplacesTheOldOne()
    {
        const QString copy = PageOutput::viewerCopyPath();
        QCOMPARE(copy, Program.AppDataDir + QStringLiteral("ackydt.jpg"));
        {
            QFile stale(copy);
            QVERIFY(stale.open(QIODevice::WriteOnly));
            stale.write("önceki sayfa");
        }
        QCOMPARE(PageOutput::writeViewerCopy(m_page), copy);
        QCOMPARE(QImageReader::imageFormat(copy), QByteArray("jpeg"));
        QCOMPARE(QImage(copy).size(), m_page.size());
    }

    // A copy that cannot be written leaves the previous one in place: files are replaced in
    // one step, never deleted first.
    void failedViewerCopyKeepsTheOldOne()
    {
        const QString copy = PageOutput::viewerCopyPath();
        {
            QFile stale(copy);
            QVERIFY(stale.open(QIODevice::WriteOnly | QIODevice::Truncate));
            stale.write("önceki sayfa");
        }
        // JPEG cannot hold a page wider than 65,535 pixels: the write fails after the old copy
        // would have been removed.
        QImage tooWide(70000, 1, QImage::Format_RGB32);
        tooWide.fill(Qt::white);
        QVERIFY_THROWS_EXCEPTION(PageImageError, PageOutput::writeViewerCopy(tooWide));
        QFile kept(copy);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("önceki sayfa"));
    }

    // One page per image, inside 10 mm margins, scaled to fit with the aspect ratio kept.
    void renderedPageKeepsMarginsAndAspect_data()
    {
        QTest::addColumn<QSize>("imageSize");
        QTest::addColumn<bool>("fillsWidth");
        QTest::newRow("wide") << QSize(400, 200) << true;
        QTest::newRow("tall") << QSize(100, 1000) << false;
    }

    void renderedPageKeepsMarginsAndAspect()
    {
        QFETCH(QSize, imageSize);
        QFETCH(bool, fillsWidth);
        QImage black(imageSize, QImage::Format_RGB32);
        black.fill(Qt::black);
        const QString pdf = path(QStringLiteral("kenar.pdf"));
        {
            QPdfWriter writer(pdf);
            writer.setPageSize(QPageSize(QPageSize::A4));
            PageOutput::renderPages(writer, {black});
        }
        QCOMPARE(pdfInfoOf(pdf).value(QStringLiteral("Pages")), QStringLiteral("1"));
        QProcess raster;
        raster.start(QStringLiteral("pdftoppm"),
                     {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-png"),
                      QStringLiteral("-singlefile"), pdf, path(QStringLiteral("kenar"))});
        QVERIFY(raster.waitForFinished(60000));
        const QImage page(path(QStringLiteral("kenar.png")));
        QVERIFY(!page.isNull());
        QCOMPARE(page.size(), QSize(595, 842)); // A4 at 72 dpi
        const QRect box = darkBox(page);
        const double margin = 10.0 / 25.4 * 72.0; // 28.3 points
        const double innerW = 595 - 2 * margin, innerH = 842 - 2 * margin;
        const double scale = std::min(innerW / imageSize.width(), innerH / imageSize.height());
        const double w = imageSize.width() * scale, h = imageSize.height() * scale;
        auto near = [](double a, double b) { return qAbs(a - b) <= 2.0; };
        QVERIFY2(near(box.width(), w) && near(box.height(), h),
                 qPrintable(
                     QStringLiteral("%1x%2 against %3x%4").arg(box.width()).arg(box.height()).arg(w).arg(h)));
        if (fillsWidth)
            QVERIFY2(near(box.left(), margin) && near(595 - box.right() - 1, margin),
                     qPrintable(QString::number(box.left())));
        else
            QVERIFY2(near(box.top(), margin) && near(842 - box.bottom() - 1, margin),
                     qPrintable(QString::number(box.top())));
        // Centred inside the margins.
        QVERIFY(near(box.center().x(), 595 / 2.0) && near(box.center().y(), 842 / 2.0));
    }

    void printingTwoPagesTwiceGivesTwoPagesEachTime()
    {
        const QStringList pages = twoPageFiles();
        for (int run = 0; run < 2; ++run) {
            QPrintPreviewDialog *preview = PageOutput::openPrintPreview(nullptr, pages);
            QVERIFY(preview);
            QVERIFY(!preview->isModal());
            QTRY_COMPARE(previewPages(preview), 2);
            QPointer<QPrintPreviewDialog> guard(preview);
            preview->close();
            QTRY_VERIFY(guard.isNull()); // freed with its pages
        }
    }

    void pdfFromPreviewCarriesAuthorAndOnePagePerImage()
    {
        const QStringList pages = twoPageFiles();
        QPrintPreviewDialog *preview = PageOutput::openPrintPreview(nullptr, pages);
        QVERIFY(preview);
        auto *action = preview->findChild<QAction *>(QStringLiteral("actPdf"));
        QVERIFY(action);
        OutputPrompts prompts;
        for (int run = 0; run < 2; ++run) {
            const QString pdf = path(QStringLiteral("belge%1").arg(run));
            prompts.path = pdf;
            action->trigger();
            const auto info = pdfInfoOf(pdf + QStringLiteral(".pdf"));
            QVERIFY2(!info.contains(QStringLiteral("stderr")),
                     qPrintable(info.value(QStringLiteral("stderr"))));
            QCOMPARE(info.value(QStringLiteral("Pages")), QStringLiteral("2"));
            QCOMPARE(info.value(QStringLiteral("Author")),
                     QStringLiteral("Kardela 2.0 - Zoriv Ovavo Otomasyonu"));
            QVERIFY(info.contains(QStringLiteral("Creator")));
            QCOMPARE(info.value(QStringLiteral("Creator")), QString());
            QCOMPARE(info.value(QStringLiteral("Title")), QString());
            QCOMPARE(info.value(QStringLiteral("Subject")), QString());
        }
        QCOMPARE(prompts.ofKind(Prompts::Kind::SaveFile).first().text, QStringLiteral("PDF Dosyası (*.pdf)"));
        preview->close();
    }

    void pageSpoiledWhilePreviewOpen_warnsInsteadOfThrowing()
    {
        const QStringList pages = twoPageFiles();
        QPrintPreviewDialog *preview = PageOutput::openPrintPreview(nullptr, pages);
        QVERIFY(preview);
        QTRY_COMPARE(previewPages(preview), 2);
        // The second page's file turns unreadable after the preview was opened.
        QFile spoiled(pages.at(1));
        QVERIFY(spoiled.open(QIODevice::WriteOnly | QIODevice::Truncate));
        spoiled.write("not an image at all");
        spoiled.close();
        OutputPrompts prompts;
        auto *widget = preview->findChild<QPrintPreviewWidget *>();
        QVERIFY(widget);
        widget->updatePreview();
        QCOMPARE(prompts.ofKind(Prompts::Kind::Warning).size(), 1);
        QVERIFY2(prompts.ofKind(Prompts::Kind::Warning).first().text.contains(QStringLiteral("_2.tif")),
                 qPrintable(prompts.ofKind(Prompts::Kind::Warning).first().text));

        const QString pdf = path(QStringLiteral("bozuk.pdf"));
        prompts.path = pdf;
        auto *action = preview->findChild<QAction *>(QStringLiteral("actPdf"));
        QVERIFY(action);
        action->trigger();
        QCOMPARE(prompts.ofKind(Prompts::Kind::Warning).size(), 2);
        QVERIFY(prompts.ofKind(Prompts::Kind::Warning).last().text.contains(QStringLiteral("_2.tif")));
        QVERIFY(!QFileInfo::exists(pdf));
        preview->close();
    }

    void missingPageFileStopsPrintWithMessage()
    {
        QStringList pages = twoPageFiles();
        QVERIFY(QFile::remove(pages.at(1)));
        OutputPrompts prompts;
        QCOMPARE(PageOutput::openPrintPreview(nullptr, pages), nullptr);
        QCOMPARE(prompts.prompts.size(), 1);
        QCOMPARE(prompts.prompts.first().kind, Prompts::Kind::Warning);
        QVERIFY2(prompts.prompts.first().text.contains(QStringLiteral("_2.tif")),
                 qPrintable(prompts.prompts.first().text));
    }
};

KARDELA_TEST_MAIN(TestPageOutput)
#include "tst_pageoutput.moc"

/*
 * Runs OcrJob and PdfImportJob against small shell scripts placed in a temporary program folder
 * under the names ocr and convert. The tests check what the jobs hand over, what they read back
 * and what they report. Each test installs a script with installTool, starts a job, waits on its
 * signals through QSignalSpy, then inspects files in the data folder and the Records its error
 * recorder collected. Before every test, init makes a fresh data folder whose name holds a space
 * and both quote marks, clears the records and removes both tools, so a test that installs nothing
 * runs with no tool. initTestCase sets the program folder once for the whole run.
 */
#include "ExternalTool.h"
#include "Globals.h"
#include "Logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <tiffio.h>

namespace
{

// One error report as the recorder receives it. Equality compares all three fields, so whole lists
// can be checked with QCOMPARE.
struct Record {
    QString context, className, message;
    bool operator==(const Record &o) const
    {
        return context == o.context && className == o.className && message == o.message;
    }
};

// Gives QCOMPARE a readable "context - class: message" form when Records differ.
char *toString(const Record &r)
{
    return QTest::toString(r.context + " - " + r.className + ": " + r.message);
}

// Returns the whole file, or the text "<missing>" when it cannot be opened.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Returns false only when the file cannot be opened for writing.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(content);
    return true;
}

// A process counts as gone once it no longer exists or is only a zombie waiting to be reaped.
bool processGone(qint64 pid)
{
    // The state letter follows the parenthesised command name and one space. lastIndexOf finds the
    // last ')' because the name itself may hold one. For "812 (sleep) S 1", ')' is at index 10 and
    // index 12 holds S, so the process is not gone.
    const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat == "<missing>")
        return true;
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && stat.mid(close + 2, 1) == "Z";
}

} // namespace

// Lets QList<Record> serve as a data column.
Q_DECLARE_METATYPE(Record)

class TestExternalTool : public QObject
{
    Q_OBJECT

    QTemporaryDir m_programDir;
    // Recreated by every init; replacing the pointer deletes the previous folder.
    std::unique_ptr<QTemporaryDir> m_dataDir;
    QList<Record> m_records;

    ToolErrorRecorder recorder()
    {
        // The lambda captures this, so a job holding it must not outlive the test object. Each
        // call appends one Record.
        return [this](const QString &c, const QString &k, const QString &m) { m_records << Record{c, k, m}; };
    }

    // Installs a companion program as a shell script in the program folder.
    void installTool(const QString &name, const QByteArray &body, bool executable = true)
    {
        // The body follows a /bin/sh line. With executable false only owner read and write are
        // set, so starting the script fails.
        const QString file = Program.ProgramDir + name;
        QVERIFY(writeFile(file, "#!/bin/sh\n" + body));
        QFile::setPermissions(file, executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                               : QFile::ReadOwner | QFile::WriteOwner);
    }

    QImage page() const
    {
        // The width read back from the handed-over TIFF must be 60.
        QImage image(60, 40, QImage::Format_RGB32);
        image.fill(Qt::white);
        return image;
    }

private slots:
    void initTestCase() { Program.ProgramDir = m_programDir.path() + QLatin1Char('/'); }

    void init()
    {
        // A data folder whose name needs quoting, to show the arguments arrive whole.
        m_dataDir =
            std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/veri 'klasör\" XXXXXX"));
        QVERIFY(m_dataDir->isValid());
        Program.AppDataDir = m_dataDir->path() + QLatin1Char('/');
        m_records.clear();
        // With both tools removed, a test that installs none sees the tool missing.
        QFile::remove(Program.ProgramDir + QStringLiteral("ocr"));
        QFile::remove(Program.ProgramDir + QStringLiteral("convert"));
    }

    void ocr_readsCleanedTextOfItsOwnRun()
    {
        // The script gets the input TIFF as $1 and the output base as $2. It writes its arguments,
        // its working folder and a fixed two-line text beside that base.
        installTool(QStringLiteral("ocr"),
                    "printf '%s\\n' \"$@\" > \"$2.args\"\n"
                    "pwd > \"$2.cwd\"\n"
                    "printf 'Fatura No: 2023/105\\n\\t\\303\\207a\\304\\237r\\304\\261  \\n' > \"$2.txt\"\n");
        OcrJob job;
        job.setErrorRecorder(recorder());
        QSignalSpy done(&job, &OcrJob::recognized);
        // The name 57 becomes the base ocr_57 in the data folder, as the argument check below
        // confirms.
        job.start(page(), QStringLiteral("57"));
        QVERIFY(job.isRunning());
        QVERIFY(done.wait(10000));
        // The text comes back cleaned: colon and slash removed, the second line's leading tab and
        // trailing spaces trimmed, lines joined with CR LF.
        QCOMPARE(done.first().first().toString(), QStringLiteral("Fatura No 2023105\r\nÇağrı"));
        QVERIFY(m_records.isEmpty());

        const QString base = Program.AppDataDir + QStringLiteral("ocr_57");
        // Exactly two arguments, the input TIFF and the base without extension, each arriving
        // whole despite the space and quotes in the folder name.
        QCOMPARE(QString::fromUtf8(readAll(base + QStringLiteral(".args"))),
                 base + QStringLiteral(".tif\n") + base + QLatin1Char('\n'));
        // The tool runs in the program folder. Both sides get a trailing slash, and the expected
        // side is canonical.
        QCOMPARE(QString::fromUtf8(readAll(base + QStringLiteral(".cwd"))).trimmed() + QLatin1Char('/'),
                 QFileInfo(Program.ProgramDir).canonicalFilePath() + QLatin1Char('/'));
        // The page handed to the tool is a compressed TIFF of the page in grey levels.
        TIFF *tif = TIFFOpen(QFile::encodeName(base + QStringLiteral(".tif")).constData(), "r");
        QVERIFY(tif);
        // SamplesPerPixel is read with its default because the tag may be absent. LZW with one
        // sample is compressed grey.
        uint16_t compression = 0, samples = 0;
        uint32_t width = 0;
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFClose(tif);
        QCOMPARE(compression, uint16_t(COMPRESSION_LZW));
        QCOMPARE(samples, uint16_t(1));
        QCOMPARE(width, 60u);
    }

    // A large page goes to the tool as a small file: a black-and-white page in Group 4, a colour
    // page as compressed grey (not the 420 MB a raw 1200 dpi colour page would take).
    void ocr_inputCompressed_data()
    {
        // Both rows use an A4 page at 300 dpi; the format decides which compression is expected.
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("compression");
        QTest::newRow("black and white") << int(QImage::Format_Mono) << int(COMPRESSION_CCITTFAX4);
        QTest::newRow("colour") << int(QImage::Format_RGB32) << int(COMPRESSION_LZW);
    }
    void ocr_inputCompressed()
    {
        QFETCH(int, format);
        QFETCH(int, compression);
        installTool(QStringLiteral("ocr"), "echo metin > \"$2.txt\"\n");
        QImage big(2480, 3508, QImage::Format(format)); // A4 at 300 dpi
        // A mono image needs a colour table. Index 0 is white, so fill(0) gives a white page under
        // the black bar.
        if (big.format() == QImage::Format_Mono)
            big.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
        big.fill(0);
        {
            QPainter p(&big);
            p.fillRect(QRect(200, 200, 800, 60), Qt::black);
        }
        OcrJob job;
        job.setErrorRecorder(recorder());
        QSignalSpy done(&job, &OcrJob::recognized);
        job.start(big, QStringLiteral("buyuk"));
        QVERIFY(job.isRunning());
        QVERIFY(done.wait(30000));
        const QString input = OcrJob::inputPath(QStringLiteral("buyuk"));
        TIFF *tif = TIFFOpen(QFile::encodeName(input).constData(), "r");
        QVERIFY(tif);
        uint16_t used = 0;
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &used);
        TIFFClose(tif);
        QCOMPARE(int(used), compression);
        // The bound is 2480 × 3508 / 20 = 434992 bytes, a twentieth of the 8699840 bytes the page
        // takes at one byte per pixel.
        QVERIFY2(QFileInfo(input).size() < 2480 * 3508 / 20, qPrintable(QString::number(QFileInfo(input).size())));
    }

    // Cancelled while the page is still being written: no tool is started.
    void ocr_cancelledWhilePreparing()
    {
        // The script leaves a .ran marker if it ever starts.
        installTool(QStringLiteral("ocr"), "touch \"$2.ran\"\necho metin > \"$2.txt\"\n");
        OcrJob job;
        job.setErrorRecorder(recorder());
        QSignalSpy cancelled(&job, &OcrJob::cancelled);
        QSignalSpy done(&job, &OcrJob::recognized);
        job.start(page(), QStringLiteral("iptal"));
        job.cancel();
        QVERIFY(cancelled.wait(10000));
        QCOMPARE(done.size(), 0);
        QVERIFY(!job.isRunning());
        // The absent marker shows the tool never ran, while cancelled fired and recognized did
        // not.
        QVERIFY(!QFile::exists(OcrJob::outputBase(QStringLiteral("iptal")) + QStringLiteral(".ran")));
    }

    void ocr_failures_data()
    {
        QTest::addColumn<QString>("tool"); // "", "silent" (runs, writes nothing), "noexec"
        QTest::addColumn<QList<Record>>("records");
        // notStarted is recorded when the tool cannot be launched, noOutput whenever no text file
        // appears.
        const Record notStarted{"OCR", "TStartupInfo", "OCR modülü çalıştırılamadı"};
        const Record noOutput{"OCR", "TFileIO", "OCR döküm dosyası bulunamadı."};
        // A missing or non-executable tool gives both records in that order. A tool that runs
        // gives only noOutput, even when it exits 3 with a message.
        QTest::newRow("tool missing") << "" << QList<Record>{notStarted, noOutput};
        QTest::newRow("tool not executable") << "noexec" << QList<Record>{notStarted, noOutput};
        QTest::newRow("tool leaves no output") << "silent" << QList<Record>{noOutput};
        QTest::newRow("tool fails with a message") << "fails" << QList<Record>{noOutput};
    }
    void ocr_failures()
    {
        QFETCH(QString, tool);
        QFETCH(QList<Record>, records);
        if (tool == QLatin1String("silent"))
            installTool(QStringLiteral("ocr"), "exit 0\n");
        else if (tool == QLatin1String("noexec"))
            installTool(QStringLiteral("ocr"), "echo x > \"$2.txt\"\n", false);
        else if (tool == QLatin1String("fails"))
            installTool(QStringLiteral("ocr"), "echo 'okunamadi' >&2\nexit 3\n");
        // Text left by an earlier run under the same name is never taken for this page's text.
        QVERIFY(writeFile(Program.AppDataDir + QStringLiteral("ocr_.txt"), "eski metin"));
        OcrJob job;
        job.setErrorRecorder(recorder());
        QSignalSpy failed(&job, &OcrJob::failed);
        QSignalSpy recognized(&job, &OcrJob::recognized);
        // An empty name gives the base ocr_, the same as the stale ocr_.txt written above, which
        // must not be returned as text.
        job.start(page(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);
        // A failed run never passes for a page without text.
        QCOMPARE(recognized.size(), 0);
        QCOMPARE(m_records, records);
        // The input TIFF stays in the data folder after a failure.
        QVERIFY(QFile::exists(Program.AppDataDir + QStringLiteral("ocr_.tif")));
    }

    void ocr_emptyOutputIsAPageWithoutText()
    {
        // The script creates an empty text file. Unlike the silent tool, which leaves no file,
        // this is a success with empty text.
        installTool(QStringLiteral("ocr"), ": > \"$2.txt\"\n");
        OcrJob job;
        job.setErrorRecorder(recorder());
        QSignalSpy failed(&job, &OcrJob::failed);
        QSignalSpy recognized(&job, &OcrJob::recognized);
        job.start(page(), QStringLiteral("12"));
        QTRY_COMPARE_WITH_TIMEOUT(recognized.size(), 1, 10000);
        QCOMPARE(recognized.first().first().toString(), QString());
        QCOMPARE(failed.size(), 0);
        QVERIFY(m_records.isEmpty());
    }

    void ocr_hangingToolCancelled()
    {
        // The tool starts a helper and waits for it: cancelling must end both.
        installTool(QStringLiteral("ocr"), "sleep 600 &\necho $! > \"$2.child\"\nwait\n");
        OcrJob job;
        job.setErrorRecorder(recorder());
        QSignalSpy cancelled(&job, &OcrJob::cancelled);
        QSignalSpy recognized(&job, &OcrJob::recognized);
        job.start(page(), QStringLiteral("9"));
        // The script backgrounds sleep 600, writes its process id here and waits. The file is read
        // only once it ends with a newline, so a half-written number is never taken.
        const QString childFile = Program.AppDataDir + QStringLiteral("ocr_9.child");
        QTRY_VERIFY_WITH_TIMEOUT(readAll(childFile).endsWith('\n'), 10000);
        const qint64 child = readAll(childFile).trimmed().toLongLong();
        QVERIFY(child > 0);
        // The helper must be alive before cancelling, or the later check would prove nothing.
        QVERIFY(!processGone(child));
        job.cancel();
        QTRY_COMPARE_WITH_TIMEOUT(cancelled.size(), 1, 10000);
        QVERIFY(!job.isRunning());
        // After cancelled, the helper must disappear too.
        QTRY_VERIFY_WITH_TIMEOUT(processGone(child), 10000);
        QCOMPARE(recognized.size(), 0);
        QVERIFY(m_records.isEmpty());
    }

    void pdf_pagesListedInOrder_data()
    {
        // pagesInPdf is how many pages the fake converter makes. expected is the file names
        // returned in order, and truncated says whether the page limit is reported.
        QTest::addColumn<int>("pagesInPdf");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("truncated");
        QTest::newRow("one page") << 1 << QStringList{"pdf-4711.jpg"} << false;
        QTest::newRow("three pages") << 3 << QStringList{"pdf-4711-0.jpg", "pdf-4711-1.jpg", "pdf-4711-2.jpg"}
                                     << false;
        QStringList first101;
        for (int n = 0; n < 101; ++n)
            first101 << QStringLiteral("pdf-4711-%1.jpg").arg(n);
        // first101 is built in numeric order, so the job must order pages by number, not by name,
        // where -10 would sort before -2.
        QTest::newRow("101 pages, all taken") << 101 << first101 << false;
        QTest::newRow("150 pages, 101 taken") << 150 << first101 << true;
        QTest::newRow("no output") << 0 << QStringList{} << false;
    }
    void pdf_pagesListedInOrder()
    {
        QFETCH(int, pagesInPdf);
        QFETCH(QStringList, expected);
        QFETCH(bool, truncated);
        // Renders like the real converter: one page under the given name, several numbered.
        installTool(QStringLiteral("convert"),
                    "printf '%s\\n' \"$@\" > \"$PAGES_ARGS\"\n"
                    "out=\"$8\"; n=$PAGES\n"
                    "if [ \"$n\" -eq 1 ]; then echo p > \"$out\"; exit 0; fi\n"
                    "i=0; while [ $i -lt $n ]; do echo p > \"${out%.jpg}-$i.jpg\"; i=$((i+1)); done\n");
        // The script reads the page count from PAGES and writes its arguments to PAGES_ARGS. Its
        // eighth argument is the output name, and several pages are numbered from 0 after
        // stripping .jpg.
        qputenv("PAGES", QByteArray::number(pagesInPdf));
        const QString argsFile = Program.AppDataDir + QStringLiteral("args.txt");
        qputenv("PAGES_ARGS", QFile::encodeName(argsFile));
        // A name with a space and double quotes shows the path reaches the converter whole.
        const QString pdf = Program.AppDataDir + QStringLiteral("gelen \"fatura\".pdf");
        QVERIFY(writeFile(pdf, "%PDF-1.4"));

        PdfImportJob job;
        job.setErrorRecorder(recorder());
        QSignalSpy finished(&job, &PdfImportJob::finished);
        // The number -4711 gives the output name pdf-4711.jpg in the data folder.
        job.start(pdf, -4711);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        const PdfPages pages = finished.first().first().value<PdfPages>();
        QStringList names;
        for (const QString &f : pages.files)
            names << QFileInfo(f).fileName();
        QCOMPARE(names, expected);
        QCOMPARE(pages.truncated, truncated);
        QVERIFY(m_records.isEmpty());
        // The fixed options -quality 100, -density 200 and -pages 101 come first, then the PDF and
        // the output name: eight arguments in all.
        QCOMPARE(QString::fromUtf8(readAll(argsFile)), QStringLiteral("-quality\n100\n-density\n200\n-pages\n101\n") +
                                                           pdf + QLatin1Char('\n') + Program.AppDataDir +
                                                           QStringLiteral("pdf-4711.jpg\n"));
    }

    void pdf_oldPagesNeverTaken()
    {
        // An earlier import of the same document left five pages; other documents' pages stay.
        for (int n = 0; n < 5; ++n)
            QVERIFY(writeFile(PdfImportJob::pagePath(-4711, n), "old"));
        // Adds the single-page output of the same number, and pages of -471 and -47110, whose
        // names share a prefix with it.
        QVERIFY(writeFile(PdfImportJob::outputPath(-4711), "old"));
        QVERIFY(writeFile(PdfImportJob::pagePath(-471, 0), "other"));
        QVERIFY(writeFile(PdfImportJob::pagePath(-47110, 0), "other"));
        installTool(QStringLiteral("convert"),
                    "echo new > \"${8%.jpg}-0.jpg\"\necho new > \"${8%.jpg}-1.jpg\"\n");
        PdfImportJob job;
        job.setErrorRecorder(recorder());
        QSignalSpy finished(&job, &PdfImportJob::finished);
        job.start(Program.AppDataDir + QStringLiteral("a.pdf"), -4711);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        const PdfPages pages = finished.first().first().value<PdfPages>();
        // Only the two new pages come back, page 1 with new content. Leftover page 2 is removed,
        // and the other numbers' pages are kept.
        QCOMPARE(pages.files,
                 (QStringList{PdfImportJob::pagePath(-4711, 0), PdfImportJob::pagePath(-4711, 1)}));
        QCOMPARE(readAll(pages.files[1]), QByteArray("new\n"));
        QVERIFY(!QFile::exists(PdfImportJob::pagePath(-4711, 2)));
        QVERIFY(QFile::exists(PdfImportJob::pagePath(-471, 0)));
        QVERIFY(QFile::exists(PdfImportJob::pagePath(-47110, 0)));
    }

    void pdf_converterMissing()
    {
        // No convert is installed, and this old page must not be returned as the result.
        QVERIFY(writeFile(PdfImportJob::pagePath(12, 0), "old"));
        PdfImportJob job;
        job.setErrorRecorder(recorder());
        QSignalSpy finished(&job, &PdfImportJob::finished);
        job.start(Program.AppDataDir + QStringLiteral("a.pdf"), 12);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        QVERIFY(finished.first().first().value<PdfPages>().files.isEmpty());
        // A converter that cannot start gives no pages and exactly one record.
        QCOMPARE(m_records, (QList<Record>{{"PDF", "TStartupInfo", "PDF modülü çalıştırılamadı"}}));
    }

    void pdf_hangingConverterCancelled()
    {
        // The script writes page 0, then replaces itself with sleep, so the job sees one page and
        // a converter that never ends.
        installTool(QStringLiteral("convert"), "echo p > \"${8%.jpg}-0.jpg\"\nexec sleep 600\n");
        PdfImportJob job;
        job.setErrorRecorder(recorder());
        QSignalSpy cancelled(&job, &PdfImportJob::cancelled);
        QSignalSpy finished(&job, &PdfImportJob::finished);
        QSignalSpy progress(&job, &PdfImportJob::progressChanged);
        job.start(Program.AppDataDir + QStringLiteral("a.pdf"), 5);
        QTRY_COMPARE_WITH_TIMEOUT(progress.size(), 1, 10000);
        // The progress value is the number of pages found so far, here 1.
        QCOMPARE(progress.first().first().toInt(), 1);
        job.cancel();
        QTRY_COMPARE_WITH_TIMEOUT(cancelled.size(), 1, 10000);
        QCOMPARE(finished.size(), 0);
        // Half-rendered pages of a cancelled import are not left to be taken later.
        QVERIFY(!QFile::exists(PdfImportJob::pagePath(5, 0)));
        QVERIFY(m_records.isEmpty());
    }

    // What the converter says decides how its pages are taken: an error exit is a failed
    // import (the pages before it listed, the error recorded), the page limit and lowered
    // resolutions are passed on for the user.
    void pdf_converterOutcome_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<int>("files");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<bool>("truncated");
        QTest::addColumn<int>("notes");
        QTest::addColumn<QString>("recorded");
        // Each script writes pages 0 and 1 first, then ends as its row names.
        const QByteArray twoPages = "echo p > \"${8%.jpg}-0.jpg\"\necho p > \"${8%.jpg}-1.jpg\"\n";
        QTest::newRow("error after two pages")
            << twoPages + "echo 'convert: page 3 of x.pdf could not be rendered' >&2\nexit 1\n" << 2 << true
            << false << 0 << "convert: page 3 of x.pdf could not be rendered";
        // kill -9 $$ kills the script's own shell, which leaves no message, so the job records its
        // own text for an abnormal end.
        QTest::newRow("killed after two pages") << twoPages + "kill -9 $$\n" << 2 << true << false << 0
                                                << "PDF modülü beklenmedik biçimde sonlandı.";
        QTest::newRow("error before any page") << QByteArray("echo 'convert: not a readable PDF' >&2\nexit 1\n")
                                               << 0 << true << false << 0 << "convert: not a readable PDF";
        // Exit code 0 with the stop message gives a truncated, not failed, import and no record.
        QTest::newRow("stopped at the limit")
            << twoPages + "echo 'convert: stopped after page 2 of 300' >&2\n" << 2 << false << true << 0 << "";
        // A lowered resolution becomes one note and no record.
        QTest::newRow("page rendered smaller")
            << twoPages + "echo 'convert: page 2 rendered at 61.2 dpi instead of 200 dpi (page too large)' >&2\n"
            << 2 << false << false << 1 << "";
    }
    void pdf_converterOutcome()
    {
        QFETCH(QByteArray, script);
        QFETCH(int, files);
        QFETCH(bool, failed);
        QFETCH(bool, truncated);
        QFETCH(int, notes);
        QFETCH(QString, recorded);
        installTool(QStringLiteral("convert"), script);
        PdfImportJob job;
        job.setErrorRecorder(recorder());
        QSignalSpy finished(&job, &PdfImportJob::finished);
        job.start(Program.AppDataDir + QStringLiteral("a.pdf"), -4711);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        const PdfPages pages = finished.first().first().value<PdfPages>();
        QCOMPARE(pages.files.size(), files);
        QCOMPARE(pages.failed, failed);
        QCOMPARE(pages.truncated, truncated);
        QCOMPARE(pages.notes.size(), notes);
        // An empty recorded column means no record at all; otherwise exactly one record with that
        // message.
        if (recorded.isEmpty()) {
            QVERIFY(m_records.isEmpty());
        } else {
            QCOMPARE(m_records.size(), 1);
            QCOMPARE(m_records.first().message, recorded);
        }
    }

    // Working copies of page content are the user's alone.
    void workingFilesPrivate()
    {
        installTool(QStringLiteral("ocr"), "echo metin > \"$2.txt\"\n");
        OcrJob job;
        job.setErrorRecorder(recorder());
        QSignalSpy done(&job, &OcrJob::recognized);
        job.start(page(), QStringLiteral("8"));
        QVERIFY(done.wait(10000));
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther |
                                          QFile::WriteOther | QFile::ExeGroup | QFile::ExeOther;
        // The TIFF handed to the tool must carry no group or other permission bits.
        QCOMPARE(QFileInfo(OcrJob::inputPath(QStringLiteral("8"))).permissions() & others, QFile::Permissions());

        QTemporaryDir home;
        const QByteArray oldData = qgetenv("XDG_DATA_HOME");
        // XDG_DATA_HOME points at a scratch folder only for the computeAppDataDir call. It is
        // restored before any check, so a failing check cannot leave it changed.
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
        const QString dir = computeAppDataDir();
        if (oldData.isEmpty())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", oldData);
        // The data folder must lie under the scratch home and, like the working files, grant
        // nothing to group or others.
        QVERIFY(dir.startsWith(home.path()));
        QCOMPARE(QFileInfo(dir).permissions() & others, QFile::Permissions());
    }

    void truncatedMessage()
    {
        // The 101 in the message matches the -pages 101 passed to the converter.
        QCOMPARE(
            PdfImportJob::truncatedMessage(),
            QStringLiteral("PDF dosyasının yalnızca ilk 101 sayfası alındı; sonraki sayfalar alınmadı."));
    }
};

QTEST_GUILESS_MAIN(TestExternalTool)
#include "tst_externaltool.moc"

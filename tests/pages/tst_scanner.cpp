/*
 * Tests the scanner layer against the SANE test backend, which initTestCase points SANE at before
 * any other test runs. The device tests drive a Scanner through its signals: a QSignalSpy is
 * attached first, a call such as scan, readOptions or listDevices starts the work, and the test
 * then waits for scanned, failed, cancelled, scanEnded or optionsRead. The ScanChoice and
 * ScanSettings tests are table driven and need no device; they check how wished settings are
 * fitted to the options a device reports and how choices are stored per device. The remaining
 * tests cover frame size checks, a stall limit, thread cancellation behaviour and destroying a
 * Scanner while it reads.
 */
#include "SaneTestBackend.h"
#include "Globals.h"
#include "PageImageIO.h"
#include "ScanSettings.h"
#include "Scanner.h"

#include <QFile>
#include <QSet>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <dlfcn.h>
#include <limits>
#include <pthread.h>

// Needed so ScanSettings can be a QTest data column and be fetched with QFETCH in choice_settings.
Q_DECLARE_METATYPE(ScanSettings)

namespace
{
// Builds the option list shared by most scans: mode, bit depth and test picture vary, and
// resolution is fixed at 50 dpi, the figure the 157 x 196 image sizes below are worked from. The
// result is a list of name and value pairs, so callers can append or prepend further options.
ScanOptions options(const QString &mode, int depth, const QString &picture)
{
    return {{QStringLiteral("mode"), mode},
            {QStringLiteral("depth"), depth},
            {QStringLiteral("resolution"), 50},
            {QStringLiteral("test-picture"), picture}};
}

// A grey scan that crawls: one byte per read, each read delayed by a fifth of a second.
ScanOptions slowScan()
{
    // Starts from the plain grey grid scan, so only the read options differ from an ordinary
    // acquisition.
    ScanOptions opts = options(QStringLiteral("Gray"), 8, QStringLiteral("Grid"));
    opts << qMakePair(QStringLiteral("read-limit"), QVariant(true))
         << qMakePair(QStringLiteral("read-limit-size"), QVariant(1))
         << qMakePair(QStringLiteral("read-delay"), QVariant(true))
         << qMakePair(QStringLiteral("read-delay-duration"), QVariant(200000));
    // Used wherever a test must act while an acquisition is still reading, as in cancelling, stall
    // detection and destroying the Scanner.
    return opts;
}
} // namespace

// Data functions ending in _data feed the test of the same name row by row; the class also holds
// the SANE configuration directory for the whole run.
class TestScanner : public QObject
{
    Q_OBJECT

    QTemporaryDir m_saneConfig;

    // Runs one acquisition and returns the image (null when it ended otherwise).
    QImage scanOnce(Scanner &scanner, const QString &device, const ScanOptions &opts,
                    QString *failure = nullptr)
    {
        // Both spies are attached before scan() so a signal emitted right away is not missed.
        QSignalSpy scanned(&scanner, &Scanner::scanned);
        QSignalSpy failed(&scanner, &Scanner::failed);
        scanner.scan(device, opts);
        // Waits up to 30 s for either outcome; on timeout it returns a null image and leaves
        // failure untouched, so the caller's check on the image fails and prints an empty message.
        if (!QTest::qWaitFor([&] { return scanned.size() + failed.size() > 0; }, 30000))
            return {};
        // The failure text is the first argument of the first failed emission.
        if (failure && !failed.isEmpty())
            *failure = failed.first().first().toString();
        // A failed scan yields a null image because scanned stays empty.
        return scanned.isEmpty() ? QImage() : scanned.first().first().value<QImage>();
    }

private slots:
    // The temporary directory is a member so it lives, and SANE can keep reading its
    // configuration, until the test object is destroyed.
    void initTestCase()
    {
        QVERIFY(useSaneTestBackend(m_saneConfig.path()));
    }

    // Lists twice with the same Scanner; round counts emissions, so the second wait needs a fresh
    // devicesListed signal.
    void listDevices_rebuiltEachTime()
    {
        Scanner scanner;
        QSignalSpy listed(&scanner, &Scanner::devicesListed);
        for (int round = 1; round <= 2; ++round) {
            scanner.listDevices();
            QTRY_COMPARE_WITH_TIMEOUT(listed.size(), round, 30000);
            const auto devices = listed.last().first().value<QList<ScannerDevice>>();
            QStringList names;
            for (const ScannerDevice &d : devices)
                names << d.name;
            // An exact comparison on both rounds shows the second listing replaces the first: a
            // list kept across calls would hold four names.
            QCOMPARE(names, (QStringList{QStringLiteral("test:0"), QStringLiteral("test:1")}));
            QVERIFY(!devices.first().label.isEmpty());
        }
    }

    // format is stored as an int because the comparison below casts QImage::Format to int; content
    // picks which pixel check scan() applies.
    void scan_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("depth");
        QTest::addColumn<QString>("picture");
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("content"); // black, white, grid or colours
        QTest::newRow("grey black") << "Gray" << 8 << "Solid black" << int(QImage::Format_Grayscale8)
                                    << "black";
        QTest::newRow("grey white") << "Gray" << 8 << "Solid white" << int(QImage::Format_Grayscale8)
                                    << "white";
        // A 16-bit grey scan is still expected as an 8-bit greyscale image.
        QTest::newRow("grey 16-bit white")
            << "Gray" << 16 << "Solid white" << int(QImage::Format_Grayscale8) << "white";
        // Depth 1 is expected as a one-bit Format_Mono image.
        QTest::newRow("lineart black") << "Gray" << 1 << "Solid black" << int(QImage::Format_Mono) << "black";
        QTest::newRow("lineart white") << "Gray" << 1 << "Solid white" << int(QImage::Format_Mono) << "white";
        QTest::newRow("lineart grid") << "Gray" << 1 << "Grid" << int(QImage::Format_Mono) << "grid";
        QTest::newRow("grey grid") << "Gray" << 8 << "Grid" << int(QImage::Format_Grayscale8) << "grid";
        QTest::newRow("colour pattern")
            << "Color" << 8 << "Color pattern" << int(QImage::Format_RGB888) << "colours";
        QTest::newRow("colour white")
            << "Color" << 8 << "Solid white" << int(QImage::Format_RGB888) << "white";
    }
    // One acquisition per row on test:0, checking format, size, resolution, final progress and
    // pixel content.
    void scan()
    {
        QFETCH(QString, mode);
        QFETCH(int, depth);
        QFETCH(QString, picture);
        QFETCH(int, format);
        QFETCH(QString, content);
        Scanner scanner;
        // Progress is spied from before the scan so every progressChanged emission is recorded.
        QSignalSpy progress(&scanner, &Scanner::progressChanged);
        QString failure;
        const QImage image =
            scanOnce(scanner, QStringLiteral("test:0"), options(mode, depth, picture), &failure);
        // On failure the message from the failed signal is printed, which is empty when the wait
        // timed out.
        QVERIFY2(!image.isNull(), qPrintable(failure));
        QCOMPARE(int(image.format()), format);
        // 80 x 100 mm at 50 dpi.
        QCOMPARE(image.size(), QSize(157, 196));
        // Worked: 50 dpi / 0.0254 m = 1968.5 dots per metre, rounded to 1969.
        QCOMPARE(image.dotsPerMeterX(), 1969);
        // QTRY waits in case the last progress emission is still queued when scanned has already
        // arrived; the last value must be 100.
        QTRY_VERIFY(!progress.isEmpty());
        QCOMPARE(progress.last().first().toInt(), 100);

        // Pixels are counted through pixel(), so the Mono, greyscale and RGB formats are all
        // compared as QRgb values.
        QSet<QRgb> colours;
        int black = 0, white = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb c = image.pixel(x, y);
                colours << c;
                black += c == qRgb(0, 0, 0);
                white += c == qRgb(255, 255, 255);
            }
        const int all = image.width() * image.height();
        // Solid pictures must be entirely black or entirely white; the grid must be over a quarter
        // black and over a quarter white; the colour pattern must have more than four distinct
        // colours.
        if (content == QLatin1String("black"))
            QCOMPARE(black, all);
        else if (content == QLatin1String("white"))
            QCOMPARE(white, all);
        else if (content == QLatin1String("grid"))
            QVERIFY2(black > all / 4 && white > all / 4,
                     qPrintable(QStringLiteral("%1 %2").arg(black).arg(white)));
        else
            QVERIFY(colours.size() > 4);
    }

    // Uses test:1 with three-pass colour; white at the top-left and at the bottom-right pixel
    // (156, 195) needs all three channels at 255 at both ends of the image.
    void scan_threePassColour()
    {
        Scanner scanner;
        ScanOptions opts = options(QStringLiteral("Color"), 8, QStringLiteral("Solid white"));
        opts << qMakePair(QStringLiteral("three-pass"), QVariant(true));
        const QImage image = scanOnce(scanner, QStringLiteral("test:1"), opts);
        QCOMPARE(image.size(), QSize(157, 196));
        QCOMPARE(image.pixel(0, 0), qRgb(255, 255, 255));
        QCOMPARE(image.pixel(156, 195), qRgb(255, 255, 255));
    }

    // readStatus is the value given to the backend's read-return-value option; "Default" leaves
    // reads normal so the failure comes from opening or choosing the device.
    void scan_errors_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("readStatus");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown device") << "nosuch:0"
                                        << "Default"
                                        << "\"nosuch:0\" tarayıcısı açılamadı (Invalid argument).";
        // An empty device name must fail with its own message.
        QTest::newRow("no device chosen") << ""
                                          << "Default"
                                          << "Tarayıcı seçilmedi.";
        QTest::newRow("jammed") << "test:0"
                                << "SANE_STATUS_JAMMED"
                                << "Tarayıcının belge besleyicisinde kağıt sıkıştı.";
        QTest::newRow("no documents") << "test:0"
                                      << "SANE_STATUS_NO_DOCS"
                                      << "Tarayıcıda belge yok.";
        QTest::newRow("cover open") << "test:0"
                                    << "SANE_STATUS_COVER_OPEN"
                                    << "Tarayıcının kapağı açık.";
        QTest::newRow("i/o error") << "test:0"
                                   << "SANE_STATUS_IO_ERROR"
                                   << "Tarayıcıyla iletişim kurulamadı.";
    }
    // Every row must end with no image and exactly the expected message from failed.
    void scan_errors()
    {
        QFETCH(QString, device);
        QFETCH(QString, readStatus);
        QFETCH(QString, message);
        Scanner scanner;
        ScanOptions opts = options(QStringLiteral("Gray"), 8, QStringLiteral("Solid white"));
        opts << qMakePair(QStringLiteral("read-return-value"), QVariant(readStatus));
        QString failure;
        const QImage image = scanOnce(scanner, device, opts, &failure);
        QVERIFY(image.isNull());
        QCOMPARE(failure, message);
    }

    // Cancels while slowScan is still reading, then reuses the same Scanner.
    void scan_cancelled()
    {
        Scanner scanner;
        QSignalSpy progress(&scanner, &Scanner::progressChanged);
        QSignalSpy cancelled(&scanner, &Scanner::cancelled);
        QSignalSpy scanned(&scanner, &Scanner::scanned);
        const ScanOptions opts = slowScan();
        scanner.scan(QStringLiteral("test:0"), opts);
        // Waiting for the first progress emission ensures cancel() reaches a running acquisition
        // rather than one not yet started.
        QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty(), 30000);
        scanner.cancel();
        // Exactly one cancelled emission and no image are expected.
        QTRY_COMPARE_WITH_TIMEOUT(cancelled.size(), 1, 30000);
        QCOMPARE(scanned.size(), 0);

        // The scanner is usable again afterwards.
        const QImage image = scanOnce(scanner, QStringLiteral("test:0"),
                                      options(QStringLiteral("Gray"), 8, QStringLiteral("Solid black")));
        QCOMPARE(image.size(), QSize(157, 196));
    }

    // Option lists like those real devices report: the wished mode and resolution are put into
    // each device's own words and numbers.
    void choice_mode_data()
    {
        // offered is the device's list of mode words, wanted the program's word, chosen the word
        // expected from ScanChoice::mode.
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<QString>("chosen");
        const QStringList epson{"Lineart", "Gray", "Color"};
        const QStringList brother{"Black & White", "Gray[Error Diffusion]", "True Gray", "24bit Color", "24bit Color[Fast]"};
        const QStringList hp{"Lineart", "Halftone", "Gray", "Color"};
        const QStringList canon{"Binary", "Gray", "Color"};
        const QStringList greyOnly{"Lineart", "Halftone", "8bit Gray"};
        const QStringList airscan{"Color", "Gray"};
        QTest::newRow("same word") << epson << "Color" << "Color";
        QTest::newRow("24bit Color") << brother << "Color" << "24bit Color";
        QTest::newRow("case differs") << epson << "color" << "Color";
        // With two grey entries, the one with a bracketed suffix loses to the plain grey entry.
        QTest::newRow("grey, not the dithered one") << brother << "Gray" << "True Gray";
        QTest::newRow("lineart, not halftone") << hp << "Lineart" << "Lineart";
        QTest::newRow("black and white called Binary") << canon << "Lineart" << "Binary";
        QTest::newRow("black and white called Black & White") << brother << "Lineart" << "Black & White";
        // With no colour word offered, colour falls back to the device's grey mode.
        QTest::newRow("colour wanted, grey device") << greyOnly << "Color" << "8bit Gray";
        // With no lineart word offered, black and white falls back to grey rather than colour.
        QTest::newRow("black and white wanted, no lineart") << airscan << "Lineart" << "Gray";
        // Unrecognised words make the first offered entry the choice.
        QTest::newRow("unknown words") << QStringList{"Modus A", "Modus B"} << "Color" << "Modus A";
        // An empty list yields an empty string.
        QTest::newRow("nothing offered") << QStringList{} << "Color" << "";
    }
    void choice_mode()
    {
        QFETCH(QStringList, offered);
        QFETCH(QString, wanted);
        QFETCH(QString, chosen);
        QCOMPARE(ScanChoice::mode(offered, wanted), chosen);
    }

    // A row supplies either a list or a range; choice_resolution uses the range only when the list
    // is empty.
    void choice_resolution_data()
    {
        QTest::addColumn<QList<double>>("list"); // empty: a range
        QTest::addColumn<QList<double>>("range"); // min, max, step
        QTest::addColumn<double>("wanted");
        QTest::addColumn<double>("chosen");
        QTest::newRow("list with the value") << QList<double>{75, 150, 200, 300, 600} << QList<double>{} << 200.0 << 200.0;
        // Worked: 200 is 50 from 150 and 100 from 300, so 150 wins.
        QTest::newRow("list without it") << QList<double>{75, 150, 300, 600} << QList<double>{} << 200.0 << 150.0;
        // Worked: 100 and 300 are both 100 from 200; the tie is settled upward.
        QTest::newRow("tie goes higher") << QList<double>{100, 300} << QList<double>{} << 200.0 << 300.0;
        // Nothing lies below the wish, so the lowest entry, 300, is taken.
        QTest::newRow("list of high ones") << QList<double>{300, 600, 1200} << QList<double>{} << 200.0 << 300.0;
        // A step of 0 means any value in the range, so 200 is kept as is.
        QTest::newRow("free range") << QList<double>{} << QList<double>{50, 1200, 0} << 200.0 << 200.0;
        // Values outside the range are clamped to its nearer end.
        QTest::newRow("range starting above") << QList<double>{} << QList<double>{300, 1200, 0} << 200.0 << 300.0;
        QTest::newRow("range ending below") << QList<double>{} << QList<double>{50, 150, 0} << 200.0 << 150.0;
        // Worked: steps from 75 are 75, 150, 225; 200 is 25 from 225 and 50 from 150, so 225.
        QTest::newRow("range in steps of 75") << QList<double>{} << QList<double>{75, 600, 75} << 200.0 << 225.0;
        QTest::newRow("range in steps of 50") << QList<double>{} << QList<double>{100, 600, 50} << 200.0 << 200.0;
        // Worked: steps from 100 are 100, 200, 300; 260 is nearer 300, but 300 is beyond the
        // maximum 260, so 200.
        QTest::newRow("step past the end") << QList<double>{} << QList<double>{100, 260, 100} << 260.0 << 200.0;
    }
    void choice_resolution()
    {
        QFETCH(QList<double>, list);
        QFETCH(QList<double>, range);
        QFETCH(double, wanted);
        QFETCH(double, chosen);
        // range holds min, max, step in that order; a row with an empty list must supply all
        // three.
        const double got = list.isEmpty() ? ScanChoice::resolutionFromRange(range[0], range[1], range[2], wanted)
                                          : ScanChoice::resolutionFromList(list, wanted);
        QCOMPARE(got, chosen);
    }

    // Settings chosen for a scan from what devices report, with and without a remembered choice.
    void choice_settings_data()
    {
        // device is what a device reports, remembered the stored choice, chosen the settings
        // expected from ScanChoice::settingsFor.
        QTest::addColumn<ScanDeviceOptions>("device");
        QTest::addColumn<ScanSettings>("remembered");
        QTest::addColumn<ScanSettings>("chosen");
        ScanDeviceOptions brother;
        brother.sources = QStringList{"FlatBed", "Automatic Document Feeder(left aligned)",
                                      "Automatic Document Feeder(left aligned,Duplex)"};
        brother.source = "FlatBed";
        brother.modes = QStringList{"Black & White", "Gray[Error Diffusion]", "True Gray", "24bit Color",
                                    "24bit Color[Fast]"};
        brother.mode = "24bit Color[Fast]";
        brother.resolutions = {100, 150, 200, 300, 400, 600, 1200};
        brother.resolution = 200;
        brother.maxArea = QSizeF(215.9, 355.6);
        brother.area = QSizeF(215.9, 355.6);
        // Its modes and single source appear in the rows below; the resolution range 75 to 1200 in
        // steps of 75 matches the "steps of 75" case above.
        ScanDeviceOptions epson; // a range of resolutions, no feeder
        epson.sources = QStringList{"Flatbed"};
        epson.source = "Flatbed";
        epson.modes = QStringList{"Lineart", "Gray", "Color"};
        epson.mode = "Lineart";
        epson.resolutionMin = 75;
        epson.resolutionMax = 1200;
        epson.resolutionStep = 75;
        epson.resolution = 300;
        epson.maxArea = QSizeF(216, 297);
        epson.area = epson.maxArea;
        // Leaves maxArea and area unset, which the page size row below relies on.
        ScanDeviceOptions airscan; // no scan area options
        airscan.sources = QStringList{"Flatbed", "ADF", "ADF Duplex"};
        airscan.source = "Flatbed";
        airscan.modes = QStringList{"Color", "Gray"};
        airscan.mode = "Color";
        airscan.resolutions = {75, 150, 300, 600};
        airscan.resolution = 300;

        // Empty source, empty mode, resolution 0, empty page size and skip false stand for
        // "nothing remembered" in the rows below.
        const auto settings = [](QString source, QString mode, double dpi, QString page = {}, bool skip = false) {
            ScanSettings s;
            s.source = source;
            s.mode = mode;
            s.resolution = dpi;
            s.pageSize = page;
            s.skipBlankPages = skip;
            return s;
        };
        // With an empty remembered choice, the device's own current source, mode and resolution
        // are kept.
        QTest::newRow("nothing remembered: the device's own")
            << brother << ScanSettings() << settings("FlatBed", "24bit Color[Fast]", 200);
        QTest::newRow("colour in the device's words")
            << brother << settings({}, "Color", 300) << settings("FlatBed", "24bit Color", 300);
        // A remembered resolution of 0 gives the device's own 200; the source, page size and skip
        // flag are kept, and Gray becomes the device's plain grey word.
        QTest::newRow("remembered duplex feeder")
            << brother << settings("Automatic Document Feeder(left aligned,Duplex)", "Gray", 0, "A4", true)
            << settings("Automatic Document Feeder(left aligned,Duplex)", "True Gray", 200, "A4", true);
        QTest::newRow("lineart asked of a colour-and-grey device")
            << airscan << settings({}, "Lineart", 0) << settings("Flatbed", "Gray", 300);
        // A remembered source missing from the device's list falls back to the device's current
        // source, while the remembered mode is still used.
        QTest::newRow("a source the device no longer has")
            << epson << settings("ADF", "Color", 0) << settings("Flatbed", "Color", 300);
        QTest::newRow("resolution put on the range's steps")
            << epson << settings({}, {}, 200) << settings("Flatbed", "Lineart", 225);
        QTest::newRow("resolution put on the list")
            << airscan << settings({}, {}, 200) << settings("Flatbed", "Color", 150);
        // A page size is dropped when the device reports no scan area.
        QTest::newRow("page size without scan area options")
            << airscan << settings({}, {}, 0, "A4") << settings("Flatbed", "Color", 300);
        // This page size word is kept unchanged on a device with a scan area.
        QTest::newRow("whole area") << epson << settings({}, {}, 0, "Tam alan")
                                    << settings("Flatbed", "Lineart", 300, "Tam alan");
        // A copy of the range device with the 200 x 200 mm maximum area that
        // readOptions_testBackend reports.
        ScanDeviceOptions small = epson; // the test backend's area
        small.maxArea = QSizeF(200, 200);
        // A 210 x 297 mm page does not fit 200 x 200, so the page size is dropped.
        QTest::newRow("a page larger than the device's area")
            << small << settings({}, {}, 0, "A4") << settings("Flatbed", "Lineart", 300);
        // Legal is 355.6 mm tall, beyond the 297 mm maximum, so it is dropped as well.
        QTest::newRow("legal on an a4 device")
            << epson << settings({}, {}, 0, "Legal") << settings("Flatbed", "Lineart", 300);
    }
    void choice_settings()
    {
        QFETCH(ScanDeviceOptions, device);
        QFETCH(ScanSettings, remembered);
        QFETCH(ScanSettings, chosen);
        // Only the five fields below are compared, so other ScanSettings fields may differ.
        const ScanSettings got = ScanChoice::settingsFor(device, remembered);
        QCOMPARE(got.source, chosen.source);
        QCOMPARE(got.mode, chosen.mode);
        QCOMPARE(got.resolution, chosen.resolution);
        QCOMPARE(got.pageSize, chosen.pageSize);
        QCOMPARE(got.skipBlankPages, chosen.skipBlankPages);
    }

    // Maps source words to a kind: flatbed, feeder, duplex feeder or other.
    void choice_sourceKind_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<int>("kind");
        QTest::newRow("Flatbed") << "Flatbed" << int(ScanChoice::SourceKind::Flatbed);
        QTest::newRow("FlatBed") << "FlatBed" << int(ScanChoice::SourceKind::Flatbed);
        QTest::newRow("Document Table") << "Document Table" << int(ScanChoice::SourceKind::Flatbed);
        QTest::newRow("test backend feeder") << "Automatic Document Feeder" << int(ScanChoice::SourceKind::Feeder);
        QTest::newRow("ADF") << "ADF" << int(ScanChoice::SourceKind::Feeder);
        QTest::newRow("ADF Front") << "ADF Front" << int(ScanChoice::SourceKind::Feeder);
        // A word naming duplex counts as a duplex feeder, not a plain feeder.
        QTest::newRow("ADF Duplex") << "ADF Duplex" << int(ScanChoice::SourceKind::DuplexFeeder);
        QTest::newRow("brother duplex") << "Automatic Document Feeder(left aligned,Duplex)"
                                        << int(ScanChoice::SourceKind::DuplexFeeder);
        // Words matching none of the kinds count as Other.
        QTest::newRow("transparency") << "Transparency Adapter" << int(ScanChoice::SourceKind::Other);
    }
    void choice_sourceKind()
    {
        QFETCH(QString, word);
        QFETCH(int, kind);
        QCOMPARE(int(ScanChoice::sourceKind(word)), kind);
    }

    // The list order is checked, so any caller relying on positions relies on this sequence.
    void choice_options()
    {
        ScanSettings s;
        QVERIFY(ScanChoice::optionsFor(s).isEmpty()); // nothing chosen: the device keeps its own
        s.source = QStringLiteral("ADF Duplex");
        s.mode = QStringLiteral("24bit Color");
        s.resolution = 300;
        s.pageSize = QStringLiteral("A4");
        // Setting source, mode, resolution and page size yields seven options: three plain ones,
        // then four area corners.
        const ScanOptions options = ScanChoice::optionsFor(s);
        QStringList names;
        for (const auto &[name, value] : options)
            names << name;
        QCOMPARE(names, (QStringList{"source", "mode", "resolution", "tl-x", "tl-y", "br-x", "br-y"}));
        QCOMPARE(options[0].second.toString(), QStringLiteral("ADF Duplex"));
        QCOMPARE(options[2].second.toDouble(), 300.0);
        // For A4 the bottom-right corner is at 210 x 297, in millimetres as with the device areas
        // above.
        QCOMPARE(options[5].second.toDouble(), 210.0);
        QCOMPARE(options[6].second.toDouble(), 297.0);
    }

    // Remembered per device, in the user's data folder; a device never set up has no choice.
    void settings_rememberedPerDevice()
    {
        // Program.AppDataDir needs the trailing slash; the settings file is expected directly
        // inside the temporary folder.
        QTemporaryDir data;
        Program.AppDataDir = data.path() + QLatin1Char('/');
        ScanSettings office;
        office.source = QStringLiteral("ADF Duplex");
        office.mode = QStringLiteral("24bit Color");
        office.resolution = 300;
        office.pageSize = QStringLiteral("A4");
        office.skipBlankPages = true;
        // The device name contains colons and non-ASCII letters, and must still round-trip as a
        // key.
        office.save(QStringLiteral("airscan:e0:Ofis Tarayıcısı"));
        QVERIFY(ScanSettings::load(QStringLiteral("airscan:e0:Ofis Tarayıcısı")) == office);
        // A device never saved loads as a default ScanSettings.
        QVERIFY(ScanSettings::load(QStringLiteral("test:0")) == ScanSettings());
        QVERIFY(QFile::exists(data.filePath(QStringLiteral("tarayici.ini"))));
        // A hand-edited file cannot ask for nonsense.
        {
            // The inner block lets the QSettings object be destroyed, writing its changes to disk,
            // before load() reads the file again.
            QSettings ini(data.filePath(QStringLiteral("tarayici.ini")), QSettings::IniFormat);
            // Only one device was saved, so the file holds a single group.
            const QString group = ini.childGroups().first();
            ini.setValue(group + QStringLiteral("/cozunurluk"), QStringLiteral("nan"));
            ini.setValue(group + QStringLiteral("/sayfa"), QStringLiteral("../../etc"));
        }
        // The two edited values are rejected on load: resolution falls back to 0 and page size to
        // empty, while the untouched mode survives.
        const ScanSettings edited = ScanSettings::load(QStringLiteral("airscan:e0:Ofis Tarayıcısı"));
        QCOMPARE(edited.resolution, 0.0);
        QCOMPARE(edited.pageSize, QString());
        QCOMPARE(edited.mode, office.mode);
    }

    // These values are the test backend's reports; the 80 x 100 mm area is the one that yields 157
    // x 196 images at 50 dpi.
    void readOptions_testBackend()
    {
        Scanner scanner;
        QSignalSpy read(&scanner, &Scanner::optionsRead);
        scanner.readOptions(QStringLiteral("test:0"));
        QTRY_COMPARE_WITH_TIMEOUT(read.size(), 1, 30000);
        const auto options = read.first().first().value<ScanDeviceOptions>();
        QCOMPARE(options.device, QStringLiteral("test:0"));
        QCOMPARE(options.sources, (QStringList{"Flatbed", "Automatic Document Feeder"}));
        QCOMPARE(options.source, QStringLiteral("Flatbed"));
        QCOMPARE(options.modes, (QStringList{"Gray", "Color"}));
        QCOMPARE(options.mode, QStringLiteral("Gray"));
        // An empty list means the device reports a range, read from resolutionMin and
        // resolutionMax.
        QVERIFY(options.resolutions.isEmpty()); // a range
        QCOMPARE(options.resolutionMin, 1.0);
        QCOMPARE(options.resolutionMax, 1200.0);
        QCOMPARE(options.resolution, 50.0);
        QCOMPARE(options.maxArea, QSizeF(200, 200));
        QCOMPARE(options.area, QSizeF(80, 100));
    }

    // The test backend's feeder is empty after 10 sheets: one scan gives all ten.
    void feederBatch_data()
    {
        // pages and skipped are the two arguments expected from scanEnded.
        QTest::addColumn<QString>("picture");
        QTest::addColumn<bool>("skipBlank");
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("skipped");
        QTest::newRow("ten sheets") << "Grid" << false << 10 << 0;
        QTest::newRow("blank sheets kept") << "Solid white" << false << 10 << 0;
        // Blank sheets still count: all ten are reported as skipped and none are emitted.
        QTest::newRow("blank sheets skipped") << "Solid white" << true << 0 << 10;
        QTest::newRow("printed sheets never skipped") << "Grid" << true << 10 << 0;
    }
    // One scan() call with the feeder source must run until the feeder is empty.
    void feederBatch()
    {
        QFETCH(QString, picture);
        QFETCH(bool, skipBlank);
        QFETCH(int, pages);
        QFETCH(int, skipped);
        Scanner scanner;
        QSignalSpy scanned(&scanner, &Scanner::scanned);
        QSignalSpy ended(&scanner, &Scanner::scanEnded);
        QSignalSpy failed(&scanner, &Scanner::failed);
        ScanOptions opts = options(QStringLiteral("Gray"), 8, picture);
        // The feeder source is placed at the front of the option list, before mode and the others.
        opts.prepend(qMakePair(QStringLiteral("source"), QVariant(QStringLiteral("ADF"))));
        scanner.scan(QStringLiteral("test:0"), opts, skipBlank);
        // Ten sheets get a longer timeout; the sum lets a failure end the wait too, and it is then
        // reported by the next check.
        QTRY_COMPARE_WITH_TIMEOUT(ended.size() + failed.size(), 1, 60000);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(ended.first().at(0).toInt(), pages);
        QCOMPARE(ended.first().at(1).toInt(), skipped);
        QCOMPARE(scanned.size(), pages);
        for (const QList<QVariant> &page : std::as_const(scanned))
            QCOMPARE(page.first().value<QImage>().size(), QSize(157, 196));
    }

    // Without a source option test:0 stays on its flatbed, so the scan ends after one page.
    void flatbedGivesOnePage()
    {
        Scanner scanner;
        QSignalSpy scanned(&scanner, &Scanner::scanned);
        QSignalSpy ended(&scanner, &Scanner::scanEnded);
        scanner.scan(QStringLiteral("test:0"), options(QStringLiteral("Gray"), 8, QStringLiteral("Grid")));
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 30000);
        QCOMPARE(scanned.size(), 1);
        QCOMPARE(ended.first().at(0).toInt(), 1);
    }

    // With a fiftieth of a second per 4096-byte read, a 157 x 196 grey page of 30772 bytes takes
    // eight reads, so stopAfterPage arrives while the second sheet is still being read.
    void feederBatch_stopsAfterCurrentPage()
    {
        Scanner scanner;
        QSignalSpy scanned(&scanner, &Scanner::scanned);
        QSignalSpy ended(&scanner, &Scanner::scanEnded);
        ScanOptions opts = options(QStringLiteral("Gray"), 8, QStringLiteral("Grid"));
        opts << qMakePair(QStringLiteral("source"), QVariant(QStringLiteral("Automatic Document Feeder")))
             << qMakePair(QStringLiteral("read-delay"), QVariant(true))
             << qMakePair(QStringLiteral("read-delay-duration"), QVariant(20000))
             << qMakePair(QStringLiteral("read-limit"), QVariant(true))
             << qMakePair(QStringLiteral("read-limit-size"), QVariant(4096));
        scanner.scan(QStringLiteral("test:0"), opts);
        QTRY_VERIFY_WITH_TIMEOUT(!scanned.isEmpty(), 60000);
        // Asked right after the first page arrives.
        scanner.stopAfterPage();
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 60000);
        // The page being read when asked is finished, no further sheet is taken.
        QVERIFY2(scanned.size() <= 2, qPrintable(QString::number(scanned.size())));
        // The page count given by scanEnded must match the pages actually emitted.
        QCOMPARE(ended.first().at(0).toInt(), scanned.size());
        for (const QList<QVariant> &page : std::as_const(scanned))
            QCOMPARE(page.first().value<QImage>().size(), QSize(157, 196));
    }

    // The arguments are channels, bits per sample, pixels per line, bytes per line and line count;
    // accepted means frameProblem returns an empty string.
    void frameProblem_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("depth");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("bytesPerLine");
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("grey 8") << 1 << 8 << 100 << 100 << 50 << true;
        QTest::newRow("grey 8, padded lines") << 1 << 8 << 100 << 104 << 50 << true;
        // Worked: 8-bit grey needs one byte per pixel, 100 bytes; 99 is short, while padding to
        // 104 is allowed.
        QTest::newRow("grey 8, short lines") << 1 << 8 << 100 << 99 << 50 << false;
        QTest::newRow("grey 16") << 1 << 16 << 100 << 200 << 50 << true;
        QTest::newRow("grey 16, short lines") << 1 << 16 << 100 << 100 << 50 << false;
        // Worked: 100 one-bit pixels fill 12.5 bytes, so 13 is needed and 12 is short.
        QTest::newRow("black and white") << 1 << 1 << 100 << 13 << 50 << true;
        QTest::newRow("black and white, short lines") << 1 << 1 << 100 << 12 << 50 << false;
        // Worked: three 8-bit channels need 300 bytes, three 16-bit channels 600.
        QTest::newRow("colour 8") << 3 << 8 << 100 << 300 << 50 << true;
        QTest::newRow("colour 8, grey-sized lines") << 3 << 8 << 100 << 100 << 50 << false;
        QTest::newRow("colour 16") << 3 << 16 << 100 << 600 << 50 << true;
        QTest::newRow("colour 16, 8-bit lines") << 3 << 16 << 100 << 300 << 50 << false;
        // A line count of -1 stands for an unknown height and is accepted.
        QTest::newRow("unknown height") << 3 << 8 << 100 << 300 << -1 << true;
        QTest::newRow("no width") << 1 << 8 << 0 << 100 << 50 << false;
        QTest::newRow("negative line length") << 1 << 8 << 100 << -1 << 50 << false;
        QTest::newRow("odd depth") << 1 << 4 << 100 << 100 << 50 << false;
        // 10000 x 15000 pixels at 60000 bytes per line, 900 million bytes in all, is still
        // accepted.
        QTest::newRow("largest page") << 3 << 16 << 10000 << 60000 << 15000 << true;
        // 20000 x 20000 is 400 million pixels and is rejected even though each line is long
        // enough.
        QTest::newRow("too many pixels") << 1 << 8 << 20000 << 20000 << 20000 << false;
        QTest::newRow("huge line length") << 1 << 8 << 100 << std::numeric_limits<int>::max() << -1 << false;
        // 1000000 lines of 1000000 bytes is far past what an int can hold and must be rejected.
        QTest::newRow("huge frame") << 1 << 8 << 100 << 1000000 << 1000000 << false;
    }
    void frameProblem()
    {
        QFETCH(int, channels);
        QFETCH(int, depth);
        QFETCH(int, width);
        QFETCH(int, bytesPerLine);
        QFETCH(int, lines);
        QFETCH(bool, accepted);
        const QString problem = Scanner::frameProblem(channels, depth, width, bytesPerLine, lines);
        QCOMPARE(problem.isEmpty(), accepted);
    }

    // A device that stops sending data ends the scan with a clear message, never a scan that
    // waits without end; the scanner works again afterwards.
    void stalledDevice_failsWithMessage()
    {
        // The stall limit is static, so it is restored both by the scope guard, should a check
        // return early, and explicitly before the second scan.
        const int limit = Scanner::stallLimit();
        const auto restore = qScopeGuard([limit] { Scanner::setStallLimit(limit); });
        Scanner::setStallLimit(50); // each read below takes four times as long
        Scanner scanner;
        QSignalSpy failed(&scanner, &Scanner::failed);
        QSignalSpy cancelled(&scanner, &Scanner::cancelled);
        QSignalSpy scanned(&scanner, &Scanner::scanned);
        const ScanOptions opts = slowScan();
        scanner.scan(QStringLiteral("test:0"), opts);
        // A stall ends in failed, not cancelled, with a message starting with the given text.
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 30000);
        QVERIFY2(failed.first().first().toString().startsWith(QStringLiteral("Tarayıcı yanıt vermiyor")),
                 qPrintable(failed.first().first().toString()));
        QCOMPARE(cancelled.size(), 0);
        QCOMPARE(scanned.size(), 0);

        // Restored before reuse so the normal scan below is not cut short by the 50 limit.
        Scanner::setStallLimit(limit);
        const QImage image = scanOnce(scanner, QStringLiteral("test:0"),
                                      options(QStringLiteral("Gray"), 8, QStringLiteral("Solid black")));
        QCOMPARE(image.size(), QSize(157, 196));
    }

    // A thread that asks for asynchronous cancellation the way a backend's reader does (through
    // the program's dynamic symbols) is cancelled only at its next cancellation point: never in
    // the middle of work such as free(), where dying would leave the allocator locked.
    void cancellation_onlyAtCancellationPoints()
    {
        using SetCancelType = int (*)(int, int *);
        // Shared between this thread and the worker; the atomic flags order the handshake between
        // them.
        struct Shared {
            SetCancelType setType = nullptr;
            int typeAfter = -1;
            std::atomic<bool> asked{false}, cancelSent{false}, workDone{false}, pastPoint{false};
        } shared;
        // Looked up through the default symbol scope, so the call reaches whichever
        // pthread_setcanceltype the program exports rather than a direct reference.
        shared.setType = reinterpret_cast<SetCancelType>(dlsym(RTLD_DEFAULT, "pthread_setcanceltype"));
        QVERIFY(shared.setType);
        pthread_t thread;
        QCOMPARE(pthread_create(
                     &thread, nullptr,
                     [](void *arg) -> void * {
                         auto *s = static_cast<Shared *>(arg);
                         pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
                         s->setType(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
                         // The second call reads back the type left by the first, so typeAfter
                         // shows what the first request really set.
                         s->setType(PTHREAD_CANCEL_ASYNCHRONOUS, &s->typeAfter);
                         // Tells the main thread the request is made, so the cancel cannot arrive
                         // before it.
                         s->asked = true;
                         // Busy loops make no library calls, so neither contains a cancellation
                         // point.
                         while (!s->cancelSent.load()) {
                         }
                         // 50 ms of work without a cancellation point after the cancel.
                         const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
                         while (std::chrono::steady_clock::now() < end) {
                         }
                         // Reached only if the thread was not cancelled during the 50 ms of work.
                         s->workDone = true;
                         // The first cancellation point; the pending cancel must take effect here,
                         // so pastPoint stays false.
                         pthread_testcancel();
                         s->pastPoint = true;
                         return nullptr;
                     },
                     &shared),
                 0);
        // Cancels only after the worker has asked for asynchronous cancellation.
        while (!shared.asked.load())
            QThread::yieldCurrentThread();
        QCOMPARE(pthread_cancel(thread), 0);
        shared.cancelSent = true;
        void *result = nullptr;
        QCOMPARE(pthread_join(thread, &result), 0);
        // The type read back must still be deferred despite the asynchronous request.
        QCOMPARE(shared.typeAfter, int(PTHREAD_CANCEL_DEFERRED));
        QVERIFY(shared.workDone.load());
        QVERIFY(!shared.pastPoint.load());
        // A thread ended by cancellation returns PTHREAD_CANCELED through pthread_join.
        QCOMPARE(result, PTHREAD_CANCELED);
    }

    // Destroys a Scanner while slowScan is still reading.
    void destroyedWhileScanning()
    {
        auto scanner = std::make_unique<Scanner>();
        QSignalSpy progress(scanner.get(), &Scanner::progressChanged);
        const ScanOptions opts = slowScan();
        scanner->scan(QStringLiteral("test:0"), opts);
        // Waiting for progress ensures the acquisition is running when the Scanner is destroyed.
        QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty(), 30000);
        scanner.reset(); // must return, not hang on the running acquisition
        // Reaching this check at all shows the destructor returned.
        QVERIFY(!scanner);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestScanner)
#include "tst_scanner.moc"

#pragma once
// Scanners through SANE, driven from a worker thread: the device list (rebuilt on every call)
// and one image per acquisition, with progress and cancelling. Messages are for the user.

#include <QImage>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariant>
#include <atomic>
#include <memory>
#include <mutex>

struct ScannerDevice {
    QString name;  // what scan() takes, such as "test:0"
    QString label; // vendor and model, for the device list
};

// Device options set before acquiring, in this order, by SANE option name ("mode", "depth",
// "resolution", ...); an option the device does not have is skipped.
using ScanOptions = QList<QPair<QString, QVariant>>;

// Matching a wish ("Color", 200 dpi) to what a device offers: devices name their modes in
// their own words ("24bit Color", "Lineart", "Binary") and give resolutions as a list or a range.
namespace ScanChoice
{
// The device's word for the kind of mode `wanted` names (colour, grey, black and white); when the
// device has no such mode, the nearest richer one (grey for black and white, colour for grey),
// then the poorer ones. Empty when `offered` is empty.
QString mode(const QStringList &offered, const QString &wanted);
// The offered resolution nearest to `wanted` (ties go to the higher one).
double resolutionFromList(const QList<double> &offered, double wanted);
// `wanted` held inside [min, max] and put on the range's steps from `min` (step 0: any value).
double resolutionFromRange(double min, double max, double step, double wanted);
} // namespace ScanChoice

// The options a device reports, with their current (default) values.
struct ScanDeviceOptions {
    QString device;
    QStringList sources; // empty: the device has no source option
    QString source;
    QStringList modes;
    QString mode;
    QList<double> resolutions; // the device's list; empty when it gives a range (or none)
    double resolutionMin = 0;
    double resolutionMax = 0; // 0: no resolution option
    double resolutionStep = 0;
    double resolution = 0;
    QSizeF maxArea; // mm; empty when the device has no scan area options
    QSizeF area;    // mm, the current scan area
};

// What the window's side and the scanner thread share about the acquisition running now.
struct ScanControl {
    std::atomic_bool cancel{false};
    std::atomic_bool stopAfterPage{false};
    // Set when the device stopped answering; the scan ends with `failed`, not `cancelled`.
    std::atomic_bool stalled{false};
    std::atomic<qint64> lastActivity{0}; // ms on the monotonic clock: the device's last answer
    std::mutex mutex;                    // guards `handle`
    void *handle = nullptr;              // the device open for scanning, if any

    static qint64 now();
    void touch() { lastActivity.store(now()); }
};

class ScannerWorker;
class QTimer;

class Scanner : public QObject
{
    Q_OBJECT
public:
    explicit Scanner(QObject *parent = nullptr);
    ~Scanner() override;

    // Asks for the device list; answered by devicesListed (or failed).
    void listDevices();
    // Asks what `device` offers for the scan settings; answered by optionsRead (or failed).
    void readOptions(const QString &device);
    // Acquires from `device`: one page from a flatbed, every sheet in the feeder from a feeder
    // source. Each page comes with `scanned`; the scan ends with scanEnded, failed (pages already
    // delivered stay delivered) or cancelled. Nearly blank pages are dropped when asked.
    void scan(const QString &device, const ScanOptions &options = {}, bool skipBlankPages = false);
    // Ends a feeder batch once the page being scanned is complete.
    void stopAfterPage();
    // Stops a running acquisition at once; it ends with `cancelled`.
    void cancel();

    // Most image data one acquisition may deliver: the largest page accepted anywhere
    // (PageImageIO::MaxPagePixels) at three 16-bit samples a pixel.
    static qint64 maxImageBytes();
    // Why a frame the device announces cannot be taken, for the user; empty when it can.
    // `channels` is 3 for a frame of whole colour pixels, 1 otherwise; `lines` is negative
    // when the device does not know the height beforehand.
    static QString frameProblem(int channels, int depth, int pixelsPerLine, int bytesPerLine, int lines);

    // How long a device may stay silent during an acquisition (lamp warm-up included) before the
    // scan is stopped as failed; lowered by tests.
    static void setStallLimit(int milliseconds);
    static int stallLimit();

signals:
    void devicesListed(const QList<ScannerDevice> &devices);
    void progressChanged(int percent);
    void scanned(const QImage &image);
    // The scan is over: `pages` delivered, `skipped` blank ones dropped.
    void scanEnded(int pages, int skipped);
    void optionsRead(const ScanDeviceOptions &options);
    void failed(const QString &message);
    void cancelled();

private:
    void startWorker();
    void onWatchdog();
    // Gives up a scanner thread stuck in the device's driver: it is left to itself, never waited
    // for without end, and a fresh one takes its place.
    void abandonWorker();
    void scanOver();

    QThread *m_thread = nullptr;
    ScannerWorker *m_worker = nullptr;
    std::shared_ptr<ScanControl> m_control;
    QTimer *m_watchdog = nullptr;
    qint64 m_stallNoticed = 0; // when the device was told to stop for silence (0: not yet)
};

// Lives on the scanner thread; all SANE calls happen here.
class ScannerWorker : public QObject
{
    Q_OBJECT
public:
    explicit ScannerWorker(std::shared_ptr<ScanControl> control) : m_control(std::move(control)) {}

public slots:
    void listDevices();
    void readOptions(const QString &device);
    void scan(const QString &device, const ScanOptions &options, bool skipBlankPages);

signals:
    void devicesListed(const QList<ScannerDevice> &devices);
    void progressChanged(int percent);
    void scanned(const QImage &image);
    void scanEnded(int pages, int skipped);
    void optionsRead(const ScanDeviceOptions &options);
    void failed(const QString &message);
    void cancelled();

private:
    std::shared_ptr<ScanControl> m_control;
};

Q_DECLARE_METATYPE(ScannerDevice)
Q_DECLARE_METATYPE(ScanOptions)
Q_DECLARE_METATYPE(ScanDeviceOptions)

/*
 * Drives SANE scanners from a worker thread: Scanner, on the window's side, queues listing, option
 * reading and scanning to a ScannerWorker on its own QThread and passes the worker's signals on.
 * The two share a ScanControl with cancel, stop-after-page and stalled flags, the time of the last
 * device activity and the open device handle, so the window can stop a scan or a hung read. A
 * watchdog timer fails a scan whose device stays silent and, if the driver still never returns,
 * abandons that thread and starts a fresh worker. Each page is read frame by frame, checked
 * against size limits and assembled into a QImage, while ScanChoice puts the wished mode and
 * resolution into the device's own terms.
 */
#include "Scanner.h"

#include <cmath>

#include "PageImageIO.h"
#include "ScanSettings.h"

#include "Logging.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <new>

#include <dlfcn.h>
#include <pthread.h>
#include <sane/sane.h>
#include <sane/saneopts.h>

Q_LOGGING_CATEGORY(lcScanner, "kardela.scanner")

// SANE backends built with threads switch their reader threads to asynchronous cancellation, and
// a backend's end of a page cancels its reader even when the reader has sent its last line and
// is freeing its buffers: cancelled inside free(), it dies holding the allocator's lock, and
// every thread that later frees into that arena hangs, the window's among them. So no thread of
// this program is cancelled asynchronously: cancellation waits for the next cancellation point
// (read, write, poll...), where a reader blocked on its pipe still ends at once. Backends reach
// this definition through the program's exported symbols (see this library's link options).
extern "C" int pthread_setcanceltype(int type, int *oldtype)
{
    using SetCancelType = int (*)(int, int *);
    // RTLD_NEXT finds the C library's own function behind this one; the lookup runs once, on the
    // first call, through a function-local static.
    static const auto libc = reinterpret_cast<SetCancelType>(dlsym(RTLD_NEXT, "pthread_setcanceltype"));
    // When the library function cannot be found, the call reports ENOSYS rather than calling
    // through a null pointer.
    if (!libc)
        return ENOSYS;
    // Only the asynchronous type is changed, to deferred, and a request for deferred passes as it
    // is; the library still writes the previous type to oldtype.
    return libc(type == PTHREAD_CANCEL_ASYNCHRONOUS ? PTHREAD_CANCEL_DEFERRED : type, oldtype);
}

namespace
{

// The statuses a user can act on get their own message; any other status gets the backend's
// wording from sane_strstatus.
QString statusMessage(SANE_Status status)
{
    switch (status) {
    case SANE_STATUS_DEVICE_BUSY:
        return QStringLiteral("Tarayıcı meşgul.");
    case SANE_STATUS_JAMMED:
        return QStringLiteral("Tarayıcının belge besleyicisinde kağıt sıkıştı.");
    case SANE_STATUS_NO_DOCS:
        return QStringLiteral("Tarayıcıda belge yok.");
    case SANE_STATUS_COVER_OPEN:
        return QStringLiteral("Tarayıcının kapağı açık.");
    case SANE_STATUS_IO_ERROR:
        return QStringLiteral("Tarayıcıyla iletişim kurulamadı.");
    case SANE_STATUS_NO_MEM:
        return QStringLiteral("Tarama için bellek yetersiz.");
    case SANE_STATUS_ACCESS_DENIED:
        return QStringLiteral("Tarayıcıya erişim izni yok.");
    default:
        return QStringLiteral("Tarama başarısız oldu: %1")
            .arg(QString::fromLocal8Bit(sane_strstatus(status)));
    }
}

// sane_init ... sane_exit for one operation, so every listing sees the devices as they are now.
class SaneSession
{
public:
    // The status is kept so that the destructor calls sane_exit only after a successful sane_init.
    SaneSession() { m_status = sane_init(nullptr, nullptr); }
    ~SaneSession()
    {
        if (m_status == SANE_STATUS_GOOD)
            sane_exit();
    }
    bool ok() const { return m_status == SANE_STATUS_GOOD; }

private:
    SANE_Status m_status;
};

// Owns an open SANE handle and cancels, then closes it when it goes out of scope.
class DeviceHandle
{
public:
    // With `control`, the window's side may stop a read the device never answers (sane_cancel is
    // made to be called while another call waits).
    explicit DeviceHandle(SANE_Handle h, std::shared_ptr<ScanControl> control = {})
        : m_handle(h), m_control(std::move(control))
    {
        if (m_control) {
            const std::lock_guard lock(m_control->mutex);
            // Published under the mutex that Scanner's destructor takes before it calls
            // sane_cancel, so that side sees either this handle or null.
            m_control->handle = h;
        }
    }
    ~DeviceHandle()
    {
        std::unique_lock<std::mutex> lock;
        if (m_control) {
            // The lock is held across sane_cancel and sane_close, so the window's side can never
            // cancel a handle that is being closed or already closed; without a control the lock
            // stays empty.
            lock = std::unique_lock(m_control->mutex);
            m_control->handle = nullptr;
        }
        if (m_handle) {
            // Cancelling first ends any scan still running on the device before it is closed.
            sane_cancel(m_handle);
            sane_close(m_handle);
        }
    }
    SANE_Handle get() const { return m_handle; }

private:
    SANE_Handle m_handle;
    std::shared_ptr<ScanControl> m_control;
};

// Stall limit in milliseconds, two minutes by default; atomic because both the window's thread and
// the scanner thread read it.
std::atomic_int StallLimitMs{120'000};

const QString NoAnswer = QStringLiteral("Tarayıcı yanıt vermiyor: %1 saniyedir görüntü verisi gelmedi. "
                                        "Tarayıcıyı kapatıp açın ve yeniden deneyin.");

QString noAnswerMessage()
{
    // Given in whole seconds and at least 1: 120000 gives 120, 500 gives 1.
    return NoAnswer.arg(qMax(1, StallLimitMs.load() / 1000));
}

void logThreadLeftBehind()
{
    LogError(QStringLiteral("Tarayıcı"), QStringLiteral("TScanner"),
             QStringLiteral("Tarayıcı sürücüsü yanıt vermiyor; tarama iş parçacığı bırakıldı."));
}

// Finds an option by name; 0 when the device has none.
SANE_Int findOption(SANE_Handle h, const QByteArray &name, const SANE_Option_Descriptor **desc)
{
    SANE_Int count = 0;
    // Option 0 holds the number of options, itself included, so the search runs from 1 to count −
    // 1.
    if (sane_control_option(h, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
        return 0;
    for (SANE_Int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor *d = sane_get_option_descriptor(h, i);
        // Unnamed descriptors are skipped, and *desc is written only on a match, so callers test
        // the index before they use desc.
        if (d && d->name && name == d->name) {
            *desc = d;
            return i;
        }
    }
    return 0;
}

// The wish put into the device's own terms: a word from its list, a number from its list or
// range. Values of other options go as they are.
QVariant fitToConstraint(const QString &name, const SANE_Option_Descriptor *desc, const QVariant &value)
{
    if (desc->constraint_type == SANE_CONSTRAINT_STRING_LIST && desc->type == SANE_TYPE_STRING) {
        QStringList words;
        for (const SANE_String_Const *w = desc->constraint.string_list; w && *w; ++w)
            words << QString::fromUtf8(*w);
        // ScanChoice::mode returns an empty word only when the device lists none, and then the
        // wish goes as it is.
        if (name == QLatin1String(SANE_NAME_SCAN_MODE)) {
            const QString chosen = ScanChoice::mode(words, value.toString());
            return chosen.isEmpty() ? value : QVariant(chosen);
        }
        // An exact match, ignoring case, is sent back in the device's own spelling.
        for (const QString &word : std::as_const(words))
            if (word.compare(value.toString(), Qt::CaseInsensitive) == 0)
                return word;
        // A source of the same kind in the device's words; else the device keeps its own.
        if (name == QLatin1String(SANE_NAME_SCAN_SOURCE)) {
            // A remembered "ADF" on a device offering {"Flatbed", "Automatic Document Feeder"}
            // finds the second word, because both are of the Feeder kind; a wish of kind Other
            // matches nothing.
            const ScanChoice::SourceKind kind = ScanChoice::sourceKind(value.toString());
            for (const QString &word : std::as_const(words))
                if (kind != ScanChoice::SourceKind::Other && ScanChoice::sourceKind(word) == kind)
                    return word;
        }
        // An invalid value tells setOption to leave the option alone, so the device keeps its own
        // setting.
        return {};
    }
    // Booleans and strings without a word list pass through unchanged.
    if (desc->type != SANE_TYPE_INT && desc->type != SANE_TYPE_FIXED)
        return value;
    const auto number = [desc](SANE_Word w) {
        return desc->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : double(w);
    };
    if (desc->constraint_type == SANE_CONSTRAINT_WORD_LIST && desc->constraint.word_list) {
        QList<double> offered;
        // Element 0 of a SANE word list is the count; the cap of 4096 bounds a corrupt count.
        const SANE_Word count = desc->constraint.word_list[0];
        for (SANE_Word i = 1; i <= count && i <= 4096; ++i)
            offered << number(desc->constraint.word_list[i]);
        // The listed value nearest to the wish; see resolutionFromList for ties.
        return offered.isEmpty() ? value : QVariant(ScanChoice::resolutionFromList(offered, value.toDouble()));
    }
    if (desc->constraint_type == SANE_CONSTRAINT_RANGE && desc->constraint.range) {
        const SANE_Range *r = desc->constraint.range;
        // Clamped to the range and snapped to its step. The scan area edges also come this way,
        // which is how the whole area's 100000 mm lands on the device's maximum.
        return ScanChoice::resolutionFromRange(number(r->min), number(r->max), number(r->quant), value.toDouble());
    }
    return value;
}

// Sets one option; returns an error message or an empty string.
QString setOption(SANE_Handle h, const QString &name, const QVariant &wish)
{
    const SANE_Option_Descriptor *desc = nullptr;
    const SANE_Int index = findOption(h, name.toLatin1(), &desc);
    // A missing option, one software cannot set, or a wish the device cannot match is skipped
    // without error, and the scan goes on with the device's value.
    if (!index || !SANE_OPTION_IS_SETTABLE(desc->cap))
        return {};
    const QVariant value = fitToConstraint(name, desc, wish);
    if (!value.isValid())
        return {};
    SANE_Status status = SANE_STATUS_INVAL;
    SANE_Int info = 0;
    switch (desc->type) {
    case SANE_TYPE_BOOL: {
        SANE_Word v = value.toBool() ? SANE_TRUE : SANE_FALSE;
        status = sane_control_option(h, index, SANE_ACTION_SET_VALUE, &v, &info);
        break;
    }
    case SANE_TYPE_INT: {
        // Integer options are rounded, so 299.6 becomes 300.
        SANE_Word v = SANE_Word(qRound(value.toDouble()));
        status = sane_control_option(h, index, SANE_ACTION_SET_VALUE, &v, &info);
        break;
    }
    case SANE_TYPE_FIXED: {
        SANE_Word v = SANE_FIX(value.toDouble());
        status = sane_control_option(h, index, SANE_ACTION_SET_VALUE, &v, &info);
        break;
    }
    case SANE_TYPE_STRING: {
        QByteArray buf = value.toString().toUtf8();
        // Zero-padded to at least the descriptor's size, so a backend that reads desc->size bytes
        // finds a terminated string inside the buffer.
        buf.resize(qMax<qsizetype>(desc->size, buf.size() + 1), '\0');
        status = sane_control_option(h, index, SANE_ACTION_SET_VALUE, buf.data(), &info);
        break;
    }
    default:
        return {};
    }
    // Only a value the backend refuses is an error, and scan() stops on it before any page.
    if (status != SANE_STATUS_GOOD)
        return QStringLiteral("Tarayıcı ayarı uygulanamadı (%1): %2")
            .arg(name, QString::fromLocal8Bit(sane_strstatus(status)));
    return {};
}

// A resolution word in the device's terms. Some backends (SANE's own test backend among them)
// keep a whole number in a fixed-point resolution: a value far below the range whose raw word
// lies inside it is read as that whole number.
double resolutionValue(const SANE_Option_Descriptor *desc, SANE_Word v)
{
    if (desc->type != SANE_TYPE_FIXED)
        return double(v);
    const double value = SANE_UNFIX(v);
    if (desc->constraint_type == SANE_CONSTRAINT_RANGE && desc->constraint.range) {
        const double min = SANE_UNFIX(desc->constraint.range->min), max = SANE_UNFIX(desc->constraint.range->max);
        // With a fixed range of 50 to 1200, a raw word of 300 unfixes to about 0.0046, below the
        // minimum, yet 300 itself lies inside the range, so 300 is returned.
        if (value < min && double(v) >= min && double(v) <= max)
            return double(v);
    }
    return value;
}

// A whole number kept in a fixed-point resolution is written back in fixed point, so that the
// device scans at the resolution its settings show.
void fixWholeNumberResolution(SANE_Handle h)
{
    const SANE_Option_Descriptor *desc = nullptr;
    const SANE_Int index = findOption(h, SANE_NAME_SCAN_RESOLUTION, &desc);
    // Only a settable, single-word, fixed-point resolution is considered.
    if (!index || desc->type != SANE_TYPE_FIXED || desc->size != sizeof(SANE_Word) ||
        !SANE_OPTION_IS_SETTABLE(desc->cap))
        return;
    SANE_Word v = 0;
    if (sane_control_option(h, index, SANE_ACTION_GET_VALUE, &v, nullptr) != SANE_STATUS_GOOD)
        return;
    const double value = resolutionValue(desc, v);
    // The values differ only when resolutionValue read the raw word as a whole number; a raw 300
    // is then written back as SANE_FIX(300).
    if (value != SANE_UNFIX(v)) {
        SANE_Word fixed = SANE_FIX(value);
        sane_control_option(h, index, SANE_ACTION_SET_VALUE, &fixed, nullptr);
    }
}

double resolutionOf(SANE_Handle h)
{
    const SANE_Option_Descriptor *desc = nullptr;
    const SANE_Int index = findOption(h, SANE_NAME_SCAN_RESOLUTION, &desc);
    // 0 when there is no single-word resolution or it cannot be read; scan() then leaves the
    // image's dots per metre unset.
    if (!index || desc->size != sizeof(SANE_Word))
        return 0;
    SANE_Word v = 0;
    if (sane_control_option(h, index, SANE_ACTION_GET_VALUE, &v, nullptr) != SANE_STATUS_GOOD)
        return 0;
    return resolutionValue(desc, v);
}

struct Frame {
    // The parameters sane_get_parameters reported for this frame, and the bytes read for it.
    SANE_Parameters params{};
    QByteArray data;
};

// One sample of a row: 8-bit as is, 16-bit (host order) by its high byte.
inline uchar sample8(const uchar *row, int i, int depth)
{
    // A 16-bit sample 0xABCD gives 0xAB.
    if (depth == 16) {
        quint16 v;
        std::memcpy(&v, row + 2 * i, 2);
        return uchar(v >> 8);
    }
    return row[i];
}

const QString UnsupportedFormat = QStringLiteral("Tarayıcının verdiği görüntü biçimi desteklenmiyor.");
const QString TooLarge = QStringLiteral("Taranan görüntü çok büyük.");
const QString OutOfMemory = QStringLiteral("Tarama için bellek yetersiz.");

int channelsOf(const SANE_Parameters &p)
{
    // RGB frames carry three samples per pixel; grey frames and the separate red, green and blue
    // frames carry one.
    return p.format == SANE_FRAME_RGB ? 3 : 1;
}

QImage imageFromFrames(const QList<Frame> &frames, QString *error)
{
    const SANE_Parameters &p = frames.first().params;
    const int width = p.pixels_per_line;
    const int stride = p.bytes_per_line;
    const int depth = p.depth;
    for (const Frame &f : frames) {
        // Every frame is read with the first one's layout.
        *error = Scanner::frameProblem(channelsOf(f.params), f.params.depth, f.params.pixels_per_line,
                                       f.params.bytes_per_line, f.params.lines);
        if (error->isEmpty() && (f.params.pixels_per_line != width || f.params.bytes_per_line != stride ||
                                 f.params.depth != depth))
            *error = UnsupportedFormat;
        if (!error->isEmpty())
            return {};
    }
    // Only whole lines that every frame delivered are used: with a stride of 3000, frames of 10000
    // and 9500 bytes give 3 lines, and the partial ones are dropped.
    qsizetype lines = frames.first().data.size() / stride;
    for (const Frame &f : frames)
        lines = qMin(lines, f.data.size() / stride);
    if (lines <= 0) {
        *error = QStringLiteral("Tarayıcıdan görüntü alınamadı.");
        return {};
    }
    if (qint64(width) * lines > PageImageIO::MaxPagePixels) {
        *error = TooLarge;
        return {};
    }
    const int height = int(lines);

    if (p.format == SANE_FRAME_GRAY) {
        const uchar *src = reinterpret_cast<const uchar *>(frames.first().data.constData());
        if (depth == 1) {
            // Set bits are black, as in the image's index 1.
            QImage image(width, height, QImage::Format_Mono);
            if (image.isNull()) {
                *error = OutOfMemory;
                return {};
            }
            // Index 0 is white and index 1 black, the way SANE's one-bit data is read here.
            image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
            for (int y = 0; y < height; ++y)
                std::memcpy(image.scanLine(y), src + qsizetype(y) * stride, size_t((width + 7) / 8));
            return image;
        }
        QImage image(width, height, QImage::Format_Grayscale8);
        if (image.isNull()) {
            *error = OutOfMemory;
            return {};
        }
        // 8-bit rows are copied sample by sample and 16-bit ones keep their high bytes.
        for (int y = 0; y < height; ++y) {
            const uchar *row = src + qsizetype(y) * stride;
            uchar *dst = image.scanLine(y);
            for (int x = 0; x < width; ++x)
                dst[x] = sample8(row, x, depth);
        }
        return image;
    }

    // Reached by single-channel red, green or blue frames at one bit, which frameProblem lets
    // through.
    if (depth == 1) {
        *error = UnsupportedFormat;
        return {};
    }
    QImage image(width, height, QImage::Format_RGB888);
    if (image.isNull()) {
        *error = OutOfMemory;
        return {};
    }
    if (p.format == SANE_FRAME_RGB) {
        const uchar *src = reinterpret_cast<const uchar *>(frames.first().data.constData());
        for (int y = 0; y < height; ++y) {
            const uchar *row = src + qsizetype(y) * stride;
            uchar *dst = image.scanLine(y);
            // RGB samples are interleaved, so a row holds width × 3 of them.
            for (int i = 0; i < width * 3; ++i)
                dst[i] = sample8(row, i, depth);
        }
        return image;
    }
    // Three-pass scanners send red, green and blue as separate frames.
    image.fill(Qt::black);
    for (const Frame &f : frames) {
        // Any format other than red or green is placed in the blue channel.
        const int channel = f.params.format == SANE_FRAME_RED     ? 0
                            : f.params.format == SANE_FRAME_GREEN ? 1
                                                                  : 2;
        const uchar *src = reinterpret_cast<const uchar *>(f.data.constData());
        for (int y = 0; y < height; ++y) {
            const uchar *row = src + qsizetype(y) * stride;
            uchar *dst = image.scanLine(y);
            for (int x = 0; x < width; ++x)
                dst[x * 3 + channel] = sample8(row, x, depth);
        }
    }
    return image;
}

} // namespace

// ---------------------------------------------------------------------------------------------

qint64 ScanControl::now()
{
    // The steady clock is used, so a change of the wall clock can neither trip nor hide a stall.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Scanner::Scanner(QObject *parent) : QObject(parent)
{
    // Registered so that these types can travel in queued signals between the scanner thread and
    // the window's.
    qRegisterMetaType<ScannerDevice>();
    qRegisterMetaType<QList<ScannerDevice>>();
    qRegisterMetaType<ScanDeviceOptions>();
    // Runs only during a scan: scan() starts it and scanOver stops it.
    m_watchdog = new QTimer(this);
    connect(m_watchdog, &QTimer::timeout, this, &Scanner::onWatchdog);
    startWorker();
}

void Scanner::startWorker()
{
    // Each worker gets a control of its own, so an abandoned worker keeps the old one with cancel
    // set, and the new worker's flags start clear.
    m_control = std::make_shared<ScanControl>();
    // The thread has no parent, since it may be left behind; the destructor deletes it or leaves
    // it.
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("scanner"));
    m_worker = new ScannerWorker(m_control);
    m_worker->moveToThread(m_thread);
    // The worker is deleted once its own thread ends, whenever that is.
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &ScannerWorker::devicesListed, this, &Scanner::devicesListed);
    connect(m_worker, &ScannerWorker::progressChanged, this, &Scanner::progressChanged);
    connect(m_worker, &ScannerWorker::scanned, this, &Scanner::scanned);
    // Failure, cancellation and the end of a scan first pass through scanOver, so the watchdog has
    // stopped before the window hears of it.
    connect(m_worker, &ScannerWorker::failed, this, [this](const QString &message) {
        scanOver();
        emit failed(message);
    });
    connect(m_worker, &ScannerWorker::cancelled, this, [this] {
        scanOver();
        emit cancelled();
    });
    connect(m_worker, &ScannerWorker::scanEnded, this, [this](int pages, int skipped) {
        scanOver();
        emit scanEnded(pages, skipped);
    });
    connect(m_worker, &ScannerWorker::optionsRead, this, &Scanner::optionsRead);
    m_thread->start();
}

Scanner::~Scanner()
{
    // The flag ends a running scan at its next check; quit ends the thread's event loop once the
    // current call returns.
    m_control->cancel.store(true);
    m_thread->quit();
    // A driver stuck in a read is told to stop; a thread that still does not end is left behind
    // with an error record rather than holding the window forever.
    if (!m_thread->wait(qMax(1000, qMin(StallLimitMs.load(), 10'000)))) {
        {
            const std::lock_guard lock(m_control->mutex);
            // Under the mutex the handle is either still open or already null.
            if (m_control->handle)
                sane_cancel(m_control->handle);
        }
        if (!m_thread->wait(5000)) {
            // Disconnected so that signals from the left worker can never reach a destroyed
            // Scanner; neither the thread nor its worker is deleted here.
            m_worker->disconnect(this);
            logThreadLeftBehind();
            return; // the thread and its worker are left to the driver
        }
    }
    delete m_thread;
}

void Scanner::setStallLimit(int milliseconds)
{
    // Kept at 1 ms or more.
    StallLimitMs.store(qMax(1, milliseconds));
}

int Scanner::stallLimit()
{
    return StallLimitMs.load();
}

void Scanner::scanOver()
{
    m_watchdog->stop();
    // m_stallNoticed at 0 means no stall has been seen.
    m_stallNoticed = 0;
}

void Scanner::onWatchdog()
{
    const qint64 now = ScanControl::now();
    const int limit = StallLimitMs.load();
    // First stage: silence reaches the limit, the flags are set and the worker is left to stop on
    // its own.
    if (m_stallNoticed == 0) {
        if (now - m_control->lastActivity.load() < limit)
            return;
        // The device has been silent too long: the scan stops after the read that is waiting
        // and ends as failed.
        m_stallNoticed = now;
        m_control->stalled.store(true);
        m_control->cancel.store(true);
        return;
    }
    // A read the driver never returns from: after a minute more the scan is over for the window.
    if (now - m_stallNoticed < qMax(limit, 60'000))
        return;
    // The fresh worker is running before `failed` goes out, so a new request made in answer to it
    // goes to the new thread.
    abandonWorker();
    scanOver();
    emit failed(noAnswerMessage());
}

void Scanner::abandonWorker()
{
    // Late signals from the stuck worker no longer reach the window.
    m_worker->disconnect(this);
    m_control->cancel.store(true);
    m_thread->quit();
    logThreadLeftBehind();
    // Left to finish on its own (or never); it deletes its worker when it does.
    connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    // Later calls go to a fresh worker and a fresh control.
    startWorker();
}

void Scanner::listDevices()
{
    // Queued so that the work runs on the scanner thread; the answer comes back as devicesListed
    // or failed.
    QMetaObject::invokeMethod(m_worker, &ScannerWorker::listDevices, Qt::QueuedConnection);
}

void Scanner::readOptions(const QString &device)
{
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, device] { worker->readOptions(device); }, Qt::QueuedConnection);
}

void Scanner::scan(const QString &device, const ScanOptions &options, bool skipBlankPages)
{
    // The flags are reset before the scan is queued: a cancel left over from the last scan would
    // otherwise end this one at once.
    m_control->cancel.store(false);
    m_control->stopAfterPage.store(false);
    m_control->stalled.store(false);
    // Silence is measured from this request, not from the last scan's activity.
    m_control->touch();
    m_stallNoticed = 0;
    // Checks four times per limit, between 10 and 1000 ms: the default gives 1000 ms, a 200 ms
    // limit gives 50 ms.
    m_watchdog->start(qBound(10, StallLimitMs.load() / 4, 1000));
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, device, options, skipBlankPages] { worker->scan(device, options, skipBlankPages); },
        Qt::QueuedConnection);
}

void Scanner::stopAfterPage()
{
    // Read by the worker after each page, so the page being read is still delivered.
    m_control->stopAfterPage.store(true);
}

void Scanner::cancel()
{
    // Seen before the next sane_start or between two reads, where the worker cancels the device.
    m_control->cancel.store(true);
}

qint64 Scanner::maxImageBytes()
{
    // Six bytes per pixel, the size of a 16-bit RGB pixel.
    return PageImageIO::MaxPagePixels * 6;
}

QString Scanner::frameProblem(int channels, int depth, int pixelsPerLine, int bytesPerLine, int lines)
{
    // Only one or three channels at depth 1, 8 or 16 are read, and one bit only for a single
    // channel.
    if (pixelsPerLine <= 0 || bytesPerLine <= 0 || (channels != 1 && channels != 3) ||
        (depth != 1 && depth != 8 && depth != 16) || (depth == 1 && channels != 1))
        return UnsupportedFormat;
    // A line must hold every sample of its pixels.
    const qint64 lineBytes = (qint64(pixelsPerLine) * channels * depth + 7) / 8;
    if (bytesPerLine < lineBytes)
        return UnsupportedFormat;
    // Lines at 0 or below mean the height is not known in advance, so only the per-line limits
    // apply here and the total is limited while reading.
    if (pixelsPerLine > PageImageIO::MaxPagePixels || bytesPerLine > maxImageBytes() ||
        (lines > 0 && (qint64(pixelsPerLine) * lines > PageImageIO::MaxPagePixels ||
                       qint64(bytesPerLine) * lines > maxImageBytes())))
        return TooLarge;
    return {};
}

// ---------------------------------------------------------------------------------------------

void ScannerWorker::listDevices()
try {
    // Each listing opens its own session, so devices plugged in or removed since the last one are
    // seen.
    SaneSession session;
    if (!session.ok()) {
        emit failed(QStringLiteral("Tarayıcı sistemi başlatılamadı."));
        return;
    }
    const SANE_Device **list = nullptr;
    QList<ScannerDevice> devices;
    // SANE_FALSE asks for network devices as well as local ones.
    if (sane_get_devices(&list, SANE_FALSE) == SANE_STATUS_GOOD && list) {
        for (int i = 0; list[i]; ++i) {
            const SANE_Device *d = list[i];
            // "Vendor Model", or the device name when both are empty.
            const QString label =
                (QString::fromUtf8(d->vendor) + QLatin1Char(' ') + QString::fromUtf8(d->model)).trimmed();
            devices << ScannerDevice{QString::fromUtf8(d->name),
                                     label.isEmpty() ? QString::fromUtf8(d->name) : label};
        }
    }
    // A failed device query gives an empty list rather than `failed`.
    emit devicesListed(devices);
} catch (const std::bad_alloc &) {
    emit failed(OutOfMemory);
} catch (const std::exception &e) {
    emit failed(QStringLiteral("Tarayıcılar listelenemedi: %1").arg(QString::fromLocal8Bit(e.what())));
}

// What the device offers for the scan settings, with its current values.
void ScannerWorker::readOptions(const QString &device)
try {
    SaneSession session;
    if (!session.ok()) {
        emit failed(QStringLiteral("Tarayıcı sistemi başlatılamadı."));
        return;
    }
    SANE_Handle raw = nullptr;
    const SANE_Status status = sane_open(device.toUtf8().constData(), &raw);
    if (status != SANE_STATUS_GOOD) {
        emit failed(QStringLiteral("\"%1\" tarayıcısı açılamadı (%2).")
                        .arg(device, QString::fromLocal8Bit(sane_strstatus(status))));
        return;
    }
    // No control is passed, so reading options cannot be cancelled from the window's side.
    DeviceHandle handle(raw);
    ScanDeviceOptions options;
    options.device = device;
    // At most 256 words are taken from a string list.
    const auto words = [](const SANE_Option_Descriptor *d) {
        QStringList list;
        if (d->constraint_type == SANE_CONSTRAINT_STRING_LIST)
            for (const SANE_String_Const *w = d->constraint.string_list; w && *w && list.size() < 256; ++w)
                list << QString::fromUtf8(*w);
        return list;
    };
    const auto text = [&handle](SANE_Int index, const SANE_Option_Descriptor *d) {
        // Sizes above 4096 are refused, and one extra zero byte keeps the text terminated even
        // when the backend fills the whole size.
        if (d->type != SANE_TYPE_STRING || d->size <= 0 || d->size > 4096)
            return QString();
        QByteArray value(d->size + 1, '\0');
        if (sane_control_option(handle.get(), index, SANE_ACTION_GET_VALUE, value.data(), nullptr) != SANE_STATUS_GOOD)
            return QString();
        return QString::fromUtf8(value.constData());
    };
    const auto number = [&handle](SANE_Int index, const SANE_Option_Descriptor *d) {
        // 0 when the option is not a single word or cannot be read.
        SANE_Word v = 0;
        if (d->size != sizeof(SANE_Word) ||
            sane_control_option(handle.get(), index, SANE_ACTION_GET_VALUE, &v, nullptr) != SANE_STATUS_GOOD)
            return 0.0;
        return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(v) : double(v);
    };
    const auto unfix = [](const SANE_Option_Descriptor *d, SANE_Word w) {
        return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : double(w);
    };
    const SANE_Option_Descriptor *d = nullptr;
    // Inactive options are ignored, so their words and values stay empty.
    if (SANE_Int i = findOption(handle.get(), SANE_NAME_SCAN_SOURCE, &d); i && SANE_OPTION_IS_ACTIVE(d->cap)) {
        options.sources = words(d);
        options.source = text(i, d);
    }
    if (SANE_Int i = findOption(handle.get(), SANE_NAME_SCAN_MODE, &d); i && SANE_OPTION_IS_ACTIVE(d->cap)) {
        options.modes = words(d);
        options.mode = text(i, d);
    }
    // Only an integer or fixed-point resolution is read.
    if (SANE_Int i = findOption(handle.get(), SANE_NAME_SCAN_RESOLUTION, &d);
        i && SANE_OPTION_IS_ACTIVE(d->cap) && (d->type == SANE_TYPE_INT || d->type == SANE_TYPE_FIXED)) {
        SANE_Word raw = 0;
        if (d->size == sizeof(SANE_Word) &&
            sane_control_option(handle.get(), i, SANE_ACTION_GET_VALUE, &raw, nullptr) == SANE_STATUS_GOOD)
            options.resolution = resolutionValue(d, raw);
        if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list) {
            for (SANE_Word k = 1; k <= d->constraint.word_list[0] && k <= 4096; ++k)
                options.resolutions << unfix(d, d->constraint.word_list[k]);
        } else if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range) {
            options.resolutionMin = unfix(d, d->constraint.range->min);
            options.resolutionMax = unfix(d, d->constraint.range->max);
            options.resolutionStep = unfix(d, d->constraint.range->quant);
        }
        // With a list, its largest entry becomes the maximum, so callers have one either way.
        if (!options.resolutions.isEmpty())
            options.resolutionMax = *std::max_element(options.resolutions.begin(), options.resolutions.end());
    }
    const SANE_Option_Descriptor *dx = nullptr;
    const SANE_Option_Descriptor *dy = nullptr;
    const SANE_Int bx = findOption(handle.get(), SANE_NAME_SCAN_BR_X, &dx);
    const SANE_Int by = findOption(handle.get(), SANE_NAME_SCAN_BR_Y, &dy);
    // The area is known only when both far edges are millimetre ranges; otherwise maxArea stays
    // empty and no page sizes are offered.
    if (bx && by && dx->constraint_type == SANE_CONSTRAINT_RANGE && dy->constraint_type == SANE_CONSTRAINT_RANGE &&
        dx->unit == SANE_UNIT_MM && dy->unit == SANE_UNIT_MM) {
        // The ranges' maxima give the largest scan area; the edges' current values give the area
        // set now.
        options.maxArea = QSizeF(unfix(dx, dx->constraint.range->max), unfix(dy, dy->constraint.range->max));
        options.area = QSizeF(number(bx, dx), number(by, dy));
    }
    emit optionsRead(options);
} catch (const std::bad_alloc &) {
    emit failed(OutOfMemory);
} catch (const std::exception &e) {
    emit failed(QStringLiteral("Tarayıcı ayarları okunamadı: %1").arg(QString::fromLocal8Bit(e.what())));
}

namespace
{
enum class Acquired { Page, NoDocuments, Failed, Cancelled };
} // namespace

// One page: every frame of it, put together into one image.
static Acquired acquirePage(SANE_Handle h, ScanControl &control, ScannerWorker *worker, QImage *image,
                            QString *error, SANE_Status *startStatus)
{
    QList<Frame> frames;
    // One frame is expected until a red, green or blue frame shows a three-pass scan.
    int expectedFrames = 1;
    qint64 done = 0;
    int lastPercent = -1;
    emit worker->progressChanged(0);
    const std::atomic_bool &cancel = control.cancel;
    for (;;) {
        // Checked before each sane_start, so a cancel between frames starts no further frame.
        if (cancel.load())
            return Acquired::Cancelled;
        // Activity is marked on both sides of sane_start; a start that blocks past the limit
        // counts as a stall.
        control.touch();
        SANE_Status status = sane_start(h);
        control.touch();
        *startStatus = status;
        if (status == SANE_STATUS_CANCELLED)
            return Acquired::Cancelled;
        // No documents before the first frame means the glass or feeder is empty; the same status
        // after a frame counts as a failure.
        if (status == SANE_STATUS_NO_DOCS && frames.isEmpty()) {
            *error = statusMessage(status);
            return Acquired::NoDocuments;
        }
        if (status != SANE_STATUS_GOOD) {
            *error = statusMessage(status);
            return Acquired::Failed;
        }
        Frame frame;
        if (sane_get_parameters(h, &frame.params) != SANE_STATUS_GOOD) {
            *error = QStringLiteral("Tarayıcının görüntü bilgileri alınamadı.");
            return Acquired::Failed;
        }
        if (frame.params.format == SANE_FRAME_RED || frame.params.format == SANE_FRAME_GREEN ||
            frame.params.format == SANE_FRAME_BLUE)
            expectedFrames = 3;
        // What the device announces is checked before any memory is set aside for it.
        *error = Scanner::frameProblem(channelsOf(frame.params), frame.params.depth, frame.params.pixels_per_line,
                                       frame.params.bytes_per_line, frame.params.lines);
        if (!error->isEmpty())
            return Acquired::Failed;
        // With an unknown line count nothing is reserved and no percentages are reported.
        const qint64 frameBytes = frame.params.lines > 0 ? qint64(frame.params.bytes_per_line) * frame.params.lines : 0;
        if (frameBytes > 0)
            frame.data.reserve(frameBytes);
        // Reads go through a 64 KiB buffer and are appended to the frame.
        QByteArray buffer(64 * 1024, '\0');
        for (;;) {
            if (cancel.load()) {
                // The device is told to stop sending before the page is given up.
                sane_cancel(h);
                return Acquired::Cancelled;
            }
            SANE_Int length = 0;
            status = sane_read(h, reinterpret_cast<SANE_Byte *>(buffer.data()), SANE_Int(buffer.size()), &length);
            if (length > 0 || status != SANE_STATUS_GOOD)
                control.touch(); // an answer with no data is no sign of life
            if (status == SANE_STATUS_EOF)
                break;
            if (status == SANE_STATUS_CANCELLED)
                return Acquired::Cancelled;
            if (status != SANE_STATUS_GOOD) {
                *error = statusMessage(status);
                return Acquired::Failed;
            }
            // A length outside the buffer is treated as an I/O error; the byte total, counted
            // across all frames of the page, is held to maxImageBytes.
            if (length < 0 || length > buffer.size() || done + length > Scanner::maxImageBytes()) {
                *error = length < 0 || length > buffer.size() ? statusMessage(SANE_STATUS_IO_ERROR) : TooLarge;
                return Acquired::Failed;
            }
            if (length == 0) {
                QThread::msleep(1); // nothing yet: wait a moment instead of spinning
                continue;
            }
            frame.data.append(buffer.constData(), length);
            done += length;
            if (frameBytes > 0) {
                // With 1000 bytes per line and 2000 lines, 500000 bytes give 25%; in a three-pass
                // scan the first full frame gives 33%.
                const int percent = int(qMin<qint64>(100, done * 100 / (frameBytes * expectedFrames)));
                if (percent != lastPercent) {
                    lastPercent = percent;
                    emit worker->progressChanged(percent);
                }
            }
        }
        const bool last = frame.params.last_frame;
        frames << std::move(frame);
        // At most three frames are read, even if the device never marks a last one.
        if (last || frames.size() >= 3)
            break;
    }
    *image = imageFromFrames(frames, error);
    if (image->isNull())
        return Acquired::Failed;
    // 100% is reported only once the image has been assembled.
    emit worker->progressChanged(100);
    return Acquired::Page;
}

// The kind of paper source the device is set to now.
static ScanChoice::SourceKind currentSource(SANE_Handle h)
{
    const SANE_Option_Descriptor *desc = nullptr;
    const SANE_Int index = findOption(h, SANE_NAME_SCAN_SOURCE, &desc);
    // A device without a readable, active source option is treated as a flatbed, so it scans one
    // page.
    if (!index || desc->type != SANE_TYPE_STRING || desc->size <= 0 || desc->size > 4096 ||
        !SANE_OPTION_IS_ACTIVE(desc->cap))
        return ScanChoice::SourceKind::Flatbed;
    QByteArray value(desc->size + 1, '\0');
    if (sane_control_option(h, index, SANE_ACTION_GET_VALUE, value.data(), nullptr) != SANE_STATUS_GOOD)
        return ScanChoice::SourceKind::Flatbed;
    return ScanChoice::sourceKind(QString::fromUtf8(value.constData()));
}

// Nothing thrown here may leave the scanner thread: it ends the scan with `failed`.
void ScannerWorker::scan(const QString &device, const ScanOptions &options, bool skipBlankPages)
try {
    if (device.isEmpty()) {
        emit failed(QStringLiteral("Tarayıcı seçilmedi."));
        return;
    }
    SaneSession session;
    if (!session.ok()) {
        emit failed(QStringLiteral("Tarayıcı sistemi başlatılamadı."));
        return;
    }
    SANE_Handle raw = nullptr;
    SANE_Status status = sane_open(device.toUtf8().constData(), &raw);
    if (status != SANE_STATUS_GOOD) {
        emit failed(QStringLiteral("\"%1\" tarayıcısı açılamadı (%2).")
                        .arg(device, QString::fromLocal8Bit(sane_strstatus(status))));
        return;
    }
    // With the control, the handle is published so a stuck read can be cancelled from the window's
    // side.
    DeviceHandle handle(raw, m_control);
    // Options are set in the order given, and the first refusal ends the scan.
    for (const auto &[name, value] : options) {
        const QString error = setOption(handle.get(), name, value);
        if (!error.isEmpty()) {
            emit failed(error);
            return;
        }
    }
    // Runs before resolutionOf, so the resolution read back is the one the device scans at.
    fixWholeNumberResolution(handle.get());
    const double dpi = resolutionOf(handle.get());
    // A feeder goes on until it is empty (a duplex feeder gives both sides of each sheet as
    // pages of their own); the flatbed gives one page.
    const ScanChoice::SourceKind source = currentSource(handle.get());
    // A source of kind Other counts as a flatbed and gives one page.
    const bool feeder =
        source == ScanChoice::SourceKind::Feeder || source == ScanChoice::SourceKind::DuplexFeeder;
    int pages = 0;
    int skipped = 0;
    for (;;) {
        QImage image;
        QString error;
        SANE_Status startStatus = SANE_STATUS_GOOD;
        const Acquired got = acquirePage(handle.get(), *m_control, this, &image, &error, &startStatus);
        // Checked before the cancelled case because the watchdog stops a stalled scan through the
        // cancel flag, and that must end as a failure.
        if (m_control->stalled.load()) {
            emit failed(noAnswerMessage());
            return;
        }
        if (got == Acquired::Cancelled) {
            emit cancelled();
            return;
        }
        // An empty feeder after at least one page, kept or skipped, ends the scan normally.
        if (got == Acquired::NoDocuments && feeder && pages + skipped > 0)
            break; // the feeder ran empty
        // No documents on the first page, or on a flatbed, ends as a failure with the status
        // message.
        if (got != Acquired::Page) {
            emit failed(error);
            return;
        }
        if (dpi > 0) {
            // 300 dpi gives 300 / 0.0254 ≈ 11811 dots per metre.
            image.setDotsPerMeterX(qRound(dpi / 0.0254));
            image.setDotsPerMeterY(qRound(dpi / 0.0254));
        }
        // Skipped pages are counted but never sent.
        if (skipBlankPages && PageImageIO::isNearlyBlank(image)) {
            ++skipped;
        } else {
            ++pages;
            emit scanned(image);
        }
        // A flatbed ends after one page; a feeder ends once stop-after-page has been asked for.
        if (!feeder || m_control->stopAfterPage.load())
            break;
    }
    emit scanEnded(pages, skipped);
} catch (const std::bad_alloc &) {
    emit failed(OutOfMemory);
} catch (const std::exception &e) {
    emit failed(QStringLiteral("Tarama başarısız oldu: %1").arg(QString::fromLocal8Bit(e.what())));
}

// ---------------------------------------------------------------------------------------------

namespace ScanChoice
{

namespace
{
enum class Kind { Other, BlackWhite, Grey, Colour };

Kind kindOf(const QString &word)
{
    const QString w = word.toLower();
    // Colour is tested first, so a word naming both colour and grey counts as colour.
    if (w.contains(QLatin1String("colo")) || w.contains(QLatin1String("rgb")) || w.contains(QLatin1String("renk")))
        return Kind::Colour;
    if (w.contains(QLatin1String("gray")) || w.contains(QLatin1String("grey")) || w.contains(QLatin1String("gri")))
        return Kind::Grey;
    if (w.contains(QLatin1String("lineart")) || w.contains(QLatin1String("binary")) ||
        w.contains(QLatin1String("black")) || w.contains(QLatin1String("mono")) ||
        w.contains(QLatin1String("halftone")) || w.contains(QLatin1String("siyah")))
        return Kind::BlackWhite;
    return Kind::Other;
}
} // namespace

QString mode(const QStringList &offered, const QString &wanted)
{
    // An empty result tells fitToConstraint to send the wish unchanged.
    if (offered.isEmpty())
        return {};
    // An exact match, ignoring case, wins, in the device's spelling.
    for (const QString &word : offered) {
        if (word.compare(wanted, Qt::CaseInsensitive) == 0)
            return word;
    }
    const Kind want = kindOf(wanted);
    // The wanted kind, then richer kinds, then poorer ones.
    QList<Kind> order;
    // A wish of unknown kind is treated as colour.
    switch (want) {
    case Kind::BlackWhite:
        order = {Kind::BlackWhite, Kind::Grey, Kind::Colour};
        break;
    case Kind::Grey:
        order = {Kind::Grey, Kind::Colour, Kind::BlackWhite};
        break;
    default:
        order = {Kind::Colour, Kind::Grey, Kind::BlackWhite};
    }
    for (Kind k : std::as_const(order)) {
        // Among several words of one kind ("Lineart", "Halftone"), the first plain one wins:
        // dithered modes are poorer for reading and recognition.
        const auto dithered = [](const QString &word) {
            const QString w = word.toLower();
            return w.contains(QLatin1String("halftone")) || w.contains(QLatin1String("diffusion")) ||
                   w.contains(QLatin1String("dither"));
        };
        QString found;
        for (const QString &word : offered) {
            if (kindOf(word) != k)
                continue;
            // Among {"Halftone", "Lineart"}, "Halftone" is found first and then replaced by the
            // plain "Lineart".
            if (found.isEmpty() || (dithered(found) && !dithered(word)))
                found = word;
        }
        if (!found.isEmpty())
            return found;
    }
    // When no offered word has a known kind, the device's first word is used.
    return offered.first();
}

double resolutionFromList(const QList<double> &offered, double wanted)
{
    // An empty list gives back the wish itself.
    double best = offered.value(0, wanted);
    for (double r : offered) {
        const double d = qAbs(r - wanted), bestD = qAbs(best - wanted);
        // Ties go to the higher value: from {150, 300, 600} a wish of 450 gives 600, since 300 and
        // 600 are both 150 away.
        if (d < bestD || (d == bestD && r > best))
            best = r;
    }
    return best;
}

double resolutionFromRange(double min, double max, double step, double wanted)
{
    // Also true when either bound is NaN, and then the wish goes unchanged.
    if (!(max >= min))
        return wanted;
    double v = qBound(min, wanted, max);
    if (step > 0) {
        // Snaps to the nearest step from min: 50 to 1200 in steps of 25 turns a wish of 310 into
        // 300.
        const double n = std::floor((v - min) / step + 0.5);
        v = min + n * step;
        // A snap past max goes one step back: 0 to 10 in steps of 4 turns 10 into 12, then 8.
        if (v > max)
            v -= step;
    }
    return v;
}

} // namespace ScanChoice

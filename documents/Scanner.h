#pragma once
// Scanners through SANE, driven from a worker thread: the device list (rebuilt on every call)
// and one image per acquisition, with progress and cancelling. Messages are for the user.

#include <QImage>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QThread>
#include <QVariant>
#include <atomic>
#include <memory>

struct ScannerDevice {
    QString name;  // what scan() takes, such as "test:0"
    QString label; // vendor and model, for the device list
};

// Device options set before acquiring, in this order, by SANE option name ("mode", "depth",
// "resolution", ...); an option the device does not have is skipped.
using ScanOptions = QList<QPair<QString, QVariant>>;

class ScannerWorker;

class Scanner : public QObject
{
    Q_OBJECT
public:
    explicit Scanner(QObject *parent = nullptr);
    ~Scanner() override;

    // Asks for the device list; answered by devicesListed (or failed).
    void listDevices();
    // Acquires one image from `device`; answered by scanned, failed or cancelled.
    void scan(const QString &device, const ScanOptions &options = {});
    // Stops a running acquisition; it ends with `cancelled`.
    void cancel();

signals:
    void devicesListed(const QList<ScannerDevice> &devices);
    void progressChanged(int percent);
    void scanned(const QImage &image);
    void failed(const QString &message);
    void cancelled();

private:
    QThread m_thread;
    ScannerWorker *m_worker = nullptr;
    std::shared_ptr<std::atomic_bool> m_cancel;
};

// Lives on the scanner thread; all SANE calls happen here.
class ScannerWorker : public QObject
{
    Q_OBJECT
public:
    explicit ScannerWorker(std::shared_ptr<std::atomic_bool> cancel) : m_cancel(std::move(cancel)) {}

public slots:
    void listDevices();
    void scan(const QString &device, const ScanOptions &options);

signals:
    void devicesListed(const QList<ScannerDevice> &devices);
    void progressChanged(int percent);
    void scanned(const QImage &image);
    void failed(const QString &message);
    void cancelled();

private:
    std::shared_ptr<std::atomic_bool> m_cancel;
};

Q_DECLARE_METATYPE(ScannerDevice)
Q_DECLARE_METATYPE(ScanOptions)

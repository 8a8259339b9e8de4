#pragma once
// What a scan is made with: the paper source (flatbed, feeder, duplex feeder), the mode, the
// resolution and the page size, chosen from what the device reports and remembered per device
// in the user's data folder. A device never chosen for scans with its own defaults.

#include "Scanner.h"

#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>

// The user's choice for one device. Empty texts and 0 keep the device's own value.
struct ScanSettings {
    QString source;
    QString mode;
    double resolution = 0;
    QString pageSize; // one of ScanChoice::pageSizes(); empty: the device's own area
    bool skipBlankPages = false;

    bool operator==(const ScanSettings &) const = default;

    // Remembered per device name in the user's data folder ("tarayici.ini").
    static ScanSettings load(const QString &device);
    void save(const QString &device) const;
};

namespace ScanChoice
{
enum class SourceKind { Flatbed, Feeder, DuplexFeeder, Other };

// What kind of paper source a device's word names ("Flatbed", "ADF", "ADF Duplex",
// "Automatic Document Feeder", "Document Table", ...).
SourceKind sourceKind(const QString &word);

// The page sizes offered ("A4", "A5", "Letter", "Legal") and "Tam alan" (the device's whole area).
QStringList pageSizes();
// The page sizes of pageSizes() that fit a scan area of `maxArea` mm, upright, with a millimetre
// to spare (a device may report its A4 glass a hair short); "Tam alan" always. None for a device
// without scan area options. A page larger than the area would be cut without a word.
QStringList pageSizesFor(const QSizeF &maxArea);
// Size in mm of a named page; the device's whole area for "Tam alan"; empty for an unknown name.
QSizeF pageSize(const QString &name, const QSizeF &maxArea);

// The settings a scan uses: each remembered value the device still offers (a mode in the
// device's own words, a resolution put on its list or range), else the device's own.
ScanSettings settingsFor(const ScanDeviceOptions &device, const ScanSettings &remembered);

// The SANE options that set `settings`: source, mode, resolution and the scan area. A value
// left empty is not set, so the device keeps its own.
ScanOptions optionsFor(const ScanSettings &settings);
} // namespace ScanChoice

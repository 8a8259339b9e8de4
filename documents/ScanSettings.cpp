/*
 * Stores each device's scan choices in an INI file in the program's data folder, one group per
 * device, and fits them to what a device reports. load checks what it reads and drops values out
 * of range; settingsFor matches each remembered value against the device's current options and
 * falls back to the device's own; optionsFor turns the result into SANE option name/value pairs.
 * The ScanChoice helpers sort source words into kinds and give page sizes in millimetres, filtered
 * to a device's scan area.
 */
#include "ScanSettings.h"

#include "Globals.h"

#include <QSettings>

namespace
{
// Device names hold ":" and "/" ("airscan:e0:Office", "hpaio:/net/..."): kept as one key.
QString group(const QString &device)
{
    // Each byte of the UTF-8 name becomes two hex digits, so "x:y" gives "aygit-783a79" and no ":"
    // or "/" ever reaches the key.
    return QStringLiteral("aygit-") + QString::fromLatin1(device.toUtf8().toHex());
}

const QString WholeArea = QStringLiteral("Tam alan");
} // namespace

ScanSettings ScanSettings::load(const QString &device)
{
    // The same file and group are opened by save, so a device's choices are read back under the
    // name they were written with.
    QSettings s(Program.AppDataDir + QStringLiteral("tarayici.ini"), QSettings::IniFormat);
    s.beginGroup(group(device));
    ScanSettings settings;
    settings.source = s.value(QStringLiteral("kaynak")).toString();
    settings.mode = s.value(QStringLiteral("mod")).toString();
    bool ok = false;
    const double dpi = s.value(QStringLiteral("cozunurluk")).toDouble(&ok);
    // A hand-edited file gets no say over the device: a value out of any sane range is dropped.
    settings.resolution = ok && dpi > 0 && dpi <= 19200 ? dpi : 0;
    settings.pageSize = s.value(QStringLiteral("sayfa")).toString();
    // A page size name that pageSizes() does not know is dropped, leaving the device's own area.
    if (!settings.pageSize.isEmpty() && !ScanChoice::pageSizes().contains(settings.pageSize))
        settings.pageSize.clear();
    // A device with no stored value does not skip blank pages.
    settings.skipBlankPages = s.value(QStringLiteral("bosSayfaAtla"), false).toBool();
    return settings;
}

void ScanSettings::save(const QString &device) const
{
    // Every field is written, empty texts and 0 included, so a value the user went back to the
    // device's default for is cleared on the next load.
    QSettings s(Program.AppDataDir + QStringLiteral("tarayici.ini"), QSettings::IniFormat);
    s.beginGroup(group(device));
    s.setValue(QStringLiteral("kaynak"), source);
    s.setValue(QStringLiteral("mod"), mode);
    s.setValue(QStringLiteral("cozunurluk"), resolution);
    s.setValue(QStringLiteral("sayfa"), pageSize);
    s.setValue(QStringLiteral("bosSayfaAtla"), skipBlankPages);
}

namespace ScanChoice
{

SourceKind sourceKind(const QString &word)
{
    // Duplex is tested first, so "ADF Duplex" counts as a duplex feeder and not a plain feeder.
    const QString w = word.toLower();
    if (w.contains(QLatin1String("duplex")) || w.contains(QLatin1String("both sides")) ||
        w.contains(QLatin1String("çift")))
        return SourceKind::DuplexFeeder;
    if (w.contains(QLatin1String("adf")) || w.contains(QLatin1String("feeder")) ||
        w.contains(QLatin1String("besleyici")) || w.contains(QLatin1String("automatic document")))
        return SourceKind::Feeder;
    // "normal" must match exactly, while the other words only need to appear somewhere in the
    // name.
    if (w.contains(QLatin1String("flatbed")) || w.contains(QLatin1String("platen")) ||
        w.contains(QLatin1String("document table")) || w == QLatin1String("normal") ||
        w.contains(QLatin1String("glass")))
        return SourceKind::Flatbed;
    return SourceKind::Other;
}

QStringList pageSizes()
{
    return {QStringLiteral("A4"), QStringLiteral("A5"), QStringLiteral("Letter"), QStringLiteral("Legal"),
            WholeArea};
}

QStringList pageSizesFor(const QSizeF &maxArea)
{
    // A device without a known scan area gets no page sizes, so settingsFor then drops any
    // remembered size.
    if (maxArea.isEmpty())
        return {};
    // With a glass reported as 215.9 × 296.5 mm, A4 (210 × 297) still fits because 297 ≤ 297.5,
    // while Legal's 355.6 does not.
    constexpr double SpareMm = 1.0;
    QStringList fitting;
    for (const QString &name : pageSizes()) {
        // "Tam alan" returns maxArea itself, so it always passes the test.
        const QSizeF size = pageSize(name, maxArea);
        if (size.width() <= maxArea.width() + SpareMm && size.height() <= maxArea.height() + SpareMm)
            fitting << name;
    }
    return fitting;
}

QSizeF pageSize(const QString &name, const QSizeF &maxArea)
{
    if (name == QLatin1String("A4"))
        return {210, 297};
    if (name == QLatin1String("A5"))
        return {148, 210};
    if (name == QLatin1String("Letter"))
        return {215.9, 279.4};
    if (name == QLatin1String("Legal"))
        return {215.9, 355.6};
    if (name == WholeArea)
        return maxArea;
    return {};
}

ScanSettings settingsFor(const ScanDeviceOptions &device, const ScanSettings &remembered)
{
    ScanSettings s;
    // Blank page skipping is this program's choice, so it is kept whatever the device offers.
    s.skipBlankPages = remembered.skipBlankPages;

    s.source = device.source;
    // Only a case-insensitive exact match of the device's source words is used here; matching by
    // kind of source happens later, when the option is set.
    if (!remembered.source.isEmpty()) {
        for (const QString &word : device.sources) {
            if (word.compare(remembered.source, Qt::CaseInsensitive) == 0) {
                s.source = word;
                break;
            }
        }
    }

    s.mode = device.mode;
    // ScanChoice::mode can pick a mode of the same or a nearby kind when the remembered word is
    // missing.
    if (!remembered.mode.isEmpty() && !device.modes.isEmpty())
        s.mode = mode(device.modes, remembered.mode);

    s.resolution = device.resolution;
    if (remembered.resolution > 0) {
        // A listed resolution is preferred; a range counts only when its maximum is above 0, and
        // otherwise the device's current value stays.
        if (!device.resolutions.isEmpty())
            s.resolution = resolutionFromList(device.resolutions, remembered.resolution);
        else if (device.resolutionMax > 0)
            s.resolution = resolutionFromRange(device.resolutionMin, device.resolutionMax,
                                               device.resolutionStep, remembered.resolution);
    }

    // An empty remembered size is never in the list, so s.pageSize then stays empty and the
    // device's own area is used.
    if (pageSizesFor(device.maxArea).contains(remembered.pageSize))
        s.pageSize = remembered.pageSize;
    return s;
}

ScanOptions optionsFor(const ScanSettings &settings)
{
    ScanOptions options;
    if (!settings.source.isEmpty())
        options << qMakePair(QStringLiteral("source"), QVariant(settings.source));
    if (!settings.mode.isEmpty())
        options << qMakePair(QStringLiteral("mode"), QVariant(settings.mode));
    if (settings.resolution > 0)
        options << qMakePair(QStringLiteral("resolution"), QVariant(settings.resolution));
    if (!settings.pageSize.isEmpty()) {
        // The whole area asks for more than any device has: each edge is held to the device's range.
        const QSizeF size = pageSize(settings.pageSize, QSizeF(100000, 100000));
        // For "A4" this asks for the area from (0, 0) to (210, 297) mm.
        options << qMakePair(QStringLiteral("tl-x"), QVariant(0.0))
                << qMakePair(QStringLiteral("tl-y"), QVariant(0.0))
                << qMakePair(QStringLiteral("br-x"), QVariant(size.width()))
                << qMakePair(QStringLiteral("br-y"), QVariant(size.height()));
    }
    return options;
}

} // namespace ScanChoice

/*
 * Builds a scan settings dialog from the options a device reports, then turns the controls back
 * into a ScanSettings. The constructor asks ScanChoice for the starting choice from the device and
 * the remembered settings, then fills one control per setting. Resolution gets a combo box when
 * the device lists values, a spin box when it gives only a maximum above zero, and no control
 * otherwise. settings() reads the controls back; without a resolution control, resolution keeps
 * the value a default-constructed ScanSettings holds.
 */
#include "frmTaramaAyarlari.h"

#include "Globals.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cmath>

namespace
{
QString sourceText(const QString &word)
{
    switch (ScanChoice::sourceKind(word)) {
    case ScanChoice::SourceKind::Flatbed:
        return word + QStringLiteral(" (düz yatak)");
    case ScanChoice::SourceKind::Feeder:
        return word + QStringLiteral(" (besleyici)");
    case ScanChoice::SourceKind::DuplexFeeder:
        return word + QStringLiteral(" (besleyici, çift yüz)");
    default:
        return word;
    }
}
} // namespace

TfTaramaAyarlari::TfTaramaAyarlari(const ScanDeviceOptions &device, const ScanSettings &remembered,
                                   QWidget *parent)
    : QDialog(parent), m_device(device)
{
    setObjectName(QStringLiteral("fTaramaAyarlari"));
    setWindowTitle(QStringLiteral("Tarama Ayarları"));
    const ScanSettings chosen = ScanChoice::settingsFor(device, remembered);

    auto *form = new QFormLayout;
    m_source = new QComboBox;
    // Only the shown text gets the kind suffix. Each item's data keeps the device's bare word, so
    // findData against chosen.source and settings() both work with that word.
    for (const QString &word : device.sources)
        m_source->addItem(sourceText(word), word);
    // findData gives -1 when the chosen source is not offered; qMax then falls back to the first
    // entry.
    m_source->setCurrentIndex(qMax(0, m_source->findData(chosen.source)));
    // A single choice, or none, leaves nothing to pick, so the box is disabled.
    m_source->setEnabled(m_source->count() > 1);
    form->addRow(QStringLiteral("Kaynak:"), m_source);

    m_mode = new QComboBox;
    m_mode->addItems(device.modes);
    m_mode->setCurrentIndex(qMax(0, m_mode->findText(chosen.mode)));
    m_mode->setEnabled(m_mode->count() > 1);
    form->addRow(QStringLiteral("Renk:"), m_mode);

    if (!device.resolutions.isEmpty()) {
        m_resolutionList = new QComboBox;
        for (double r : device.resolutions)
            m_resolutionList->addItem(QString::number(r), r);
        // The comparison is an exact double match. When the chosen resolution is missing the first
        // entry is used, and when a value repeats the last match wins because the loop never
        // breaks.
        int at = 0;
        for (int i = 0; i < device.resolutions.size(); ++i)
            if (device.resolutions[i] == chosen.resolution)
                at = i;
        m_resolutionList->setCurrentIndex(at);
        form->addRow(QStringLiteral("Çözünürlük (dpi):"), m_resolutionList);
    } else if (device.resolutionMax > 0) {
        m_resolutionRange = new QSpinBox;
        // The minimum is rounded up and the maximum truncated, so the spin box stays inside the
        // device's range, e.g. 74.5 to 600.9 becomes 75 to 600.
        m_resolutionRange->setRange(int(std::ceil(device.resolutionMin)), int(device.resolutionMax));
        // A step below 1 keeps the spin box's default step of 1.
        if (device.resolutionStep >= 1)
            m_resolutionRange->setSingleStep(int(device.resolutionStep));
        m_resolutionRange->setValue(int(std::lround(chosen.resolution)));
        form->addRow(QStringLiteral("Çözünürlük (dpi):"), m_resolutionRange);
    }

    m_pageSize = new QComboBox;
    // The empty data marks leaving the size to the scanner; an unknown remembered name falls back
    // to this entry.
    m_pageSize->addItem(QStringLiteral("Tarayıcının kendi ayarı"), QString());
    for (const QString &name : ScanChoice::pageSizesFor(device.maxArea))
        m_pageSize->addItem(name, name);
    m_pageSize->setCurrentIndex(qMax(0, m_pageSize->findData(chosen.pageSize)));
    m_pageSize->setEnabled(m_pageSize->count() > 1);
    form->addRow(QStringLiteral("Sayfa boyutu:"), m_pageSize);

    m_skipBlank = new QCheckBox(QStringLiteral("Boş sayfaları atla"));
    m_skipBlank->setChecked(chosen.skipBlankPages);
    form->addRow(QString(), m_skipBlank);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Tamam"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("İptal"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

ScanSettings TfTaramaAyarlari::settings() const
{
    ScanSettings s;
    s.source = m_source->currentData().toString();
    s.mode = m_mode->currentText();
    if (m_resolutionList)
        s.resolution = m_resolutionList->currentData().toDouble();
    else if (m_resolutionRange)
        s.resolution = ScanChoice::resolutionFromRange(m_device.resolutionMin, m_device.resolutionMax,
                                                       m_device.resolutionStep, m_resolutionRange->value());
    s.pageSize = m_pageSize->currentData().toString();
    s.skipBlankPages = m_skipBlank->isChecked();
    return s;
}

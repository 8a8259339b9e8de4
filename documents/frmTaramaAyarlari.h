#pragma once
// TfTaramaAyarlari: the scan settings of one scanner, built from what the device reports: paper
// source, mode, resolution (a list or a range), page size, and whether nearly blank pages are
// left out. It starts with the choice remembered for the device, else the device's own values.

#include "ScanSettings.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QSpinBox;

class TfTaramaAyarlari : public QDialog
{
    Q_OBJECT
public:
    TfTaramaAyarlari(const ScanDeviceOptions &device, const ScanSettings &remembered,
                     QWidget *parent = nullptr);

    // The choice as the controls hold it.
    ScanSettings settings() const;

    QComboBox *sourceBox() const { return m_source; }
    QComboBox *modeBox() const { return m_mode; }
    QComboBox *resolutionList() const { return m_resolutionList; }  // when the device gives a list
    QSpinBox *resolutionRange() const { return m_resolutionRange; } // when it gives a range
    QComboBox *pageSizeBox() const { return m_pageSize; }
    QCheckBox *skipBlankBox() const { return m_skipBlank; }

private:
    ScanDeviceOptions m_device;
    QComboBox *m_source = nullptr;
    QComboBox *m_mode = nullptr;
    QComboBox *m_resolutionList = nullptr;
    QSpinBox *m_resolutionRange = nullptr;
    QComboBox *m_pageSize = nullptr;
    QCheckBox *m_skipBlank = nullptr;
};

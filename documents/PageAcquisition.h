#pragma once
// The ways pages come into a document: the scanner (its bar with the device list), image files
// and PDF files. Each command reads or renders its pages and hands them to the PageImporter,
// which stores a row and a file per page. The section tells when adding is allowed and shows the
// work with its overlay.

#include "PageCommand.h"
#include "Scanner.h"

#include <QMap>
#include <QObject>
#include <QStringList>
#include <functional>

class PageImporter;
class PdfImportJob;
class QAction;
class QComboBox;
class QPushButton;
class QToolBar;
class QWidget;
struct PageSource;
struct PdfPages;

class PageAcquisition : public QObject
{
    Q_OBJECT
public:
    // `mayAdd` is asked before a command starts: the section stores a pending edit and says
    // whether pages may be added now.
    PageAcquisition(int documentKey, QWidget *dialogParent, std::function<bool()> mayAdd);
    ~PageAcquisition() override;

    void setDocumentKey(int key);

    void addTo(QToolBar *bar);
    QAction *action(PageCommand command) const { return m_actions.value(command); }
    const QMap<PageCommand, QAction *> &actions() const { return m_actions; }
    QWidget *scannerBar() const { return m_scannerBar; }
    QPushButton *scanSettingsButton() const { return m_settingsButton; }
    Scanner *scanner() const { return m_scanner; }
    QComboBox *scannerList() const { return m_scannerList; }
    PageImporter *importer() const { return m_importer; }

    void showScannerBar();
    void hideScannerBar();
    void startScan();
    // "Ayarlar": the scan settings of the chosen device, built from what it reports.
    void openScanSettings();
    void addFromFiles();
    void addFromPdf();
    // Stops `work` if it is one of ours.
    void cancel(PageWork work);

    // SANE options set after the user's scan settings (a test picture, a device's special option).
    void setScanOptions(const ScanOptions &options) { m_scanOptions = options; }

    // `changing`: a row is pending or being edited.
    void updateEnabled(PageWork work, bool pagesOpen, bool changing);

signals:
    void workStarted(PageWork work, bool cancellable);
    void workEnded();
    // For the overlay: a text (null: unchanged) and done of total (total < 0: unchanged; 0: no
    // measure). The status pane shows done of total in percent.
    void progressChanged(const QString &text, int done, int total);
    void pageStored(qint64 bid);
    // An import ended; `firstBid` is the first page it stored (0: none).
    void importFinished(qint64 firstBid, const QStringList &messages);
    // A command ended without importing anything.
    void finished();

private:
    QAction *addAction(PageCommand command, const QString &text, const QString &hint);
    void startImport(const QList<PageSource> &sources, const QStringList &messages);
    void onPdfRendered(const PdfPages &pages);
    void endScan();

    int m_key = 0;
    QWidget *m_dialogParent;
    std::function<bool()> m_mayAdd;
    ScanOptions m_scanOptions;
    qint64 m_firstNewBid = 0;
    bool m_busy = false;
    bool m_pagesOpen = false;
    bool m_free = false;
    bool m_changing = false;

    PageImporter *m_importer = nullptr;
    PdfImportJob *m_pdf = nullptr;
    Scanner *m_scanner = nullptr;

    QMap<PageCommand, QAction *> m_actions;
    QWidget *m_scannerBar = nullptr;
    QComboBox *m_scannerList = nullptr;
    QPushButton *m_scanStart = nullptr;
    QPushButton *m_settingsButton = nullptr;
    bool m_scanning = false;
    bool m_stopRequested = false;
    QStringList m_scanMessages; // told when the scan's pages are stored
};

#pragma once
// The page section of the document entry window: the page list of one document with its
// navigator, the viewer and its tools, the ways to add pages (scanner, image files, PDF), the
// recognised text of the current page and the panels that lie over the viewer while it works.

#include "PageList.h"
#include "Scanner.h"

#include <QMap>
#include <QPlainTextEdit>
#include <QWidget>

class PageImporter;
class PageViewer;
class PdfImportJob;
class OcrJob;
class QAction;
class QComboBox;
class QLabel;
class QProgressBar;
class QTimer;
class QPushButton;
class QToolBar;
class QToolButton;
struct PageSource;

// The "OCR Çıktısı" memo: Enter does not break the line, the text stays one recognised page.
class OcrTextEdit : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit OcrTextEdit(QWidget *parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

class PageSection : public QWidget
{
    Q_OBJECT
public:
    enum class RowState { Browsing, Inserting, Editing };
    enum class Work { None, Import, Pdf, Ocr, Scan, Devices };

    // A negative key is a new document: its (empty) list is open from the start. An existing
    // document shows its pages once the user asks for them.
    explicit PageSection(int documentKey, QWidget *parent = nullptr);
    ~PageSection() override;

    QWidget *ocrView() const;
    // The document was saved under its real id (its rows were re-keyed).
    void setDocumentKey(int key);
    int documentKey() const { return m_key; }

    // "&Belgeleri Göster".
    void openPages();
    bool pagesOpen() const { return m_pagesOpen; }

    // Navigator.
    void first();
    void previous();
    void next();
    void last();
    void startNewPage();      // "Yeni Belge Ekle"
    void deleteCurrentPage(); // "Mevcut Belgeyi Sil", after a question
    void editCurrentPage();   // "Belgeyi Düzenle"
    void storeChanges();      // "Değişiklikleri Kaydet": the text and an edited image
    void cancelChanges();     // "Değişiklikleri İptal Et"
    void refresh();           // "Kayıtları Yenile"

    // Adding pages.
    void showScannerBar();
    void hideScannerBar();
    void startScan();
    void addFromFiles();
    void addFromPdf();
    // "OCR Uygula" on the displayed page.
    void recognizeCurrentPage();

    // Image tools.
    void usePanTool();
    void onCropTool();
    void rotateLeft();
    void rotateRight();
    void rotate180();
    void fineRotation();
    void toGrey();
    void undo();

    // Stops the running scan, tool or import.
    void cancelWork();

    void setScanOptions(const ScanOptions &options) { m_scanOptions = options; }

    // State, for the window and for tests.
    RowState rowState() const { return m_state; }
    Work work() const { return m_work; }
    bool isBusy() const { return m_work != Work::None; }
    const PageList &pages() const { return m_pages; }
    int currentIndex() const { return m_index; }
    qint64 currentBid() const;
    PageViewer *viewer() const { return m_viewer; }
    QToolBar *toolBar() const { return m_toolBar; }
    QPlainTextEdit *ocrEdit() const { return m_ocrEdit; }
    QComboBox *scannerList() const { return m_scannerList; }
    QWidget *scannerBar() const { return m_scannerBar; }
    QComboBox *zoomBox() const { return m_zoom; }
    QLabel *sizePane() const { return m_sizePane; }
    QLabel *dpiPane() const { return m_dpiPane; }
    QLabel *counterPane() const { return m_counterPane; }
    QWidget *busyPanel() const { return m_busyPanel; }
    QLabel *newDocumentPanel() const { return m_newPanel; }
    QLabel *openPanel() const { return m_openPanel; }
    QPushButton *showPagesButton() const { return m_showPages; }

    enum class Command {
        Scan,
        Files,
        Pdf,
        Ocr,
        Pan,
        Crop,
        RotateLeft,
        RotateRight,
        Rotate180,
        FineRotation,
        Grey,
        Undo,
        Fit,
        First,
        Previous,
        Next,
        Last,
        New,
        Delete,
        Edit,
        Store,
        Cancel,
        Refresh,
        SaveAs,
        ExternalView,
        Print,
        SaveAll
    };
    QAction *action(Command command) const;

signals:
    // Pages were added or removed.
    void pagesChanged();
    // A long task ended (tests and the window wait for it).
    void workFinished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildToolBar();
    QWidget *buildNavigator();
    QWidget *buildScannerBar();
    QWidget *buildStatusBar();
    void buildOverlays(QWidget *host);
    QAction *addAction(QToolBar *bar, Command command, const QString &text, const QString &hint);

    void reload(qint64 keepBid);
    void moveTo(int index);
    void showCurrent();
    void setState(RowState state);
    void updateActions();
    void updatePanes();
    void updateCounter();
    bool storeCurrent();
    bool prepareForAdding();
    void beginWork(Work work, bool cancellable);
    void endWork();
    void startImport(const QList<PageSource> &sources, const QStringList &messages);
    void onImportFinished(const QStringList &messages, bool cancelled);
    void onZoomEdited(const QString &text);
    void showOcrTab();

    int m_key = 0;
    bool m_pagesOpen = false;
    RowState m_state = RowState::Browsing;
    Work m_work = Work::None;
    PageList m_pages;
    int m_index = -1;
    bool m_loadingText = false;
    bool m_updatingZoom = false;
    qint64 m_firstNewBid = 0;
    qint64 m_lastNewBid = 0;
    ScanOptions m_scanOptions;

    PageImporter *m_importer = nullptr;
    PdfImportJob *m_pdf = nullptr;
    OcrJob *m_ocr = nullptr;
    Scanner *m_scanner = nullptr;

    QToolBar *m_toolBar = nullptr;
    QToolBar *m_navigator = nullptr;
    QMap<Command, QAction *> m_actions;
    QComboBox *m_zoom = nullptr;
    QPushButton *m_showPages = nullptr;
    QWidget *m_scannerBar = nullptr;
    QComboBox *m_scannerList = nullptr;
    QPushButton *m_scanStart = nullptr;
    PageViewer *m_viewer = nullptr;
    QLabel *m_newPanel = nullptr;
    QLabel *m_openPanel = nullptr;
    QWidget *m_busyPanel = nullptr;
    QLabel *m_busyText = nullptr;
    QProgressBar *m_busyProgress = nullptr;
    QPushButton *m_busyCancel = nullptr;
    QLabel *m_sizePane = nullptr;
    QLabel *m_dpiPane = nullptr;
    QProgressBar *m_progressPane = nullptr;
    QLabel *m_counterPane = nullptr;
    QTimer *m_blink = nullptr;
    OcrTextEdit *m_ocrEdit = nullptr;
};

#pragma once
// The page section of the document entry window. It wires four pieces: the page list with its
// navigator (PageNavigator), the ways pages come in (PageAcquisition: scanner, image files,
// PDF), the viewer's tools (PageViewerTools) and the ways pages go out (PageOutputCommands).
// It owns the viewer, the recognised text of the current page and "OCR Uygula"; the panels over
// the viewer and the status bar are PagePanels.

#include "OcrTextEdit.h"
#include "PageCommand.h"
#include "PageList.h"

#include "StoredFiles.h"
#include <QImage>
#include <QMap>
#include <QWidget>
#include <functional>

class OcrJob;
class PageAcquisition;
class PageNavigator;
class PageOutputCommands;
class PagePanels;
class PageViewer;
class PageViewerTools;
class QAction;
template <typename T> class QFutureWatcher;
class QPushButton;
class QToolBar;

// What the worker made of an edited page: the error for the user, or the written part's digest.
struct WrittenPage {
    QString error;
    StoredFiles::Digest digest;
};

class PageSection : public QWidget
{
    Q_OBJECT
public:
    using RowState = PageRowState;
    using Work = PageWork;
    using Command = PageCommand;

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

    // The navigator's commands that touch the viewer and the text too; moving between pages,
    // the scanner bar, the image tools and the zoom are reached through the pieces below.
    void startNewPage();      // "Yeni Belge Ekle"
    void deleteCurrentPage(); // "Mevcut Belgeyi Sil", after a question
    void editCurrentPage();   // "Belgeyi Düzenle"
    void storeChanges();      // "Değişiklikleri Kaydet": the text and an edited image
    void cancelChanges();     // "Değişiklikleri İptal Et"
    void refresh();           // "Kayıtları Yenile"

    // "OCR Uygula" on the displayed page.
    void recognizeCurrentPage();

    // Stops the running scan, tool or import.
    void cancelWork();

    // Waits for an edited page being written and finishes its storing (the window closes or saves
    // the record). False when it could not be stored; `tellUser` shows why.
    bool finishStoring(bool tellUser = true);

    // True when storing would change something: an edited image or recognised text. A new row
    // that holds nothing yet, or a page put into editing and left as it was, is no change.
    bool hasUnsavedChanges() const;

    // State, for the window and for tests.
    RowState rowState() const;
    Work work() const { return m_work; }
    bool isBusy() const { return m_work != Work::None; }
    const PageList &pages() const;
    int currentIndex() const;
    qint64 currentBid() const;
    PageViewer *viewer() const { return m_viewer; }
    QToolBar *toolBar() const { return m_toolBar; }
    QPlainTextEdit *ocrEdit() const { return m_ocrEdit; }
    QPushButton *showPagesButton() const { return m_showPages; }

    PageNavigator *navigator() const { return m_navigator; }
    PageAcquisition *acquisition() const { return m_acquisition; }
    PageViewerTools *viewerTools() const { return m_tools; }
    PageOutputCommands *outputCommands() const { return m_output; }
    PagePanels *panels() const { return m_panels; }

    QAction *action(Command command) const;

signals:
    // Pages were added or removed.
    void pagesChanged();
    // A long task ended (tests and the window wait for it).
    void workFinished();

private:
    void reload(qint64 keepBid);
    void showCurrent();
    void setState(RowState state);
    void updateActions();
    void updatePanes();
    // Stores the text and, when edited, the image of the current page; the image is written on
    // a worker. `then` runs once it is stored (not when it failed).
    void storeCurrent(const std::function<void()> &then = {});
    void storeText(qint64 bid, const QString &text);
    void startRecognition();
    bool prepareForAdding();
    void beginWork(Work work, bool cancellable);
    void endWork();
    void onProgress(const QString &text, int done, int total);
    void onImportFinished(qint64 firstBid, const QStringList &messages);
    void showOcrTab();

    int m_key = 0;
    bool m_pagesOpen = false;
    Work m_work = Work::None;
    bool m_loadingText = false;

    PageNavigator *m_navigator = nullptr;
    PageAcquisition *m_acquisition = nullptr;
    PageViewerTools *m_tools = nullptr;
    PageOutputCommands *m_output = nullptr;
    PagePanels *m_panels = nullptr;
    OcrJob *m_ocr = nullptr;
    QAction *m_ocrAction = nullptr;
    bool m_ocrWaitsForPage = false;

    // An edited page being written.
    struct PendingStore {
        qint64 bid = 0;
        QString text;
        QString part;   // the edited image, written and synced by the worker
        QString target; // the page's stored file
        QImage image;
        std::function<void()> then;
    };
    PendingStore m_storing;
    QFutureWatcher<WrittenPage> *m_store = nullptr;

    QToolBar *m_toolBar = nullptr;
    QPushButton *m_showPages = nullptr;
    PageViewer *m_viewer = nullptr;
    OcrTextEdit *m_ocrEdit = nullptr;
};

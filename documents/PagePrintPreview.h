#pragma once
// The print preview of a document's pages: each page is read and drawn only while it is on
// screen, at the size it is shown, and printing goes page by page, so a document of hundreds of
// pages never has more than a few of them decoded at once.

#include <QDialog>
#include <QImage>
#include <QList>
#include <QPrinter>
#include <QSet>
#include <QStringList>
#include <QTimer>

class QLabel;
class PreviewPages;

class PagePrintPreview : public QDialog
{
    Q_OBJECT
public:
    PagePrintPreview(const QStringList &paths, QWidget *parent = nullptr);
    ~PagePrintPreview() override;

    int pageCount() const { return int(m_paths.size()); }
    // The page at the top of the view (from 0).
    int currentPage() const;
    void showPage(int index);
    // Pages drawn for the screen and kept, at most a screenful and its neighbours.
    int keptPages() const;
    // Reads the pages on screen again (their files may have changed).
    void refresh();

    void zoomIn();
    void zoomOut();
    void fitWidth();
    void fitPage();

    // Prints every page on `printer`, reading each page's file only while its page is drawn.
    // A page that cannot be read stops the print with a warning.
    void print(QPrinter *printer);
    QPrinter *printer() { return &m_printer; }

signals:
    void pageRendered(int index); // drawn for the screen
    void pagePrinted(int index);  // drawn on the printer

private:
    friend class PreviewPages;
    void askToPrint();
    void askForPageSetup();
    void exportPdfAsked();
    void updateCounter();

    QStringList m_paths;
    QPrinter m_printer;
    PreviewPages *m_pages = nullptr;
    QLabel *m_counter = nullptr;
};

#pragma once
// What lies over the page viewer and below it: the hint on a new document's empty list, the
// invitation to open an existing document's pages, the work in progress with its cancel button,
// and the status bar with the page's size and resolution.

#include <QObject>

class QImage;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

class PagePanels : public QObject
{
    Q_OBJECT
public:
    // `host` holds the viewer in the only cell of its grid; the panels are laid over it.
    // `counter` (the navigator's "n / m") ends the status bar.
    PagePanels(QWidget *host, QWidget *counter, QObject *parent);

    QWidget *statusBar() const { return m_statusBar; }

    // The size and resolution panes for the image shown (cleared for none).
    void showImageInfo(const QImage &image);

    // The work panel over the viewer and the progress pane, until endWork().
    void beginWork(bool cancellable);
    void endWork();
    // `text` replaces the panel's caption unless null; a negative `total` leaves the bars as they are.
    void setProgress(const QString &text, int done, int total);

    QLabel *newDocumentPanel() const { return m_newPanel; }
    QLabel *openPanel() const { return m_openPanel; }
    QWidget *busyPanel() const { return m_busyPanel; }
    QLabel *sizePane() const { return m_sizePane; }
    QLabel *dpiPane() const { return m_dpiPane; }
    QProgressBar *progressPane() const { return m_progressPane; }

signals:
    void openClicked();
    void cancelClicked();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_statusBar = nullptr;
    QLabel *m_newPanel = nullptr;
    QLabel *m_openPanel = nullptr;
    QWidget *m_busyPanel = nullptr;
    QLabel *m_busyText = nullptr;
    QProgressBar *m_busyProgress = nullptr;
    QPushButton *m_busyCancel = nullptr;
    QLabel *m_sizePane = nullptr;
    QLabel *m_dpiPane = nullptr;
    QProgressBar *m_progressPane = nullptr;
};

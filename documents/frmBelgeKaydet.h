#pragma once
// TfBelgeKaydet: writes every page of one document into a folder the user picks, as JPEG, GIF,
// PNG, one black-and-white TIFF per page or one multi-page TIFF for the whole document; or all of
// them into one searchable PDF.

#include <QDialog>
#include <QHash>
#include <QTimer>

class QButtonGroup;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

class TfBelgeKaydet : public QDialog
{
    Q_OBJECT
public:
    enum class Format { Jpeg, Gif, Png, TifSeparate, TifSingle };

    // Takes the document key from SavePagesDocumentId (and resets it).
    explicit TfBelgeKaydet(QWidget *parent = nullptr);

    int documentKey() const { return m_key; }
    Format format() const;
    void setFormat(Format format);
    QRadioButton *formatButton(Format format) const { return m_formatButtons.value(format); }
    QLineEdit *folderEdit() const { return m_folder; }
    QProgressBar *progressBar() const { return m_progress; }
    QPushButton *startButton() const { return m_start; }
    QPushButton *closeButton() const { return m_close; }
    QPushButton *searchablePdfButton() const { return m_searchablePdf; }

    // "Seç": the folder dialog; the chosen folder goes into the edit.
    void chooseFolder();
    // The save run itself (the start button runs it shortly after so the window can repaint).
    void saveAll();

signals:
    void saveFinished();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void onStartClicked();
    void runSave();

    int m_key = 0;
    bool m_running = false;
    QHash<Format, QRadioButton *> m_formatButtons;
    QButtonGroup *m_formatGroup = nullptr;
    QLineEdit *m_folder = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_start = nullptr;
    QPushButton *m_close = nullptr;
    QPushButton *m_searchablePdf = nullptr;
    QTimer m_tmrBasla;
};

// Opens the page-saving window for the document with key `eid` (a saved document's id or the
// entry window's temporary negative key): a stay-on-top window centred on the main window.
TfBelgeKaydet *openPageSavingWindow(int eid);

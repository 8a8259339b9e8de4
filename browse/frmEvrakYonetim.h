#pragma once
// TfEvrakYonetim: the archive browser. Lists documents newest first (the 30 newest until the
// user asks for all or searches), searches by title/number/sender, notes or recognised page
// text, shows each document's related persons, and opens, saves the pages of, opens the files
// of, or deletes a document.

#include "ListWindow.h"

#include <QHash>
#include <functional>

class QAction;

class TfEvrakYonetim : public ListWindow
{
    Q_OBJECT
public:
    enum Column {
        Baslik,
        EvrakNo,
        Kimden,
        Kategori,
        Tip,
        EvrakTarihi,
        Vade,
        Dolap,
        Dosya,
        Raf,
        Sira,
        Notlar,
        KayitYapan,
        KayitZamani
    };
    enum class Mode { BaslikNoKimden = 0, Notlar = 1, Ocr = 2 };

    explicit TfEvrakYonetim(QWidget *parent = nullptr);

    QPushButton *newButton() const { return m_new; }
    QAction *showAction() const { return m_show; }
    QAction *savePagesAction() const { return m_savePages; }
    QAction *searchablePdfAction() const { return m_searchablePdf; }
    QMenu *filesMenu() const { return m_files; }
    QAction *deleteAction() const { return m_delete; }

    // Asks, then deletes the current document: activity record, page rows and the soft delete
    // in one transaction.
    void deleteCurrent();

    // After a search of the recognised text: why the document matched, shown as the hint of its
    // row ("Sayfa 2: ...text around the first match..."); empty in the other states.
    QString matchHint(int eid) const;

    // How an attachment is handed to the desktop; tests replace it.
    using FileOpener = std::function<void(const QString &path)>;
    static void setFileOpener(FileOpener opener);

    // Column definitions, shared with the benchmark.
    static QList<ListColumn> documentColumns();
    static QList<ListColumn> personColumns();

protected:
    Statement firstPageStatement() const override;
    Statement allStatement() const override;
    Statement searchStatement(const QString &text) const override;
    void prepareContextMenu(const QSqlRecord &row) override;
    void rowActivated(const QSqlRecord &row) override;
    void detailRowActivated(const QSqlRecord &row) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void openAttachment(const QString &name);

    QPushButton *m_new = nullptr;
    QAction *m_show = nullptr;
    QAction *m_savePages = nullptr;
    QAction *m_searchablePdf = nullptr;
    QMenu *m_files = nullptr;
    QAction *m_delete = nullptr;
    // The pattern of the last search of the recognised text (none in other states).
    mutable QString m_hitPattern;
    mutable bool m_hitFolded = false;
    mutable QHash<int, QString> m_hints;
};

// Registers the archive browser with the main window's command ("Evrak Arşivi (F6)").
class TfGovde;
void registerArchiveWindows(TfGovde &govde);

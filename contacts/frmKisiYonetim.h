#pragma once
// TfKisiYonetim: the person list over v_kisi, with each person's documents as the detail level.

#include "ListWindow.h"

class QAction;
class QMenu;

class TfKisiYonetim : public ListWindow
{
    Q_OBJECT
public:
    explicit TfKisiYonetim(QWidget *parent = nullptr);

    // The columns the quick search looks in.
    static const QStringList SearchColumns;

    QPushButton *newButton() const { return m_new; }
    QAction *showAction() const { return m_show; }
    QMenu *mailMenu() const { return m_mailMenu; }
    QAction *mail1Action() const { return m_mail1; }
    QAction *mail2Action() const { return m_mail2; }
    QAction *deleteAction() const { return m_delete; }

    void prepareContextMenu(const QSqlRecord &row) override;
    // "Kayıt Sil" on the current row: asks, then marks the card deleted.
    void deleteCurrent();

protected:
    Statement firstPageStatement() const override;
    Statement allStatement() const override;
    Statement searchStatement(const QString &text) const override;
    void rowActivated(const QSqlRecord &row) override;
    void detailRowActivated(const QSqlRecord &row) override;

private:

    QPushButton *m_new = nullptr;
    QAction *m_show = nullptr;
    QMenu *m_mailMenu = nullptr;
    QAction *m_mail1 = nullptr;
    QAction *m_mail2 = nullptr;
    QAction *m_delete = nullptr;
};

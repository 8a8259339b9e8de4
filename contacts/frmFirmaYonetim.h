#pragma once
// TfFirmaYonetim: the company list over v_firma.

#include "ListWindow.h"

class QAction;

class TfFirmaYonetim : public ListWindow
{
    Q_OBJECT
public:
    explicit TfFirmaYonetim(QWidget *parent = nullptr);

    // The columns the quick search looks in.
    static const QStringList SearchColumns;

    QPushButton *newButton() const { return m_new; }
    QAction *showAction() const { return m_show; }
    QAction *mailAction() const { return m_mail; }
    QAction *webAction() const { return m_web; }
    QAction *deleteAction() const { return m_delete; }

    void prepareContextMenu(const QSqlRecord &row) override;
    // "Kayıt Sil" on the current row: asks, then marks the card deleted.
    void deleteCurrent();

protected:
    Statement firstPageStatement() const override;
    Statement allStatement() const override;
    Statement searchStatement(const QString &text) const override;
    void rowActivated(const QSqlRecord &row) override;

private:

    QPushButton *m_new = nullptr;
    QAction *m_show = nullptr;
    QAction *m_mail = nullptr;
    QAction *m_web = nullptr;
    QAction *m_delete = nullptr;
};

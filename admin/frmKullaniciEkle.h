#pragma once
// TfKullaniciEkle: the administrators' grid over every user account. Cells are edited in place;
// a changed row is written when the cursor leaves it or the window closes.

#include <QWidget>

class QLabel;
class QPushButton;
class QTableView;
class UserTableModel;

class TfKullaniciEkle : public QWidget
{
    Q_OBJECT
public:
    explicit TfKullaniciEkle(QWidget *parent = nullptr);

    UserTableModel *model() const { return m_model; }
    QTableView *grid() const { return m_grid; }
    QPushButton *newButton() const { return m_yeni; }
    QPushButton *deleteButton() const { return m_sil; }
    QLabel *folderHint() const { return m_folderHint; }

    // Appends an empty row and puts the focus on its first cell (also the Insert key).
    void appendUser();
    // Deletes the current row after a confirmation.
    void deleteCurrent();
    // Writes the current row's pending changes; failures go to the error log.
    void writeCurrent();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void writeRow(int row);
    void onUsersChanged();

    UserTableModel *m_model = nullptr;
    QTableView *m_grid = nullptr;
    QPushButton *m_yeni = nullptr;
    QPushButton *m_sil = nullptr;
    QLabel *m_folderHint = nullptr;
    bool m_writing = false;
};

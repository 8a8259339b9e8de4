#pragma once
// A grey note drawn over an empty grid ("Görüntülenecek kayıt bulunamadı."), shown while the
// view's model has no rows.

#include <QObject>
#include <QString>

class QAbstractItemView;
class QLabel;

class EmptyListHint : public QObject
{
    Q_OBJECT
public:
    EmptyListHint(QAbstractItemView *view, const QString &text);
    QLabel *label() const { return m_label; }
    void update();

private:
    QAbstractItemView *m_view;
    QLabel *m_label;
};

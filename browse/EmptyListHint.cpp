/*
 * Overlays a grey text label at the top-left of an item view's viewport while the view's model has
 * no rows. The check runs again whenever that model resets, changes layout, or gains or loses
 * rows. The hint is a child of the view, so it is destroyed with it.
 */
#include "EmptyListHint.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QLabel>

EmptyListHint::EmptyListHint(QAbstractItemView *view, const QString &text) : QObject(view), m_view(view)
{
    // As a child of the viewport, the label is drawn over the list area and scrolls with nothing.
    m_label = new QLabel(text, view->viewport());
    m_label->setObjectName(QStringLiteral("lblBos"));
    m_label->setStyleSheet(QStringLiteral("color: grey;"));
    m_label->move(8, 8);
    m_label->adjustSize();
    // Only the model set at construction is watched. A model assigned to the view later would not
    // trigger updates.
    QAbstractItemModel *model = view->model();
    connect(model, &QAbstractItemModel::modelReset, this, &EmptyListHint::update);
    connect(model, &QAbstractItemModel::layoutChanged, this, &EmptyListHint::update);
    connect(model, &QAbstractItemModel::rowsInserted, this, &EmptyListHint::update);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &EmptyListHint::update);
    update();
}

void EmptyListHint::update()
{
    // rowCount() is called with no parent, so only top-level rows count.
    m_label->setVisible(m_view->model()->rowCount() == 0);
}

#include "frmKullaniciEkle.h"

#include "ChangeNotifier.h"
#include "KardelaApplication.h"
#include "ProductPicture.h"
#include "Prompts.h"
#include "UserTableModel.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

namespace
{
// Password cells: the editor starts empty and masked, and only a value actually typed is
// committed, so opening and leaving the cell never changes the stored secret.
class SecretDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        auto *edit = new QLineEdit(parent);
        edit->setEchoMode(QLineEdit::Password);
        return edit;
    }
    void setEditorData(QWidget *editor, const QModelIndex &) const override
    {
        static_cast<QLineEdit *>(editor)->clear();
    }
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        auto *edit = static_cast<QLineEdit *>(editor);
        if (edit->isModified())
            model->setData(index, edit->text(), Qt::EditRole);
    }
};
} // namespace

TfKullaniciEkle::TfKullaniciEkle(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Kullanıcı Tanımları"));

    auto *logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("imgLogo"));
    logo->setPixmap(productPicture(120));
    logo->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    logo->setStyleSheet(QStringLiteral("background: #F9F9F9;"));

    m_model = new UserTableModel(this);
    m_grid = new QTableView(this);
    m_grid->setModel(m_model);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectItems);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                            QAbstractItemView::AnyKeyPressed);
    auto *secret = new SecretDelegate(m_grid);
    m_grid->setItemDelegateForColumn(UserTableModel::Parola, secret);
    m_grid->setItemDelegateForColumn(UserTableModel::EpostaPassword, secret);
    m_grid->installEventFilter(this);
    // Queued: the cell editor is still closing when its entry is refused.
    connect(
        m_model, &UserTableModel::textRefused, this,
        [this](const QString &message) { Prompts::inform(this, message); }, Qt::QueuedConnection);

    m_yeni = new QPushButton(QStringLiteral("&Yeni Kullanıcı"), this);
    m_sil = new QPushButton(QStringLiteral("Seçili Kullanıcıyı &Sil"), this);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_yeni);
    buttons->addWidget(m_sil);
    buttons->addStretch();
    // Tab goes through the buttons to the grid, as they stand; inside the grid Tab walks the
    // cells and Ctrl+Tab leaves it.
    setTabOrder(m_yeni, m_sil);
    setTabOrder(m_sil, m_grid);

    // A new user has no storage folder until one is typed here; without it the user is asked for
    // one at the first sign-in.
    m_folderHint = new QLabel(QStringLiteral("\"Dosya Sistemi Yolu\" boş bırakılan kullanıcıya ilk girişinde sayfa "
                                             "görüntüleri ve ekler için bir klasör seçtirilir."),
                              this);
    m_folderHint->setObjectName(QStringLiteral("lblDizin"));
    m_folderHint->setWordWrap(true);

    auto *right = new QVBoxLayout;
    right->addLayout(buttons);
    right->addWidget(m_grid);
    right->addWidget(m_folderHint);
    auto *outer = new QHBoxLayout(this);
    outer->addWidget(logo);
    outer->addLayout(right, 1);
    resize(900, 420);

    connect(m_yeni, &QPushButton::clicked, this, &TfKullaniciEkle::appendUser);
    connect(m_sil, &QPushButton::clicked, this, &TfKullaniciEkle::deleteCurrent);
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &, const QModelIndex &previous) {
                if (previous.isValid())
                    writeRow(previous.row());
            });
    connect(&ChangeNotifier::instance(), &ChangeNotifier::usersChanged, this,
            &TfKullaniciEkle::onUsersChanged);
    connect(m_model, &UserTableModel::changeRefused, this,
            [this](const QString &message) { Prompts::inform(this, message); });

    m_model->load();
    m_grid->resizeColumnsToContents();
}

void TfKullaniciEkle::writeRow(int row)
{
    if (!m_model->isDirty(row))
        return;
    // Runs from the grid's cursor signal: report failures here rather than unwinding through it.
    try {
        m_writing = true;
        m_model->submitRow(row);
        emit ChangeNotifier::instance().usersChanged();
        m_writing = false;
    } catch (const NoAdministratorLeft &e) {
        m_writing = false;
        Prompts::inform(this, e.message());
    } catch (...) {
        m_writing = false;
        KardelaApplication::recordEscapedError(this, std::current_exception());
    }
}

void TfKullaniciEkle::writeCurrent()
{
    // A cell still open in its editor is part of the row.
    const QModelIndex current = m_grid->currentIndex();
    if (QWidget *editor = m_grid->indexWidget(current))
        emit m_grid->itemDelegateForIndex(current)->commitData(editor);
    writeRow(current.row());
}

void TfKullaniciEkle::appendUser()
{
    writeCurrent();
    const int row = m_model->appendRow();
    // Typing goes into the new row's first cell; Tab then walks its cells in column order.
    const QModelIndex first = m_model->index(row, UserTableModel::Kullanici);
    m_grid->setFocus(Qt::OtherFocusReason);
    m_grid->setCurrentIndex(first);
    m_grid->scrollTo(first);
}

void TfKullaniciEkle::deleteCurrent()
{
    const QModelIndex current = m_grid->currentIndex();
    if (!current.isValid())
        return;
    if (m_model->isLastAdministrator(current.row())) {
        Prompts::inform(this, NoAdministratorLeft().message());
        return;
    }
    if (!Prompts::ask(this, QStringLiteral("Seçili kullanıcıyı silmek istiyor musunuz?")))
        return;
    try {
        m_model->deleteRow(current.row());
    } catch (const NoAdministratorLeft &e) {
        Prompts::inform(this, e.message());
        return;
    }
    emit ChangeNotifier::instance().usersChanged();
}

void TfKullaniciEkle::onUsersChanged()
{
    // Re-read after changes made elsewhere, unless that would drop edits not yet written.
    if (!m_writing && !m_model->hasPendingChanges())
        m_model->load();
}

void TfKullaniciEkle::closeEvent(QCloseEvent *event)
{
    writeCurrent();
    QWidget::closeEvent(event);
}

bool TfKullaniciEkle::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_grid || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    // Keys typed into an open cell editor reach the editor, not the grid.
    switch (static_cast<QKeyEvent *>(event)->key()) {
    case Qt::Key_Delete:
        deleteCurrent();
        return true;
    case Qt::Key_Insert:
        appendUser();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter on a cell that is not being edited writes the row, as leaving it would.
        writeCurrent();
        return true;
    default:
        return QWidget::eventFilter(watched, event);
    }
}

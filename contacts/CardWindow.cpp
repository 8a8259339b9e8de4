/*
 * Provides a generic edit card for one row of a table keyed by one integer column: callers add
 * fields through addLine, addMemo, addChoice and addNotesTab, each registering a binding of field
 * name, caption, editor and get/set functions. load copies the stored row into the bound editors
 * and keeps it in m_row as the baseline for later conflict checks. save runs validate and the
 * Latin5 text check, then inserts a new row (id 0) or hands all bound columns with the baseline to
 * RowUpdate::write, asking the user about conflicting changes. Fields must be added before load
 * and before the first show, since loaded values and the tab order are both taken from the
 * bindings then. After a successful save the card calls afterSave, emits saved with the id and
 * closes.
 */
#include "CardWindow.h"

#include "Database.h"
#include "KeyButtons.h"
#include "Latin5.h"
#include "Logging.h"
#include "ProductPicture.h"
#include "Prompts.h"
#include "RowUpdate.h"
#include "SaveFailure.h"
#include "frmGovde.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

namespace
{
// Empty boxes store NULL, so that "no value" reads the same however it was left empty.
QVariant textValue(const QString &text)
{
    // Only the empty string maps to NULL; whitespace is kept as typed.
    return text.isEmpty() ? QVariant() : QVariant(text);
}
} // namespace

// m_new comes from the id alone: 0 means save inserts and load does nothing.
CardWindow::CardWindow(const QString &table, const QString &keyField, int id, QWidget *parent)
    : QWidget(parent), m_table(table), m_keyField(keyField), m_id(id), m_new(id == 0)
{
    auto *outer = new QHBoxLayout(this);

    auto *left = new QWidget(this);
    left->setObjectName(QStringLiteral("pnlLogo"));
    left->setAutoFillBackground(true);
    QPalette white = left->palette();
    white.setColor(QPalette::Window, Qt::white);
    left->setPalette(white);
    auto *lv = new QVBoxLayout(left);
    auto *logo = new QLabel(left);
    logo->setObjectName(QStringLiteral("imgLogo"));
    logo->setPixmap(productPicture(110));
    ApplyDealerLogo(logo);
    lv->addWidget(logo);
    lv->addStretch();
    outer->addWidget(left);

    auto *right = new QVBoxLayout;
    outer->addLayout(right, 1);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("pcSayfa"));
    m_tabs->setTabPosition(QTabWidget::East); // text runs vertically on the right edge
    right->addWidget(m_tabs, 1);

    auto *info = new QWidget(m_tabs);
    auto *iv = new QVBoxLayout(info);
    m_infoBox = new QGroupBox(info);
    m_form = new QFormLayout(m_infoBox);
    iv->addWidget(m_infoBox);
    m_tabs->addTab(info, QStringLiteral("Bilgileri"));

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_save = new QPushButton(QStringLiteral("Bilgileri Kaydet"), this);
    m_save->setObjectName(QStringLiteral("btnKaydet"));
    m_save->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("İptal"), this);
    m_cancel->setObjectName(QStringLiteral("btnIptal"));
    buttons->addWidget(m_save);
    buttons->addWidget(m_cancel);
    right->addLayout(buttons);

    // save closes the window itself on success and otherwise leaves it open, so its result is not
    // needed here.
    connect(m_save, &QPushButton::clicked, this, [this] { save(); });
    connect(m_cancel, &QPushButton::clicked, this, &QWidget::close);
    // "Bilgileri Kaydet" is the default button: Enter in a field saves, Escape cancels.
    KeyButtons::install(this, m_save, m_cancel);
}

void CardWindow::setCaptions(const QString &newCaption, const QString &editCaption)
{
    // Chosen once from m_new, so the card shows the caption matching its state at this call.
    const QString caption = m_new ? newCaption : editCaption;
    setWindowTitle(caption);
    m_infoBox->setTitle(caption);
}

void CardWindow::bind(const QString &field, const QString &caption, QWidget *editor,
                      std::function<QVariant()> get, std::function<void(const QVariant &)> set)
{
    // Object names are "ed_" plus the field, and the first bound editor receives focus on show.
    editor->setObjectName(QStringLiteral("ed_") + field);
    Latin5::convertAsTyped(editor);
    m_bindings.push_back({field, caption, editor, std::move(get), std::move(set)});
    if (!m_firstEditor)
        m_firstEditor = editor;
}

// A linear search; with a duplicate field name the first binding wins.
const CardWindow::Binding *CardWindow::binding(const QString &field) const
{
    for (const Binding &b : m_bindings)
        if (b.field == field)
            return &b;
    return nullptr;
}

QWidget *CardWindow::editor(const QString &field) const
{
    const Binding *b = binding(field);
    return b ? b->editor : nullptr;
}

QVariant CardWindow::fieldValue(const QString &field) const
{
    const Binding *b = binding(field);
    // An unknown field reads as a null QVariant, the same as an empty box.
    return b ? b->get() : QVariant();
}

QLineEdit *CardWindow::addLine(const QString &field, const QString &label)
{
    auto *edit = new QLineEdit(m_infoBox);
    m_form->addRow(label, edit);
    bind(
        field, label, edit, [edit] { return textValue(edit->text()); },
        [edit](const QVariant &v) { edit->setText(v.toString()); });
    return edit;
}

QPlainTextEdit *CardWindow::addMemo(const QString &field, const QString &label, int lines)
{
    auto *memo = new QPlainTextEdit(m_infoBox);
    // Tab moves focus instead of inserting a tab character, keeping the form's tab walk.
    memo->setTabChangesFocus(true);
    // Room for the given number of text lines plus 12 pixels; with a line spacing of 16 and 3
    // lines the memo is 60 pixels high.
    memo->setFixedHeight(memo->fontMetrics().lineSpacing() * lines + 12);
    m_form->addRow(label, memo);
    bind(
        field, label, memo, [memo] { return textValue(memo->toPlainText()); },
        [memo](const QVariant &v) { memo->setPlainText(v.toString()); });
    return memo;
}

QComboBox *CardWindow::addChoice(const QString &field, const QString &label)
{
    auto *box = new QComboBox(m_infoBox);
    // The filter lets Delete clear the choice, see eventFilter.
    box->installEventFilter(this);
    m_form->addRow(label, box);
    bind(
        field, label, box, [box] { return box->currentIndex() < 0 ? QVariant() : box->currentData(); },
        [box](const QVariant &v) { box->setCurrentIndex(v.isNull() ? -1 : box->findData(v)); });
    return box;
}

// The tab's memo is not bound, so it is neither loaded nor saved itself; it mirrors a memo added
// earlier for the same field, so call this after that field's addMemo, or the two stay unlinked.
QPlainTextEdit *CardWindow::addNotesTab(const QString &tabText, const QString &boxTitle, const QString &field)
{
    auto *page = new QWidget(m_tabs);
    auto *pv = new QVBoxLayout(page);
    auto *box = new QGroupBox(boxTitle, page);
    auto *bv = new QVBoxLayout(box);
    bv->addWidget(new QLabel(boxTitle, box));
    auto *memo = new QPlainTextEdit(box);
    memo->setObjectName(QStringLiteral("ed_") + field + QStringLiteral("_sekme"));
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Latin5::convertAsTyped(memo);
    bv->addWidget(memo, 1);
    pv->addWidget(box);
    m_tabs->addTab(page, tabText);

    // Both memos edit one value: each keeps the other up to date.
    if (auto *other = qobject_cast<QPlainTextEdit *>(editor(field))) {
        auto copy = [](QPlainTextEdit *from, QPlainTextEdit *to) {
            // Comparing first stops the two textChanged connections from setting each other back
            // and forth.
            if (to->toPlainText() != from->toPlainText())
                to->setPlainText(from->toPlainText());
        };
        connect(other, &QPlainTextEdit::textChanged, memo, [=] { copy(other, memo); });
        connect(memo, &QPlainTextEdit::textChanged, other, [=] { copy(memo, other); });
    }
    return memo;
}

// Dark blue underlined text marks the field as a link; a double-click on it with text calls open
// with that text.
void CardWindow::makeLink(QLineEdit *edit, std::function<void(const QString &)> open)
{
    QPalette p = edit->palette();
    p.setColor(QPalette::Text, QColor(0, 0, 128));
    edit->setPalette(p);
    QFont f = edit->font();
    f.setUnderline(true);
    edit->setFont(f);
    edit->installEventFilter(this);
    m_links.insert(edit, std::move(open));
}

void CardWindow::load()
{
    if (m_new)
        return;
    // Table and key names are formatted into the SQL text; only the id is bound.
    QSqlQuery q = Db::exec(QStringLiteral("select * from %1 where %2=:id").arg(m_table, m_keyField),
                           {{QStringLiteral(":id"), m_id}});
    // With no row found, m_row stays empty and the editors keep their values.
    if (!q.next()) {
        // The row is gone (removed by another client): nothing to edit.
        setSaveAllowed(false);
        return;
    }
    m_row = q.record();
    // Bindings whose field is not a column of the row keep their editor values.
    for (const Binding &b : m_bindings)
        if (m_row.indexOf(b.field) >= 0)
            b.set(m_row.value(b.field));
}

void CardWindow::setSaveAllowed(bool allowed)
{
    m_save->setEnabled(allowed);
}

// Only string values are checked, so NULL empty boxes and non-string choice data are skipped; at
// the first refusal the message is shown, the first tab comes forward, its editor takes focus and
// saving stops.
bool CardWindow::checkTexts()
{
    for (const Binding &b : m_bindings) {
        const QVariant value = b.get();
        if (value.typeId() != QMetaType::QString)
            continue;
        const QString refusal = Latin5::refusal(b.caption, value.toString(), m_table, b.field);
        if (!refusal.isEmpty()) {
            Prompts::inform(this, refusal);
            m_tabs->setCurrentIndex(0);
            b.editor->setFocus();
            return false;
        }
    }
    return true;
}

// The column values are read once and reused on every retry. Each attempt runs RowUpdate::write in
// a transaction that commits only when the row was written: Written takes the stored row as the
// new baseline, RowGone disables saving, and Conflict asks whether to overwrite.
bool CardWindow::updateChanged()
{
    QList<RowUpdate::Column> columns;
    for (const Binding &b : m_bindings)
        columns.push_back({b.field, b.caption, b.get()});
    for (;;) {
        RowUpdate::Result result;
        Db::runTransactionIf([&] {
            result = RowUpdate::write(m_table, m_keyField, m_id, m_row, columns);
            return result.outcome == RowUpdate::Outcome::Written;
        });
        switch (result.outcome) {
        case RowUpdate::Outcome::Written:
            m_row = result.stored;
            return true;
        case RowUpdate::Outcome::RowGone:
            Prompts::inform(this, SaveFailure::deletedElsewhere(SaveFailure::Write::Card),
                            Prompts::Kind::Warning);
            setSaveAllowed(false);
            return false;
        case RowUpdate::Outcome::Conflict:
            break;
        }
        // Overwrite loops and writes again against the refreshed baseline; otherwise the editors
        // of the conflicting fields show the stored values and the card stays open for another
        // try.
        const bool overwrite = RowUpdate::askOverwrite(this, result.conflicts);
        // Either way the stored values of those fields are now the ones this window has seen.
        for (const QString &column : result.conflictColumns)
            m_row.setValue(column, result.stored.value(column));
        if (overwrite)
            continue; // checked again: a third change meanwhile is asked about too
        for (const Binding &b : m_bindings)
            if (result.conflictColumns.contains(b.field))
                b.set(m_row.value(b.field));
        return false;
    }
}

// Every bound field is inserted, NULL for empty boxes, with binds named :v0, :v1, ... in binding
// order.
void CardWindow::insertRow()
{
    QStringList columns;
    QStringList names;
    Binds binds;
    for (const Binding &b : m_bindings) {
        names << QStringLiteral(":v%1").arg(binds.size());
        columns << b.field;
        binds.push_back({names.last(), b.get()});
    }
    // In a transaction with its commit marker: a lost answer is settled (or the insert run again
    // when the server dropped it), never left for a second Enter to store twice.
    int id = 0;
    Db::runTransaction([&] {
        QSqlQuery q =
            Db::exec(QStringLiteral("insert into %1 (%2) values (%3)")
                         .arg(m_table, columns.join(QLatin1Char(',')), names.join(QLatin1Char(','))),
                     binds);
        id = q.lastInsertId().toInt();
    });
    // m_id and m_new change only after the transaction returns, so a throw leaves the card still
    // new for save's error path.
    m_id = id;
    m_new = false;
}

bool CardWindow::save()
{
    // A disabled save button also refuses keyboard and direct calls, which covers a vanished row
    // and an insert whose outcome is unknown.
    if (!m_save->isEnabled() || !validate() || !checkTexts())
        return false;
    try {
        if (m_new) {
            insertRow();
        } else if (!updateChanged()) {
            return false;
        }
    } catch (const std::exception &e) {
        // A new row that may have landed is not offered for a second insert.
        if (m_new && SaveFailure::outcomeUnknown(e))
            setSaveAllowed(false);
        SaveFailure::report(this, SaveFailure::Write::Card, e);
        return false;
    }
    // For an insert, m_id already holds the new key when afterSave and saved see it.
    afterSave();
    emit saved(m_id);
    close();
    return true;
}

void CardWindow::present(const QString &baseName)
{
    TfGovde *govde = TfGovde::instance();
    if (govde)
        govde->showWindow(this, baseName, TfGovde::Placement::Floating);
    else
        show();
    adjustSize();
    // The size is fixed to the layout's hint but at least 520 wide, then centred over the main
    // window, or over the screen's available area without one.
    setFixedSize(sizeHint().expandedTo(QSize(520, 0)));
    const QRect area = govde ? govde->frameGeometry() : screen()->availableGeometry();
    move(area.center() - rect().center());
}

void CardWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Set once, on the first show that is not spontaneous.
    if (!event->spontaneous() && !m_tabOrderSet) {
        // The buttons exist before the fields do: Tab walks the fields as they stand, then the
        // buttons below them.
        m_tabOrderSet = true;
        QWidget *previous = nullptr;
        for (const Binding &b : m_bindings) {
            if (previous)
                setTabOrder(previous, b.editor);
            previous = b.editor;
        }
        if (previous)
            setTabOrder(previous, m_save);
        setTabOrder(m_save, m_cancel);
    }
    // Every show brings back the first tab and focuses the first field.
    m_tabs->setCurrentIndex(0);
    if (m_firstEditor)
        m_firstEditor->setFocus();
}

bool CardWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *box = qobject_cast<QComboBox *>(watched);
        // Delete in a watched choice box clears it, so it reads as NULL.
        if (box && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Delete) {
            box->setCurrentIndex(-1);
            return true;
        }
    }
    if (event->type() == QEvent::MouseButtonDblClick) {
        const auto link = m_links.constFind(watched);
        // A double-click on a link field is consumed even when the field is empty.
        if (link != m_links.constEnd()) {
            // Only makeLink fills m_links, and it takes QLineEdits.
            const QString text = static_cast<QLineEdit *>(watched)->text();
            if (!text.isEmpty())
                link.value()(text);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

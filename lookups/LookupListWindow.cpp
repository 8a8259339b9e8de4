/*
 * Builds an editable reference list window from a LookupDefinition that lookupDefinition picks for
 * a LookupList value. reload lists rows with sil=0 and keeps each row key in the item data.
 * Adding, renaming and deleting each run inside write's transaction, and on success broadcast
 * lookupsChanged, which makes every open list window reload. Lists without byRow act on all rows
 * that bear the selected name exactly: a rename updates them all, and a delete sets their sil to
 * 1. byRow lists act on the selected row's key alone and delete that row outright.
 */
#include "LookupListWindow.h"

#include "ChangeNotifier.h"
#include "Database.h"
#include "Latin5.h"
#include "Prompts.h"
#include "SaveFailure.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace
{
// Item data role under which each row's key is kept.
constexpr int KeyRole = Qt::UserRole;

// Runs `head` + " where <key> in (...)" for the given keys, each bound.
void execForKeys(const QString &head, const QString &keyColumn, const QVariantList &keys, Binds binds = {})
{
    // With no keys no statement runs, so a rename or delete that matches nothing changes nothing.
    if (keys.isEmpty())
        return;
    QStringList names;
    for (int i = 0; i < keys.size(); ++i) {
        names << QStringLiteral(":k%1").arg(i);
        // For keys [7, 9], this adds " where <key> in (:k0,:k1)" with :k0=7 and :k1=9, appended to
        // the caller's binds.
        binds.emplace_back(names.last(), keys.at(i));
    }
    Db::exec(head + QStringLiteral(" where %1 in (%2)").arg(keyColumn, names.join(QLatin1Char(','))), binds);
}
} // namespace

LookupDefinition lookupDefinition(LookupList which)
{
    // Arguments are positional, so each case must pass them in this exact order.
    auto make = [](const char *window, const char *caption, const char *table, const char *key,
                   const char *name, bool sorted, bool centred, const char *rename, const char *remove,
                   const char *prompt, const char *question) {
        LookupDefinition s;
        s.windowName = QString::fromUtf8(window);
        s.caption = QString::fromUtf8(caption);
        s.table = QString::fromUtf8(table);
        s.keyColumn = QString::fromUtf8(key);
        s.nameColumn = QString::fromUtf8(name);
        s.sortByName = sorted;
        s.centreOnMainWindow = centred;
        s.renameButton = QString::fromUtf8(rename);
        s.deleteButton = QString::fromUtf8(remove);
        s.renamePrompt = QString::fromUtf8(prompt);
        s.deleteQuestion = QString::fromUtf8(question);
        return s;
    };
    switch (which) {
    case LookupList::Types:
        return make("EvrakTipTanim", "Evrak Tipleri", "t_tip", "tid", "tip", false, true,
                    "Seçili Tipi Düzenle", "Seçili Tipi Sil",
                    "Evrak Tipi Adı:", "Seçilen evrak tipini silmek istiyor musunuz?");
    case LookupList::Categories:
        return make("EvrakKategoriTanim", "Evrak Kategorileri", "t_kategori", "kid", "kategori", true, true,
                    "Seçili Kategoriyi Düzenle", "Seçili Kateogriyi Sil",
                    "Yeni Kategori Adı:", "Seçilen kategoriyi silmek istiyor musunuz?");
    case LookupList::Cabinets:
        return make("DolapTanim", "Dolap Tanımları", "t_dolap", "dolapid", "dolap", true, false,
                    "Seçili Dolabı Düzenle", "Seçili Dolabı Sil",
                    "Yeni Dolap Adı:", "Seçilen dolabı silmek istiyor musunuz?");
    case LookupList::Files:
        return make("DosyaTanim", "Dosya Tanımları", "t_dosya", "dosyaid", "dosya", true, false,
                    "Seçili Dosyayı Düzenle", "Seçili Dosyayı Sil",
                    "Yeni Dosya Adı:", "Seçilen dosyayı silmek istiyor musunuz?");
    case LookupList::Labels: {
        LookupDefinition s = make("EtiketTanim", "Etiket Tanımları", "t_etiket", "etiketid", "etiket", true, false,
                            "Seçili Etiketi Düzenle", "Seçili Etiketi Sil",
                            "Yeni Etiket Adı:", "Seçilen etiketi silmek istiyor musunuz?");
        // Labels are the only list that edits and deletes by row key.
        s.byRow = true;
        return s;
    }
    }
    // Reached only for a value outside the listed cases; it returns an empty definition.
    return {};
}

LookupListWindow::LookupListWindow(const LookupDefinition &definition, QWidget *parent) : QWidget(parent), m_definition(definition)
{
    setWindowTitle(m_definition.caption);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("edAd"));
    Latin5::convertAsTyped(m_name);
    m_add = new QPushButton(QStringLiteral("Ekle"), this);
    m_list = new QListWidget(this);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_rename = new QPushButton(m_definition.renameButton, this);
    m_delete = new QPushButton(m_definition.deleteButton, this);

    auto *grid = new QGridLayout(this);
    grid->addWidget(m_name, 0, 0);
    grid->addWidget(m_add, 0, 1);
    grid->addWidget(m_list, 1, 0, 1, 2);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_rename);
    buttons->addStretch();
    buttons->addWidget(m_delete);
    grid->addLayout(buttons, 2, 0, 1, 2);
    // Wide enough for the longest button caption with the style's margins around it.
    setFixedSize(QSize(300, 260).expandedTo(minimumSizeHint()));

    // Enter in the name box adds the name just as the button does.
    connect(m_add, &QPushButton::clicked, this, &LookupListWindow::addName);
    connect(m_name, &QLineEdit::returnPressed, this, &LookupListWindow::addName);
    connect(m_rename, &QPushButton::clicked, this, &LookupListWindow::renameSelected);
    connect(m_delete, &QPushButton::clicked, this, &LookupListWindow::deleteSelected);
    // Every open reference window follows changes made in any of them.
    connect(&ChangeNotifier::instance(), &ChangeNotifier::lookupsChanged, this, &LookupListWindow::reload);

    reload();
}

void LookupListWindow::reload()
{
    // The selected key is kept so the same row is selected again after the list is rebuilt.
    const QVariant selected = m_list->currentItem() ? m_list->currentItem()->data(KeyRole) : QVariant();
    // Table and column names come from the fixed member table, never from user input.
    const QString sql =
        QStringLiteral("select %1, %2 from %3 where sil=0 order by %4")
            .arg(m_definition.keyColumn, m_definition.nameColumn, m_definition.table,
                 m_definition.sortByName ? m_definition.nameColumn + QStringLiteral(", ") + m_definition.keyColumn
                                   : m_definition.keyColumn);
    // For Categories, this orders by "kategori, kid", which keeps rows with the same name in key
    // order.
    QSqlQuery rows = Db::exec(sql);
    m_list->clear();
    while (rows.next()) {
        auto *item = new QListWidgetItem(rows.value(1).toString(), m_list);
        item->setData(KeyRole, rows.value(0));
        // If the selected row is gone, no item becomes current.
        if (selected.isValid() && rows.value(0) == selected)
            m_list->setCurrentItem(item);
    }
}

QStringList LookupListWindow::names() const
{
    QStringList out;
    for (int i = 0; i < m_list->count(); ++i)
        out << m_list->item(i)->text();
    return out;
}

bool LookupListWindow::selectName(const QString &name)
{
    for (int i = 0; i < m_list->count(); ++i) {
        // Only the first item with this exact text is selected.
        if (m_list->item(i)->text() == name) {
            m_list->setCurrentRow(i);
            return true;
        }
    }
    return false;
}

QString LookupListWindow::selectedName() const
{
    return m_list->currentItem() ? m_list->currentItem()->text() : QString();
}

QVariantList LookupListWindow::keysNamed(const QString &name) const
{
    // The server's collation would also match other letter cases and trailing blanks; only
    // rows that bear exactly this name (live or deleted) are meant.
    QSqlQuery rows = Db::exec(QStringLiteral("select %1, %2 from %3 where %2=:ad")
                                  .arg(m_definition.keyColumn, m_definition.nameColumn, m_definition.table),
                              {{QStringLiteral(":ad"), name}});
    QVariantList keys;
    while (rows.next()) {
        // This exact comparison drops the rows the collation matched loosely.
        if (rows.value(1).toString() == name)
            keys << rows.value(0);
    }
    return keys;
}

bool LookupListWindow::storable(const QString &name)
{
    // "Yeni Kategori Adı:" becomes the caption "Kategori Adı" used in the refusal message.
    QString caption = m_definition.renamePrompt;
    caption.remove(QLatin1Char(':'));
    caption.remove(QStringLiteral("Yeni "));
    const QString refusal = Latin5::refusal(caption, name, m_definition.table, m_definition.nameColumn);
    // An empty refusal means the columns can hold the name.
    if (refusal.isEmpty())
        return true;
    Prompts::inform(this, refusal);
    return false;
}

bool LookupListWindow::write(SaveFailure::Write what, const std::function<void()> &work)
{
    // With the commit marker: a lost answer is settled, never left for a second press to repeat.
    try {
        Db::runTransaction(work);
        return true;
    } catch (const std::exception &e) {
        // Any std::exception from the work is reported, and the caller keeps its input.
        SaveFailure::report(this, what, e);
        return false;
    }
}

void LookupListWindow::changed()
{
    // The signal re-reads this window too, with every other open reference window and picker.
    emit ChangeNotifier::instance().lookupsChanged();
}

void LookupListWindow::addName()
{
    QString name = m_name->text();
    // Only byRow lists trim blanks; other lists store the name exactly as typed.
    if (m_definition.byRow)
        name = name.trimmed();
    // Focus returns to the box so the user can correct the name.
    if (name.isEmpty() || !storable(name)) {
        m_name->setFocus();
        return;
    }
    if (!write(SaveFailure::Write::ListName, [&] {
            Db::exec(QStringLiteral("insert into %1(%2) values(:ad)")
                         .arg(m_definition.table, m_definition.nameColumn),
                     {{QStringLiteral(":ad"), name}});
        })) {
        m_name->setFocus();
        return;
    }
    // The box is cleared only after a successful insert, and the broadcast then reloads this list.
    m_name->clear();
    changed();
}

void LookupListWindow::renameSelected()
{
    QListWidgetItem *item = m_list->currentItem();
    if (!item)
        return;
    const QString oldName = item->text();
    const QVariant key = item->data(KeyRole);
    QString answer;
    // A cancelled dialog counts as an empty answer, which leads to a reload with no write.
    if (!Prompts::input(this, QString(), m_definition.renamePrompt, &answer))
        answer.clear();
    // The answer is put in plain form before trimming and the storability check.
    answer = Latin5::plainForm(answer);
    if (m_definition.byRow)
        answer = answer.trimmed();
    if (answer.isEmpty() || !storable(answer)) {
        reload();
        return;
    }
    // Without byRow, renaming "A" to "B" updates every row named exactly "A", including rows with
    // sil=1.
    const bool written = write(SaveFailure::Write::ListRename, [&] {
        if (m_definition.byRow)
            Db::exec(QStringLiteral("update %1 set %2=:yeni where %3=:id")
                         .arg(m_definition.table, m_definition.nameColumn, m_definition.keyColumn),
                     {{QStringLiteral(":yeni"), answer}, {QStringLiteral(":id"), key}});
        else
            execForKeys(
                QStringLiteral("update %1 set %2=:yeni").arg(m_definition.table, m_definition.nameColumn),
                m_definition.keyColumn, keysNamed(oldName), {{QStringLiteral(":yeni"), answer}});
    });
    if (written)
        changed();
}

void LookupListWindow::deleteSelected()
{
    QListWidgetItem *item = m_list->currentItem();
    if (!item)
        return;
    const QString name = item->text();
    const QVariant key = item->data(KeyRole);
    // Declining re-reads the list so it shows the current rows.
    if (!Prompts::ask(this, m_definition.deleteQuestion)) {
        reload();
        return;
    }
    // The soft delete sets sil=1 on every row with this exact name, and reload then hides them.
    const bool written = write(SaveFailure::Write::ListDelete, [&] {
        if (m_definition.byRow)
            Db::exec(
                QStringLiteral("delete from %1 where %2=:id").arg(m_definition.table, m_definition.keyColumn),
                {{QStringLiteral(":id"), key}});
        else
            execForKeys(QStringLiteral("update %1 set sil=1").arg(m_definition.table), m_definition.keyColumn,
                        keysNamed(name));
    });
    if (written)
        changed();
}

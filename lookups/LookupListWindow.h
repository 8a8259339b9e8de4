#pragma once
// One small window that maintains a reference list (document types, categories, cabinets,
// files, labels): a name box with "Ekle", the live names, and rename and delete buttons.
// The members differ only in their table, texts and a few rules, given by LookupDefinition.

#include "SaveFailure.h"

#include <QVariant>
#include <QWidget>
#include <functional>

class QLineEdit;
class QListWidget;
class QPushButton;

struct LookupDefinition {
    QString windowName;     // base of the object name ("EvrakKategoriTanim")
    QString caption;        // window title
    QString table;          // "t_kategori"
    QString keyColumn;      // "kid"
    QString nameColumn;     // "kategori"
    bool sortByName = true; // false: the table's own order (by key)
    bool centreOnMainWindow = false;
    QString renameButton;
    QString deleteButton;
    QString renamePrompt;
    QString deleteQuestion;
    // Labels: names are trimmed, and rename and delete act on the selected row only, the
    // delete for good. The other lists rename and soft-delete every row with the name.
    bool byRow = false;
};

enum class LookupList { Types, Categories, Cabinets, Files, Labels };
LookupDefinition lookupDefinition(LookupList which);

class LookupListWindow : public QWidget
{
    Q_OBJECT
public:
    explicit LookupListWindow(const LookupDefinition &definition, QWidget *parent = nullptr);

    const LookupDefinition &definition() const { return m_definition; }

    // Re-reads the live names from the database, keeping the selected row where it still exists.
    void reload();
    // Names as listed, in their order.
    QStringList names() const;
    // Selects the first listed row with this name; false when there is none.
    bool selectName(const QString &name);
    QString selectedName() const;

    void addName();
    void renameSelected();
    void deleteSelected();

    QLineEdit *nameEdit() const { return m_name; }
    QPushButton *addButton() const { return m_add; }
    QPushButton *renameButton() const { return m_rename; }
    QPushButton *deleteButton() const { return m_delete; }
    QListWidget *list() const { return m_list; }

private:
    void changed();
    // Runs one change in a transaction; false when it failed (the window said why).
    bool write(SaveFailure::Write what, const std::function<void()> &work);
    // Whether the column holds `name`; otherwise says why.
    bool storable(const QString &name);
    QVariantList keysNamed(const QString &name) const;

    LookupDefinition m_definition;
    QLineEdit *m_name = nullptr;
    QPushButton *m_add = nullptr;
    QListWidget *m_list = nullptr;
    QPushButton *m_rename = nullptr;
    QPushButton *m_delete = nullptr;
};

#pragma once
// The shape of the person and company cards: logo panel on the left, tabs on the right edge with
// the data fields, "Bilgileri Kaydet" and "İptal". A card edits one row of one table, found by its
// key; the subclass adds its fields and its checks, the base loads, inserts and updates with bound
// values.

#include <QHash>
#include <QSqlRecord>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <functional>

class QComboBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

class CardWindow : public QWidget
{
    Q_OBJECT
public:
    // The key of the row edited; 0 until a new card is saved.
    int id() const { return m_id; }
    bool isNew() const { return m_new; }

    QWidget *editor(const QString &field) const;
    QVariant fieldValue(const QString &field) const;
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }
    QTabWidget *tabs() const { return m_tabs; }
    QGroupBox *infoBox() const { return m_infoBox; }

    // Saves as the save button does and closes the card; false when a check stopped the save or
    // the write failed (the card says why, records the error and stays open with its input).
    bool save();

    // Shows the card as a small stay-on-top window of the main window, centred on it.
    void present(const QString &baseName);

signals:
    void saved(int id);

protected:
    CardWindow(const QString &table, const QString &keyField, int id, QWidget *parent = nullptr);

    // Window and group box captions for a new and for an existing card.
    void setCaptions(const QString &newCaption, const QString &editCaption);
    QLineEdit *addLine(const QString &field, const QString &label);
    QPlainTextEdit *addMemo(const QString &field, const QString &label, int lines);
    // A drop-down whose item data is the stored key; the Delete key clears the choice.
    QComboBox *addChoice(const QString &field, const QString &label);
    // A tab with one large memo editing the same column as the memo of the first tab.
    QPlainTextEdit *addNotesTab(const QString &tabText, const QString &boxTitle, const QString &field);
    // A line edit shown as a link; a double click hands its text to `open`.
    void makeLink(QLineEdit *edit, std::function<void(const QString &)> open);

    // Reads the row (existing card). Call once the fields are added.
    void load();
    // The loaded row (empty for a new card).
    const QSqlRecord &row() const { return m_row; }
    void setSaveAllowed(bool allowed);

    // Checks before the row is written; false stops the save (the check shows its own message).
    virtual bool validate() { return true; }
    // After the row is written, before the card closes.
    virtual void afterSave() {}

    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Binding {
        QString field;
        QString caption;
        QWidget *editor;
        std::function<QVariant()> get;
        std::function<void(const QVariant &)> set;
    };
    void bind(const QString &field, const QString &caption, QWidget *editor, std::function<QVariant()> get,
              std::function<void(const QVariant &)> set);
    // The first field whose text its column cannot hold gets the message and the focus.
    bool checkTexts();
    // Stores a new card's row and takes its key.
    void insertRow();
    // Writes the changed fields of an existing card; false when the user chose to reload.
    bool updateChanged();
    const Binding *binding(const QString &field) const;

    QString m_table;
    QString m_keyField;
    int m_id = 0;
    bool m_new = true;
    QSqlRecord m_row;
    QList<Binding> m_bindings;
    QTabWidget *m_tabs = nullptr;
    QGroupBox *m_infoBox = nullptr;
    QFormLayout *m_form = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_cancel = nullptr;
    QWidget *m_firstEditor = nullptr;
    bool m_tabOrderSet = false;
    QHash<QObject *, std::function<void(const QString &)>> m_links;
};

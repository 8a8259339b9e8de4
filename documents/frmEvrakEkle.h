#pragma once
// TfEvrakEkle: the document entry window, where a document record is created (DocumentKey < 0,
// a temporary key) or edited (DocumentKey = its eid). Left: the record's details with its
// related persons, the attached files, the notification choices and the notes; right: the page
// section ("Belge", "OCR Çıktısı"). The save writes the record, re-keys the rows written under a
// temporary key, queues the chosen notices and records the activity, all in one transaction.

#include "RowUpdate.h"

#include <QDate>
#include <QPointer>
#include <QSqlRecord>
#include <QVariant>
#include <QWidget>
#include <memory>

class AttachmentList;
class DateBox;
class LookupCombo;
class PageSection;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTreeWidget;
class TemporaryKey;

class TfEvrakEkle : public QWidget
{
    Q_OBJECT
public:
    // Takes EditDocumentId (0: a new record) and resets it.
    explicit TfEvrakEkle(QWidget *parent = nullptr);
    ~TfEvrakEkle() override;

    int documentKey() const { return m_key; }
    bool isNewRecord() const { return m_key < 0; }

    // The page section replaces the placeholders of the right side's two tabs.
    QTabWidget *pageTabs() const { return m_rightTabs; }
    void setPageSection(QWidget *pages, QWidget *ocrText);

    // "&Evrak Bilgilerini Kaydet": false when a check stopped the save (its message shown), the
    // record may not be saved, or the save failed: then the window says why, records the error
    // and stays open with everything typed (the save button off only when it is not known whether
    // the record was stored). A page edit not yet stored is stored first. On success it closes.
    bool save();
    // "&İptal".
    void cancel();

    // Related persons and the users to notify.
    void addRelatedPerson();
    void removeRelatedPerson();
    void addNotifiedUser();
    void removeNotifiedUser();

    // Re-reads the pickers (persons, companies, reference lists, users), keeping the choices.
    void reloadPersons();
    void reloadCompanies();
    void reloadLookups();
    void reloadUsers();
    void reloadRelatedPersons();

    enum class Link { Tip, Kategori, Firma, Dolap, Dosya, Kisi };
    void openLink(Link link);
    QLabel *linkLabel(Link link) const;

    // The controls.
    QTabWidget *leftTabs() const { return m_leftTabs; }
    LookupCombo *typeBox() const { return m_tip; }
    LookupCombo *categoryBox() const { return m_kategori; }
    LookupCombo *companyBox() const { return m_firma; }
    LookupCombo *cabinetBox() const { return m_dolap; }
    LookupCombo *fileBox() const { return m_dosya; }
    QLineEdit *titleEdit() const { return m_baslik; }
    QLineEdit *numberEdit() const { return m_evrakNo; }
    QLineEdit *shelfEdit() const { return m_raf; }
    QLineEdit *orderEdit() const { return m_sira; }
    DateBox *dateEdit() const { return m_tarih; }
    DateBox *dueDateEdit() const { return m_vade; }
    QPlainTextEdit *shortNotesEdit() const { return m_notlarKisa; }
    QPlainTextEdit *notesEdit() const { return m_notlar; }
    QPushButton *notesButton() const { return m_notlarButton; }
    LookupCombo *personBox() const { return m_kisi; }
    QPushButton *addPersonButton() const { return m_kisiEkle; }
    QPushButton *removePersonButton() const { return m_kisiKaldir; }
    QTreeWidget *relatedPersons() const { return m_ilgili; }
    AttachmentList *attachments() const { return m_dosyalar; }
    QCheckBox *emailBox() const { return m_eposta; }
    QCheckBox *emailAttachBox() const { return m_epostaEk; }
    QCheckBox *dueBox() const { return m_vadeUyari; }
    QSpinBox *dueDaysBox() const { return m_vadeGun; }
    QCheckBox *dueAttachBox() const { return m_vadeEk; }
    QCheckBox *notifyBox() const { return m_bildirim; }
    LookupCombo *userBox() const { return m_kullanici; }
    QPushButton *addUserButton() const { return m_kullaniciEkle; }
    QPushButton *removeUserButton() const { return m_kullaniciKaldir; }
    QTreeWidget *notifiedUsers() const { return m_kullanicilar; }
    QPlainTextEdit *notifyNoteEdit() const { return m_bildirimNot; }
    QPushButton *saveButton() const { return m_kaydet; }
    QPushButton *cancelButton() const { return m_iptal; }

signals:
    // Inside the save's transaction, right after the document row was written (before its new
    // id is taken); once more each time the server rolls the transaction back and it runs again.
    void documentRowStored();
    void saved(int eid);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QWidget *buildDetailsTab();
    QWidget *buildNotificationsTab();
    QWidget *buildNotesTab();
    void loadRecord();
    bool checkInput();
    // The stored eid; 0 when the temporary key was lost, ChangedElsewhere when another client
    // changed a field this window changed too (m_conflict tells which).
    int storeDocument();
    // One run of the save's statements, inside the transaction storeDocument opens.
    int writeDocument();
    static constexpr int ChangedElsewhere = -1;
    // Shows the stored values of the fields another client changed.
    void showStoredValues(const QStringList &columns, const QSqlRecord &stored);
    void onDueBoxToggled(bool on);
    void applyNotificationRules();

    std::unique_ptr<TemporaryKey> m_temporaryKey;
    QPointer<PageSection> m_pages;
    int m_key = 0;
    bool m_recordFound = true;
    QSqlRecord m_loaded; // the record as this window read it
    RowUpdate::Result m_conflict;
    bool m_linksChanged = false;
    bool m_syncingNotes = false;

    QTabWidget *m_leftTabs = nullptr;
    QTabWidget *m_rightTabs = nullptr;
    LookupCombo *m_tip = nullptr;
    LookupCombo *m_kategori = nullptr;
    LookupCombo *m_firma = nullptr;
    LookupCombo *m_dolap = nullptr;
    LookupCombo *m_dosya = nullptr;
    QLineEdit *m_baslik = nullptr;
    QLineEdit *m_evrakNo = nullptr;
    QLineEdit *m_raf = nullptr;
    QLineEdit *m_sira = nullptr;
    DateBox *m_tarih = nullptr;
    DateBox *m_vade = nullptr;
    QPlainTextEdit *m_notlarKisa = nullptr;
    QPlainTextEdit *m_notlar = nullptr;
    QPushButton *m_notlarButton = nullptr;
    QLabel *m_links[6] = {};
    LookupCombo *m_kisi = nullptr;
    QPushButton *m_kisiEkle = nullptr;
    QPushButton *m_kisiKaldir = nullptr;
    QTreeWidget *m_ilgili = nullptr;
    AttachmentList *m_dosyalar = nullptr;
    QWidget *m_dosyalarTab = nullptr;
    QCheckBox *m_eposta = nullptr;
    QCheckBox *m_epostaEk = nullptr;
    QCheckBox *m_vadeUyari = nullptr;
    QSpinBox *m_vadeGun = nullptr;
    QCheckBox *m_vadeEk = nullptr;
    QCheckBox *m_bildirim = nullptr;
    LookupCombo *m_kullanici = nullptr;
    QPushButton *m_kullaniciEkle = nullptr;
    QPushButton *m_kullaniciKaldir = nullptr;
    QTreeWidget *m_kullanicilar = nullptr;
    QPlainTextEdit *m_bildirimNot = nullptr;
    QPushButton *m_kaydet = nullptr;
    QPushButton *m_iptal = nullptr;
    QWidget *m_notesTab = nullptr;
};

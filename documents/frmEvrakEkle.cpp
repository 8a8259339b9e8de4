/*
 * The document entry window, used both to add a new document and to edit a stored one. A nonzero
 * key from EditDocumentId means the stored row with that eid is edited. Zero means a new document:
 * a TemporaryKey reserves a negative key, and pages, related persons and attachments are stored
 * under it before the document row exists. save checks the pages and the input, then storeDocument
 * runs writeDocument in a transaction that is rerun when the server rolls it back. writeDocument
 * inserts the row, or conflict-checks and updates it, moves child rows from the temporary key to
 * the new id, queues notifications and logs the activity. Related-person links are written to the
 * database immediately, not when the document is saved.
 */
#include "frmEvrakEkle.h"

#include "AttachmentList.h"
#include "ChangeNotifier.h"
#include "ContactsWindows.h"
#include "Database.h"
#include "DateBox.h"
#include "Globals.h"
#include "Latin5.h"
#include "Logging.h"
#include "LookupCombo.h"
#include "PageSection.h"
#include "Prompts.h"
#include "SaveFailure.h"
#include "TemporaryKey.h"
#include "frmGovde.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QSqlRecord>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace
{
// Shared by the due-warning checkbox handler and by checkInput, so both refusals read alike.
const QString DueDateFirst = QStringLiteral("Önce evrak bilgilerinden evrak vadesini belirtmelisiniz.");

// The "#" target is only there so the label emits linkActivated. The caption is HTML-escaped, so a
// caption such as "A & B" shows literally.
QLabel *makeLink(const QString &caption, QWidget *parent)
{
    auto *label = new QLabel(QStringLiteral("<a href=\"#\">%1</a>").arg(caption.toHtmlEscaped()), parent);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    return label;
}

// An unset lookup becomes a typed null int rather than 0, so the bound column is written as SQL
// NULL. For example, no category chosen gives katid NULL.
QVariant nullInt(const QVariant &v)
{
    return v.isValid() ? QVariant(v.toInt()) : QVariant(QMetaType::fromType<int>());
}
// An empty date box gives an invalid QDate, which is bound as a typed null date, so the column is
// stored as NULL.
QVariant nullDate(const QDate &d)
{
    return d.isValid() ? QVariant(d) : QVariant(QMetaType::fromType<QDate>());
}

} // namespace

TfEvrakEkle::TfEvrakEkle(QWidget *parent) : QWidget(parent)
{
    // A nonzero handed-over key means an existing record. Zero means a new one; TemporaryKey's
    // constructor then draws and reserves a negative key, and when it throws, this constructor
    // throws too.
    const int handedOver = takeHandOver(EditDocumentId);
    if (handedOver != 0) {
        m_key = handedOver;
    } else {
        m_temporaryKey = std::make_unique<TemporaryKey>();
        m_key = m_temporaryKey->value();
    }

    m_leftTabs = new QTabWidget(this);
    m_leftTabs->setObjectName(QStringLiteral("pcSol"));
    m_leftTabs->addTab(buildDetailsTab(), QStringLiteral("Evrak Bilgileri"));
    // The file list's tab is kept so its caption can be rewritten with the count from
    // countChanged.
    m_dosyalarTab = new QWidget(this);
    m_dosyalar = new AttachmentList(m_dosyalarTab);
    auto *filesLayout = new QVBoxLayout(m_dosyalarTab);
    filesLayout->addWidget(m_dosyalar);
    m_leftTabs->addTab(m_dosyalarTab, QStringLiteral("Dosyalar (0)"));
    m_leftTabs->addTab(buildNotificationsTab(), QStringLiteral("Bildirimler"));
    m_notesTab = buildNotesTab();
    m_leftTabs->addTab(m_notesTab, QStringLiteral("Notlar"));

    m_kaydet = new QPushButton(QStringLiteral("&Evrak Bilgilerini Kaydet"), this);
    m_kaydet->setObjectName(QStringLiteral("btnKaydet"));
    m_iptal = new QPushButton(QStringLiteral("&İptal"), this);
    m_iptal->setObjectName(QStringLiteral("btnIptal"));
    auto *left = new QWidget(this);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(m_leftTabs);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_kaydet);
    buttons->addWidget(m_iptal);
    leftLayout->addLayout(buttons);

    // The page section (a later part of the window) takes over these two tabs.
    m_rightTabs = new QTabWidget(this);
    m_rightTabs->setObjectName(QStringLiteral("pcSag"));
    // The placeholder names come from the first four characters of each caption, giving
    // "placeholderBelg" and "placeholderOCR ". setPageSection deletes both placeholders when it
    // puts the page section in.
    for (const QString &caption : {QStringLiteral("Belge"), QStringLiteral("OCR Çıktısı")}) {
        auto *placeholder = new QWidget(m_rightTabs);
        placeholder->setObjectName(QStringLiteral("placeholder") + caption.left(4));
        m_rightTabs->addTab(placeholder, caption);
    }

    auto *split = new QSplitter(Qt::Horizontal, this);
    split->addWidget(left);
    split->addWidget(m_rightTabs);
    split->setStretchFactor(1, 1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(split);

    // The page section works under the same key. For a new document, saved(eid) later hands it the
    // real id through setDocumentKey.
    auto *pages = new PageSection(m_key, this);
    m_pages = pages;
    setPageSection(pages, pages->ocrView());
    connect(this, &TfEvrakEkle::saved, pages, &PageSection::setDocumentKey);

    Latin5::convertAsTypedIn(left);
    connect(m_kaydet, &QPushButton::clicked, this, [this] { save(); });
    connect(m_iptal, &QPushButton::clicked, this, &TfEvrakEkle::cancel);
    connect(m_dosyalar, &AttachmentList::countChanged, this, [this](int count) {
        m_leftTabs->setTabText(m_leftTabs->indexOf(m_dosyalarTab),
                               QStringLiteral("Dosyalar (%1)").arg(count));
    });
    // cancel uses this flag to decide whether browsers of a stored record need to hear about
    // changed links.
    connect(m_dosyalar, &AttachmentList::filesChanged, this, [this] { m_linksChanged = true; });
    // Switching to the notes tab, either by its tab or by the "..." button, puts the cursor in the
    // full notes memo.
    connect(m_leftTabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (m_leftTabs->widget(index) == m_notesTab)
            m_notlar->setFocus();
    });

    // Changes made elsewhere reach the pickers; the record being edited stays as it is.
    ChangeNotifier &notifier = ChangeNotifier::instance();
    // The related-person list shows both the name and the company, so changes to either table
    // reload it along with the matching picker.
    connect(&notifier, &ChangeNotifier::personsChanged, this, [this] {
        reloadPersons();
        reloadRelatedPersons();
    });
    connect(&notifier, &ChangeNotifier::companiesChanged, this, [this] {
        reloadCompanies();
        reloadRelatedPersons();
    });
    connect(&notifier, &ChangeNotifier::lookupsChanged, this, &TfEvrakEkle::reloadLookups);
    connect(&notifier, &ChangeNotifier::usersChanged, this, &TfEvrakEkle::reloadUsers);

    // The pickers are filled before loadRecord runs, so setValue can find the stored ids among
    // their items.
    reloadLookups();
    reloadCompanies();
    reloadPersons();
    reloadUsers();
    // The attachment list gets the same key, so files added to a new document are stored under its
    // temporary key.
    m_dosyalar->setDocumentKey(m_key);
    reloadRelatedPersons();
    // All notification checkboxes start unticked here, so their dependent controls start disabled.
    applyNotificationRules();

    // Whether the record is new depends on the key chosen above. For an existing record, saving is
    // allowed only with the change right and only if loadRecord found the row.
    if (isNewRecord()) {
        setWindowTitle(QStringLiteral("Yeni Evrak Ekle"));
        m_tarih->setValue(QDate::currentDate());
        m_kisi->clearValue();
        m_kaydet->setEnabled(true);
    } else {
        setWindowTitle(QStringLiteral("Evrak Düzenle"));
        loadRecord();
        m_kaydet->setEnabled(CurrentUser.hak_evrak_degistir && m_recordFound);
    }
    m_leftTabs->setCurrentIndex(0);
    m_rightTabs->setCurrentIndex(0);
    // Typing starts in the first field, not on the tab bar.
    m_tip->setFocus();
}

TfEvrakEkle::~TfEvrakEkle() = default;

QWidget *TfEvrakEkle::buildDetailsTab()
{
    auto *tab = new QWidget(this);
    auto *layout = new QVBoxLayout(tab);

    auto *details = new QGroupBox(QStringLiteral("Evrak Detayları"), tab);
    auto *grid = new QGridLayout(details);
    // Each link label is stored by its Link value for linkLabel(). A click is routed to openLink
    // with that value.
    auto link = [&](Link which, const QString &caption) {
        QLabel *label = makeLink(caption, details);
        m_links[int(which)] = label;
        connect(label, &QLabel::linkActivated, this, [this, which] { openLink(which); });
        return label;
    };
    m_tip = new LookupCombo(QStringLiteral("select tid, tip from t_tip where sil=0 order by tip"),
                            QStringLiteral("tid"), QStringLiteral("tip"), details);
    m_kategori =
        new LookupCombo(QStringLiteral("select kid, kategori from t_kategori where sil=0 order by kategori"),
                        QStringLiteral("kid"), QStringLiteral("kategori"), details);
    m_firma = new LookupCombo(QStringLiteral("select fid, firma from t_firma where sil=0 order by firma"),
                              QStringLiteral("fid"), QStringLiteral("firma"), details);
    // Cabinets and files list their deleted rows too, so older records still show theirs.
    m_dolap = new LookupCombo(QStringLiteral("select dolapid, dolap from t_dolap order by dolap"),
                              QStringLiteral("dolapid"), QStringLiteral("dolap"), details);
    m_dosya = new LookupCombo(QStringLiteral("select dosyaid, dosya from t_dosya order by dosya"),
                              QStringLiteral("dosyaid"), QStringLiteral("dosya"), details);
    m_baslik = new QLineEdit(details);
    m_evrakNo = new QLineEdit(details);
    m_raf = new QLineEdit(details);
    m_sira = new QLineEdit(details);
    m_tarih = new DateBox(details);
    m_vade = new DateBox(details);
    m_notlarKisa = new QPlainTextEdit(details);
    // Sized to one line of text: the short memo mirrors the full notes on the details tab.
    m_notlarKisa->setFixedHeight(m_notlarKisa->fontMetrics().height() + 12);
    m_notlarKisa->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_notlarButton = new QPushButton(QStringLiteral("..."), details);
    m_notlarButton->setFixedWidth(28);
    auto *notesRow = new QHBoxLayout;
    notesRow->addWidget(m_notlarKisa);
    notesRow->addWidget(m_notlarButton);

    // The row counter is increased only after the right-hand pair, so each grid row holds two
    // label and field pairs, or one pair spanning columns 1 to 3.
    int row = 0;
    grid->addWidget(link(Link::Tip, QStringLiteral("Evrak Tipi")), row, 0);
    grid->addWidget(m_tip, row, 1);
    grid->addWidget(link(Link::Kategori, QStringLiteral("Evrak Kategorisi")), row, 2);
    grid->addWidget(m_kategori, row++, 3);
    grid->addWidget(new QLabel(QStringLiteral("Başlık / Konu"), details), row, 0);
    grid->addWidget(m_baslik, row++, 1, 1, 3);
    grid->addWidget(link(Link::Firma, QStringLiteral("Kimden (Firma)")), row, 0);
    grid->addWidget(m_firma, row++, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Evrak Tarihi"), details), row, 0);
    grid->addWidget(m_tarih, row, 1);
    grid->addWidget(new QLabel(QStringLiteral("Evrak No"), details), row, 2);
    grid->addWidget(m_evrakNo, row++, 3);
    grid->addWidget(link(Link::Dolap, QStringLiteral("Saklandığı Dolap")), row, 0);
    grid->addWidget(m_dolap, row, 1);
    grid->addWidget(link(Link::Dosya, QStringLiteral("Saklandığı Dosya")), row, 2);
    grid->addWidget(m_dosya, row++, 3);
    grid->addWidget(new QLabel(QStringLiteral("Dolap Raf No"), details), row, 0);
    grid->addWidget(m_raf, row, 1);
    grid->addWidget(new QLabel(QStringLiteral("Dosya Sıra No"), details), row, 2);
    grid->addWidget(m_sira, row++, 3);
    grid->addWidget(new QLabel(QStringLiteral("Evrak Vadesi"), details), row, 0);
    grid->addWidget(m_vade, row++, 1);
    grid->addWidget(new QLabel(QStringLiteral("Notlar"), details), row, 0);
    grid->addLayout(notesRow, row++, 1, 1, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    layout->addWidget(details);

    auto *persons = new QGroupBox(QStringLiteral("Kişi İlişkilendirme"), tab);
    auto *personsLayout = new QVBoxLayout(persons);
    auto *pick = new QHBoxLayout;
    m_kisi =
        new LookupCombo(QStringLiteral("select kid, adsoyad from t_kisi where sil=0 order by adsoyad asc"),
                        QStringLiteral("kid"), QStringLiteral("adsoyad"), persons);
    m_kisiEkle = new QPushButton(QStringLiteral("Ekle"), persons);
    m_kisiKaldir = new QPushButton(QStringLiteral("Kaldır"), persons);
    QLabel *personLink = makeLink(QStringLiteral("İlgili Kişi"), persons);
    m_links[int(Link::Kisi)] = personLink;
    connect(personLink, &QLabel::linkActivated, this, [this] { openLink(Link::Kisi); });
    pick->addWidget(personLink);
    pick->addWidget(m_kisi, 1);
    pick->addWidget(m_kisiEkle);
    pick->addWidget(m_kisiKaldir);
    personsLayout->addLayout(pick);
    // Each row keeps its t_ilgili iid in Qt::UserRole. removeRelatedPerson and the selection kept
    // by reloadRelatedPersons read it from there.
    m_ilgili = new QTreeWidget(persons);
    m_ilgili->setObjectName(QStringLiteral("gridIlgili"));
    m_ilgili->setHeaderLabels({QStringLiteral("Ad Soyad"), QStringLiteral("Firma")});
    m_ilgili->setRootIsDecorated(false);
    m_ilgili->setEditTriggers(QAbstractItemView::NoEditTriggers);
    personsLayout->addWidget(m_ilgili);
    layout->addWidget(persons, 1);

    connect(m_kisiEkle, &QPushButton::clicked, this, &TfEvrakEkle::addRelatedPerson);
    connect(m_kisiKaldir, &QPushButton::clicked, this, &TfEvrakEkle::removeRelatedPerson);
    // Switching the tab also fires the currentChanged handler, which focuses the full memo.
    connect(m_notlarButton, &QPushButton::clicked, this,
            [this] { m_leftTabs->setCurrentWidget(m_notesTab); });
    return tab;
}

QWidget *TfEvrakEkle::buildNotificationsTab()
{
    auto *tab = new QWidget(this);
    auto *layout = new QVBoxLayout(tab);

    auto *mail = new QGroupBox(QStringLiteral("İlgili Kişilere E-Posta Bildirimi"), tab);
    auto *mailLayout = new QVBoxLayout(mail);
    m_eposta = new QCheckBox(
        QStringLiteral("Evrakla ilişkilendirilmiş kişilere e-posta ile bildirim gerçekleştir"), mail);
    m_epostaEk = new QCheckBox(QStringLiteral("Orijinal belgeyi Ek'te gönder"), mail);
    mailLayout->addWidget(m_eposta);
    mailLayout->addWidget(m_epostaEk);
    layout->addWidget(mail);

    auto *due = new QGroupBox(QStringLiteral("Vadeli Evrak Uyarısı E-Posta Bildirimi"), tab);
    auto *dueLayout = new QVBoxLayout(due);
    auto *dueRow = new QHBoxLayout;
    m_vadeUyari = new QCheckBox(QStringLiteral("Evrak vadesi dolmadan"), due);
    m_vadeGun = new QSpinBox(due);
    // The warning can be set from 1 to 100 days before the due date. writeDocument subtracts this
    // value from the stored due date.
    m_vadeGun->setRange(1, 100);
    m_vadeGun->setValue(1);
    dueRow->addWidget(m_vadeUyari);
    dueRow->addWidget(m_vadeGun);
    dueRow->addWidget(new QLabel(QStringLiteral("gün önce bildirim gerçekleştir"), due));
    dueRow->addStretch();
    m_vadeEk = new QCheckBox(QStringLiteral("Orijinal belgeyi Ek'te gönder"), due);
    dueLayout->addLayout(dueRow);
    dueLayout->addWidget(m_vadeEk);
    layout->addWidget(due);

    auto *users = new QGroupBox(QStringLiteral("Sistem Kullanıcılarına Evrak Bildirimi"), tab);
    auto *usersLayout = new QVBoxLayout(users);
    m_bildirim =
        new QCheckBox(QStringLiteral("Aşağıdaki kullanıcılara sistem içi bildirim gerçekleştir"), users);
    m_kullanici =
        new LookupCombo(QStringLiteral("select kid, adsoyad from t_kullanici where sil=0 order by adsoyad"),
                        QStringLiteral("kid"), QStringLiteral("adsoyad"), users);
    m_kullaniciEkle = new QPushButton(QStringLiteral("Ekle"), users);
    m_kullaniciKaldir = new QPushButton(QStringLiteral("Kaldır"), users);
    auto *pick = new QHBoxLayout;
    pick->addWidget(m_kullanici, 1);
    pick->addWidget(m_kullaniciEkle);
    pick->addWidget(m_kullaniciKaldir);
    m_kullanicilar = new QTreeWidget(users);
    m_kullanicilar->setObjectName(QStringLiteral("lstKullanicilar"));
    m_kullanicilar->setHeaderLabels({QStringLiteral("No"), QStringLiteral("Ad Soyad")});
    m_kullanicilar->setRootIsDecorated(false);
    m_bildirimNot = new QPlainTextEdit(users);
    usersLayout->addWidget(m_bildirim);
    usersLayout->addLayout(pick);
    usersLayout->addWidget(m_kullanicilar, 1);
    usersLayout->addWidget(new QLabel(QStringLiteral("Kullanıcıya İletilecek Not:"), users));
    usersLayout->addWidget(m_bildirimNot);
    layout->addWidget(users, 1);

    // The e-mail and user checkboxes only change which controls are enabled. The due-date checkbox
    // first checks that a due date exists.
    connect(m_eposta, &QCheckBox::toggled, this, &TfEvrakEkle::applyNotificationRules);
    connect(m_vadeUyari, &QCheckBox::toggled, this, &TfEvrakEkle::onDueBoxToggled);
    connect(m_bildirim, &QCheckBox::toggled, this, &TfEvrakEkle::applyNotificationRules);
    connect(m_kullaniciEkle, &QPushButton::clicked, this, &TfEvrakEkle::addNotifiedUser);
    connect(m_kullaniciKaldir, &QPushButton::clicked, this, &TfEvrakEkle::removeNotifiedUser);
    return tab;
}

QWidget *TfEvrakEkle::buildNotesTab()
{
    auto *tab = new QWidget(this);
    auto *layout = new QVBoxLayout(tab);
    auto *box = new QGroupBox(QStringLiteral("Evrakla İlgili Notlar"), tab);
    auto *boxLayout = new QVBoxLayout(box);
    m_notlar = new QPlainTextEdit(box);
    boxLayout->addWidget(m_notlar);
    layout->addWidget(box);
    // Both memos edit the same column.
    auto sync = [this](QPlainTextEdit *from, QPlainTextEdit *to) {
        if (m_syncingNotes || to->toPlainText() == from->toPlainText())
            return;
        m_syncingNotes = true;
        to->setPlainText(from->toPlainText());
        m_syncingNotes = false;
    };
    connect(m_notlar, &QPlainTextEdit::textChanged, this, [this, sync] { sync(m_notlar, m_notlarKisa); });
    connect(m_notlarKisa, &QPlainTextEdit::textChanged, this, [this, sync] { sync(m_notlarKisa, m_notlar); });
    return tab;
}

// A null section leaves its placeholder in place. removeTab only detaches the old widget, so it is
// deleted here explicitly.
void TfEvrakEkle::setPageSection(QWidget *pages, QWidget *ocrText)
{
    const QString captions[2] = {QStringLiteral("Belge"), QStringLiteral("OCR Çıktısı")};
    QWidget *section[2] = {pages, ocrText};
    for (int i = 0; i < 2; ++i) {
        if (!section[i])
            continue;
        QWidget *old = m_rightTabs->widget(i);
        m_rightTabs->removeTab(i);
        m_rightTabs->insertTab(i, section[i], captions[i]);
        delete old;
    }
    m_rightTabs->setCurrentIndex(0);
}

// The whole row is kept in m_loaded. writeDocument compares against it to find fields another
// client changed since the load.
void TfEvrakEkle::loadRecord()
{
    QSqlQuery q =
        Db::exec(QStringLiteral("select * from t_evrak where eid=:eid"), {{QStringLiteral(":eid"), m_key}});
    // With no row, m_recordFound stays false. The constructor then leaves the save button off, and
    // save refuses.
    if (!q.next()) {
        m_recordFound = false;
        Prompts::inform(this, QStringLiteral("Evrak kaydı bulunamadı."), Prompts::Kind::Warning);
        return;
    }
    m_loaded = q.record();
    showStoredValues({}, m_loaded);
}

// Called with an empty column list on load, and with only the conflicting columns after a declined
// overwrite, so the user's other edits stay in the fields.
void TfEvrakEkle::showStoredValues(const QStringList &columns, const QSqlRecord &r)
{
    // Empty `columns`: every field.
    auto shown = [&](const char *column) {
        return columns.isEmpty() || columns.contains(QLatin1String(column));
    };
    auto value = [&](const char *column) { return r.value(QLatin1String(column)); };
    if (shown("tipid"))
        m_tip->setValue(value("tipid"));
    if (shown("katid"))
        m_kategori->setValue(value("katid"));
    if (shown("kimden"))
        m_firma->setValue(value("kimden"));
    if (shown("dolapid"))
        m_dolap->setValue(value("dolapid"));
    if (shown("dosyaid"))
        m_dosya->setValue(value("dosyaid"));
    if (shown("baslik"))
        m_baslik->setText(value("baslik").toString());
    if (shown("evrakno"))
        m_evrakNo->setText(value("evrakno").toString());
    if (shown("raf"))
        m_raf->setText(value("raf").toString());
    if (shown("sira"))
        m_sira->setText(value("sira").toString());
    if (shown("ezaman"))
        m_tarih->setValue(value("ezaman").toDate());
    if (shown("vade"))
        m_vade->setValue(value("vade").toDate());
    // Only the full memo is set. Its textChanged handler copies the text into the short memo.
    if (shown("notlar"))
        m_notlar->setPlainText(value("notlar").toString());
}

void TfEvrakEkle::reloadLookups()
{
    m_tip->reload();
    m_kategori->reload();
    m_dolap->reload();
    m_dosya->reload();
}

void TfEvrakEkle::reloadCompanies()
{
    m_firma->reload();
}
void TfEvrakEkle::reloadPersons()
{
    m_kisi->reload();
}
void TfEvrakEkle::reloadUsers()
{
    m_kullanici->reload();
}

// The selection is kept by iid across the reload. If that row is gone, or nothing was selected,
// the first row is selected.
void TfEvrakEkle::reloadRelatedPersons()
{
    const int keep = m_ilgili->currentItem() ? m_ilgili->currentItem()->data(0, Qt::UserRole).toInt() : 0;
    m_ilgili->clear();
    QSqlQuery q = Db::exec(
        QStringLiteral("select iid, adsoyad, firma from v_ilgili where eid=:eid order by adsoyad asc"),
        {{QStringLiteral(":eid"), m_key}});
    while (q.next()) {
        auto *item = new QTreeWidgetItem(m_ilgili, {q.value(1).toString(), q.value(2).toString()});
        item->setData(0, Qt::UserRole, q.value(0).toInt());
        if (q.value(0).toInt() == keep)
            m_ilgili->setCurrentItem(item);
    }
    if (!m_ilgili->currentItem() && m_ilgili->topLevelItemCount() > 0)
        m_ilgili->setCurrentItem(m_ilgili->topLevelItem(0));
}

// Nothing happens when no person is chosen. The link is written at once under m_key, even a
// temporary one, and writeDocument re-keys it when a new document is stored.
void TfEvrakEkle::addRelatedPerson()
{
    const QVariant person = m_kisi->value();
    if (!person.isValid())
        return;
    // With the commit marker: a lost answer is settled, so the person is never linked twice.
    try {
        Db::runTransaction([&] {
            Db::exec(QStringLiteral("insert into t_ilgili(eid,kid) values(:eid,:kid)"),
                     {{QStringLiteral(":eid"), m_key}, {QStringLiteral(":kid"), person.toInt()}});
        });
    } catch (const std::exception &e) {
        // On failure the picker keeps its value, so the user can try again.
        SaveFailure::report(this, SaveFailure::Write::PersonLink, e);
        return;
    }
    m_linksChanged = true;
    m_kisi->clearValue();
    reloadRelatedPersons();
}

void TfEvrakEkle::removeRelatedPerson()
{
    const QTreeWidgetItem *item = m_ilgili->currentItem();
    if (!item)
        return;
    // The link is deleted by its own iid, not by document and person, so only the selected row
    // goes.
    const int iid = item->data(0, Qt::UserRole).toInt();
    try {
        Db::runTransaction([&] {
            Db::exec(QStringLiteral("delete from t_ilgili where iid=:iid"), {{QStringLiteral(":iid"), iid}});
        });
    } catch (const std::exception &e) {
        SaveFailure::report(this, SaveFailure::Write::PersonUnlink, e);
        return;
    }
    m_linksChanged = true;
    reloadRelatedPersons();
}

// Users are only listed here. writeDocument inserts a t_bildirim row for each listed user when the
// document is saved, using the id shown in the first column.
void TfEvrakEkle::addNotifiedUser()
{
    const QVariant user = m_kullanici->value();
    if (!user.isValid())
        return;
    new QTreeWidgetItem(m_kullanicilar, {QString::number(user.toInt()), m_kullanici->currentText()});
}

void TfEvrakEkle::removeNotifiedUser()
{
    QTreeWidgetItem *item = m_kullanicilar->currentItem();
    // The current item is removed only if it is also selected, so a list with no highlighted row
    // is left alone.
    if (item && item->isSelected())
        delete item;
}

void TfEvrakEkle::onDueBoxToggled(bool on)
{
    // Ticking the warning with no due date shows the message and unticks the box. The blocker
    // keeps that untick from calling this handler again.
    if (on && m_vade->isEmpty()) {
        Prompts::inform(this, DueDateFirst);
        const QSignalBlocker block(m_vadeUyari);
        m_vadeUyari->setChecked(false);
    }
    applyNotificationRules();
}

// The attachment, days and user controls follow the checkbox they belong to. A box that is off
// leaves its dependents disabled but keeps their values.
void TfEvrakEkle::applyNotificationRules()
{
    m_epostaEk->setEnabled(m_eposta->isChecked());
    m_vadeGun->setEnabled(m_vadeUyari->isChecked());
    m_vadeEk->setEnabled(m_vadeUyari->isChecked());
    const bool users = m_bildirim->isChecked();
    for (QWidget *w : std::initializer_list<QWidget *>{m_kullanici, m_kullaniciEkle, m_kullaniciKaldir,
                                                       m_kullanicilar, m_bildirimNot})
        w->setEnabled(users);
}

QLabel *TfEvrakEkle::linkLabel(Link link) const
{
    return m_links[int(link)];
}

// Without a main window nothing opens. Lookup links trigger the main window's definition commands;
// company and person links open a card for the value shown.
void TfEvrakEkle::openLink(Link link)
{
    TfGovde *govde = TfGovde::instance();
    if (!govde)
        return;
    switch (link) {
    case Link::Tip:
        govde->trigger(Command::EvrakTipleri);
        break;
    case Link::Kategori:
        govde->trigger(Command::EvrakKategorileri);
        break;
    case Link::Dolap:
        govde->trigger(Command::DolapTanimlari);
        break;
    case Link::Dosya:
        govde->trigger(Command::DosyaTanimlari);
        break;
    case Link::Firma: // the card of the company shown, or a new one
        Contacts::openCompanyCard(m_firma->value().toInt());
        break;
    case Link::Kisi:
        // As with the company link, an empty picker gives toInt() 0.
        Contacts::openPersonCard(m_kisi->value().toInt());
        break;
    }
}

// Checks run in order and the first failure wins. refuse shows the message, switches to the tab
// that contains the field, focuses the field and returns false.
bool TfEvrakEkle::checkInput()
{
    auto refuse = [this](QWidget *field, const QString &text) {
        Prompts::inform(this, text);
        for (int i = 0; i < m_leftTabs->count(); ++i)
            if (m_leftTabs->widget(i)->isAncestorOf(field))
                m_leftTabs->setCurrentIndex(i);
        field->setFocus();
        return false;
    };
    // The due-date box may have been ticked before the due date was emptied again.
    if (m_vadeUyari->isChecked() && m_vade->isEmpty())
        return refuse(m_vade, DueDateFirst);

    auto evrak = [](const char *column) {
        return Latin5::column(QStringLiteral("t_evrak"), QLatin1String(column));
    };
    // The date is required only when the t_evrak column metadata says ezaman is not nullable.
    if (m_tarih->isEmpty() && !evrak("ezaman").nullable)
        return refuse(m_tarih, QStringLiteral("\"Evrak Tarihi\" boş bırakılamaz."));

    struct Text {
        QWidget *field;
        QString caption;
        QString text;
        Latin5::Column column;
    };
    // The notes text comes from the full memo, but a refusal focuses the short memo on the details
    // tab. Both memos hold the same text.
    QList<Text> texts{{m_baslik, QStringLiteral("Başlık / Konu"), m_baslik->text(), evrak("baslik")},
                      {m_evrakNo, QStringLiteral("Evrak No"), m_evrakNo->text(), evrak("evrakno")},
                      {m_raf, QStringLiteral("Dolap Raf No"), m_raf->text(), evrak("raf")},
                      {m_sira, QStringLiteral("Dosya Sıra No"), m_sira->text(), evrak("sira")},
                      {m_notlarKisa, QStringLiteral("Notlar"), m_notlar->toPlainText(), evrak("notlar")}};
    // The note for users is checked only when it will actually be written: the box is ticked and
    // at least one user is listed.
    if (m_bildirim->isChecked() && m_kullanicilar->topLevelItemCount() > 0)
        texts.append({m_bildirimNot, QStringLiteral("Kullanıcıya İletilecek Not"),
                      m_bildirimNot->toPlainText(),
                      Latin5::column(QStringLiteral("t_bildirim"), QStringLiteral("notlar"))});
    for (const Text &t : texts) {
        // A non-empty refusal text means this text does not fit the column it is stored in. It is
        // shown to the user as is.
        const QString refusal = Latin5::refusal(t.caption, t.text, t.column);
        if (!refusal.isEmpty())
            return refuse(t.field, refusal);
    }
    return true;
}

int TfEvrakEkle::storeDocument()
{
    int eid = 0;
    // A run the server rolled back (another client's write to the same rows, a lost node) is
    // run again from the start; a run that found a reason to stop keeps nothing.
    Db::runTransactionIf([&] {
        eid = writeDocument();
        // A 0 (the temporary key was lost) or ChangedElsewhere stops the transaction. The value
        // itself is still returned, so save can tell these cases from a stored id.
        return eid != 0 && eid != ChangedElsewhere;
    });
    return eid;
}

int TfEvrakEkle::writeDocument()
{
    // Each bind name minus its colon is the t_evrak column name. The update branch relies on this
    // to build its column list.
    Binds values{{QStringLiteral(":baslik"), m_baslik->text()},
                 {QStringLiteral(":evrakno"), m_evrakNo->text()},
                 {QStringLiteral(":tipid"), nullInt(m_tip->value())},
                 {QStringLiteral(":katid"), nullInt(m_kategori->value())},
                 {QStringLiteral(":kimden"), nullInt(m_firma->value())},
                 {QStringLiteral(":ezaman"), nullDate(m_tarih->value())},
                 {QStringLiteral(":vade"), nullDate(m_vade->value())},
                 {QStringLiteral(":dolapid"), nullInt(m_dolap->value())},
                 {QStringLiteral(":dosyaid"), nullInt(m_dosya->value())},
                 {QStringLiteral(":raf"), m_raf->text()},
                 {QStringLiteral(":sira"), m_sira->text()},
                 {QStringLiteral(":notlar"), m_notlar->toPlainText()}};
    // For an existing record the id is the loaded key. A new record gets its id from the insert
    // below.
    int eid = m_key;
    if (isNewRecord()) {
        // The creating user and creation time are written only on insert. Updates never touch
        // them.
        values.push_back({QStringLiteral(":kid"), CurrentUser.kid});
        values.push_back({QStringLiteral(":kzaman"), QDateTime::currentDateTime()});
        QSqlQuery insert = Db::exec(
            QStringLiteral(
                "insert into t_evrak(baslik,evrakno,tipid,katid,kimden,ezaman,vade,dolapid,dosyaid,raf,sira,"
                "notlar,kid,kzaman) values(:baslik,:evrakno,:tipid,:katid,:kimden,:ezaman,:vade,:dolapid,"
                ":dosyaid,:raf,:sira,:notlar,:kid,:kzaman)"),
            values);
        // Emitted inside the transaction, so it can fire more than once when storeDocument reruns
        // a rolled-back run.
        emit documentRowStored();
        // The id of this very insert, on this connection: another client's insert cannot change it.
        eid = insert.lastInsertId().toInt();
        // When the driver reports no insert id, the server's last_insert_id() on the same
        // connection is used instead.
        if (eid <= 0)
            eid = Db::scalar(QStringLiteral("select last_insert_id()")).toInt();
    } else {
        // Only the fields changed here are written, unless another client changed one of them too.
        static const QHash<QString, QString> captions{
            {QStringLiteral("baslik"), QStringLiteral("Başlık / Konu")},
            {QStringLiteral("evrakno"), QStringLiteral("Evrak No")},
            {QStringLiteral("tipid"), QStringLiteral("Evrak Tipi")},
            {QStringLiteral("katid"), QStringLiteral("Evrak Kategorisi")},
            {QStringLiteral("kimden"), QStringLiteral("Kimden (Firma)")},
            {QStringLiteral("ezaman"), QStringLiteral("Evrak Tarihi")},
            {QStringLiteral("vade"), QStringLiteral("Evrak Vadesi")},
            {QStringLiteral("dolapid"), QStringLiteral("Saklandığı Dolap")},
            {QStringLiteral("dosyaid"), QStringLiteral("Saklandığı Dosya")},
            {QStringLiteral("raf"), QStringLiteral("Dolap Raf No")},
            {QStringLiteral("sira"), QStringLiteral("Dosya Sıra No")},
            {QStringLiteral("notlar"), QStringLiteral("Notlar")}};
        QList<RowUpdate::Column> columns;
        // For example, the bind ":vade" gives column "vade" with caption "Evrak Vadesi". The
        // caption is what the overwrite prompt shows for that field.
        for (const auto &[name, value] : values) {
            const QString column = name.mid(1);
            columns.push_back({column, captions.value(column), value});
        }
        // m_conflict is kept for save, which reads its outcome, the conflicting columns and the
        // stored values. Any outcome other than Written makes the run return ChangedElsewhere.
        m_conflict =
            RowUpdate::write(QStringLiteral("t_evrak"), QStringLiteral("eid"), m_key, m_loaded, columns);
        if (m_conflict.outcome != RowUpdate::Outcome::Written)
            return ChangedElsewhere;
        emit documentRowStored();
    }

    if (isNewRecord()) {
        // A reopened connection has lost the key's lock, and another client may have taken the
        // key since: then nothing is re-keyed (the transaction rolls back).
        if (m_temporaryKey && !m_temporaryKey->ensureHeld())
            return 0;
        const Binds rekey{{QStringLiteral(":eid"), eid}, {QStringLiteral(":key"), m_key}};
        // Every child row under the temporary key moves to the new id. For example, key -42 and
        // new eid 317: rows with eid -42 become 317. These updates commit or roll back with the
        // insert.
        Db::exec(QStringLiteral("update t_ilgili set eid=:eid where eid=:key"), rekey);
        Db::exec(QStringLiteral("update t_dokuman set evrak_id=:eid where evrak_id=:key"), rekey);
        // The key is ours alone, so every page row under it belongs to this record.
        Db::exec(QStringLiteral("update t_belge set eid=:eid where eid=:key"), rekey);
    }

    const QString queue = QStringLiteral("insert into t_eposta(eid,ek,tarih,kid,tip,durum) "
                                         "values(:eid,:ek,:tarih,:kid,:tip,'Beklemede')");
    // The immediate notification is queued with today's date. ek is 1 when the original is to be
    // attached.
    if (m_eposta->isChecked())
        Db::exec(queue, {{QStringLiteral(":eid"), eid},
                         {QStringLiteral(":ek"), m_epostaEk->isChecked() ? 1 : 0},
                         {QStringLiteral(":tarih"), QDate::currentDate()},
                         {QStringLiteral(":kid"), CurrentUser.kid},
                         {QStringLiteral(":tip"), QStringLiteral("Bildirim")}});
    if (m_vadeUyari->isChecked()) {
        // The due date is read back from the row as written in this transaction, not from the date
        // box. The warning date is that date minus the chosen days: for example, due the 20th with
        // 3 days gives the 17th.
        const QDate due = Db::scalar(QStringLiteral("select vade from t_evrak where eid=:eid"),
                                     {{QStringLiteral(":eid"), eid}})
                              .toDate();
        if (!due.isValid())
            throw KardelaError(QStringLiteral("Vade uyarısı için kaydedilmiş evrak vadesi okunamadı."));
        Db::exec(queue, {{QStringLiteral(":eid"), eid},
                         {QStringLiteral(":ek"), m_vadeEk->isChecked() ? 1 : 0},
                         {QStringLiteral(":tarih"), due.addDays(-m_vadeGun->value())},
                         {QStringLiteral(":kid"), CurrentUser.kid},
                         {QStringLiteral(":tip"), QStringLiteral("Vade Uyarisi")}});
    }
    if (m_bildirim->isChecked()) {
        // One t_bildirim row per listed user, all with the same note. kime is the id text from the
        // list's first column.
        for (int i = 0; i < m_kullanicilar->topLevelItemCount(); ++i)
            Db::exec(
                QStringLiteral("insert into t_bildirim(kid,eid,kime,notlar) values(:kid,:eid,:kime,:notlar)"),
                {{QStringLiteral(":kid"), CurrentUser.kid},
                 {QStringLiteral(":eid"), eid},
                 {QStringLiteral(":kime"), m_kullanicilar->topLevelItem(i)->text(0)},
                 {QStringLiteral(":notlar"), m_bildirimNot->toPlainText()}});
    }
    LogActivity(eid, isNewRecord() ? Activity::DocumentCreated : Activity::DocumentChanged);
    return eid;
}

bool TfEvrakEkle::save()
{
    // An existing record is saved only with the change right and a loaded row. These are the same
    // conditions that enable the button.
    if (!isNewRecord() && (!CurrentUser.hak_evrak_degistir || !m_recordFound))
        return false;
    // A running attachment copy refuses the save without a message.
    if (m_dosyalar->busy())
        return false;
    // An edited page being written is waited for: it is part of what is saved.
    if (m_pages && m_pages->work() == PageSection::Work::Store)
        m_pages->finishStoring();
    if (m_pages && m_pages->isBusy()) {
        Prompts::inform(this, QStringLiteral("Belge sayfalarındaki işlem sürüyor; lütfen bitmesini bekleyin."));
        return false;
    }
    // A page row still being edited is stored first. If it is still not back to browsing, or is
    // busy afterwards, the save stops.
    if (m_pages && m_pages->rowState() != PageSection::RowState::Browsing) {
        m_pages->storeChanges(); // the page's text or edited image
        m_pages->finishStoring();
        if (m_pages->rowState() != PageSection::RowState::Browsing || m_pages->isBusy())
            return false;
    }
    if (!checkInput())
        return false;
    m_kaydet->setEnabled(false);
    int eid = 0;
    // The loop repeats only after the user agrees to overwrite a conflict. The next write compares
    // against the updated m_loaded, so those fields are written over unless yet another change
    // appears.
    for (;;) {
        try {
            eid = storeDocument();
        } catch (const std::exception &e) {
            // Rolled back, the input is still here; but when the server could not be asked whether
            // the commit landed, a second save could store the document twice: the button stays off.
            m_kaydet->setEnabled(!SaveFailure::outcomeUnknown(e));
            SaveFailure::report(this, SaveFailure::Write::Document, e);
            return false;
        }
        if (eid != ChangedElsewhere)
            break;
        m_kaydet->setEnabled(true);
        // The row was deleted by another client. There is nothing left to update, so the button
        // stays off for this window.
        if (m_conflict.outcome == RowUpdate::Outcome::RowGone) {
            m_recordFound = false;
            m_kaydet->setEnabled(false);
            Prompts::inform(this, SaveFailure::deletedElsewhere(SaveFailure::Write::Document),
                            Prompts::Kind::Warning);
            return false;
        }
        const bool overwrite = RowUpdate::askOverwrite(this, m_conflict.conflicts);
        // Either way the stored values of those fields are now the ones this window has seen.
        for (const QString &column : m_conflict.conflictColumns)
            m_loaded.setValue(column, m_conflict.stored.value(column));
        if (!overwrite) {
            // Declining puts the stored values into the conflicting fields only. The other edits
            // remain for another save.
            showStoredValues(m_conflict.conflictColumns, m_conflict.stored);
            return false;
        }
        m_kaydet->setEnabled(false); // checked again: a third change meanwhile is asked about too
    }
    // A 0 means ensureHeld found the temporary key no longer this window's, and the transaction
    // was rolled back.
    if (eid == 0) {
        m_kaydet->setEnabled(true);
        Prompts::inform(this,
                        QStringLiteral("Bu yeni evrakın geçici anahtarı veritabanı bağlantısı yenilenirken "
                                       "başka bir pencereye geçti; evrak kaydedilmedi. Lütfen pencereyi "
                                       "kapatıp evrakı yeniden girin."),
                        Prompts::Kind::Warning);
        return false;
    }
    // Emitted before the window closes. PageSection receives the real id through setDocumentKey.
    emit saved(eid);
    // Hosted in an MDI sub-window, the sub-window is closed so the frame goes too. Otherwise the
    // widget closes itself.
    if (auto *sub = qobject_cast<QMdiSubWindow *>(parentWidget()))
        sub->close();
    else
        close();
    // Last: the window is closed on the stored record whatever a listener does.
    emit ChangeNotifier::instance().documentsChanged();
    return true;
}

void TfEvrakEkle::cancel()
{
    // Links and attachments of a stored record were written at once: let the browsers show them.
    if (!isNewRecord() && m_linksChanged)
        emit ChangeNotifier::instance().documentsChanged();
    if (auto *sub = qobject_cast<QMdiSubWindow *>(parentWidget()))
        sub->close();
    else
        close();
}

// Checks run in order: a running attachment copy, then page storing, then page work still in
// progress, then unsaved page changes. Any one of them can keep the window open.
void TfEvrakEkle::closeEvent(QCloseEvent *event)
{
    // A copy in progress keeps the window (and the rows it is about to write) alive.
    if (m_dosyalar->busy()) {
        event->ignore();
        return;
    }
    // An edited page being written is finished before the window goes, never lost with it.
    if (m_pages && m_pages->work() == PageSection::Work::Store)
        m_pages->finishStoring();
    if (m_pages && m_pages->isBusy()) {
        Prompts::inform(this, QStringLiteral("Belge sayfalarındaki işlem sürüyor; lütfen bitmesini bekleyin."));
        event->ignore();
        return;
    }
    // Unsaved page changes close the window only if the user confirms. Otherwise the close is
    // ignored.
    if (m_pages && m_pages->hasUnsavedChanges() &&
        !Prompts::ask(this, QStringLiteral("Belge sayfasında kaydedilmemiş değişiklikler var. Bunları "
                                           "kaydetmeden kapatmak istiyor musunuz?"))) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

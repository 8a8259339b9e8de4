/*
 * Lets the signed-in user edit their own account across three tabs: account, SMTP server and mail
 * template. fill() copies CurrentUser into the editors. save() checks the entries, builds a
 * TKullanici from them, checks each text against its column, and then writes only the changed
 * fields through RowUpdate. When RowUpdate reports fields that another client changed, the user
 * chooses to overwrite or to take the stored values. Only a written row replaces CurrentUser,
 * updates the main window's caption and announces the change.
 */
#include "frmKullanici.h"

#include "ChangeNotifier.h"
#include "Database.h"
#include "Globals.h"
#include "KeyButtons.h"
#include "Latin5.h"
#include "Logging.h"
#include "PasswordHash.h"
#include "ProductPicture.h"
#include "Prompts.h"
#include "RowUpdate.h"
#include "SaveFailure.h"
#include "frmGovde.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QSqlField>
#include <QSqlRecord>
#include <QTabWidget>
#include <QVBoxLayout>
#include <functional>
#include <type_traits>

namespace
{
// A line edit with its characters hidden, used for both passwords.
QLineEdit *masked(QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setEchoMode(QLineEdit::Password);
    return edit;
}

// Returns a page holding one group box and hands back the box's form layout through form, so the
// caller can add rows to it. The page has no parent until addTab takes it.
QWidget *groupPage(const QString &title, QFormLayout **form)
{
    auto *page = new QWidget;
    auto *box = new QGroupBox(title, page);
    *form = new QFormLayout(box);
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(box);
    return page;
}

// Matched after trimming. Text that is not among the items gives index -1, which leaves the list
// with no current item.
void selectText(QComboBox *list, const QString &text)
{
    list->setCurrentIndex(list->findText(text.trimmed(), Qt::MatchExactly));
}
} // namespace

TfKullanici::TfKullanici(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Kullanıcı Bilgileri"));

    m_logo = new QLabel(this);
    m_logo->setObjectName(QStringLiteral("imgLogo"));
    m_logo->setPixmap(productPicture(140));
    m_logo->setAlignment(Qt::AlignCenter);
    m_logo->setStyleSheet(QStringLiteral("background: #F9F9F9;"));

    m_tabs = new QTabWidget(this);

    QFormLayout *form = nullptr;
    QWidget *page = groupPage(QStringLiteral("Kullanıcı Bilgileri"), &form);
    m_kullanici = new QLineEdit(page);
    m_parola = masked(page);
    m_parola2 = masked(page);
    m_adsoyad = new QLineEdit(page);
    m_eposta = new QLineEdit(page);
    m_dizin = new QLineEdit(page);
    m_otoocr = new QCheckBox(QStringLiteral("Taranan veya yüklenen belgeye otomatik OCR uygula"), page);
    form->addRow(QStringLiteral("Kullanıcı Adı:"), m_kullanici);
    form->addRow(QStringLiteral("Parola:"), m_parola);
    form->addRow(QStringLiteral("Parola (tekrar):"), m_parola2);
    form->addRow(QStringLiteral("Ad Soyad:"), m_adsoyad);
    form->addRow(QStringLiteral("E-Posta Adresi:"), m_eposta);
    form->addRow(QStringLiteral("Dosya Sistemi Yolu:"), m_dizin);
    form->addRow(m_otoocr);
    m_parola->setPlaceholderText(QStringLiteral("Değiştirmek için yeni parolayı yazınız"));
    // The hint is shown whole: its own width plus the frame and the edit's inner margins.
    const QMargins inner = m_parola->textMargins();
    // For example, a hint 300 px wide with zero text margins and a 1 px frame gives 300 + 0 + 2 +
    // 12 = 314 px.
    m_parola->setMinimumWidth(m_parola->fontMetrics().horizontalAdvance(m_parola->placeholderText()) +
                              inner.left() + inner.right() +
                              2 * m_parola->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 12);
    m_tabs->addTab(page, QStringLiteral("Kullanıcı Bilgileri"));

    page = groupPage(QStringLiteral("E-Posta Sunucu Ayarları"), &form);
    m_hostname = new QLineEdit(page);
    m_username = new QLineEdit(page);
    m_authtype = new QComboBox(page);
    // selectText matches the stored value against these item texts, and save() stores the current
    // item text back.
    m_authtype->addItems({QStringLiteral("atNone"), QStringLiteral("atLogin")});
    m_smtpParola = masked(page);
    m_port = new QLineEdit(page);
    m_ssl = new QCheckBox(QStringLiteral("SSL protokolü kullan"), page);
    m_ssloptions = new QComboBox(page);
    // Like the login types, the stored SSL type must equal one of these texts to be selected.
    m_ssloptions->addItems({QStringLiteral("sslvSSLv2"), QStringLiteral("sslvSSLv23"),
                            QStringLiteral("sslvSSLv3"), QStringLiteral("sslvTLSv1")});
    form->addRow(QStringLiteral("Sunucu:"), m_hostname);
    form->addRow(QStringLiteral("Kullanıcı Adı:"), m_username);
    form->addRow(QStringLiteral("Giriş Tipi:"), m_authtype);
    form->addRow(QStringLiteral("Parola:"), m_smtpParola);
    form->addRow(QStringLiteral("Port:"), m_port);
    form->addRow(m_ssl);
    form->addRow(QStringLiteral("SSL Tipi:"), m_ssloptions);
    m_tabs->addTab(page, QStringLiteral("E-Posta Sunucusu"));

    page = groupPage(QStringLiteral("E-Posta Şablonu Ayarları"), &form);
    m_konu = new QLineEdit(page);
    m_govde = new QPlainTextEdit(page);
    m_govde->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    form->addRow(QStringLiteral("Mesaj Konusu:"), m_konu);
    form->addRow(QStringLiteral("Mesaj Gövdesi:"), m_govde);
    m_tabs->addTab(page, QStringLiteral("E-Posta Şablonu"));

    m_kaydet = new QPushButton(QStringLiteral("Bilgileri Güncelle"), this);
    m_kaydet->setDefault(true);
    m_kaydet->setAutoDefault(true);
    m_iptal = new QPushButton(QStringLiteral("İptal"), this);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_kaydet);
    buttons->addWidget(m_iptal);
    auto *right = new QVBoxLayout;
    right->addWidget(m_tabs);
    right->addLayout(buttons);
    auto *outer = new QHBoxLayout(this);
    outer->addWidget(m_logo);
    outer->addLayout(right);
    // The layout fixes the window at its size hint, so it neither shrinks nor stretches.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    // setChecked emits toggled only on a change, so fill() also sets the list's enabled state
    // directly.
    connect(m_ssl, &QCheckBox::toggled, m_ssloptions, &QWidget::setEnabled);
    connect(m_kaydet, &QPushButton::clicked, this, &TfKullanici::save);
    connect(m_iptal, &QPushButton::clicked, this, &QWidget::close);
    // Enter saves wherever the focus is (a memo takes it for a new line), Escape cancels.
    KeyButtons::install(this, m_kaydet, m_iptal);

    ApplyDealerLogo(m_logo);
    Latin5::convertAsTypedIn(this);
    // Runs after every editor and the SSL connection exist.
    fill();
    m_tabs->setCurrentIndex(0);
    // The first field rather than the tab bar has the focus when the window opens.
    m_kullanici->setFocus();
}

void TfKullanici::fill()
{
    // Reads the global CurrentUser, not the database.
    const TKullanici &u = CurrentUser;
    m_kullanici->setText(u.kullanici.trimmed());
    // The stored value is a hash: the password edits start empty and only a new entry changes it.
    m_parola->clear();
    m_parola2->clear();
    m_adsoyad->setText(u.adsoyad.trimmed());
    m_eposta->setText(u.eposta.trimmed());
    m_dizin->setText(u.dizin.trimmed());
    m_otoocr->setChecked(u.otoocr);
    m_hostname->setText(u.eposta_hostname.trimmed());
    m_username->setText(u.eposta_username.trimmed());
    selectText(m_authtype, u.eposta_authtype);
    // The stored SMTP password fills the masked edit, so saving without touching it keeps it.
    m_smtpParola->setText(u.eposta_password.trimmed());
    // The port is always shown as a number; a stored 0 shows as "0".
    m_port->setText(QString::number(u.eposta_port));
    m_ssl->setChecked(u.eposta_ssl);
    m_ssloptions->setEnabled(u.eposta_ssl);
    selectText(m_ssloptions, u.eposta_ssloptions);
    m_konu->setText(u.eposta_konu);
    m_govde->setPlainText(u.eposta_govde);
}

// Returns true only when the row was written and the window closed. A refusal, a deleted row, a
// declined overwrite or a database error returns false and leaves the window open.
bool TfKullanici::save()
{
    // Each refusal tells the user, moves the focus to the field at fault and returns false, so
    // every check can end save() in one line.
    auto refuse = [this](const QString &text, QWidget *focus) {
        Prompts::inform(this, text);
        focus->setFocus();
        return false;
    };
    // The checks run in order (e-mail, password match, sign-in name, port), and the first failure
    // stops the save.
    if (!IsValidEmail(m_eposta->text()))
        return refuse(QStringLiteral("E-posta adresi hatalı görünüyor."), m_eposta);
    // A mismatch clears both edits so the user types the password again. Two empty edits match and
    // leave the password unchanged.
    if (m_parola->text() != m_parola2->text()) {
        m_parola->clear();
        m_parola2->clear();
        return refuse(QStringLiteral("Parola alanları birbirini tutmuyor."), m_parola);
    }
    const QString name = m_kullanici->text().trimmed();
    // An empty or taken sign-in name would lock the user out or make two accounts one.
    if (name.isEmpty())
        return refuse(QStringLiteral("Kullanıcı adı boş bırakılamaz."), m_kullanici);
    bool portOk = false;
    // " 25 " gives 25; an empty port or "25a" is refused.
    const int port = m_port->text().trimmed().toInt(&portOk);
    if (!portOk)
        return refuse(QStringLiteral("Port alanına bir tam sayı yazınız."), m_port);

    // Starts from a copy of CurrentUser, so fields this window does not show, such as kid and
    // yonetici, stay as they were.
    TKullanici u = CurrentUser;
    u.kullanici = name;
    // The sign-in trims the typed password, so the hash is of the trimmed text.
    const QString newPassword = m_parola->text().trimmed();
    // An empty entry keeps the stored hash in u.
    if (!newPassword.isEmpty())
        u.parola = PasswordHash::hash(newPassword);
    u.adsoyad = m_adsoyad->text().trimmed();
    u.eposta = m_eposta->text().trimmed();
    u.dizin = m_dizin->text().trimmed();
    u.eposta_hostname = m_hostname->text().trimmed();
    u.eposta_authtype = m_authtype->currentText().trimmed();
    u.eposta_username = m_username->text().trimmed();
    u.eposta_password = m_smtpParola->text().trimmed();
    u.eposta_konu = m_konu->text().trimmed();
    u.eposta_govde = m_govde->toPlainText().trimmed();
    u.eposta_port = port;
    // The SSL type comes from a fixed list and the flags from check boxes, so none of them is
    // trimmed.
    u.eposta_ssloptions = m_ssloptions->currentText();
    u.eposta_ssl = m_ssl->isChecked();
    u.otoocr = m_otoocr->isChecked();

    // Each stored field: its column, caption, value as the window was filled and now, its editor,
    // and where CurrentUser keeps it.
    struct Field {
        const char *column;
        QString caption;
        QWidget *editor;
        // get and set reach the matching TKullanici member, so one Field can read the edited copy
        // u or CurrentUser and can put a stored value back into either.
        std::function<QVariant(const TKullanici &)> get;
        std::function<void(TKullanici &, const QVariant &)> set;
        // True for the two passwords and passed on to Latin5::refusal.
        bool secret = false;
    };
    // Builds get and set for a QString member. get returns a string QVariant, which is the only
    // type the check loop below examines.
    auto text = [](QString TKullanici::*m) {
        return std::pair{
            std::function<QVariant(const TKullanici &)>([m](const TKullanici &x) { return x.*m; }),
            std::function<void(TKullanici &, const QVariant &)>(
                [m](TKullanici &x, const QVariant &v) { x.*m = v.toString(); })};
    };
    // Builds get and set for int and bool members. get returns an int QVariant, so the check loop
    // skips these fields. set converts the stored int back to the member's own type, for example 1
    // to true for a bool.
    auto number = [](auto TKullanici::*m) {
        return std::pair{
            std::function<QVariant(const TKullanici &)>([m](const TKullanici &x) { return int(x.*m); }),
            std::function<void(TKullanici &, const QVariant &)>([m](TKullanici &x, const QVariant &v) {
                x.*m = static_cast<std::remove_reference_t<decltype(x.*m)>>(v.toInt());
            })};
    };
    // Unpacks the get/set pair into a Field; secret defaults to false.
    auto field = [](const char *column, const QString &caption, QWidget *editor, auto access,
                    bool secret = false) {
        return Field{column, caption, editor, access.first, access.second, secret};
    };
    // RowUpdate writes these column names and looks them up again in result.stored, so each must
    // be a t_kullanici column.
    const QList<Field> fields{
        field("kullanici", QStringLiteral("Kullanıcı Adı"), m_kullanici, text(&TKullanici::kullanici)),
        field("parola", QStringLiteral("Parola"), m_parola, text(&TKullanici::parola), true),
        field("adsoyad", QStringLiteral("Ad Soyad"), m_adsoyad, text(&TKullanici::adsoyad)),
        field("eposta", QStringLiteral("E-Posta Adresi"), m_eposta, text(&TKullanici::eposta)),
        field("dizin", QStringLiteral("Dosya Sistemi Yolu"), m_dizin, text(&TKullanici::dizin)),
        field("eposta_hostname", QStringLiteral("Sunucu"), m_hostname, text(&TKullanici::eposta_hostname)),
        field("eposta_authtype", QStringLiteral("Giriş Tipi"), m_authtype,
              text(&TKullanici::eposta_authtype)),
        field("eposta_username", QStringLiteral("E-Posta Kullanıcı Adı"), m_username,
              text(&TKullanici::eposta_username)),
        field("eposta_password", QStringLiteral("E-Posta Parolası"), m_smtpParola,
              text(&TKullanici::eposta_password), true),
        field("eposta_port", QStringLiteral("Port"), m_port, number(&TKullanici::eposta_port)),
        field("eposta_ssloptions", QStringLiteral("SSL Tipi"), m_ssloptions,
              text(&TKullanici::eposta_ssloptions)),
        field("eposta_ssl", QStringLiteral("SSL protokolü kullan"), m_ssl, number(&TKullanici::eposta_ssl)),
        field("otoocr", QStringLiteral("Otomatik OCR"), m_otoocr, number(&TKullanici::otoocr)),
        field("eposta_konu", QStringLiteral("Mesaj Konusu"), m_konu, text(&TKullanici::eposta_konu)),
        field("eposta_govde", QStringLiteral("Mesaj Gövdesi"), m_govde, text(&TKullanici::eposta_govde))};

    for (const Field &f : fields) {
        const QVariant now = f.get(u);
        if (now.typeId() != QMetaType::QString || f.editor == m_parola) // a hash, always storable
            continue;
        // Number and flag fields, such as eposta_port, were already skipped because their values
        // are ints.
        const QString value = now.toString();
        const QString refusal =
            Latin5::refusal(f.caption, value,
                            Latin5::column(QStringLiteral("t_kullanici"), QLatin1String(f.column)), f.secret);
        if (!refusal.isEmpty()) {
            // Brings forward the tab holding the refused editor, so the focus that refuse sets
            // lands on a visible field.
            for (int i = 0; i < m_tabs->count(); ++i)
                if (m_tabs->widget(i)->isAncestorOf(f.editor))
                    m_tabs->setCurrentIndex(i);
            return refuse(refusal, f.editor);
        }
    }

    // The database part: a failure is told in the window, which keeps every field.
    const auto store = [&]() -> bool {
        // Only live accounts (sil=0) other than this one count, so the name of a deleted account
        // can be taken again.
        const int taken =
            Db::scalar(QStringLiteral("select count(*) from t_kullanici where kullanici=:kullanici "
                                      "and sil=0 and kid<>:kid"),
                       {{QStringLiteral(":kullanici"), name}, {QStringLiteral(":kid"), CurrentUser.kid}})
                .toInt();
        if (taken > 0)
            return refuse(QStringLiteral("Bu kullanıcı adı başka bir kullanıcıya ait."), m_kullanici);

        // Only the fields changed here are written; a field another client changed meanwhile is
        // asked about.
        QSqlRecord loaded;
        // loaded holds each field as CurrentUser has it, the values this window started from, and
        // columns holds each new value from u. RowUpdate::write receives both.
        QList<RowUpdate::Column> columns;
        for (const Field &f : fields) {
            const QVariant before = f.get(CurrentUser);
            // The field's type comes from the value: int for the number and flag fields, QString
            // for the rest.
            QSqlField column(QLatin1String(f.column), before.metaType());
            column.setValue(before);
            loaded.append(column);
            columns.push_back({QLatin1String(f.column), f.caption, f.get(u)});
        }
        // Repeats until the row is written, the row is found deleted, or the user declines to
        // overwrite.
        for (;;) {
            RowUpdate::Result result;
            // The lambda returns true only for Written, telling runTransactionIf whether this
            // attempt succeeded.
            Db::runTransactionIf([&] {
                result = RowUpdate::write(QStringLiteral("t_kullanici"), QStringLiteral("kid"), u.kid, loaded,
                                          columns);
                return result.outcome == RowUpdate::Outcome::Written;
            });
            // The account row is no longer there: the user is warned and neither CurrentUser nor
            // the editors change.
            if (result.outcome == RowUpdate::Outcome::RowGone) {
                Prompts::inform(this, SaveFailure::deletedElsewhere(SaveFailure::Write::User),
                                Prompts::Kind::Warning);
                return false;
            }
            // After the write, each field this window left as CurrentUser had it takes the stored
            // value. For example, if only adsoyad was edited here, u gets whatever eposta_konu the
            // row now holds.
            if (result.outcome == RowUpdate::Outcome::Written) {
                // Fields left alone here take what is stored, which another client may have changed.
                for (const Field &f : fields)
                    if (RowUpdate::sameValue(f.get(u), f.get(CurrentUser)))
                        f.set(u, result.stored.value(QLatin1String(f.column)));
                break;
            }
            // One question covers all the conflicting fields at once.
            const bool overwrite = RowUpdate::askOverwrite(this, result.conflicts);
            for (const Field &f : fields) {
                if (!result.conflictColumns.contains(QLatin1String(f.column)))
                    continue;
                const QVariant stored = result.stored.value(QLatin1String(f.column));
                // The stored value becomes the new starting point, so the next write is compared
                // against what is now stored.
                loaded.setValue(QLatin1String(f.column), stored);
                // On overwrite, u and the editor keep this window's value and the loop writes
                // again.
                if (overwrite)
                    continue;
                // The stored value is what the account now is; this window's other changes stay.
                f.set(CurrentUser, stored);
                // The password edits are emptied rather than showing the stored hash.
                if (f.editor == m_parola) {
                    m_parola->clear();
                    m_parola2->clear();
                } else if (auto *line = qobject_cast<QLineEdit *>(f.editor)) {
                    line->setText(stored.toString().trimmed());
                } else if (auto *memo = qobject_cast<QPlainTextEdit *>(f.editor)) {
                    memo->setPlainText(stored.toString());
                } else if (auto *box = qobject_cast<QCheckBox *>(f.editor)) {
                    box->setChecked(stored.toInt() != 0);
                } else if (auto *list = qobject_cast<QComboBox *>(f.editor)) {
                    selectText(list, stored.toString());
                }
            }
            // Declining ends the save. For the conflicting fields the editors now show the stored
            // values and CurrentUser already holds them, so a second save starts from there.
            if (!overwrite)
                return false;
        }
        // Only a written row takes effect: a failed update leaves CurrentUser as it was.
        CurrentUser = u;
        // CurrentUser is replaced first, so the caption shows the new name.
        if (TfGovde *govde = TfGovde::instance())
            govde->setUserCaption(QStringLiteral("Kullanıcı: ") + CurrentUser.adsoyad);
        // Announced through ChangeNotifier to any window connected to usersChanged.
        emit ChangeNotifier::instance().usersChanged();
        close();
        return true;
    };
    // Any std::exception thrown inside store() is reported through SaveFailure, and the window
    // stays open with every field as typed.
    try {
        return store();
    } catch (const std::exception &e) {
        SaveFailure::report(this, SaveFailure::Write::User, e);
        return false;
    }
}

#pragma once
// TfKullanici: the signed-in user edits their own account (sign-in name, password, name, address,
// storage folder, OCR preference, SMTP account and e-mail templates). A save writes the row and
// then takes effect at once in CurrentUser.

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

class TfKullanici : public QWidget
{
    Q_OBJECT
public:
    explicit TfKullanici(QWidget *parent = nullptr);

    // "Bilgileri Güncelle": checks, writes, updates CurrentUser and closes; false when a check
    // stopped it.
    bool save();

    QTabWidget *tabs() const { return m_tabs; }
    QLineEdit *userEdit() const { return m_kullanici; }
    QLineEdit *passwordEdit() const { return m_parola; }
    QLineEdit *passwordRepeatEdit() const { return m_parola2; }
    QLineEdit *nameEdit() const { return m_adsoyad; }
    QLineEdit *emailEdit() const { return m_eposta; }
    QLineEdit *folderEdit() const { return m_dizin; }
    QCheckBox *ocrBox() const { return m_otoocr; }
    QLineEdit *hostEdit() const { return m_hostname; }
    QLineEdit *smtpUserEdit() const { return m_username; }
    QComboBox *authTypeList() const { return m_authtype; }
    QLineEdit *smtpPasswordEdit() const { return m_smtpParola; }
    QLineEdit *portEdit() const { return m_port; }
    QCheckBox *sslBox() const { return m_ssl; }
    QComboBox *sslTypeList() const { return m_ssloptions; }
    QLineEdit *subjectEdit() const { return m_konu; }
    QPlainTextEdit *bodyEdit() const { return m_govde; }
    QPushButton *saveButton() const { return m_kaydet; }
    QPushButton *cancelButton() const { return m_iptal; }

private:
    void fill();

    QLabel *m_logo = nullptr;
    QTabWidget *m_tabs = nullptr;
    QLineEdit *m_kullanici = nullptr;
    QLineEdit *m_parola = nullptr;
    QLineEdit *m_parola2 = nullptr;
    QLineEdit *m_adsoyad = nullptr;
    QLineEdit *m_eposta = nullptr;
    QLineEdit *m_dizin = nullptr;
    QCheckBox *m_otoocr = nullptr;
    QLineEdit *m_hostname = nullptr;
    QLineEdit *m_username = nullptr;
    QComboBox *m_authtype = nullptr;
    QLineEdit *m_smtpParola = nullptr;
    QLineEdit *m_port = nullptr;
    QCheckBox *m_ssl = nullptr;
    QComboBox *m_ssloptions = nullptr;
    QLineEdit *m_konu = nullptr;
    QPlainTextEdit *m_govde = nullptr;
    QPushButton *m_kaydet = nullptr;
    QPushButton *m_iptal = nullptr;
};

#pragma once
// TfGiris: the login dialog. Reads and writes the connection settings and the last user,
// connects baglan1, checks the password and sets up the signed-in session.

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class TfGovde;

class TfGiris : public QDialog
{
    Q_OBJECT
public:
    explicit TfGiris(TfGovde *govde);

    static QStringList protocols();

    // Sign in with the fields as they are ("Tamam").
    void signIn();
    // Shift+F12: the initial account, then sign in.
    void signInWithInitialAccount();
    void showPasswordHelp();

    QTabWidget *pages() const { return m_pages; }
    QLineEdit *userEdit() const { return m_kullanici; }
    QLineEdit *passwordEdit() const { return m_sifre; }
    QLineEdit *serverEdit() const { return m_sunucu; }
    QLineEdit *portEdit() const { return m_port; }
    QLineEdit *dbUserEdit() const { return m_dbKullanici; }
    QLineEdit *dbPasswordEdit() const { return m_dbParola; }
    QLineEdit *databaseEdit() const { return m_veritabani; }
    QComboBox *protocolBox() const { return m_protokol; }
    QPushButton *okButton() const { return m_tamam; }
    QPushButton *exitButton() const { return m_cikis; }
    QLabel *helpLink() const { return m_yardim; }

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void done(int result) override;

private:
    void fillFields();
    bool connectDatabase();
    bool writeConnectionFile();
    void connectionFailed();
    // An account without a usable storage folder is asked for one, stored in its row.
    void askStorageFolder();

    TfGovde *m_govde;
    QTabWidget *m_pages = nullptr;
    QLineEdit *m_kullanici = nullptr;
    QLineEdit *m_sifre = nullptr;
    QLineEdit *m_sunucu = nullptr;
    QLineEdit *m_port = nullptr;
    QLineEdit *m_dbKullanici = nullptr;
    QLineEdit *m_dbParola = nullptr;
    QLineEdit *m_veritabani = nullptr;
    QComboBox *m_protokol = nullptr;
    QPushButton *m_tamam = nullptr;
    QPushButton *m_cikis = nullptr;
    QLabel *m_yardim = nullptr;
    QLabel *m_logo = nullptr;
};

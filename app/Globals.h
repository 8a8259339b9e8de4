#pragma once
// Values every window shares for the run: the program-wide values, the signed-in user and
// the hand-over values with which one window tells the next which record to open.

#include <QString>

struct TProgram {
    QString ProductName;
    QString VersionText;
    QString AppCaption;
    QString AppDataDir; // ends with '/'
    QString ProgramDir; // ends with '/'
    QString MakerName;
    QString MakerWeb;
    QString MakerEmail;
};

// The signed-in user's row of t_kullanici. `parola` holds the stored hash, never the password.
struct TKullanici {
    QString kullanici;
    QString parola;
    QString adsoyad;
    QString eposta;
    int kid = 0;
    bool otoocr = false;
    bool yonetici = false;
    QString dizin;
    bool hak_evrak_ekle = false;
    bool hak_evrak_degistir = false;
    bool hak_evrak_goruntule = false;
    bool hak_evrak_sil = false;
    bool hak_kisi_ekle = false;
    bool hak_kisi_degistir = false;
    bool hak_kisi_goruntule = false;
    bool hak_kisi_sil = false;
    QString eposta_hostname;
    QString eposta_username;
    QString eposta_password;
    int eposta_port = 0;
    bool eposta_ssl = false;
    QString eposta_ssloptions;
    QString eposta_authtype;
    QString eposta_konu;
    QString eposta_govde;
};

extern TProgram Program;
extern TKullanici CurrentUser;

extern int EditDocumentId;
extern int EditPersonId;
extern int EditCompanyId;
extern int SavePagesDocumentId;
extern int ScannerChoice;

// Takes a hand-over value and resets it to 0.
int takeHandOver(int &value);

// Sets the program-wide values in their order; throws KardelaError when the data folder
// cannot be made.
void initProgramValues();

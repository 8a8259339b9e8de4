#include "Logging.h"

#include "Database.h"
#include "Globals.h"
#include "Version.h"
#include "frmGovde.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QStandardPaths>

QString ProgramVersion() { return QStringLiteral(KARDELA_VERSION); }

QString computeAppDataDir()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString dir = base + QStringLiteral("/Kardela");
    if (base.isEmpty() || !QDir().mkpath(dir))
        throw KardelaError(QStringLiteral("Veri klasörü oluşturulamadı: ") + dir);
    // Working copies of page content live here: the folder is the user's alone.
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return dir + QLatin1Char('/');
}

void LogError(const QString &context, const QString &className, const QString &message)
{
    // Errors of the framed group box are the program's quiet way out of an operation.
    if (context == QLatin1String("TRzGroupBox"))
        return;
    TfGovde *govde = TfGovde::instance();
    if (govde)
        govde->startErrorBlink();
    const QString text = context + QStringLiteral(" - ") + className + QStringLiteral(": ") + message;
    try {
        Db::exec(QStringLiteral("insert into t_hata(kid,hata,zaman) values(:kid,:hata,:zaman)"),
                 {{QStringLiteral(":kid"), CurrentUser.kid},
                  {QStringLiteral(":hata"), text},
                  {QStringLiteral(":zaman"), QDateTime::currentDateTime()}});
    } catch (const std::exception &) {
        if (govde)
            govde->showErrorRecordFailure(text);
    }
}

void LogActivity(int documentId, Activity code)
{
    Db::exec(QStringLiteral("insert into t_kayit(evrakid,kullaniciid,islemid,tarih) "
                            "values(:evrakid,:kullaniciid,:islemid,:tarih)"),
             {{QStringLiteral(":evrakid"), documentId},
              {QStringLiteral(":kullaniciid"), CurrentUser.kid},
              {QStringLiteral(":islemid"), static_cast<int>(code)},
              {QStringLiteral(":tarih"), QDateTime::currentDateTime()}});
}

bool IsValidEmail(const QString &address)
{
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    if (at < 0 || address.contains(QLatin1String("..")))
        return false;
    const QString local = address.left(at);
    const QString domain = address.mid(at + 1);
    if (local.isEmpty() || domain.size() < 4)
        return false;
    // 1-based position of the first dot in the domain.
    const qsizetype q = domain.indexOf(QLatin1Char('.')) + 1;
    if (q < 2 || q > domain.size() - 2)
        return false;
    auto allowed = [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '.' ||
               u == '_';
    };
    return std::all_of(local.begin(), local.end(), allowed) && std::all_of(domain.begin(), domain.end(), allowed);
}

void ApplyDealerLogo(QLabel *image)
{
    if (!image || Program.ProductName == QLatin1String("Kardela"))
        return;
    if (TfGovde *govde = TfGovde::instance())
        image->setPixmap(govde->dealerLogo());
}

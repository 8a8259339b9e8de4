#include "Logging.h"

#include "Database.h"
#include "ErrorNotifier.h"
#include "Globals.h"
#include "Latin5.h"
#include "SaveFailure.h"
#include "Version.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QRegularExpression>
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

void LogError(const QString &context, const QString &className, const QString &message, const QString &plain)
{
    // Errors of the framed group box are the program's quiet way out of an operation.
    if (context == QLatin1String("TRzGroupBox"))
        return;
    emit ErrorNotifier::instance().errorRecorded();
    // The server quotes the bytes it refused ("Incorrect string value: '\xE2\x82...' for column"),
    // which may be a password; and the record's own column holds only what the code page can.
    static const QRegularExpression quotedValue(QStringLiteral("(value: )'.*?'(?= for |\\s*$)"),
                                                QRegularExpression::MultilineOption);
    QString quiet = message;
    quiet.replace(quotedValue, QStringLiteral("\\1'***'"));
    const QString text =
        Latin5::storable(context + QStringLiteral(" - ") + className + QStringLiteral(": ") + quiet);
    try {
        Db::exec(QStringLiteral("insert into t_hata(kid,hata,zaman) values(:kid,:hata,:zaman)"),
                 {{QStringLiteral(":kid"), CurrentUser.kid},
                  {QStringLiteral(":hata"), text},
                  {QStringLiteral(":zaman"), QDateTime::currentDateTime()}});
    } catch (const std::exception &e) {
        // The user reads neither class names nor the driver's English.
        QString shown = plain;
        if (shown.isEmpty())
            shown = className.startsWith(QLatin1String("Db"))
                        ? QStringLiteral("bir veritabanı işlemi yapılamadı")
                        : message;
        emit ErrorNotifier::instance().recordFailed(
            text, SaveFailure::unrecordedText(SaveFailure::reason(e), shown));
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

namespace {
QPixmap &dealerLogoPicture()
{
    static QPixmap logo;
    return logo;
}
} // namespace

void setDealerLogo(const QPixmap &logo) { dealerLogoPicture() = logo; }

void ApplyDealerLogo(QLabel *image)
{
    if (!image || Program.ProductName == QLatin1String("Kardela"))
        return;
    image->setPixmap(dealerLogoPicture());
}

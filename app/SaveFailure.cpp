/*
 * Turns the exception from a failed write into a log entry and a Turkish message. Each Write picks
 * a Wording whose pieces message joins into sentences. An uncertain commit (DbCommitUncertain) is
 * checked first and gets its own text. Any other error goes through causeOf, which sets the reason
 * and a Cause, and the Cause picks the advice that goes before the retry phrase. report logs the
 * error together with reason and then shows message.
 */
#include "SaveFailure.h"

#include "Database.h"
#include "Logging.h"
#include "Prompts.h"

#include <QLocale>
#include <QWidget>

namespace SaveFailure
{

namespace
{

// Sentence pieces without final full stops. When kept is empty, message starts the advice as a new
// capitalized sentence. For Pages and Attachment, deleted is empty, so deletedElsewhere returns
// empty text for them.
struct Wording {
    const char *failed;  // "Evrak kaydedilemedi"
    const char *unknown; // "Evrakın kaydedilip kaydedilmediği öğrenilemedi"
    const char *check;   // what to look at before trying again
    const char *kept;    // what the window still holds; empty when nothing
    const char *retry;   // "yeniden kaydedin"
    const char *deleted; // the row was deleted by another client
};

// Each Wording is a static local, built once on first use and returned by reference.
const Wording &wording(Write write)
{
    static const Wording document{
        "Evrak kaydedilemedi",
        "Evrakın kaydedilip kaydedilmediği öğrenilemedi",
        "Yeniden kaydetmeden önce Evrak Arşivi'nde evrakın kayıtlı olup olmadığına bakın",
        "Değişiklikleriniz bu pencerede duruyor",
        "yeniden kaydedin",
        "Bu evrak başka bir kullanıcı tarafından silinmiş; değişiklikler kaydedilemedi."};
    static const Wording card{
        "Kart kaydedilemedi",
        "Kartın kaydedilip kaydedilmediği öğrenilemedi",
        "Yeniden kaydetmeden önce kart listesinde kartın kayıtlı olup olmadığına bakın",
        "Değişiklikleriniz bu pencerede duruyor",
        "yeniden kaydedin",
        "Bu kayıt başka bir kullanıcı tarafından silinmiş; değişiklikler kaydedilemedi."};
    static const Wording user{
        "Kullanıcı bilgileri kaydedilemedi",
        "Kullanıcı bilgilerinin kaydedilip kaydedilmediği öğrenilemedi",
        "Yeniden kaydetmeden önce bilgilerinizin kaydedilip kaydedilmediğini denetleyin",
        "Değişiklikleriniz bu pencerede duruyor",
        "yeniden kaydedin",
        "Hesabınızın kaydı bulunamadı; bilgiler kaydedilemedi."};
    static const Wording listName{"Ad eklenemedi",
                                  "Adın eklenip eklenmediği öğrenilemedi",
                                  "Yeniden eklemeden önce listede olup olmadığına bakın",
                                  "Yazdığınız ad kutuda duruyor",
                                  "yeniden ekleyin",
                                  "Bu ad başka bir kullanıcı tarafından silinmiş."};
    static const Wording listRename{"Ad değiştirilemedi",
                                    "Adın değiştirilip değiştirilmediği öğrenilemedi",
                                    "Yeniden denemeden önce listeye bakın",
                                    "",
                                    "yeniden deneyin",
                                    "Bu ad başka bir kullanıcı tarafından silinmiş."};
    static const Wording listDelete{"Ad silinemedi",
                                    "Adın silinip silinmediği öğrenilemedi",
                                    "Yeniden denemeden önce listeye bakın",
                                    "",
                                    "yeniden deneyin",
                                    "Bu ad başka bir kullanıcı tarafından silinmiş."};
    static const Wording personLink{"Kişi ilişkilendirilemedi",
                                    "Kişinin ilişkilendirilip ilişkilendirilmediği öğrenilemedi",
                                    "Yeniden eklemeden önce ilgili kişiler listesine bakın",
                                    "",
                                    "yeniden deneyin",
                                    "Bu kişi başka bir kullanıcı tarafından silinmiş."};
    static const Wording personUnlink{"Kişi bağlantısı kaldırılamadı",
                                      "Kişi bağlantısının kaldırılıp kaldırılmadığı öğrenilemedi",
                                      "Yeniden denemeden önce ilgili kişiler listesine bakın",
                                      "",
                                      "yeniden deneyin",
                                      "Bu bağlantı başka bir kullanıcı tarafından kaldırılmış."};
    static const Wording pages{"Sayfalar kaydedilemedi",
                               "Sayfaların kaydedilip kaydedilmediği öğrenilemedi",
                               "Sayfa dosyaları depolama klasöründe duruyor. Bağlantı gelince evrakın "
                               "sayfalarına bakın; eksik olanları yeniden ekleyin",
                               "",
                               "sayfaları yeniden ekleyin",
                               ""};
    static const Wording attachment{
        "Dosya eklenemedi",
        "Dosyanın eklenip eklenmediği öğrenilemedi",
        "Bağlantı gelince dosya listesine bakın; listede yoksa dosyayı yeniden ekleyin",
        "",
        "dosyayı yeniden ekleyin",
        ""};
    static const Wording pageEdit{"Sayfa kaydedilemedi",
                                  "Sayfanın kaydedilip kaydedilmediği öğrenilemedi",
                                  "Yeniden kaydetmeden önce sayfaya bakın",
                                  "Değişiklikleriniz bu pencerede duruyor",
                                  "yeniden kaydedin",
                                  "Bu sayfa başka bir kullanıcı tarafından silinmiş."};
    // PersonLink breaks out of the switch, as would a value outside the enum; both get personLink
    // below.
    switch (write) {
    case Write::Pages:
        return pages;
    case Write::Attachment:
        return attachment;
    case Write::PageEdit:
        return pageEdit;
    case Write::Document:
        return document;
    case Write::Card:
        return card;
    case Write::User:
        return user;
    case Write::ListName:
        return listName;
    case Write::ListRename:
        return listRename;
    case Write::ListDelete:
        return listDelete;
    case Write::PersonUnlink:
        return personUnlink;
    case Write::PersonLink:
        break;
    }
    return personLink;
}

enum class Cause { Connection, Quorum, Conflict, Value, Other };

// Exact, case-sensitive match against each listed code; an empty list gives false.
bool isCode(const QString &code, std::initializer_list<const char *> codes)
{
    for (const char *c : codes)
        if (code == QLatin1String(c))
            return true;
    return false;
}

// A cluster node cut off from the majority of its cluster takes no writes: it refuses them
// (1047), or fails the commit of one already under way with the words of its replication.
bool quorumLost(const std::exception &error)
{
    // Starts from what() and, for a DbError, appends the server's text, so the replication phrases
    // below are found in either.
    QString text = QString::fromLocal8Bit(error.what());
    if (const auto *db = dynamic_cast<const DbError *>(&error)) {
        if (db->sqlError.nativeErrorCode() == QLatin1String("1047"))
            return true;
        text += db->sqlError.databaseText();
    }
    return text.contains(QLatin1String("streaming replication fragment")) ||
           text.contains(QLatin1String("WSREP has not yet prepared node"));
}

// The order of the checks decides the cause. A cut-off node is taken first so it is not reported
// as a lost connection. Errors that are not DbError become Other. Conflicts are taken before any
// code, and timeouts before the connection code list. reason must point to a string; every path
// sets it.
Cause causeOf(const std::exception &error, QString *reason)
{
    if (quorumLost(error)) {
        *reason =
            QStringLiteral("veritabanı sunucuları birbirine ulaşamıyor ve küme şu an kayıt kabul etmiyor; "
                           "hiçbir değişiklik kaydedilmedi");
        return Cause::Quorum;
    }
    const auto *db = dynamic_cast<const DbError *>(&error);
    if (!db) {
        // The program's own errors speak Turkish already; they continue a sentence here.
        QString text = QStringLiteral("beklenmeyen bir hata oluştu");
        // A program error's message is trimmed, loses its trailing full stops and gets a
        // lower-case first letter in Turkish casing (so "I" becomes "ı"), because it continues "…:
        // " in message. An empty message stays empty.
        if (const auto *own = dynamic_cast<const KardelaError *>(&error)) {
            text = own->message().trimmed();
            while (text.endsWith(QLatin1Char('.')))
                text.chop(1);
            if (!text.isEmpty())
                text = QLocale(QLocale::Turkish).toLower(text.left(1)) + text.mid(1);
        }
        *reason = text;
        return Cause::Other;
    }
    if (dynamic_cast<const DbConflict *>(db) || Db::isConflict(*db)) {
        *reason = QStringLiteral("aynı kaydı aynı anda değiştiren başka bir kullanıcıyla çakıştı");
        return Cause::Conflict;
    }
    const QString code = db->sqlError.nativeErrorCode();
    if (Db::timedOut(db->sqlError)) {
        *reason = QStringLiteral("veritabanı sunucusu yanıt vermedi");
        return Cause::Connection;
    }
    // Lost, refused or never opened (a node cut off from the others was taken above).
    if (isCode(code, {"2002", "2003", "2005", "2006", "2013", "2055", "1180", "kardela-reopened"}) ||
        db->sqlError.type() == QSqlError::ConnectionError || !Db::isOpen()) {
        *reason = QStringLiteral("veritabanı bağlantısı kesildi");
        return Cause::Connection;
    }
    // These codes, the not-null codes and 1062 all give Cause::Value, so the advice tells the user
    // to correct the value before retrying.
    if (isCode(code, {"1406", "1366", "1264", "1265", "1292", "1367"})) {
        *reason = QStringLiteral("girilen bir değer veritabanındaki alana sığmıyor");
        return Cause::Value;
    }
    if (isCode(code, {"1048", "1364"})) {
        *reason = QStringLiteral("doldurulması gereken bir alan boş");
        return Cause::Value;
    }
    if (code == QLatin1String("1062")) {
        *reason = QStringLiteral("aynı değeri taşıyan başka bir kayıt var");
        return Cause::Value;
    }
    // Permission codes give Other, with their own reason text.
    if (isCode(code, {"1044", "1045", "1142", "1143", "1227"})) {
        *reason = QStringLiteral("veritabanı kullanıcısının bu işleme yetkisi yok");
        return Cause::Other;
    }
    *reason = QStringLiteral("veritabanı kaydı kabul etmedi");
    return Cause::Other;
}

// Upper-cases only the first letter, in Turkish casing, so a leading "i" becomes "İ".
QString capitalized(const QString &text)
{
    return QLocale(QLocale::Turkish).toUpper(text.left(1)) + text.mid(1);
}

} // namespace

QString reason(const std::exception &error)
{
    // An uncertain commit has its own reason and never reaches causeOf.
    if (outcomeUnknown(error))
        return QStringLiteral("veritabanı bağlantısı kayıt onaylanırken koptu; kaydın yapılıp yapılmadığı "
                              "öğrenilemedi");
    QString text;
    causeOf(error, &text);
    return text;
}

// True for DbCommitUncertain and any class derived from it.
bool outcomeUnknown(const std::exception &error)
{
    return dynamic_cast<const DbCommitUncertain *>(&error) != nullptr;
}

QString message(Write write, const std::exception &error)
{
    const Wording &w = wording(write);
    const QString kept = QString::fromUtf8(w.kept);
    // Uncertain path: the unknown heading, the fixed sentence, the kept sentence when there is
    // one, then the check advice. No cause or retry advice is added.
    if (outcomeUnknown(error)) {
        QString text =
            QString::fromUtf8(w.unknown) +
            QStringLiteral(": veritabanı bağlantısı kayıt onaylanırken koptu ve yeniden kurulamadı. ");
        if (!kept.isEmpty())
            text += kept + QStringLiteral(". ");
        return text + QString::fromUtf8(w.check) + QLatin1Char('.');
    }
    QString why;
    QString advice;
    // Traced for Card with a lost connection: "Kart kaydedilemedi: veritabanı bağlantısı kesildi.
    // Değişiklikleriniz bu pencerede duruyor; bağlantı gelince yeniden kaydedin."
    switch (causeOf(error, &why)) {
    case Cause::Connection:
        advice = QStringLiteral("bağlantı gelince ");
        break;
    case Cause::Quorum:
        advice = QStringLiteral("sunucular yeniden bir araya gelince ");
        break;
    case Cause::Conflict:
        advice = QStringLiteral("biraz sonra ");
        break;
    case Cause::Value:
        advice = QStringLiteral("değeri düzeltip ");
        break;
    case Cause::Other:
        advice = QStringLiteral("sorun giderilince ");
        break;
    }
    advice += QString::fromUtf8(w.retry);
    QString text = QString::fromUtf8(w.failed) + QStringLiteral(": ") + why + QStringLiteral(". ");
    // Without a kept sentence, the advice stands alone. For example, ListRename with a value error
    // ends "…. Değeri düzeltip yeniden deneyin."
    text += kept.isEmpty() ? capitalized(advice) : kept + QStringLiteral("; ") + advice;
    return text + QLatin1Char('.');
}

QString deletedElsewhere(Write write)
{
    return QString::fromUtf8(wording(write).deleted);
}

void report(QWidget *window, Write write, const std::exception &error)
{
    // A null window gives an empty log context, and the box is then shown with no parent window.
    const QString context = window ? QString::fromLatin1(window->metaObject()->className()) : QString();
    // Program errors log their own class name and message; other exceptions log "std::exception"
    // and what().
    if (const auto *own = dynamic_cast<const KardelaError *>(&error))
        LogError(context, own->className(), own->message(), reason(error));
    else
        LogError(context, QStringLiteral("std::exception"), QString::fromLocal8Bit(error.what()),
                 reason(error));
    Prompts::inform(window, message(write, error), Prompts::Kind::Warning);
}

QString unrecordedText(const QString &recordFailure, const QString &error)
{
    return QStringLiteral("Hata kaydı yazılamadı: %1. Kaydedilemeyen hata: %2.").arg(recordFailure, error);
}

} // namespace SaveFailure

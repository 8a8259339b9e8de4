/*
 * Checks attachment names and builds their paths under the user's storage folder. storedPath first
 * runs a name through isBareName, then joins it to the folder that storageFolder normalizes. A
 * refused name and an unusable folder both come back as an empty string, told apart only by
 * whether the error text is set. distinctName numbers a name until both the caller's taken test
 * and the page image pattern let it through.
 */
#include "AttachmentStorage.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace AttachmentStorage
{

bool isBareName(const QString &name)
{
    // "." and ".." pass the character check below yet name the folder itself or its parent, so
    // they are refused by value.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        // Refusing ':' also stops a drive prefix such as "C:x"; characters below 0x20 include tab
        // and newline.
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 0x20)
            return false;
    }
    return true;
}

QString storageFolder(const QString &dizin, QString *error)
{
    // Sets the reason only when the caller passed somewhere to put it; every refusal returns an
    // empty folder.
    auto refuse = [error](const QString &why) {
        if (error)
            *error = why;
        return QString();
    };
    const QString trimmed = dizin.trimmed();
    if (trimmed.isEmpty())
        return refuse(QStringLiteral("Kullanıcınız için depolama klasörü tanımlanmamış."));
    QString folder = QDir::fromNativeSeparators(trimmed);
    if (QDir::isRelativePath(folder))
        return refuse(QStringLiteral("Depolama klasörü tam bir yol olmalıdır: %1").arg(trimmed));
    // Example: " /data/files " becomes "/data/files/", so callers join a bare name without adding
    // a separator.
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    if (error)
        error->clear();
    return folder;
}

QString storedPath(const QString &dizin, const QString &name, QString *error)
{
    // Cleared first so that a refused name, which returns before storageFolder runs, leaves no
    // stale reason behind.
    if (error)
        error->clear();
    if (!isBareName(name))
        return {};
    const QString folder = storageFolder(dizin, error);
    return folder.isEmpty() ? QString() : folder + name;
}

bool isPageImageName(const QString &name)
{
    static const QRegularExpression page(QStringLiteral("^_\\d+\\.(tif|jpg)$"),
                                         QRegularExpression::CaseInsensitiveOption);
    return page.match(name).hasMatch();
}

QString distinctName(const QString &name, const std::function<bool(const QString &)> &taken)
{
    // A page image name is renumbered even when free, so "_3.tif" comes back as "_3 (2).tif",
    // which no longer matches the page pattern.
    if (!isPageImageName(name) && !taken(name))
        return name;
    const QFileInfo info(name);
    QString base = info.completeBaseName();
    QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    if (base.isEmpty()) { // ".profile": no base to number
        base = name;
        suffix.clear();
    }
    // The loop ends only when taken returns false for some candidate; example: "a.tar.gz" taken
    // gives "a.tar (2).gz", since the base is everything before the last dot.
    for (int n = 2;; ++n) {
        const QString candidate = base + QStringLiteral(" (%1)").arg(n) + suffix;
        if (!isPageImageName(candidate) && !taken(candidate))
            return candidate;
    }
}

} // namespace AttachmentStorage

/*
 * Builds icons from embedded resources; command icons carry 16 and 32 pixel files so Qt can pick
 * the fitting size.
 */
#include "Icons.h"

QIcon programIcon()
{
    return QIcon(QStringLiteral(":/icons/kardela.png"));
}

QIcon commandIcon(const QString &name)
{
    QIcon icon;
    for (const char *size : {"16x16", "32x32"})
        icon.addFile(QStringLiteral(":/icons/%1/%2.png").arg(QLatin1String(size), name));
    return icon;
}

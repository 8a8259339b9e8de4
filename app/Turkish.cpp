#include "Turkish.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace Turkish
{

bool install(QCoreApplication &app)
{
    const QLocale turkish(QLocale::Turkish, QLocale::Turkey);
    QLocale::setDefault(turkish);
    // Once per application object: a second call must not stack a second translator.
    if (app.findChild<QTranslator *>(QStringLiteral("qtbase_tr")))
        return true;
    auto *qt = new QTranslator(&app);
    qt->setObjectName(QStringLiteral("qtbase_tr"));
    if (!qt->load(turkish, QStringLiteral("qtbase"), QStringLiteral("_"),
                  QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete qt;
        return false;
    }
    QCoreApplication::installTranslator(qt);
    return true;
}

} // namespace Turkish

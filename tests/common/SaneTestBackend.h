#pragma once
// Points SANE at a configuration of its own that offers only the `test` backend, with two
// virtual devices. SANE reads it at every sane_init.

#include <QByteArray>
#include <QFile>
#include <QString>

inline bool useSaneTestBackend(const QString &configDir)
{
    QFile dll(configDir + QStringLiteral("/dll.conf"));
    QFile test(configDir + QStringLiteral("/test.conf"));
    if (!dll.open(QIODevice::WriteOnly) || !test.open(QIODevice::WriteOnly))
        return false;
    dll.write("test\n");
    test.write("number_of_devices 2\n");
    qputenv("SANE_CONFIG_DIR", QFile::encodeName(configDir));
    return true;
}

#pragma once
// The key=value files of the data folder (baglan.dat, kullanici.dat): CRLF lines in the
// Turkish code page, keys matched without regard to case, values rewritten in place.

#include <QByteArray>
#include <QFileDevice>
#include <QList>
#include <QString>

class SettingsFile
{
public:
    // Reads the file; a missing or unreadable file gives an empty list.
    bool load(const QString &path);
    // Value of the first line whose key matches (case ignored); missing key reads as empty.
    QString value(const QString &key) const;
    bool contains(const QString &key) const;
    // Replaces the first matching line's value in place, or appends "key=value".
    void setValue(const QString &key, const QString &value);
    // Writes every line with CRLF, also after the last. Returns false when it cannot be written.
    bool save(const QString &path, QFileDevice::Permissions permissions = {}) const;

    QByteArray bytes() const;

private:
    int indexOf(const QString &key) const;
    QList<QByteArray> m_lines;
};

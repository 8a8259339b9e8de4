/*
 * Keeps the file as raw byte lines, so lines that are never set, including ones without '=', are
 * written back byte for byte. Only keys and values pass through Latin5 decoding and encoding. Each
 * lookup scans the lines in order and the first matching key wins. Callers load, then read or set
 * values, then save or take bytes.
 */
#include "SettingsFile.h"

#include "Latin5.h"

#include <QFile>
#include <QSaveFile>

namespace {
// A line without '=' is all key, so a bare "x" still matches key "x" (and reads as empty).
QString keyOf(const QByteArray &line)
{
    const int eq = line.indexOf('=');
    return Latin5::decode(eq < 0 ? line : line.left(eq));
}
} // namespace

bool SettingsFile::load(const QString &path)
{
    // Cleared before opening, so a failed load leaves an empty list.
    m_lines.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray all = file.readAll();
    // Both CRLF and bare LF files are read; the last line may lack its end.
    for (QByteArray line : all.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        m_lines.append(line);
    }
    // Splitting "a=1\r\nb=2\r\n" gives "a=1\r", "b=2\r" and a final "", and only that one trailing
    // empty element is dropped.
    if (!m_lines.isEmpty() && m_lines.last().isEmpty())
        m_lines.removeLast();
    return true;
}

int SettingsFile::indexOf(const QString &key) const
{
    for (int i = 0; i < m_lines.size(); ++i) {
        if (keyOf(m_lines[i]).compare(key, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString SettingsFile::value(const QString &key) const
{
    const int i = indexOf(key);
    if (i < 0)
        return {};
    const QByteArray &line = m_lines[i];
    const int eq = line.indexOf('=');
    return eq < 0 ? QString() : Latin5::decode(line.mid(eq + 1));
}

bool SettingsFile::contains(const QString &key) const { return indexOf(key) >= 0; }

void SettingsFile::setValue(const QString &key, const QString &value)
{
    const int i = indexOf(key);
    if (i < 0) {
        m_lines.append(Latin5::encode(key) + '=' + Latin5::encode(value));
        return;
    }
    const QByteArray &line = m_lines[i];
    const int eq = line.indexOf('=');
    // The original key bytes are kept, so the key's spelling and case in the file do not change.
    const QByteArray head = eq < 0 ? line : line.left(eq);
    m_lines[i] = head + '=' + Latin5::encode(value);
}

QByteArray SettingsFile::bytes() const
{
    QByteArray out;
    for (const QByteArray &line : m_lines)
        out += line + "\r\n";
    return out;
}

bool SettingsFile::save(const QString &path, QFileDevice::Permissions permissions) const
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failure
    // leaves the old file in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Empty permissions leave whatever the save produces.
    if (permissions && !file.setPermissions(permissions))
        return false;
    if (file.write(bytes()) < 0)
        return false;
    return file.commit();
}

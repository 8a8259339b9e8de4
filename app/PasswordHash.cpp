/*
 * Hashes passwords with libsodium's Argon2id string format and checks a password against a stored
 * value, accepting plain stored values as well.
 */
#include "PasswordHash.h"

#include "KardelaError.h"

#include <sodium.h>

namespace {
void ensureInit()
{
    // sodium_init runs once and returns 0 or 1 on success and -1 on failure, so a failed start is
    // reported again on every later call.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw KardelaError(QStringLiteral("libsodium could not be initialised"));
}
} // namespace

namespace PasswordHash {

bool isHash(const QString &stored) { return stored.startsWith(QLatin1String("$argon2")); }

QString hash(const QString &password)
{
    ensureInit();
    const QByteArray utf8 = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, utf8.constData(), static_cast<unsigned long long>(utf8.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw KardelaError(QStringLiteral("Parola özeti hesaplanamadı (bellek yetersiz)."));
    return QString::fromLatin1(out);
}

bool verify(const QString &stored, const QString &password)
{
    // An empty stored plain value never matches, not even an empty password.
    if (!isHash(stored))
        return !stored.isEmpty() && stored == password;
    ensureInit();
    const QByteArray h = stored.toLatin1();
    const QByteArray utf8 = password.toUtf8();
    return crypto_pwhash_str_verify(h.constData(), utf8.constData(), static_cast<unsigned long long>(utf8.size())) == 0;
}

} // namespace PasswordHash

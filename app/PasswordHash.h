#pragma once
// Argon2id password hashes (libsodium's crypto_pwhash_str).

#include <QString>

namespace PasswordHash {
QString hash(const QString &password);
// True when `stored` is a hash of `password`. A stored value that is not a hash (an account
// carried over from older installations) is compared as plain text; see isHash().
bool verify(const QString &stored, const QString &password);
bool isHash(const QString &stored);
} // namespace PasswordHash

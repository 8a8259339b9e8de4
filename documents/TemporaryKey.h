#pragma once
// The temporary key of a new document: a negative number from -10000 to -1 that no page,
// related-person or attachment row carries and that no other open entry window holds, in this
// client or in another one, on any server of a cluster. A reservation row (t_gecici_anahtar)
// marks it taken until the window goes away; the window renews it while open, and the row of a
// client that died lapses after a while.

#include <QString>
#include <memory>

class QTimer;

class TemporaryKey
{
public:
    // Draws a free key and takes it. Throws KardelaError when every key is taken, DbError
    // when the database cannot be asked.
    TemporaryKey();
    ~TemporaryKey();
    TemporaryKey(const TemporaryKey &) = delete;
    TemporaryKey &operator=(const TemporaryKey &) = delete;

    int value() const { return m_value; }

    // True when the key's reservation is this window's, renewed now. A reservation that lapsed
    // (the client was away longer than its time) is taken again unless another window took the
    // key meanwhile (then false). Meant to run inside the save's transaction, so that the
    // reservation and the save land together. Throws DbError when the database cannot be asked.
    bool ensureHeld();

    static constexpr int Lowest = -10000;
    static constexpr int Highest = -1;
    // A reservation lapses this long after its last renewal; an open window renews it three
    // times as often.
    static constexpr int LapseMinutes = 15;

private:
    void renew();

    int m_value = 0;
    QString m_owner;
    std::unique_ptr<QTimer> m_renewal;
};

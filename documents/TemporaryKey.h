#pragma once
// The temporary key of a new document: a negative number from -10000 to -1 that no page,
// related-person or attachment row carries and that no other open entry window holds, in this
// client or in another one (a named server lock marks it taken until the window goes away).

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

    // True when the current connection holds the key's server lock. A reopened connection has
    // lost it: it is taken again unless another client took it meanwhile (then false). Throws
    // DbError when the database cannot be asked.
    bool ensureHeld();

    static constexpr int Lowest = -10000;
    static constexpr int Highest = -1;

private:
    int m_value = 0;
};

#pragma once
// Base of the program's own errors: the message plus the class name that error records show.

#include <QString>
#include <stdexcept>

class KardelaError : public std::runtime_error
{
public:
    explicit KardelaError(const QString &message) : std::runtime_error(message.toStdString()), m_message(message) {}
    virtual QString className() const { return QStringLiteral("KardelaError"); }
    QString message() const { return m_message; }

private:
    QString m_message;
};

// Abandons the running operation without a message and without an error record.
struct SilentStop {
};

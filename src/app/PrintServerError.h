#pragma once

#include <QString>
#include <stdexcept>

// The base of every error this program throws on purpose. It keeps the message as the user is
// meant to read it, so whoever catches it (the general error handler above all) shows that text
// and never a lossy copy. Header-only: the report engine, which links no other layer of the
// program, derives from it too.
class PrintServerError : public std::runtime_error
{
public:
    explicit PrintServerError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message)
    {}

    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

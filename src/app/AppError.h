#pragma once

#include <QString>
#include <stdexcept>

// An unexpected error of the program: it ends the current action and its text reaches the user
// through the general error handler (runGuarded).
class AppError : public std::runtime_error
{
public:
    explicit AppError(const QString& message);
    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

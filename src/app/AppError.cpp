/*
 * Keeps the message both as the runtime_error text and as a QString.
 */
#include "app/AppError.h"

AppError::AppError(const QString& message)
    : std::runtime_error(message.toStdString()), m_message(message)
{
}

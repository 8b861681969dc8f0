/*
 * Keeps the message both as std::runtime_error's text and as a QString.
 */
#include "report/ReportError.h"

ReportError::ReportError(const QString& message)
    : std::runtime_error(message.toStdString()), m_message(message)
{
}

/*
 * Writes control characters in names as escapes for the debug log, and refuses a template name
 * with a log entry followed by an AppError.
 */
#include "tickets/TemplateName.h"

#include "app/AppError.h"
#include "app/DebugLog.h"

QString loggableName(const QString& name)
{
    QString shown;
    for (const QChar c : name) {
        // For example, a newline becomes \x0a and DEL becomes \x7f. Every other character,
        // non-ASCII included, passes unchanged.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

void refuseTemplateName(const QString& fileName)
{
    writeDebugLog(QStringLiteral("Ticket template refused (not a plain file name): ") +
                  loggableName(fileName));
    throw AppError(QStringLiteral("The ticket template name \"%1\" is not a plain file name.")
                       .arg(loggableName(fileName)));
}

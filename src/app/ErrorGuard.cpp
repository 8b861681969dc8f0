#include "app/ErrorGuard.h"

#include "app/AppTitle.h"
#include "app/DebugLog.h"
#include "app/PrintServerError.h"
#include "app/Screen.h"

#include <QString>
#include <cstdio>
#include <exception>

QString currentExceptionText()
{
    try {
        throw;
    } catch (const PrintServerError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

void logError(const QString& text)
{
    try {
        writeDebugLog(QStringLiteral("Error: ") + text);
    } catch (...) {
        // The log costs only its line; the error is still shown.
    }
}

namespace {

void report(Screen* screen, const QString& text, bool unattended)
{
    // Written before the box: nobody may be there to read the box, and a box may stay
    // unanswered for hours, but the reason an action stopped must reach the log.
    logError(text);
    if (screen) {
        try {
            if (unattended)
                screen->notify(appTitle(), text, MessageIcon::Error);
            else
                screen->tell(appTitle(), text, MessageIcon::Error);
            return;
        } catch (...) {
            // The message box itself failed; fall through to stderr.
        }
    }
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

bool runGuardedReporting(Screen* screen, const std::function<void()>& action,
                         const std::function<void()>& restore, bool unattended)
{
    QString failure;
    try {
        action();
        return true;
    } catch (...) {
        failure = currentExceptionText();
    }
    if (restore) {
        try {
            restore();
        } catch (...) {
            failure += QLatin1Char('\n') + currentExceptionText();
        }
    }
    report(screen, failure, unattended);
    return false;
}

} // namespace

bool runGuarded(Screen* screen, const std::function<void()>& action,
                const std::function<void()>& restore)
{
    return runGuardedReporting(screen, action, restore, false);
}

bool runUnattended(Screen* screen, const std::function<void()>& action,
                   const std::function<void()>& restore)
{
    return runGuardedReporting(screen, action, restore, true);
}

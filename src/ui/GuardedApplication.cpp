/*
 * Catches any exception that escapes event delivery, logs its text and shows it in an error box.
 */
#include "ui/GuardedApplication.h"

#include "app/AppTitle.h"
#include "app/ErrorGuard.h"
#include "ui/Prompter.h"

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

GuardedApplication::~GuardedApplication() = default;

bool GuardedApplication::notify(QObject* receiver, QEvent* event)
{
    QString failure;
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        failure = currentExceptionText();
    }
    // After the report, the event counts as unhandled and notify returns false.
    logError(failure);
    MessageBoxPrompter().tell(appTitle(), failure, MessageIcon::Error);
    return false;
}

/*
 * Checks before each 25 ms sleep, blocking this thread; events run only if the condition processes
 * them.
 */
#include "WaitFor.h"

#include <QElapsedTimer>
#include <QThread>

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
        if (waited.elapsed() > timeoutMs)
            return false;
        QThread::msleep(25);
    }
    return true;
}

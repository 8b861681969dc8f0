/*
 * Maps the first command-line argument to a start mode and derives from it the tray flag and the
 * instance limit.
 */
#include "app/StartMode.h"

StartMode startModeFromArgument(const QString& firstArgument)
{
    if (firstArgument == QLatin1String("config"))
        return StartMode::Config;
    if (firstArgument == QLatin1String("show"))
        return StartMode::Show;
    return StartMode::Tray;
}

bool isTrayInstance(StartMode mode)
{
    return mode != StartMode::Config;
}

int maxInstances(StartMode mode)
{
    return mode == StartMode::Config ? 999 : 1;
}

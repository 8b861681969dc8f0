#pragma once

#include <QString>

// How the program was started, decided once from the first command-line argument, compared
// exactly and case-sensitively: "config" is configuration mode, "show" show mode, anything
// else (also no argument, "Config" or "SHOW") tray mode.
enum class StartMode
{
    Tray,
    Show,
    Config
};

StartMode startModeFromArgument(const QString& firstArgument);

// Tray and show mode are a tray instance, which lives in the notification area.
bool isTrayInstance(StartMode mode);

// How many instances on the data folder may already run for this start to go on: one in
// tray and show mode, 999 in configuration mode.
int maxInstances(StartMode mode);

#pragma once

#include "app/Screen.h"

#include <QIcon>

// The program's mark in the colour of a tray state: green connected, red not connected,
// white starting; drawn with transparency at 16 and 32 pixels.
QIcon trayImage(TrayState state);

#pragma once

#include "ui/PrintingState.h"

#include <QColor>
#include <QIcon>

// The program's mark in the colour of the printing state: green printing, amber linked but not
// printing by itself, red not connected, white checking the link; drawn with transparency at
// 16 and 32 pixels.
QIcon trayImage(PrintingState::Colour colour);
// The fill of the mark in that colour (the window's status line takes a darker shade of it).
QColor trayColour(PrintingState::Colour colour);

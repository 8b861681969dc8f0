#pragma once

class PrintCore;
class SettingsWindow;

// The desktop front: the settings window (with its tray icon) as the core's Screen, the core's
// steps in the window's start sequence, and the window's actions handed to the core. The core
// is made here, owned by the window; every desktop mode (tray, show, config) gets the same
// wiring, and headless mode gets the same core (HeadlessFront.cpp).
PrintCore& attachCore(SettingsWindow& form);

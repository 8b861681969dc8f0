#pragma once

class PrintCore;
class SettingsWindow;

// The desktop front subscribes the settings window (with its tray icon) to the core the
// printing instance made: the core's steps in the window's start sequence, and the window's
// actions handed to the core. Every desktop mode (tray, show, config) gets the same wiring, and
// headless mode the same core (HeadlessFront.cpp). The window becomes the core's screen through
// the instance's relay (PrintingInstance::screen).
void subscribe(SettingsWindow& form, PrintCore& core);
// For a window with a core of its own (tests of the window and the loop): the core is made
// here, owned by the window, with the window as its screen, and subscribed.
PrintCore& attachCore(SettingsWindow& form);

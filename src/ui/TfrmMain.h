#pragma once

// The settings window's former name, kept only until the last test that includes this header
// moves to ui/SettingsWindow.h; new code uses SettingsWindow.
#include "ui/SettingsWindow.h"

using TfrmMain = SettingsWindow;

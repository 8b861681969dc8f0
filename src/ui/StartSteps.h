#pragma once

#include "app/StartMode.h"

#include <QObject>
#include <memory>

class TfrmMain;

// Installs every step of the start sequence and every handler that the window runs. Each part
// of the program that owns a step adds its line here, at its place in the order.
void installStartSteps(TfrmMain& form);

// The data module with the job tables, created before the window in tray and show mode.
std::unique_ptr<QObject> createDataModule(StartMode mode);

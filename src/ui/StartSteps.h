#pragma once

class PrintLoop;
class TfrmMain;
class UpdateChecker;

// The parts installStartSteps made, owned by the window.
struct StartParts
{
    PrintLoop* printLoop = nullptr;
    UpdateChecker* updates = nullptr;
};

// Installs every step of the start sequence and every handler that the window runs. Each part
// of the program that owns a step adds its line here, at its place in the order. The job tables
// (TfrmData's tables) live with the print loop installed here; a configuration instance prints
// nothing and leaves the jobs it finds to the tray instance.
StartParts installStartSteps(TfrmMain& form);

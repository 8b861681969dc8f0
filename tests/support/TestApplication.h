#pragma once

// The one way a test program makes its Qt application. The application is made before the
// tests are parsed and ends when they have run, before the program ends, so Qt's font and
// print machinery is torn down in order.
//
// Most tests name the kind in add_unit_test(... APPLICATION Core|Gui|Widgets), which gives them
// a main() calling runTests; a test that must prepare something first (a private CUPS) writes
// its own main() and calls runTests or runTestsWithCups.

#include <QStringList>

class CupsSandbox;

enum class TestApplication
{
    Core,    // an event loop, timers, processes
    Gui,     // fonts, painting, printing
    Widgets, // windows and dialogs
};

int runTests(int argc, char** argv, TestApplication kind);

// As runTests, with a private CUPS holding `queues` that exists before anything in the process
// asks for printers; *cups points at it while the tests run.
int runTestsWithCups(int argc, char** argv, TestApplication kind, const QStringList& queues,
                     CupsSandbox** cups);

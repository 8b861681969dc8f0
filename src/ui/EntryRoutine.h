#pragma once

// The program's entry: reads the start mode from the first argument, refuses a second
// instance on the same data folder (a refused "show" start makes the running instance show
// its window), runs the start sequence and the event loop. Returns the exit status.
int runPrintServer(int argc, char** argv);

#pragma once

// "printServer --headless": the unattended loop without a window, a tray icon or a display.
// It counts as a tray instance in the one-instance rule. What would be a message box goes to
// the log and standard error, and a question is answered No. SIGTERM or SIGINT lets the job
// being printed finish and clears what printed, then the program ends with status 0.
// Returns the exit status.
int runHeadless(int argc, char** argv);

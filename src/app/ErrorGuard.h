#pragma once

#include <functional>

class Screen;
class QString;

// The general error handler. Every timer tick, click and socket handler runs its body through
// runGuarded, so no exception ever crosses the Qt event loop: an exception ends the action,
// `restore` puts back what must be put back (a timer restarted, tables emptied), and the
// error's text is written to the troubleshooting log ("Error: " + text) and shown in a message
// box titled with the application title.
// Returns true when the action ran to its end.
bool runGuarded(Screen* screen, const std::function<void()>& action,
                const std::function<void()>& restore = {});

// As runGuarded, for what runs with nobody watching (a timer's poll, a scheduled check, a file
// another program saved): the error goes to the log and to a notice that waits for nobody
// (Screen::notify), never a box that would pile up at an unattended machine.
bool runUnattended(Screen* screen, const std::function<void()>& action,
                   const std::function<void()>& restore = {});

// The text shown for the exception in flight; call only inside a catch block.
QString currentExceptionText();

// Writes the line "Error: " + text to the troubleshooting log; never throws.
void logError(const QString& text);

#pragma once

#include "app/Screen.h"

#include <QString>

// What the program says about its printing, one state for the tray icon, its tip, the window's
// status line and the log. It is folded from three things the lower layers report apart: the
// link (from the link check), why the printer cannot print although the link is fine (from
// the print loop), and how many bookings wait for a person (from the journal). Green means
// bookings really print: linked, nothing stopping the printer and nobody needed.
class PrintingState
{
public:
    enum class Colour
    {
        Green,
        Amber, // linked, but something keeps bookings from printing by themselves
        Red,
        White // a link check runs
    };

    // Each returns true when what is said (logLine) changed.
    bool setLink(TrayState link);
    bool setPrinterProblem(const QString& problem);
    bool setBookingsNeedingPerson(int count);

    TrayState link() const { return m_link; }
    const QString& printerProblem() const { return m_problem; }
    int bookingsNeedingPerson() const { return m_needingPerson; }

    Colour colour() const;
    // The tip's first line: "Print Server (Connected)", "(Not printing)", "(Needs a person)",
    // "(Not connected)" or "(Starting)".
    QString title() const;
    // Why bookings do not print by themselves, one reason a line; empty when nothing keeps them.
    QString reasons() const;
    // The log's line for the state: "state: printing", "state: not printing (reasons)" and so on.
    QString logLine() const;

private:
    QString bookingsLine() const;

    TrayState m_link = TrayState::Starting;
    QString m_problem;
    int m_needingPerson = 0;
};

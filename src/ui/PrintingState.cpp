/*
 * Folds three separately reported facts (the link, a printer problem, the count of bookings
 * needing a person) into the views the tray, tip, status line and log show. Each setter renders
 * logLine before and after storing its value and returns whether the text changed. Every view is
 * computed afresh from the three fields on each call. The link decides first; only when Connected
 * do the problem and then the count matter.
 */
#include "ui/PrintingState.h"

#include "ui/ProgramName.h"

#include <QStringList>
#include <algorithm>

namespace {

QString titled(const QString& state)
{
    return programName() + QStringLiteral(" (") + state + u')';
}

} // namespace

bool PrintingState::setLink(TrayState link)
{
    const QString before = logLine();
    m_link = link;
    // Setting the link it already has returns false, so a caller can skip updating the tray and
    // log.
    return logLine() != before;
}

bool PrintingState::setPrinterProblem(const QString& problem)
{
    const QString before = logLine();
    m_problem = problem;
    // The problem is stored even when logLine does not show it: a new problem while NotConnected
    // returns false, yet it shows once the link becomes Connected.
    return logLine() != before;
}

bool PrintingState::setBookingsNeedingPerson(int count)
{
    const QString before = logLine();
    // A negative count is stored as 0, so -3 reads as no bookings waiting.
    m_needingPerson = std::max(count, 0);
    return logLine() != before;
}

PrintingState::Colour PrintingState::colour() const
{
    switch (m_link) {
    case TrayState::Connected:
        // Amber covers both a printer problem and waiting bookings; only a connection with neither
        // is Green.
        return m_problem.isEmpty() && m_needingPerson == 0 ? Colour::Green : Colour::Amber;
    case TrayState::NotConnected:
        return Colour::Red;
    case TrayState::Starting:
        break;
    }
    // Starting falls through to here, as would a value outside the enum.
    return Colour::White;
}

QString PrintingState::title() const
{
    switch (m_link) {
    case TrayState::Connected:
        if (!m_problem.isEmpty())
            return titled(QStringLiteral("Not printing"));
        if (m_needingPerson > 0)
            return titled(QStringLiteral("Needs a person"));
        return titled(QStringLiteral("Connected"));
    case TrayState::NotConnected:
        return titled(QStringLiteral("Not connected"));
    case TrayState::Starting:
        break;
    }
    return titled(QStringLiteral("Starting"));
}

QString PrintingState::bookingsLine() const
{
    if (m_needingPerson == 0)
        return {};
    if (m_needingPerson == 1)
        return QStringLiteral("A booking needs a person: see Print History");
    return QStringLiteral("%1 bookings need a person: see Print History").arg(m_needingPerson);
}

QString PrintingState::reasons() const
{
    QStringList lines;
    if (!m_problem.isEmpty())
        lines << m_problem;
    if (m_needingPerson > 0)
        lines << bookingsLine();
    return lines.join(u'\n');
}

QString PrintingState::logLine() const
{
    switch (m_link) {
    case TrayState::Connected:
        // The reasons are joined with "; " so the log keeps one line: a problem "Out of paper"
        // with 2 waiting bookings gives "state: not printing (Out of paper; 2 bookings need a
        // person: see Print History)".
        if (!m_problem.isEmpty())
            return QStringLiteral("state: not printing (%1)")
                .arg(reasons().replace(u'\n', QStringLiteral("; ")));
        if (m_needingPerson > 0)
            return QStringLiteral("state: needs a person (%1)").arg(bookingsLine());
        return QStringLiteral("state: printing");
    case TrayState::NotConnected:
        return QStringLiteral("state: not connected");
    case TrayState::Starting:
        break;
    }
    return QStringLiteral("state: checking the link");
}

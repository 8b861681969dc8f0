/*
 * Stands in for the window in headless mode, so that what a window would show becomes lines in the
 * troubleshooting log and on standard error. Every message passes through oneLine, so that it
 * stays one line in the journal, and errors and warnings get a level word in front. In the
 * Printing role, a BookingsNeedingPerson counter, the link and the printer's problem all feed one
 * PrintingState. Each setter reports whether it changed the state, and said writes the state's
 * line. In the OneJob role there is no counter, so link changes say nothing and a printer problem
 * is written only when its text changes.
 */
#include "ui/HeadlessScreen.h"

#include "app/DebugLog.h"
#include "ui/BookingsNeedingPerson.h"

#include <QRegularExpression>
#include <cstdio>

namespace {

// Information and Question get no prefix, so their text stands bare; only errors and warnings are
// marked for a reader of the journal.
QString levelOf(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Error:
        return QStringLiteral("error: ");
    case MessageIcon::Warning:
        return QStringLiteral("warning: ");
    case MessageIcon::Information:
    case MessageIcon::Question:
        break;
    }
    return {};
}

} // namespace

HeadlessScreen::HeadlessScreen(Role role)
{
    // Only the printing role counts bookings waiting for a person; each new count goes into the
    // printing state and is said if it changed it.
    if (role == Role::Printing)
        m_needingPerson = std::make_unique<BookingsNeedingPerson>(
            [this](int count) { said(m_printing.setBookingsNeedingPerson(count)); });
}

HeadlessScreen::~HeadlessScreen() = default;

// changed is what a PrintingState setter returned. The first call writes whatever it got, so the
// log always starts with a state line even if nothing moved from the default.
void HeadlessScreen::said(bool changed)
{
    // The first state is said whatever it is.
    if (!changed && m_saidOnce)
        return;
    m_saidOnce = true;
    const QString line = m_printing.logLine();
    writeDebugLog(line);
    writeToStandardError(line);
}

QString HeadlessScreen::oneLine(const QString& text)
{
    // Whitespace on either side of a break is swallowed too: "a \r\n\n  b" becomes "a b".
    // trimmed() then drops what was left at either end.
    static const QRegularExpression breaks(QStringLiteral("\\s*[\\r\\n]+\\s*"));
    return QString(text).replace(breaks, QStringLiteral(" ")).trimmed();
}

void HeadlessScreen::writeToStandardError(const QString& text)
{
    // Flushed after each line, so that the line reaches the journal as soon as it is written.
    std::fprintf(stderr, "printServer: %s\n", oneLine(text).toLocal8Bit().constData());
    std::fflush(stderr);
}

void HeadlessScreen::showStatus(const QString& text, PrinterLink, bool descriptionVisible,
                                const QString& description)
{
    // With description "timeout" visible, "Offline" becomes "Offline (timeout)"; when the
    // description is hidden or empty, only the text is used. A repeat of the last status writes
    // nothing.
    const QString status = descriptionVisible && !description.isEmpty()
                               ? text + QStringLiteral(" (") + description + QLatin1Char(')')
                               : text;
    if (status == m_status)
        return;
    m_status = status;
    writeToStandardError(QStringLiteral("status: ") + status);
}

void HeadlessScreen::setTrayIcon(TrayState state)
{
    // Without a counter (OneJob role), the link is not part of anything said.
    if (!m_needingPerson)
        return;
    // A link found is when everything is looked at again: bookings an earlier run left waiting
    // for a person count from the first one on. Counted first, so the state is said once.
    if (state == TrayState::Connected)
        m_needingPerson->recount();
    said(m_printing.setLink(state));
}

void HeadlessScreen::updateTestTicketButton() {}

void HeadlessScreen::setBusy(bool) {}

void HeadlessScreen::setTemplateList(const QStringList&, const QStringList&, int) {}

void HeadlessScreen::selectPrinter(const QString&) {}

void HeadlessScreen::tell(const QString&, const QString& text, MessageIcon icon)
{
    // The log gets the text without a level word; standard error gets it with "error: " or
    // "warning: " in front.
    writeDebugLog(oneLine(text));
    writeToStandardError(levelOf(icon) + text);
}

bool HeadlessScreen::ask(const QString&, const QString& text)
{
    // Every question returns false, and the text is logged so that what was refused can still be
    // read.
    const QString line =
        oneLine(text) + QStringLiteral(" (answered No: nobody can answer in headless mode)");
    writeDebugLog(line);
    writeToStandardError(line);
    return false;
}

void HeadlessScreen::notify(const QString&, const QString& text, MessageIcon icon)
{
    // The print loop writes each of its notices to the log itself; here it goes to the
    // journal as well.
    writeToStandardError(levelOf(icon) + text);
}

void HeadlessScreen::notifyFailedJob(const QString& caption, const QString& text)
{
    // A failed job may leave a booking waiting for a person, so the count is taken again after the
    // warning.
    notify(caption, text, MessageIcon::Warning);
    if (m_needingPerson)
        m_needingPerson->recount();
}

void HeadlessScreen::showPrinterState(const QString& problem)
{
    // In the printing role, the state decides itself whether the problem changed.
    if (m_needingPerson) {
        // Said as part of the state.
        m_printerProblem = problem;
        said(m_printing.setPrinterProblem(problem));
        return;
    }
    // m_printerProblem starts empty, so an empty problem on the first call writes nothing; an
    // empty problem after a real one is said as "ready".
    if (problem == m_printerProblem)
        return;
    m_printerProblem = problem;
    writeToStandardError(problem.isEmpty() ? QStringLiteral("the ticket printer is ready")
                                           : QStringLiteral("printer: ") + problem);
}

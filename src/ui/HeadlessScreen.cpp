#include "ui/HeadlessScreen.h"

#include "app/DebugLog.h"

#include <QRegularExpression>
#include <cstdio>

namespace {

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

QString HeadlessScreen::oneLine(const QString& text)
{
    static const QRegularExpression breaks(QStringLiteral("\\s*[\\r\\n]+\\s*"));
    return QString(text).replace(breaks, QStringLiteral(" ")).trimmed();
}

void HeadlessScreen::writeToStandardError(const QString& text)
{
    std::fprintf(stderr, "printServer: %s\n", oneLine(text).toLocal8Bit().constData());
    std::fflush(stderr);
}

void HeadlessScreen::showStatus(const QString& text, PrinterLink, bool descriptionVisible,
                                const QString& description)
{
    const QString status = descriptionVisible && !description.isEmpty()
                               ? text + QStringLiteral(" (") + description + QLatin1Char(')')
                               : text;
    if (status == m_status)
        return;
    m_status = status;
    writeToStandardError(QStringLiteral("status: ") + status);
}

void HeadlessScreen::setTrayIcon(TrayState) {}

void HeadlessScreen::updateTestTicketButton() {}

void HeadlessScreen::setBusy(bool) {}

void HeadlessScreen::setTemplateList(const QStringList&, const QStringList&, int) {}

void HeadlessScreen::selectPrinter(const QString&) {}

void HeadlessScreen::tell(const QString&, const QString& text, MessageIcon icon)
{
    writeDebugLog(oneLine(text));
    writeToStandardError(levelOf(icon) + text);
}

bool HeadlessScreen::ask(const QString&, const QString& text)
{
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

void HeadlessScreen::showPrinterState(const QString& problem)
{
    if (problem == m_printerProblem)
        return;
    m_printerProblem = problem;
    writeToStandardError(problem.isEmpty() ? QStringLiteral("the ticket printer is ready")
                                           : QStringLiteral("printer: ") + problem);
}

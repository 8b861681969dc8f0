/*
 * Forwards every screen call to the subscribed front when one is set, and otherwise falls back.
 * Without a front, display calls do nothing, messages and notices go to unshown, a blocking
 * question is answered No, and progress reports keep going. The front pointer is checked on each
 * call, so the front may be set or cleared between calls with no other state to reset.
 */
#include "app/ScreenRelay.h"

#include "app/DebugLog.h"

#include <cstdio>

namespace {

// Nobody to show it to: the log keeps it, and standard error for whoever started the program.
void unshown(const QString& text)
{
    writeDebugLog(text);
    std::fprintf(stderr, "printServer: %s\n", qPrintable(text));
}

} // namespace

void ScreenRelay::showStatus(const QString& text, PrinterLink link, bool descriptionVisible,
                             const QString& description)
{
    if (m_front)
        m_front->showStatus(text, link, descriptionVisible, description);
}

void ScreenRelay::setTrayIcon(TrayState state)
{
    if (m_front)
        m_front->setTrayIcon(state);
}

void ScreenRelay::updateTestTicketButton()
{
    if (m_front)
        m_front->updateTestTicketButton();
}

void ScreenRelay::setBusy(bool busy)
{
    if (m_front)
        m_front->setBusy(busy);
}

void ScreenRelay::setTemplateList(const QStringList& descriptions, const QStringList& files,
                                  int selected)
{
    if (m_front)
        m_front->setTemplateList(descriptions, files, selected);
}

void ScreenRelay::selectPrinter(const QString& name)
{
    if (m_front)
        m_front->selectPrinter(name);
}

void ScreenRelay::tell(const QString& caption, const QString& text, MessageIcon icon)
{
    if (m_front)
        m_front->tell(caption, text, icon);
    else
        unshown(text);
}

bool ScreenRelay::ask(const QString& caption, const QString& text)
{
    if (m_front)
        return m_front->ask(caption, text);
    // The suffix records in the log that the question was put to nobody and defaulted to No.
    unshown(text + QStringLiteral(" (answered No: nobody to ask)"));
    return false;
}

void ScreenRelay::askThen(const QString& caption, const QString& text,
                          std::function<void(bool yes)> answered)
{
    // Without a front the callback runs at once, inside this call, with ask's answer, which is
    // then always false and logged.
    if (m_front)
        m_front->askThen(caption, text, std::move(answered));
    else
        answered(ask(caption, text));
}

void ScreenRelay::notify(const QString& caption, const QString& text, MessageIcon icon)
{
    if (m_front)
        m_front->notify(caption, text, icon);
    else
        unshown(text);
}

void ScreenRelay::notifyFailedJob(const QString& caption, const QString& text)
{
    if (m_front)
        m_front->notifyFailedJob(caption, text);
    else
        unshown(text);
}

void ScreenRelay::showPrinterState(const QString& problem)
{
    if (m_front)
        m_front->showPrinterState(problem);
}

void ScreenRelay::beginProgress(const QString& title, const QString& fileName)
{
    if (m_front)
        m_front->beginProgress(title, fileName);
}

bool ScreenRelay::showProgress(qint64 received, qint64 total)
{
    // With no front this returns true; with one it returns the front's answer.
    return !m_front || m_front->showProgress(received, total);
}

void ScreenRelay::endProgress()
{
    if (m_front)
        m_front->endProgress();
}

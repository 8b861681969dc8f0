#pragma once

#include "tickets/Reprint.h"

#include <QString>
#include <exception>
#include <functional>

// What the settings window asks of the program behind it, each call named for what it does:
// the desktop front gives it the core's own calls (DesktopFront.cpp), tests a stand-in. A
// window without them (a test of the window alone) keeps the buttons that need them disabled.
class SettingsWindowActions
{
public:
    virtual ~SettingsWindowActions() = default;

    // updateDisplay: the link check, then `done` once its answer is shown.
    virtual void checkLink(std::function<void()> done) = 0;
    // refreshTemplateList: the service's list of templates, into the template choice.
    virtual void refreshTemplateList() = 0;
    // downloadTemplates: the template file fetched when missing, then `done` with what kept it
    // from being fetched (null when it is in place).
    virtual void downloadTemplates(const QString& file,
                                   std::function<void(std::exception_ptr)> done) = 0;
    virtual bool fetchesTemplates() const { return true; }
    // checkOnRequest: true when a check started; the window's updateCheckEnded() follows.
    virtual bool checkForUpdates() = 0;
    virtual bool checksForUpdates() const { return true; }
    // "Print Test Ticket" with the printer text, the template text and what they stand for.
    virtual void printTestTicket(const QString& printerText, const QString& templateText,
                                 const QString& printer, const QString& file) = 0;
    // The Print History page's "Print again" and "It printed": only the instance that prints
    // has them.
    virtual bool printsBookings() const = 0;
    virtual void reprint(const QString& key, Reprint::Done done) = 0;
    virtual Reprint::Outcome markPrinted(const QString& key) = 0;
};

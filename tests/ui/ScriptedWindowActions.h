#pragma once

#include "ui/SettingsWindowActions.h"

// The settings window's actions as a test scripts them: each one a function the test sets, and
// what it leaves unset is missing, as in a window without the core (its button stays disabled,
// a link check never answers).
struct ScriptedWindowActions final : SettingsWindowActions
{
    std::function<void(std::function<void()> done)> linkCheck;
    std::function<void()> templateList;
    std::function<void(const QString& file, std::function<void(std::exception_ptr)> done)>
        templateDownload;
    std::function<bool()> updateCheck;
    std::function<void(const QString& printerText, const QString& templateText,
                       const QString& printer, const QString& file)>
        testTicket;
    std::function<void(const QString& key, Reprint::Done done)> reprintBooking;
    std::function<Reprint::Outcome(const QString& key)> markBookingPrinted;

    // With linkCheck unset, done is dropped and never called, so a start step or Apply that waits
    // on it never continues.
    void checkLink(std::function<void()> done) override
    {
        if (linkCheck)
            linkCheck(std::move(done));
    }
    void refreshTemplateList() override
    {
        if (templateList)
            templateList();
    }
    // templateDownload and updateCheck are called without checking whether they are set;
    // fetchesTemplates and checksForUpdates report whether they are.
    void downloadTemplates(const QString& file,
                           std::function<void(std::exception_ptr)> done) override
    {
        templateDownload(file, std::move(done));
    }
    bool fetchesTemplates() const override { return static_cast<bool>(templateDownload); }
    bool checkForUpdates() override { return updateCheck(); }
    bool checksForUpdates() const override { return static_cast<bool>(updateCheck); }
    void printTestTicket(const QString& printerText, const QString& templateText,
                         const QString& printer, const QString& file) override
    {
        if (testTicket)
            testTicket(printerText, templateText, printer, file);
    }
    // True when either booking hook is set, so a test that scripts only reprint or only
    // markPrinted still counts as printing bookings.
    bool printsBookings() const override
    {
        return static_cast<bool>(reprintBooking) || static_cast<bool>(markBookingPrinted);
    }
    // The fallback answers Refused with a reason text, and only when done holds a target.
    void reprint(const QString& key, Reprint::Done done) override
    {
        if (reprintBooking)
            reprintBooking(key, std::move(done));
        else if (done)
            done({Reprint::Result::Refused, QStringLiteral("not printed here")});
    }
    Reprint::Outcome markPrinted(const QString& key) override
    {
        return markBookingPrinted ? markBookingPrinted(key)
                                  : Reprint::Outcome{Reprint::Result::Refused, QString()};
    }
};

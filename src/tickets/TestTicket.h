#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>

#include "tickets/PrinterList.h"

class JobPrinter;
class JobTables;
class PrintBusy;
class Screen;

// The stored QR picture of the test ticket: 92 × 92 pixels, 1 bit per pixel, a 21-module
// symbol with a one-module quiet zone at 4 pixels per module.
QImage testTicketQrPicture();

// Adds the rows of the test job (job_id 1) to the open job tables. The printer and template
// texts fill only the event title and the venue name; `now` gives the date and times, written
// with the user's day and month names.
void fillTestTicketRows(JobTables& tables, const QString& printerText, const QString& templateText,
                        const QDateTime& now);

// The date and time texts of the test rows.
QString testTicketDate(const QDateTime& now);       // "Saturday 14 June 2025"
QString testTicketTime(const QDateTime& now);       // "2:05 PM"
QString testTicketSundryTime(const QDateTime& now); // "02:05PM"

// Prints one ticket with fixed test data through the chosen template on the chosen printer,
// without asking the service for anything but a missing template file.
class TestTicket final
{
public:
    // Where the test ticket prints and through which template file.
    struct Target
    {
        QString printer;
        QString templateFile;
        // The printer and template file of the settings record.
        static Target fromSettings();
    };

    TestTicket(JobPrinter& printer, JobTables& tables, PrintBusy& busy);

    // True when the test print went through all its steps; a failure writes its reason to the
    // log. Without a target it prints on the printer and through the template of the settings
    // record.
    bool printTestTicket(const QString& printerText, const QString& templateText);
    bool printTestTicket(const QString& printerText, const QString& templateText,
                         const Target& target);
    // Why the last test print failed (the error's own text), empty after one that went through.
    const QString& lastError() const { return m_lastError; }
    // A failure's box text: the lead sentence, then the reason when there is one.
    static QString failureText(const QString& lead, const QString& reason);
    // How the printer took the last test print that went through (its paper among them).
    const PrintedJob& lastPrinted() const { return m_lastPrinted; }

    // The "Print Test Ticket" button (btnPrintTestTicketClick): prints and tells the user how
    // it went, naming the paper chosen on a printer that lists its media. While a poll cycle is
    // printing, the test print is refused with a message instead. The settings window passes the
    // choices on screen as the target, so a printer or template can be tried before it is applied.
    void printAndReport(Screen& screen, const QString& printerText, const QString& templateText);
    void printAndReport(Screen& screen, const QString& printerText, const QString& templateText,
                        const Target& target);

private:
    void printTestJob(JobTables& tables, const Target& target);

    JobPrinter& m_printer;
    JobTables& m_tables;
    PrintBusy& m_busy;
    QString m_lastError;
    PrintedJob m_lastPrinted;
};

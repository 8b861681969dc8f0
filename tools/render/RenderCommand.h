#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>
#include <vector>

class JsonValue;
struct PreparedPage;

// printServerRender: lays a ticket template out over the rows of a poll reply, or over the test
// ticket's rows, exactly as the print server would print them (or, with --as-designed, every
// page as the template's author designed it), and writes the pages to a PDF or to PNG images.
class RenderCommand final
{
public:
    struct Options
    {
        QString templatePath;
        QString replyPath;         // --reply
        std::optional<qint64> job; // --job: only this job of the reply
        bool testTicket = false;   // --test-ticket
        bool asDesigned = false;   // --as-designed
        QString pdfPath;           // --pdf
        QString pngFolder;         // --png
        double dpi = 203;          // --dpi, for --png
        bool includeAddress = false;
        bool includeReceipt = false;
        bool help = false;
    };

    // A command line that cannot be used; the message is one line.
    class UsageError : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    static QString helpText();
    // Reads the arguments after the program name. Throws UsageError.
    static Options parse(const QStringList& arguments);

    explicit RenderCommand(Options options);
    // Renders and writes the pages; returns the files written. Throws std::exception with a
    // one-line reason for a template, reply or output it cannot use.
    QStringList run();

private:
    std::vector<PreparedPage> pagesForReply();
    std::vector<PreparedPage> pagesForTestTicket();
    std::vector<PreparedPage> pagesAsDesigned();
    JsonValue readReply() const;
    void checkTemplate() const;

    Options m_options;
};

// The entry point: 0 on success, 1 with one line on stderr otherwise.
int runRenderCommand(const QStringList& arguments);

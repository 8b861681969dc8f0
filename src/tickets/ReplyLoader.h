#pragma once

#include <QString>
#include <functional>

class JobTables;
class JsonValue;
struct ProgramSettings;

// The settings that decide how a poll reply's jobs are loaded.
struct ReplySettings
{
    bool QuillbayHQ = false;     // take the template from ticketTemplateTBO
    QString templateFile;        // the template of a job that names none
    bool includeAddress = false; // a job's address choice unless it says "Y" or "N"
    bool includeReceipt = false; // every job's receipt choice

    static ReplySettings from(const ProgramSettings& setting);
};

// Loads the jobs of a parsed poll reply into the job tables.
class ReplyLoader final
{
public:
    // Receives the loader's log lines (writeDebugLog in the program).
    using LogLine = std::function<void(const QString&)>;

    // Reads a poll reply's text: strict JSON with a job array, whose bookings are read one by
    // one, so that a booking nested too deeply or holding a value that cannot be read is an
    // unusable element (JsonValue::isUnusable, naming why) and the others are read as usual.
    // Throws ReplyError naming what is wrong with a reply that cannot be read at all (nested too
    // deeply outside a booking, a broken escape outside one, not JSON, no job array).
    static JsonValue readPollReply(const QString& text);

    // The job list the clearing request sends: each job_id of the reply as received, followed
    // by "," ("12,15," for jobs 12 and 15; empty for no jobs). Throws ReplyError when the
    // reply has no job array or a job is not an object.
    static QString buildJobList(const JsonValue& reply);

    // Fills the open tables from the reply's jobs in reply order: per job its job row, its
    // address row, its ticket rows (with QR images when the job asks for them) and its sundry
    // rows. Writes "polling server print queue: print jobs available" before the first job.
    // Throws ReplyError naming the job and the key on a malformed value or an unknown reply
    // shape; the rows already posted stay for the caller to drop.
    static void loadPrintJobs(const JsonValue& reply, const ReplySettings& settings,
                              JobTables& tables, const LogLine& log = {});

    // The template file a job object prints with: the one it names, else the settings' own.
    static QString ticketTemplateOf(const JsonValue& job, const ReplySettings& settings);

    // Fills the open tables with one job object of a reply, at `position` in its job array.
    // Throws ReplyError as loadPrintJobs does.
    static void loadJob(const JsonValue& job, qsizetype position, const ReplySettings& settings,
                        JobTables& tables);
};

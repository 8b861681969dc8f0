#include "platform/CupsQueue.h"

#include <QStringList>
#include <cups/cups.h>
#include <iterator>

namespace {

// Reasons that stop a ticket printer from printing, by the names CUPS gives them (they may
// carry a "-error", "-warning" or "-report" suffix).
struct BlockingReason
{
    const char* keyword;
    const char* words;
};
constexpr BlockingReason kBlockingReasons[] = {
    {"offline", "is offline"},
    {"media-empty", "is out of paper"},
    {"media-needed", "is out of paper"},
    {"door-open", "has its door open"},
    {"cover-open", "has its cover open"},
    {"paused", "is paused"},
};

QString lastError()
{
    return QString::fromUtf8(cupsLastErrorString());
}

} // namespace

CupsQueue::State CupsQueue::state() const
{
    State state;
    const QByteArray name = m_name.toUtf8();
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.constData(), nullptr);
    if (!dest) {
        state.problem = describeProblem(m_name, state);
        return state;
    }
    state.installed = true;
    const auto option = [dest](const char* key) {
        const char* value = cupsGetOption(key, dest->num_options, dest->options);
        return value ? QString::fromUtf8(value) : QString();
    };
    state.stopped = option("printer-state") == QLatin1String("5");
    state.acceptingJobs = option("printer-is-accepting-jobs") != QLatin1String("false");
    state.reasons = option("printer-state-reasons");
    cupsFreeDests(1, dest);
    state.problem = describeProblem(m_name, state);
    return state;
}

QString CupsQueue::describeProblem(const QString& name, const State& state)
{
    const QString printer = QStringLiteral("The ticket printer %1 ").arg(name);
    if (!state.installed)
        return printer + QStringLiteral("is not installed");
    if (state.stopped)
        return printer + QStringLiteral("is stopped");
    if (!state.acceptingJobs)
        return printer + QStringLiteral("is not accepting jobs");
    for (const QString& reason : state.reasons.split(u',', Qt::SkipEmptyParts)) {
        const QString keyword = reason.trimmed();
        for (const BlockingReason& blocking : kBlockingReasons) {
            const QString known = QString::fromLatin1(blocking.keyword);
            if (keyword == known || keyword.startsWith(known + u'-'))
                return printer + QString::fromLatin1(blocking.words);
        }
    }
    return {};
}

CupsQueue::Submission CupsQueue::submitPdf(const QString& title, const QByteArray& pdf,
                                           const Options& options) const
{
    Submission result;
    const QByteArray name = m_name.toUtf8();
    const QByteArray jobTitle = title.toUtf8();
    int numOptions = 0;
    cups_option_t* cupsOptions = nullptr;
    for (const auto& [key, value] : options)
        numOptions = cupsAddOption(key.constData(), value.constData(), numOptions, &cupsOptions);

    const int jobId = cupsCreateJob(CUPS_HTTP_DEFAULT, name.constData(), jobTitle.constData(),
                                    numOptions, cupsOptions);
    cupsFreeOptions(numOptions, cupsOptions);
    if (jobId == 0) {
        result.error = lastError();
        return result;
    }
    bool sent = cupsStartDocument(CUPS_HTTP_DEFAULT, name.constData(), jobId, "ticket",
                                  CUPS_FORMAT_PDF, 1) == HTTP_STATUS_CONTINUE;
    if (sent) {
        sent = cupsWriteRequestData(CUPS_HTTP_DEFAULT, pdf.constData(),
                                    static_cast<size_t>(pdf.size())) == HTTP_STATUS_CONTINUE;
        // The document must be finished either way, or the connection stays in the request.
        const ipp_status_t finished = cupsFinishDocument(CUPS_HTTP_DEFAULT, name.constData());
        sent = sent && finished <= IPP_STATUS_OK_EVENTS_COMPLETE;
    }
    if (!sent) {
        result.error = lastError();
        cupsCancelJob2(CUPS_HTTP_DEFAULT, name.constData(), jobId, 0);
        return result;
    }
    result.jobId = jobId;
    return result;
}

namespace {

CupsQueue::Job::Stage stageOf(int state)
{
    using Stage = CupsQueue::Job::Stage;
    switch (state) {
    case IPP_JSTATE_PROCESSING:
        return Stage::Printing;
    case IPP_JSTATE_STOPPED:
        return Stage::Stopped;
    case IPP_JSTATE_CANCELED:
        return Stage::Cancelled;
    case IPP_JSTATE_ABORTED:
        return Stage::Aborted;
    case IPP_JSTATE_COMPLETED:
        return Stage::Completed;
    default:
        return Stage::Waiting;
    }
}

void readJobAttribute(ipp_attribute_t* attribute, CupsQueue::Job& job)
{
    const char* name = ippGetName(attribute);
    if (!name)
        return;
    const QByteArray key(name);
    if (key == "job-id") {
        job.id = ippGetInteger(attribute, 0);
    } else if (key == "job-state") {
        job.stage = stageOf(ippGetInteger(attribute, 0));
    } else if (key == "job-name") {
        job.title = QString::fromUtf8(ippGetString(attribute, 0, nullptr));
    } else if (key == "job-printer-state-message") {
        job.message = QString::fromUtf8(ippGetString(attribute, 0, nullptr));
    } else if (key == "job-printer-uri") {
        const QString uri = QString::fromUtf8(ippGetString(attribute, 0, nullptr));
        job.queue = uri.section(u'/', -1);
    } else if (key == "time-at-creation") {
        job.createdAt = ippGetInteger(attribute, 0);
    } else if (key == "number-of-documents") {
        job.documents = ippGetInteger(attribute, 0);
    } else if (key == "job-state-reasons") {
        QStringList reasons;
        for (int i = 0; i < ippGetCount(attribute); ++i)
            reasons.append(QString::fromUtf8(ippGetString(attribute, i, nullptr)));
        job.reasons = reasons.join(u',');
    }
}

} // namespace

CupsQueue::JobList CupsQueue::jobs(const QString& queue)
{
    JobList list;
    char uri[HTTP_MAX_URI];
    const QByteArray resource = queue.isEmpty() ? QByteArray("/") : "/printers/" + queue.toUtf8();
    httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", 0,
                    resource.constData());
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    // Only this user's jobs carry their titles; the print server's are all its own.
    ippAddBoolean(request, IPP_TAG_OPERATION, "my-jobs", 1);
    static const char* const kAttributes[] = {"job-id",
                                              "job-state",
                                              "job-name",
                                              "job-state-reasons",
                                              "job-printer-state-message",
                                              "job-printer-uri",
                                              "time-at-creation",
                                              "number-of-documents"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kAttributes)), nullptr, kAttributes);
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    const ipp_status_t status = cupsLastError();
    if (!response ||
        (status > IPP_STATUS_OK_EVENTS_COMPLETE && status != IPP_STATUS_ERROR_NOT_FOUND)) {
        list.error = lastError();
        if (list.error.isEmpty())
            list.error = QStringLiteral("no answer from the print system");
        ippDelete(response);
        return list;
    }
    Job job;
    for (ipp_attribute_t* attribute = ippFirstAttribute(response); attribute;
         attribute = ippNextAttribute(response)) {
        if (ippGetGroupTag(attribute) == IPP_TAG_JOB) {
            readJobAttribute(attribute, job);
            continue;
        }
        // A separator or another group ends a job.
        if (job.id > 0)
            list.jobs.push_back(job);
        job = Job();
    }
    if (job.id > 0)
        list.jobs.push_back(job);
    ippDelete(response);
    return list;
}

bool CupsQueue::cancelJob(int jobId, QString* error)
{
    // With a job id CUPS names the job by its own URI; the queue name is not needed.
    if (cupsCancelJob2(CUPS_HTTP_DEFAULT, nullptr, jobId, 0) <= IPP_STATUS_OK_EVENTS_COMPLETE)
        return true;
    if (error)
        *error = lastError();
    return false;
}

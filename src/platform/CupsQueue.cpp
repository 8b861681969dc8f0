#include "platform/CupsQueue.h"

#include <QStringList>
#include <cups/cups.h>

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

/*
 * Talks to CUPS about one named queue, m_name, and about job lists. state reads the destination's
 * options, and describeProblem turns them into one sentence or an empty string. submitPdf creates
 * a job, streams the PDF as a single document and cancels the job when any step fails. jobs sends
 * a Get-Jobs request for this user and splits the answer into Job records by attribute group.
 * mediaOffer collects the sizes the queue has ready or supports, under keywords it accepts, plus a
 * custom keyword for the page. chooseMedia then prefers exact, custom, larger and smaller fits in
 * that order, and MediaChoice reports the scale and a description. CUPS sizes are in hundredths of
 * a millimetre, hence the divisions by 100.
 */
#include "platform/CupsQueue.h"

#include <QByteArrayList>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cups/cups.h>
#include <iterator>
#include <memory>

namespace {

// Reasons that stop a ticket printer from printing, by the names CUPS gives them (they may
// carry a "-error", "-warning" or "-report" suffix).
struct BlockingReason
{
    // Matched against each reason either exactly or as a prefix followed by "-", so
    // "media-empty-error" counts as media-empty.
    const char* keyword;
    // Appended to "The ticket printer <name> " to form the problem sentence.
    const char* words;
};
// media-empty and media-needed give the same words. The first reason in the queue's own list that
// matches any entry decides the text.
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
    // The message belongs to the most recent CUPS call, so it must be read right after the call
    // that failed.
    return QString::fromUtf8(cupsLastErrorString());
}

struct DestFree
{
    // These deleters let unique_ptr free CUPS objects with CUPS's own functions on every early
    // return in mediaOffer.
    void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};
struct DestInfoFree
{
    void operator()(cups_dinfo_t* info) const { cupsFreeDestInfo(info); }
};
struct IppFree
{
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using DestPtr = std::unique_ptr<cups_dest_t, DestFree>;
using DestInfoPtr = std::unique_ptr<cups_dinfo_t, DestInfoFree>;
using IppPtr = std::unique_ptr<ipp_t, IppFree>;

int hundredths(double mm)
{
    // Converts millimetres to the hundredths CUPS uses: 62.4 mm becomes 6240.
    return static_cast<int>(std::lround(mm * 100));
}

QString millimetres(double mm)
{
    // One decimal unless the value is whole: 62.0 gives "62" and 101.6 gives "101.6".
    return QString::number(std::round(mm * 10) / 10, 'f', mm == std::round(mm) ? 0 : 1);
}

// Short side first, as media are listed.
QSizeF portrait(const QSizeF& size)
{
    // This makes size comparisons independent of orientation: 106 x 62 becomes 62 x 106.
    return {std::min(size.width(), size.height()), std::max(size.width(), size.height())};
}

// The queue's media-supported keywords as it lists them.
QList<QByteArray> listedMedia(cups_dest_t* dest, cups_dinfo_t* info)
{
    QList<QByteArray> listed;
    // The result is empty when the queue reports no media attribute; null strings are skipped.
    if (ipp_attribute_t* attr = cupsFindDestSupported(CUPS_HTTP_DEFAULT, dest, info, "media"))
        for (int i = 0; i < ippGetCount(attr); ++i)
            if (const char* value = ippGetString(attr, i, nullptr))
                listed.append(QByteArray(value));
    return listed;
}

// The keyword the queue takes for a listed size. CUPS names a size by its media key, which may
// carry a source, a type or "_borderless" after the PWG name ("na_index-4x6_4x6in_borderless"):
// the name itself is its first three parts. A size outside the PWG table is listed as
// "custom_62x106mm_62x106mm", which cupsCheckDestSupported only accepts within a custom range,
// so the queue's own list counts first. Empty when the queue lists no name for the size.
QByteArray supportedKeyword(cups_dest_t* dest, cups_dinfo_t* info, const QList<QByteArray>& listed,
                            const cups_size_t& size)
{
    const QByteArray key(size.media);
    // The full key is tried first, then its first three underscore parts, then the PWG name the
    // standard table gives for the width and length.
    QList<QByteArray> candidates{key, key.split('_').mid(0, 3).join('_')};
    if (const pwg_media_t* standard = pwgMediaForSize(size.width, size.length);
        standard && standard->pwg)
        candidates.append(QByteArray(standard->pwg));
    // A name the queue lists itself is taken before asking CUPS to accept one, for the
    // custom-range reason given above.
    for (const QByteArray& candidate : candidates)
        if (!candidate.isEmpty() && listed.contains(candidate))
            return candidate;
    for (const QByteArray& candidate : candidates)
        if (!candidate.isEmpty() &&
            cupsCheckDestSupported(CUPS_HTTP_DEFAULT, dest, info, "media", candidate.constData()))
            return candidate;
    // An empty keyword makes mediaOffer skip the size.
    return {};
}

} // namespace

CupsQueue::State CupsQueue::state() const
{
    State state;
    const QByteArray name = m_name.toUtf8();
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.constData(), nullptr);
    // An unknown queue keeps the state as constructed except for the problem text, which
    // describeProblem derives from it.
    if (!dest) {
        state.problem = describeProblem(m_name, state);
        return state;
    }
    state.installed = true;
    const auto option = [dest](const char* key) {
        const char* value = cupsGetOption(key, dest->num_options, dest->options);
        return value ? QString::fromUtf8(value) : QString();
    };
    // The value 5 is the IPP printer-state for stopped (3 is idle, 4 is processing).
    state.stopped = option("printer-state") == QLatin1String("5");
    // A missing option counts as accepting; only an explicit "false" blocks the queue.
    state.acceptingJobs = option("printer-is-accepting-jobs") != QLatin1String("false");
    state.reasons = option("printer-state-reasons");
    // The destination is freed before describeProblem runs, because the values are already copied
    // into QStrings and the option lambda is not used again.
    cupsFreeDests(1, dest);
    state.problem = describeProblem(m_name, state);
    return state;
}

QString CupsQueue::describeProblem(const QString& name, const State& state)
{
    // The order of the checks decides which single problem is reported: not installed, then
    // stopped, then not accepting, then the first blocking reason. An empty result means no
    // problem was found.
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
            // The "-" is needed after the keyword, so a reason that merely begins with the same
            // letters does not match.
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
    // cupsAddOption may reallocate the array and returns the new count, which is why the count is
    // reassigned each time.
    for (const auto& [key, value] : options)
        numOptions = cupsAddOption(key.constData(), value.constData(), numOptions, &cupsOptions);

    const int jobId = cupsCreateJob(CUPS_HTTP_DEFAULT, name.constData(), jobTitle.constData(),
                                    numOptions, cupsOptions);
    // The options are only needed to create the job, so they are freed right away, before any
    // early return.
    cupsFreeOptions(numOptions, cupsOptions);
    // Job id 0 means CUPS refused to create the job.
    if (jobId == 0) {
        result.error = lastError();
        return result;
    }
    // The PDF is sent as one document, and the final argument of 1 marks it as the job's last.
    bool sent = cupsStartDocument(CUPS_HTTP_DEFAULT, name.constData(), jobId, "ticket",
                                  CUPS_FORMAT_PDF, 1) == HTTP_STATUS_CONTINUE;
    if (sent) {
        sent = cupsWriteRequestData(CUPS_HTTP_DEFAULT, pdf.constData(),
                                    static_cast<size_t>(pdf.size())) == HTTP_STATUS_CONTINUE;
        // The document must be finished either way, or the connection stays in the request.
        const ipp_status_t finished = cupsFinishDocument(CUPS_HTTP_DEFAULT, name.constData());
        // Any status above the successful range counts as failure, even when the data itself was
        // written.
        sent = sent && finished <= IPP_STATUS_OK_EVENTS_COMPLETE;
    }
    if (!sent) {
        result.error = lastError();
        // The created job is cancelled so a job without a complete document does not stay in the
        // queue.
        cupsCancelJob2(CUPS_HTTP_DEFAULT, name.constData(), jobId, 0);
        return result;
    }
    result.jobId = jobId;
    return result;
}

namespace {

// States not listed here, such as pending and held, count as Waiting.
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
        // Several keywords are joined with commas, the same form as the printer's state reasons.
        job.reasons = reasons.join(u',');
    }
}

} // namespace

CupsQueue::JobList CupsQueue::jobs(const QString& queue)
{
    JobList list;
    char uri[HTTP_MAX_URI];
    // With no queue named, the request goes to "/" and lists the jobs of every queue.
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
    // cupsDoRequest takes ownership of request and frees it; the answer is owned by IppPtr.
    const IppPtr answer(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"));
    ipp_t* response = answer.get();
    // A queue CUPS does not know (removed meanwhile) is said as such: its jobs went with it,
    // which says nothing of whether they printed. No answer proves nothing either.
    const ipp_status_t status = cupsLastError();
    // When no queue is named, not-found is not treated as an error here or in the next check, so
    // whatever answer arrived is read as it is.
    if (status == IPP_STATUS_ERROR_NOT_FOUND && !queue.isEmpty()) {
        list.queueMissing = true;
        return list;
    }
    if (!response ||
        (status > IPP_STATUS_OK_EVENTS_COMPLETE && status != IPP_STATUS_ERROR_NOT_FOUND)) {
        list.error = lastError();
        // A fallback text ensures a failure never reports an empty error.
        if (list.error.isEmpty())
            list.error = QStringLiteral("no answer from the print system");
        return list;
    }
    // Attributes of one job arrive together in the job group. job gathers them until a separator
    // or another group comes, and a record without an id is dropped.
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
    // The last job has no separator after it, so it is added here.
    if (job.id > 0)
        list.jobs.push_back(job);
    return list;
}

bool CupsQueue::cancelJob(int jobId, QString* error)
{
    // With a job id CUPS names the job by its own URI; the queue name is not needed.
    if (cupsCancelJob2(CUPS_HTTP_DEFAULT, nullptr, jobId, 0) <= IPP_STATUS_OK_EVENTS_COMPLETE)
        return true;
    // error is optional; a null pointer only skips the message.
    if (error)
        *error = lastError();
    return false;
}

CupsQueue::MediaOffer CupsQueue::mediaOffer(const QSizeF& pageMm) const
{
    MediaOffer offer;
    const QByteArray name = m_name.toUtf8();
    const DestPtr dest(cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.constData(), nullptr));
    // An unknown queue, or one with no destination info, gives an empty offer.
    if (!dest)
        return offer;
    const DestInfoPtr info(cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest.get()));
    if (!info)
        return offer;

    const QList<QByteArray> listed = listedMedia(dest.get(), info.get());
    // Ready sizes are scanned first, so a size that is both loaded and supported is recorded as
    // ready; the later duplicate only widens its margin.
    for (const unsigned flags :
         {unsigned(CUPS_MEDIA_FLAGS_READY), unsigned(CUPS_MEDIA_FLAGS_DEFAULT)}) {
        const int count = cupsGetDestMediaCount(CUPS_HTTP_DEFAULT, dest.get(), info.get(), flags);
        for (int i = 0; i < count; ++i) {
            cups_size_t size;
            if (!cupsGetDestMediaByIndex(CUPS_HTTP_DEFAULT, dest.get(), info.get(), i, flags,
                                         &size))
                continue;
            const QByteArray keyword = supportedKeyword(dest.get(), info.get(), listed, size);
            // A size is skipped when it has no keyword the queue accepts or has a zero dimension.
            if (keyword.isEmpty() || size.width <= 0 || size.length <= 0)
                continue;
            // The largest of the four margins, never negative, is applied to every side.
            const int margin = std::max({size.left, size.right, size.top, size.bottom, 0});
            // A size listed twice (with and without borders, ready and supported) counts once,
            // with its widest margins, so a ticket is never fitted into more than can print.
            const auto same = std::find_if(offer.media.begin(), offer.media.end(),
                                           [&](const Media& m) { return m.keyword == keyword; });
            if (same != offer.media.end()) {
                same->margin = std::max(same->margin, margin);
                continue;
            }
            offer.media.push_back({keyword, size.width, size.length, margin,
                                   flags == unsigned(CUPS_MEDIA_FLAGS_READY)});
        }
    }

    // The custom keyword is built from the page, short side first and in hundredths, and is kept
    // only when the queue accepts it.
    const QSizeF page = portrait(pageMm);
    char custom[128];
    if (!page.isEmpty() &&
        pwgFormatSizeName(custom, sizeof custom, "custom", nullptr, hundredths(page.width()),
                          hundredths(page.height()), nullptr) &&
        cupsCheckDestSupported(CUPS_HTTP_DEFAULT, dest.get(), info.get(), "media", custom))
        offer.customKeyword = QByteArray(custom);
    return offer;
}

CupsQueue::MediaChoice CupsQueue::chooseMedia(const QSizeF& pageMm, const MediaOffer& offer)
{
    MediaChoice choice;
    choice.pageMm = pageMm;
    const QSizeF page = portrait(pageMm);
    // An empty page returns the choice with only pageMm set; the same happens below when the offer
    // lists no media.
    if (page.isEmpty())
        return choice;
    const auto take = [&](const Media& media, MediaChoice::Fit fit) {
        choice.fit = fit;
        choice.keyword = media.keyword;
        choice.paperMm = QSizeF(media.width / 100.0, media.length / 100.0);
        choice.marginMm = media.margin / 100.0;
        return choice;
    };
    const auto sizeOf = [](const Media& m) {
        return portrait(QSizeF(m.width / 100.0, m.length / 100.0));
    };

    // A listed size that is the page, give or take the tolerance: the closest, loaded first.
    const Media* exact = nullptr;
    double exactDistance = 0;
    for (const Media& media : offer.media) {
        const QSizeF paper = sizeOf(media);
        const double dw = std::abs(paper.width() - page.width());
        const double dl = std::abs(paper.height() - page.height());
        if (dw > kMediaToleranceMm || dl > kMediaToleranceMm)
            continue;
        // A ready size subtracts 2t+1, where t is the tolerance. This puts every ready size in
        // [-(2t+1), -1] and every other size in [0, 2t], so any loaded size beats any unloaded
        // one, and within each group the closer one wins.
        const double distance = dw + dl - (media.ready ? 2 * kMediaToleranceMm + 1 : 0);
        if (!exact || distance < exactDistance) {
            exact = &media;
            exactDistance = distance;
        }
    }
    if (exact)
        return take(*exact, MediaChoice::Fit::Exact);

    // A custom size is preferred over a larger listed one because it is the page itself. The paper
    // is set to the page, and the margin is left as constructed.
    if (!offer.customKeyword.isEmpty()) {
        choice.fit = MediaChoice::Fit::Custom;
        choice.keyword = offer.customKeyword;
        choice.paperMm = page;
        return choice;
    }

    // The smallest listed size that holds the page, loaded sizes first.
    const Media* holding = nullptr;
    for (const Media& media : offer.media) {
        const QSizeF paper = sizeOf(media);
        if (paper.width() < page.width() || paper.height() < page.height())
            continue;
        const double area = paper.width() * paper.height();
        // Comparing the bools puts a ready size above an unready one; within the same readiness
        // the smaller area wins, and on equal area the first found stays.
        if (!holding || media.ready > holding->ready ||
            (media.ready == holding->ready &&
             area < sizeOf(*holding).width() * sizeOf(*holding).height()))
            holding = &media;
    }
    if (holding)
        return take(*holding, MediaChoice::Fit::Larger);

    // None holds it: the one that shrinks it least.
    const Media* least = nullptr;
    double leastScale = 0;
    for (const Media& media : offer.media) {
        // A trial choice is used only to run scale() on each size as a Smaller fit.
        MediaChoice trial;
        trial.fit = MediaChoice::Fit::Smaller;
        trial.pageMm = pageMm;
        trial.paperMm = sizeOf(media);
        trial.marginMm = media.margin / 100.0;
        const double scale = trial.scale();
        // The size with the largest scale shrinks the page least; readiness breaks an exact tie.
        if (!least || scale > leastScale || (scale == leastScale && media.ready > least->ready)) {
            least = &media;
            leastScale = scale;
        }
    }
    if (least)
        return take(*least, MediaChoice::Fit::Smaller);
    return choice;
}

double CupsQueue::MediaChoice::scale() const
{
    // The page prints at full size, scale 1, whenever scaled() is false.
    if (!scaled())
        return 1;
    const QSizeF page = portrait(pageMm);
    const QSizeF paper = portrait(paperMm);
    // The printable area is the paper minus the margin on both sides. For paper 62 x 106 with a 1
    // mm margin that is 60 x 104; a page of 80 x 120 then gets min(0.75, 0.867), which is 0.75.
    const double width = paper.width() - 2 * marginMm;
    const double length = paper.height() - 2 * marginMm;
    // A degenerate page or area returns 1 rather than dividing by zero or giving a negative scale.
    if (page.isEmpty() || width <= 0 || length <= 0)
        return 1;
    return std::min(width / page.width(), length / page.height());
}

QString CupsQueue::MediaChoice::describe() const
{
    if (fit == Fit::Unlisted)
        return {};
    const QSizeF paper = portrait(paperMm);
    const QSizeF page = portrait(pageMm);
    // The paper is shown short side first, while the page keeps its own orientation.
    QString text = QStringLiteral("%1 (%2 x %3 mm) for the template's %4 x %5 mm page")
                       .arg(QString::fromLatin1(keyword), millimetres(paper.width()),
                            millimetres(paper.height()), millimetres(pageMm.width()),
                            millimetres(pageMm.height()));
    switch (fit) {
    case Fit::Exact:
        // The tolerance note appears only when a side differs by 0.05 mm or more, which is when
        // the one-decimal figures would show a difference.
        if (std::abs(paper.width() - page.width()) >= 0.05 ||
            std::abs(paper.height() - page.height()) >= 0.05)
            text += QStringLiteral(", within %1 mm").arg(millimetres(kMediaToleranceMm));
        break;
    case Fit::Custom:
        text += QStringLiteral(", a custom size the printer takes");
        break;
    case Fit::Larger:
        // The scale is shown as a rounded percent: 0.75 gives "75 %".
        text += QStringLiteral(", scaled to fit (%1 %)").arg(std::lround(scale() * 100));
        break;
    case Fit::Smaller:
        text += QStringLiteral(", scaled down to fit (%1 %): the printer offers no size that "
                               "holds the page")
                    .arg(std::lround(scale() * 100));
        break;
    case Fit::Unlisted:
        break;
    }
    return text;
}

QString CupsQueue::spooledAs(int cupsJob, const QString& queue)
{
    // For example "CUPS job 42 on Tickets".
    return QStringLiteral("CUPS job %1 on %2").arg(cupsJob).arg(queue);
}

QString CupsQueue::Job::failureReason(const QString& onQueue) const
{
    // Any stage other than Cancelled or Aborted is described as stopped.
    const QString how = stage == Stage::Cancelled ? QStringLiteral("cancelled")
                        : stage == Stage::Aborted ? QStringLiteral("aborted")
                                                  : QStringLiteral("stopped");
    QString reason = QStringLiteral("%1 was %2").arg(spooledAs(id, onQueue), how);
    QStringList details;
    // "none" is the IPP keyword for no reason, so it is left out of the details.
    if (!reasons.isEmpty() && reasons != QStringLiteral("none"))
        details.append(reasons);
    if (!message.isEmpty())
        details.append(message);
    // The details follow after a colon, with state reasons first and then the printer message,
    // separated by semicolons.
    if (!details.isEmpty())
        reason += QStringLiteral(": ") + details.join(QStringLiteral("; "));
    return reason;
}

// Peak memory and time of reading the largest poll reply the program accepts (16 MiB), as a
// poll does: the reply text parsed, then every job loaded into the job tables. Each shape runs
// in a child process of its own so that one shape's peak does not hide the next one's; the
// figure is the growth of the peak resident size over what the child held before parsing
// (the reply text itself).
//   bench_reply_memory            all shapes
//   bench_reply_memory tickets    one shape
#include "ReplyFixture.h"
#include "app/JsonValue.h"
#include "tickets/JobTables.h"
#include "tickets/ReplyLoader.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr qsizetype kReplyLimit = 16 * 1024 * 1024;

// Bookings as the service sends them, as many as fit under the limit.
QByteArray ticketsReply()
{
    QByteArray json = R"({"job":[)";
    for (int j = 1;; ++j) {
        const QByteArray job = bench::jobObject(j);
        if (json.size() + job.size() + 3 > kReplyLimit)
            break;
        json += (j > 1 ? "," : "") + job;
    }
    return json + "]}";
}

// The most values a reply of the limit can hold: one short number every two bytes.
QByteArray denseNumbersReply()
{
    QByteArray json = R"({"job":[],"n":[0)";
    json.reserve(kReplyLimit);
    while (json.size() + 4 < kReplyLimit)
        json += ",0";
    return json + "]}";
}

// The most members: one short key and empty text every eight bytes.
QByteArray denseMembersReply()
{
    QByteArray json = R"({"job":[],"m":{"a":"")";
    json.reserve(kReplyLimit);
    while (json.size() + 10 < kReplyLimit)
        json += R"(,"a":"")";
    return json + "}}";
}

long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int runShape(const std::string& shape)
{
    QByteArray json;
    if (shape == "tickets")
        json = ticketsReply();
    else if (shape == "numbers")
        json = denseNumbersReply();
    else if (shape == "members")
        json = denseMembersReply();
    else
        return 2;
    // The poll holds the reply as decoded text.
    const QString text = QString::fromUtf8(json);
    json = QByteArray();
    const long before = peakKiB();

    const auto start = std::chrono::steady_clock::now();
    const JsonValue reply = JsonValue::parse(text);
    const double parseSeconds = secondsSince(start);
    const long afterParse = peakKiB();

    double loadSeconds = 0;
    qsizetype rows = 0;
    if (shape == "tickets") {
        ReplySettings settings;
        settings.templateFile = QStringLiteral("standard.fr3");
        settings.includeAddress = true;
        JobTables tables;
        JobTablesUse use(tables);
        const auto loadStart = std::chrono::steady_clock::now();
        ReplyLoader::loadPrintJobs(reply, settings, tables);
        loadSeconds = secondsSince(loadStart);
        rows = tables.cdsTicket.rowCount();
    }
    const long afterLoad = peakKiB();

    std::printf("%-8s %6.1f MiB  parse %7.3f s  peak +%7.1f MiB   load %7.3f s (%lld ticket "
                "rows)  peak +%7.1f MiB\n",
                shape.c_str(), double(text.size()) / (1024 * 1024), parseSeconds,
                double(afterParse - before) / 1024, loadSeconds, static_cast<long long>(rows),
                double(afterLoad - before) / 1024);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1)
        return runShape(argv[1]);
    std::printf("16 MiB poll reply: time and growth of peak resident memory over the reply text\n");
    std::fflush(stdout);
    int failed = 0;
    for (const char* shape : {"tickets", "numbers", "members"}) {
        const pid_t child = fork();
        if (child == 0)
            _exit(runShape(shape));
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::printf("%-8s failed\n", shape);
            failed = 1;
        }
    }
    return failed;
}

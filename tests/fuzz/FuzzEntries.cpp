/*
 * Holds fuzzing entry points, each taking one raw input and driving one parser or formatter of the
 * program with it: ticket templates loaded, laid out and drawn, expressions and display formats,
 * service replies read job by job and whole, settings files, and the text cipher. Inputs the code
 * rightly refuses end in the caught exception types. A broken promise, such as a drawn page
 * without an image or a written key reading back otherwise, aborts through broken so the fuzzer
 * keeps that input. setUpFuzzing must run before the entries that draw or load pictures, since
 * they need a QGuiApplication. A scratch folder shared for the whole process holds the template
 * folder and the settings file.
 */
#include "FuzzEntries.h"

#include "app/Cipher.h"
#include "app/IniFile.h"
#include "app/JsonValue.h"
#include "report/Report.h"
#include "report/ReportError.h"
#include "report/ReportRenderer.h"
#include "report/layout/Expression.h"
#include "report/layout/ReportFormat.h"
#include "tickets/JobTables.h"
#include "tickets/ReplyLoader.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

namespace {

// A broken promise of the code under test (not a refused input): stop like a crash, so the
// fuzzer keeps the input.
[[noreturn]] void broken(const char* what, const QString& detail)
{
    std::fprintf(stderr, "broken: %s: %s\n", what, detail.toLocal8Bit().constData());
    std::abort();
}

QString text(QByteArrayView input)
{
    return QString::fromUtf8(input);
}

QTemporaryDir& scratch()
{
    // Made once and kept until the process ends, so every entry writes under the same folder.
    static QTemporaryDir dir;
    return dir;
}

// Sample values of every kind a dataset gives.
class SampleScope final : public ExpressionScope
{
public:
    QVariant fieldValue(const QString&, const QString& field) override
    {
        // The field name's length picks the kind of value: "name" has 4 characters and gives a
        // date and time, while a length of 6 or 13 throws as an unknown field.
        switch (field.size() % 7) {
        case 0:
            return QStringLiteral("Ann Smith");
        case 1:
            // The most negative qint64, written as max minus one because that value has no literal
            // of its own.
            return qint64(-9223372036854775807LL - 1);
        case 2:
            return 1234.5;
        case 3:
            return true;
        case 4:
            return QDateTime(QDate(2025, 6, 14), QTime(14, 5));
        case 5:
            return QVariant();
        default:
            throw ExpressionError(QStringLiteral("no field %1").arg(field));
        }
    }
    bool nameValue(const QString& name, QVariant& value) override
    {
        // Only "Page", in any case, is known, and it is always 1; any other name reports not
        // found.
        if (name.compare(QLatin1String("Page"), Qt::CaseInsensitive) == 0) {
            value = qint64(1);
            return true;
        }
        return false;
    }
    QVariant aggregateValue(const ExpressionNode&) override { return 0.0; }
};

} // namespace

void setUpFuzzing()
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The application is made only once per process; the offscreen platform set just before lets
    // it run without a display, and argc and argv are static because they must outlive it.
    if (!qGuiApp) {
        static int argc = 1;
        static char name[] = "fuzz";
        static char* argv[] = {name, nullptr};
        static QGuiApplication app(argc, argv);
    }
}

// The folder a fuzzed template is loaded from: a parent template to inherit from and a
// picture to link, so inheritance and file links are fuzzed too.
const QString& templateFolder()
{
    // Runs once, on the first call: the parent template and the 3×3 logo are written a single
    // time. If base.fr3 cannot be opened, the path is still returned, just without it.
    static const QString folder = [] {
        const QString path = scratch().filePath(QStringLiteral("templates"));
        QDir().mkpath(path);
        QFile base(path + QStringLiteral("/base.fr3"));
        if (base.open(QIODevice::WriteOnly))
            base.write(
                "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>\n"
                "<TfrxReport><Variables><item Name=\"Shop\" Value=\"'Base'\"/></Variables>"
                "<TfrxDataPage Name=\"Data\"/><TfrxReportPage Name=\"Page1\" PaperWidth=\"80\" "
                "PaperHeight=\"60\"><TfrxReportTitle Name=\"Title\" Height=\"40\" Top=\"10\" "
                "Width=\"300\"><TfrxMemoView Name=\"mmoShop\" Width=\"200\" Height=\"20\" "
                "Text=\"[Shop]\"/><TfrxPictureView Name=\"picLogo\" Left=\"200\" Width=\"20\" "
                "Height=\"20\" FileLink=\"logo.png\"/></TfrxReportTitle><TfrxMasterData "
                "Name=\"md\" Height=\"20\" Top=\"60\" Width=\"300\" DataSetName=\"ticket\">"
                "<TfrxMemoView Name=\"mmoRow\" Width=\"200\" Height=\"20\" "
                "Text=\"[ticket.&#34;name&#34;]\"/></TfrxMasterData></TfrxReportPage></"
                "TfrxReport>");
        QImage logo(3, 3, QImage::Format_RGB32);
        logo.fill(Qt::blue);
        logo.save(path + QStringLiteral("/logo.png"), "PNG");
        return path;
    }();
    return folder;
}

void fuzzTemplateLoader(QByteArrayView input)
{
    Report report;
    // Log messages are thrown away so that only crashes and aborts come out.
    report.setLogSink([](const QString&) {});
    report.setPreviewUnboundBands(true);
    try {
        report.loadFromData(input.toByteArray(), QStringLiteral("fuzz.fr3"), templateFolder());
        report.prepareReport();
    } catch (const ReportError&) {
        return;
    }
    // The first pages drawn at a low resolution: the renderer reads everything laid out.
    int drawn = 0;
    for (const PreparedPage& page : report.preparedPages()) {
        // At most the first two pages are drawn: the third page makes drawn 3 and ends the loop.
        if (++drawn > 2)
            break;
        const QImage image = renderPageImage(page, 8);
        if (image.isNull())
            broken("renderPageImage", page.pageName);
    }
}

void fuzzExpression(QByteArrayView input)
{
    const QString expression = text(input);
    ExpressionEngine engine;
    SampleScope scope;
    try {
        // The result is not used; an ExpressionError is a refusal, and any other exception is left
        // to escape.
        engine.evaluate(expression, scope);
    } catch (const ExpressionError&) {
    }
    // The same text as each kind of display format, over values of each kind.
    const QVariant values[] = {QVariant(0.0),
                               QVariant(-1234.5678),
                               QVariant(1e300),
                               QVariant(qint64(42)),
                               QVariant(QDateTime(QDate(2025, 6, 14), QTime(9, 5, 7))),
                               QVariant(QStringLiteral("text")),
                               QVariant(true)};
    // The fuzzed text also serves as the format string: 4 kinds × 7 values gives 28 formatDisplay
    // calls for each input.
    for (const FormatKind kind :
         {FormatKind::Numeric, FormatKind::DateTime, FormatKind::Boolean, FormatKind::Text}) {
        DisplayFormat format;
        format.kind = kind;
        format.formatStr = expression;
        for (const QVariant& value : values)
            formatDisplay(value, format);
    }
}

void fuzzReplyLoader(QByteArrayView input)
{
    // The poll reads a reply booking by booking: a bad booking becomes unusable, the others are
    // loaded one at a time, as the loop prints them.
    try {
        // A bad item in the "job" array is kept apart rather than failing the whole parse, so the
        // good jobs are still reached.
        const JsonValue isolated = JsonValue::parseIsolatingItems(
            QString::fromUtf8(input.data(), input.size()), QStringLiteral("job"));
        const JsonValue* jobs =
            isolated.isObject() ? isolated.member(QStringLiteral("job")) : nullptr;
        if (jobs && jobs->isArray()) {
            JobTables tables;
            qsizetype position = 0;
            for (const JsonValue& job : jobs->items()) {
                if (job.isObject()) {
                    try {
                        // Made anew for each job and ended with its try block, even when loadJob
                        // throws; catching std::exception lets one failing job leave the rest to
                        // load.
                        const JobTablesUse use(tables);
                        ReplyLoader::loadJob(job, position, ReplySettings{}, tables);
                    } catch (const std::exception&) {
                    }
                }
                // Counted for every item, objects or not, so each job keeps its position in the
                // array.
                ++position;
            }
        }
    } catch (const JsonError&) {
    }

    JsonValue reply;
    try {
        // The second pass reads the whole reply strictly; input that is not valid JSON ends the
        // entry here.
        reply = JsonValue::parse(input);
    } catch (const JsonError&) {
        return;
    }
    JobTables tables;
    try {
        // Only run for a crash; the list it builds is not used, and the tables filled by
        // loadPrintJobs are fresh, not those of the first pass.
        ReplyLoader::buildJobList(reply);
    } catch (const std::exception&) {
    }
    try {
        const JobTablesUse use(tables);
        ReplyLoader::loadPrintJobs(reply, ReplySettings{}, tables);
    } catch (const std::exception&) {
    }
}

void fuzzIniReader(QByteArrayView input)
{
    const QString path = scratch().filePath(QStringLiteral("settings.ini"));
    {
        QFile file(path);
        // Truncate keeps no bytes of a longer earlier input; the file closes at the end of the
        // block, before IniFile reads it.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            broken("cannot write", path);
        file.write(input.data(), input.size());
    }
    IniFile ini(path);
    // 4 sections × 4 keys, the empty name included, is 16 lookups, each of which must stay within
    // kMaxValueLength.
    for (const char* section : {"settings", "Settings", "update", ""})
        for (const char* key : {"printer", "printerGUID", "templateFile", ""}) {
            const QString value =
                ini.readString(QLatin1String(section), QLatin1String(key), QStringLiteral("-"));
            if (value.size() > IniFile::kMaxValueLength)
                broken("value longer than the limit", QString::number(value.size()));
            ini.hasKey(QLatin1String(section), QLatin1String(key));
        }
    // A written key reads back as written, whatever the file held around it.
    const QString value = QStringLiteral("written value");
    // The key is written into whatever the fuzzed file held, then read back from the same IniFile.
    ini.writeString(QStringLiteral("settings"), QStringLiteral("fuzzKey"), value);
    const QString read = ini.readString(QStringLiteral("settings"), QStringLiteral("fuzzKey"));
    if (read != value)
        broken("a written key reads back otherwise", read);
}

void fuzzIdentifierText(QByteArrayView input)
{
    // The first byte says how much of the rest is the key.
    if (input.isEmpty())
        return;
    // Only the low six bits count, capped by what follows: a first byte of 0x45 asks for 5 key
    // bytes, and with just 2 bytes after it the key takes those 2 and rest is empty.
    const qsizetype keyBytes = std::min<qsizetype>(input[0] & 0x3F, input.size() - 1);
    const QString key = text(input.sliced(1, keyBytes));
    const QString rest = text(input.sliced(1 + keyBytes));
    // A key with no characters is not tried.
    if (key.isEmpty())
        return;
    // First decrypts the bytes as they come, result ignored, then checks that an encrypt and
    // decrypt round trip gives back the same text.
    decryptText(rest, key);
    const QString identifier = encryptText(rest, key);
    const QString back = decryptText(identifier, key);
    if (back != rest)
        broken("decrypting encrypted text gives other text", identifier);
}

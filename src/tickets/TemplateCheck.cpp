#include "tickets/TemplateCheck.h"

#include "report/Report.h"
#include "report/ReportError.h"

#include <QFileInfo>
#include <exception>

namespace {

// Notes on a template that loads (parts the engine skips) are the printing report's to log,
// once; the check keeps quiet about them.
void keepQuiet(Report& report)
{
    report.setLogSink([](const QString&) {});
}

} // namespace

QString templateFileProblem(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return QStringLiteral("Template %1: it is not a file").arg(QFileInfo(path).fileName());
    try {
        Report report;
        keepQuiet(report);
        report.loadFromFile(path);
        return QString();
    } catch (const ReportError& error) {
        return error.message();
    } catch (const std::exception& error) {
        return QStringLiteral("Template %1: %2")
            .arg(QFileInfo(path).fileName(), QString::fromLocal8Bit(error.what()));
    }
}

void checkTemplateData(const QByteArray& bytes, const QString& fileName, const QString& folder)
{
    Report report;
    keepQuiet(report);
    report.loadFromData(bytes, fileName, folder);
}

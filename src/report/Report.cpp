/*
 * Holds one loaded template and turns it into printed or exported output. Loading fills pages,
 * dataset declarations, variables and print options from the template bytes. prepareReport lays
 * them out over the bound datasets into self-contained prepared pages, using an expression engine
 * that is kept between jobs. Every output path (print, printTo, printablePdf, exportPdf,
 * exportPng) draws only those prepared pages, so prepareReport must run first. Dataset bindings,
 * the log sink, the dialog handler and the set of logged messages outlive each template.
 */
#include "report/Report.h"

#include "report/ReportDataset.h"
#include "report/ReportError.h"
#include "report/ReportRenderer.h"
#include "report/layout/Expression.h"
#include "report/layout/ReportLayout.h"
#include "report/template/TemplateLoader.h"
#include "report/template/TemplateText.h"

#include <QBuffer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>
#include <algorithm>

namespace {

// Once the engine holds more distinct parsed texts than this, prepareReport replaces it with an
// empty one.
constexpr int kMaxCachedExpressions = 20000;
// When the remembered set reaches this size it is emptied, so older messages may be logged again.
constexpr qsizetype kMaxRememberedMessages = 5000;

// The printer page for a prepared page: sizes in the file are already as oriented.
QPageLayout pageLayoutFor(const PreparedPage& page)
{
    // Gives the page size short side first and lets the orientation turn it: a 297 × 210 page
    // becomes 210 × 297 in landscape. ExactMatch keeps the template's size instead of snapping it
    // to a nearby standard size.
    const double shortSide = std::min(page.paperWidth, page.paperHeight);
    const double longSide = std::max(page.paperWidth, page.paperHeight);
    const bool landscape = page.paperWidth > page.paperHeight;
    const QPageSize size(QSizeF(shortSide, longSide), QPageSize::Millimeter, QString(),
                         QPageSize::ExactMatch);
    return QPageLayout(size, landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                       QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

// The paper for a page, turned as the page is.
QSizeF orientedPaper(const PreparedPage& page, const Report::Paper& paper)
{
    // Paper given as 210 × 297 for a page 297 mm wide comes back as 297 × 210.
    const double shortSide = std::min(paper.paperMm.width(), paper.paperMm.height());
    const double longSide = std::max(paper.paperMm.width(), paper.paperMm.height());
    return page.paperWidth > page.paperHeight ? QSizeF(longSide, shortSide)
                                              : QSizeF(shortSide, longSide);
}

bool textMentionsTotalPages(const ReportObject& object)
{
    // Any object text containing the word, in any case, causes the second layout pass.
    return object.text.contains(QLatin1String("totalpages"), Qt::CaseInsensitive);
}

} // namespace

Report::Report() : m_expressions(std::make_unique<ExpressionEngine>()) {}

Report::~Report() = default;

// Dataset bindings, the preview switch, the log sink, the dialog handler, the logged messages and
// the expression cache are left as they are.
void Report::clear()
{
    m_pages.clear();
    m_datasetDecls.clear();
    m_variables.clear();
    m_printOptions = PrintOptions();
    m_templateName.clear();
    m_templateFolder = TemplateFolder();
    m_parentTemplates.clear();
    m_prepared.clear();
}

void Report::loadFromFile(const QString& path)
{
    // The name is set only after the existence check, so an absent file leaves the report with no
    // name as well as no pages.
    clear();
    const QFileInfo info(path);
    if (!info.exists())
        return;
    m_templateName = info.fileName();
    if (!info.isFile())
        throw ReportError(QStringLiteral("Template %1: it is not a file").arg(path));
    if (info.size() > kMaxTemplateBytes)
        throw ReportError(QStringLiteral("Template %1: the file is larger than %2 MB")
                              .arg(info.fileName())
                              .arg(kMaxTemplateBytes / (1024 * 1024)));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ReportError(QStringLiteral("Template %1: the file cannot be read (%2)")
                              .arg(info.fileName(), file.errorString()));
    // Reads at most one byte beyond the limit, even if the file has grown since its size was
    // checked.
    load(file.read(kMaxTemplateBytes + 1), info.fileName(), info.absolutePath());
}

void Report::loadFromData(const QByteArray& bytes, const QString& templateName,
                          const QString& folder)
{
    clear();
    load(bytes, templateName, folder);
}

void Report::load(const QByteArray& bytes, const QString& templateName, const QString& folder)
{
    m_templateName = templateName;
    const TemplateFolder templateFolder(folder);
    // loadTemplate may throw; the members are assigned only after it returns, and the callers have
    // already cleared, so a failed load leaves no half-loaded template.
    LoadedTemplate loaded = loadTemplate(bytes, templateName, templateFolder,
                                         [this](const QString& message) { logOnce(message); });
    m_pages = std::move(loaded.pages);
    m_datasetDecls = std::move(loaded.datasets);
    m_variables = std::move(loaded.variables);
    m_printOptions = loaded.printOptions;
    m_parentTemplates = loaded.parents;
    m_templateFolder = templateFolder;
}

ReportPage& Report::page(int index)
{
    // The message names the template, or "(none loaded)" when there is none.
    if (index < 0 || index >= pageCount())
        throw ReportError(
            QStringLiteral("Template %1: there is no report page %2")
                .arg(m_templateName.isEmpty() ? QStringLiteral("(none loaded)") : m_templateName)
                .arg(index));
    return *m_pages[static_cast<std::size_t>(index)];
}

const ReportPage& Report::page(int index) const
{
    // Reuses the non-const lookup so the bounds check and its error exist once.
    return const_cast<Report*>(this)->page(index);
}

ReportObject* Report::findObject(const QString& name) const
{
    if (name.isEmpty())
        return nullptr;
    // Pages are searched in order and, on each page, its own objects before its bands' objects;
    // the first match wins.
    for (const auto& page : m_pages) {
        for (const auto& object : page->objects)
            if (object->name.compare(name, Qt::CaseInsensitive) == 0)
                return object.get();
        for (const auto& band : page->bands)
            for (const auto& object : band->objects)
                if (object->name.compare(name, Qt::CaseInsensitive) == 0)
                    return object.get();
    }
    return nullptr;
}

ReportComponent* Report::findComponent(const QString& name) const
{
    // An object wins over a page or band of the same name.
    if (ReportObject* object = findObject(name))
        return object;
    for (const auto& page : m_pages) {
        if (page->name.compare(name, Qt::CaseInsensitive) == 0)
            return page.get();
        for (const auto& band : page->bands)
            if (band->name.compare(name, Qt::CaseInsensitive) == 0)
                return band.get();
    }
    return nullptr;
}

void Report::setDataset(const QString& name, ReportDataset* dataset)
{
    // Keys are lower-cased so lookups ignore case; a second binding under the same name replaces
    // the first.
    if (dataset)
        m_datasets.insert(name.toLower(), dataset);
    else
        m_datasets.remove(name.toLower());
}

ReportDataset* Report::dataset(const QString& name) const
{
    return m_datasets.value(name.toLower(), nullptr);
}

void Report::setVariable(const QString& name, const QString& expression)
{
    // A match keeps the variable's existing name and casing and changes only its value; a new
    // variable gets an empty middle field.
    for (ReportVariable& variable : m_variables)
        if (variable.name.compare(name, Qt::CaseInsensitive) == 0) {
            variable.value = expression;
            return;
        }
    m_variables.push_back({name, QString(), expression});
}

void Report::setLogSink(LogSink sink)
{
    m_logSink = std::move(sink);
}

void Report::setPrintDialogHandler(PrintDialogHandler handler)
{
    m_printDialogHandler = std::move(handler);
}

void Report::log(const QString& message) const
{
    if (m_logSink)
        m_logSink(message);
    else
        qInfo().noquote() << message;
}

void Report::logOnce(const QString& message) const
{
    // Messages name their template, so a template reloaded for every job reports each of its
    // problems once, not once per job.
    if (m_logged.contains(message))
        return;
    // Emptied rather than trimmed when full, so memory stays bounded.
    if (m_logged.size() >= kMaxRememberedMessages)
        m_logged.clear();
    m_logged.insert(message);
    log(message);
}

void Report::prepareReport()
{
    // The layout needs a running QGuiApplication, so the check comes before any state changes.
    if (!qGuiApp)
        throw ReportError(QStringLiteral("The report engine needs a running QGuiApplication"));
    // Cleared first, so a layout that throws leaves no pages from the previous run.
    m_prepared.clear();
    if (m_expressions->size() > kMaxCachedExpressions)
        m_expressions = std::make_unique<ExpressionEngine>();
    bool needsTotal = false;
    for (const auto& page : m_pages) {
        for (const auto& object : page->objects)
            needsTotal = needsTotal || textMentionsTotalPages(*object);
        for (const auto& band : page->bands)
            for (const auto& object : band->objects)
                needsTotal = needsTotal || textMentionsTotalPages(*object);
    }
    const LayoutContext context{
        .pages = m_pages,
        .declaredDatasets = m_datasetDecls,
        .variables = m_variables,
        .templateName = m_templateName,
        .templateFolder = m_templateFolder,
        .previewUnboundBands = m_previewUnboundBands,
        .resolveDataset = [this](const QString& name) { return resolveDataset(name); },
        .logOnce = [this](const QString& message) { logOnce(message); },
    };
    // The first pass runs with a page total of zero, which is enough when no text mentions the
    // total.
    std::vector<PreparedPage> pages = ReportLayout(context, *m_expressions, 0).run();
    if (needsTotal && !pages.empty()) {
        const int total = static_cast<int>(pages.size());
        // The second pass uses the page count of the first: if it produced 3 pages, every page is
        // laid out again with a total of 3.
        pages = ReportLayout(context, *m_expressions, total).run();
    }
    m_prepared = std::move(pages);
}

ReportDataset* Report::resolveDataset(const QString& name) const
{
    if (name.isEmpty())
        return nullptr;
    // A direct binding wins; only then are the declarations tried.
    if (ReportDataset* found = dataset(name))
        return found;
    // A band may name the designer's component instead of the alias.
    for (const ReportDatasetDecl& decl : m_datasetDecls) {
        // A declaration matches by either of its names, and the binding under its alias is tried
        // before the one under its component name.
        if (decl.dataSet.compare(name, Qt::CaseInsensitive) == 0 ||
            decl.dataSetName.compare(name, Qt::CaseInsensitive) == 0) {
            if (ReportDataset* found = dataset(decl.dataSetName))
                return found;
            if (ReportDataset* found = dataset(decl.dataSet))
                return found;
        }
    }
    return nullptr;
}

QStringList Report::bandsWithoutData() const
{
    QStringList found;
    for (const auto& page : m_pages) {
        // The data page and hidden pages never print, so their bands are not reported.
        if (page->isDataPage || !page->visible)
            continue;
        for (const auto& band : page->bands) {
            if (band->kind == BandKind::Data && band->visible && !band->dataSetName.isEmpty() &&
                !resolveDataset(band->dataSetName))
                found.append(QStringLiteral("%1 (%2)").arg(band->name, band->dataSetName));
        }
    }
    return found;
}

void Report::print()
{
    // With no pages this logs and returns instead of throwing, unlike the export methods.
    if (m_prepared.empty()) {
        log(QStringLiteral("Template %1: nothing to print, every page is hidden or empty")
                .arg(m_templateName));
        return;
    }
    const QString name = m_printOptions.printer.trimmed();
    QPrinterInfo info;
    const bool wantsDefault =
        name.isEmpty() || name.compare(QLatin1String("Default"), Qt::CaseInsensitive) == 0;
    // A named printer that is missing is an error; only an empty name or "Default" falls back to
    // the system default.
    if (!wantsDefault)
        info = QPrinterInfo::printerInfo(name);
    if (info.isNull()) {
        if (!wantsDefault)
            throw ReportError(QStringLiteral("Printer %1 is not installed").arg(name));
        info = QPrinterInfo::defaultPrinter();
        if (info.isNull())
            throw ReportError(QStringLiteral("There is no default printer"));
    }
    QPrinter printer(info, QPrinter::HighResolution);
    printer.setDocName(m_templateName);
    printTo(printer);
}

void Report::printTo(QPrinter& printer)
{
    if (m_prepared.empty())
        return;
    // A cancelled dialog ends the job silently, after the cancellation is logged.
    if (!confirmPrintDialog(printer))
        return;
    renderTo(printer);
}

bool Report::confirmPrintDialog(QPrinter& printer)
{
    // Copies below 1 in the template become 1.
    printer.setCopyCount(std::max(1, m_printOptions.copies));
    // A dialog only when the template asks for one and the program can show it; unattended
    // printing never waits for a user.
    if (!m_printOptions.showDialog)
        return true;
    // Logged only once per template, since unattended printing meets this on every job.
    if (!m_printDialogHandler) {
        logOnce(QStringLiteral("Template %1: it asks for a print dialog; printing without one")
                    .arg(m_templateName));
        return true;
    }
    if (m_printDialogHandler(printer))
        return true;
    log(QStringLiteral("Template %1: printing cancelled in the print dialog").arg(m_templateName));
    return false;
}

QSizeF Report::firstPaperSize() const
{
    // With no prepared pages this is an empty, invalid size.
    if (m_prepared.empty())
        return {};
    return {m_prepared.front().paperWidth, m_prepared.front().paperHeight};
}

// Needs at least one prepared page; the first page's layout must be set before painting begins.
void Report::describePdf(QPdfWriter& writer) const
{
    writer.setCreator(QStringLiteral("printServer"));
    writer.setTitle(m_templateName);
    writer.setResolution(600);
    writer.setPageLayout(pageLayoutFor(m_prepared.front()));
}

void Report::forEachCopyOfEachPage(int copies,
                                   const std::function<void(const PreparedPage&)>& printPage) const
{
    // Collated: the whole set once per copy; otherwise each page's copies together.
    if (m_printOptions.collate) {
        // With 2 copies of pages A and B, collated order is A B A B; otherwise it is A A B B.
        for (int copy = 0; copy < copies; ++copy)
            for (const PreparedPage& page : m_prepared)
                printPage(page);
    } else {
        for (const PreparedPage& page : m_prepared)
            for (int copy = 0; copy < copies; ++copy)
                printPage(page);
    }
}

QByteArray Report::printablePdf(int copies) const
{
    return printablePdf(copies, Paper());
}

QByteArray Report::printablePdf(int copies, const Paper& paper) const
{
    if (m_prepared.empty())
        throw ReportError(
            QStringLiteral("Template %1: the report has no pages to print").arg(m_templateName));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        describePdf(writer);
        const bool onPaper = !paper.paperMm.isEmpty();
        // The page as the printer gets it: the template's own, or the paper it offers.
        const auto sheetFor = [&](const PreparedPage& page) {
            // Only the paper size of the returned sheet is used, for the writer's page layout; the
            // page itself is drawn separately.
            if (!onPaper)
                return page;
            PreparedPage sheet;
            const QSizeF size = orientedPaper(page, paper);
            sheet.paperWidth = size.width();
            sheet.paperHeight = size.height();
            return sheet;
        };
        // The first layout is set before painting begins; each later one is set before its
        // newPage.
        writer.setPageLayout(pageLayoutFor(sheetFor(m_prepared.front())));
        QPainter painter;
        if (!painter.begin(&writer))
            throw ReportError(QStringLiteral("Template %1: the print document cannot be made")
                                  .arg(m_templateName));
        bool first = true;
        auto emitPage = [&](const PreparedPage& page) {
            if (!first) {
                writer.setPageLayout(pageLayoutFor(sheetFor(page)));
                writer.newPage();
            }
            first = false;
            if (!onPaper) {
                renderPage(painter, page, writer.resolution());
                return;
            }
            const QSizeF size = orientedPaper(page, paper);
            // The margin is kept between zero and a quarter of the paper's shorter side.
            const double margin =
                std::clamp(paper.marginMm, 0.0, std::min(size.width(), size.height()) / 4);
            // On 210 × 297 paper with a 10 mm margin, a 100 × 150 page fits at min(190/100,
            // 277/150) ≈ 1.85. Without fitToPaper, whole = min(2.1, 1.98) is capped at 1, so the
            // page keeps its size.
            const double fit = std::min((size.width() - 2 * margin) / page.paperWidth,
                                        (size.height() - 2 * margin) / page.paperHeight);
            const double whole =
                std::min(size.width() / page.paperWidth, size.height() / page.paperHeight);
            const double scale = paper.fitToPaper ? fit : std::min(1.0, whole);
            // Millimetres to device pixels: 600 dpi gives about 23.6 pixels per millimetre.
            const double pixelsPerMm = writer.resolution() / 25.4;
            painter.save();
            // Centres the scaled page: a 100 mm wide page at scale 1 on 210 mm paper starts 55 mm
            // in.
            painter.translate((size.width() - page.paperWidth * scale) / 2 * pixelsPerMm,
                              (size.height() - page.paperHeight * scale) / 2 * pixelsPerMm);
            painter.scale(scale, scale);
            renderPage(painter, page, writer.resolution());
            painter.restore();
        };
        // Copies below 1 still give one set.
        forEachCopyOfEachPage(std::max(1, copies), emitPage);
        painter.end();
    }
    return buffer.data();
}

void Report::renderTo(QPrinter& printer)
{
    // Copies are laid out here, so every queue gets them the same way.
    const int copies = std::max(1, printer.copyCount());
    printer.setCopyCount(1);
    // Full page puts the drawing origin at the paper's edge, matching the zero margins of the page
    // layouts.
    printer.setFullPage(true);
    printer.setPageLayout(pageLayoutFor(m_prepared.front()));
    QPainter painter;
    if (!painter.begin(&printer))
        throw ReportError(QStringLiteral("Printer %1 cannot be opened").arg(printer.printerName()));
    bool first = true;
    auto emitPage = [&](const PreparedPage& page) {
        if (!first) {
            printer.setPageLayout(pageLayoutFor(page));
            // Any page the printer refuses aborts the whole job with an error.
            if (!printer.newPage())
                throw ReportError(
                    QStringLiteral("Printer %1 refused a new page").arg(printer.printerName()));
        }
        first = false;
        renderPage(painter, page, printer.resolution());
    };
    forEachCopyOfEachPage(copies, emitPage);
    // Both a failed end and an error state afterwards count as failure.
    if (!painter.end())
        throw ReportError(QStringLiteral("Printing to %1 failed").arg(printer.printerName()));
    if (printer.printerState() == QPrinter::Error)
        throw ReportError(
            QStringLiteral("Printer %1 reported an error").arg(printer.printerName()));
}

void Report::exportPdf(const QString& path) const
{
    if (m_prepared.empty())
        throw ReportError(
            QStringLiteral("Template %1: the report has no pages to export").arg(m_templateName));
    QPdfWriter writer(path);
    describePdf(writer);
    QPainter painter;
    if (!painter.begin(&writer))
        throw ReportError(QStringLiteral("%1 cannot be written").arg(path));
    // One copy of each page, in order; copies and collation are not applied.
    bool first = true;
    for (const PreparedPage& page : m_prepared) {
        if (!first) {
            writer.setPageLayout(pageLayoutFor(page));
            writer.newPage();
        }
        first = false;
        renderPage(painter, page, writer.resolution());
    }
    painter.end();
    // A file that is missing or empty after painting counts as not written.
    if (!QFileInfo(path).isFile() || QFileInfo(path).size() == 0)
        throw ReportError(QStringLiteral("%1 cannot be written").arg(path));
}

QStringList Report::exportPng(const QString& folder, double dpi) const
{
    // The resolution range is checked before any folder is created.
    if (dpi < 10 || dpi > 2400)
        throw ReportError(QStringLiteral("A resolution of %1 dpi is outside 10 to 2400").arg(dpi));
    if (!QDir().mkpath(folder))
        throw ReportError(QStringLiteral("Folder %1 cannot be created").arg(folder));
    QStringList paths;
    int number = 1;
    for (const PreparedPage& page : m_prepared) {
        // A4 at 600 dpi is about 4961 × 7016, nearly 35 megapixels; at 2400 dpi it is about 557
        // megapixels and is refused. Pages before the refused one have already been written.
        const double pixels = page.paperWidth / 25.4 * dpi * page.paperHeight / 25.4 * dpi;
        if (pixels > 400e6)
            throw ReportError(
                QStringLiteral("Page %1 at %2 dpi would be larger than 400 megapixels")
                    .arg(number)
                    .arg(dpi));
        const QImage image = renderPageImage(page, dpi);
        // File numbers start at 1 and follow page order.
        const QString path = QDir(folder).filePath(QStringLiteral("page-%1.png").arg(number++));
        if (!image.save(path, "PNG"))
            throw ReportError(QStringLiteral("%1 cannot be written").arg(path));
        paths << path;
    }
    return paths;
}

#pragma once

#include "report/PreparedPage.h"
#include "report/ReportModel.h"
#include "report/template/TemplateFolder.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class ExpressionEngine;
class QPdfWriter;
class QPrinter;
class ReportDataset;

// The report engine object: loads a `.fr3` template, lets the program show or hide its pages
// and objects, lays it out over the bound datasets and prints or exports the result.
class Report final
{
public:
    using LogSink = std::function<void(const QString&)>;
    // Shown before printing when the template asks for a print dialog. Returns false to cancel.
    // Without one (unattended, or no display) printing goes ahead without asking.
    using PrintDialogHandler = std::function<bool(QPrinter&)>;

    Report();
    ~Report();
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    // Drops the template and the prepared pages. Dataset bindings, the log sink, the dialog
    // handler and the memory of messages already logged stay.
    void clear();
    // Loads a template; an absent file is not an error and leaves the report without pages.
    // Throws ReportError for a file that cannot be used.
    void loadFromFile(const QString& path);
    // Loads a template from its bytes; `templateName` names it in errors and log lines. The
    // files it names (parent template, pictures) are read from `folder` only; without one it
    // reads none.
    void loadFromData(const QByteArray& bytes, const QString& templateName,
                      const QString& folder = QString());
    QString templateName() const { return m_templateName; }
    // Where the loaded template's own files are read from: the folder it was loaded from.
    const TemplateFolder& templateFolder() const { return m_templateFolder; }
    // The parent templates an inherited template was built on, relative to that folder.
    const QStringList& parentTemplates() const { return m_parentTemplates; }

    // All pages in template order; the data page comes first and is not a report page.
    int pageCount() const { return static_cast<int>(m_pages.size()); }
    // Throws ReportError when the template has no page with this index.
    ReportPage& page(int index);
    const ReportPage& page(int index) const;

    // An object by name without regard to letter case, or nullptr.
    ReportObject* findObject(const QString& name) const;
    // Any page, band or object by name without regard to letter case, or nullptr.
    ReportComponent* findComponent(const QString& name) const;

    PrintOptions& printOptions() { return m_printOptions; }
    const PrintOptions& printOptions() const { return m_printOptions; }

    // Binds a dataset under the name templates use ("address", "ticket", "sundry"). The report
    // does not own it; pass nullptr to unbind. Bindings survive clear() and loading.
    void setDataset(const QString& name, ReportDataset* dataset);
    ReportDataset* dataset(const QString& name) const;

    // The dataset a band or page names, by its alias or the designer's component name; nullptr
    // when nothing is bound under either.
    ReportDataset* resolveDataset(const QString& name) const;
    // "band (dataset)" for every data band of a visible report page whose dataset is not bound:
    // such a band would print without its rows.
    QStringList bandsWithoutData() const;

    // A preview of the design: data bands whose dataset is not bound print once, their fields
    // empty, instead of printing no rows. Off for printing. Survives clear() and loading.
    void setPreviewUnboundBands(bool on) { m_previewUnboundBands = on; }
    bool previewUnboundBands() const { return m_previewUnboundBands; }

    const std::vector<ReportDatasetDecl>& declaredDatasets() const { return m_datasetDecls; }
    const std::vector<ReportVariable>& variables() const { return m_variables; }
    // Sets a report variable to an expression (a quoted string for text), adding it if needed.
    void setVariable(const QString& name, const QString& expression);

    // Where "logged once" messages go (unknown elements, scripts, expressions that fail). Each
    // message names its template and is sent once in the life of this object.
    void setLogSink(LogSink sink);
    void setPrintDialogHandler(PrintDialogHandler handler);

    // Lays out every visible report page with the rows the datasets yield, replacing the pages
    // of the previous run.
    void prepareReport();
    const std::vector<PreparedPage>& preparedPages() const { return m_prepared; }

    // Prints the prepared pages on printOptions().printer ("Default" or empty: the system's
    // default printer), each page at its own paper size, printOptions().copies times.
    void print();
    // The same on a printer the caller has set up (a print-to-file printer in tests). The
    // template's ShowDialog goes to the dialog handler.
    void printTo(QPrinter& printer);
    void exportPdf(const QString& path) const;
    // The prepared pages as one PDF document for a print spooler, each page at its own paper
    // size, `copies` times (collated as the template says).
    QByteArray printablePdf(int copies) const;
    // The paper a printer offers for the pages: each page is put on `paperMm` (given short side
    // first, turned as the page is), centred, drawn whole. With `fitToPaper` each page is
    // scaled, keeping its aspect, to fill the area inside `marginMm`; otherwise it keeps its
    // size unless it would not fit on the paper.
    struct Paper
    {
        QSizeF paperMm;
        double marginMm = 0;
        bool fitToPaper = false;
    };
    // The same on that paper; an empty paper keeps each page's own size.
    QByteArray printablePdf(int copies, const Paper& paper) const;
    // Asks the print dialog when the template wants one and a handler can show it; the user
    // may change the printer and the copies there. Sets the template's copies on `printer`
    // first. Returns false when the user cancelled.
    bool confirmPrintDialog(QPrinter& printer);
    // The first prepared page's paper size in millimetres, as oriented.
    QSizeF firstPaperSize() const;
    // Writes page-1.png, page-2.png ... into `folder`; returns the paths.
    QStringList exportPng(const QString& folder, double dpi) const;

    // Engine details, not for the program.
    void log(const QString& message) const;
    void logOnce(const QString& message) const;

private:
    void renderTo(QPrinter& printer);
    // The PDF's creator, title, resolution and first page layout.
    void describePdf(QPdfWriter& writer) const;
    void forEachCopyOfEachPage(int copies,
                               const std::function<void(const PreparedPage&)>& printPage) const;
    void load(const QByteArray& bytes, const QString& templateName, const QString& folder);

    std::vector<std::unique_ptr<ReportPage>> m_pages;
    std::vector<ReportDatasetDecl> m_datasetDecls;
    std::vector<ReportVariable> m_variables;
    PrintOptions m_printOptions;
    QString m_templateName;
    TemplateFolder m_templateFolder;
    QStringList m_parentTemplates;
    QHash<QString, ReportDataset*> m_datasets; // by lower-case name
    std::vector<PreparedPage> m_prepared;
    LogSink m_logSink;
    PrintDialogHandler m_printDialogHandler;
    mutable QSet<QString> m_logged;
    bool m_previewUnboundBands = false;
    std::unique_ptr<ExpressionEngine> m_expressions; // parsed expressions, kept between jobs
};

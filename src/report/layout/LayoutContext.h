#pragma once

#include "report/ReportModel.h"

#include <QString>
#include <functional>
#include <memory>
#include <vector>

class ReportDataset;
class TemplateFolder;

// What a layout run reads from the report it lays out, and nothing more: the loaded template,
// the datasets bound to it and where its notes go. The report makes one for each run; it must
// outlive the run.
struct LayoutContext
{
    const std::vector<std::unique_ptr<ReportPage>>& pages; // in template order, data page first
    const std::vector<ReportDatasetDecl>& declaredDatasets;
    const std::vector<ReportVariable>& variables;
    const QString& templateName;
    // Where the picture files the template links to are read from.
    const TemplateFolder& templateFolder;
    // Data bands whose dataset is not bound print once with empty fields: a preview of the
    // design, never a print.
    bool previewUnboundBands = false;
    // The dataset a band or page names, by its alias or the designer's component name; nullptr
    // when nothing is bound under either.
    std::function<ReportDataset*(const QString& name)> resolveDataset;
    // Sends a message to the report's log, once in the report's life.
    std::function<void(const QString& message)> logOnce;
};

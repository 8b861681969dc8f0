#pragma once

#include "report/ReportModel.h"

#include <QStringList>
#include <memory>
#include <vector>

// What the loader reads from a template file: the report takes it over whole.
struct LoadedTemplate
{
    std::vector<std::unique_ptr<ReportPage>> pages; // the data page first
    std::vector<ReportDatasetDecl> datasets;
    std::vector<ReportVariable> variables;
    PrintOptions printOptions;
    QStringList parents; // parent templates read, relative to the template's folder
};

#pragma once

#include "report/template/LoadedTemplate.h"
#include "report/template/TemplateLoading.h"

#include <QByteArray>
#include <QString>

class TemplateFolder;

// Reads a template's bytes. A parent template that an inherited template names is read from
// `folder` only. What the loader notices (unknown parts, scripts) goes to `logOnce`.
// Throws ReportError naming `templateName`.
LoadedTemplate loadTemplate(const QByteArray& bytes, const QString& templateName,
                            const TemplateFolder& folder, const LoaderLog& logOnce);

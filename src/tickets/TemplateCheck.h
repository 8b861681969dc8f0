#pragma once

#include <QByteArray>
#include <QString>

// Whether the report engine can use a ticket template, asked before the template is trusted: a
// download is checked before it replaces anything, and a stored file before it is kept.

// Why the template file at `path` cannot be loaded, or an empty text when it loads.
QString templateFileProblem(const QString& path);

// Loads the bytes as the template `fileName` stored in `folder` (where an inherited template
// finds its parent). Throws ReportError naming the template and the cause.
void checkTemplateData(const QByteArray& bytes, const QString& fileName, const QString& folder);

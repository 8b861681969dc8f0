#pragma once

#include <QByteArray>
#include <QString>

// Limits that keep a hostile or broken template from exhausting memory.
inline constexpr qint64 kMaxTemplateBytes = 64 * 1024 * 1024;

// Turns the bytes of a template file into text: inflates gzip, strips a byte-order mark and
// decodes the designer's mixed encodings (UTF-8 memo text beside attributes in the author's
// ANSI code page). Throws ReportError naming `templateName`.
QString decodeTemplateBytes(const QByteArray& bytes, const QString& templateName);

// Inflates a gzip stream; throws ReportError when it is broken or inflates past the limit.
QByteArray gunzip(const QByteArray& bytes, const QString& templateName);

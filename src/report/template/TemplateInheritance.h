#pragma once

#include "report/template/TemplateXml.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class TemplateFolder;

// An inherited template names its parent; parents may be inherited in turn up to this depth.
inline constexpr int kMaxInheritanceDepth = 8;

// Reads a template's element tree. For an inherited template the parent is read from `folder`
// (never from anywhere else) and the child's changes are applied over it: elements the child
// names change their attributes and gain children, other elements are added. `parentsRead`
// receives the parents' paths relative to the folder. Throws ReportError naming the template.
TemplateElement readTemplateTree(const QByteArray& bytes, const QString& templateName,
                                 const TemplateFolder& folder, QStringList* parentsRead = nullptr);

#pragma once

#include <QString>
#include <utility>
#include <vector>

// One element of a template as the tolerant reader found it: name, attributes in file order,
// children. Text content is not kept; templates carry none.
struct TemplateElement
{
    QString name;
    std::vector<std::pair<QString, QString>> attributes;
    std::vector<TemplateElement> children;
    int line = 0;

    const QString* attribute(const QString& key) const; // matched without regard to case
    QString attributeValue(const QString& key) const;
    void setAttribute(const QString& key, const QString& value);
};

inline constexpr int kMaxElementDepth = 64;
inline constexpr int kMaxElements = 250000;

// Reads the template's markup. It is deliberately more forgiving than XML: raw tabs, line
// breaks and control characters inside attribute values are kept as they are, and everything
// after the root's end tag (designer settings) is ignored. It never expands entities other
// than character references and the five predefined ones, and skips any document type
// declaration, so no entity can reach outside the file or multiply. Throws ReportError naming
// `templateName` for text that is not a template, is truncated or nests too deeply.
TemplateElement parseTemplateXml(const QString& text, const QString& templateName);

// Reads the attribute list of one element, e.g. ` DataSetName="A" DataSet="dsA"`.
std::vector<std::pair<QString, QString>> parseAttributeList(const QString& text);

#include "report/template/TemplateInheritance.h"

#include "report/ReportError.h"
#include "report/template/TemplateFolder.h"
#include "report/template/TemplateText.h"

#include <QHash>
#include <QStringList>
#include <algorithm>
#include <vector>

namespace {

const QString kName = QStringLiteral("Name");

// The named elements of a parent tree, so that each element a child template names is found
// without walking the tree again: a child naming many elements of a large parent would
// otherwise take the product of their sizes. Elements are numbered in document order (the
// root is 0) and found again by their path of child positions, which adding children at the
// end keeps valid.
class NamedElements final
{
public:
    explicit NamedElements(const TemplateElement& root)
    {
        m_records.push_back({-1, 0, 0});
        number(root, 0);
    }

    // The first element called `name` (any letter case) inside the element numbered `scope`,
    // or nullptr; `found` receives its number.
    TemplateElement* find(TemplateElement& root, int scope, const QString& name, int& found) const
    {
        const auto list = m_byName.constFind(name.toLower());
        if (list == m_byName.constEnd() || scope < 0)
            return nullptr;
        const auto first = std::upper_bound(list->begin(), list->end(), scope);
        if (first == list->end() || *first > m_records[static_cast<std::size_t>(scope)].last)
            return nullptr;
        found = *first;
        return resolve(root, found, name);
    }

    // The element numbered `numberOfElement`, if it is still called `name`.
    TemplateElement* resolve(TemplateElement& root, int numberOfElement, const QString& name) const
    {
        std::vector<int> path;
        for (int n = numberOfElement; n > 0; n = m_records[static_cast<std::size_t>(n)].parent)
            path.push_back(m_records[static_cast<std::size_t>(n)].position);
        TemplateElement* element = &root;
        for (auto it = path.rbegin(); it != path.rend(); ++it) {
            if (static_cast<std::size_t>(*it) >= element->children.size())
                return nullptr;
            element = &element->children[static_cast<std::size_t>(*it)];
        }
        // A part the child replaced whole (its dataset list, say) no longer holds the element.
        if (element->attributeValue(kName).compare(name, Qt::CaseInsensitive) != 0)
            return nullptr;
        return element;
    }

private:
    struct Record
    {
        int parent;
        int position; // among the parent's children
        int last;     // number of the last element inside this one
    };

    // Depth is bounded by the reader's nesting limit.
    void number(const TemplateElement& element, int own)
    {
        for (std::size_t k = 0; k < element.children.size(); ++k) {
            const TemplateElement& child = element.children[k];
            const int childNumber = static_cast<int>(m_records.size());
            m_records.push_back({own, static_cast<int>(k), childNumber});
            const QString name = child.attributeValue(kName).toLower();
            if (!name.isEmpty())
                m_byName[name].push_back(childNumber);
            number(child, childNumber);
        }
        m_records[static_cast<std::size_t>(own)].last = static_cast<int>(m_records.size()) - 1;
    }

    std::vector<Record> m_records;
    QHash<QString, std::vector<int>> m_byName; // lower-case name: numbers in document order
};

// Applies a child template's element onto the matching element of its parent; `targetNumber`
// is the target's number in `named`.
void mergeInto(TemplateElement& root, const NamedElements& named, TemplateElement& target,
               int targetNumber, const TemplateElement& overlay)
{
    for (const auto& [key, value] : overlay.attributes)
        if (key.compare(QLatin1String("ParentReport"), Qt::CaseInsensitive) != 0)
            target.setAttribute(key, value);
    // The elements the child names are found first and changed one by one, each found again by
    // its number just before, since adding children to one may move others in memory.
    std::vector<std::pair<int, const TemplateElement*>> changes;
    std::vector<const TemplateElement*> additions;
    for (const TemplateElement& child : overlay.children) {
        if (child.name == QLatin1String("inherited")) {
            int found = -1;
            if (named.find(root, targetNumber, child.attributeValue(kName), found))
                changes.emplace_back(found, &child);
            continue;
        }
        if (child.name == QLatin1String("Datasets") || child.name == QLatin1String("Variables") ||
            child.name == QLatin1String("Styles")) {
            auto it = std::find_if(target.children.begin(), target.children.end(),
                                   [&](const TemplateElement& e) { return e.name == child.name; });
            if (it != target.children.end()) {
                *it = child;
                continue;
            }
        }
        additions.push_back(&child);
    }
    for (const auto& [number, change] : changes)
        if (TemplateElement* existing = named.resolve(root, number, change->attributeValue(kName)))
            mergeInto(root, named, *existing, number, *change);
    for (const TemplateElement* child : additions)
        target.children.push_back(*child);
}

TemplateElement readTree(const QByteArray& bytes, const QString& templateName,
                         const TemplateFolder& folder, QStringList* parentsRead, int depth)
{
    TemplateElement root = parseTemplateXml(decodeTemplateBytes(bytes, templateName), templateName);
    if (root.name != QLatin1String("inherited"))
        return root;
    const QString parentName = root.attributeValue(QStringLiteral("ParentReport"));
    if (parentName.isEmpty())
        throw ReportError(
            QStringLiteral("Template %1: it is inherited but names no parent template")
                .arg(templateName));
    if (depth >= kMaxInheritanceDepth)
        throw ReportError(QStringLiteral("Template %1: parent template %2 is inherited more than "
                                         "%3 levels deep")
                              .arg(templateName, parentName)
                              .arg(kMaxInheritanceDepth));
    QString problem;
    QString found;
    const std::optional<QByteArray> parentBytes =
        folder.read(parentName, kMaxTemplateBytes, problem, &found);
    if (!parentBytes) {
        const QString cause = problem == QLatin1String("is not in the template's folder")
                                  ? QStringLiteral("is not there")
                                  : problem;
        throw ReportError(QStringLiteral("Template %1: its parent template %2 %3")
                              .arg(templateName, parentName, cause));
    }
    if (parentsRead)
        parentsRead->append(found);
    TemplateElement parent;
    try {
        parent = readTree(*parentBytes, found.section(u'/', -1), folder, parentsRead, depth + 1);
    } catch (const ReportError& error) {
        throw ReportError(QStringLiteral("Template %1: its parent template %2 cannot be used: %3")
                              .arg(templateName, parentName, error.message()));
    }
    const NamedElements named(parent);
    mergeInto(parent, named, parent, 0, root);
    parent.name = QStringLiteral("TfrxReport");
    return parent;
}

} // namespace

TemplateElement readTemplateTree(const QByteArray& bytes, const QString& templateName,
                                 const TemplateFolder& folder, QStringList* parentsRead)
{
    return readTree(bytes, templateName, folder, parentsRead, 0);
}

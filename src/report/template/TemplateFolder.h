#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Files a template names itself (its parent template, picture files) are read only from the
// folder the template was loaded from (for the print server, its Templates folder), and only
// when they are regular files: a template cannot make the program read anything else on the
// computer, nor wait forever on a pipe or device.
class TemplateFolder final
{
public:
    // No folder: the template came from memory and may read no files.
    TemplateFolder() = default;
    explicit TemplateFolder(const QString& path);

    bool isSet() const { return !m_path.isEmpty(); }
    const QString& path() const { return m_path; }

    // The bytes of the file `reference` names, as the designer stored it: a path relative to
    // the template (with / or \) or an absolute one, of which only the file name is used.
    // At most `maxBytes`. On failure returns nothing and sets `problem` to the reason, e.g.
    // "is not in the template's folder". `found` receives the path relative to the folder.
    std::optional<QByteArray> read(const QString& reference, qint64 maxBytes, QString& problem,
                                   QString* found = nullptr) const;

private:
    QString m_path;
};

#include "report/template/TemplateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace {

bool isAbsoluteReference(const QString& reference)
{
    // "/x", "//server/share/x" and Windows drive paths such as "C:/Reports/x".
    return reference.startsWith(u'/') ||
           (reference.size() >= 2 && reference.at(1) == u':' && reference.at(0).isLetter());
}

} // namespace

TemplateFolder::TemplateFolder(const QString& path)
    : m_path(path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath())
{}

std::optional<QByteArray> TemplateFolder::read(const QString& reference, qint64 maxBytes,
                                               QString& problem, QString* found) const
{
    if (m_path.isEmpty()) {
        problem = QStringLiteral("cannot be read: the template was not loaded from a folder");
        return std::nullopt;
    }
    QString name = reference.trimmed();
    name.replace(u'\\', u'/');
    if (name.isEmpty() || name.contains(QChar(0))) {
        problem = QStringLiteral("is not a file name");
        return std::nullopt;
    }
    // The path as given when it stays inside the folder, else the file name alone in it:
    // templates carry the designer's own paths, often from another computer.
    QStringList candidates;
    const QString cleaned = QDir::cleanPath(name);
    if (!isAbsoluteReference(name) && cleaned != QLatin1String("..") &&
        !cleaned.startsWith(QLatin1String("../")) && cleaned != QLatin1String("."))
        candidates << cleaned;
    const QString fileName = cleaned.section(u'/', -1);
    if (!fileName.isEmpty() && fileName != QLatin1String("..") && fileName != QLatin1String(".") &&
        !candidates.contains(fileName))
        candidates << fileName;

    const QString folder = QFileInfo(m_path).canonicalFilePath();
    if (folder.isEmpty()) {
        problem = QStringLiteral("cannot be read: the template's folder %1 is gone").arg(m_path);
        return std::nullopt;
    }
    problem = QStringLiteral("is not in the template's folder");
    for (const QString& candidate : candidates) {
        const QFileInfo info(QDir(m_path).filePath(candidate));
        if (!info.exists())
            continue; // a broken link as much as a missing file
        // Links are followed only when they end inside the folder.
        const QString target = info.canonicalFilePath();
        if (target.isEmpty() || !target.startsWith(folder + u'/')) {
            problem = QStringLiteral("leads outside the template's folder");
            return std::nullopt;
        }
        // Only a regular file: opening a pipe or a device could wait forever.
        const QFileInfo real(target);
        if (!real.isFile()) {
            problem = QStringLiteral("is not a regular file");
            return std::nullopt;
        }
        if (real.size() > maxBytes) {
            problem = QStringLiteral("is larger than %1 MB").arg(maxBytes / (1024 * 1024));
            return std::nullopt;
        }
        QFile file(target);
        if (!file.open(QIODevice::ReadOnly)) {
            problem = QStringLiteral("cannot be read (%1)").arg(file.errorString());
            return std::nullopt;
        }
        QByteArray bytes = file.read(maxBytes + 1);
        if (bytes.size() > maxBytes) {
            problem = QStringLiteral("is larger than %1 MB").arg(maxBytes / (1024 * 1024));
            return std::nullopt;
        }
        if (found)
            *found = candidate;
        problem.clear();
        return bytes;
    }
    return std::nullopt;
}

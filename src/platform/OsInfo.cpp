/*
 * Builds the log's one-line description of the operating system. osDescription gathers the raw
 * parts: the os-release text from /etc, or else from /usr/lib, the kernel release from uname, and
 * a word size from the CPU architecture. describeOs turns those parts into the sentence and
 * depends only on its arguments.
 */
#include "platform/OsInfo.h"

#include <QFile>
#include <QHash>
#include <QStringList>
#include <QSysInfo>
#include <sys/utsname.h>

namespace {

// Lines that are empty, comments, or have no "=" or begin with it are skipped (eq is -1 or 0). A
// later duplicate key replaces the earlier one.
QHash<QString, QString> osReleaseFields(const QString& text)
{
    QHash<QString, QString> fields;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (line.startsWith(QLatin1Char('#')) || eq <= 0)
            continue;
        QString value = line.mid(eq + 1).trimmed();
        // One pair of quotes is removed only when both ends match, so a lone quote or a mismatched
        // pair stays as written.
        if (value.size() >= 2 &&
            (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
            value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        // Only an escaped double quote is unescaped; other backslash sequences stay as they are.
        value.replace(QLatin1String("\\\""), QLatin1String("\""));
        fields.insert(line.left(eq), value);
    }
    return fields;
}

QString readText(const QString& path)
{
    QFile file(path);
    // An unreadable file yields an empty string, which osDescription treats as absent.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

} // namespace

QString describeOs(const QString& osReleaseText, const QString& kernelRelease, int bits)
{
    const QHash<QString, QString> fields = osReleaseFields(osReleaseText);
    QString name = fields.value(QStringLiteral("PRETTY_NAME"));
    if (name.isEmpty())
        name = fields.value(QStringLiteral("NAME"), QStringLiteral("Linux"));
    QString version = fields.value(QStringLiteral("VERSION_ID"));
    if (version.isEmpty())
        version = fields.value(QStringLiteral("VERSION"));
    // PRETTY_NAME=X, VERSION_ID=12, kernel 6.1.0 and 64 bits give "X (Version 12, Build 6.1.0,
    // 64-bit Edition)".
    return name + QStringLiteral(" (Version ") + version + QStringLiteral(", Build ") +
           kernelRelease + QStringLiteral(", ") + QString::number(bits) +
           QStringLiteral("-bit Edition)");
}

QString osDescription()
{
    QString osRelease = readText(QStringLiteral("/etc/os-release"));
    if (osRelease.isEmpty())
        osRelease = readText(QStringLiteral("/usr/lib/os-release"));
    utsname uts{};
    // If uname fails, the Build part is left empty.
    const QString kernel = uname(&uts) == 0 ? QString::fromLocal8Bit(uts.release) : QString();
    // The kernel's architecture, not the program's: a 32-bit build on a 64-bit system still
    // reports the 64-bit edition.
    const int bits = QSysInfo::currentCpuArchitecture().contains(QLatin1String("64")) ||
                             QSysInfo::currentCpuArchitecture() == QLatin1String("s390x")
                         ? 64
                         : 32;
    return describeOs(osRelease, kernel, bits);
}

/*
 * Reads and rewrites single keys of an INI file, loading the whole file again on every call.
 * readIniText decodes the bytes, taking the encoding from a byte-order mark or else UTF-8, and
 * splits them into lines while noting whether CR LF is used. findSection and findKey then scan
 * those lines for the first case-insensitive match. A write edits the line list in place, encodes
 * it with the same newline, encoding and mark, and replaces the file through a temporary file and
 * a rename. Any failure on that path throws AppError.
 */
#include "app/IniFile.h"

#include "app/AppError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringConverter>
#include <QStringList>
#include <QTemporaryFile>
#include <cstdio>
#include <optional>
#include <utility>

namespace {

struct IniText
{
    QStringList lines;
    // CR LF when the file holds even one CR LF, otherwise LF, so a file mixing both is written
    // back wholly in CR LF.
    QString newline = QStringLiteral("\n");
    QStringConverter::Encoding encoding = QStringConverter::Utf8;
    bool byteOrderMark = false;
};

IniText readIniText(const QString& path)
{
    IniText text;
    QFile file(path);
    // A missing or unreadable file gives empty text: reads return their fallback and a write
    // starts from no lines.
    if (!file.open(QIODevice::ReadOnly))
        return text;
    const QByteArray bytes = file.readAll();
    if (const std::optional<QStringConverter::Encoding> bom =
            QStringConverter::encodingForData(bytes)) {
        text.encoding = *bom;
        text.byteOrderMark = true;
    }
    // ConvertInitialBom keeps a leading mark in the text as U+FEFF instead of dropping it
    // silently.
    QStringDecoder decoder(text.encoding, QStringConverter::Flag::Stateless |
                                              QStringConverter::Flag::ConvertInitialBom);
    QString content = decoder.decode(bytes);
    // The kept mark is removed so it never becomes part of the first line and spoil a section name
    // there.
    if (content.startsWith(QChar(0xFEFF)))
        content.remove(0, 1);
    if (content.contains(QLatin1String("\r\n")))
        text.newline = QStringLiteral("\r\n");
    // Split by hand at CR LF, CR or LF: a regular expression refuses text holding a broken
    // surrogate pair and would see the whole file as one line, so that keys written into it
    // could never be read back.
    qsizetype start = 0;
    for (qsizetype i = 0; i < content.size(); ++i) {
        const QChar c = content.at(i);
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        text.lines.append(content.mid(start, i - start));
        // CR LF counts as one break: "a\r\nb" gives "a" and "b", with no empty line between them.
        if (c == QLatin1Char('\r') && i + 1 < content.size() &&
            content.at(i + 1) == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    text.lines.append(content.mid(start));
    // Text ending in a break leaves one empty final piece; it is dropped so each rewrite does not
    // add another blank line.
    if (!text.lines.isEmpty() && text.lines.constLast().isEmpty())
        text.lines.removeLast();
    return text;
}

// "[name]" gives the trimmed name; any other line gives no section.
std::optional<QString> sectionName(const QString& line)
{
    const QString trimmed = line.trimmed();
    if (!trimmed.startsWith(QLatin1Char('[')))
        return std::nullopt;
    const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
    // An unclosed "[name" still counts as the section "name", and "[ a ]x" gives "a".
    return (close < 0 ? trimmed.mid(1) : trimmed.mid(1, close - 1)).trimmed();
}

std::optional<std::pair<QString, QString>> keyValue(const QString& line)
{
    // The first '=' splits the line: "k=a=b" gives key "k" and value "a=b". A line without '=' (a
    // comment or a blank line) is no key.
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0)
        return std::nullopt;
    return std::make_pair(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
}

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Index range [begin, end) of the body of the first section named `section`, if any.
std::optional<std::pair<qsizetype, qsizetype>> findSection(const QStringList& lines,
                                                           const QString& section)
{
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const std::optional<QString> name = sectionName(lines.at(i));
        if (!name || !sameName(*name, section))
            continue;
        qsizetype end = i + 1;
        // The body runs up to the next header or the end of the file; a later section with the
        // same name is never searched.
        while (end < lines.size() && !sectionName(lines.at(end)))
            ++end;
        return std::make_pair(i + 1, end);
    }
    return std::nullopt;
}

std::optional<qsizetype> findKey(const QStringList& lines, std::pair<qsizetype, qsizetype> body,
                                 const QString& key)
{
    for (qsizetype i = body.first; i < body.second; ++i) {
        const auto kv = keyValue(lines.at(i));
        if (kv && sameName(kv->first, key))
            return i;
    }
    return std::nullopt;
}

QString unquoted(QString value)
{
    if (value.size() >= 2) {
        const QChar first = value.front();
        // Only one matching pair comes off: "'x'" gives x, while "\"x'" and a lone quote are kept
        // as they are.
        if ((first == QLatin1Char('"') || first == QLatin1Char('\'')) && value.back() == first)
            return value.mid(1, value.size() - 2);
    }
    return value;
}

[[noreturn]] void failWrite(const QString& path)
{
    throw AppError(QStringLiteral("Unable to write to %1").arg(path));
}

} // namespace

IniFile::IniFile(QString path) : m_path(std::move(path)) {}

QString IniFile::readString(const QString& section, const QString& key,
                            const QString& fallback) const
{
    // Every read loads the file again, so a change made by another process is seen at once.
    const IniText text = readIniText(m_path);
    const auto body = findSection(text.lines, section);
    if (!body)
        return fallback;
    const auto index = findKey(text.lines, *body, key);
    if (!index)
        return fallback;
    // Quotes come off before the cut to kMaxValueLength code units.
    return unquoted(keyValue(text.lines.at(*index))->second).left(kMaxValueLength);
}

bool IniFile::hasKey(const QString& section, const QString& key) const
{
    const IniText text = readIniText(m_path);
    const auto body = findSection(text.lines, section);
    // True even for an empty value, which readString cannot tell apart from an absent key when the
    // fallback is empty.
    return body && findKey(text.lines, *body, key).has_value();
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value)
{
    const QFileInfo info(m_path);
    // A directory or a read-only file is refused before anything is read or written.
    if (info.exists() && (!info.isFile() || !info.isWritable()))
        failWrite(m_path);

    IniText text = readIniText(m_path);
    QString safeValue = value;
    // Line breaks in the value become spaces, so the value stays on one line and cannot start new
    // keys or sections.
    safeValue.replace(QLatin1Char('\r'), QLatin1Char(' '))
        .replace(QLatin1Char('\n'), QLatin1Char(' '));

    if (const auto body = findSection(text.lines, section)) {
        if (const auto index = findKey(text.lines, *body, key)) {
            const QString storedKey = keyValue(text.lines.at(*index))->first;
            // The stored spelling of the key is kept, so a write under another case does not
            // rename it.
            text.lines[*index] = storedKey + QLatin1Char('=') + safeValue;
        } else {
            qsizetype insertAt = body->second;
            // The new key goes above the section's trailing blank lines, so a blank line
            // separating it from the next section stays after the key.
            while (insertAt > body->first && text.lines.at(insertAt - 1).trimmed().isEmpty())
                --insertAt;
            text.lines.insert(insertAt, key + QLatin1Char('=') + safeValue);
        }
    } else {
        // A section not yet in the file is appended at its end together with the key.
        text.lines.append(QLatin1Char('[') + section + QLatin1Char(']'));
        text.lines.append(key + QLatin1Char('=') + safeValue);
    }

    QString content;
    for (const QString& line : std::as_const(text.lines))
        content += line + text.newline;
    // The file is written back in the encoding it was read with, and with a byte-order mark only
    // if it had one.
    QStringEncoder encoder(text.encoding, text.byteOrderMark ? QStringConverter::Flag::WriteBom
                                                             : QStringConverter::Flag::Default);
    const QByteArray bytes = encoder.encode(content);

    // Written to a temporary file beside it and renamed into place, so a crash or a full disk
    // never leaves half a settings file. The temporary file is owner-only from its creation.
    QTemporaryFile temp(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                        QStringLiteral("-XXXXXX"));
    // The temporary file is a hidden name in the target's own folder, so the rename below stays
    // within one file system.
    if (!temp.open())
        failWrite(m_path);
    // An existing file keeps its owner's rights; group and others get none (the file holds the
    // printer ID).
    if (info.exists())
        temp.setPermissions(QFile(m_path).permissions() &
                            (QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                             QFileDevice::ExeOwner | QFileDevice::ReadUser |
                             QFileDevice::WriteUser | QFileDevice::ExeUser));
    // A short write or a failed flush throws while the original file is still untouched.
    if (temp.write(bytes) != bytes.size() || !temp.flush())
        failWrite(m_path);
    temp.close();
    // The rename replaces the target in one step, so readers see either the old file or the new
    // one.
    if (std::rename(QFile::encodeName(temp.fileName()).constData(),
                    QFile::encodeName(m_path).constData()) != 0)
        failWrite(m_path);
    // On any throw above, auto-removal is still on and the destructor deletes the temporary file.
    temp.setAutoRemove(false);
}

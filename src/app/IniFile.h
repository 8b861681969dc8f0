#pragma once

#include <QString>

// An INI file read and written by the rules of the Windows profile functions: section and key
// names match without regard to case, the first match wins, values are trimmed and lose one
// pair of surrounding quotes, values are read up to 2047 code units, and every write is one
// key rewritten on its own while all other lines (unknown keys, sections, comments) are kept.
class IniFile final
{
public:
    explicit IniFile(QString path);

    const QString& path() const { return m_path; }

    // The value of `key` in `section`, or `fallback` when the file, section or key is absent.
    QString readString(const QString& section, const QString& key,
                       const QString& fallback = QString()) const;
    bool hasKey(const QString& section, const QString& key) const;

    // Writes one key straight to the file. A new file is created readable by its owner only;
    // an existing one keeps its permissions and encoding. Line breaks in the value become
    // spaces, so a value can never add keys or sections. Throws AppError
    // "Unable to write to <path>" when the file cannot be written.
    void writeString(const QString& section, const QString& key, const QString& value);

    static constexpr int kMaxValueLength = 2047;

private:
    QString m_path;
};

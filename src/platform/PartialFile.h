#pragma once

#include <QString>

// A file written under a hidden temporary name beside its target (".<name>.partial-XXXXXX")
// and renamed into place only when complete, so a broken transfer never leaves a partial file
// where a whole one is expected. The temporary file is locked while it is written: one that
// nobody holds was left by a process that ended in the middle of a write, and
// removeLeftovers clears it away at the next start without touching a write still going on.
class PartialFile final
{
public:
    explicit PartialFile(QString targetPath);
    // Removes the temporary file unless it was committed.
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    // Creates and locks the temporary file; its folder must exist.
    bool open();
    bool isOpen() const { return m_fd >= 0; }
    bool write(const char* data, qsizetype size);
    // Writes the file to disk and renames it over the target.
    bool commit();
    // Drops what was written.
    void cancel();

    const QString& temporaryPath() const { return m_temporaryPath; }
    QString errorString() const;

    // Whether a file name is that of a temporary file of this class.
    static bool isPartialName(const QString& fileName);
    // Removes the temporary files in `folder` that no process is writing; returns how many.
    static int removeLeftovers(const QString& folder);

private:
    QString m_targetPath;
    QString m_temporaryPath;
    int m_fd = -1;
    int m_error = 0;
};

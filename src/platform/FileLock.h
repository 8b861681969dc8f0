#pragma once

#include <QString>

// Holds an exclusive lock on a file or folder for the life of the object, so that processes of
// the program that rewrite the same file take turns. Where the lock cannot be had, the caller
// goes on unlocked.
class FileLock final
{
public:
    explicit FileLock(const QString& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool locked() const { return m_handle >= 0; }

private:
    int m_handle = -1;
};

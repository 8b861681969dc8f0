#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

class QFileSystemWatcher;
class QTimer;

// Keeps the tray instance in step with the settings file. Every save replaces the file by a
// rename, so the folder is watched rather than the file. Each notice only schedules a look at
// the file; a burst of notices (a save writes one key at a time) is merged into one look once
// the folder has been quiet briefly, and the event `changed` follows only when the file itself
// differs from what was seen last. Changes to other files of the folder raise nothing.
class SettingsFileWatcher final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsFileWatcher)

public:
    explicit SettingsFileWatcher(QObject* parent = nullptr);
    ~SettingsFileWatcher() override;

    // How long the folder must be quiet before the file is looked at, and the longest a burst
    // may put the look off.
    static constexpr int kQuietMs = 100;
    static constexpr int kLongestDelayMs = 500;

    // Starts watching the file (and its folder) as it is now. Starting again while running
    // does nothing; the path takes effect at the next start after stop.
    void start(const QString& filePath);
    void stop();
    bool isEnabled() const { return m_watcher != nullptr; }

    // Takes the file as it is now as seen, so a save of this instance's own raises nothing.
    void acceptCurrentState();

signals:
    void changed();

private:
    struct FileState
    {
        bool exists = false;
        qint64 size = 0;
        QDateTime modified;
        QByteArray digest;
        bool operator==(const FileState& other) const = default;
    };

    FileState readState() const;
    void noticed();
    void look();
    void watchPaths();

    QString m_filePath;
    QFileSystemWatcher* m_watcher = nullptr;
    QTimer* m_quiet;
    QElapsedTimer m_burst;
    FileState m_seen;
};

#include "core/SettingsFileWatcher.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

SettingsFileWatcher::SettingsFileWatcher(QObject* parent)
    : QObject(parent), m_quiet(new QTimer(this))
{
    m_quiet->setSingleShot(true);
    m_quiet->setInterval(kQuietMs);
    connect(m_quiet, &QTimer::timeout, this, &SettingsFileWatcher::look);
}

SettingsFileWatcher::~SettingsFileWatcher() = default;

void SettingsFileWatcher::start(const QString& filePath)
{
    if (m_watcher)
        return;
    m_filePath = filePath;
    m_watcher = new QFileSystemWatcher(this);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &SettingsFileWatcher::noticed);
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &SettingsFileWatcher::noticed);
    watchPaths();
    m_seen = readState();
}

void SettingsFileWatcher::stop()
{
    m_quiet->stop();
    delete m_watcher;
    m_watcher = nullptr;
}

void SettingsFileWatcher::acceptCurrentState()
{
    if (m_watcher)
        m_seen = readState();
}

SettingsFileWatcher::FileState SettingsFileWatcher::readState() const
{
    FileState state;
    const QFileInfo info(m_filePath);
    state.exists = info.exists();
    if (!state.exists)
        return state;
    state.size = info.size();
    state.modified = info.lastModified();
    // Two saves within the clock's resolution can leave size and time alike; the content
    // tells them apart. The file is small.
    QFile file(m_filePath);
    if (file.open(QIODevice::ReadOnly))
        state.digest = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1);
    return state;
}

void SettingsFileWatcher::noticed()
{
    // The first notice of a burst starts the clock; later ones put the look off while the
    // folder stays busy, but never longer than kLongestDelayMs.
    if (!m_quiet->isActive())
        m_burst.start();
    if (m_burst.elapsed() < kLongestDelayMs)
        m_quiet->start();
}

void SettingsFileWatcher::look()
{
    if (!m_watcher)
        return;
    // A file replaced by a rename is a new file: watch it again.
    watchPaths();
    const FileState now = readState();
    if (now == m_seen)
        return;
    m_seen = now;
    emit changed();
}

void SettingsFileWatcher::watchPaths()
{
    const QFileInfo file(m_filePath);
    // The folder sees renames, creations and deletions; the file itself sees writes in place
    // (an editor that saves without a rename); the folder above sees the folder come back.
    for (const QString& path : {file.absolutePath(), QFileInfo(file.absolutePath()).absolutePath(),
                                file.absoluteFilePath()}) {
        if (QFileInfo::exists(path) && !m_watcher->files().contains(path) &&
            !m_watcher->directories().contains(path))
            m_watcher->addPath(path);
    }
}

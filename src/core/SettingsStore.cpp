#include "core/SettingsStore.h"

#include "app/DebugLog.h"
#include "app/ErrorGuard.h"
#include "app/Settings.h"
#include "core/SettingsFileWatcher.h"

SettingsStore::SettingsStore(QObject* parent)
    : QObject(parent), m_watcher(new SettingsFileWatcher(this))
{
    m_watcher->setObjectName(QStringLiteral("ATFileNotification"));
    connect(m_watcher, &SettingsFileWatcher::changed, this, [this] {
        try {
            reloadFromFile();
        } catch (...) {
            const QString reason = currentExceptionText();
            logError(reason);
            emit reloadFailed(reason);
        }
    });
}

SettingsStore::~SettingsStore() = default;

void SettingsStore::apply(const std::function<void(ProgramSettings&)>& edit)
{
    const ProgramSettings before = appSetting();
    edit(appSetting());
    try {
        saveSettings();
    } catch (...) {
        // Not saved, not applied: the record goes back and the edits wait for another try.
        appSetting() = before;
        m_watcher->acceptCurrentState();
        throw;
    }
    // This instance's own save needs no reload.
    m_watcher->acceptCurrentState();
    writeDebugLogSettings();
    emit changed(before, Origin::Apply);
}

void SettingsStore::save()
{
    // The caller changed the record in place; what it was before only the caller knew, and a
    // program save touches no setting that others follow.
    const ProgramSettings before = appSetting();
    saveSettings();
    m_watcher->acceptCurrentState();
    emit changed(before, Origin::Program);
}

void SettingsStore::startWatching()
{
    m_watcher->start(settingsFilePath());
}

void SettingsStore::reloadFromFile()
{
    writeDebugLog(QStringLiteral("Settings file changed: settings reloaded"));
    const ProgramSettings before = appSetting();
    loadSettings();
    emit changed(before, Origin::File);
}

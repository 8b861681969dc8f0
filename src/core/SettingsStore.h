#pragma once

#include "app/ProgramSettings.h"

#include <QObject>
#include <functional>

class SettingsFileWatcher;

// The one way the settings record changes while the program runs: Apply Changes, a save by
// another instance noticed in the settings file, and the program's own saves (the update
// checker's last check). Each change is announced with the record as it was before, so that
// what depends on a setting (the poll timer, the printer ID's printed jobs, the link, the
// window's controls) follows at once, in every mode.
class SettingsStore final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsStore)

public:
    enum class Origin
    {
        Apply,   // Apply Changes in this instance's window
        File,    // another instance saved the file
        Program, // the program saved a value of its own
    };

    explicit SettingsStore(QObject* parent = nullptr);
    ~SettingsStore() override;

    const ProgramSettings& current() const { return appSetting(); }

    // Apply Changes: edits the record, saves it and writes the settings block to the log. When
    // the file cannot be saved, the record goes back as it was and the error is thrown.
    void apply(const std::function<void(ProgramSettings&)>& edit);
    // Saves the record as the program itself changed it.
    void save();
    // Watches the settings file (tray and headless instances); a save by another instance
    // reloads the record.
    void startWatching();
    SettingsFileWatcher* watcher() const { return m_watcher; }
    // Reloads the record from the file and announces the change. Throws when the file holds a
    // value that cannot be read (the record then holds what loaded before it).
    void reloadFromFile();

signals:
    void changed(const ProgramSettings& before, SettingsStore::Origin origin);
    // A reload that failed, with its reason.
    void reloadFailed(const QString& reason);

private:
    SettingsFileWatcher* m_watcher;
};

#pragma once

#include "platform/InstanceLock.h"
#include "platform/PrintingLock.h"

#include <QByteArray>
#include <QString>
#include <optional>

// What a start takes before anything else and holds for the life of the process: the data
// folder's printing lock when it prints (tray, show and headless mode), and a slot among the
// instances of the data folder in the runtime folder, with the socket a refused start reaches
// it at. Configuration windows take a slot only, so they never keep a printing instance from
// starting, and a printing instance never counts against them.
class InstanceClaim final
{
public:
    enum class Kind
    {
        Printing,
        Configuration
    };

    // At most this many instances hold a slot on one data folder.
    static constexpr int kMaxInstances = 999;

    InstanceClaim(QString dataFolder, Kind kind);

    // False when the start is refused: another process prints on the data folder, or (a
    // configuration window) kMaxInstances instances run. Throws std::exception with the reason
    // when the data folder or the runtime folder cannot be used.
    bool take();

    // Where this instance should listen for refused starts; empty without a slot.
    QString socketPath() const;
    // The printing instance names the socket it listens at (empty: none) for refused starts.
    void publishSocket(const QString& socketPath);

    // A refused start's message to the instance that prints on the data folder, wherever its
    // runtime folder is; else to one in this runtime folder. False when none was reached.
    bool sendToPrintingInstance(const QByteArray& message) const;
    // A refused start's message to the instance that registered last in this runtime folder;
    // else to the printing instance.
    bool sendToLastRegistered(const QByteArray& message) const;

private:
    QString m_dataFolder;
    Kind m_kind;
    std::optional<InstanceLock> m_slots;
    std::optional<PrintingLock> m_printing;
};

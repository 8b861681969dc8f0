#pragma once

#include "app/Screen.h"

#include <QList>
#include <QString>
#include <QStringList>

// The screen as the service and tickets code drive it, remembered for assertions. Questions are
// answered Yes.
class RecordingScreen final : public Screen
{
public:
    using Status = StatusLine;
    struct Message
    {
        QString caption;
        QString text;
        MessageIcon icon;
    };

    void showStatus(const QString& text, PrinterLink link, bool descriptionVisible,
                    const QString& description) override;
    void setTrayIcon(TrayState state) override;
    void updateTestTicketButton() override;
    void setBusy(bool busy) override;
    void setTemplateList(const QStringList& descriptions, const QStringList& files,
                         int selected) override;
    void selectPrinter(const QString& name) override;
    void tell(const QString& caption, const QString& text, MessageIcon icon) override;
    bool ask(const QString& caption, const QString& text) override;
    void notify(const QString& caption, const QString& text, MessageIcon icon) override;
    void showPrinterState(const QString& problem) override;

    QList<Status> statuses;
    QList<TrayState> trayStates;
    QList<bool> busyStates;
    int testTicketButtonUpdates = 0;
    QStringList templateDescriptions;
    QStringList templateFiles;
    int templateSelected = -2; // -2: never set
    QString selectedPrinter;
    QList<Message> messages;  // the message boxes
    QStringList told;         // their texts
    QList<Message> notices;   // the messages that wait for nobody
    QList<MessageIcon> icons; // of every message box and notice, in order
    QStringList printerStates;
};

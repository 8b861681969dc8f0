#pragma once

#include "app/Screen.h"
#include "service/Transport.h"

#include <QString>
#include <deque>
#include <vector>

// A Qt application object for tests that need an event loop (system-mode requests wait in one).
void ensureApplication();

// Resets appSetting() to a known state for the service tests.
void resetServiceSettings();

// How many lines of the troubleshooting log equal `line` after their time stamp.
int logLinesEqual(const QString& line);

// The screen as the service code drives it, remembered for assertions.
class RecordingScreen final : public Screen
{
public:
    struct Status
    {
        QString text;
        PrinterLink link = PrinterLink::NotLinked;
        bool descriptionVisible = false;
        QString description;
    };
    struct Message
    {
        QString caption;
        QString text;
        MessageIcon icon;
    };

    void showStatus(const QString& text, PrinterLink link, bool descriptionVisible,
                    const QString& description) override
    {
        statuses.push_back({text, link, descriptionVisible, description});
    }
    void setTrayIcon(TrayState state) override { trayStates.push_back(state); }
    void updateTestTicketButton() override { ++testTicketButtonUpdates; }
    void setBusy(bool busy) override { busyStates.push_back(busy); }
    void setTemplateList(const QStringList&, const QStringList&, int) override {}
    void selectPrinter(const QString&) override {}
    void tell(const QString& caption, const QString& text, MessageIcon icon) override
    {
        messages.push_back({caption, text, icon});
    }
    bool ask(const QString&, const QString&) override { return true; }
    void notify(const QString& caption, const QString& text, MessageIcon icon) override
    {
        notices.push_back({caption, text, icon});
    }
    void showPrinterState(const QString& problem) override { printerStates.push_back(problem); }

    std::vector<Status> statuses;
    std::vector<Message> notices;
    std::vector<QString> printerStates;
    std::vector<TrayState> trayStates;
    std::vector<bool> busyStates;
    std::vector<Message> messages;
    int testTicketButtonUpdates = 0;
};

// A transport that answers from a script and remembers what was asked of it.
class ScriptedTransport final : public Transport
{
public:
    struct Post
    {
        QString url;
        FormFields fields;
        TransportOptions options;
    };

    // A complete reply with this status and body.
    void reply(const QByteArray& body, int status = 200, const QByteArray& contentType = {});
    // A failure before any reply arrived (no connection).
    void failToConnect(int errorCode = 7, const QString& text = QStringLiteral("Couldn't connect"));

    TransferResult post(const QString& url, const FormFields& fields,
                        const TransportOptions& options) override;
    TransferResult download(const QString& url, const DownloadSink& sink,
                            const TransportOptions& options,
                            const DownloadProgress& progress) override;

    std::deque<TransferResult> script;
    std::vector<Post> posts;
    std::vector<TransportOptions> downloadOptions;
};

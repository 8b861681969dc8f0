#pragma once

// A scripted stand-in for the service behind the real ServiceClient: each request path gets
// its queue of answers (a body, or a failed transfer), and every request is recorded with its
// fields, so tests see the bytes the program would put on the wire.

#include "app/Clock.h"
#include "app/DebugLog.h"
#include "app/Screen.h"
#include "app/Settings.h"
#include "service/Transport.h"

#include <QFile>
#include <QHash>
#include <QList>
#include <QUrl>
#include <deque>

struct RecordedRequest
{
    QString path;
    FormFields fields;

    QString field(const QString& name) const
    {
        for (const FormField& f : fields) {
            if (f.name == name)
                return f.value;
        }
        return {};
    }
};

class ScriptedTransport final : public Transport
{
public:
    // Answers the next request to `path` (such as "/printServer_api_poll.php") with this body.
    void answer(const QString& path, const QByteArray& body)
    {
        TransferResult result;
        result.completed = true;
        result.status = 200;
        result.contentType = "text/html; charset=UTF-8";
        result.body = body;
        m_answers[path].push_back(result);
    }
    // Fails the next request to `path` as a dropped connection.
    void fail(const QString& path)
    {
        TransferResult result;
        result.errorCode = 7;
        result.errorText = QStringLiteral("Couldn't connect to server");
        m_answers[path].push_back(result);
    }
    // Answers the next request to `path` with a status and body (a 5xx error page, say).
    void answerStatus(const QString& path, int status, const QByteArray& body)
    {
        answer(path, body);
        m_answers[path].back().status = status;
    }
    // Breaks the next reply to `path` off after its status line and `partialBody`.
    void cutOff(const QString& path, const QByteArray& partialBody)
    {
        TransferResult result;
        result.responseStarted = true;
        result.status = 200;
        result.body = partialBody;
        result.errorCode = 18;
        result.errorText = QStringLiteral("Transferred a partial file");
        m_answers[path].push_back(result);
    }
    // Serves a file body for downloads under `path`.
    void serveFile(const QString& path, const QByteArray& body) { m_files[path] = body; }

    TransferResult post(const QString& url, const FormFields& fields,
                        const TransportOptions&) override
    {
        const QString path = QUrl(url).path();
        requests.append({path, fields});
        auto& queue = m_answers[path];
        if (queue.empty()) {
            // Unscripted: the service answers with an empty page.
            TransferResult result;
            result.completed = true;
            result.status = 200;
            return result;
        }
        TransferResult result = queue.front();
        queue.pop_front();
        return result;
    }

    TransferResult download(const QString& url, const DownloadSink& sink, const TransportOptions&,
                            const DownloadProgress&) override
    {
        const QString path = QUrl(url).path();
        downloads.append(path);
        TransferResult result;
        result.completed = true;
        if (!m_files.contains(path)) {
            result.status = 404;
            return result;
        }
        result.status = 200;
        const QByteArray body = m_files.value(path);
        if (!sink(body.constData(), body.size())) {
            result.completed = false;
            result.errorCode = 23;
        }
        return result;
    }

    QList<RecordedRequest> requests;
    QStringList downloads;

    QList<RecordedRequest> requestsTo(const QString& path) const
    {
        QList<RecordedRequest> found;
        for (const RecordedRequest& r : requests) {
            if (r.path == path)
                found.append(r);
        }
        return found;
    }

private:
    QHash<QString, std::deque<TransferResult>> m_answers;
    QHash<QString, QByteArray> m_files;
};

// The screen as the service code sees it; records what it was told.
class RecordingScreen final : public Screen
{
public:
    void showStatus(const QString& text, PrinterLink, bool, const QString&) override
    {
        statuses.append(text);
    }
    void setTrayIcon(TrayState state) override { trayStates.append(state); }
    void updateTestTicketButton() override {}
    void setBusy(bool busy) override { busyChanges.append(busy); }
    void setTemplateList(const QStringList& descriptions, const QStringList& files,
                         int selected) override
    {
        templateDescriptions = descriptions;
        templateFiles = files;
        templateSelected = selected;
    }
    void selectPrinter(const QString& name) override { selectedPrinter = name; }
    void tell(const QString&, const QString& text, MessageIcon icon) override
    {
        told.append(text);
        icons.append(icon);
    }
    bool ask(const QString&, const QString&) override { return true; }
    void notify(const QString&, const QString& text, MessageIcon icon) override
    {
        notices.append(text);
        icons.append(icon);
    }
    void showPrinterState(const QString& problem) override { printerStates.append(problem); }

    QStringList notices;
    QStringList printerStates;
    QStringList statuses;
    QList<TrayState> trayStates;
    QList<bool> busyChanges;
    QStringList templateDescriptions;
    QStringList templateFiles;
    int templateSelected = -2;
    QString selectedPrinter;
    QStringList told;
    QList<MessageIcon> icons;
};

class FixedClock final : public Clock
{
public:
    QDateTime now() const override { return time; }
    QDateTime time = QDateTime(QDate(2026, 12, 13), QTime(10, 15, 2));
};

// The log's messages without their time stamps.
inline QStringList logMessages()
{
    QFile file(logFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList messages;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
    for (const QString& line : lines) {
        if (!line.isEmpty())
            messages.append(line.mid(QStringLiteral("yyyy-mm-dd hh:nn:ss: ").size()));
    }
    return messages;
}

inline void clearLog()
{
    QFile::resize(logFilePath(), 0);
}

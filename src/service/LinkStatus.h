#pragma once

#include "service/ServiceClient.h"

#include <QHash>
#include <QString>
#include <functional>

class QObject;

class Screen;

// The link check and everything that shows whether this computer's printer is linked to an
// account and whether the service can be reached: the status line of "Connection Settings",
// the tray state, the test-ticket button, the reachability flag internetConnection and the
// once-per-outage log line and error box.
class LinkStatus final
{
public:
    // Takes the client's trouble report for as long as it lives.
    LinkStatus(ServiceClient& client, Screen& screen);
    ~LinkStatus();
    LinkStatus(const LinkStatus&) = delete;
    LinkStatus& operator=(const LinkStatus&) = delete;

    // Asks the service whether printerGUID is linked and shows the answer, without waiting: the
    // answer is shown, and `done` runs, when it arrives (dropped once `context` is gone). Until
    // then the link state stays as it was.
    void updateDisplayAsync(QObject* context, std::function<void()> done = {});
    // Draws a link state; callers with linked false pass empty texts.
    void showLinkStatus(bool linked, const QString& account, const QString& description);

    // System-mode error reports of POSTs: requestError is the described wpError (poll, clearing,
    // template list), linkCheckError the described wpErrorStartup (link check). Both act only
    // while internetConnection is true, so an outage is logged (and, for the link check, shown
    // in a box) once.
    void requestError(const QString& errorStr, int errorCode);
    void linkCheckError(const QString& errorStr, int errorCode);
    ErrorHandler requestErrorHandler();
    ErrorHandler linkCheckErrorHandler();

    // The failure steps of a poll or clearing request in application mode, run on every
    // failure whatever the flag was: flag cleared, log line, "not linked" shown, no box.
    void requestFailed();

    // A reply to the request at `path` that the service began but that could not be used
    // (past its deadline, over the size limit): `trouble` names it, and empty text says the
    // request's latest reply was whole. The service was reached, so this is no outage: the line
    // goes to the log and is shown once while it lasts, naming the request and what became of
    // it, and the next request goes out as usual.
    void replyTrouble(const QString& path, const QString& trouble);

    // A reply carries data only when it is not empty, begins with "{" and is not exactly "{}".
    static bool isObjectReply(const QString& reply);
    // The reply's linked value: a number other than 0, or "true" in any letter case.
    static bool linkedFromText(const QString& text);

    static const QString kConnectionLostLogLine;
    static const QString kConnectionLostBoxText;

private:
    FormFields beginCheck();
    // Shows the check's outcome; `failed` is an application-mode failure.
    void finishCheck(const QString& reply, bool failed);
    void checkUnanswered();
    void markConnectionLost(bool showBox);

    ServiceClient& m_client;
    Screen& m_screen;
    // The trouble last shown for each request path.
    QHash<QString, QString> m_troubleShown;
};

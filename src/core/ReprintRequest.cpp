/*
 * Answers a reprint request over the instance socket by handing its key to the print cycle; the
 * reply is the result's word, a space and the outcome's text.
 */
#include "core/ReprintRequest.h"

#include "app/ErrorGuard.h"
#include "core/PrintCycle.h"

QString resultWord(Reprint::Result result)
{
    switch (result) {
    case Reprint::Result::Printed:
        return QStringLiteral("printed");
    case Reprint::Result::Busy:
        return QStringLiteral("busy");
    case Reprint::Result::Refused:
        // Refused, and any value not listed, falls through to the word "refused".
        break;
    }
    return QStringLiteral("refused");
}

bool answerReprintRequest(PrintCycle& loop, const QByteArray& message, InstanceServer::Reply reply)
{
    if (!message.startsWith(kReprintRequest))
        return false;
    // The lambda holds its own copy of reply, so reprint can answer after this function returns.
    const auto answer = [reply](const Reprint::Outcome& outcome) {
        reply((resultWord(outcome.result) + u' ' + outcome.text).toUtf8());
    };
    try {
        loop.reprint(QString::fromUtf8(message.mid(kReprintRequest.size())), answer);
    } catch (...) {
        // An exception from reprint is answered as refused, with the exception's text.
        answer({Reprint::Result::Refused, currentExceptionText()});
    }
    return true;
}

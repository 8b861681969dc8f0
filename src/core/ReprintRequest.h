#pragma once

#include "platform/InstanceChannel.h"
#include "tickets/Reprint.h"

#include <QByteArray>
#include <QString>

class PrintCycle;

// "printServer --reprint KEY" asks the instance that prints over its socket: "reprint KEY", and
// the answer is the result's word ("printed", "busy", "refused"), a space and the outcome's text.
inline const QByteArray kReprintRequest = QByteArrayLiteral("reprint ");
QString resultWord(Reprint::Result result);

// The printing instance's answer to a reprint request, given to `reply` once the printer took
// the booking or refused it; false for any other message.
bool answerReprintRequest(PrintCycle& loop, const QByteArray& message, InstanceServer::Reply reply);

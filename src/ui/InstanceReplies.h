#pragma once

#include <QByteArray>

// What the instance that prints answers a refused "show" start: the window came up (followed by
// a space and the display it came up on), or it runs without one.
inline const QByteArray kShownReply = QByteArrayLiteral("shown");
inline const QByteArray kHeadlessReply = QByteArrayLiteral("headless");

#pragma once

#include "service/Transport.h"

#include <QByteArray>
#include <QString>

// The body of a form POST. Names go out unencoded, values as UTF-8 with every byte other than
// an ASCII letter, digit, "-", "." or "_" written as "%XX" (upper-case hex), so "#" is "%23".
// Application mode also keeps "*" and writes a space as "+", as its HTTP client always did;
// for the identifier texts the program sends both forms are the same.
QByteArray encodeFormBody(const FormFields& fields, ConnectionMode mode);

// The reply text: the character set the reply declares; with none (or one not known), UTF-8
// when the bytes are valid UTF-8, else Windows-1252.
QString decodeReplyText(const QByteArray& body, const QByteArray& contentType);

// Windows-1252, the character set of replies that declare none and are not UTF-8.
QString decodeWindows1252(const QByteArray& bytes);

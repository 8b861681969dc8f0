#pragma once

#include <QString>

// The identifier cipher: RC4 over UTF-16 code units, written as "identifier text" (each
// encrypted code unit in decimal followed by "#"). The service decrypts with the same key, so
// the algorithm and the text form are part of the wire format.

// Sets up the shared cipher state from a non-empty key. Each call below does this itself.
void prepareCipherKey(const QString& key);

QString encryptText(const QString& plainText, const QString& key);
// Never fails: malformed tokens read as 0, text after the last "#" is ignored.
QString decryptText(const QString& identifierText, const QString& key);

// The same, keyed by the read-only setting identifierKey (its default is kDefaultIdentifierKey).
QString encryptIdentifier(const QString& plainText);
QString decryptIdentifier(const QString& identifierText);

// The key the service expects unless the settings file names another.
extern const QString kDefaultIdentifierKey;

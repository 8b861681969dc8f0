#pragma once

#include <QByteArrayView>

// What each fuzz target does with one input. The libFuzzer programs (built with clang by
// scripts/fuzz) call these, and so does the regression test, which replays every input that
// once crashed the program and the seed corpora with the regular build.

// Once per process, before the first input: an offscreen GUI application for the engine.
void setUpFuzzing();

// A template's bytes: loaded, laid out (unbound datasets print once) and drawn small.
void fuzzTemplateLoader(QByteArrayView input);
// An expression: parsed, evaluated over sample values, its text used as display formats.
void fuzzExpression(QByteArrayView input);
// A poll reply: parsed and loaded into the job tables.
void fuzzReplyLoader(QByteArrayView input);
// A settings file: read, written and read back.
void fuzzIniReader(QByteArrayView input);
// A key and a text: identifier text decrypted, and plain text encrypted and decrypted again.
void fuzzIdentifierText(QByteArrayView input);

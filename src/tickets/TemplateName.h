#pragma once

#include <QString>

// A name from the service as the log shows it: control characters written as \xNN, so a name
// can never add lines of its own to the log.
QString loggableName(const QString& name);

// Logs and throws the refusal of a template name that is not a plain file name.
[[noreturn]] void refuseTemplateName(const QString& fileName);

#pragma once

#include <QString>

// A file name that comes from the service is used only when it names a file directly in the
// folder it is meant for: not empty, not "." or "..", no path separator, no control character.
bool isPlainFileName(const QString& fileName);

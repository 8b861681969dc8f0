#pragma once

#include <QString>

// Whether the offered version text is newer than the running one. Versions are whole decimal
// numbers separated by "."; they are compared number by number from the left, a version with
// fewer numbers counting the missing ones as 0 (7.5 and 8 are newer than 7.4.0.18, 7.4 is
// not). A version with a part that is not a whole number is never newer.
bool compareVersions(const QString& offered, const QString& running);

#pragma once

#include <QString>

// The operating system as the log names it: the distribution's pretty name, then
// " (Version <version>, Build <kernel release>, 64-bit Edition)" (or 32-bit).
QString osDescription();

// The same from its parts: the text of os-release, the kernel release and the word size of
// the operating system.
QString describeOs(const QString& osReleaseText, const QString& kernelRelease, int bits);

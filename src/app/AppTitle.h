#pragma once

#include <QString>

// The application's title: the caption of every message box and the first tray tip.
inline QString appTitle()
{
    return QStringLiteral("Quillbay Vivivaz Ivavoz Odeve Dededi");
}

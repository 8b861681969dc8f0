#pragma once

#include "app/AppTitle.h"

#include <QString>

// The one name people see for the program, in window titles, boxes and notices; the command
// they type is `printServer`. The long title stays in the about box.
inline QString programName()
{
    return QStringLiteral("Print Server");
}

// A caption the lower layers pass as the program's long title is shown as its name.
inline QString shownCaption(const QString& caption)
{
    return caption == appTitle() ? programName() : caption;
}

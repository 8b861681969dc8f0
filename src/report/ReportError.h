#pragma once

#include "app/PrintServerError.h"

// Every failure of the report engine (a template it cannot load, a page that does not exist,
// a printer that cannot be opened) is thrown as this type. The message names the template
// and the cause and is meant to be shown to the user as it stands.
class ReportError : public PrintServerError
{
public:
    using PrintServerError::PrintServerError;
};

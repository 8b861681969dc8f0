#pragma once

#include "app/PrintServerError.h"

// Every failure of the job tables, of loading a reply into them and of making a QR image is
// thrown as this type. The message names the job, the key or the column and the cause, and is
// meant to be shown to the user as it stands.
class TicketsError : public PrintServerError
{
public:
    using PrintServerError::PrintServerError;
};

// A poll reply that cannot be loaded: a malformed value, or a reply whose shape the program
// does not know (no job array, a job that is not an object, tickets that are not an array).
class ReplyError : public TicketsError
{
public:
    using TicketsError::TicketsError;
};

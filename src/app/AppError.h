#pragma once

#include "app/PrintServerError.h"

// An unexpected error of the program: it ends the current action and its text reaches the user
// through the general error handler (runGuarded).
class AppError : public PrintServerError
{
public:
    using PrintServerError::PrintServerError;
};

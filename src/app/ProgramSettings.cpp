/*
 * Hands out the single settings record, created empty on first call.
 */
#include "app/ProgramSettings.h"

ProgramSettings& appSetting()
{
    static ProgramSettings setting;
    return setting;
}

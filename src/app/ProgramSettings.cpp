#include "app/TSetting.h"

TSetting& appSetting()
{
    static TSetting setting;
    return setting;
}

#include "alone/Alone.h"
#include "generated/ui_Alone.h"
#include <vector>

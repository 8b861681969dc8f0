#include "sides/two/Measure.h"
#include "sides/Facade.h"
#include "sides/one/Shared.h"

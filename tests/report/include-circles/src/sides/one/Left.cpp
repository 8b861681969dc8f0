#include "sides/one/Left.h"
#include "sides/two/Right.h"

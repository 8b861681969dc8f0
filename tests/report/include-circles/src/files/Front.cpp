#include "files/Front.h"
#include "files/Layout.h"

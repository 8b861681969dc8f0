#pragma once
#include "files/First.h"

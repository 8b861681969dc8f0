#pragma once
#include "sides/one/Left.h"

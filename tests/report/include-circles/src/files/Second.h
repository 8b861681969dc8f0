#pragma once
#include "files/Third.h"

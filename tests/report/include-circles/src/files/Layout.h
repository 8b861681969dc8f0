#pragma once
#include "files/Front.h"

#pragma once
#include "sides/Model.h"

#pragma once

#include <functional>

// Polls `condition` until it holds or `timeoutMs` have passed; whether it came to hold. For
// waiting on other processes, which send this one no signal.
bool waitFor(const std::function<bool()>& condition, int timeoutMs);

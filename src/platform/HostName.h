#pragma once

#include <QString>

// The computer's name: the host name, empty when it cannot be read.
QString hostName();

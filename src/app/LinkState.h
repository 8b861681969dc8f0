#pragma once

#include <QString>

// The run-time link state: what the last link check and the last request to the service found.
// Never stored; loadSettings resets it. One instance lives for the whole process.
struct LinkState
{
    bool printerLinked = false;
    QString printerDesc;
    QString printerAccount;
    // The service was reachable at the last attempt; cleared by a failed request, set again by
    // a successful link check.
    bool internetConnection = false;
};

// The process-wide link state.
LinkState& appLinkState();

/*
 * Hands out the single process-wide link state, built on first use.
 */
#include "app/LinkState.h"

LinkState& appLinkState()
{
    static LinkState state;
    return state;
}

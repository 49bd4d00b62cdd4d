#pragma once

// Waiting on the main thread. A pumping wait keeps dispatching events (timers, posted events,
// paints) while it waits; a blocking sleep does not. A pumping wait ends early when the
// program is asked to terminate and then returns false, so that the caller stops its work
// instead of going on in a program that is closing.
bool PumpingWait(int ms);
void BlockingSleep(int ms);

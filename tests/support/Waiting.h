// Waiting in a test for what other threads and child processes do. Pumping
// keeps this thread's event loop running meanwhile, as it would for the
// operator (a view's child runs, the serial component's posted chunks);
// waiting without events leaves whatever was posted queued.
#pragma once

#include <functional>

// Handles this thread's events until `done` holds; false when `limitMs` went by first.
bool PumpUntil(const std::function<bool()> &done, int limitMs = 5000);
// Handles events for `ms`: room for anything still on its way to arrive.
void PumpFor(int ms);
// Waits, handling no events, until `done` holds; false when `limitMs` went by first.
bool WaitWithoutEvents(const std::function<bool()> &done, int limitMs = 5000);

// A clock the host sets for the plugin. Plugins animate by the wall clock, so
// two runs that are to be compared frame by frame must see the same time
// whatever the speed of the machine: while set, every wall-clock and
// monotonic-clock read the plugin makes (inside a PluginCall) answers this
// host-chosen time instead of the system's; reads outside the plugin, and on
// other threads, are untouched.
//
// Linux: the executable defines clock_gettime, gettimeofday, time and
// timespec_get (exported with the GL entry points) and forwards them to the C
// library's. Windows: the plugin DLL's imports of the system clocks are
// pointed at ours (see GLInterposer.h).
#pragma once

#include <cstdint>

namespace vadaz::interposer {

// Whether a loaded plugin's clock reads reach the host's clock here.
bool PluginClockAvailable();
// Switches the plugin clock on, or moves it: the plugin reads this time, from
// every clock it reads, until it is moved again or released.
void SetPluginClock(std::int64_t nanosecondsSinceEpoch);
// Back to the system's clocks.
void ReleasePluginClock();

// The time the plugin reads now when the clock is set and this thread is
// inside the plugin; false otherwise (read the system's).
bool PluginClockReading(std::int64_t& nanosecondsSinceEpoch);

}  // namespace vadaz::interposer

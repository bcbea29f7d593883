#include "player/interposer/PluginClock.h"

#include <atomic>

#include "player/interposer/GLInterposer.h"
#include "player/interposer/Internal.h"

namespace vadaz::interposer {

namespace {

std::atomic<bool> clockSet{false};
std::atomic<std::int64_t> clockNanos{0};

}  // namespace

void SetPluginClock(std::int64_t nanosecondsSinceEpoch) {
    clockNanos.store(nanosecondsSinceEpoch);
    clockSet.store(true);
}

void ReleasePluginClock() { clockSet.store(false); }

bool PluginClockReading(std::int64_t& nanosecondsSinceEpoch) {
    if (!clockSet.load(std::memory_order_relaxed) || !InsidePlugin()) return false;
    nanosecondsSinceEpoch = clockNanos.load(std::memory_order_relaxed);
    return true;
}

}  // namespace vadaz::interposer

#include "player/interposer/PluginClock.h"

#include <atomic>

#include "player/interposer/GLInterposer.h"
#include "player/interposer/Internal.h"

#if defined(__linux__)
#include <dlfcn.h>
#include <sys/time.h>
#include <time.h>
#endif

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

#if !defined(__linux__)

namespace vadaz::interposer {
bool PluginClockAvailable() { return Available(); }
}  // namespace vadaz::interposer

#else

namespace {

// Whole seconds and the nanoseconds past them, rounding down (also before 1970).
void Split(std::int64_t nanos, std::int64_t& seconds, std::int64_t& rest) {
    seconds = nanos / 1000000000;
    rest = nanos % 1000000000;
    if (rest < 0) {
        rest += 1000000000;
        seconds -= 1;
    }
}

// The clocks that tell the time of day or the time since some start; the CPU
// time clocks measure work, not time, and stay the system's.
bool TellsTime(clockid_t id) {
    switch (id) {
        case CLOCK_REALTIME:
        case CLOCK_MONOTONIC:
        case CLOCK_MONOTONIC_RAW:
        case CLOCK_REALTIME_COARSE:
        case CLOCK_MONOTONIC_COARSE:
        case CLOCK_BOOTTIME:
        case CLOCK_TAI: return true;
        default: return false;
    }
}

void Fill(struct timespec* out, std::int64_t nanos) {
    std::int64_t seconds = 0, rest = 0;
    Split(nanos, seconds, rest);
    out->tv_sec = static_cast<time_t>(seconds);
    out->tv_nsec = static_cast<long>(rest);
}

template <typename F>
F Next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// ---- the clock entry points -----------------------------------------------------
// Exported from the executable (exports.list), so the plugin's reads, and
// those the C++ library makes for it (std::chrono), land here first.

extern "C" {

int clock_gettime(clockid_t id, struct timespec* out) noexcept {
    static const auto next = Next<int (*)(clockid_t, struct timespec*)>("clock_gettime");
    std::int64_t nanos = 0;
    if (!TellsTime(id) || !vadaz::interposer::PluginClockReading(nanos)) return next(id, out);
    Fill(out, nanos);
    return 0;
}

int timespec_get(struct timespec* out, int base) noexcept {
    static const auto next = Next<int (*)(struct timespec*, int)>("timespec_get");
    std::int64_t nanos = 0;
    if (base != TIME_UTC || !vadaz::interposer::PluginClockReading(nanos)) return next(out, base);
    Fill(out, nanos);
    return base;
}

int gettimeofday(struct timeval* __restrict out, void* __restrict zone) noexcept {
    static const auto next = Next<int (*)(struct timeval*, void*)>("gettimeofday");
    const int result = next(out, zone);  // the zone (obsolete) stays the system's
    std::int64_t nanos = 0;
    if (result != 0 || !vadaz::interposer::PluginClockReading(nanos)) return result;
    std::int64_t seconds = 0, rest = 0;
    Split(nanos, seconds, rest);
    out->tv_sec = static_cast<time_t>(seconds);
    out->tv_usec = static_cast<suseconds_t>(rest / 1000);
    return 0;
}

time_t time(time_t* out) noexcept {
    static const auto next = Next<time_t (*)(time_t*)>("time");
    std::int64_t nanos = 0;
    if (!vadaz::interposer::PluginClockReading(nanos)) return next(out);
    std::int64_t seconds = 0, rest = 0;
    Split(nanos, seconds, rest);
    const auto value = static_cast<time_t>(seconds);
    if (out != nullptr) *out = value;
    return value;
}

}  // extern "C"

namespace vadaz::interposer {

// Only when the first definition of clock_gettime the process sees is this
// one does a plugin loaded into it bind to ours.
bool PluginClockAvailable() {
    return dlsym(RTLD_DEFAULT, "clock_gettime") == reinterpret_cast<void*>(&::clock_gettime);
}

}  // namespace vadaz::interposer

#endif

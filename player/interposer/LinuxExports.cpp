// Linux: the executable defines the GL entry points a plugin binds directly
// (GL 1.1), the look-ups GLEW and other loaders use for the rest
// (glXGetProcAddress[ARB], eglGetProcAddress) and the clocks, and exports them
// (exports.list), so a plugin it loads binds to ours before the driver's and
// the C library's.
#if defined(__linux__)

#include <dlfcn.h>
#include <link.h>
#include <sys/time.h>
#include <time.h>

#include "player/interposer/Internal.h"
#include "player/interposer/PluginClock.h"

namespace vadaz::interposer {

bool Available() { return true; }

namespace {

// The plugin's library, for telling its clock reads from the driver's.
std::atomic<const void*> pluginObject{nullptr};

const void* ObjectOf(const void* address) {
    Dl_info info;
    void* object = nullptr;
    if (address == nullptr || dladdr1(address, &info, &object, RTLD_DL_LINKMAP) == 0) return nullptr;
    return object;
}

}  // namespace

// The plugin binds to our exports by itself; its library is remembered.
void AttachToPlugin(void* library) {
    struct link_map* object = nullptr;
    if (library != nullptr && dlinfo(library, RTLD_DI_LINKMAP, &object) == 0) pluginObject.store(object);
}

// Only the reads the plugin makes itself, or through the C++ library
// (std::chrono), follow the plugin clock: the driver under a plugin call
// times its own waits by the real one, as on Windows, where only the
// plugin's imports are moved.
bool ReadByPlugin(const void* caller) {
    static const void* runtime = ObjectOf(dlsym(RTLD_DEFAULT, "_ZNSt6chrono3_V212system_clock3nowEv"));
    const void* object = ObjectOf(caller);
    return object != nullptr && (object == pluginObject.load(std::memory_order_relaxed) || object == runtime);
}

// The driver's entry point of that name: the next definition after ours, else
// the window system's look-up.
void* NextEntry(const char* name) {
    if (void* symbol = dlsym(RTLD_NEXT, name)) return symbol;
    using Lookup = void* (*)(const GLubyte*);
    static const auto lookup = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "glXGetProcAddressARB"));
    return lookup != nullptr ? lookup(reinterpret_cast<const GLubyte*>(name)) : nullptr;
}

}  // namespace vadaz::interposer

using namespace vadaz::interposer;

namespace {

using GLXLookup = void (*(*)(const GLubyte*))();
using EGLLookup = void (*(*)(const char*))();

}  // namespace

extern "C" {

// The look-ups GLEW (glXGetProcAddressARB) and other loaders use.
void (*glXGetProcAddressARB(const GLubyte* name))() {
    static const auto next = reinterpret_cast<GLXLookup>(dlsym(RTLD_NEXT, "glXGetProcAddressARB"));
    if (void* ours = WrappedFunction(reinterpret_cast<const char*>(name))) return reinterpret_cast<void (*)()>(ours);
    return next != nullptr ? next(name) : nullptr;
}

void (*glXGetProcAddress(const GLubyte* name))() {
    static const auto next = reinterpret_cast<GLXLookup>(dlsym(RTLD_NEXT, "glXGetProcAddress"));
    if (void* ours = WrappedFunction(reinterpret_cast<const char*>(name))) return reinterpret_cast<void (*)()>(ours);
    return next != nullptr ? next(name) : nullptr;
}

void (*eglGetProcAddress(const char* name))() {
    static const auto next = reinterpret_cast<EGLLookup>(dlsym(RTLD_NEXT, "eglGetProcAddress"));
    if (void* ours = WrappedFunction(name)) return reinterpret_cast<void (*)()>(ours);
    return next != nullptr ? next(name) : nullptr;
}

}  // extern "C"

// ---- the clocks ------------------------------------------------------------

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
F NextClock(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// Exported from the executable (exports.list), so the plugin's reads, and
// those the C++ library makes for it (std::chrono), land here first.

extern "C" {

int clock_gettime(clockid_t id, struct timespec* out) noexcept {
    static const auto next = NextClock<int (*)(clockid_t, struct timespec*)>("clock_gettime");
    std::int64_t nanos = 0;
    if (!TellsTime(id) || !PluginClockReading(nanos) || !ReadByPlugin(__builtin_return_address(0)))
        return next(id, out);
    Fill(out, nanos);
    return 0;
}

int timespec_get(struct timespec* out, int base) noexcept {
    static const auto next = NextClock<int (*)(struct timespec*, int)>("timespec_get");
    std::int64_t nanos = 0;
    if (base != TIME_UTC || !PluginClockReading(nanos) || !ReadByPlugin(__builtin_return_address(0)))
        return next(out, base);
    Fill(out, nanos);
    return base;
}

int gettimeofday(struct timeval* __restrict out, void* __restrict zone) noexcept {
    static const auto next = NextClock<int (*)(struct timeval*, void*)>("gettimeofday");
    const int result = next(out, zone);  // the zone (obsolete) stays the system's
    std::int64_t nanos = 0;
    if (result != 0 || !PluginClockReading(nanos) || !ReadByPlugin(__builtin_return_address(0))) return result;
    std::int64_t seconds = 0, rest = 0;
    Split(nanos, seconds, rest);
    out->tv_sec = static_cast<time_t>(seconds);
    out->tv_usec = static_cast<suseconds_t>(rest / 1000);
    return 0;
}

time_t time(time_t* out) noexcept {
    static const auto next = NextClock<time_t (*)(time_t*)>("time");
    std::int64_t nanos = 0;
    if (!PluginClockReading(nanos) || !ReadByPlugin(__builtin_return_address(0))) return next(out);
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

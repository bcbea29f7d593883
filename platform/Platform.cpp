#include "platform/Platform.h"

#include <chrono>
#include <cstdlib>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace platform {

#if defined(_WIN32)

void* CurrentGLContext() { return reinterpret_cast<void*>(wglGetCurrentContext()); }

void DebuggerOutput(const char* text) {
    if (text) OutputDebugStringA(text);
}

#else

namespace {
using GetContextFn = void* (*)();

// Looked up at run time so the plugin does not force EGL or GLX on a host that
// uses the other one.
GetContextFn LookUp(const char* name) { return reinterpret_cast<GetContextFn>(dlsym(RTLD_DEFAULT, name)); }
}  // namespace

void* CurrentGLContext() {
    static const GetContextFn egl = LookUp("eglGetCurrentContext");
    static const GetContextFn glx = LookUp("glXGetCurrentContext");
    if (egl) {
        if (void* ctx = egl()) return ctx;
    }
    return glx ? glx() : nullptr;
}

void DebuggerOutput(const char*) {}

#endif

std::int64_t WallClockNanos() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t MonotonicNanos() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

const char* GetEnv(const char* name) { return name ? std::getenv(name) : nullptr; }

}  // namespace platform

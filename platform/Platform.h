// The few operating-system services the plugin needs, behind one small layer so
// the same sources build for Windows (the shipping DLL) and Linux (our player).
#pragma once

#include <cstdint>

namespace platform {

// Handle of the GL context current on this thread, or null: wglGetCurrentContext
// on Windows; on Linux the EGL context, else the GLX context of a GLX host.
void* CurrentGLContext();

// Text for an attached debugger (OutputDebugStringA on Windows, nothing on Linux,
// where our diagnostics already reach standard output).
void DebuggerOutput(const char* text);

// Wall clock, nanoseconds since the Unix epoch, sub-microsecond resolution.
std::int64_t WallClockNanos();

// Monotonic clock in nanoseconds from an arbitrary origin.
std::int64_t MonotonicNanos();

// Environment: null when the variable is not defined (an empty value is defined).
const char* GetEnv(const char* name);
inline bool HasEnv(const char* name) { return GetEnv(name) != nullptr; }

}  // namespace platform

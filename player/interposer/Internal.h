// What the interposer's parts share; not for the host.
//
//   GLInterposer.cpp    PluginCall, the shared state
//   Formats.cpp         internal formats: names and bytes per texel
//   Storage.cpp         counting the storage the plugin makes
//   Faults.cpp          making the driver say no
//   Hazards.cpp         new storage filled with garbage, feedback loops
//   EntryPoints.cpp     our definitions of the GL entry points, both platforms
//   LinuxExports.cpp    Linux: the executable exports them (and the clocks)
//   WindowsImports.cpp  Windows: the plugin DLL's imports are pointed at them
#pragma once

#if defined(_WIN32)
#include <windows.h>
#endif
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "player/interposer/GLInterposer.h"

// Our definition of a GL entry point: on Linux under the GL name itself (the
// executable exports it); on Windows under a name of ours, as the host's own
// GL calls go to the driver directly and only the plugin's imports are moved.
#if defined(_WIN32)
#define VADAZ_ENTRY(fn) vadaz_##fn
#else
#define VADAZ_ENTRY(fn) fn
#endif

namespace vadaz::interposer {

// Whether this thread is inside a PluginCall now.
bool InsidePlugin();

#if !defined(_WIN32)
// Whether a clock read returning to caller was made by the plugin's library
// or by the C++ library for it (LinuxExports.cpp).
bool ReadByPlugin(const void* caller);
#endif

// The driver's entry point of that name (platform hook).
void* NextEntry(const char* name);

template <typename F>
F Next(const char* name) {
    return reinterpret_cast<F>(NextEntry(name));
}

#define VADAZ_NEXT(fn) static const auto next = ::vadaz::interposer::Next<decltype(&::fn)>(#fn)

// Our definition of the GL entry point of that name, or null.
void* WrappedFunction(const char* name);

// ---- shared state --------------------------------------------------------------

// The switches: the only thing a call tests while all are off.
extern std::atomic<bool> counting;
extern std::atomic<bool> faulting;
extern std::atomic<bool> hazards;

inline bool Watching() {
    return (counting.load(std::memory_order_relaxed) || faulting.load(std::memory_order_relaxed) ||
            hazards.load(std::memory_order_relaxed)) &&
           InsidePlugin();
}

struct State {
    std::mutex mutex;
    // Counted storage: texture name -> bytes per cube face (slot 0 otherwise).
    std::unordered_map<GLuint, std::array<std::uint64_t, 6>> textures;
    std::unordered_map<GLuint, std::uint64_t> renderbuffers;
    std::unordered_map<GLuint, std::uint64_t> buffers;
    // Faults.
    int failAt = -1;
    bool persistent = false;
    std::vector<FaultPoint> points;
    int injected = 0;
    std::deque<GLenum> pendingErrors;
    std::map<GLuint, int> refusedFramebuffers;  // name -> the fault point that refused it
    std::vector<std::string> misuses;
};

State& S();

// ---- formats (Formats.cpp) -----------------------------------------------------
std::string FormatName(unsigned format);

std::uint64_t Area(GLsizei width, GLsizei height, GLsizei depth = 1);
inline std::uint64_t Samples(GLsizei samples) { return samples > 1 ? static_cast<std::uint64_t>(samples) : 1u; }

// ---- storage (Storage.cpp) -----------------------------------------------------
// Texture bound to target on the active unit, and the cube face it names.
GLuint BoundTexture(GLenum target, int& face);
GLuint BoundObject(GLenum binding);
GLenum BufferBinding(GLenum target);
void RecordTexture(GLenum target, std::uint64_t bytes, bool allFaces = false);
void RecordRenderbuffer(std::uint64_t bytes);
void RecordBuffer(GLenum target, std::uint64_t bytes);
void ForgetTextures(GLsizei n, const GLuint* names);
void ForgetRenderbuffers(GLsizei n, const GLuint* names);
void ForgetBuffers(GLsizei n, const GLuint* names);

// ---- faults (Faults.cpp) -------------------------------------------------------
bool AllocationFails(const char* call, GLsizei width, GLsizei height, GLsizei depth, unsigned format);
bool BufferAllocationFails(GLsizeiptr size);
void RaiseError(GLenum error);
// A draw into a framebuffer the plugin was told is incomplete: dropped, with
// the error a driver raises, and noted.
bool DrawRefused(const char* call, bool alsoRead = false);
// glGetError: an injected error first.
bool TakeInjectedError(GLenum& error);
GLenum CheckFramebuffer(GLenum target, GLenum (*next)(GLenum));
void ForgetFramebuffers(GLsizei n, const GLuint* names);
bool CompileFails(GLuint shader);
bool LinkFails(GLuint program);

// ---- hazards (Hazards.cpp) -----------------------------------------------------
// New storage made without data: filled with the garbage of the run, when on.
// levels: all levels from 0 (texture storage) or the one level given.
void FillNewTexture(const char* call, GLenum target, GLint level, GLsizei levels, GLenum internalFormat, GLsizei width,
                    GLsizei height, GLsizei depth);
void FillNewBuffer(GLenum target, GLsizeiptr size);
// Before a draw: the textures its program samples against the framebuffer it draws into.
void CheckDraw(const char* call);

}  // namespace vadaz::interposer

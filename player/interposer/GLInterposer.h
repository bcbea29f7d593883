// The host standing between a loaded plugin and the GL driver. On Linux the
// host executable defines the GL entry points a plugin binds directly (GL
// 1.1) and the look-ups GLEW and other loaders use for the rest
// (glXGetProcAddress[ARB], eglGetProcAddress). On Windows the host points the
// plugin DLL's imports from opengl32.dll, and wglGetProcAddress (through which
// GLEW finds the rest), at the same definitions once the DLL is loaded
// (AttachToPlugin). Every definition forwards to the driver's own; while
// nothing is switched on a call costs one flag test.
//
// Switched on, it counts the storage the plugin makes (texture and
// renderbuffer level 0 by internal format, buffers apart), can make the
// plugin's allocations, framebuffer checks, shader compiles and program links
// fail, and shows the hazards of a graphics card (Hazards.h). All look only at
// calls made while the plugin is being called (PluginCall), so the host's own
// textures are neither counted nor failed. Meant for one GL context on one
// thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vadaz::interposer {

bool Available();

// Called once the plugin library is loaded (its handle): Windows points its
// imports at ours; on Linux it binds to our exports by itself.
void AttachToPlugin(void* library);

// Marks this thread as inside the plugin for its lifetime (nests).
class PluginCall {
public:
    PluginCall();
    ~PluginCall();
    PluginCall(const PluginCall&) = delete;
    PluginCall& operator=(const PluginCall&) = delete;
};

// ---- GPU memory ------------------------------------------------------------
struct GpuMemory {
    std::uint64_t textureBytes = 0;       // level 0 of every face and layer
    std::uint64_t renderbufferBytes = 0;  // times the samples
    std::uint64_t bufferBytes = 0;
    int textures = 0, renderbuffers = 0, buffers = 0;  // objects holding storage
    // What the plugin holds in pictures: textures and renderbuffers.
    std::uint64_t StorageBytes() const { return textureBytes + renderbufferBytes; }
};

// Forgets what was counted and counts from now on.
void StartCounting();
void StopCounting();
// Storage made inside the plugin since StartCounting and not deleted since.
GpuMemory Counted();

// Bytes per texel of a sized internal format (or of an unsized one given
// with its format and type); 0 when unknown.
unsigned BytesPerTexel(unsigned internalFormat, unsigned format = 0, unsigned type = 0);

// ---- injected faults -------------------------------------------------------
enum class FaultKind { Allocation, FramebufferCheck, ShaderCompile, ProgramLink };
const char* FaultKindName(FaultKind kind);

// One place the plugin reached where the driver could say no.
struct FaultPoint {
    FaultKind kind = FaultKind::Allocation;
    std::string call;  // "glTexImage2D 64x36 GL_RGBA16F", "glLinkProgram"
};

// Numbers every fault point the plugin reaches from now on, from 0. The
// point numbered failAt fails (an allocation: no storage and
// GL_OUT_OF_MEMORY from the next glGetError; a framebuffer check:
// GL_FRAMEBUFFER_UNSUPPORTED; a compile or link: not done, so its status
// reads GL_FALSE); with persistent, so does every later point of its kind.
// failAt < 0 only numbers them.
void StartFaults(int failAt, bool persistent);
void StopFaults();
// The points reached since StartFaults, in order.
std::vector<FaultPoint> FaultPointsReached();
int FaultsInjected();
// What the plugin did that a driver refuses with an error after a fault:
// drawing into a framebuffer it was told is incomplete (the draw is dropped
// and glGetError answers GL_INVALID_FRAMEBUFFER_OPERATION, as a driver would).
std::vector<std::string> FaultMisuses();

}  // namespace vadaz::interposer

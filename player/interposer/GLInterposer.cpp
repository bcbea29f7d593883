#include "player/interposer/GLInterposer.h"

#include "player/interposer/Internal.h"

#include <atomic>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>

#if defined(__linux__)
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <dlfcn.h>

#include <array>
#include <cstring>
#endif

namespace vadaz::interposer {

namespace {

thread_local int pluginDepth = 0;

}  // namespace

PluginCall::PluginCall() { ++pluginDepth; }
PluginCall::~PluginCall() { --pluginDepth; }

bool InsidePlugin() { return pluginDepth > 0; }

const char* FaultKindName(FaultKind kind) {
    switch (kind) {
        case FaultKind::Allocation: return "allocation";
        case FaultKind::FramebufferCheck: return "framebuffer check";
        case FaultKind::ShaderCompile: return "shader compile";
        case FaultKind::ProgramLink: return "program link";
    }
    return "?";
}

#if !defined(__linux__)

bool Available() { return false; }
void StartCounting() {}
void StopCounting() {}
GpuMemory Counted() { return GpuMemory(); }
unsigned BytesPerTexel(unsigned, unsigned, unsigned) { return 0; }
void StartFaults(int, bool) {}
void StopFaults() {}
std::vector<FaultPoint> FaultPointsReached() { return {}; }
int FaultsInjected() { return 0; }
std::vector<std::string> FaultMisuses() { return {}; }

}  // namespace vadaz::interposer

#else

namespace {

// Either switch: the only thing a call tests while both are off.
std::atomic<bool> counting{false};
std::atomic<bool> faulting{false};

bool Watching() {
    return (counting.load(std::memory_order_relaxed) || faulting.load(std::memory_order_relaxed)) && pluginDepth > 0;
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

State& S() {
    static State* state = new State();  // outlives every static destructor that may still call GL
    return *state;
}

// The driver's entry point of that name: the next definition after ours, else
// the window system's look-up.
void* NextSymbol(const char* name) {
    if (void* symbol = dlsym(RTLD_NEXT, name)) return symbol;
    using Lookup = void* (*)(const GLubyte*);
    static const auto lookup = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "glXGetProcAddressARB"));
    return lookup != nullptr ? lookup(reinterpret_cast<const GLubyte*>(name)) : nullptr;
}

template <typename F>
F Next(const char* name) {
    return reinterpret_cast<F>(NextSymbol(name));
}

#define VADAZ_NEXT(fn) static const auto next = Next<decltype(&::fn)>(#fn)

std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%04X", value);
    return text;
}

std::string FormatName(unsigned format) {
    switch (format) {
        case GL_R8: return "GL_R8";
        case GL_RG8: return "GL_RG8";
        case GL_RGB8: return "GL_RGB8";
        case GL_RGBA8: return "GL_RGBA8";
        case GL_R16F: return "GL_R16F";
        case GL_RG16F: return "GL_RG16F";
        case GL_RGB16F: return "GL_RGB16F";
        case GL_RGBA16F: return "GL_RGBA16F";
        case GL_R32F: return "GL_R32F";
        case GL_RG32F: return "GL_RG32F";
        case GL_RGBA32F: return "GL_RGBA32F";
        case GL_RGBA: return "GL_RGBA";
        case GL_RGB: return "GL_RGB";
        case GL_RED: return "GL_RED";
        case GL_DEPTH_COMPONENT24: return "GL_DEPTH_COMPONENT24";
        case GL_DEPTH24_STENCIL8: return "GL_DEPTH24_STENCIL8";
        default: return Hex(format);
    }
}

unsigned Components(unsigned format) {
    switch (format) {
        case GL_RED:
        case GL_RED_INTEGER:
        case GL_DEPTH_COMPONENT:
        case GL_STENCIL_INDEX:
        case 1: return 1;
        case GL_RG:
        case GL_RG_INTEGER:
        case GL_DEPTH_STENCIL:
        case 2: return 2;
        case GL_RGB:
        case GL_BGR:
        case GL_RGB_INTEGER:
        case 3: return 3;
        default: return 4;
    }
}

unsigned TypeBytes(unsigned type) {
    switch (type) {
        case GL_BYTE:
        case GL_UNSIGNED_BYTE: return 1;
        case GL_SHORT:
        case GL_UNSIGNED_SHORT:
        case GL_HALF_FLOAT: return 2;
        case GL_UNSIGNED_INT_24_8:
        case GL_UNSIGNED_INT_8_8_8_8:
        case GL_UNSIGNED_INT_8_8_8_8_REV:
        case GL_UNSIGNED_INT_2_10_10_10_REV:
        case GL_UNSIGNED_INT_10F_11F_11F_REV:
        case GL_UNSIGNED_INT_5_9_9_9_REV: return 0;  // packed: a whole texel, see below
        default: return 4;
    }
}

// Texture bound to target on the active unit, and the cube face it names.
GLuint BoundTexture(GLenum target, int& face) {
    VADAZ_NEXT(glGetIntegerv);
    face = 0;
    GLenum binding = 0;
    switch (target) {
        case GL_TEXTURE_1D: binding = GL_TEXTURE_BINDING_1D; break;
        case GL_TEXTURE_2D: binding = GL_TEXTURE_BINDING_2D; break;
        case GL_TEXTURE_3D: binding = GL_TEXTURE_BINDING_3D; break;
        case GL_TEXTURE_1D_ARRAY: binding = GL_TEXTURE_BINDING_1D_ARRAY; break;
        case GL_TEXTURE_2D_ARRAY: binding = GL_TEXTURE_BINDING_2D_ARRAY; break;
        case GL_TEXTURE_RECTANGLE: binding = GL_TEXTURE_BINDING_RECTANGLE; break;
        case GL_TEXTURE_CUBE_MAP:
        case GL_TEXTURE_CUBE_MAP_ARRAY: binding = GL_TEXTURE_BINDING_CUBE_MAP; break;
        case GL_TEXTURE_2D_MULTISAMPLE: binding = GL_TEXTURE_BINDING_2D_MULTISAMPLE; break;
        case GL_TEXTURE_2D_MULTISAMPLE_ARRAY: binding = GL_TEXTURE_BINDING_2D_MULTISAMPLE_ARRAY; break;
        default:
            if (target >= GL_TEXTURE_CUBE_MAP_POSITIVE_X && target <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z) {
                binding = GL_TEXTURE_BINDING_CUBE_MAP;
                face = static_cast<int>(target - GL_TEXTURE_CUBE_MAP_POSITIVE_X);
            }
            break;  // proxies hold nothing
    }
    if (binding == 0) return 0;
    GLint name = 0;
    next(binding, &name);
    return static_cast<GLuint>(name);
}

GLuint BoundObject(GLenum binding) {
    VADAZ_NEXT(glGetIntegerv);
    GLint name = 0;
    next(binding, &name);
    return static_cast<GLuint>(name);
}

// Level 0 of the texture bound to target now holds bytes (per face; all six
// when allFaces). Name 0 (nothing bound) holds nothing the plugin made.
void RecordTexture(GLenum target, std::uint64_t bytes, bool allFaces = false) {
    if (!counting.load(std::memory_order_relaxed)) return;
    int face = 0;
    const GLuint name = BoundTexture(target, face);
    if (name == 0) return;
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto& faces = s.textures[name];
    if (allFaces) {
        faces.fill(bytes);
    } else {
        faces[static_cast<std::size_t>(face)] = bytes;
    }
}

void RecordRenderbuffer(std::uint64_t bytes) {
    if (!counting.load(std::memory_order_relaxed)) return;
    const GLuint name = BoundObject(GL_RENDERBUFFER_BINDING);
    if (name == 0) return;
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.renderbuffers[name] = bytes;
}

GLenum BufferBinding(GLenum target) {
    switch (target) {
        case GL_ARRAY_BUFFER: return GL_ARRAY_BUFFER_BINDING;
        case GL_ELEMENT_ARRAY_BUFFER: return GL_ELEMENT_ARRAY_BUFFER_BINDING;
        case GL_UNIFORM_BUFFER: return GL_UNIFORM_BUFFER_BINDING;
        case GL_TEXTURE_BUFFER: return GL_TEXTURE_BINDING_BUFFER;  // the buffer is bound as GL_TEXTURE_BUFFER
        case GL_PIXEL_PACK_BUFFER: return GL_PIXEL_PACK_BUFFER_BINDING;
        case GL_PIXEL_UNPACK_BUFFER: return GL_PIXEL_UNPACK_BUFFER_BINDING;
        case GL_COPY_READ_BUFFER: return GL_COPY_READ_BUFFER_BINDING;
        case GL_COPY_WRITE_BUFFER: return GL_COPY_WRITE_BUFFER_BINDING;
        case GL_TRANSFORM_FEEDBACK_BUFFER: return GL_TRANSFORM_FEEDBACK_BUFFER_BINDING;
        case GL_DRAW_INDIRECT_BUFFER: return GL_DRAW_INDIRECT_BUFFER_BINDING;
        default: return 0;
    }
}

void RecordBuffer(GLenum target, std::uint64_t bytes) {
    if (!counting.load(std::memory_order_relaxed)) return;
    const GLenum binding = BufferBinding(target);
    if (binding == 0 || target == GL_TEXTURE_BUFFER) return;  // GL_TEXTURE_BINDING_BUFFER names a texture
    const GLuint name = BoundObject(binding);
    if (name == 0) return;
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.buffers[name] = bytes;
}

template <typename Map>
void Forget(Map& map, GLsizei n, const GLuint* names) {
    if (!counting.load(std::memory_order_relaxed) || names == nullptr || n <= 0) return;
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (GLsizei i = 0; i < n; ++i) map.erase(names[i]);
}

// A fault point reached: answers whether it fails. describe runs only while
// faults are on.
template <typename Describe>
bool Reach(FaultKind kind, const Describe& describe) {
    if (!faulting.load(std::memory_order_relaxed) || pluginDepth == 0) return false;
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    const int index = static_cast<int>(s.points.size());
    s.points.push_back({kind, describe()});
    const bool fail = s.failAt >= 0 &&
                      (index == s.failAt ||
                       (s.persistent && index > s.failAt && kind == s.points[static_cast<std::size_t>(s.failAt)].kind));
    if (fail) ++s.injected;
    return fail;
}

void RaiseError(GLenum error) {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.pendingErrors.push_back(error);
}

bool AllocationFails(const char* call, GLsizei width, GLsizei height, GLsizei depth, unsigned format) {
    const bool fail = Reach(FaultKind::Allocation, [&] {
        std::string text = std::string(call) + " " + std::to_string(width) + "x" + std::to_string(height);
        if (depth > 1) text += "x" + std::to_string(depth);
        return text + " " + FormatName(format);
    });
    if (fail) RaiseError(GL_OUT_OF_MEMORY);
    return fail;
}

// A draw into a framebuffer the plugin was told is incomplete: dropped, with
// the error a driver raises, and noted.
bool DrawRefused(const char* call, bool alsoRead = false) {
    if (!faulting.load(std::memory_order_relaxed) || pluginDepth == 0) return false;
    State& s = S();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.refusedFramebuffers.empty()) return false;
    }
    const GLuint draw = BoundObject(GL_DRAW_FRAMEBUFFER_BINDING);
    const GLuint read = alsoRead ? BoundObject(GL_READ_FRAMEBUFFER_BINDING) : 0;
    std::lock_guard<std::mutex> lock(s.mutex);
    auto found = s.refusedFramebuffers.find(draw);
    if (found == s.refusedFramebuffers.end() && alsoRead) found = s.refusedFramebuffers.find(read);
    if (found == s.refusedFramebuffers.end()) return false;
    s.misuses.push_back(std::string(call) + " into framebuffer " + std::to_string(found->first) +
                        " after its check answered incomplete at fault point " + std::to_string(found->second + 1) +
                        " (" + s.points[static_cast<std::size_t>(found->second)].call + ")");
    s.pendingErrors.push_back(GL_INVALID_FRAMEBUFFER_OPERATION);
    return true;
}

}  // namespace

bool Available() { return true; }

void StartCounting() {
    State& s = S();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.textures.clear();
        s.renderbuffers.clear();
        s.buffers.clear();
    }
    counting.store(true);
}

void StopCounting() { counting.store(false); }

GpuMemory Counted() {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    GpuMemory memory;
    for (const auto& entry : s.textures) {
        std::uint64_t bytes = 0;
        for (std::uint64_t face : entry.second) bytes += face;
        memory.textureBytes += bytes;
        memory.textures += bytes > 0 ? 1 : 0;
    }
    for (const auto& entry : s.renderbuffers) {
        memory.renderbufferBytes += entry.second;
        memory.renderbuffers += entry.second > 0 ? 1 : 0;
    }
    for (const auto& entry : s.buffers) {
        memory.bufferBytes += entry.second;
        memory.buffers += entry.second > 0 ? 1 : 0;
    }
    return memory;
}

unsigned BytesPerTexel(unsigned internalFormat, unsigned format, unsigned type) {
    switch (internalFormat) {
        case GL_R8:
        case GL_R8_SNORM:
        case GL_R8I:
        case GL_R8UI:
        case GL_R3_G3_B2:
        case GL_RGBA2:
        case GL_STENCIL_INDEX8: return 1;
        case GL_R16:
        case GL_R16_SNORM:
        case GL_R16F:
        case GL_R16I:
        case GL_R16UI:
        case GL_RG8:
        case GL_RG8_SNORM:
        case GL_RG8I:
        case GL_RG8UI:
        case GL_RGB565:
        case GL_RGB5_A1:
        case GL_RGBA4:
        case GL_DEPTH_COMPONENT16: return 2;
        case GL_RGB8:
        case GL_RGB8_SNORM:
        case GL_SRGB8:
        case GL_RGB8I:
        case GL_RGB8UI:
        case GL_DEPTH_COMPONENT24: return 3;
        case GL_RGBA8:
        case GL_RGBA8_SNORM:
        case GL_SRGB8_ALPHA8:
        case GL_RGBA8I:
        case GL_RGBA8UI:
        case GL_RGB10_A2:
        case GL_RGB10_A2UI:
        case GL_R11F_G11F_B10F:
        case GL_RGB9_E5:
        case GL_RG16:
        case GL_RG16_SNORM:
        case GL_RG16F:
        case GL_RG16I:
        case GL_RG16UI:
        case GL_R32F:
        case GL_R32I:
        case GL_R32UI:
        case GL_DEPTH24_STENCIL8:
        case GL_DEPTH_COMPONENT32:
        case GL_DEPTH_COMPONENT32F: return 4;
        case GL_RGB16:
        case GL_RGB16_SNORM:
        case GL_RGB16F:
        case GL_RGB16I:
        case GL_RGB16UI: return 6;
        case GL_RGBA16:
        case GL_RGBA16_SNORM:
        case GL_RGBA16F:
        case GL_RGBA16I:
        case GL_RGBA16UI:
        case GL_RG32F:
        case GL_RG32I:
        case GL_RG32UI:
        case GL_DEPTH32F_STENCIL8: return 8;
        case GL_RGB32F:
        case GL_RGB32I:
        case GL_RGB32UI: return 12;
        case GL_RGBA32F:
        case GL_RGBA32I:
        case GL_RGBA32UI: return 16;
        default: break;
    }
    // Unsized (GL_RGBA, GL_RED, ...): what the pixels handed over hold.
    if (format == 0) return 0;
    const unsigned typeBytes = TypeBytes(type);
    return typeBytes == 0 ? 4 : Components(format) * typeBytes;
}

void StartFaults(int failAt, bool persistent) {
    State& s = S();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.failAt = failAt;
        s.persistent = persistent;
        s.points.clear();
        s.injected = 0;
        s.pendingErrors.clear();
        s.refusedFramebuffers.clear();
        s.misuses.clear();
    }
    faulting.store(true);
}

void StopFaults() {
    faulting.store(false);
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.pendingErrors.clear();
    s.refusedFramebuffers.clear();
}

std::vector<FaultPoint> FaultPointsReached() {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.points;
}

int FaultsInjected() {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.injected;
}

std::vector<std::string> FaultMisuses() {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.misuses;
}

namespace {

std::uint64_t Area(GLsizei width, GLsizei height, GLsizei depth = 1) {
    if (width <= 0 || height <= 0 || depth <= 0) return 0;
    return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * static_cast<std::uint64_t>(depth);
}

std::uint64_t Samples(GLsizei samples) { return samples > 1 ? static_cast<std::uint64_t>(samples) : 1u; }

}  // namespace

}  // namespace vadaz::interposer

// ---- the entry points ----------------------------------------------------------
// Exported from the executable (see exports.list), so a plugin's direct calls
// and its loader's look-ups land here first.

using namespace vadaz::interposer;

extern "C" {

void glTexImage2D(GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height, GLint border,
                  GLenum format, GLenum type, const void* pixels) {
    VADAZ_NEXT(glTexImage2D);
    if (!Watching() || level != 0)
        return next(target, level, internalformat, width, height, border, format, type, pixels);
    if (AllocationFails("glTexImage2D", width, height, 1, static_cast<unsigned>(internalformat))) return;
    next(target, level, internalformat, width, height, border, format, type, pixels);
    RecordTexture(target, Area(width, height) * BytesPerTexel(static_cast<unsigned>(internalformat), format, type));
}

void glCopyTexImage2D(GLenum target, GLint level, GLenum internalformat, GLint x, GLint y, GLsizei width,
                      GLsizei height, GLint border) {
    VADAZ_NEXT(glCopyTexImage2D);
    if (!Watching() || level != 0) return next(target, level, internalformat, x, y, width, height, border);
    if (AllocationFails("glCopyTexImage2D", width, height, 1, internalformat)) return;
    next(target, level, internalformat, x, y, width, height, border);
    RecordTexture(target, Area(width, height) * BytesPerTexel(internalformat, GL_RGBA, GL_UNSIGNED_BYTE));
}

void glTexImage3D(GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height, GLsizei depth,
                  GLint border, GLenum format, GLenum type, const void* pixels) {
    VADAZ_NEXT(glTexImage3D);
    if (!Watching() || level != 0)
        return next(target, level, internalformat, width, height, depth, border, format, type, pixels);
    if (AllocationFails("glTexImage3D", width, height, depth, static_cast<unsigned>(internalformat))) return;
    next(target, level, internalformat, width, height, depth, border, format, type, pixels);
    RecordTexture(target,
                  Area(width, height, depth) * BytesPerTexel(static_cast<unsigned>(internalformat), format, type));
}

void glCompressedTexImage2D(GLenum target, GLint level, GLenum internalformat, GLsizei width, GLsizei height,
                            GLint border, GLsizei imageSize, const void* data) {
    VADAZ_NEXT(glCompressedTexImage2D);
    if (!Watching() || level != 0) return next(target, level, internalformat, width, height, border, imageSize, data);
    if (AllocationFails("glCompressedTexImage2D", width, height, 1, internalformat)) return;
    next(target, level, internalformat, width, height, border, imageSize, data);
    RecordTexture(target, imageSize > 0 ? static_cast<std::uint64_t>(imageSize) : 0u);
}

void glTexStorage2D(GLenum target, GLsizei levels, GLenum internalformat, GLsizei width, GLsizei height) {
    VADAZ_NEXT(glTexStorage2D);
    if (!Watching()) return next(target, levels, internalformat, width, height);
    if (AllocationFails("glTexStorage2D", width, height, 1, internalformat)) return;
    next(target, levels, internalformat, width, height);
    RecordTexture(target, Area(width, height) * BytesPerTexel(internalformat), target == GL_TEXTURE_CUBE_MAP);
}

void glTexStorage3D(GLenum target, GLsizei levels, GLenum internalformat, GLsizei width, GLsizei height,
                    GLsizei depth) {
    VADAZ_NEXT(glTexStorage3D);
    if (!Watching()) return next(target, levels, internalformat, width, height, depth);
    if (AllocationFails("glTexStorage3D", width, height, depth, internalformat)) return;
    next(target, levels, internalformat, width, height, depth);
    RecordTexture(target, Area(width, height, depth) * BytesPerTexel(internalformat));
}

void glTexImage2DMultisample(GLenum target, GLsizei samples, GLenum internalformat, GLsizei width, GLsizei height,
                             GLboolean fixedsamplelocations) {
    VADAZ_NEXT(glTexImage2DMultisample);
    if (!Watching()) return next(target, samples, internalformat, width, height, fixedsamplelocations);
    if (AllocationFails("glTexImage2DMultisample", width, height, 1, internalformat)) return;
    next(target, samples, internalformat, width, height, fixedsamplelocations);
    RecordTexture(target, Area(width, height) * Samples(samples) * BytesPerTexel(internalformat));
}

void glDeleteTextures(GLsizei n, const GLuint* textures) {
    VADAZ_NEXT(glDeleteTextures);
    next(n, textures);
    Forget(S().textures, n, textures);
}

void glRenderbufferStorage(GLenum target, GLenum internalformat, GLsizei width, GLsizei height) {
    VADAZ_NEXT(glRenderbufferStorage);
    if (!Watching()) return next(target, internalformat, width, height);
    if (AllocationFails("glRenderbufferStorage", width, height, 1, internalformat)) return;
    next(target, internalformat, width, height);
    RecordRenderbuffer(Area(width, height) * BytesPerTexel(internalformat));
}

void glRenderbufferStorageMultisample(GLenum target, GLsizei samples, GLenum internalformat, GLsizei width,
                                      GLsizei height) {
    VADAZ_NEXT(glRenderbufferStorageMultisample);
    if (!Watching()) return next(target, samples, internalformat, width, height);
    if (AllocationFails("glRenderbufferStorageMultisample", width, height, 1, internalformat)) return;
    next(target, samples, internalformat, width, height);
    RecordRenderbuffer(Area(width, height) * Samples(samples) * BytesPerTexel(internalformat));
}

void glDeleteRenderbuffers(GLsizei n, const GLuint* renderbuffers) {
    VADAZ_NEXT(glDeleteRenderbuffers);
    next(n, renderbuffers);
    Forget(S().renderbuffers, n, renderbuffers);
}

void glBufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage) {
    VADAZ_NEXT(glBufferData);
    if (!Watching()) return next(target, size, data, usage);
    const bool fail = Reach(FaultKind::Allocation, [&] { return "glBufferData " + std::to_string(size) + " bytes"; });
    if (fail) {
        RaiseError(GL_OUT_OF_MEMORY);
        return;
    }
    next(target, size, data, usage);
    RecordBuffer(target, size > 0 ? static_cast<std::uint64_t>(size) : 0u);
}

void glDeleteBuffers(GLsizei n, const GLuint* buffers) {
    VADAZ_NEXT(glDeleteBuffers);
    next(n, buffers);
    Forget(S().buffers, n, buffers);
}

GLenum glGetError(void) {
    VADAZ_NEXT(glGetError);
    if (faulting.load(std::memory_order_relaxed)) {
        State& s = S();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.pendingErrors.empty()) {
            const GLenum error = s.pendingErrors.front();
            s.pendingErrors.pop_front();
            return error;
        }
    }
    return next();
}

GLenum glCheckFramebufferStatus(GLenum target) {
    VADAZ_NEXT(glCheckFramebufferStatus);
    if (!faulting.load(std::memory_order_relaxed) || pluginDepth == 0) return next(target);
    const GLuint framebuffer =
        BoundObject(target == GL_READ_FRAMEBUFFER ? GL_READ_FRAMEBUFFER_BINDING : GL_DRAW_FRAMEBUFFER_BINDING);
    State& s = S();
    const bool fail = Reach(FaultKind::FramebufferCheck,
                            [&] { return "glCheckFramebufferStatus of framebuffer " + std::to_string(framebuffer); });
    std::lock_guard<std::mutex> lock(s.mutex);
    if (fail) {
        s.refusedFramebuffers[framebuffer] = static_cast<int>(s.points.size()) - 1;
        return GL_FRAMEBUFFER_UNSUPPORTED;
    }
    s.refusedFramebuffers.erase(framebuffer);
    return next(target);
}

void glDeleteFramebuffers(GLsizei n, const GLuint* framebuffers) {
    VADAZ_NEXT(glDeleteFramebuffers);
    next(n, framebuffers);
    if (!faulting.load(std::memory_order_relaxed) || framebuffers == nullptr) return;
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (GLsizei i = 0; i < n; ++i) s.refusedFramebuffers.erase(framebuffers[i]);
}

void glCompileShader(GLuint shader) {
    VADAZ_NEXT(glCompileShader);
    if (Reach(FaultKind::ShaderCompile, [&] { return "glCompileShader of shader " + std::to_string(shader); })) return;
    next(shader);
}

void glLinkProgram(GLuint program) {
    VADAZ_NEXT(glLinkProgram);
    if (Reach(FaultKind::ProgramLink, [&] { return "glLinkProgram of program " + std::to_string(program); })) return;
    next(program);
}

void glClear(GLbitfield mask) {
    VADAZ_NEXT(glClear);
    if (DrawRefused("glClear")) return;
    next(mask);
}

void glClearBufferfv(GLenum buffer, GLint drawbuffer, const GLfloat* value) {
    VADAZ_NEXT(glClearBufferfv);
    if (DrawRefused("glClearBufferfv")) return;
    next(buffer, drawbuffer, value);
}

void glClearBufferiv(GLenum buffer, GLint drawbuffer, const GLint* value) {
    VADAZ_NEXT(glClearBufferiv);
    if (DrawRefused("glClearBufferiv")) return;
    next(buffer, drawbuffer, value);
}

void glClearBufferuiv(GLenum buffer, GLint drawbuffer, const GLuint* value) {
    VADAZ_NEXT(glClearBufferuiv);
    if (DrawRefused("glClearBufferuiv")) return;
    next(buffer, drawbuffer, value);
}

void glDrawArrays(GLenum mode, GLint first, GLsizei count) {
    VADAZ_NEXT(glDrawArrays);
    if (DrawRefused("glDrawArrays")) return;
    next(mode, first, count);
}

void glDrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices) {
    VADAZ_NEXT(glDrawElements);
    if (DrawRefused("glDrawElements")) return;
    next(mode, count, type, indices);
}

void glDrawArraysInstanced(GLenum mode, GLint first, GLsizei count, GLsizei instancecount) {
    VADAZ_NEXT(glDrawArraysInstanced);
    if (DrawRefused("glDrawArraysInstanced")) return;
    next(mode, first, count, instancecount);
}

void glDrawElementsInstanced(GLenum mode, GLsizei count, GLenum type, const void* indices, GLsizei instancecount) {
    VADAZ_NEXT(glDrawElementsInstanced);
    if (DrawRefused("glDrawElementsInstanced")) return;
    next(mode, count, type, indices, instancecount);
}

void glDrawRangeElements(GLenum mode, GLuint start, GLuint end, GLsizei count, GLenum type, const void* indices) {
    VADAZ_NEXT(glDrawRangeElements);
    if (DrawRefused("glDrawRangeElements")) return;
    next(mode, start, end, count, type, indices);
}

void glBlitFramebuffer(GLint srcX0, GLint srcY0, GLint srcX1, GLint srcY1, GLint dstX0, GLint dstY0, GLint dstX1,
                       GLint dstY1, GLbitfield mask, GLenum filter) {
    VADAZ_NEXT(glBlitFramebuffer);
    if (DrawRefused("glBlitFramebuffer", true)) return;
    next(srcX0, srcY0, srcX1, srcY1, dstX0, dstY0, dstX1, dstY1, mask, filter);
}

}  // extern "C"

namespace {

struct Wrapped {
    const char* name;
    void* function;
};

#define VADAZ_WRAPPED(fn) \
    { #fn, reinterpret_cast < void*>(&::fn) }
const Wrapped kWrapped[] = {
    VADAZ_WRAPPED(glTexImage2D),
    VADAZ_WRAPPED(glCopyTexImage2D),
    VADAZ_WRAPPED(glTexImage3D),
    VADAZ_WRAPPED(glCompressedTexImage2D),
    VADAZ_WRAPPED(glTexStorage2D),
    VADAZ_WRAPPED(glTexStorage3D),
    VADAZ_WRAPPED(glTexImage2DMultisample),
    VADAZ_WRAPPED(glDeleteTextures),
    VADAZ_WRAPPED(glRenderbufferStorage),
    VADAZ_WRAPPED(glRenderbufferStorageMultisample),
    VADAZ_WRAPPED(glDeleteRenderbuffers),
    VADAZ_WRAPPED(glBufferData),
    VADAZ_WRAPPED(glDeleteBuffers),
    VADAZ_WRAPPED(glGetError),
    VADAZ_WRAPPED(glCheckFramebufferStatus),
    VADAZ_WRAPPED(glDeleteFramebuffers),
    VADAZ_WRAPPED(glCompileShader),
    VADAZ_WRAPPED(glLinkProgram),
    VADAZ_WRAPPED(glClear),
    VADAZ_WRAPPED(glClearBufferfv),
    VADAZ_WRAPPED(glClearBufferiv),
    VADAZ_WRAPPED(glClearBufferuiv),
    VADAZ_WRAPPED(glDrawArrays),
    VADAZ_WRAPPED(glDrawElements),
    VADAZ_WRAPPED(glDrawArraysInstanced),
    VADAZ_WRAPPED(glDrawElementsInstanced),
    VADAZ_WRAPPED(glDrawRangeElements),
    VADAZ_WRAPPED(glBlitFramebuffer),
};

void* WrappedFunction(const char* name) {
    if (name == nullptr || name[0] != 'g' || name[1] != 'l') return nullptr;
    for (const Wrapped& w : kWrapped) {
        if (std::strcmp(w.name, name) == 0) return w.function;
    }
    return nullptr;
}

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

#endif

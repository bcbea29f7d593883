/*
 * Keeps a running tally of the bytes held by textures, renderbuffers and buffers, keyed by GL
 * object name. The Record functions ask GL which object is bound at the moment of the call, so
 * they need the context current and the object still bound. They store its size in the maps of the
 * shared state S(), the Forget functions erase deleted names, and Counted sums what is left.
 * Recording and forgetting do nothing until StartCounting sets the flag, while the maps themselves
 * are read and changed under the state's mutex.
 */
#include "player/interposer/Internal.h"

namespace vadaz::interposer {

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
                // The six face targets are consecutive, so the offset from POSITIVE_X is the
                // index: NEGATIVE_X gives 1, NEGATIVE_Z gives 5.
                face = static_cast<int>(target - GL_TEXTURE_CUBE_MAP_POSITIVE_X);
            }
            break;  // proxies hold nothing
    }
    // A target without a case ends here as name 0, which RecordTexture takes as nothing to record.
    if (binding == 0) return 0;
    GLint name = 0;
    next(binding, &name);
    return static_cast<GLuint>(name);
}

// Takes the binding query, such as GL_RENDERBUFFER_BINDING, not the bind target; buffer targets go
// through BufferBinding first.
GLuint BoundObject(GLenum binding) {
    VADAZ_NEXT(glGetIntegerv);
    GLint name = 0;
    next(binding, &name);
    return static_cast<GLuint>(name);
}

// Level 0 of the texture bound to target now holds bytes (per face; all six
// when allFaces). Name 0 (nothing bound) holds nothing the plugin made.
void RecordTexture(GLenum target, std::uint64_t bytes, bool allFaces) {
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
        // Assigned, not added, so specifying a face again replaces its old size. Targets that
        // aren't cube faces have face 0 and use just the first slot.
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

// Returns 0 for a target not listed, and RecordBuffer then leaves that storage out of the tally.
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

namespace {

// The caller passes a reference to one of the maps in S(); its contents are touched only once the
// lock is held. Names that were never recorded, 0 among them, erase nothing.
template <typename Map>
void Forget(Map& map, GLsizei n, const GLuint* names) {
    if (!counting.load(std::memory_order_relaxed) || names == nullptr || n <= 0) return;
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (GLsizei i = 0; i < n; ++i) map.erase(names[i]);
}

}  // namespace

void ForgetTextures(GLsizei n, const GLuint* names) { Forget(S().textures, n, names); }
void ForgetRenderbuffers(GLsizei n, const GLuint* names) { Forget(S().renderbuffers, n, names); }
void ForgetBuffers(GLsizei n, const GLuint* names) { Forget(S().buffers, n, names); }

// Empties the maps before raising the flag, so objects given storage earlier stay uncounted until
// they are given storage again.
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

// Leaves the maps as they are, so Counted still reports the last tally; deletions after this no
// longer lower it.
void StopCounting() { counting.store(false); }

GpuMemory Counted() {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    GpuMemory memory;
    for (const auto& entry : s.textures) {
        std::uint64_t bytes = 0;
        // A cube map with 1000 bytes in each of six faces adds 6000 bytes but counts as one
        // texture.
        for (std::uint64_t face : entry.second) bytes += face;
        memory.textureBytes += bytes;
        // An entry whose size was recorded as 0 stays in the map but isn't counted as an object.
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

}  // namespace vadaz::interposer

// Our definitions of the GL entry points a plugin reaches, the same on both
// platforms (only their names and the way the plugin finds them differ: see
// LinuxExports.cpp and WindowsImports.cpp). Each forwards to the driver's;
// while nothing is switched on that costs one flag test.
#include "player/interposer/Internal.h"

#include <cstring>

using namespace vadaz::interposer;

extern "C" {

// The allocation fault is decided before the driver is called and the size recorded after it, so a
// failed call leaves the driver's texture untouched and nothing counted. Only level 0 is a fault
// point and only level 0 is counted. Smaller mip levels still reach the driver and still go to
// FillNewTexture when they come without pixels.
void VADAZ_ENTRY(glTexImage2D)(GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height,
                               GLint border, GLenum format, GLenum type, const void* pixels) {
    // Stands ahead of the flag test because both the plain and the watched path call next.
    VADAZ_NEXT(glTexImage2D);
    if (!Watching()) return next(target, level, internalformat, width, height, border, format, type, pixels);
    const auto sized = static_cast<unsigned>(internalformat);
    // On failure AllocationFails has already queued GL_OUT_OF_MEMORY, which the plugin then gets
    // from glGetError, so returning is all that is left to do.
    if (level == 0 && AllocationFails("glTexImage2D", width, height, 1, sized)) return;
    next(target, level, internalformat, width, height, border, format, type, pixels);
    // A 256x128 GL_RGBA8 image comes to 32768 texels times 4 bytes, 131072 in all. format and type
    // matter only when the internal format is unsized.
    if (level == 0) RecordTexture(target, Area(width, height) * BytesPerTexel(sized, format, type));
    // Without pixels GL leaves the new image's contents undefined, so only then is it handed on
    // for filling. The arguments name this one level and a count of 1.
    if (pixels == nullptr) FillNewTexture("glTexImage2D", target, level, 1, sized, width, height, 1);
}

// The image comes from the framebuffer, so there is no case without source data and no fill step.
// Levels above 0 need neither a fault point nor counting and go straight through.
void VADAZ_ENTRY(glCopyTexImage2D)(GLenum target, GLint level, GLenum internalformat, GLint x, GLint y, GLsizei width,
                                   GLsizei height, GLint border) {
    VADAZ_NEXT(glCopyTexImage2D);
    if (!Watching() || level != 0) return next(target, level, internalformat, x, y, width, height, border);
    if (AllocationFails("glCopyTexImage2D", width, height, 1, internalformat)) return;
    next(target, level, internalformat, x, y, width, height, border);
    // The call carries no pixel format, so GL_RGBA with GL_UNSIGNED_BYTE stands in: an unsized
    // internal format then counts as 4 one-byte components, 4 bytes a texel. With format 0
    // BytesPerTexel would answer 0 for it.
    RecordTexture(target, Area(width, height) * BytesPerTexel(internalformat, GL_RGBA, GL_UNSIGNED_BYTE));
}

// Takes the same steps as glTexImage2D with depth as a third factor. For an array texture depth is
// the number of layers, so a 64x64 GL_R8 array of 8 layers counts 32768 bytes.
void VADAZ_ENTRY(glTexImage3D)(GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height,
                               GLsizei depth, GLint border, GLenum format, GLenum type, const void* pixels) {
    VADAZ_NEXT(glTexImage3D);
    if (!Watching()) return next(target, level, internalformat, width, height, depth, border, format, type, pixels);
    const auto sized = static_cast<unsigned>(internalformat);
    if (level == 0 && AllocationFails("glTexImage3D", width, height, depth, sized)) return;
    next(target, level, internalformat, width, height, depth, border, format, type, pixels);
    if (level == 0) RecordTexture(target, Area(width, height, depth) * BytesPerTexel(sized, format, type));
    if (pixels == nullptr) FillNewTexture("glTexImage3D", target, level, 1, sized, width, height, depth);
}

void VADAZ_ENTRY(glCompressedTexImage2D)(GLenum target, GLint level, GLenum internalformat, GLsizei width,
                                         GLsizei height, GLint border, GLsizei imageSize, const void* data) {
    VADAZ_NEXT(glCompressedTexImage2D);
    if (!Watching() || level != 0) return next(target, level, internalformat, width, height, border, imageSize, data);
    // FormatName lists no compressed formats, so the fault point's text shows the format as a hex
    // number.
    if (AllocationFails("glCompressedTexImage2D", width, height, 1, internalformat)) return;
    next(target, level, internalformat, width, height, border, imageSize, data);
    // Compressed blocks have no whole number of bytes per texel, so the size the caller states is
    // used. A negative size, cast directly, would become a huge unsigned count; it is recorded as
    // 0.
    RecordTexture(target, imageSize > 0 ? static_cast<std::uint64_t>(imageSize) : 0u);
}

// One call allocates the whole mip chain, so it makes one fault point. The amount recorded is
// still that of the base level, in line with the other texture calls.
void VADAZ_ENTRY(glTexStorage2D)(GLenum target, GLsizei levels, GLenum internalformat, GLsizei width, GLsizei height) {
    VADAZ_NEXT(glTexStorage2D);
    if (!Watching()) return next(target, levels, internalformat, width, height);
    if (AllocationFails("glTexStorage2D", width, height, 1, internalformat)) return;
    next(target, levels, internalformat, width, height);
    // For a cube map this one call allocates all six faces, while glTexImage2D is called per face.
    // The last argument has the size stored for each face: 64x64 GL_RGBA8 is 16384 bytes a face,
    // 98304 for the cube.
    RecordTexture(target, Area(width, height) * BytesPerTexel(internalformat), target == GL_TEXTURE_CUBE_MAP);
    // Immutable storage never takes pixels, so this is unconditional. Where glTexImage2D passes
    // its level and a count of 1, this passes -1 and the number of levels.
    FillNewTexture("glTexStorage2D", target, -1, levels, internalformat, width, height, 1);
}

void VADAZ_ENTRY(glTexStorage3D)(GLenum target, GLsizei levels, GLenum internalformat, GLsizei width, GLsizei height,
                                 GLsizei depth) {
    VADAZ_NEXT(glTexStorage3D);
    if (!Watching()) return next(target, levels, internalformat, width, height, depth);
    if (AllocationFails("glTexStorage3D", width, height, depth, internalformat)) return;
    next(target, levels, internalformat, width, height, depth);
    // The cube argument is left out here: a cube map array already has its faces counted in depth.
    RecordTexture(target, Area(width, height, depth) * BytesPerTexel(internalformat));
    FillNewTexture("glTexStorage3D", target, -1, levels, internalformat, width, height, depth);
}

void VADAZ_ENTRY(glTexImage2DMultisample)(GLenum target, GLsizei samples, GLenum internalformat, GLsizei width,
                                          GLsizei height, GLboolean fixedsamplelocations) {
    VADAZ_NEXT(glTexImage2DMultisample);
    if (!Watching()) return next(target, samples, internalformat, width, height, fixedsamplelocations);
    if (AllocationFails("glTexImage2DMultisample", width, height, 1, internalformat)) return;
    next(target, samples, internalformat, width, height, fixedsamplelocations);
    // Each texel is stored once per sample: 100x100 GL_RGBA8 at 4 samples is 160000 bytes. Samples
    // turns 0 or 1 into a factor of 1, so such a texture does not count as empty.
    RecordTexture(target, Area(width, height) * Samples(samples) * BytesPerTexel(internalformat));
}

// Deletes skip the Watching test and leave any check to ForgetTextures. The entry has to go
// because GL may hand the same name out again, and the old size would then be charged to a new
// texture.
void VADAZ_ENTRY(glDeleteTextures)(GLsizei n, const GLuint* textures) {
    VADAZ_NEXT(glDeleteTextures);
    next(n, textures);
    ForgetTextures(n, textures);
}

void VADAZ_ENTRY(glRenderbufferStorage)(GLenum target, GLenum internalformat, GLsizei width, GLsizei height) {
    VADAZ_NEXT(glRenderbufferStorage);
    if (!Watching()) return next(target, internalformat, width, height);
    if (AllocationFails("glRenderbufferStorage", width, height, 1, internalformat)) return;
    next(target, internalformat, width, height);
    // No target is passed on, since GL_RENDERBUFFER is the only one GL has; the record goes to
    // whichever renderbuffer is bound.
    RecordRenderbuffer(Area(width, height) * BytesPerTexel(internalformat));
}

void VADAZ_ENTRY(glRenderbufferStorageMultisample)(GLenum target, GLsizei samples, GLenum internalformat, GLsizei width,
                                                   GLsizei height) {
    VADAZ_NEXT(glRenderbufferStorageMultisample);
    if (!Watching()) return next(target, samples, internalformat, width, height);
    if (AllocationFails("glRenderbufferStorageMultisample", width, height, 1, internalformat)) return;
    next(target, samples, internalformat, width, height);
    // The sample count multiplies the size as for multisample textures, but the fault point's text
    // gives only width, height and format.
    RecordRenderbuffer(Area(width, height) * Samples(samples) * BytesPerTexel(internalformat));
}

void VADAZ_ENTRY(glDeleteRenderbuffers)(GLsizei n, const GLuint* renderbuffers) {
    VADAZ_NEXT(glDeleteRenderbuffers);
    next(n, renderbuffers);
    ForgetRenderbuffers(n, renderbuffers);
}

// Shares the Allocation kind with textures and renderbuffers, so a persistent allocation fault
// that starts at a texture also fails the buffers that follow.
void VADAZ_ENTRY(glBufferData)(GLenum target, GLsizeiptr size, const void* data, GLenum usage) {
    VADAZ_NEXT(glBufferData);
    if (!Watching()) return next(target, size, data, usage);
    if (BufferAllocationFails(size)) return;
    next(target, size, data, usage);
    RecordBuffer(target, size > 0 ? static_cast<std::uint64_t>(size) : 0u);
    // Null data reserves storage with undefined contents, the buffer counterpart of a texture
    // without pixels.
    if (data == nullptr) FillNewBuffer(target, size);
}

void VADAZ_ENTRY(glDeleteBuffers)(GLsizei n, const GLuint* buffers) {
    VADAZ_NEXT(glDeleteBuffers);
    next(n, buffers);
    ForgetBuffers(n, buffers);
}

// Injected errors come out before the driver's own, one per call as GL reports them. The driver is
// asked only once none is waiting, so its errors are delayed, not lost.
GLenum VADAZ_ENTRY(glGetError)(void) {
    VADAZ_NEXT(glGetError);
    GLenum injected = GL_NO_ERROR;
    if (TakeInjectedError(injected)) return injected;
    return next();
}

GLenum VADAZ_ENTRY(glCheckFramebufferStatus)(GLenum target) {
    VADAZ_NEXT(glCheckFramebufferStatus);
    // The driver's function is passed along rather than called here, because an injected failure
    // must answer without asking it.
    return CheckFramebuffer(target, next);
}

void VADAZ_ENTRY(glDeleteFramebuffers)(GLsizei n, const GLuint* framebuffers) {
    VADAZ_NEXT(glDeleteFramebuffers);
    next(n, framebuffers);
    // Drops any refusal held against these names, so a later framebuffer given the same name does
    // not inherit it.
    ForgetFramebuffers(n, framebuffers);
}

void VADAZ_ENTRY(glCompileShader)(GLuint shader) {
    VADAZ_NEXT(glCompileShader);
    // Skipping the driver is the whole fault: a shader not compiled before keeps GL_COMPILE_STATUS
    // at GL_FALSE, which the plugin reads from the driver itself. No GL error is queued, as a real
    // compile failure raises none.
    if (CompileFails(shader)) return;
    next(shader);
}

void VADAZ_ENTRY(glLinkProgram)(GLuint program) {
    VADAZ_NEXT(glLinkProgram);
    // Works like the compile fault: a program not linked before still reports GL_LINK_STATUS as
    // GL_FALSE.
    if (LinkFails(program)) return;
    next(program);
}

void VADAZ_ENTRY(glClear)(GLbitfield mask) {
    VADAZ_NEXT(glClear);
    // A clear writes to the draw framebuffer, so it is refused like a draw. The name passed in
    // becomes the start of the misuse note.
    if (DrawRefused("glClear")) return;
    next(mask);
}

void VADAZ_ENTRY(glClearBufferfv)(GLenum buffer, GLint drawbuffer, const GLfloat* value) {
    VADAZ_NEXT(glClearBufferfv);
    if (DrawRefused("glClearBufferfv")) return;
    next(buffer, drawbuffer, value);
}

void VADAZ_ENTRY(glClearBufferiv)(GLenum buffer, GLint drawbuffer, const GLint* value) {
    VADAZ_NEXT(glClearBufferiv);
    if (DrawRefused("glClearBufferiv")) return;
    next(buffer, drawbuffer, value);
}

void VADAZ_ENTRY(glClearBufferuiv)(GLenum buffer, GLint drawbuffer, const GLuint* value) {
    VADAZ_NEXT(glClearBufferuiv);
    if (DrawRefused("glClearBufferuiv")) return;
    next(buffer, drawbuffer, value);
}

void VADAZ_ENTRY(glDrawArrays)(GLenum mode, GLint first, GLsizei count) {
    VADAZ_NEXT(glDrawArrays);
    if (DrawRefused("glDrawArrays")) return;
    // Comes after the refusal, so a dropped draw is not checked. Clears and blits do not make this
    // check.
    CheckDraw("glDrawArrays");
    next(mode, first, count);
}

void VADAZ_ENTRY(glDrawElements)(GLenum mode, GLsizei count, GLenum type, const void* indices) {
    VADAZ_NEXT(glDrawElements);
    if (DrawRefused("glDrawElements")) return;
    CheckDraw("glDrawElements");
    next(mode, count, type, indices);
}

void VADAZ_ENTRY(glDrawArraysInstanced)(GLenum mode, GLint first, GLsizei count, GLsizei instancecount) {
    VADAZ_NEXT(glDrawArraysInstanced);
    if (DrawRefused("glDrawArraysInstanced")) return;
    CheckDraw("glDrawArraysInstanced");
    next(mode, first, count, instancecount);
}

void VADAZ_ENTRY(glDrawElementsInstanced)(GLenum mode, GLsizei count, GLenum type, const void* indices,
                                          GLsizei instancecount) {
    VADAZ_NEXT(glDrawElementsInstanced);
    if (DrawRefused("glDrawElementsInstanced")) return;
    CheckDraw("glDrawElementsInstanced");
    next(mode, count, type, indices, instancecount);
}

void VADAZ_ENTRY(glDrawRangeElements)(GLenum mode, GLuint start, GLuint end, GLsizei count, GLenum type,
                                      const void* indices) {
    VADAZ_NEXT(glDrawRangeElements);
    if (DrawRefused("glDrawRangeElements")) return;
    CheckDraw("glDrawRangeElements");
    next(mode, start, end, count, type, indices);
}

void VADAZ_ENTRY(glBlitFramebuffer)(GLint srcX0, GLint srcY0, GLint srcX1, GLint srcY1, GLint dstX0, GLint dstY0,
                                    GLint dstX1, GLint dstY1, GLbitfield mask, GLenum filter) {
    VADAZ_NEXT(glBlitFramebuffer);
    // A blit reads one framebuffer and writes another, so true has the read binding looked up as
    // well; a refusal of either drops the call.
    if (DrawRefused("glBlitFramebuffer", true)) return;
    next(srcX0, srcY0, srcX1, srcY1, dstX0, dstY0, dstX1, dstY1, mask, filter);
}

}  // extern "C"

namespace {

struct Wrapped {
    const char* name;
    void* function;
};

// The text is the plain GL name while the address is that of our platform-dependent entry, so
// look-ups use the same names on both platforms.
#define VADAZ_WRAPPED(fn) \
    { #fn, reinterpret_cast < void*>(&::VADAZ_ENTRY(fn)) }
// An entry point missing here still works when called directly, but WrappedFunction does not find
// it, so a plugin that looks it up by name bypasses us. Add new ones in both places.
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

}  // namespace

// Null means the name is not one of ours, and the look-ups that call this then ask the real
// loader.
void* vadaz::interposer::WrappedFunction(const char* name) {
    // The tests run left to right, so an empty name or a lone g stops at its terminator and
    // nothing past it is read. Names such as glXSwapBuffers pass this test and are turned away by
    // the search.
    if (name == nullptr || name[0] != 'g' || name[1] != 'l') return nullptr;
    for (const Wrapped& w : kWrapped) {
        if (std::strcmp(w.name, name) == 0) return w.function;
    }
    return nullptr;
}

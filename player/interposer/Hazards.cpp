/*
 * Makes two hazards of a graphics card visible while a plugin is being called: new storage holding
 * garbage, and draws that sample a texture level they also write. StartHazards resets the shared
 * record and raises the flag. After that FillNewTexture and FillNewBuffer take a number for each
 * piece of storage they handle and overwrite those whose number lies in the chosen range, while
 * CheckDraw compares the program's samplers with the draw framebuffer's colour attachments and
 * notes matches. The record has its own mutex and is read back with NewStorage and FeedbackLoops.
 * GL state changed on the way (unpack settings, active texture unit, error flag) is put back,
 * since the plugin shares the context.
 */
#include "player/interposer/Hazards.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>

#include "player/interposer/Internal.h"

namespace vadaz::interposer {

// Tested first in each hook, so a switched-off run costs little. Those reads can be relaxed
// because the data behind the flag is guarded by the mutex in HazardState, not by the flag.
std::atomic<bool> hazards{false};

namespace {

// What one run between two StartHazards calls has gathered. Textures and buffers share the
// numbering: a piece's number is its index in newStorage. first and last form a half-open range.
// loops keeps the order of discovery, loopKeys only keeps repeats out of it.
struct HazardState {
    std::mutex mutex;
    Garbage fill = Garbage::None;
    int first = 0, last = 0;
    std::vector<std::string> newStorage;
    std::vector<std::string> loops;
    std::set<std::string> loopKeys;
};

HazardState& H() {
    static HazardState* state = new HazardState();  // outlives static destructors that may still call GL
    return *state;
}

// Numbers a new piece of storage: the garbage it gets (None: leave it).
Garbage Number(const std::string& what) {
    HazardState& h = H();
    std::lock_guard<std::mutex> lock(h.mutex);
    // The size is read and the entry appended under one lock, so number and index in NewStorage()
    // cannot drift apart.
    const int index = static_cast<int>(h.newStorage.size());
    h.newStorage.push_back(what);
    // With first = 2 and last = 4 the third and fourth pieces are filled. With first equal to last
    // nothing is filled but everything is still listed, which lets a caller see what there is
    // before choosing a range.
    return index >= h.first && index < h.last ? h.fill : Garbage::None;
}

// Chooses the pixel format and value Upload uses. None marks formats that get neither a number nor
// a fill.
enum class Kind { Colour, Integer, Depth, None };

// Integer formats have to be told apart because GL refuses an upload that mixes integer textures
// with non-integer pixel formats. The default covers normalised, float and unsized formats, but
// also specific compressed ones, which is why FillNewTexture asks the driver about compression as
// well.
Kind KindOf(GLenum internalFormat) {
    switch (internalFormat) {
        case GL_R8I:
        case GL_R8UI:
        case GL_R16I:
        case GL_R16UI:
        case GL_R32I:
        case GL_R32UI:
        case GL_RG8I:
        case GL_RG8UI:
        case GL_RG16I:
        case GL_RG16UI:
        case GL_RG32I:
        case GL_RG32UI:
        case GL_RGB8I:
        case GL_RGB8UI:
        case GL_RGB16I:
        case GL_RGB16UI:
        case GL_RGB32I:
        case GL_RGB32UI:
        case GL_RGBA8I:
        case GL_RGBA8UI:
        case GL_RGBA16I:
        case GL_RGBA16UI:
        case GL_RGBA32I:
        case GL_RGBA32UI:
        case GL_RGB10_A2UI: return Kind::Integer;
        case GL_DEPTH_COMPONENT:
        case GL_DEPTH_COMPONENT16:
        case GL_DEPTH_COMPONENT24:
        case GL_DEPTH_COMPONENT32:
        case GL_DEPTH_COMPONENT32F: return Kind::Depth;
        case GL_DEPTH_STENCIL:
        case GL_DEPTH24_STENCIL8:
        case GL_DEPTH32F_STENCIL8:
        case GL_STENCIL_INDEX8:
        case GL_COMPRESSED_RED:
        case GL_COMPRESSED_RG:
        case GL_COMPRESSED_RGB:
        case GL_COMPRESSED_RGBA:
        case GL_COMPRESSED_SRGB:
        case GL_COMPRESSED_SRGB_ALPHA: return Kind::None;
        default: return Kind::Colour;
    }
}

// GL errors the plugin had not read yet survive our own calls: read before,
// handed back first by glGetError after (Faults.cpp keeps the queue).
class KeepErrors {
public:
    // glGetError clears the flag it returns, so the value is kept here until the destructor hands
    // it on.
    KeepErrors() {
        VADAZ_NEXT(glGetError);
        pending = next();
    }
    ~KeepErrors() {
        VADAZ_NEXT(glGetError);
        // Bounded, because glGetError can go on returning errors, for instance when no context is
        // current, and the loop would then never end.
        for (int i = 0; i < 8 && next() != GL_NO_ERROR; ++i) {}  // ours, if any
        if (pending != GL_NO_ERROR) RaiseError(pending);
    }
    KeepErrors(const KeepErrors&) = delete;
    KeepErrors& operator=(const KeepErrors&) = delete;

private:
    GLenum pending = GL_NO_ERROR;
};

// Unpack state as GL starts with it for the time of our uploads.
class DefaultUnpack {
public:
    // The plugin may have left a row length or skip set, with which GL would read outside the
    // tightly packed words Upload passes. The pixel unpack buffer is not handled here:
    // FillNewTexture returns earlier when one is bound.
    DefaultUnpack() {
        VADAZ_NEXT(glGetIntegerv);
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            next(kNames[i], &saved[i]);
            glPixelStorei_(kNames[i], kDefaults[i]);
        }
    }
    ~DefaultUnpack() {
        for (std::size_t i = 0; i < kNames.size(); ++i) glPixelStorei_(kNames[i], saved[i]);
    }
    DefaultUnpack(const DefaultUnpack&) = delete;
    DefaultUnpack& operator=(const DefaultUnpack&) = delete;

private:
    static void glPixelStorei_(GLenum name, GLint value) {
        VADAZ_NEXT(glPixelStorei);
        next(name, value);
    }
    static constexpr std::array<GLenum, 7> kNames = {
        GL_UNPACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH,  GL_UNPACK_IMAGE_HEIGHT, GL_UNPACK_SKIP_PIXELS,
        GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_IMAGES, GL_UNPACK_SWAP_BYTES};
    // Matched to kNames by index, so both lists must change together.
    static constexpr std::array<GLint, 7> kDefaults = {4, 0, 0, 0, 0, 0, 0};
    std::array<GLint, 7> saved = {};
};

// Targets that take glTexSubImage3D. GL_TEXTURE_1D_ARRAY is not among them: its layers are the
// height of a 2D upload.
bool Layered(GLenum target) {
    return target == GL_TEXTURE_3D || target == GL_TEXTURE_2D_ARRAY || target == GL_TEXTURE_CUBE_MAP_ARRAY;
}

// One level of one face (or all layers) with value.
void Upload(GLenum target, GLint level, GLsizei width, GLsizei height, GLsizei depth, Kind kind, Garbage fill) {
    VADAZ_NEXT(glTexSubImage2D);
    const auto texels = static_cast<std::size_t>(Area(width, height, depth));
    if (texels == 0) return;
    GLenum format = GL_RGBA, type = GL_FLOAT;
    // Four words a texel suit the RGBA formats; depth reads one a texel and leaves the rest
    // unused. For 64x36 that is 2304 texels and 9216 words. Rows are multiples of 4 bytes, so the
    // default alignment adds no padding.
    std::vector<std::uint32_t> words(texels * 4);
    // 60000 still fits a half float, whose largest finite value is 65504, so it does not turn into
    // infinity in a 16F texture.
    float value = fill == Garbage::NaN ? std::numeric_limits<float>::quiet_NaN() : 60000.0f;
    if (kind == Kind::Depth) {
        format = GL_DEPTH_COMPONENT;
        value = fill == Garbage::NaN ? 0.0f : 1.0f;  // a depth buffer holds 0..1
    }
    std::uint32_t bits = 0;
    // Copies the float's bit pattern, so one vector of words can serve GL_FLOAT and GL_INT uploads
    // alike.
    std::memcpy(&bits, &value, sizeof(bits));
    if (kind == Kind::Integer) {
        format = GL_RGBA_INTEGER;
        type = GL_INT;
        // Integers have no NaN, so they get the same large value whatever the fill. Bit 30 leaves
        // the sign bit clear, so it reads as positive 1073741824 in GL_INT.
        bits = 1u << 30;
    }
    std::fill(words.begin(), words.end(), bits);
    if (Layered(target)) {
        VADAZ_NEXT(glTexSubImage3D);
        next(target, level, 0, 0, 0, width, height, depth, format, type, words.data());
    } else if (target == GL_TEXTURE_1D) {
        VADAZ_NEXT(glTexSubImage1D);
        next(target, level, 0, width, format, type, words.data());
    } else {
        next(target, level, 0, 0, width, height, format, type, words.data());
    }
}

}  // namespace

// Starts over: numbering begins at 0 again and earlier findings are dropped. The two locks are
// taken in separate scopes, so this function never holds both, and the flag goes up last, once
// range and lists are in place.
void StartHazards(Garbage fill, int first, int last) {
    HazardState& h = H();
    {
        std::lock_guard<std::mutex> lock(h.mutex);
        h.fill = fill;
        h.first = first;
        h.last = last;
        h.newStorage.clear();
        h.loops.clear();
        h.loopKeys.clear();
    }
    {
        State& s = S();
        std::lock_guard<std::mutex> lock(s.mutex);
        // An error left waiting from before would otherwise be handed to the plugin in this run.
        s.pendingErrors.clear();
    }
    hazards.store(true);
}

// Leaves the lists alone, so they can still be read until the next StartHazards.
void StopHazards() { hazards.store(false); }

std::vector<std::string> NewStorage() {
    HazardState& h = H();
    std::lock_guard<std::mutex> lock(h.mutex);
    return h.newStorage;
}

std::vector<std::string> FeedbackLoops() {
    HazardState& h = H();
    std::lock_guard<std::mutex> lock(h.mutex);
    return h.loops;
}

// A level of 0 or more means that one level was specified with the size given; a negative one
// means levels 0 to levels - 1 were allocated at once, the size being that of level 0. The early
// returns come before Number, so skipped textures take no number and do not shift those of later
// pieces.
void FillNewTexture(const char* call, GLenum target, GLint level, GLsizei levels, GLenum internalFormat, GLsizei width,
                    GLsizei height, GLsizei depth) {
    if (!hazards.load(std::memory_order_relaxed) || !InsidePlugin()) return;
    // Multisample textures have no glTexSubImage upload to fill them with.
    if (target == GL_TEXTURE_2D_MULTISAMPLE || target == GL_TEXTURE_2D_MULTISAMPLE_ARRAY) return;
    if (BoundObject(GL_PIXEL_UNPACK_BUFFER_BINDING) != 0) return;  // its data come from that buffer
    const Kind kind = KindOf(internalFormat);
    int face = 0;
    const GLuint texture = BoundTexture(target, face);
    if (kind == Kind::None || texture == 0) return;
    // A compressed format takes no pixels to fill it with.
    VADAZ_NEXT(glGetTexLevelParameteriv);
    GLint compressed = GL_FALSE;
    // Level queries take a single face, not GL_TEXTURE_CUBE_MAP, so the first face answers for the
    // whole cube.
    next(target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X : target, std::max(level, 0),
         GL_TEXTURE_COMPRESSED, &compressed);
    if (compressed == GL_TRUE) return;
    std::string what = std::string(call) + " " + std::to_string(width) + "x" + std::to_string(height);
    if (depth > 1) what += "x" + std::to_string(depth);
    what += " " + FormatName(internalFormat) +
            (level >= 0 ? " level " + std::to_string(level) : " (" + std::to_string(levels) + " levels)") +
            " of texture " + std::to_string(texture);
    const Garbage fill = Number(what);
    if (fill == Garbage::None) return;

    // Declared before defaultUnpack and so destroyed after it: errors raised while the unpack
    // state is restored are swallowed too.
    const KeepErrors keepErrors;
    const DefaultUnpack defaultUnpack;
    const GLint firstLevel = level >= 0 ? level : 0;
    const GLint lastLevel = level >= 0 ? level : levels - 1;
    for (GLint l = firstLevel; l <= lastLevel; ++l) {
        // A level of an explicit level (glTexImage*) is the size given.
        const GLint shift = level >= 0 ? 0 : l;
        const GLsizei w = std::max(1, width >> shift);
        // Mip levels halve width, height and 3D depth down to 1, but never the number of layers,
        // which is the height of a 1D array and the depth of a 2D or cube array. 64x36 with 3
        // levels gives 64x36, 32x18 and 16x9.
        const GLsizei h = target == GL_TEXTURE_1D_ARRAY ? height : std::max(1, height >> shift);
        const GLsizei d = target == GL_TEXTURE_3D ? std::max(1, depth >> shift) : depth;
        // glTexSubImage2D wants a face, not the cube. The six face constants are consecutive, so
        // the loop can count through them.
        if (target == GL_TEXTURE_CUBE_MAP) {
            for (GLenum f = GL_TEXTURE_CUBE_MAP_POSITIVE_X; f <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z; ++f) {
                Upload(f, l, w, h, 1, kind, fill);
            }
        } else {
            Upload(target, l, w, h, d, kind, fill);
        }
    }
}

// Works on the buffer bound to target, so it has to run while the new storage is still bound
// there.
void FillNewBuffer(GLenum target, GLsizeiptr size) {
    if (!hazards.load(std::memory_order_relaxed) || !InsidePlugin() || size <= 0) return;
    const GLenum binding = BufferBinding(target);
    const GLuint buffer = binding != 0 && target != GL_TEXTURE_BUFFER ? BoundObject(binding) : 0;
    if (buffer == 0) return;
    const Garbage fill = Number("glBufferData " + std::to_string(size) + " bytes of buffer " + std::to_string(buffer));
    if (fill == Garbage::None) return;
    const KeepErrors keepErrors;
    const float value = fill == Garbage::NaN ? std::numeric_limits<float>::quiet_NaN() : 60000.0f;
    // Rounded up to whole floats so the upload never reads past the end: 10 bytes give 3 floats,
    // of which the first 10 bytes are sent.
    std::vector<float> words((static_cast<std::size_t>(size) + 3) / 4, value);
    VADAZ_NEXT(glBufferSubData);
    next(target, 0, size, words.data());
}

// ---- feedback loops --------------------------------------------------------------

namespace {

// One texture level a draw writes, and the attachment point it hangs on.
struct Attachment {
    GLuint texture = 0;
    GLint level = 0;
    GLenum point = 0;
};

// The texture binding a sampler type reads from; 0 for other types.
GLenum SamplerBinding(GLenum type, GLenum& target) {
    switch (type) {
        case GL_SAMPLER_2D:
        case GL_INT_SAMPLER_2D:
        case GL_UNSIGNED_INT_SAMPLER_2D:
        case GL_SAMPLER_2D_SHADOW: target = GL_TEXTURE_2D; return GL_TEXTURE_BINDING_2D;
        case GL_SAMPLER_2D_RECT:
        case GL_INT_SAMPLER_2D_RECT:
        case GL_UNSIGNED_INT_SAMPLER_2D_RECT: target = GL_TEXTURE_RECTANGLE; return GL_TEXTURE_BINDING_RECTANGLE;
        case GL_SAMPLER_2D_ARRAY:
        case GL_INT_SAMPLER_2D_ARRAY:
        case GL_UNSIGNED_INT_SAMPLER_2D_ARRAY: target = GL_TEXTURE_2D_ARRAY; return GL_TEXTURE_BINDING_2D_ARRAY;
        case GL_SAMPLER_3D:
        case GL_INT_SAMPLER_3D:
        case GL_UNSIGNED_INT_SAMPLER_3D: target = GL_TEXTURE_3D; return GL_TEXTURE_BINDING_3D;
        case GL_SAMPLER_CUBE:
        case GL_INT_SAMPLER_CUBE:
        case GL_UNSIGNED_INT_SAMPLER_CUBE: target = GL_TEXTURE_CUBE_MAP; return GL_TEXTURE_BINDING_CUBE_MAP;
        case GL_SAMPLER_1D:
        case GL_INT_SAMPLER_1D:
        case GL_UNSIGNED_INT_SAMPLER_1D: target = GL_TEXTURE_1D; return GL_TEXTURE_BINDING_1D;
        default: return 0;
    }
}

// The colour attachments the draw writes: textures named by the draw buffers.
std::vector<Attachment> DrawnTextures() {
    VADAZ_NEXT(glGetIntegerv);
    static const auto attachmentParameter =
        Next<decltype(&::glGetFramebufferAttachmentParameteriv)>("glGetFramebufferAttachmentParameteriv");
    std::vector<Attachment> drawn;
    GLint drawBuffers = 0;
    next(GL_MAX_DRAW_BUFFERS, &drawBuffers);
    for (GLint i = 0; i < drawBuffers; ++i) {
        GLint buffer = GL_NONE;
        next(GL_DRAW_BUFFER0 + static_cast<GLenum>(i), &buffer);
        // In a framebuffer object a draw buffer is either GL_NONE or a colour attachment, so its
        // value can serve directly as the attachment point below. That does not hold for the
        // default framebuffer, which CheckDraw rules out first.
        if (buffer == GL_NONE) continue;
        const auto point = static_cast<GLenum>(buffer);
        GLint type = GL_NONE, name = 0, level = 0;
        attachmentParameter(GL_DRAW_FRAMEBUFFER, point, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
        // Renderbuffers cannot be sampled, so they can never close a loop.
        if (type != GL_TEXTURE) continue;
        attachmentParameter(GL_DRAW_FRAMEBUFFER, point, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
        attachmentParameter(GL_DRAW_FRAMEBUFFER, point, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL, &level);
        drawn.push_back({static_cast<GLuint>(name), level, point});
    }
    return drawn;
}

// Whether sampling the texture bound to target on the active unit can read level.
bool SamplesLevel(GLenum target, GLint level) {
    // These queries, like GL_SAMPLER_BINDING, answer for the active unit, so the caller must have
    // switched to the sampler's unit.
    VADAZ_NEXT(glGetTexParameteriv);
    static const auto samplerParameter = Next<decltype(&::glGetSamplerParameteriv)>("glGetSamplerParameteriv");
    // GL's initial values for most targets, kept should a query write nothing.
    GLint base = 0, max = 1000, minFilter = GL_NEAREST_MIPMAP_LINEAR;
    next(target, GL_TEXTURE_BASE_LEVEL, &base);
    next(target, GL_TEXTURE_MAX_LEVEL, &max);
    next(target, GL_TEXTURE_MIN_FILTER, &minFilter);
    // A bound sampler object overrides the texture's own filter, while base and max level still
    // come from the texture.
    if (const GLuint sampler = BoundObject(GL_SAMPLER_BINDING))
        samplerParameter(sampler, GL_TEXTURE_MIN_FILTER, &minFilter);
    if (minFilter == GL_NEAREST || minFilter == GL_LINEAR) return level == base;  // magnification reads base too
    // With a mipmap filter any level from base to max may be read. Drawing into level 1 while
    // sampling level 0 is therefore a loop with the default maximum of 1000, but not with the
    // maximum set to 0 or a filter without mipmaps.
    return level >= base && level <= max;
}

std::string AttachmentName(GLenum point) {
    if (point >= GL_COLOR_ATTACHMENT0 && point < GL_COLOR_ATTACHMENT0 + 32)
        return "GL_COLOR_ATTACHMENT" + std::to_string(point - GL_COLOR_ATTACHMENT0);
    return FormatName(point);
}

void NoteLoop(const std::string& key, const std::string& text) {
    HazardState& h = H();
    std::lock_guard<std::mutex> lock(h.mutex);
    // A loop usually comes back with each frame. Only the first draw with a given key is listed,
    // and its text stands for the later ones, even if their unit, level or framebuffer differ.
    if (h.loopKeys.insert(key).second) h.loops.push_back(text);
}

}  // namespace

// Only queries state and switches the active unit; the draw itself is left to the caller. Without
// a framebuffer object, a current program or a drawn texture there is nothing to compare, and it
// returns before the costly walk over the uniforms.
void CheckDraw(const char* call) {
    if (!hazards.load(std::memory_order_relaxed) || !InsidePlugin()) return;
    const GLuint framebuffer = BoundObject(GL_DRAW_FRAMEBUFFER_BINDING);
    const GLuint program = BoundObject(GL_CURRENT_PROGRAM);
    if (framebuffer == 0 || program == 0) return;
    const std::vector<Attachment> drawn = DrawnTextures();
    if (drawn.empty()) return;

    VADAZ_NEXT(glGetProgramiv);
    static const auto activeUniform = Next<decltype(&::glGetActiveUniform)>("glGetActiveUniform");
    static const auto uniformLocation = Next<decltype(&::glGetUniformLocation)>("glGetUniformLocation");
    static const auto uniformValue = Next<decltype(&::glGetUniformiv)>("glGetUniformiv");
    static const auto activeTexture = Next<decltype(&::glActiveTexture)>("glActiveTexture");
    static const auto getIntegerv = Next<decltype(&::glGetIntegerv)>("glGetIntegerv");
    GLint uniforms = 0, previousUnit = GL_TEXTURE0;
    next(program, GL_ACTIVE_UNIFORMS, &uniforms);
    getIntegerv(GL_ACTIVE_TEXTURE, &previousUnit);
    for (GLint i = 0; i < uniforms; ++i) {
        char name[256] = {};
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0, target = 0;
        activeUniform(program, static_cast<GLuint>(i), sizeof(name), &length, &size, &type, name);
        const GLenum binding = SamplerBinding(type, target);
        if (binding == 0) continue;
        std::string base = name;
        // GL reports an array under the name of its first element, so "maps[0]" with size 3
        // becomes "maps" and is looked up as maps[0], maps[1] and maps[2]. Each element can point
        // at a different unit.
        if (base.size() > 3 && base.compare(base.size() - 3, 3, "[0]") == 0) base.resize(base.size() - 3);
        for (GLint k = 0; k < size; ++k) {
            const std::string element = size > 1 ? base + "[" + std::to_string(k) + "]" : base;
            const GLint location = uniformLocation(program, element.c_str());
            // GL gives -1 for names without a location; there is no unit to read then.
            if (location < 0) continue;
            GLint unit = 0;
            uniformValue(program, location, &unit);
            // Both the binding query and SamplesLevel read the active unit, so it must be switched
            // before them.
            activeTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
            GLint texture = 0;
            getIntegerv(binding, &texture);
            for (const Attachment& a : drawn) {
                // Attached textures have non-zero names, so a unit with nothing bound (0) never
                // matches.
                if (a.texture != static_cast<GLuint>(texture) || !SamplesLevel(target, a.level)) continue;
                NoteLoop(std::to_string(program) + "/" + element + "/" + std::to_string(a.texture),
                         std::string(call) + " samples texture " + std::to_string(a.texture) + " (sampler " + element +
                             ", unit " + std::to_string(unit) + ") at level " + std::to_string(a.level) +
                             ", which framebuffer " + std::to_string(framebuffer) + " draws into (" +
                             AttachmentName(a.point) + ")");
            }
        }
    }
    // Without this the plugin's next glBindTexture would land on whichever unit was looked at
    // last.
    activeTexture(static_cast<GLenum>(previousUnit));
}

}  // namespace vadaz::interposer

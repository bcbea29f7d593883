/*
 * Copies rendered pixels to memory without holding up the drawing. Start queues a copy from the
 * framebuffer into a GL buffer and sets a fence; Collect waits for the oldest fence and copies
 * that buffer out. The slots form a ring, with oldest as the next one to collect and inFlight as
 * the number waiting, so frames come back in the order they were started. Create, Release and the
 * destructor need the GL context current too.
 */
#include "player/session/FrameReadback.h"

#include <GL/glew.h>

#include <cstring>

namespace vadaz {

namespace {

// How long one wait for a fence lasts before it is asked again; a software
// renderer can take seconds over a large frame, which is not a failure.
constexpr GLuint64 kWaitNanoseconds = 1000000000ull;

}  // namespace

FrameReadback::~FrameReadback() { Release(); }

bool FrameReadback::Create(int frameWidth, int frameHeight, int depth) {
    Release();
    if (frameWidth <= 0 || frameHeight <= 0 || depth <= 0) return false;
    width = frameWidth;
    height = frameHeight;
    // Four bytes per pixel, widened before multiplying: 1920x1080 needs 8,294,400.
    const GLsizeiptr bytes = static_cast<GLsizeiptr>(width) * height * 4;
    GLint previous = 0;
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &previous);
    slots.resize(static_cast<std::size_t>(depth));
    for (Slot& slot : slots) {
        glGenBuffers(1, &slot.buffer);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
        glBufferData(GL_PIXEL_PACK_BUFFER, bytes, nullptr, GL_STREAM_READ);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(previous));
    for (const Slot& slot : slots) {
        if (slot.buffer == 0) {
            Release();
            return false;
        }
    }
    return true;
}

void FrameReadback::Release() {
    for (Slot& slot : slots) {
        if (slot.fence != nullptr) glDeleteSync(static_cast<GLsync>(slot.fence));
        if (slot.buffer != 0) glDeleteBuffers(1, &slot.buffer);
        slot = Slot();
    }
    slots.clear();
    oldest = 0;
    inFlight = 0;
}

bool FrameReadback::Start(const HostFramebuffer& source) {
    if (slots.empty() || Full() || !source.IsValid()) return false;
    // The first free slot follows those in flight: with 3 slots, oldest 2 and one waiting, it is
    // (2 + 1) % 3 = 0.
    Slot& slot = slots[static_cast<std::size_t>((oldest + inFlight) % static_cast<int>(slots.size()))];
    GLint previousRead = 0;
    GLint previousPack = 0;
    GLint previousAlignment = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &previousPack);
    glGetIntegerv(GL_PACK_ALIGNMENT, &previousAlignment);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, source.Framebuffer());
    glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // With a pack buffer bound, the null pointer means offset 0 in that buffer, so the call need
    // not wait for the pixels.
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    slot.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, previousAlignment);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(previousPack));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));
    // Sent now, so the drawing and the copy run while the caller goes on.
    glFlush();
    ++inFlight;
    return slot.fence != nullptr;
}

// pixels must hold width * height * 4 bytes and is written only on success.
bool FrameReadback::Collect(std::uint8_t* pixels) {
    if (inFlight == 0) return false;
    Slot& slot = slots[static_cast<std::size_t>(oldest)];
    // The slot leaves the ring before the wait, so a frame that fails does not block the ones
    // behind it.
    oldest = (oldest + 1) % static_cast<int>(slots.size());
    --inFlight;
    bool done = slot.fence != nullptr;
    if (done) {
        GLenum waited = GL_TIMEOUT_EXPIRED;
        while (waited == GL_TIMEOUT_EXPIRED) {
            // Only a timeout repeats the wait; GL_WAIT_FAILED ends the loop and the frame counts
            // as failed.
            waited = glClientWaitSync(static_cast<GLsync>(slot.fence), GL_SYNC_FLUSH_COMMANDS_BIT, kWaitNanoseconds);
        }
        done = waited == GL_ALREADY_SIGNALED || waited == GL_CONDITION_SATISFIED;
        glDeleteSync(static_cast<GLsync>(slot.fence));
        slot.fence = nullptr;
    }
    if (!done) return false;
    GLint previous = 0;
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &previous);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4u;
    const void* mapped = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes), GL_MAP_READ_BIT);
    if (mapped != nullptr) {
        std::memcpy(pixels, mapped, bytes);
        glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(previous));
    return mapped != nullptr;
}

}  // namespace vadaz

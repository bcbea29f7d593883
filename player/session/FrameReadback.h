// Reads the host framebuffer back through a small ring of pixel buffer
// objects: Start queues the copy of the frame just drawn and returns at once,
// Collect waits for the oldest one only. With a few frames in flight the GL
// thread goes on drawing while earlier frames reach memory, instead of
// stalling on each frame right after drawing it.
#pragma once

#include <cstdint>
#include <vector>

#include "player/session/HostFramebuffer.h"

namespace vadaz {

class FrameReadback {
public:
    FrameReadback() = default;
    ~FrameReadback();  // Release()
    FrameReadback(const FrameReadback&) = delete;
    FrameReadback& operator=(const FrameReadback&) = delete;

    // depth buffers of width*height RGBA8 (in the current context).
    bool Create(int width, int height, int depth);
    // Deletes buffers and fences; frames not collected are lost. Safe twice.
    void Release();

    // Queues the read of source's colour (its size) into the next free
    // buffer. False when every buffer is in flight: Collect first.
    bool Start(const HostFramebuffer& source);
    // Frames started and not collected yet.
    int InFlight() const { return inFlight; }
    bool Full() const { return inFlight == static_cast<int>(slots.size()); }
    // Waits for the oldest read to finish and copies it into pixels
    // (width*height*4 bytes, rows bottom-up). False when none is in flight or
    // the wait failed.
    bool Collect(std::uint8_t* pixels);

private:
    struct Slot {
        unsigned int buffer = 0;
        void* fence = nullptr;  // GLsync
    };
    std::vector<Slot> slots;
    int oldest = 0;
    int inFlight = 0;
    int width = 0;
    int height = 0;
};

}  // namespace vadaz

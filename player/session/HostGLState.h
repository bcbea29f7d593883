// A snapshot of the GL state a host expects a plugin to leave as it found it:
// framebuffer bindings, viewport, current program, active texture unit and
// clear colour.
#pragma once

#include <string>

namespace vadaz {

struct HostGLState {
    int drawFramebuffer = 0;
    int readFramebuffer = 0;
    int viewport[4] = {0, 0, 0, 0};  // x, y, width, height
    int program = 0;
    int activeTexture = 0;  // GL_TEXTURE0 + unit
    float clearColour[4] = {0.0f, 0.0f, 0.0f, 0.0f};

    // Reads the state of the current context.
    static HostGLState Capture();

    bool operator==(const HostGLState& other) const;
    bool operator!=(const HostGLState& other) const { return !(*this == other); }
    // One line, e.g. "draw fbo 3, read fbo 3, viewport 0 0 64 32, program 0, texture unit 0,
    // clear colour 0.25 0.5 0.75 1".
    std::string Describe() const;
};

}  // namespace vadaz

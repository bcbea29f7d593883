// Two triangles covering the viewport; every pass of the plugin draws with it.
#pragma once

#include "runtime/GL.h"

class ScreenQuad {
public:
    ScreenQuad() = default;
    ScreenQuad(const ScreenQuad&) = delete;
    ScreenQuad& operator=(const ScreenQuad&) = delete;

    // flipped: texture origin top-left (v replaced by 1 - v).
    bool Initialise(bool flipped = false);
    // The caller binds the program and the target first. Does nothing when empty.
    void Draw() const;
    // The quad count times, for a vertex shader that places each by gl_InstanceID.
    void DrawInstanced(GLsizei count) const;
    void Release();

    GLuint GetVertexArray() const { return vertexArray; }
    GLuint GetVertexBuffer() const { return vertexBuffer; }

private:
    GLuint vertexArray = 0;
    GLuint vertexBuffer = 0;
};

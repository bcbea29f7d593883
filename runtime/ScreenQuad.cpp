/*
 * Uploads six fixed vertices to a buffer, records their layout in a vertex array and draws them as
 * two triangles. Initialise() must succeed before drawing has any effect; afterwards a draw binds
 * only the vertex array, which remembers the buffer and both attributes.
 */
#include "runtime/ScreenQuad.h"

#include "runtime/ScopedBindings.h"

namespace {
// Per vertex: u, v, x, y, z (20 bytes); texture origin bottom-left.
constexpr float kStandardQuad[6][5] = {
    {0, 1, -1, 1, 0}, {1, 1, 1, 1, 0}, {0, 0, -1, -1, 0}, {0, 0, -1, -1, 0}, {1, 1, 1, 1, 0}, {1, 0, 1, -1, 0},
};
constexpr GLsizei kStride = 5 * sizeof(float);
}  // namespace

bool ScreenQuad::Initialise(bool flipped) {
    GL_CHECK(glGenVertexArrays(1, &vertexArray));
    GL_CHECK(glGenBuffers(1, &vertexBuffer));
    if (vertexArray == 0 || vertexBuffer == 0) {
        Release();
        return false;
    }

    float data[6][5];
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 5; ++j) data[i][j] = kStandardQuad[i][j];
        // Only v changes: a top vertex goes from v = 1 to 0 and a bottom one from 0 to 1, while
        // positions stay the same.
        if (flipped) data[i][1] = 1.0f - data[i][1];
    }

    ScopedVAOBinding vaoBinding(vertexArray);
    ffglex::ScopedVBOBinding vboBinding(vertexBuffer);
    GL_CHECK(glBufferData(GL_ARRAY_BUFFER, sizeof(data), data, GL_STATIC_DRAW));
    GL_CHECK(glEnableVertexAttribArray(0));
    // Attribute 0 is the position, starting 8 bytes into each vertex after u and v; attribute 1
    // below is u, v at offset 0. Vertex shaders must use these locations.
    GL_CHECK(
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, kStride, reinterpret_cast<const void*>(2 * sizeof(float))));
    GL_CHECK(glEnableVertexAttribArray(1));
    GL_CHECK(glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, kStride, nullptr));
    // Unbind the buffer while the array is still bound, then the array.
    vboBinding.End();
    vaoBinding.End();
    return true;
}

void ScreenQuad::Draw() const {
    if (vertexArray == 0 || vertexBuffer == 0) return;
    ScopedVAOBinding vaoBinding(vertexArray);
    GL_CHECK(glDrawArrays(GL_TRIANGLES, 0, 6));
}

void ScreenQuad::DrawInstanced(GLsizei count) const {
    // A negative instance count would be a GL error, and 0 would draw nothing.
    if (vertexArray == 0 || vertexBuffer == 0 || count <= 0) return;
    ScopedVAOBinding vaoBinding(vertexArray);
    GL_CHECK(glDrawArraysInstanced(GL_TRIANGLES, 0, 6, count));
}

void ScreenQuad::Release() {
    if (vertexBuffer) glDeleteBuffers(1, &vertexBuffer);
    if (vertexArray) glDeleteVertexArrays(1, &vertexArray);
    vertexBuffer = 0;
    vertexArray = 0;
}

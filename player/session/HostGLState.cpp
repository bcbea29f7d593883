/*
 * Takes a snapshot of the GL state a host relies on, compares two snapshots and words one for a
 * report. Capture only queries, so it changes no bindings, but it needs a current context. Two
 * captures around a piece of GL work show whether it put these values back.
 */
#include "player/session/HostGLState.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>

namespace vadaz {

namespace {

// "%g" drops trailing zeros, so 0.5 prints as "0.5" and 1 as "1".
std::string Number(float value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%g", static_cast<double>(value));
    return text;
}

}  // namespace

HostGLState HostGLState::Capture() {
    HostGLState state;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &state.drawFramebuffer);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &state.readFramebuffer);
    glGetIntegerv(GL_VIEWPORT, state.viewport);
    glGetIntegerv(GL_CURRENT_PROGRAM, &state.program);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &state.activeTexture);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, state.clearColour);
    return state;
}

// Clear colours are compared exactly, without tolerance. A field added to Capture has to be added
// here and in Describe too.
bool HostGLState::operator==(const HostGLState& other) const {
    return drawFramebuffer == other.drawFramebuffer && readFramebuffer == other.readFramebuffer &&
           viewport[0] == other.viewport[0] && viewport[1] == other.viewport[1] && viewport[2] == other.viewport[2] &&
           viewport[3] == other.viewport[3] && program == other.program && activeTexture == other.activeTexture &&
           std::equal(clearColour, clearColour + 4, other.clearColour);
}

// The unit is shown counted from 0: GL_TEXTURE0 + 2 prints as 2.
std::string HostGLState::Describe() const {
    return "draw fbo " + std::to_string(drawFramebuffer) + ", read fbo " + std::to_string(readFramebuffer) +
           ", viewport " + std::to_string(viewport[0]) + " " + std::to_string(viewport[1]) + " " +
           std::to_string(viewport[2]) + " " + std::to_string(viewport[3]) + ", program " + std::to_string(program) +
           ", texture unit " + std::to_string(activeTexture - GL_TEXTURE0) + ", clear colour " +
           Number(clearColour[0]) + " " + Number(clearColour[1]) + " " + Number(clearColour[2]) + " " +
           Number(clearColour[3]);
}

}  // namespace vadaz
